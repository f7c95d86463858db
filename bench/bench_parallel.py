"""Wall time of one batch of solves on one thread, on two threads, on two
processes and on a local Dask cluster of two worker processes.

The batch: the minimax FIR designs of examples/python/filter_tradeoff_dask.py
(length 2M + 1, one per transition width), through korva.solve_many, and a
multistart of the same design family (korva.multistart). Each figure is the
best of `repeats` runs, after one warm-up run that lets the workers import
korva; the cluster's start is not counted. Dask runs twice: with its workers'
default malloc settings, and with those of the example (large blocks kept
on the heap; docs/parallel.md). The results of every executor
are checked to be identical bit for bit to those of one thread. NumPy's
BLAS runs on one thread (as Dask sets it in its workers), so that "one
thread" means one core.

    PYTHONPATH=build/python python3 bench/bench_parallel.py [designs [M [repeats]]]
"""
import concurrent.futures as cf
import logging
import os
import sys
import time
from pathlib import Path

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

import korva  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples" / "python"))
import filter_tradeoff_dask as fir  # noqa: E402


def timed(run, repeats):
    run()  # warm-up: imports in the workers, first pickles
    best = np.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - t0)
    return best, out


def same(a, b):
    return all(r.x.tobytes() == s.x.tobytes() and r.nit == s.nit for r, s in zip(a, b))


def main():
    designs = int(sys.argv[1]) if len(sys.argv) > 1 else 16
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    problems = [fir.design(t, m) for t in np.linspace(0.04, 0.20, designs) * np.pi]
    print(f"{designs} designs of length {2 * m + 1}; load average "
          f"{' '.join(f'{v:.2f}' for v in os.getloadavg())} on {os.cpu_count()} CPUs")

    from dask.distributed import Client, LocalCluster
    import cloudpickle
    cloudpickle.register_pickle_by_value(fir)  # the workers cannot import the example

    rows = []
    with cf.ThreadPoolExecutor(1) as one:
        t1, ref = timed(lambda: korva.solve_many(problems, executor=one), repeats)
    rows.append(("1 thread", t1, True))
    with cf.ThreadPoolExecutor(2) as two:
        t, out = timed(lambda: korva.solve_many(problems, executor=two), repeats)
    rows.append(("2 threads", t, same(out, ref)))
    with cf.ProcessPoolExecutor(2) as procs:
        t, out = timed(lambda: korva.solve_many(problems, executor=procs), repeats)
    rows.append(("2 processes", t, same(out, ref)))
    import dask
    default = dask.config.get("distributed.nanny.pre-spawn-environ", {})
    for name, environ in (("Dask, 2 workers", default),
                          ("  heap malloc", dict(default, **fir.WORKER_MALLOC))):
        with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}), \
                LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                             dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            ex = client.get_executor()
            t, out = timed(lambda: korva.solve_many(problems, executor=ex), repeats)
            rows.append((name, t, same(out, ref)))
    print(f"{'executor':18s} {'seconds':>8s} {'speed-up':>9s}  identical")
    for name, t, ok in rows:
        print(f"{name:18s} {t:8.3f} {t1 / t:9.2f}  {ok}")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
