"""korva.multistart and korva.solve_many: the global minimum a single solve
misses, identical results bit for bit on threads, processes and a local Dask
cluster, and exceptions of callbacks in workers reaching the caller."""
import concurrent.futures as cf
import math
import struct
import sys
import warnings

import numpy as np
import pytest

import korva

# HS33 (Hock, Schittkowski 1981): from (0, 0, 3) a local solve ends at the
# local minimum -4; the optimum is sqrt(2) - 6 at (0, sqrt(2), sqrt(2)).
HS33_FSTAR = math.sqrt(2.0) - 6.0
HS33_BOUNDS = [(0, None), (0, None), (0, 5)]
HS33_X0 = [0.0, 0.0, 3.0]


def hs33(x):
    return (x[0] - 1.0) * (x[0] - 2.0) * (x[0] - 3.0) + x[2]


def hs33_jac(x):
    a, b, c = x[0] - 1.0, x[0] - 2.0, x[0] - 3.0
    return np.array([[b * c + a * c + a * b, 0.0, 1.0]])


def hs33_c1(x):
    return x[2] ** 2 - x[0] ** 2 - x[1] ** 2


def hs33_c2(x):
    return x[0] ** 2 + x[1] ** 2 + x[2] ** 2 - 4.0


def hs33_c1_jac(x):
    return np.array([[-2.0 * x[0], -2.0 * x[1], 2.0 * x[2]]])


def hs33_c2_jac(x):
    return np.array([[2.0 * x[0], 2.0 * x[1], 2.0 * x[2]]])


HS33_CONSTRAINTS = [{"type": "ineq", "fun": hs33_c1, "jac": hs33_c1_jac},
                    {"type": "ineq", "fun": hs33_c2, "jac": hs33_c2_jac}]


def hs33_multistart(executor=None, **kw):
    return korva.multistart(hs33, HS33_X0, bounds=HS33_BOUNDS, jac=hs33_jac,
                            constraints=HS33_CONSTRAINTS, n_starts=kw.pop("n_starts", 16),
                            seed=kw.pop("seed", 5), executor=executor, **kw)


def picky(x):
    """HS33's objective, undefined for x1 > 1."""
    if x[0] > 1.0:
        raise ArithmeticError(f"picky: x1 = {x[0]:.3f} > 1")
    return hs33(x)


def square(x):
    return x[0] ** 2


def shifted_hs33(x, shift):
    return hs33(x) + shift


def same(a, b):
    """Equal bit for bit: arrays by their bytes, floats by theirs."""
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(u, v) for u, v in zip(a, b))
    if isinstance(a, np.ndarray):
        return (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
                and a.tobytes() == b.tobytes())
    if isinstance(a, float):
        return isinstance(b, float) and struct.pack("<d", a) == struct.pack("<d", b)
    return type(a) is type(b) and a == b


def test_finds_the_optimum_the_single_solve_misses():
    single = korva.minimax(hs33, HS33_X0, bounds=HS33_BOUNDS, jac=hs33_jac,
                           constraints=HS33_CONSTRAINTS)
    assert single.success and single.fun == pytest.approx(-4.0, abs=1e-6)
    res = hs33_multistart()
    assert res.success and res.status == 0
    assert res.fun == pytest.approx(HS33_FSTAR, abs=1e-6)
    # The point, checked here: the optimum, inside the bounds, feasible.
    np.testing.assert_allclose(res.x, [0.0, math.sqrt(2), math.sqrt(2)], atol=1e-5)
    assert np.all(res.x >= 0) and res.x[2] <= 5
    assert hs33_c1(res.x) >= -1e-8 and hs33_c2(res.x) >= -1e-8
    assert hs33(res.x) == res.fun
    # The single solve's local minimum is among the solutions, after the
    # optimum (represented by the best point of the solves reaching it).
    assert res.solutions[0]["fun"] == res.fun and res.best_start != 0
    assert same(res.solutions[0]["x"], res.x)
    local = [s for s in res.solutions if abs(s["fun"] - single.fun) < 1e-6]
    assert len(local) == 1 and local[0]["fun"] <= single.fun and local[0]["hits"] >= 1
    assert local[0]["start"] == 0 or local[0]["fun"] < single.fun
    assert res.nsolves + res.nskipped == 16 and res.starts.shape == (16, 3)
    assert same(res.starts[0], np.array(HS33_X0))
    assert res.seed == 5


def test_starts_skipped_near_solutions_of_earlier_rounds():
    every = hs33_multistart(n_starts=24, radius=0.0, round_size=4)
    assert every.nsolves == 24 and every.nskipped == 0
    some = hs33_multistart(n_starts=24, radius=0.3, round_size=4)
    assert some.nskipped > 0 and some.nsolves + some.nskipped == 24
    assert some.fun == pytest.approx(HS33_FSTAR, abs=1e-6)
    # The same starts; a skipped one lies near a solution of an earlier round.
    assert same(some.starts, every.starts)
    width = np.array([1.0, 1.0, 5.0])  # x1, x2 in [0, 1] around x0; x3 in [0, 5]
    for k in np.flatnonzero(~some.solved):
        near = [s for s in some.solutions if s["status"] == 0 and s["start"] < k
                and np.max(np.abs(some.starts[k] - s["x"]) / width) <= 0.3]
        assert near, k


def test_same_points_as_the_cpp_generator():
    # SplitMix64 from seed 0: the first output is 0xE220A8397B1DCDAF.
    res = korva.multistart(square, None, bounds=[(0, 1)], n_starts=2, seed=0)
    assert res.starts[0, 0] == (0xE220A8397B1DCDAF >> 11) * 2.0 ** -53
    assert res.fun == 0.0 and res.nsolves == 2


@pytest.mark.parametrize("kw", [dict(n_starts=0), dict(round_size=0), dict(box_width=0.0),
                                dict(radius=float("nan"))])
def test_rejects_bad_settings(kw):
    with pytest.raises(ValueError):
        hs33_multistart(**kw)


def test_threads_and_processes_give_identical_results():
    threads = hs33_multistart(n_starts=12)
    with cf.ThreadPoolExecutor(1) as one:
        single_thread = hs33_multistart(one, n_starts=12)
    with cf.ProcessPoolExecutor(2) as pool:
        processes = hs33_multistart(pool, n_starts=12)
    assert same(dict(threads), dict(single_thread))
    assert same(dict(threads), dict(processes))


@pytest.mark.parametrize("kind", ["threads", "processes"])
def test_callback_exception_in_a_worker_reaches_the_caller(kind):
    pool = cf.ThreadPoolExecutor(2) if kind == "threads" else cf.ProcessPoolExecutor(2)
    with pool, pytest.raises(ArithmeticError, match="picky: x1 = "):
        korva.multistart(picky, HS33_X0, bounds=HS33_BOUNDS, constraints=HS33_CONSTRAINTS,
                         n_starts=8, seed=1, executor=pool)


def test_solve_many_in_order_with_a_progress_bar(capsys):
    import functools
    problems = [dict(fun=functools.partial(shifted_hs33, shift=s), x0=HS33_X0,
                     bounds=HS33_BOUNDS, constraints=HS33_CONSTRAINTS) for s in (0.0, 1.0, 2.5)]
    pytest.importorskip("tqdm")
    with cf.ProcessPoolExecutor(2) as pool:
        results = korva.solve_many(problems, executor=pool, progress=True)
    assert "3/3" in capsys.readouterr().err
    for p, r in zip(problems, results):
        alone = korva.minimax(p["fun"], p["x0"], bounds=p["bounds"], constraints=p["constraints"])
        assert same(dict(r), dict(alone))
    assert [r.fun for r in results] == pytest.approx([-4.0, -3.0, -1.5])
    with pytest.raises(TypeError, match="x0"):
        korva.solve_many([dict(fun=hs33)])
    with pytest.raises(ArithmeticError, match="picky"):
        korva.solve_many([dict(fun=picky, x0=[2.0, 0.0, 3.0])])


# ------------------------------------------------------------------- Dask

@pytest.fixture(scope="module")
def dask_client():
    try:
        import cloudpickle
        from dask.distributed import Client, LocalCluster
    except ImportError as e:
        pytest.skip(f"dask.distributed is not importable ({e}); Debian: python3-distributed")
    # The workers cannot import this test module: its functions travel by
    # value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=50)
    client = Client(cluster)
    yield client
    client.close()
    cluster.close()
    cloudpickle.unregister_pickle_by_value(sys.modules[__name__])


def test_dask_cluster_gives_identical_results(dask_client):
    assert len(dask_client.scheduler_info()["workers"]) == 2
    threads = hs33_multistart(n_starts=12)
    dask = hs33_multistart(dask_client.get_executor(), n_starts=12)
    assert same(dict(threads), dict(dask))


def test_dask_callback_exception_reaches_the_caller(dask_client):
    with pytest.raises(ArithmeticError, match="picky: x1 = "):
        korva.multistart(picky, HS33_X0, bounds=HS33_BOUNDS, constraints=HS33_CONSTRAINTS,
                         n_starts=8, seed=1, executor=dask_client.get_executor())
    # A lambda travels too (cloudpickle).
    res = korva.solve_many([dict(fun=lambda x: hs33(x) + 1.0, x0=HS33_X0, bounds=HS33_BOUNDS,
                                 constraints=HS33_CONSTRAINTS)],
                           executor=dask_client.get_executor())
    assert res[0].fun == pytest.approx(-3.0)


def test_filter_tradeoff_example_on_the_dask_cluster(dask_client, tmp_path):
    import os
    import subprocess
    from pathlib import Path
    script = Path(__file__).resolve().parents[2] / "examples" / "python" / "filter_tradeoff_dask.py"
    out = tmp_path / "tradeoff.png"
    run = subprocess.run([sys.executable, str(script), str(out),
                          "--scheduler", dask_client.scheduler.address],
                         capture_output=True, text=True, env=dict(os.environ, MPLBACKEND="Agg"),
                         timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "36 designs on 2 Dask workers" in run.stdout
    assert "all solves successful: True" in run.stdout
    assert "identical to the thread results: True" in run.stdout
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
