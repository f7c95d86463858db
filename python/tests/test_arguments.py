"""How korva.minimax takes its arguments as SciPy users pass them, refuses
those it cannot use without printing anything, counts its work and shows
its result; and the package's version and metadata."""
import importlib.metadata
import math
import pathlib
import re

import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, NonlinearConstraint

import korva


def cb2(x):
    return np.array([x[0] ** 2 + x[1] ** 4,
                     (2.0 - x[0]) ** 2 + (2.0 - x[1]) ** 2,
                     2.0 * math.exp(x[1] - x[0])])


def cb2_jac(x):
    e = math.exp(x[1] - x[0])
    return np.array([[2.0 * x[0], 4.0 * x[1] ** 3],
                     [-2.0 * (2.0 - x[0]), -2.0 * (2.0 - x[1])],
                     [-2.0 * e, 2.0 * e]])


def disc(x):
    return -(x[0] * x[0] + x[1] * x[1] - 2.0)


def disc_jac(x):
    return np.array([[-2.0 * x[0], -2.0 * x[1]]])


DISC = {"type": "ineq", "fun": disc, "jac": disc_jac}
X0 = [1.0, -0.1]


def same_solve(a, b):
    assert a.status == b.status == 0
    assert np.array_equal(a.x, b.x)
    assert a.nit == b.nit


# ---------------------------------------------------------------- SciPy habits


def test_jac_true_takes_values_and_jacobian_from_one_call():
    points = []

    def both(x):
        points.append(x.tobytes())
        return cb2(x), cb2_jac(x)

    ref = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[DISC])
    res = korva.minimax(both, X0, jac=True, constraints=[DISC])
    same_solve(res, ref)
    assert res.njev == ref.njev > 0
    # One call per point serves the values and the Jacobian there.
    assert len(points) == len(set(points)) == res.nfev
    # A constraint dict takes 'jac': True too.
    c2 = korva.minimax(cb2, X0, jac=cb2_jac,
                       constraints={"type": "ineq", "jac": True,
                                    "fun": lambda x: (disc(x), disc_jac(x))})
    same_solve(c2, ref)


def test_args_that_are_not_a_tuple_are_one_argument():
    def shifted(x, c):
        return cb2(x) + c

    def shifted_jac(x, c):
        return cb2_jac(x)

    tup = korva.minimax(shifted, X0, jac=shifted_jac, args=(3.0,))
    for args in (3.0, np.float64(3.0)):
        res = korva.minimax(shifted, X0, jac=shifted_jac, args=args)
        same_solve(res, tup)
    # A list is one argument as well (SciPy's rule), not two.
    seen = []
    korva.minimax(lambda x, a: seen.append(a) or cb2(x), X0, args=[1, 2], maxiter=1)
    assert seen[0] == [1, 2]
    # Constraint dicts follow the same rule.
    ref = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[DISC])
    res = korva.minimax(cb2, X0, jac=cb2_jac,
                        constraints={"type": "ineq", "fun": lambda x, r: r - x @ x,
                                     "jac": lambda x, r: -2.0 * x, "args": 2.0})
    assert res.success
    np.testing.assert_allclose(res.x, ref.x, atol=1e-10)


def test_options_dict_is_merged_with_the_keywords(capfd):
    res = korva.minimax(cb2, X0, jac=cb2_jac, options={"maxiter": 2, "eps": 1e-6})
    assert res.status == 3 and res.nit == 2
    res = korva.minimax(cb2, X0, jac=cb2_jac, options={"disp": True})
    out = capfd.readouterr().out
    assert res.success and out.endswith("Normal termination: You have obtained a solution !!\n\n")
    # The same value both ways is fine; different values, or a key that
    # names no setting, are refused.
    assert korva.minimax(cb2, X0, jac=cb2_jac, maxiter=2, options={"maxiter": 2}).nit == 2
    with pytest.raises(ValueError, match="maxiter is given both"):
        korva.minimax(cb2, X0, maxiter=3, options={"maxiter": 2})
    with pytest.raises(ValueError, match="unknown key 'ftol'"):
        korva.minimax(cb2, X0, options={"ftol": 1e-9})
    with pytest.raises(ValueError, match="unknown key 'constraints'"):
        korva.minimax(cb2, X0, options={"constraints": [DISC]})
    with pytest.raises(TypeError, match="options must be a dict"):
        korva.minimax(cb2, X0, options=[("maxiter", 2)])
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("single", [
    DISC,
    NonlinearConstraint(lambda x: x @ x, -np.inf, 2.0, jac=lambda x: 2 * x),
    korva.ConstraintSet(lambda x, t: 2.0 - x @ x + 0 * t, [0.0],
                        jac=lambda x, t: np.tile(-2.0 * x, (len(t), 1))),
], ids=["dict", "NonlinearConstraint", "ConstraintSet"])
def test_a_single_constraint_needs_no_list(single):
    res = korva.minimax(cb2, X0, jac=cb2_jac, constraints=single)
    listed = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[single])
    same_solve(res, listed)
    np.testing.assert_allclose(res.x, [1.0, 1.0], atol=1e-8)
    assert len(res.constr) == 1


def test_a_single_linear_constraint_and_set_need_no_list():
    lin = LinearConstraint([[1.0, 1.0]], -np.inf, 1.0)
    a = korva.minimax(cb2, X0, jac=cb2_jac, constraints=lin)
    b = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[lin])
    same_solve(a, b)
    # Any iterable of constraints is a sequence of them.
    same_solve(korva.minimax(cb2, X0, jac=cb2_jac, constraints=(c for c in [lin])), b)
    s = korva.ObjectiveSet(lambda x, t: x[0] * t - x[1], np.linspace(-1, 1, 11),
                           jac=lambda x, t: np.column_stack([t, -np.ones_like(t)]))
    a = korva.minimax(None, [0.5, 0.5], sets=s, bounds=[(-1, 1), (-1, 1)])
    b = korva.minimax(None, [0.5, 0.5], sets=[s], bounds=[(-1, 1), (-1, 1)])
    same_solve(a, b)
    assert len(a.multipliers.sets) == 1


def test_stop_iteration_in_the_callback_ends_cleanly_at_the_last_point(capfd):
    seen = []

    def watch(p):
        seen.append((p.iteration, p.x.copy()))
        if len(seen) == 3:
            raise StopIteration

    res = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[DISC], callback=watch)
    assert res.status == 11 and not res.success
    assert res.message == korva.STATUS_MESSAGES[11]
    assert [k for k, _ in seen] == [1, 2, 3]
    assert res.nit == 3
    assert np.array_equal(res.x, seen[-1][1])
    np.testing.assert_array_equal(res.f, cb2(res.x))
    assert capfd.readouterr() == ("", "")


def test_iterations_are_numbered_from_one_and_nit_is_the_reports_count(capfd):
    seen = []
    res = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[DISC], iprint=1,
                        callback=lambda p: seen.append(p.iteration))
    out = capfd.readouterr().out
    counts = re.findall(r"^ iteration +(\d+)$", out, re.M)
    assert res.success
    assert int(counts[-1]) == res.nit
    assert seen == list(range(1, res.nit + 1))
    # The same count without a report.
    quiet = korva.minimax(cb2, X0, jac=cb2_jac, constraints=[DISC])
    assert quiet.nit == res.nit


# ---------------------------------------------------------------- bad input

X = [1.0, -0.1]

BAD = [
    # (keyword arguments, exception, words the message must hold)
    (dict(x0=[np.nan, 1.0]), ValueError, r"x0 must be finite; x0\[0\] is nan"),
    (dict(x0=[0.0, np.inf]), ValueError, r"x0 must be finite; x0\[1\]"),
    (dict(x0=[]), ValueError, "x0 must have at least one entry"),
    (dict(bounds=[(0.0, np.nan), (None, None)]), ValueError, "upper bound of variable 0 is NaN"),
    (dict(bounds=[(None, None), (1.0, 0.0)]), ValueError, "lower bound of variable 1 .* above"),
    (dict(bounds=Bounds([0.0, 2.0], [1.0, 1.0])), ValueError, "lower bound of variable 1"),
    (dict(bounds=Bounds([0.0, 0.0, 0.0], 1.0)), ValueError, "bounds: lb and ub"),
    (dict(bounds=[(0.0, 1.0)]), ValueError, "one \\(lo, hi\\) pair per variable"),
    (dict(bounds=[0.0, 1.0]), ValueError, r"bounds\[0\] must be a pair"),
    (dict(eps=0.0), ValueError, "eps must be greater than"),
    (dict(eps=-1e-8), ValueError, "eps must be greater than"),
    (dict(eps=1e-17), ValueError, "eps must be greater than"),
    (dict(eps=np.nan), ValueError, "eps must be a finite number"),
    (dict(eps="small"), TypeError, "eps must be a real number"),
    (dict(maxiter=-1), ValueError, "maxiter must be at least 0"),
    (dict(maxiter=2.5), TypeError, "maxiter must be an integer"),
    (dict(eqtol=-1.0), ValueError, "eqtol must not be negative"),
    (dict(fd_step=0.0), ValueError, "fd_step must be positive"),
    (dict(penalty_limit=np.inf), ValueError, "penalty_limit must be a finite number"),
    (dict(objeps=np.nan), ValueError, "objeps must be a finite number"),
    (dict(iprint=7), ValueError, "iprint must be 0, 1, 2 or 3"),
    (dict(print_period=7), ValueError, "print_period must be 1 or a multiple of 10"),
    (dict(trial_order=3), ValueError, "trial_order must be 1 or 2"),
    (dict(callback=42), TypeError, "callback must be callable"),
    (dict(jac="analytic"), ValueError, None),  # a string asks for differences, like SciPy's
    (dict(jac=lambda x: cb2_jac(x).T), ValueError,
     r"jac of fun must return an array of shape \(3, 2\); it returned shape \(2, 3\) "
     r"\(it looks transposed\)"),
    (dict(jac=lambda x: cb2_jac(x).ravel()), ValueError, r"shape \(3, 2\); it returned shape \(6,\)"),
    (dict(fun=lambda x: np.atleast_2d(cb2(x))), ValueError,
     r"fun must return a number or a 1-D array; it returned an array of shape \(1, 3\)"),
    (dict(fun=lambda x: "values"), TypeError, "fun must return real numbers"),
    (dict(fun=lambda x: cb2(x)[: 3 if x[1] == -0.1 else 2]), ValueError,
     "fun returned 2 values at this point and 3 at x0"),
    (dict(fun=cb2, jac=True), TypeError, r"fun must return a pair \(values, Jacobian\)"),
    (dict(fun=lambda x: (cb2(x), cb2_jac(x).T), jac=True), ValueError,
     r"Jacobian of fun .* looks transposed"),
    (dict(constraints={"type": "ineq", "fun": disc, "jac": lambda x: np.zeros((2, 1))}),
     ValueError, r"jac of constraints\[0\] must return an array of shape \(1, 2\)"),
    (dict(constraints={"type": "ineq", "fun": disc, "jacobian": disc_jac}), ValueError,
     r"constraints\[0\] has unknown keys \['jacobian'\]"),
    (dict(constraints=[DISC, {"type": ">=", "fun": disc}]), ValueError,
     r"constraints\[1\] needs a 'type' of 'ineq' or 'eq'"),
    (dict(constraints=LinearConstraint([[1.0, 0.0], [0.0, 1.0]], [0.0, 0.0], [1.0, 1.0]),
          fun=lambda x: x, x0=[0.5]), ValueError, r"A must have shape \(m, 1\)"),
    (dict(constraints=LinearConstraint(np.eye(2), [0.0, 0.0], [1.0, 1.0]), x0=[0.5, 0.5, 0.5]),
     ValueError, r"A must have shape \(m, 3\)"),
    (dict(constraints=LinearConstraint(np.eye(2), 1.0, 1.0)), ValueError,
     "the 2 linear equality constraints must be fewer than the 2 variables"),
    (dict(constraints=LinearConstraint([[1.0, 0.0]], [np.nan], [1.0])), ValueError,
     r"constraints\[0\]: lb and ub must not be NaN"),
    (dict(fun=None, sets=korva.ObjectiveSet(lambda x, t: x[0] * t, [1.0, 2.0],
                                            jac=lambda x, t: np.ones((3, len(t))))),
     ValueError, r"jac of sets\[0\] must return an array of shape \(\d, 2\)"),
    (dict(fun=None, sets=[korva.ObjectiveSet(lambda x, t: np.zeros((2, 2)), [1.0, 2.0])]),
     ValueError, r"fun of sets\[0\] must return a number or a 1-D array"),
]


@pytest.mark.parametrize("kw,error,words", BAD)
def test_bad_input_raises_naming_the_argument_and_prints_nothing(kw, error, words, capfd):
    kw = dict(kw)
    fun = kw.pop("fun", cb2)
    x0 = kw.pop("x0", X)
    if words is None:
        # Not bad: a string jac is SciPy's way of asking for differences.
        res = korva.minimax(fun, x0, **kw)
        assert res.success and res.njev == 0
    else:
        with pytest.raises(error, match=words) as info:
            korva.minimax(fun, x0, **kw)
        text = str(info.value)
        assert "korva:" not in text and text[0].isalpha() and text.endswith((".", ")"))
    assert capfd.readouterr() == ("", "")


def test_a_jac_for_only_some_functions_of_a_group_warns():
    two = [{"type": "ineq", "fun": disc, "jac": disc_jac},
           {"type": "ineq", "fun": lambda x: 3.0 - x[0]}]
    with pytest.warns(korva.KorvaWarning,
                      match=r"jac of constraints\[0\] is not used: constraints\[1\] has none"):
        res = korva.minimax(cb2, X0, jac=cb2_jac, constraints=two)
    assert res.success
    assert res.evaluations[1]["jac_calls"] == 0 and res.evaluations[1]["difference_gradients"] > 0
    s = korva.ObjectiveSet(lambda x, t: x[0] * t, [1.0, 2.0])
    with pytest.warns(korva.KorvaWarning, match=r"jac of fun is not used: sets\[0\] has none"):
        korva.minimax(cb2, X0, jac=cb2_jac, sets=s)


@pytest.mark.parametrize("case", [
    "step too small", "no progress", "nonlinear infeasible", "feasibility only",
    "linear infeasible", "with differences"])
def test_disp_false_prints_nothing_at_all(case, capfd):
    # Solves whose classic runs print messages even at print level 0.
    if case == "step too small":
        res = korva.minimax(lambda x: x @ x, [1.0, 2.0, 3.0], nonmonotone=False)
    elif case == "no progress":
        res = korva.minimax(lambda x: np.array([x[0] ** 2, (x[0] - 1) ** 2]), [5.0],
                            constraints={"type": "eq", "fun": lambda x: x[0] ** 2 + 1})
    elif case == "nonlinear infeasible":
        res = korva.minimax(cb2, X0, constraints={"type": "ineq", "fun": lambda x: -1.0 - x @ x})
        assert res.status == 2
    elif case == "feasibility only":
        res = korva.minimax(None, [3.0, 3.0], constraints=DISC)
        assert res.status == 0 and disc(res.x) >= 0
    elif case == "linear infeasible":
        res = korva.minimax(cb2, X0, constraints=LinearConstraint([[1.0, 0.0]], 1.0, np.inf),
                            bounds=[(None, 0.0), (None, None)])
        assert res.status == 1
    else:
        res = korva.minimax(cb2, X0, constraints=[DISC], disp=False)
        assert res.success
    assert capfd.readouterr() == ("", "")
    # With disp=True the same solve prints its report.
    korva.minimax(cb2, X0, constraints=[DISC], disp=True)
    assert capfd.readouterr().out.startswith("\n\n  KORVA Version")


# ---------------------------------------------------------------- counts and repr


def test_nfev_and_njev_count_calls_and_points():
    calls = {"fun": 0, "jac": 0}

    def fun(x):
        calls["fun"] += 1
        return cb2(x)

    def jac(x):
        calls["jac"] += 1
        return cb2_jac(x)

    res = korva.minimax(fun, X0, jac=jac, constraints=[DISC])
    assert res.nfev == calls["fun"] and res.njev == calls["jac"] > 0
    assert res.njev == res.evaluations[0]["jac_calls"]
    # Differences: every difference point is one call of fun, n per
    # gradient; no Jacobian.
    calls["fun"] = 0
    fd = korva.minimax(fun, X0, constraints=[DISC])
    assert fd.nfev == calls["fun"] and fd.njev == 0
    e = fd.evaluations[0]
    assert e["difference_gradients"] > 0
    # Every gradient point costs n = 2 extra calls of fun beyond its values.
    assert fd.nfev >= 2 * e["difference_gradients"] // 3
    # Without fun: evaluations of the set, each one call of its fun.
    set_calls = [0]

    def sfun(x, t):
        set_calls[0] += 1
        return x[0] * t - x[1]

    s = korva.ObjectiveSet(sfun, np.linspace(-1, 1, 11))
    only = korva.minimax(None, [0.5, 0.5], sets=s, bounds=[(-1, 1), (-1, 1)])
    assert only.nfev == set_calls[0] > 0


def test_repr_abbreviates_long_arrays_and_aligns_nested_results():
    t = np.linspace(-1.0, 1.0, 801)
    s = korva.ObjectiveSet(lambda c, tt: np.vander(tt, 3, increasing=True) @ c - np.exp(tt), t,
                           jac=lambda c, tt: np.vander(tt, 3, increasing=True))
    res = korva.minimax(None, np.zeros(3), sets=s, absolute=True)
    assert res.success
    text = repr(res)
    lines = text.splitlines()
    assert len(lines) < 40, text
    assert "..." in text
    # Keys right-aligned; the nested multipliers' keys indented under theirs.
    keys = [ln for ln in lines if re.match(r"^ *\w+: ", ln)]
    assert len({ln.index(":") for ln in keys if not ln.startswith("   ")}) <= 2
    at = next(i for i, ln in enumerate(lines) if ln.strip() == "multipliers:")
    nested = lines[at + 1]
    assert re.match(r"^ {5,}\w+: ", nested), nested
    assert len(repr(res.f)) > 10 * len(repr(res).split("\n")[0])  # NumPy's own repr is long


# ---------------------------------------------------------------- package


def test_version_and_metadata():
    v = korva.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", v), v
    assert importlib.metadata.version("korva") == v
    assert korva.library_version.startswith(v.rsplit(".", 1)[0])
    here = pathlib.Path(korva.__file__).parent
    assert (here / "py.typed").exists()
    assert (here / "_korva.pyi").exists()
