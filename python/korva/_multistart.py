"""Many solves at once: ``multistart`` (one problem from many starting
points) and ``solve_many`` (many independent problems), on any
``concurrent.futures.Executor``.

Executors
---------
``executor=None`` runs the solves on a thread pool of ``os.cpu_count()``
threads: the extension releases the interpreter lock while it solves, so the
solver's own work runs in parallel, while the Python callbacks take turns.
For callbacks that do much work in Python, use processes:

- ``concurrent.futures.ProcessPoolExecutor()``;
- a Dask cluster, ``dask.distributed.Client(...).get_executor()``, on this
  machine (``LocalCluster``) or on many (``Client("tcp://scheduler:8786")``).

Whatever runs them, the solves are the same computations on the same
inputs: the results are identical bit for bit.

Callables that travel
---------------------
With processes or Dask, ``fun``, ``jac``, the constraint functions and the
options are pickled by the executor's own means and sent to the workers;
the results come back the same way. ``ProcessPoolExecutor`` uses the
standard ``pickle``, which sends a function by its module and name: define
it at module level in a module the workers can import (not a lambda, not a
nested function; with parameters, ``functools.partial`` of a module-level
function pickles). Dask uses ``cloudpickle``, which also sends lambdas,
closures and functions of ``__main__`` by value; a function of a module the
workers cannot import is sent by value after
``cloudpickle.register_pickle_by_value(module)``. The workers need ``korva``
(and NumPy) installed.
"""

import concurrent.futures as _cf
import os as _os
import warnings as _warnings

import numpy as _np

_MASK = (1 << 64) - 1


class _SplitMix64:
    """The generator of the C++ ``korva::multistart``: the same seed draws
    the same points in both."""

    def __init__(self, seed):
        self.state = int(seed) & _MASK

    def uniform(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & _MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -53


def _draw_box(lower, upper, center, box_width):
    lo = lower.copy()
    hi = upper.copy()
    for i in range(lo.size):
        if _np.isfinite(lower[i]) and _np.isfinite(upper[i]):
            continue
        s = center[i] if _np.isfinite(center[i]) else 0.0
        s = min(max(s, lower[i]), upper[i])
        w = box_width * max(1.0, abs(s))
        lo[i] = max(lower[i], s - w)
        hi[i] = min(upper[i], s + w)
    return lo, hi


def _draw_points(lo, hi, count, seed):
    rng = _SplitMix64(seed)
    pts = _np.empty((count, lo.size))
    for k in range(count):
        for i in range(lo.size):
            pts[k, i] = min(lo[i] + rng.uniform() * (hi[i] - lo[i]), hi[i])
    return pts


def _scaled_distance(a, b, width):
    """Largest coordinate difference in the box scaled to the unit cube."""
    d = 0.0
    for i in range(width.size):
        if not width[i] > 0.0:
            continue
        e = abs(a[i] - b[i]) / width[i]
        if not e <= d:
            d = e
    return d


def _solve(fun, x0, kwargs):
    """One solve, as a worker runs it."""
    from . import minimax
    return minimax(fun, x0, **kwargs)


def _solve_entry(problem):
    problem = dict(problem)
    return _solve(problem.pop("fun", None), problem.pop("x0"), problem)


class _Executor:
    """The caller's executor, or a thread pool of our own for the call."""

    def __init__(self, executor):
        self.own = executor is None
        self.executor = (_cf.ThreadPoolExecutor(max_workers=_os.cpu_count() or 1)
                         if self.own else executor)

    def __enter__(self):
        return self.executor

    def __exit__(self, *exc):
        if self.own:
            self.executor.shutdown(wait=True, cancel_futures=True)


def _collect(futures, bar=None):
    """The results of futures in their order. When one fails, the futures
    not yet begun are cancelled, those running are waited for, and the
    exception of the earliest failed one in that order is raised."""
    failed = False
    for f in _cf.as_completed(futures):
        if bar is not None:
            bar.update(1)
        if f.exception() is not None:
            failed = True
            break
    if failed:
        for f in futures:
            f.cancel()
        for f in futures:
            if not f.cancelled() and f.exception() is not None:
                raise f.exception()
    return [f.result() for f in futures]


def _rank(fun):
    return fun if fun == fun else _np.inf  # NaN ranks last


def multistart(fun, x0=None, *, bounds, n_starts=32, seed=None, executor=None,
               box_width=1.0, round_size=8, radius=0.05, same_point=1e-4,
               **minimax_options):
    """Solve one problem from many starting points and keep the best solve.

    A local solve ends in the basin of its start. ``multistart`` draws
    ``n_starts`` starting points (``x0`` first when given), solves from each
    on ``executor`` and returns the successful solve with the lowest ``fun``
    (the earliest start on a tie), together with the distinct local
    solutions found.

    Parameters
    ----------
    fun : callable or None
        As for ``minimax``.
    x0 : array_like, optional
        The first start, solved as ``minimax`` would: the result is never
        worse than ``minimax(fun, x0, ...)``. Without it every start is
        drawn.
    bounds : sequence of (lo, hi) pairs or scipy.optimize.Bounds
        The bounds of the problem (None or infinite for none); the starts of
        a variable with both bounds finite are drawn uniformly between them.
    n_starts : int
        Starting points in all (x0 included).
    seed : int, optional
        Seed of the points drawn (64 bits; the C++ ``korva::multistart``
        draws the same points from the same seed and ``x0``). None draws a
        seed, returned as ``seed`` in the result.
    executor : concurrent.futures.Executor, optional
        Runs the solves: by default a thread pool of ``os.cpu_count()``
        threads; a ``ProcessPoolExecutor``; a Dask cluster through
        ``dask.distributed.Client(...).get_executor()``. See the module's
        documentation for what a callable needs to travel to other
        processes.
    box_width : float
        A variable without a finite bound on one side or both is drawn in
        ``[s - w, s + w]`` clipped to its bounds, with s its x0 entry (0
        without x0) taken into the bounds and ``w = box_width * max(1, |s|)``.
    round_size, radius : int, float
        The starts are solved in rounds of ``round_size``; before a round, a
        start within ``radius`` of a local solution of an earlier round is
        skipped (distance: the largest coordinate difference in the box of
        the starts scaled to the unit cube). The rounds do not depend on the
        executor, so neither does the result.
    same_point : float
        Solutions closer than this (same measure) are one local solution.
    **minimax_options
        Every other keyword of ``minimax`` (``jac``, ``constraints``,
        ``sets``, ``absolute``, ``eps``, ...). ``callback`` runs in the
        workers.

    Returns
    -------
    MinimaxResult
        The best solve with all the fields of ``minimax``'s result, and:
        ``solutions`` (the distinct points returned, successful ones first,
        each kind ordered by ``fun``: dicts with ``x``, ``fun``, ``status``,
        ``start`` and ``hits``: each is represented by the best point the
        solves reaching it returned, the earliest start's on a tie),
        ``best_start``, ``starts`` (all starting points, shape
        ``(n_starts, n)``), ``solved`` (which were solved), ``nsolves``,
        ``nskipped`` and ``seed``.

    An exception raised in any solve (by a callback, in whichever worker)
    propagates from ``multistart``; with several, the one of the earliest
    start.
    """
    from . import _bounds_arrays, MinimaxResult

    n_starts = int(n_starts)
    round_size = int(round_size)
    if n_starts < 1:
        raise ValueError("korva: multistart needs at least one start")
    if round_size < 1:
        raise ValueError("korva: the multistart round size must be at least 1")
    if not (0.0 < box_width < _np.inf):
        raise ValueError("korva: box_width must be positive and finite")
    if not (0.0 <= radius < _np.inf) or not (0.0 <= same_point < _np.inf):
        raise ValueError("korva: radius and same_point must be non-negative and finite")
    if not hasattr(bounds, "lb") and bounds is not None:
        bounds = list(bounds)
    if x0 is not None:
        x0 = _np.array(x0, dtype=float).ravel()
        n = x0.size
    elif hasattr(bounds, "lb") and _np.ndim(bounds.lb) == 1:
        n = len(bounds.lb)
    elif isinstance(bounds, list):
        n = len(bounds)
    else:
        raise ValueError("korva: without x0, bounds must give one (lo, hi) pair per variable")
    if n == 0:
        raise ValueError("korva: the problem needs at least one variable")
    lower, upper = _bounds_arrays(bounds, n)
    # The workers get the bounds as plain pairs (no SciPy object to send).
    bounds = [(float(lo), float(hi)) for lo, hi in zip(lower, upper)]
    if seed is None:
        seed = int(_np.random.SeedSequence().generate_state(1, _np.uint64)[0])
    seed = int(seed) & _MASK

    center = x0 if x0 is not None else _np.zeros(n)
    lo, hi = _draw_box(lower, upper, center, box_width)
    width = hi - lo
    drawn = _draw_points(lo, hi, n_starts - (x0 is not None), seed)
    starts = _np.vstack([x0[None, :], drawn]) if x0 is not None else drawn

    options = dict(minimax_options, bounds=bounds)
    results = [None] * n_starts
    found = []  # [x, fun, status, start, hits] of distinct successful points

    def merge(into, res, k):
        for s in into:
            if s[2] == res.status and _scaled_distance(s[0], res.x, width) <= same_point:
                s[4] += 1
                if _rank(res.fun) < _rank(s[1]):  # represented by its best point
                    s[0], s[1], s[3] = res.x, res.fun, k
                return
        into.append([res.x, res.fun, res.status, k, 1])

    solved = _np.zeros(n_starts, dtype=bool)
    skipped = 0
    cursor = 0
    with _Executor(executor) as ex:
        while cursor < n_starts:
            batch = []
            while cursor < n_starts and len(batch) < round_size:
                if any(_scaled_distance(starts[cursor], s[0], width) <= radius for s in found):
                    skipped += 1
                else:
                    batch.append(cursor)
                cursor += 1
            if not batch:
                break
            futures = [ex.submit(_solve, fun, starts[k].copy(), options) for k in batch]
            for k, res in zip(batch, _collect(futures)):
                results[k] = res
                solved[k] = True
                if res.success and res.x is not None:
                    merge(found, res, k)

    others = []
    for k, res in enumerate(results):
        if res is not None and not res.success and res.x is not None:
            merge(others, res, k)

    def order(s):
        return (_rank(s[1]), s[3])

    best_start = 0
    ok = [k for k, r in enumerate(results) if r is not None and r.success]
    if ok:
        best_start = min(ok, key=lambda k: (_rank(results[k].fun), k))
    best = MinimaxResult(results[best_start])
    best.solutions = [dict(x=s[0], fun=s[1], status=s[2], start=s[3], hits=s[4])
                      for s in sorted(found, key=order) + sorted(others, key=order)]
    best.best_start = best_start
    best.starts = starts
    best.solved = solved
    best.nsolves = int(solved.sum())
    best.nskipped = skipped
    best.seed = seed
    return best


def solve_many(problems, executor=None, progress=False):
    """Run many independent solves on an executor.

    Parameters
    ----------
    problems : iterable of dict
        One dict of ``minimax`` arguments per solve: ``fun`` (None or
        absent for sets only), ``x0`` and any keyword (``bounds``,
        ``constraints``, ``sets``, ``absolute``, ...).
    executor : concurrent.futures.Executor, optional
        As for ``multistart``: threads by default, a ``ProcessPoolExecutor``
        or ``dask.distributed.Client(...).get_executor()``.
    progress : bool
        Show a progress bar (needs ``tqdm``; without it a warning is given
        and the solves run without one).

    Returns
    -------
    list of MinimaxResult
        In the order of ``problems``, identical bit for bit whichever
        executor ran them.

    An exception raised in a solve propagates (the first in the order of
    ``problems``); the solves not yet begun are cancelled.

    A sweep over a parameter, on a Dask cluster::

        from dask.distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, processes=True) as cluster, Client(cluster) as client:
            results = korva.solve_many(
                [dict(fun=functools.partial(design, width=w), x0=a0) for w in widths],
                executor=client.get_executor(), progress=True)
    """
    problems = list(problems)
    for k, p in enumerate(problems):
        if not isinstance(p, dict) or "x0" not in p:
            raise TypeError(f"korva: problems[{k}] must be a dict of minimax arguments with 'x0'")
    bar = None
    if progress:
        try:
            from tqdm import tqdm
        except ImportError:
            _warnings.warn("korva: progress needs tqdm, which is not installed", stacklevel=2)
        else:
            bar = tqdm(total=len(problems), desc="korva", unit="solve")
    try:
        with _Executor(executor) as ex:
            futures = [ex.submit(_solve_entry, p) for p in problems]
            return _collect(futures, bar)
    finally:
        if bar is not None:
            bar.close()
