"""Every bad argument: the exception class and the message, which starts with
the module's identifier; nothing is computed and nothing crashes."""
import numpy as np
import pytest
import scipy.sparse as sp

import obsmex
from conftest import with_index_dtype

M, N, K = 6, 5, 3
X = sp.csc_matrix(np.arange(1.0, M * N + 1).reshape(M, N) * (np.arange(M * N).reshape(M, N) % 3 == 0))
A = np.ones((M, K))
S = np.ones((K, N))
VS = np.ones((K, N))
VA = np.ones((M, K))


def bad_pattern(**arrays):
    Y = X.copy()
    for name, value in arrays.items():
        setattr(Y, name, value)
    return Y


DTYPES = [np.float32, np.complex128, np.int64, np.int32, np.bool_, object]

# (call, exception, start of the message, text the message contains)
CASES = [
    # X: another format, dtype or kind of value, with the conversion named.
    (lambda: obsmex.obsresid(X.tocsr(), A, S), TypeError, "obsresid:X: ", "X.tocsc()"),
    (lambda: obsmex.obsresid(X.tocoo(), A, S), TypeError, "obsresid:X: ", "X.tocsc()"),
    (lambda: obsmex.obsresid(sp.lil_matrix(X), A, S), TypeError, "obsresid:X: ", "lil_matrix"),
    (lambda: obsmex.obsresid(X.toarray(), A, S), TypeError, "obsresid:X: ", "scipy.sparse.csc_matrix(X)"),
    (lambda: obsmex.obsresid([[1.0]], A, S), TypeError, "obsresid:X: ", "list"),
    (lambda: obsmex.obsresid(None, A, S), TypeError, "obsresid:X: ", "NoneType"),
] + [
    (lambda d=d: obsmex.obsresidvar(X.astype(d), A, S), TypeError, "obsresidvar:X: ", "X.astype(numpy.float64)")
    for d in (np.float32, np.complex128, np.int64, np.bool_)
] + [
    (lambda: obsmex.obsresid(with_index_dtype(X, np.int16), A, S), TypeError, "obsresid:X: ", "int16 indices"),
    (lambda: obsmex.obsresid(bad_pattern(indptr=X.indptr.astype(np.int64)), A, S), TypeError, "obsresid:X: ",
     "int64 column starts"),
    (lambda: obsmex.obsresid(bad_pattern(data=np.repeat(X.data, 2)[::2]), A, S), TypeError, "obsresid:X: ",
     "non-contiguous"),
    (lambda: obsmex.obsresid(bad_pattern(data=X.data.tolist()), A, S), TypeError, "obsresid:X: ", "not a numpy array"),
    (lambda: obsmex.obsresid(X, A.astype(">f8"), S), TypeError, "obsresid:A: ", ">f8 ndarray"),
    # X: arrays that are not a CSC pattern (the gateways would read outside them).
    (lambda: obsmex.obsresid(bad_pattern(indices=np.where(X.indices == 2, M, X.indices).astype(np.int32)), A, S),
     ValueError, "obsresid:X: ", "outside its rows"),
    (lambda: obsmex.obsresid(bad_pattern(indices=np.where(X.indices == 2, -1, X.indices).astype(np.int32)), A, S),
     ValueError, "obsresid:X: ", "outside its rows"),
    (lambda: obsmex.obsresid(bad_pattern(indptr=X.indptr[::-1].copy()), A, S), ValueError, "obsresid:X: ",
     "indptr"),
    (lambda: obsmex.obscenter(bad_pattern(indptr=X.indptr[:-1].copy()), np.ones(M)), ValueError, "obscenter:X: ",
     "indptr"),
    (lambda: obsmex.obsresid(bad_pattern(indptr=X.indptr + 1), A, S), ValueError, "obsresid:X: ", "start at 0"),
    (lambda: obsmex.obsresid(bad_pattern(indices=X.indices[:-1].copy()), A, S), ValueError, "obsresid:X: ",
     "differ in length"),
    # A and S: class, dtype and size.
] + [
    (lambda d=d: obsmex.obsresid(X, A.astype(d), S), TypeError, "obsresid:A: ", "A must be a real full double")
    for d in DTYPES
] + [
    (lambda d=d: obsmex.obsresidvar(X, A, S.astype(d)), TypeError, "obsresidvar:S: ", "S must be a real full double")
    for d in DTYPES
] + [
    (lambda: obsmex.obsresid(X, A.tolist(), S), TypeError, "obsresid:A: ", "list"),
    (lambda: obsmex.obsresid(X, sp.csc_matrix(A), S), TypeError, "obsresid:A: ", "sparse"),
    (lambda: obsmex.obsresid(X, np.ones((M + 1, K)), S), ValueError, "obsresid:A: ", "must have 6 rows"),
    (lambda: obsmex.obsresid(X, A, np.ones((K + 1, N))), ValueError, "obsresid:S: ", "must be 3 x 5"),
    (lambda: obsmex.obsresid(X, A, np.ones((K, N, 2))), ValueError, "obsresid:S: ", "must be 3 x 5"),
    (lambda: obsmex.obsresid(X, A, np.ones(N)), ValueError, "obsresid:S: ", "received a 5 x 1"),
    # The variances, where the cost mode reads them.
    (lambda: obsmex.obsresidvar(X, A, S, VS.astype(np.float32)), TypeError, "obsresidvar:varS: ", "float32"),
    (lambda: obsmex.obsresidvar(X, A, S, VS[:, :-1]), ValueError, "obsresidvar:varS: ", "the size of S"),
    (lambda: obsmex.obsresidvar(X, A, S, VS, VA.astype(np.complex128)), TypeError, "obsresidvar:varA: ", "complex"),
    (lambda: obsmex.obsresidvar(X, A, S, VS, VA.T), ValueError, "obsresidvar:varA: ", "the size of A"),
    (lambda: obsmex.obsresidvar(X, A, S, VS, "varA"), TypeError, "obsresidvar:varA: ", "str"),
    # The thread count: an int >= 1 that fits 32 bits.
] + [
    (lambda t=t: obsmex.obsresid(X, A, S, t), ValueError, "obsresid:numThreads: ", "at least 1")
    for t in (0, -1, -2**70, 2**31, 2**70)
] + [
    (lambda t=t: obsmex.obsresidvar(X, A, S, VS, VA, t), TypeError, "obsresidvar:numThreads: ", "must be an int")
    for t in (2.0, np.float64(2), "2", None, True, np.ones(1))
] + [
    # obscenter's Mu.
    (lambda: obsmex.obscenter(X, np.ones(M + 1)), ValueError, "obscenter: ", "OBSCENTER: Mu should contain"),
    (lambda: obsmex.obscenter(X, np.ones((M, 0))), ValueError, "obscenter:Mu: ", "at least one column"),
    (lambda: obsmex.obscenter(X, np.ones(M, dtype=np.float32)), TypeError, "obscenter:Mu: ", "float32"),
    (lambda: obsmex.obscenter(X, 1.0), TypeError, "obscenter:Mu: ", "float"),
]


@pytest.mark.parametrize("case", range(len(CASES)))
def test_bad_argument(case):
    call, exception, start, contains = CASES[case]
    before = X.data.copy()
    with pytest.raises(exception) as info:
        call()
    message = str(info.value)
    assert message.startswith(start), message
    assert contains in message, message
    assert np.array_equal(X.data, before)


def test_arguments_not_read_by_the_call_may_be_anything():
    # varA is read only with varS; an empty varS counts as none.
    E, cost = obsmex.obsresidvar(X, A, S, None, "anything")
    assert cost == 0.0
    E, cost = obsmex.obsresidvar(X, A, S, np.zeros((0, 0)), object())
    assert cost == 0.0
    # Integer thread counts of numpy's kinds are thread counts.
    for t in (np.int64(3), np.int32(2), np.uint8(4)):
        assert obsmex.obsresid(X, A, S, t).nnz == X.nnz
