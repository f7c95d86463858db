"""Linear-phase FIR lowpass designed on continuous bands.

The same design as fir_lowpass.py, but the bands are declared as domains:
korva chooses the frequencies at which it samples the weighted error,
refines them until the error over the whole of each band exceeds the error
on the samples by at most the tolerance, and reports the final frequencies.
The script compares the result with scipy.signal.remez, checks the error on
a dense grid (independently of korva) and plots the magnitude response with
the band edges and the final mesh points marked.

    python3 fir_continuous.py [output.png]
"""
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
from scipy import signal

import korva

M = 20                      # filter length 2M + 1 = 41
wp, ws = 0.20 * np.pi, 0.28 * np.pi
Wp, Ws = 1.0, 10.0          # stopband error weighs ten times the passband's
k = np.arange(M + 1)


def basis(w):
    return np.cos(np.outer(w, k))


passband = korva.ObjectiveSet(lambda a, w: Wp * (basis(w) @ a - 1.0), domain=(0.0, wp),
                              jac=lambda a, w: Wp * basis(w))
stopband = korva.ObjectiveSet(lambda a, w: Ws * (basis(w) @ a), domain=(ws, np.pi),
                              jac=lambda a, w: Ws * basis(w))
a0 = np.zeros(M + 1)
a0[0] = (wp + ws) / (2 * np.pi)
start = time.perf_counter()
res = korva.minimax(None, a0, sets=[passband, stopband], absolute=True,
                    domain_options=dict(tol=1e-10))
elapsed = time.perf_counter() - start
print(res.message)
points = [len(d.mesh) for d in res.domains]
print(f"korva: weighted error {res.fun:.10e} in {res.nround} rounds, {res.nit} iterations, "
      f"{elapsed * 1e3:.0f} ms; final mesh {points[0]} + {points[1]} points")

# The error over the bands on a dense grid, at the returned coefficients.
dense_p = np.linspace(0.0, wp, 200_001)
dense_s = np.linspace(ws, np.pi, 600_001)
err = max(np.max(np.abs(Wp * (basis(dense_p) @ res.x - 1.0))),
          np.max(np.abs(Ws * (basis(dense_s) @ res.x))))
print(f"dense check: weighted error {err:.10e} (reported continuous maximum "
      f"{max(d.continuous_max for d in res.domains):.10e})")

# The Parks-McClellan design with the same bands, weights and length.
h = signal.remez(2 * M + 1, [0, wp / (2 * np.pi), ws / (2 * np.pi), 0.5], [1, 0],
                 weight=[Wp, Ws], grid_density=64)
b = np.concatenate([[h[M]], 2 * h[M - 1::-1]])
remez_err = max(np.max(np.abs(Wp * (basis(dense_p) @ b - 1.0))),
                np.max(np.abs(Ws * (basis(dense_s) @ b))))
print(f"scipy.signal.remez: weighted error {remez_err:.10e}")

w = np.linspace(0, np.pi, 4000)
fig, ax = plt.subplots(figsize=(8, 4.5))
ax.plot(w / np.pi, 20 * np.log10(np.abs(basis(w) @ res.x) + 1e-12), label="korva, continuous bands")
for d, (lo, hi) in zip(res.domains, [(0.0, wp), (ws, np.pi)]):
    m = np.sort(d.mesh)
    ax.plot(m / np.pi, 20 * np.log10(np.abs(basis(m) @ res.x) + 1e-12), "o", ms=3,
            label=f"final mesh, {'pass' if lo == 0 else 'stop'}band ({len(m)} points)")
for edge in (wp, ws):
    ax.axvline(edge / np.pi, color="k", ls="--", lw=0.8)
ax.set_xlabel("frequency / pi")
ax.set_ylabel("magnitude (dB)")
ax.set_ylim(-80, 5)
ax.set_title(f"41-tap lowpass: weighted error {res.fun:.3e}")
ax.legend(loc="lower left")
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "fir_continuous.png"
fig.savefig(out, dpi=100)
print(f"wrote {out}")
