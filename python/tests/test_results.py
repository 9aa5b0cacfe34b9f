"""The results: X's class, index dtype and pattern in new arrays that share no
memory with X, X left as it was, and the interpreter lock released while the
kernels run."""
import threading

import numpy as np
import pytest
import scipy.sparse as sp

import obsmex
from conftest import CSC_CLASSES, random_problem, with_index_dtype


@pytest.mark.parametrize("cls", CSC_CLASSES)
@pytest.mark.parametrize("index_dtype", [np.int32, np.int64])
def test_result_has_x_class_dtype_and_pattern_in_new_memory(cls, index_dtype):
    rng = np.random.default_rng(11)
    X0, A, S, varS, varA, Mu = random_problem(rng, 30, 20, 4, 0.3, spare=5)
    X = with_index_dtype(X0, index_dtype, cls)
    snapshot = [a.copy() for a in (X.data, X.indices, X.indptr)]
    results = [obsmex.obsresid(X, A, S, 3), obsmex.obsresidvar(X, A, S, varS, varA, 2)[0],
               obsmex.obscenter(X, Mu)]
    for E in results:
        assert type(E) is cls
        assert E.shape == X.shape
        assert E.indices.dtype == index_dtype and E.indptr.dtype == index_dtype
        assert E.data.dtype == np.float64
        assert np.array_equal(E.indices, X.indices) and np.array_equal(E.indptr, X.indptr)
        # Spare slots: X's row indices, zero values.
        assert np.array_equal(E.data[X.indptr[-1]:], np.zeros(5))
        for mine in (E.data, E.indices, E.indptr):
            for theirs in (X.data, X.indices, X.indptr):
                assert not np.shares_memory(mine, theirs)
        E.check_format(full_check=True)
        E.data[:] = 7.0
        E.indices[:] = 0
    for a, b in zip(snapshot, (X.data, X.indices, X.indptr)):
        assert np.array_equal(a, b) and a.dtype == b.dtype
    # The results of one call are separate too.
    assert not np.shares_memory(results[0].data, results[1].data)


def test_result_arrays_outlive_the_call_and_x():
    rng = np.random.default_rng(3)
    X, A, S, _, _, _ = random_problem(rng, 25, 25, 3, 0.4)
    want = obsmex.obsresid(X, A, S).data.copy()
    data = obsmex.obsresid(X, A, S).data
    del X
    assert np.array_equal(data, want)


def test_the_interpreter_lock_is_released_while_the_kernels_run():
    # 4e6 stored entries and 40 components: a call of well over 50 ms, during
    # which a second Python thread counts; with the lock held it could not.
    m, n, per_column, k = 4000, 4000, 1000, 40
    rng = np.random.default_rng(1)
    indptr = np.arange(n + 1, dtype=np.int64) * per_column
    indices = np.tile(np.arange(0, m, m // per_column, dtype=np.int64), n)
    X = sp.csc_matrix((m, n))
    X.data, X.indices, X.indptr = rng.uniform(-1, 1, n * per_column), indices, indptr
    A, S = rng.uniform(-1, 1, (m, k)), rng.uniform(-1, 1, (k, n))
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    thread = threading.Thread(target=count)
    thread.start()
    try:
        before = counter[0]
        obsmex.obsresid(X, A, S, 1)
        during = counter[0] - before
    finally:
        stop.set()
        thread.join()
    assert during > 1000, during


def test_calls_from_several_python_threads_at_once():
    # Each call keeps its own state: calls that overlap (the lock released)
    # give every caller its own results, and errors stay with their call.
    rng = np.random.default_rng(8)
    problems = [random_problem(rng, 200 + 10 * i, 150, 5, 0.2) for i in range(4)]
    want = [obsmex.obsresid(X, A, S).data for X, A, S, _, _, _ in problems]
    failures = []

    def work(i):
        X, A, S, _, _, _ = problems[i]
        for _ in range(20):
            if not np.array_equal(obsmex.obsresid(X, A, S, 2).data, want[i]):
                failures.append(i)
            try:
                obsmex.obsresid(X, A[:-1], S)
                failures.append(i)
            except ValueError as e:
                if not str(e).startswith("obsresid:A: "):
                    failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_threads_that_cannot_be_had_are_an_error():
    # 2^31 - 1 blocks: either the driver's arrays of that many records cannot be
    # allocated, or (where the system's limits show that so many threads can
    # never start) the call ends before obtaining any of them.
    X = sp.csc_matrix(np.ones((3, 4)))
    with pytest.raises((MemoryError, RuntimeError)) as info:
        obsmex.obsresid(X, np.ones((3, 2)), np.ones((2, 4)), 2**31 - 1)
    if isinstance(info.value, MemoryError):
        assert str(info.value).startswith("obsresid:outOfMemory: ")
    else:
        assert str(info.value) == "obsresid: Error creating thread."
