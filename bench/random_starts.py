#!/usr/bin/env python3
"""Random starts of smooth problems without jac: korva.minimax (default and
classic method) against SciPy's SLSQP.

Each problem has a unique optimum, known in closed form or to many digits,
and no other point satisfying the optimality conditions, so a reported
success is right exactly when the returned point is that optimum. Every
success is checked here, independently of the solvers: the objective
within 1e-6 (relative to max(1, |f*|)) of the optimum, the point within
1e-3 of it and every constraint satisfied to 1e-6.

    PYTHONPATH=build/python python3 bench/random_starts.py [starts per problem] [seed]
"""
import sys
import time

import numpy as np
from scipy.optimize import minimize

import korva


def problem(name, n, fun, x_opt, f_opt, box, constraints=(), bounds=None):
    return dict(name=name, n=n, fun=fun, x_opt=np.asarray(x_opt, float), f_opt=f_opt, box=box,
                constraints=list(constraints), bounds=bounds)


def cb2(x):
    return np.array([x[0] ** 2 + x[1] ** 4, (2 - x[0]) ** 2 + (2 - x[1]) ** 2,
                     2 * np.exp(x[1] - x[0])])


def rosen_suzuki(x):
    return np.array([x[0] ** 2 + x[1] ** 2 + 2 * x[2] ** 2 + x[3] ** 2 - 5 * x[0] - 5 * x[1]
                     - 21 * x[2] + 7 * x[3]])


# Rosen-Suzuki's constraints as c(x) >= 0.
RS_CONSTRAINTS = [
    {"type": "ineq", "fun": lambda x: 8 - (x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + x[3] ** 2
                                           + x[0] - x[1] + x[2] - x[3])},
    {"type": "ineq", "fun": lambda x: 10 - (x[0] ** 2 + 2 * x[1] ** 2 + x[2] ** 2
                                            + 2 * x[3] ** 2 - x[0] - x[3])},
    {"type": "ineq", "fun": lambda x: 5 - (2 * x[0] ** 2 + x[1] ** 2 + x[2] ** 2 + 2 * x[0]
                                           - x[1] - x[3])},
]

PROBLEMS = [
    problem("sum of squares (n=3)", 3, lambda x: x @ x, [0, 0, 0], 0.0, 3.0),
    problem("Rosenbrock", 2, lambda x: 100 * (x[1] - x[0] ** 2) ** 2 + (1 - x[0]) ** 2,
            [1, 1], 0.0, 2.0),
    problem("CB2 minimax (3 objectives)", 2, cb2, [1.1390352, 0.8995984], 1.9522245, 2.0),
    problem("distance to a disc", 2, lambda x: (x[0] - 2) ** 2 + (x[1] - 1) ** 2,
            np.array([2, 1]) / np.sqrt(5), (np.sqrt(5) - 1) ** 2, 2.0,
            constraints=[{"type": "ineq", "fun": lambda x: 1 - x[0] ** 2 - x[1] ** 2}]),
    problem("Rosen-Suzuki", 4, rosen_suzuki, [0, 1, 2, -1], -44.0, 2.0,
            constraints=RS_CONSTRAINTS),
    problem("bounded quadratic", 2, lambda x: (x[0] - 2) ** 2 + (x[1] + 1) ** 2 + x[0] * x[1],
            [1, -1], 1.0 + 0.0 - 1.0, 2.0, bounds=[(0, 1), (-1, 1)]),
]


def violation(p, x):
    v = 0.0
    for c in p["constraints"]:
        v = max(v, float(np.max(-np.atleast_1d(c["fun"](x)), initial=0.0)))
    if p["bounds"]:
        for xi, (lo, hi) in zip(x, p["bounds"]):
            v = max(v, lo - xi, xi - hi)
    return v


def right_point(p, x):
    fx = float(np.max(np.atleast_1d(p["fun"](x))))
    return (abs(fx - p["f_opt"]) <= 1e-6 * max(1.0, abs(p["f_opt"]))
            and np.linalg.norm(x - p["x_opt"], np.inf) <= 1e-3 and violation(p, x) <= 1e-6)


def run_korva(p, x0, method):
    r = korva.minimax(p["fun"], x0, constraints=p["constraints"], bounds=p["bounds"],
                      method=method)
    return r.success, r.x


def run_slsqp(p, x0):
    """SLSQP on f itself for a single objective, else on the epigraph form:
    minimise t subject to t - f_j(x) >= 0."""
    n = p["n"]
    if np.ndim(p["fun"](x0)) == 0:
        r = minimize(p["fun"], x0, method="SLSQP", constraints=p["constraints"],
                     bounds=p["bounds"], options={"maxiter": 500, "ftol": 1e-10})
        return bool(r.success), r.x
    f0 = float(np.max(np.atleast_1d(p["fun"](x0))))
    z0 = np.append(x0, f0)
    cons = [{"type": "ineq", "fun": lambda z: z[n] - np.atleast_1d(p["fun"](z[:n]))}]
    for c in p["constraints"]:
        cons.append({"type": c["type"], "fun": lambda z, c=c: c["fun"](z[:n])})
    bounds = None
    if p["bounds"]:
        bounds = list(p["bounds"]) + [(None, None)]
    r = minimize(lambda z: z[n], z0, method="SLSQP", constraints=cons, bounds=bounds,
                 options={"maxiter": 500, "ftol": 1e-10})
    return bool(r.success), r.x[:n]


SOLVERS = [("korva", lambda p, x0: run_korva(p, x0, "robust")),
           ("korva classic", lambda p, x0: run_korva(p, x0, "classic")),
           ("SciPy SLSQP", run_slsqp)]


def main():
    starts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2026
    rng = np.random.default_rng(seed)
    table = {s: [] for s, _ in SOLVERS}
    times = {s: 0.0 for s, _ in SOLVERS}
    print(f"{starts} random starts per problem (seed {seed}); per solver: "
          "successes / successes at a wrong point")
    print(f"{'problem':30s}" + "".join(f"{s:>20s}" for s, _ in SOLVERS))
    for p in PROBLEMS:
        xs = [p["x_opt"] + rng.uniform(-p["box"], p["box"], p["n"]) for _ in range(starts)]
        row = f"{p['name']:30s}"
        for s, run in SOLVERS:
            ok = wrong = 0
            for x0 in xs:
                t = time.perf_counter()
                success, x = run(p, x0)
                times[s] += time.perf_counter() - t
                if success:
                    ok += 1
                    if not right_point(p, x):
                        wrong += 1
            table[s].append((ok, wrong))
            row += f"{f'{ok} / {wrong}':>20s}"
        print(row)
    total = starts * len(PROBLEMS)
    row = f"{'total of ' + str(total):30s}"
    for s, _ in SOLVERS:
        ok = sum(a for a, _ in table[s])
        wrong = sum(b for _, b in table[s])
        row += f"{f'{ok} / {wrong} ({100.0 * ok / total:.1f}%)':>20s}"
    print(row)
    print(f"{'seconds':30s}" + "".join(f"{times[s]:20.2f}" for s, _ in SOLVERS))
    ok = sum(a for a, _ in table["korva"])
    wrong = sum(b for _, b in table["korva"])
    return 0 if ok >= 0.98 * total and wrong == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
