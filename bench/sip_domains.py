#!/usr/bin/env python3
"""Sets on a continuous domain against fixed meshes.

For each problem: the optimum reached, its error against a reference found
without korva (a closed form, or an LP on a very fine grid solved by
scipy.optimize.linprog, or the ripple of scipy.signal.remez), the
continuous violation at the returned point measured independently (a
dense grid polished by scipy.optimize), the points t evaluated (set
function values, searches included) and the time, for the adaptive
meshes of ``domain=`` and for fixed meshes of 1e3, 1e4 and 1e5 points.

Run from the build tree:  PYTHONPATH=build/python python3 bench/sip_domains.py
(--quick skips the 1e5 meshes).
"""

import argparse
import sys
import time

import numpy as np
from scipy import optimize, signal

import korva


# ------------------------------------------------------------- problems
#
# Each problem: n, x0, objective rows (fun, jac or None), domain sets as
# dicts {kind: 'objective'|'constraint', fun, jac, domain, linear}, absolute
# flag, reference optimum and how it was found, a function measuring the
# continuous violation / maximum at x.

class Problem:
    def __init__(self, name, n, x0, sets, fun=None, jac=None, absolute=False, bounds=None,
                 reference=None, ref_note=""):
        self.name, self.n, self.x0 = name, n, np.asarray(x0, float)
        self.sets, self.fun, self.jac = sets, fun, jac
        self.absolute, self.bounds = absolute, bounds
        self.reference, self.ref_note = reference, ref_note


def counted(fun, box):
    def f(x, t):
        box[0] += len(t)
        return fun(x, t)
    return f


def solve(p, mesh_points=None, **opts):
    """Solves p adaptively (mesh_points None) or on fixed meshes."""
    count = [0]
    sets, cons = [], []
    for s in p.sets:
        f = counted(s["fun"], count)
        if mesh_points is None:
            kw = dict(domain=s["domain"])
        else:
            kw = dict(mesh=fixed_mesh(s["domain"], mesh_points))
        if s["kind"] == "objective":
            sets.append(korva.ObjectiveSet(f, jac=s["jac"], **kw))
        else:
            cons.append(korva.ConstraintSet(f, jac=s["jac"], linear=s.get("linear", False), **kw))
    start = time.perf_counter()
    # Fixed meshes get fewer iterations: a large linear set can crawl (one
    # violated point enters per rejected step), and status 3 says so.
    res = korva.minimax(p.fun, p.x0, jac=p.jac, sets=sets, constraints=cons,
                        absolute=p.absolute, bounds=p.bounds, eps=1e-10,
                        maxiter=2000 if mesh_points is None else 300,
                        domain_options=opts or None)
    elapsed = time.perf_counter() - start
    return res, count[0], elapsed


def fixed_mesh(domain, points):
    b = np.atleast_2d(np.asarray(domain, float))
    if b.shape[0] == 1:
        return np.linspace(b[0, 0], b[0, 1], points)
    per = int(round(points ** (1.0 / b.shape[0])))
    axes = [np.linspace(lo, hi, per) for lo, hi in b]
    g = np.meshgrid(*axes, indexing="ij")
    return np.stack([a.ravel() for a in g], axis=1)


def dense_max(fun, domain, per_dim=None):
    """Largest value of fun(t) over the domain: a dense grid, its best
    points polished by bounded local maximisation."""
    b = np.atleast_2d(np.asarray(domain, float))
    d = b.shape[0]
    if d == 1:
        t = np.linspace(b[0, 0], b[0, 1], per_dim or 1_000_001)
        v = fun(t)
        best = float(v.max())
        h = t[1] - t[0]
        for i in np.argsort(v)[-20:]:
            lo, hi = max(b[0, 0], t[i] - h), min(b[0, 1], t[i] + h)
            r = optimize.minimize_scalar(lambda s: -fun(np.array([s]))[0], bounds=(lo, hi),
                                         method="bounded", options=dict(xatol=1e-13))
            best = max(best, -r.fun)
        return best
    per = per_dim or 1501
    axes = [np.linspace(lo, hi, per) for lo, hi in b]
    g = np.meshgrid(*axes, indexing="ij")
    t = np.stack([a.ravel() for a in g], axis=1)
    v = fun(t)
    best = float(v.max())
    for i in np.argsort(v)[-20:]:
        r = optimize.minimize(lambda s: -fun(s.reshape(1, -1))[0], t[i], method="L-BFGS-B",
                              bounds=[tuple(r) for r in b], options=dict(ftol=1e-15, gtol=1e-12))
        best = max(best, -r.fun)
    return best


def continuous_measure(p, x):
    """(objective max over the domains, largest constraint violation)."""
    fmax = -np.inf
    if p.fun is not None:
        f = np.atleast_1d(p.fun(x))
        fmax = np.max(np.abs(f)) if p.absolute else np.max(f)
    viol = 0.0
    for s in p.sets:
        if s["kind"] == "objective":
            g = (lambda t, s=s: np.abs(s["fun"](x, t))) if p.absolute else (lambda t, s=s: s["fun"](x, t))
            fmax = max(fmax, dense_max(g, s["domain"]))
        else:
            viol = max(viol, dense_max(lambda t, s=s: -s["fun"](x, t), s["domain"]))
    return fmax, viol


def lp_grid_reference(rows_fn, c, grid, A_eq=None, b_eq=None, bounds=None):
    """min c.z s.t. rows_fn(grid) -> (A, b) with A z <= b, by HiGHS."""
    A, b = rows_fn(grid)
    # HiGHS's default feasibility tolerance (1e-7) would let the rows be
    # violated by more than the accuracy asked of korva.
    r = optimize.linprog(c, A_ub=A, b_ub=b, A_eq=A_eq, b_eq=b_eq, bounds=bounds, method="highs",
                         options=dict(primal_feasibility_tolerance=1e-10,
                                      dual_feasibility_tolerance=1e-10))
    assert r.status == 0, r.message
    return r.fun, r.x


# Chebyshev approximation of the Runge function on [-1, 1] by a polynomial
# of degree 8 (9 coefficients).
def chebyshev_problem():
    deg = 8

    def basis(t):
        return np.vander(t, deg + 1, increasing=True)

    def err(x, t):
        return 1.0 / (1.0 + 25.0 * t * t) - basis(t) @ x

    def jac(x, t):
        return -basis(t)

    def rows(grid):
        V = basis(grid)
        f = 1.0 / (1.0 + 25.0 * grid * grid)
        ones = np.ones((len(grid), 1))
        # z = (x, E): f - Vx <= E and Vx - f <= E
        A = np.vstack([np.hstack([-V, -ones]), np.hstack([V, -ones])])
        return A, np.concatenate([-f, f])

    c = np.zeros(deg + 2)
    c[-1] = 1.0
    ref, _ = lp_grid_reference(rows, c, np.linspace(-1, 1, 200_001),
                               bounds=[(None, None)] * (deg + 2))
    return Problem("Chebyshev Runge deg 8 [-1,1]", deg + 1, np.zeros(deg + 1),
                   [dict(kind="objective", fun=err, jac=jac, domain=(-1.0, 1.0))],
                   absolute=True, reference=ref, ref_note="LP, 2e5-point grid")


# Hettich's linear SIP (tan majorant), n = 6.
def hettich_problem(n=6):
    c = 1.0 / np.arange(1, n + 1)

    def g(x, t):
        return np.vander(t, n, increasing=True) @ x - np.tan(t)

    def jac(x, t):
        return np.vander(t, n, increasing=True)

    def rows(grid):
        V = np.vander(grid, n, increasing=True)
        return -V, -np.tan(grid)

    ref, _ = lp_grid_reference(rows, c, np.linspace(0, 1, 200_001), bounds=[(None, None)] * n)
    x0 = np.zeros(n)
    x0[0] = 2.0
    return Problem(f"Hettich tan n={n}", n, x0,
                   [dict(kind="constraint", fun=g, jac=jac, domain=(0.0, 1.0), linear=True)],
                   fun=lambda x: np.array([c @ x]), jac=lambda x: c.reshape(1, -1),
                   reference=ref, ref_note="LP, 2e5-point grid")


# Smallest circle about the ellipse (cos t, 2 sin t): radius 2.
def enclosing_circle():
    def g(x, t):
        return x[2] ** 2 - (x[0] - np.cos(t)) ** 2 - (x[1] - 2 * np.sin(t)) ** 2

    def jac(x, t):
        return np.stack([-2 * (x[0] - np.cos(t)), -2 * (x[1] - 2 * np.sin(t)),
                         np.full_like(t, 2 * x[2])], axis=1)

    return Problem("circle about ellipse", 3, [0.4, -0.3, 4.0],
                   [dict(kind="constraint", fun=g, jac=jac, domain=(0.0, 2 * np.pi))],
                   fun=lambda x: np.array([x[2]]), jac=lambda x: np.array([[0.0, 0.0, 1.0]]),
                   bounds=[(None, None), (None, None), (0, None)], reference=2.0,
                   ref_note="closed form")


# Largest circle inside the ellipse x^2 + y^2/4 <= 1: radius 1.
def inscribed_circle():
    def g(x, t):
        px = x[0] + x[2] * np.cos(t)
        py = x[1] + x[2] * np.sin(t)
        return 1.0 - px * px - py * py / 4.0

    def jac(x, t):
        px = x[0] + x[2] * np.cos(t)
        py = x[1] + x[2] * np.sin(t)
        return np.stack([-2 * px, -py / 2, -2 * px * np.cos(t) - py / 2 * np.sin(t)], axis=1)

    return Problem("circle in ellipse", 3, [0.1, 0.2, 0.1],
                   [dict(kind="constraint", fun=g, jac=jac, domain=(0.0, 2 * np.pi))],
                   fun=lambda x: np.array([-x[2]]), jac=lambda x: np.array([[0.0, 0.0, -1.0]]),
                   bounds=[(None, None), (None, None), (0, None)], reference=-1.0,
                   ref_note="closed form")


# Smallest sphere about the ellipsoid with semi-axes 1, 1.5, 2, on a box of
# two dimensions: radius 2.
def enclosing_sphere():
    def surf(t):
        return (np.sin(t[:, 0]) * np.cos(t[:, 1]), 1.5 * np.sin(t[:, 0]) * np.sin(t[:, 1]),
                2 * np.cos(t[:, 0]))

    def g(x, t):
        e = surf(t)
        return x[3] ** 2 - sum((x[i] - e[i]) ** 2 for i in range(3))

    def jac(x, t):
        e = surf(t)
        return np.stack([-2 * (x[0] - e[0]), -2 * (x[1] - e[1]), -2 * (x[2] - e[2]),
                         np.full(len(t), 2 * x[3])], axis=1)

    return Problem("sphere about ellipsoid (2-D)", 4, [0.3, -0.2, 0.4, 5.0],
                   [dict(kind="constraint", fun=g, jac=jac,
                         domain=[(0.0, np.pi), (0.0, 2 * np.pi)])],
                   fun=lambda x: np.array([x[3]]), jac=lambda x: np.array([[0.0, 0, 0, 1.0]]),
                   bounds=[(None, None)] * 3 + [(0, None)], reference=2.0,
                   ref_note="closed form")


# Linear-phase lowpass FIR of 31 taps (type I): passband [0, 0.2pi],
# stopband [0.3pi, pi], stopband weight 1; max |A - D| as remez minimises it.
def fir_problem(taps=31, wp=0.2, ws=0.3):
    M = (taps - 1) // 2

    def amp(x, w):
        return np.cos(np.outer(w, np.arange(M + 1))) @ x

    def pb(x, w):
        return amp(x, w) - 1.0

    def sb(x, w):
        return amp(x, w)

    def jac(x, w):
        return np.cos(np.outer(w, np.arange(M + 1)))

    h = signal.remez(taps, [0, wp / 2, ws / 2, 0.5], [1, 0], grid_density=256)
    # The remez filter's own amplitude: h[M] + 2 sum h[M-k] cos(k w).
    a = np.concatenate([[h[M]], 2 * h[M - 1::-1]])
    ripple = max(dense_max(lambda w: np.abs(pb(a, w)), (0, wp * np.pi)),
                 dense_max(lambda w: np.abs(sb(a, w)), (ws * np.pi, np.pi)))
    # The optimum itself: an LP on a fine grid of both bands.
    def rows(grid):
        w, d = grid
        C = np.cos(np.outer(w, np.arange(M + 1)))
        ones = np.ones((len(w), 1))
        A = np.vstack([np.hstack([C, -ones]), np.hstack([-C, -ones])])
        return A, np.concatenate([d, -d])

    npass = 100_000
    grid = (np.concatenate([np.linspace(0, wp * np.pi, npass), np.linspace(ws * np.pi, np.pi, 2 * npass)]),
            np.concatenate([np.ones(npass), np.zeros(2 * npass)]))
    c = np.zeros(M + 2)
    c[-1] = 1.0
    ref, _ = lp_grid_reference(rows, c, grid, bounds=[(None, None)] * (M + 2))
    x0 = np.zeros(M + 1)
    return Problem(f"FIR lowpass {taps} taps", M + 1, x0,
                   [dict(kind="objective", fun=pb, jac=jac, domain=(0.0, wp * np.pi)),
                    dict(kind="objective", fun=sb, jac=jac, domain=(ws * np.pi, np.pi))],
                   absolute=True, reference=ref,
                   ref_note=f"LP, 3e5-point grid; remez (grid 256) ripple {ripple:.15g}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="skip the 1e5-point meshes")
    ap.add_argument("--only", help="problems whose name contains this text")
    args = ap.parse_args()
    meshes = [1000, 10_000] + ([] if args.quick else [100_000])
    makers = [chebyshev_problem, hettich_problem, enclosing_circle, inscribed_circle,
              enclosing_sphere, fir_problem]
    names = ["Chebyshev", "Hettich", "circle about", "circle in", "sphere", "FIR"]
    problems = [m() for m, nm in zip(makers, names) if not args.only or args.only in nm]
    print(f"{'problem':30s} {'mesh':>9s} {'status':>6s} {'optimum':>20s} {'rel.err':>9s} "
          f"{'cont.viol':>9s} {'evals':>10s} {'time s':>7s} {'rounds':>6s} {'final pts':>9s}")
    for p in problems:
        print(f"{p.name:30s} reference {p.reference:.15g} ({p.ref_note})")
        for m in [None] + meshes:
            res, evals, elapsed = solve(p, m)
            if res.x is None:
                print(f"{'':30s} {str(m or 'domain'):>9s} {res.status:6d} (no point)")
                continue
            fmax, viol = continuous_measure(p, res.x)
            value = fmax
            rel = abs(value - p.reference) / max(1.0, abs(p.reference)) if False else \
                abs(value - p.reference) / abs(p.reference)
            pts = sum(len(d.mesh) for d in res.domains) if m is None else ""
            rounds = res.nround if m is None else ""
            print(f"{'':30s} {str(m or 'domain'):>9s} {res.status:6d} {value:20.14g} {rel:9.2e} "
                  f"{viol:9.2e} {evals:10d} {elapsed:7.2f} {rounds!s:>6s} {pts!s:>9s}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
