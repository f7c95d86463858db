"""Exceptions and Ctrl-C stop a solve cleanly; nothing leaks across solves."""
import gc
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import korva


class Boom(Exception):
    pass


def cb2(x):
    return np.array([x[0] ** 2 + x[1] ** 4, (2 - x[0]) ** 2 + (2 - x[1]) ** 2,
                     2 * np.exp(x[1] - x[0])])


def cb2_jac(x):
    e = np.exp(x[1] - x[0])
    return np.array([[2 * x[0], 4 * x[1] ** 3], [-2 * (2 - x[0]), -2 * (2 - x[1])], [-2 * e, 2 * e]])


def raise_after(k, f):
    """f, raising Boom on its k-th call."""
    calls = [0]

    def g(*a):
        calls[0] += 1
        if calls[0] == k:
            raise Boom(f"call {k}")
        return f(*a)
    return g, calls


def check_clean_solve():
    res = korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac)
    assert res.success
    np.testing.assert_allclose(res.x, [1.1390376, 0.8995599], atol=1e-6)


# Where the exception is raised: objective values in a line search, the
# objective jac, a constraint, a set function at the starting point and
# later, the observer. k: the failing call.
@pytest.mark.parametrize("where,k", [("fun", 3), ("jac", 3), ("constraint", 5), ("set", 1),
                                     ("set", 4), ("callback", 2)])
# The set's fun has no jac while fun has one: differences for both, as
# the warning says.
@pytest.mark.filterwarnings("ignore::korva.KorvaWarning")
def test_exception_in_a_callback_stops_the_solve_and_propagates(where, k):
    kw = dict(fun=cb2, jac=cb2_jac)
    if where == "fun":
        kw["fun"], calls = raise_after(k, cb2)
    elif where == "jac":
        kw["jac"], calls = raise_after(k, cb2_jac)
    elif where == "constraint":
        g, calls = raise_after(k, lambda x: 2 - x @ x)
        kw["constraints"] = [{"type": "ineq", "fun": g}]
    elif where == "set":
        f, calls = raise_after(k, lambda x, t: x[0] * t - x[1])
        kw["sets"] = [korva.ObjectiveSet(f, np.linspace(0, 1, 11))]
    else:
        kw["callback"], calls = raise_after(k, lambda p: False)
    fun = kw.pop("fun")
    with pytest.raises(Boom, match=f"call {k}"):
        korva.minimax(fun, [1.0, -0.1], **kw)
    assert calls[0] == k  # nothing was called after the exception
    check_clean_solve()


def test_exception_keeps_its_traceback_and_type():
    def fun(x):
        fun.calls += 1
        return x if fun.calls < 4 else [][1]  # the fourth call: inside the solve
    fun.calls = 0

    with pytest.raises(IndexError) as info:
        korva.minimax(fun, [1.0], absolute=True)
    assert fun.calls == 4
    assert any(tb.name == "fun" for tb in info.traceback)


def slow_objectives(x):
    # Enough pure-NumPy work per call that a long solve takes many seconds.
    t = np.linspace(0.0, 1.0, 20000)
    v = np.cos(np.outer(x, t)).sum(axis=1)
    return np.concatenate([v, -v])


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
def test_ctrl_c_interrupts_a_long_solve():
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    progress = []
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            korva.minimax(slow_objectives, np.linspace(1.0, 2.0, 40), maxiter=100000, eps=1e-15,
                          callback=lambda p: progress.append(p.iteration))
    finally:
        timer.cancel()
    assert time.monotonic() - start < 10.0
    check_clean_solve()


def test_interrupt_seen_between_callbacks_of_a_fast_solve():
    # A signal that arrives while the solver itself runs is noticed at the
    # next call into Python: simulate it by raising SIGINT from the observer
    # without returning to the interpreter loop in between.
    def observer(p):
        signal.raise_signal(signal.SIGINT)
        return False

    with pytest.raises(KeyboardInterrupt):
        korva.minimax(cb2, [1.0, -0.1], jac=cb2_jac, callback=observer)
    check_clean_solve()


# The set's fun has no jac while fun has one: differences for both, as
# the warning says.
@pytest.mark.filterwarnings("ignore::korva.KorvaWarning")
def test_reference_counts_do_not_grow_over_many_solves():
    t = np.linspace(0.0, 1.0, 51)
    x0 = np.array([1.0, -0.1])

    def setfun(x, tt):
        return x[0] * tt ** 2 - x[1] * tt

    def setjac(x, tt):
        return np.column_stack([tt ** 2, -tt])

    def con(x):
        return 2 - x @ x

    def conjac(x):
        return -2 * x

    def observer(p):
        return False

    def failing(x):
        failing.calls += 1
        if failing.calls % 3 == 0:
            raise Boom("again")
        return cb2(x)
    failing.calls = 0

    objs = [cb2, cb2_jac, setfun, setjac, con, conjac, observer, failing, t, x0]

    def run():
        s = korva.ObjectiveSet(setfun, t, setjac)
        constraints = [{"type": "ineq", "fun": con, "jac": conjac}]
        korva.minimax(cb2, x0, jac=cb2_jac, sets=[s], constraints=constraints, callback=observer)
        korva.minimax(cb2, x0, sets=[s], constraints=constraints, iprint=0)
        with pytest.raises(Boom):
            korva.minimax(failing, x0, jac=cb2_jac, sets=[s], constraints=constraints)

    run()
    gc.collect()
    before = [sys.getrefcount(o) for o in objs]
    for _ in range(50):
        run()
    gc.collect()
    after = [sys.getrefcount(o) for o in objs]
    assert after == before


def test_solves_in_threads_run_side_by_side():
    # The solver runs without the interpreter lock; each solve keeps its own
    # state, so concurrent solves from Python threads get their own answers.
    results = {}

    def work(k):
        shift = 0.1 * k
        res = korva.minimax(lambda x: cb2(x - shift), [1.0 + shift, -0.1 + shift],
                            jac=lambda x: cb2_jac(x - shift))
        results[k] = res.x - shift

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == [0, 1, 2, 3]
    for x in results.values():
        np.testing.assert_allclose(x, [1.1390376, 0.8995599], atol=1e-6)
