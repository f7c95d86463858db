"""Sets on a continuous domain: each solution is checked on the problem
itself (dense evaluation at the returned x, alternation, closed forms)."""
import numpy as np
import pytest

import korva


def dense_max(f, a, b, n=400_001):
    t = np.linspace(a, b, n)
    return float(np.max(f(t)))


def test_chebyshev_on_an_interval_equioscillates():
    f = lambda x, t: np.exp(t) - (x[0] + x[1] * t + x[2] * t * t)
    s = korva.ObjectiveSet(f, domain=(0.0, 1.0), jac=lambda x, t: -np.vander(t, 3, increasing=True))
    r = korva.minimax(None, np.zeros(3), sets=[s], absolute=True)
    assert r.status == 0 and r.success
    E = dense_max(lambda t: np.abs(f(r.x, t)), 0, 1)
    d = r.domains[0]
    assert d.resolved and d.kind == "objective"
    assert abs(d.continuous_max - E) < 1e-10
    assert abs(r.fun - E) < 1e-8
    # De la Vallee Poussin: alternation at 4 points with |e| >= E (1 - 1e-6).
    t = np.linspace(0, 1, 400_001)
    e = f(r.x, t)
    big = e[np.abs(e) >= E * (1 - 1e-6)]
    assert np.count_nonzero(np.diff(np.sign(big))) + 1 >= 4
    assert len(d.mesh) < 60 and d.evaluations < 5000


def hettich(n, mesh=None, initial_points=None):
    c = 1.0 / np.arange(1, n + 1)
    g = lambda x, t: np.vander(np.atleast_1d(t), n, increasing=True) @ x - np.tan(t)
    kw = dict(mesh=mesh) if mesh is not None else dict(domain=(0.0, 1.0), initial_points=initial_points)
    cs = korva.ConstraintSet(g, linear=True, jac=lambda x, t: np.vander(t, n, increasing=True), **kw)
    x0 = np.zeros(n)
    x0[0] = 2.0
    return (lambda x: [c @ x]), x0, cs, g


def test_refinement_fires_and_makes_the_coarse_solution_feasible():
    n = 6
    fun, x0, cs, g = hettich(n, mesh=np.linspace(0, 1, 5))
    coarse = korva.minimax(fun, x0, constraints=[cs])
    assert coarse.success
    assert dense_max(lambda t: -g(coarse.x, t), 0, 1) > 1e-4  # infeasible between the points
    fun, x0, cs, g = hettich(n, initial_points=5)
    r = korva.minimax(fun, x0, constraints=[cs])
    assert r.success, r.message
    assert r.nround > 1
    viol = dense_max(lambda t: -g(r.x, t), 0, 1)
    assert viol <= 1e-8
    d = r.domains[0]
    assert d.kind == "constraint" and d.resolved and d.violation <= 1e-8
    assert abs(max(d.continuous_max, 0) - max(viol, 0)) < 1e-9
    # Optimality: 1/i = sum_k mu_k t_k^(i-1), mu >= 0, over the final mesh.
    mu = r.multipliers.constraints[0]
    assert np.all(mu >= -1e-12)
    V = np.vander(d.mesh, n, increasing=True)
    np.testing.assert_allclose(V.T @ mu, 1.0 / np.arange(1, n + 1), atol=1e-7)
    # One round only: not resolved, and said so.
    fun, x0, cs, g = hettich(n, initial_points=5)
    r1 = korva.minimax(fun, x0, constraints=[cs], domain_options=dict(max_rounds=1))
    assert r1.status == 14 and not r1.success and r1.multipliers is None
    assert r1.message == korva.STATUS_MESSAGES[14]
    assert not r1.domains[0].resolved
    assert abs(r1.domains[0].violation - dense_max(lambda t: -g(r1.x, t), 0, 1)) < 1e-9


def test_enclosing_sphere_on_a_box():
    def surf(t):
        return (np.sin(t[:, 0]) * np.cos(t[:, 1]), 1.5 * np.sin(t[:, 0]) * np.sin(t[:, 1]),
                2 * np.cos(t[:, 0]))

    def g(x, t):
        e = surf(t)
        return x[3] ** 2 - sum((x[i] - e[i]) ** 2 for i in range(3))

    cs = korva.ConstraintSet(g, domain=[(0, np.pi), (0, 2 * np.pi)])
    r = korva.minimax(lambda x: [x[3]], [0.3, -0.2, 0.4, 5.0], constraints=[cs],
                      bounds=[(None, None)] * 3 + [(0, None)])
    assert r.success
    assert abs(r.x[3] - 2.0) < 2e-4
    a, b = np.meshgrid(np.linspace(0, np.pi, 701), np.linspace(0, 2 * np.pi, 701), indexing="ij")
    t = np.stack([a.ravel(), b.ravel()], axis=1)
    assert np.max(-g(r.x, t)) <= 1e-8
    assert r.domains[0].mesh.shape[1] == 2


def test_scan_points_find_a_narrow_peak():
    bump = lambda t: 0.5 - (t - 0.2) ** 2 + np.exp(-((t - 0.51) / 0.002) ** 2)
    cs = lambda: korva.ConstraintSet(lambda x, t: x[0] - bump(t), domain=(0, 1))
    plain = korva.minimax(lambda x: [x[0]], [3.0], constraints=[cs()])
    assert plain.success and abs(plain.x[0] - 0.5) < 1e-7   # the peak is missed
    scanned = korva.minimax(lambda x: [x[0]], [3.0], constraints=[cs()],
                            domain_options=dict(scan_points=31))
    assert scanned.success
    assert abs(scanned.x[0] - dense_max(bump, 0, 1, 2_000_001)) < 1e-7


@pytest.mark.parametrize("domain", [(1.0, 0.0), (0.0, 0.0), (0.0, np.inf), (np.nan, 1.0), [],
                                    [(0, 1), (2, -2)], [(0, 1, 2)], "ab"])
def test_bad_domains_raise(domain):
    with pytest.raises(ValueError):
        korva.ObjectiveSet(lambda x, t: t, domain=domain)
    with pytest.raises(ValueError):
        korva.ConstraintSet(lambda x, t: t, domain=domain)


def test_bad_settings_raise():
    f = lambda x, t: t - x[0]
    with pytest.raises(ValueError):
        korva.ObjectiveSet(f, np.linspace(0, 1, 3), domain=(0, 1))
    with pytest.raises(ValueError):
        korva.ObjectiveSet(f)
    with pytest.raises(ValueError):
        korva.ObjectiveSet(f, domain=(0, 1), tol=0.0)
    with pytest.raises(ValueError):
        korva.ObjectiveSet(f, domain=(0, 1), initial_points=1)
    with pytest.raises(ValueError):
        korva.minimax(None, [0.0], sets=[korva.ObjectiveSet(f, domain=(0, 1))],
                      domain_options=dict(tol=-1.0))
    with pytest.raises(ValueError):
        korva.minimax(None, [0.0], sets=[korva.ObjectiveSet(f, domain=(0, 1))],
                      domain_options=dict(rounds=3))


def test_non_finite_value_between_mesh_points_is_not_success():
    def g(x, t):
        v = x[0] - np.sin(3 * t)
        return np.where(t * 32 == np.floor(t * 32), v, np.nan)

    r = korva.minimax(lambda x: [x[0]], [2.0], constraints=[korva.ConstraintSet(g, domain=(0, 1))])
    assert r.status == 10 and not r.success
    assert not r.domains[0].resolved
