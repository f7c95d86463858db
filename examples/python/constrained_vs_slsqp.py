"""A constrained minimax problem: korva against SciPy's SLSQP.

The Rosen-Suzuki minimax problem (four objectives F, F + 10 g_k in four
variables, optimum -44 at (0, 1, 2, -1)), with the ball |x|^2 <= 5.5 as an
extra nonlinear constraint, which cuts the unconstrained optimum off.

korva solves it as stated. SLSQP needs the smooth epigraph form

    minimise t  subject to  t - f_j(x) >= 0  (j = 1..4),  5.5 - |x|^2 >= 0

in the variables (x, t). Both get analytic gradients. The script prints the
optimum, the evaluations and the time of each, side by side, and plots how
the largest objective approaches the optimum per iteration.

    python3 constrained_vs_slsqp.py [output.png]
"""
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy.optimize import minimize

import korva

RADIUS2 = 5.5


def objectives(x):
    x1, x2, x3, x4 = x
    F = x1**2 + x2**2 + 2 * x3**2 + x4**2 - 5 * x1 - 5 * x2 - 21 * x3 + 7 * x4
    g2 = x1**2 + x2**2 + x3**2 + x4**2 + x1 - x2 + x3 - x4 - 8
    g3 = x1**2 + 2 * x2**2 + x3**2 + 2 * x4**2 - x1 - x4 - 10
    g4 = x1**2 + x2**2 + x3**2 + 2 * x1 - x2 - x4 - 5
    return np.array([F, F + 10 * g2, F + 10 * g3, F + 10 * g4])


def objectives_jac(x):
    x1, x2, x3, x4 = x
    dF = np.array([2 * x1 - 5, 2 * x2 - 5, 4 * x3 - 21, 2 * x4 + 7])
    dg2 = np.array([2 * x1 + 1, 2 * x2 - 1, 2 * x3 + 1, 2 * x4 - 1])
    dg3 = np.array([2 * x1 - 1, 4 * x2, 2 * x3, 4 * x4 - 1])
    dg4 = np.array([2 * x1 + 2, 2 * x2 - 1, 2 * x3, -1.0])
    return np.array([dF, dF + 10 * dg2, dF + 10 * dg3, dF + 10 * dg4])


def ball(x):
    return RADIUS2 - x @ x


def ball_jac(x):
    return -2 * x


x0 = np.zeros(4)
counts = {"korva": [0, 0], "slsqp": [0, 0]}


def counted(name, k, f):
    def g(*a):
        counts[name][k] += 1
        return f(*a)
    return g


# --- korva
korva_trace = []
start = time.perf_counter()
res = korva.minimax(counted("korva", 0, objectives), x0, jac=counted("korva", 1, objectives_jac),
                    constraints=[{"type": "ineq", "fun": ball, "jac": ball_jac}],
                    callback=lambda p: korva_trace.append((p.fmax, p.x.copy())))
t_korva = time.perf_counter() - start

# --- SLSQP on the epigraph form, variables z = (x, t)
slsqp_trace = []
f0 = objectives(x0).max()
start = time.perf_counter()
sol = minimize(lambda z: z[4], np.r_[x0, f0], jac=lambda z: np.r_[0, 0, 0, 0, 1.0],
               method="SLSQP",
               constraints=[{"type": "ineq",
                             "fun": counted("slsqp", 0, lambda z: z[4] - objectives(z[:4])),
                             "jac": counted("slsqp", 1, lambda z: np.column_stack(
                                 [-objectives_jac(z[:4]), np.ones(4)]))},
                            {"type": "ineq", "fun": lambda z: ball(z[:4]),
                             "jac": lambda z: np.r_[ball_jac(z[:4]), 0.0]}],
               options={"ftol": 1e-12, "maxiter": 500},
               callback=lambda z: slsqp_trace.append((objectives(z[:4]).max(), z[:4].copy())))
t_slsqp = time.perf_counter() - start

fstar = res.fun
print(f"{'':28}{'korva':>22}{'SLSQP (epigraph)':>22}")
print(f"{'success':28}{str(res.success):>22}{str(sol.success):>22}")
print(f"{'max f_j at the solution':28}{res.fun:>22.12f}{objectives(sol.x[:4]).max():>22.12f}")
print(f"{'|x|^2 (<= 5.5)':28}{res.x @ res.x:>22.12f}{sol.x[:4] @ sol.x[:4]:>22.12f}")
print(f"{'iterations':28}{res.nit:>22}{sol.nit:>22}")
print(f"{'objective evaluations':28}{counts['korva'][0]:>22}{counts['slsqp'][0]:>22}")
print(f"{'objective Jacobians':28}{counts['korva'][1]:>22}{counts['slsqp'][1]:>22}")
print(f"{'time (ms)':28}{t_korva * 1e3:>22.2f}{t_slsqp * 1e3:>22.2f}")
print("x (korva) =", np.array2string(res.x, precision=8))
print("x (SLSQP) =", np.array2string(sol.x[:4], precision=8))
outside = [sum(ball(x) < 0 for _, x in tr) for tr in (korva_trace, slsqp_trace)]
print(f"{'iterates outside the ball':28}{outside[0]:>22}{outside[1]:>22}")

fig, ax = plt.subplots(figsize=(7.5, 4.5))
def gap(trace):
    return np.maximum(np.abs(np.array([f for f, _ in trace]) - fstar), 1e-16)



ax.semilogy(np.arange(1, len(korva_trace) + 1), gap(korva_trace), "o-", label="korva (minimax form)")
ax.semilogy(np.arange(1, len(slsqp_trace) + 1), gap(slsqp_trace), "s-", label="SLSQP (epigraph form)")
ax.set_xlabel("iteration")
ax.set_ylabel("|max_j f_j(x_k) - f*|")
ax.set_title("Rosen-Suzuki minimax in the ball |x|² ≤ 5.5")
ax.legend()
ax.grid(alpha=0.3, which="both")
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "constrained_vs_slsqp.png"
fig.savefig(out, dpi=100)
print("wrote", out)
