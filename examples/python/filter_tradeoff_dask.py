"""Trade-off curve of a lowpass FIR filter, swept on a local Dask cluster.

For a linear-phase lowpass of length 2M + 1 with passband edge wp, the
narrower the transition band [wp, ws], the larger the best achievable
ripple. Each point of a curve is one minimax design (as in
fir_lowpass.py): minimise the largest weighted error over both bands for one
transition width and filter length. The designs are independent: korva.solve_many sends them
to the workers of a Dask cluster and returns the results in order, the same
bit for bit as on threads. The script plots the stopband attenuation
(equivalently, the passband ripple dp) against transition width, one curve
per filter length.

The cluster here is local: two worker processes on this machine. On a real
cluster only the client changes: given --scheduler tcp://host:8786 the
script connects to a running scheduler instead (its workers need korva and
NumPy installed; the design functions of this script travel to them by
value, pickled by Dask's cloudpickle).

    python3 filter_tradeoff_dask.py [output.png] [--scheduler ADDRESS]
"""
import contextlib
import functools
import logging
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import korva

M = 20                   # filter length 2M + 1 = 41
WP = 0.20 * np.pi        # passband edge
WEIGHT_S = 10.0          # the stopband error weighs ten times the passband's


# The functions of one design, at module level so that any executor can send
# them (Dask's cloudpickle would also take lambdas; the standard pickle of a
# ProcessPoolExecutor would not). The amplitude response of the coefficients
# a is A(w) = sum_k a_k cos(k w).
def basis(w, n):
    return np.cos(np.outer(w, np.arange(n)))


def passband_error(a, w):
    return basis(w, a.size) @ a - 1.0


def passband_jac(a, w):
    return basis(w, a.size)


def stopband_error(a, w, weight):
    return weight * (basis(w, a.size) @ a)


def stopband_jac(a, w, weight):
    return weight * basis(w, a.size)


def design(transition, m=M):
    """The minimax arguments of the design of length 2m + 1 with stopband
    edge WP + transition."""
    ws = WP + transition
    passband = korva.ObjectiveSet(passband_error, np.linspace(0.0, WP, 300), jac=passband_jac)
    stopband = korva.ObjectiveSet(functools.partial(stopband_error, weight=WEIGHT_S),
                                  np.linspace(ws, np.pi, 900),
                                  jac=functools.partial(stopband_jac, weight=WEIGHT_S))
    a0 = np.zeros(m + 1)
    a0[0] = (WP + ws) / (2 * np.pi)
    return dict(fun=None, x0=a0, sets=[passband, stopband], absolute=True)


# Dask starts its worker processes with MALLOC_TRIM_THRESHOLD_=65536, with
# which glibc maps and unmaps every NumPy temporary above 128 KiB anew; the
# solves here (a 900 x 41 basis matrix per call) then cost several times
# their CPU time. The workers of the local cluster keep such blocks on the
# heap instead (docs/parallel.md says how to do the same on a real cluster).
WORKER_MALLOC = {"MALLOC_TRIM_THRESHOLD_": 128 << 20, "MALLOC_MMAP_THRESHOLD_": 16 << 20}


def cluster_client(scheduler):
    """A client of the scheduler at that address, or of a local cluster of two
    worker processes started for the run."""
    import dask
    from dask.distributed import Client, LocalCluster

    stack = contextlib.ExitStack()
    if scheduler is None:
        environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}), **WORKER_MALLOC)
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
            scheduler = stack.enter_context(LocalCluster(
                n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                silence_logs=logging.ERROR))
    client = stack.enter_context(Client(scheduler))
    return stack, client


def main(out, scheduler=None):
    transitions = np.linspace(0.04, 0.20, 12) * np.pi
    lengths = (10, 20, 30)  # M: filters of length 21, 41, 61
    problems = [design(t, m) for m in lengths for t in transitions]

    stack, client = cluster_client(scheduler)
    with stack:
        workers = len(client.scheduler_info()["workers"])
        start = time.perf_counter()
        results = korva.solve_many(problems, executor=client.get_executor(), progress=True)
        elapsed = time.perf_counter() - start
    start = time.perf_counter()
    alone = korva.solve_many(problems, executor=None)
    elapsed_threads = time.perf_counter() - start

    identical = all(r.x.tobytes() == s.x.tobytes() for r, s in zip(results, alone))
    print(f"{len(results)} designs on {workers} Dask workers in {elapsed:.2f} s "
          f"(threads: {elapsed_threads:.2f} s); identical to the thread results: {identical}")
    # The weighted error is the passband ripple dp; the stopband ripple is
    # dp / WEIGHT_S.
    ripple = np.array([r.fun for r in results]).reshape(len(lengths), len(transitions))
    atten = -20 * np.log10(ripple / WEIGHT_S)
    print(" transition/pi " + "".join(f"   length {2 * m + 1}: dp, dB" for m in lengths))
    for j, t in enumerate(transitions):
        print(f"   {t / np.pi:8.4f}   " +
              "".join(f"  {ripple[i, j]:.3e} {atten[i, j]:6.2f}" for i in range(len(lengths))))
    print("all solves successful:", all(r.success for r in results))

    fig, ax = plt.subplots(figsize=(7, 4.2))
    for i, m in enumerate(lengths):
        ax.plot(transitions / np.pi, atten[i], "o-", label=f"length {2 * m + 1}")
    ax.set_xlabel("transition width (ws - wp) / π")
    ax.set_ylabel(f"stopband attenuation (dB) = -20 log10(δp / {WEIGHT_S:g})")
    ax.set_title(f"Minimax lowpass, wp = {WP / np.pi:.2f}π, stopband weight {WEIGHT_S:g}")
    ax.grid(alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    print(f"wrote {out}")
    return 0 if identical and all(r.success for r in results) else 1


if __name__ == "__main__":
    args = sys.argv[1:]
    address = None
    if "--scheduler" in args:
        i = args.index("--scheduler")
        address = args[i + 1]
        del args[i:i + 2]
    sys.exit(main(args[0] if args else "filter_tradeoff_dask.png", address))
