"""The default method, difference gradients that end in success, tol and
the reported residual and violation. Every success is checked here from the
problems' own derivatives, independently of the solver."""
import numpy as np
import pytest

import korva


def test_issue_example_succeeds_without_jac():
    # The classic method stalls (status 4) in the difference noise at about
    # 1e-9; the default method ends in success at a point whose gradient 2x
    # is zero to the differences' accuracy.
    classic = korva.minimax(lambda x: x @ x, [1.0, 2.0, 3.0], method="classic")
    assert classic.status in (4, 8)
    assert np.isnan(classic.residual)
    res = korva.minimax(lambda x: x @ x, [1.0, 2.0, 3.0])
    assert res.success and res.status == 0
    assert np.max(np.abs(2 * res.x)) <= 1e-6
    assert res.residual == pytest.approx(np.max(np.abs(2 * res.x)), abs=1e-9)
    assert res.violation == 0.0
    assert res.multipliers.objectives.tolist() == [1.0]


def test_method_values():
    with pytest.raises(ValueError, match="method"):
        korva.minimax(lambda x: x @ x, [1.0], method="fast")
    with pytest.raises(ValueError, match="tol"):
        korva.minimax(lambda x: x @ x, [1.0], method="classic", tol=1e-6)
    for bad in (0.0, -1.0, np.nan, np.inf):
        with pytest.raises(ValueError, match="tol"):
            korva.minimax(lambda x: x @ x, [1.0], tol=bad)


def cb2(x):
    return np.array([x[0] ** 2 + x[1] ** 4, (2 - x[0]) ** 2 + (2 - x[1]) ** 2,
                     2 * np.exp(x[1] - x[0])])


def cb2_jac(x):
    e = 2 * np.exp(x[1] - x[0])
    return np.array([[2 * x[0], 4 * x[1] ** 3], [-2 * (2 - x[0]), -2 * (2 - x[1])], [-e, e]])


DISC = {"type": "ineq", "fun": lambda x: 2 - x @ x, "jac": lambda x: -2 * x[None, :]}


def own_residual(res):
    """max(|grad of the Lagrangian|, complementarity, sign errors) from the
    analytic derivatives and the result's multipliers, in the package's
    convention sum mu_j grad f_j = sum mu_k grad c_k + bounds."""
    mu = res.multipliers.objectives
    lam = res.multipliers.constraints[0][0]
    grad = mu @ cb2_jac(res.x) - lam * (-2 * res.x) - res.multipliers.bounds
    comp = max(np.max(mu * (res.fun - res.f)), lam * (2 - res.x @ res.x))
    return max(np.max(np.abs(grad)), comp, abs(mu.sum() - 1), -mu.min(), -lam)


@pytest.mark.parametrize("with_jac", [True, False])
def test_looser_tol_stops_earlier_within_it(with_jac):
    nits = []
    for tol in (1e-1, 1e-3, 1e-6):
        res = korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac if with_jac else None,
                            constraints=[DISC if with_jac else {"type": "ineq",
                                                                "fun": DISC["fun"]}], tol=tol)
        assert res.success, (tol, res.message)
        assert res.residual <= tol
        mine = own_residual(res)
        assert mine <= tol * (1 + 1e-6) + (0 if with_jac else 1e-7)
        assert res.residual == pytest.approx(mine, abs=1e-12 if with_jac else 1e-7)
        assert res.violation == max(0.0, -(2 - res.x @ res.x))
        nits.append(res.nit)
    assert nits[0] < nits[-1]
    assert nits == sorted(nits)


# Smooth problems with a unique point satisfying the optimality conditions,
# from random starts, without jac: every solve succeeds, at that point.
PROBLEMS = [
    (lambda x: x @ x, None, np.zeros(3), 0.0),
    (lambda x: 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2, None, np.ones(2), 0.0),
    (cb2, None, np.array([1.1390352, 0.8995984]), 1.9522245),
    (lambda x: (x[0] - 2) ** 2 + (x[1] - 1) ** 2,
     [{"type": "ineq", "fun": lambda x: 1 - x @ x}], np.array([2, 1]) / np.sqrt(5),
     (np.sqrt(5) - 1) ** 2),
    (lambda x: 1e4 * (x @ x) + 1.0, None, np.zeros(3), 1.0),
]


@pytest.mark.parametrize("k", range(len(PROBLEMS)))
def test_random_starts_without_jac_succeed_at_the_optimum(k):
    fun, cons, x_opt, f_opt = PROBLEMS[k]
    rng = np.random.default_rng(100 + k)
    for _ in range(8):
        x0 = x_opt + rng.uniform(-2, 2, x_opt.size)
        res = korva.minimax(fun, x0, constraints=cons or ())
        assert res.success, (x0, res.message)
        assert np.max(fun(res.x)) == pytest.approx(f_opt, abs=1e-6 * max(1, abs(f_opt)))
        assert np.max(np.abs(res.x - x_opt)) <= 1e-3
        assert res.violation <= 1e-8
