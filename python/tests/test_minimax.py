"""Solutions, multipliers, sets and the printed report of korva.minimax."""
import math
import os
import subprocess

import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, NonlinearConstraint, linprog

import korva


# Charalambous-Bandler CB2: three objectives, their minimax point near
# (1.139, 0.900); the disc x1^2 + x2^2 <= 2 moves it to (1, 1) with all
# three objectives equal to 2. (math.exp: the C library's exp, as the C
# example uses.)
def cb2(x):
    return np.array([x[0] ** 2 + x[1] ** 4,
                     (2.0 - x[0]) ** 2 + (2.0 - x[1]) ** 2,
                     2.0 * math.exp(x[1] - x[0])])


def cb2_jac(x):
    e = math.exp(x[1] - x[0])
    return np.array([[2.0 * x[0], 4.0 * x[1] ** 3],
                     [-2.0 * (2.0 - x[0]), -2.0 * (2.0 - x[1])],
                     [-2.0 * e, 2.0 * e]])


def disc(x):  # >= 0 inside the disc; written so that -disc is x.x - 2 bit for bit
    return -(x[0] * x[0] + x[1] * x[1] - 2.0)


def disc_jac(x):
    return np.array([[-2.0 * x[0], -2.0 * x[1]]])


def kkt_residual(res, objective_jac, constraint_jacs, absolute=False):
    """|sum_j lambda_j grad f_j - sum_k mu_k grad c_k - mu_bounds|, with the
    gradients computed here, not by the solver."""
    mu = res.multipliers
    lhs = mu.objectives @ objective_jac(res.x)
    rhs = mu.bounds.copy()
    for m, jac in zip(mu.constraints, constraint_jacs):
        rhs += m @ np.atleast_2d(jac(res.x))
    return np.max(np.abs(lhs - rhs))


def test_cb2_with_disc_constraint_and_multiplier_signs():
    res = korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac,
                        constraints=[{"type": "ineq", "fun": disc, "jac": disc_jac}])
    assert res.success and res.status == 0
    assert res.message == "Normal termination: You have obtained a solution !!"
    np.testing.assert_allclose(res.x, [1.0, 1.0], atol=1e-8)
    assert res.fun == pytest.approx(2.0, abs=1e-9)
    np.testing.assert_allclose(res.f, cb2(res.x))
    np.testing.assert_allclose(res.constr[0], [disc(res.x)])
    mu = res.multipliers
    assert mu.objectives.sum() == pytest.approx(1.0)
    assert np.all(mu.objectives >= 0)
    assert mu.constraints[0][0] > 0.1  # the disc is active and pushes back
    assert kkt_residual(res, cb2_jac, [disc_jac]) < 1e-7
    # Ordinary rows need every gradient row at every new point: one jac call
    # per point, no more.
    assert res.njev == res.evaluations[0]["jac_calls"]
    assert res.evaluations[0]["jac_rows"] == 3 * res.njev


# (name, keyword arguments, x*, minimax value): known optima, each reached
# with analytic gradients and with forward differences.
CASES = [
    ("cb2 unconstrained", dict(fun=cb2, jac=cb2_jac, x0=[1.0, -0.1]),
     [1.1390376, 0.8995599], 1.9522245),
    ("disc as NonlinearConstraint",
     dict(fun=cb2, jac=cb2_jac, x0=[1.0, -0.1],
          constraints=[NonlinearConstraint(lambda x: x @ x, -np.inf, 2.0, jac=lambda x: 2 * x)]),
     [1.0, 1.0], 2.0),
    ("bounds as pairs", dict(fun=lambda x: np.array([x[0], -x[0]]), jac=lambda x: np.array([[1.0], [-1.0]]),
                             x0=[2.5], bounds=[(2.0, None)]), [2.0], 2.0),
    ("scipy Bounds", dict(fun=lambda x: np.array([x[0] + x[1], -x[0]]),
                          jac=lambda x: np.array([[1.0, 1.0], [-1.0, 0.0]]),
                          x0=[0.5, 0.5], bounds=Bounds([-np.inf, 1.0], [np.inf, 3.0])),
     [-0.5, 1.0], 0.5),
    ("linear equality", dict(fun=lambda x: np.array([x[0], x[1]]), jac=lambda x: np.eye(2), x0=[3.0, 0.0],
                             constraints=[{"type": "eq", "fun": lambda x: x[0] + x[1] - 1.0,
                                           "jac": lambda x: np.array([1.0, 1.0]), "linear": True}]),
     [0.5, 0.5], 0.5),
    ("two-sided LinearConstraint",
     dict(fun=lambda x: np.array([-x[0], -x[1]]), jac=lambda x: -np.eye(2), x0=[0.0, 0.0],
          constraints=[LinearConstraint([[1.0, 2.0], [1.0, -1.0]], [-np.inf, -1.0], [3.0, 1.0])]),
     [1.0, 1.0], -1.0),
    ("nonlinear equality", dict(fun=lambda x: np.array([-x[0], -x[1]]), jac=lambda x: -np.eye(2),
                                x0=[1.0, 0.5],
                                constraints=[{"type": "eq", "fun": lambda x: x @ x - 2.0,
                                              "jac": lambda x: 2 * x}]),
     [1.0, 1.0], -1.0),
]


@pytest.mark.parametrize("differences", [False, True], ids=["jac", "fd"])
@pytest.mark.parametrize("name,kw,xstar,fstar", CASES, ids=[c[0] for c in CASES])
def test_known_optima_and_kkt(name, kw, xstar, fstar, differences):
    kw = dict(kw)
    fun, x0 = kw.pop("fun"), kw.pop("x0")
    jac = kw.pop("jac")
    res = korva.minimax(fun, x0, jac=None if differences else jac, **kw)
    assert res.status == 0, res.message
    np.testing.assert_allclose(res.x, xstar, atol=1e-6)
    assert res.fun == pytest.approx(fstar, abs=1e-6)
    if differences:
        assert res.njev == 0 and res.evaluations[0]["difference_gradients"] > 0
    # Stationarity with the multipliers in the package's convention, the
    # constraint gradients taken from the caller's own functions.
    cjacs = []
    for c in kw.get("constraints", []):
        if isinstance(c, dict):
            cjacs.append(c["jac"])
        elif isinstance(c, LinearConstraint):
            cjacs.append(lambda x, A=np.asarray(c.A): A)
        else:
            cjacs.append(c.jac)
    assert kkt_residual(res, lambda x: np.atleast_2d(jac(x)), cjacs) < 1e-5
    # Feasibility of the returned point in the caller's terms.
    lo, hi = korva._bounds_arrays(kw.get("bounds"), len(x0))
    assert np.all(res.x >= lo) and np.all(res.x <= hi)


def test_active_upper_sides_have_negative_multipliers():
    # min -x0 - x1 with x0 <= 1 (a bound) and x0 + 2 x1 <= 3: the solution
    # (1, 1) has grad f = (-1, -1) = -1/2 (1, 2) - 1/2 (1, 0).
    res = korva.minimax(lambda x: -x[0] - x[1], [0.0, 0.0], jac=lambda x: np.array([[-1.0, -1.0]]),
                        bounds=[(None, 1.0), (None, None)],
                        constraints=[LinearConstraint([[1.0, 2.0]], -np.inf, 3.0)])
    assert res.success
    np.testing.assert_allclose(res.x, [1.0, 1.0], atol=1e-9)
    np.testing.assert_allclose(res.multipliers.constraints[0], [-0.5], atol=1e-9)
    np.testing.assert_allclose(res.multipliers.bounds, [-0.5, 0.0], atol=1e-9)
    np.testing.assert_array_equal(res.multipliers.objectives, [1.0])


def test_absolute_chebyshev_set_matches_linprog_on_the_same_grid():
    # Best uniform approximation of exp on [-1, 1] by a quartic, on 201
    # points: the LP  min s  s.t.  -s <= V c - y <= s  has the same optimum.
    t = np.linspace(-1.0, 1.0, 201)
    V = np.vander(t, 5, increasing=True)
    y = np.exp(t)
    asked = []

    def jac(c, tt):
        asked.append(len(tt))
        return np.vander(tt, 5, increasing=True)

    s = korva.ObjectiveSet(fun=lambda c, tt: np.vander(tt, 5, increasing=True) @ c - np.exp(tt),
                           mesh=t, jac=jac)
    res = korva.minimax(None, np.zeros(5), sets=[s], absolute=True)
    assert res.success, res.message

    m = len(t)
    A = np.block([[V, -np.ones((m, 1))], [-V, -np.ones((m, 1))]])
    b = np.concatenate([y, -y])
    lp = linprog(np.r_[np.zeros(5), 1.0], A_ub=A, b_ub=b, bounds=[(None, None)] * 6, method="highs")
    assert lp.status == 0
    assert res.fun == pytest.approx(lp.fun, rel=1e-7)
    np.testing.assert_allclose(res.x, lp.x[:5], atol=1e-6)
    np.testing.assert_allclose(res.f, V @ res.x - y)
    # Equioscillation: degree 4 gives at least 6 alternating extrema, and the
    # multipliers sit on them.
    support = np.flatnonzero(res.multipliers.sets[0] != 0)
    assert len(support) >= 6
    np.testing.assert_allclose(np.abs(res.f[support]), res.fun, rtol=1e-6)
    # All 201 rows at the start, then only the rows of the active subset.
    assert asked[0] == m
    assert max(asked[1:]) <= 20


def test_constraint_set_with_objective_rows():
    # max(x0, x1) subject to x0 cos(t) + x1 sin(t) >= 1 on a quarter circle:
    # the binding mesh points are the two ends, x0 >= 1 and x1 >= 1.
    t = np.linspace(0.0, np.pi / 2, 101)
    cset = korva.ConstraintSet(fun=lambda x, tt: x[0] * np.cos(tt) + x[1] * np.sin(tt) - 1.0,
                               mesh=t, jac=lambda x, tt: np.column_stack([np.cos(tt), np.sin(tt)]),
                               linear=True)
    res = korva.minimax(lambda x: x, [3.0, 2.0], jac=lambda x: np.eye(2), constraints=[cset])
    assert res.success, res.message
    np.testing.assert_allclose(res.x, [1.0, 1.0], atol=1e-8)
    np.testing.assert_allclose(res.constr[0], res.x[0] * np.cos(t) + res.x[1] * np.sin(t) - 1.0)
    assert np.all(res.constr[0] >= -1e-12)
    mu = res.multipliers.constraints[0]
    assert np.all(mu >= 0) and mu.sum() == pytest.approx(1.0)
    assert set(np.flatnonzero(mu)) <= {0, 100}
    assert kkt_residual(res, lambda x: np.eye(2),
                        [lambda x: np.column_stack([np.cos(t), np.sin(t)])]) < 1e-9


def test_report_goes_to_sys_stdout_byte_for_byte(capsys):
    # The same problem as examples/minimax_example.c, whose report the
    # library prints through C stdio; through Python, with the C entry's
    # classic method, it must be identical.
    exe = os.environ.get("KORVA_MINIMAX_EXAMPLE")
    res = korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac, maxiter=100, iprint=1, method="classic",
                        constraints=[{"type": "ineq", "fun": disc, "jac": disc_jac}])
    out = capsys.readouterr().out
    assert res.success
    assert out.startswith("\n\n  KORVA Version 2.5d")
    assert out.endswith("\nNormal termination: You have obtained a solution !!\n\n")
    if not exe:
        pytest.skip("KORVA_MINIMAX_EXAMPLE not set")
    c_out = subprocess.run([exe], capture_output=True, text=True).stdout
    assert out == c_out[:c_out.rindex("minimax_example:")]


def test_observer_sees_every_iteration_and_can_stop():
    seen = []

    def watch(p):
        seen.append((p.iteration, p.x.copy(), p.fmax))
        return len(seen) == 3

    res = korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac, callback=watch)
    assert res.status == 11 and not res.success
    assert res.message == korva.STATUS_MESSAGES[11]
    assert len(seen) == 3
    np.testing.assert_allclose(res.x, seen[-1][1])
    assert seen[-1][2] == pytest.approx(max(cb2(seen[-1][1])))
    assert res.multipliers is None


@pytest.mark.parametrize("bad,error", [
    (dict(constraints=[{"type": "le", "fun": disc}]), ValueError),
    (dict(constraints=[object()]), TypeError),
    (dict(sets=[korva.ConstraintSet(lambda x, t: t, [1.0])]), TypeError),
    (dict(bounds=[(0, 1)]), ValueError),
    (dict(iprint=7), ValueError),
    (dict(constraints=[LinearConstraint([[1.0, 0.0]], 2.0, 1.0)]), ValueError),
])
def test_rejected_arguments(bad, error):
    with pytest.raises(error):
        korva.minimax(cb2, [1.0, -0.1], **bad)


def test_wrong_shapes_from_callbacks_raise():
    with pytest.raises(ValueError, match="jac"):
        korva.minimax(cb2, [1.0, -0.1], jac=lambda x: np.zeros((2, 2)))
    s = korva.ObjectiveSet(fun=lambda x, t: np.zeros(3), mesh=np.arange(4.0))
    with pytest.raises(ValueError, match="4 mesh points"):
        korva.minimax(None, [0.0], sets=[s])


def test_inconsistent_linear_constraints_give_status_1_without_point():
    res = korva.minimax(cb2, [0.0, 0.0],
                        constraints=[LinearConstraint([[1.0, 0.0], [-1.0, 0.0]], 1.0, [np.inf, np.inf])])
    assert res.status == 1 and res.x is None and res.f is None
    assert np.isnan(res.fun)


@pytest.mark.parametrize("with_jac", [True, False], ids=["jac", "fd"])
def test_every_function_is_called_once_per_point(with_jac):
    # Vector callbacks: all values at once, never twice at the same point
    # (the probe of fun's size at x0 included), for objectives, a
    # constraint and a set alike.
    seen = {"fun": [], "con": [], "set": []}
    t = np.linspace(0.0, 1.0, 21)

    def fun(x):
        seen["fun"].append(x.tobytes())
        return cb2(x)

    def con(x):
        seen["con"].append(x.tobytes())
        return disc(x)

    def setfun(x, tt):
        seen["set"].append(x.tobytes())
        return x[0] * tt - 3.0

    s = korva.ObjectiveSet(setfun, t, (lambda x, tt: np.column_stack([tt, 0 * tt])) if with_jac else None)
    res = korva.minimax(fun, [1.0, -0.1], jac=cb2_jac if with_jac else None, sets=[s],
                        constraints=[{"type": "ineq", "fun": con, "jac": disc_jac if with_jac else None}])
    assert res.x is not None
    for name, points in seen.items():
        assert len(points) == len(set(points)), name
    assert res.nfev == len(seen["fun"])


def test_robust_default_reaches_the_badly_scaled_hs64_optimum():
    # HS64: one constraint whose gradient is about 5e-3 at the optimum. The
    # classic method crawls (hundreds of iterations); the default robust
    # variant takes a few dozen and keeps every accepted iterate feasible.
    def f(x):
        return (5 * x[0] + 50000 / x[0] + 20 * x[1] + 72000 / x[1]
                + 10 * x[2] + 144000 / x[2])

    def df(x):
        return [5 - 50000 / x[0] ** 2, 20 - 72000 / x[1] ** 2, 10 - 144000 / x[2] ** 2]

    def g(x):
        return 1 - 4 / x[0] - 32 / x[1] - 120 / x[2]

    def dg(x):
        return [[4 / x[0] ** 2, 32 / x[1] ** 2, 120 / x[2] ** 2]]

    seen = []

    def watch(progress):
        if not progress.phase1:
            seen.append(g(progress.x))

    kw = dict(jac=df, bounds=[(1e-5, None)] * 3,
              constraints=[{"type": "ineq", "fun": g, "jac": dg}], eps=1e-7, maxiter=500)
    classic = korva.minimax(f, [1.0, 1.0, 1.0], method="classic", **kw)
    robust = korva.minimax(f, [1.0, 1.0, 1.0], callback=watch, **kw)  # the default
    assert robust.status == 0
    assert robust.fun == pytest.approx(6299.842428, rel=1e-8)
    assert robust.nit < 60 < classic.nit
    assert seen and min(seen) >= 0.0


@pytest.mark.parametrize("x0", [[np.nan, 0.0], [np.inf, 0.0], [0.0, -np.inf]])
def test_start_that_is_not_finite_is_refused(x0):
    calls = []

    def f(x):
        calls.append(np.array(x))
        return cb2(x)
    with pytest.raises(ValueError):
        korva.minimax(f, x0)
    assert all(np.all(np.isfinite(c)) for c in calls[1:])


def test_lower_bound_zero_given_with_none_is_active():
    # min (x + 1)^2 on x >= 0: the bound 0 (a falsy number) must be kept.
    res = korva.minimax(lambda x: np.array([(x[0] + 1.0) ** 2]), [3.0], bounds=[(0, None)],
                        nonmonotone=False)
    assert res.status == 0
    assert res.x[0] == 0.0
    res = korva.minimax(lambda x: np.array([(x[0] - 1.0) ** 2]), [-3.0], bounds=[(None, 0)],
                        nonmonotone=False)
    assert res.status == 0
    assert res.x[0] == 0.0


def test_every_status_code_has_its_message():
    expected = {
        0: "Normal termination: You have obtained a solution !!",
        1: "Error: No feasible point is found for the linear constraints.",
        2: "Error: No feasible point is found for nonlinear inequality\n"
           "constraints and linear equality constraints",
        3: "Warning: Maximum iterations have been reached before\nobtaining a solution !!",
        4: "Error : Step size has been smaller than the computed\nmachine precision !!",
        5: "Error: Failure in constructing d0 !!",
        6: "Error: Failure in constructing d1 !!",
        7: "Error: Input parameters are not consistent.",
        8: "Error: The new iterate is numerically equivalent to the\n"
           "previous iterate, though the stopping criterion is not \nsatisfied",
        9: "Error: Could not satisfy nonlinear equality constraints -\n"
           "       Penalty parameter too large",
        10: "Error: A function returned a value that is not a finite number !!",
        11: "Stopped: the solve was stopped on request before a solution was obtained",
        12: "Error: Memory ran out during the solve",
        13: "Error: The stopping test held, but the final check finds the\n"
            "optimality conditions violated at this point",
        14: "Error: The maximum of a set over its domain exceeds its mesh maximum\n"
            "by more than the tolerance",
    }
    assert korva.STATUS_MESSAGES == expected
