"""Linear-phase FIR lowpass filter designed as a minimax problem.

A type-I linear-phase filter of length 2M + 1 has the real amplitude response
A(w) = a_0 + sum_k a_k cos(k w). Two ObjectiveSets sample the weighted error
on a dense grid of each band: W_p (A(w) - 1) in the passband [0, wp] and
W_s A(w) in the stopband [ws, pi]; korva minimises the largest absolute
value (the Parks-McClellan criterion). The script prints the ripples, compares
them with scipy.signal.remez for the same band edges and weights, and plots the
magnitude response with the band edges.

    python3 fir_lowpass.py [output.png]
"""
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import korva

M = 20                      # filter length 2M + 1 = 41
wp, ws = 0.20 * np.pi, 0.28 * np.pi
Wp, Ws = 1.0, 10.0          # stopband error weighs ten times the passband's
k = np.arange(M + 1)
wpass = np.linspace(0.0, wp, 400)
wstop = np.linspace(ws, np.pi, 1200)


def basis(w):
    return np.cos(np.outer(w, k))


passband = korva.ObjectiveSet(fun=lambda a, w: Wp * (basis(w) @ a - 1.0), mesh=wpass,
                              jac=lambda a, w: Wp * basis(w))
stopband = korva.ObjectiveSet(fun=lambda a, w: Ws * (basis(w) @ a), mesh=wstop,
                              jac=lambda a, w: Ws * basis(w))
a0 = np.zeros(M + 1)
a0[0] = (wp + ws) / (2 * np.pi)  # a rough start: the ideal response's mean
start = time.perf_counter()
res = korva.minimax(None, a0, sets=[passband, stopband], absolute=True)
elapsed = time.perf_counter() - start
print(res.message)
delta_p = res.fun / Wp
delta_s = res.fun / Ws
print(f"korva: weighted error {res.fun:.6e} in {res.nit} iterations, {elapsed * 1e3:.1f} ms; "
      f"passband ripple {delta_p:.4e}, stopband attenuation {20 * np.log10(delta_s):.2f} dB")

# The impulse response: h[M] = a_0, h[M +- k] = a_k / 2.
h = np.concatenate([res.x[:0:-1] / 2, [res.x[0]], res.x[1:] / 2])

try:
    from scipy.signal import remez
    hr = remez(2 * M + 1, [0, wp / (2 * np.pi), ws / (2 * np.pi), 0.5], [1, 0], weight=[Wp, Ws])
    ar = np.concatenate([[hr[M]], 2 * hr[M + 1:]])
    err = max(np.max(np.abs(Wp * (basis(wpass) @ ar - 1))), np.max(np.abs(Ws * basis(wstop) @ ar)))
    print(f"scipy.signal.remez: weighted error {err:.6e} on the same grid")
except ImportError:
    pass

w = np.linspace(0, np.pi, 4000)
H = np.abs(np.exp(-1j * np.outer(w, np.arange(2 * M + 1))) @ h)
fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(11, 4.2))
ax1.plot(w / np.pi, 20 * np.log10(np.maximum(H, 1e-12)))
ax1.axhline(20 * np.log10(delta_s), color="C3", ls="--", lw=1, label=f"stopband level {20 * np.log10(delta_s):.1f} dB")
for edge in (wp, ws):
    ax1.axvline(edge / np.pi, color="k", ls=":", lw=1)
ax1.set_ylim(-100, 10)
ax1.set_xlabel("ω / π")
ax1.set_ylabel("|H(ω)| (dB)")
ax1.set_title(f"Minimax lowpass, length {2 * M + 1}")
ax1.legend(fontsize=8)
ax1.grid(alpha=0.3)
ax2.plot(w / np.pi, H)
ax2.axhline(1 + delta_p, color="C3", ls="--", lw=1, label=f"1 ± δp, δp = {delta_p:.3e}")
ax2.axhline(1 - delta_p, color="C3", ls="--", lw=1)
ax2.axvline(wp / np.pi, color="k", ls=":", lw=1, label="band edges")
ax2.set_xlim(0, ws / np.pi + 0.02)
ax2.set_ylim(1 - 3 * delta_p, 1 + 3 * delta_p)
ax2.set_xlabel("ω / π")
ax2.set_title("Passband detail (linear)")
ax2.legend(fontsize=8, loc="lower left")
ax2.grid(alpha=0.3)
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "fir_lowpass.png"
fig.savefig(out, dpi=100)
print("wrote", out)
