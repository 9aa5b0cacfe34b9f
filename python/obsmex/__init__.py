"""Residuals and centering at the stored entries of a sparse matrix.

The functions compute only at the stored entries of a scipy.sparse CSC matrix
X (``csc_matrix`` or ``csc_array``, float64 values, int32 or int64 indices,
all read in place) and return a new matrix of X's class, index dtype and
pattern, which shares no memory with X:

    obsresid(X, A, S, num_threads=1)                 X - A @ S at X's entries
    obsresidvar(X, A, S, varS=None, varA=None, num_threads=1)
                                                     the same and its variance cost
    obscenter(X, Mu)                                 X minus each row's Mu

A, S, the variances and Mu are numpy float64 arrays in C or F order (other
orders are copied once into column-major order); a 1-D array is a column.
Every value is the plain IEEE evaluation, bit for bit the values of the MEX
files and of the Octave package, for every thread count; the interpreter lock
is released while they compute.

A bad argument raises TypeError (a wrong class or dtype), ValueError (wrong
sizes or values) or MemoryError, with a message that starts with the
function's identifier, e.g. ``obsresid:A: A must have 20 rows ...``.
"""
from . import _obsmex

__version__ = _obsmex.__version__
__all__ = ["obsresid", "obsresidvar", "obscenter", "__version__"]

_obsresid = _obsmex.obsresid
_obsresidvar = _obsmex.obsresidvar
_obscenter = _obsmex.obscenter


def obsresid(X, A, S, num_threads=1):
    """Err = obsresid(X, A, S, num_threads=1): the residual X - A @ S at X's stored entries.

    X: scipy.sparse csc_matrix or csc_array, m x n, float64, int32 or int64
       indices (another format: convert with X.tocsc(); another dtype with
       X.astype(numpy.float64)).
    A: numpy float64 array, m x k.
    S: numpy float64 array, k x n.
    num_threads: an int >= 1; the columns of X are split into that many
       blocks of whole columns, computed in parallel.

    Returns Err, of X's class, index dtype and pattern, with
    Err[i, j] = X[i, j] - sum_k A[i, k] * S[k, j] at every stored entry (the
    sum taken from +0.0 in ascending k). The values do not depend on
    num_threads.
    """
    return _obsresid(X, A, S, num_threads)


def obsresidvar(X, A, S, varS=None, varA=None, num_threads=1):
    """(Err, cost) = obsresidvar(X, A, S, varS=None, varA=None, num_threads=1).

    Err is obsresid's residual. cost is the sum over X's stored entries (i, j)
    and the components k of the variance term of A[i, k] * S[k, j]:

        varA and varS given:  A[i,k]**2 * varS[k,j] + varA[i,k] * (S[k,j]**2 + varS[k,j])
        varS alone:           A[i,k]**2 * varS[k,j]
        neither:              0.0

    varS: None or numpy float64, k x n (the size of S); varA: None or numpy
    float64, m x k (the size of A), read only when varS is given. An empty
    array counts as None. The cost is summed in storage order within each
    block of columns and over the blocks in block order.
    """
    return _obsresidvar(X, A, S, varS, varA, num_threads)


def obscenter(X, Mu):
    """Xc = obscenter(X, Mu): X with Mu[i] subtracted from each stored entry of row i.

    X: as for obsresid; Mu: numpy float64 with X's rows (a vector, or an array
    whose first column is read). A difference that compares equal to zero is
    stored as 1e-15, so that no stored entry of Xc holds zero.
    """
    return _obscenter(X, Mu)
