"""Best uniform polynomial approximation of exp on [-1, 1].

The error e(t) = p(t) - exp(t) of a degree-6 polynomial p is sampled on 2001
mesh points, declared as one ObjectiveSet; korva minimises max |e(t)|. The
best approximation equioscillates: its error reaches +-E, with alternating
signs, at degree + 2 = 8 points. The plot shows the error curve, the levels
+-E and the mesh points where the solver's multipliers are nonzero.

    python3 chebyshev.py [output.png]
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from numpy.polynomial import chebyshev as C

import korva

DEGREE = 6
t = np.linspace(-1.0, 1.0, 2001)


def error(c, tt):
    return C.chebval(tt, c) - np.exp(tt)


def error_jac(c, tt):
    return C.chebvander(tt, DEGREE)


res = korva.minimax(None, np.zeros(DEGREE + 1),
                    sets=[korva.ObjectiveSet(error, t, error_jac)], absolute=True)
print(res.message)
print(f"max |p - exp| = {res.fun:.6e} after {res.nit} iterations, "
      f"{res.evaluations[0]['values']} evaluations of the error on the mesh, "
      f"{res.evaluations[0]['jac_rows']} gradient rows")

e = res.f
support = np.flatnonzero(res.multipliers.sets[0])
signs = np.sign(e[support])
print(f"{len(support)} points carry a multiplier; signs {signs.astype(int).tolist()}")

fig, ax = plt.subplots(figsize=(8, 4.5))
ax.plot(t, e, color="C0", label="error p(t) - exp(t)")
ax.axhline(res.fun, color="C3", ls="--", lw=1, label="±E")
ax.axhline(-res.fun, color="C3", ls="--", lw=1)
ax.plot(t[support], e[support], "o", color="C1", label="active mesh points (multiplier ≠ 0)")
ax.set_xlabel("t")
ax.set_ylabel("error")
ax.set_title(f"Degree-{DEGREE} minimax approximation of exp: equioscillation, E = {res.fun:.3e}")
ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.15), ncol=3, fontsize=8)
ax.grid(alpha=0.3)
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "chebyshev.png"
fig.savefig(out, dpi=100)
print("wrote", out)
