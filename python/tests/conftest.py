"""Shared helpers of the obsmex tests: the oracle fixture of the Octave tests,
the module files of the build called through the stand-in host, and random
problems."""
import ctypes
import os
import re

import numpy as np
import pytest
import scipy.sparse as sp

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(ROOT, "octave", "tests", "obs_oracle_fixture.m")
# The CSC classes of this scipy (csc_array since scipy 1.8).
CSC_CLASSES = [sp.csc_matrix] + ([sp.csc_array] if hasattr(sp, "csc_array") else [])


def bits(a):
    """The bit patterns of a float64 array (or of one float)."""
    return np.ascontiguousarray(np.asarray(a, dtype=np.float64)).view(np.uint64)


def assert_same_bits(got, want):
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    assert got.shape == want.shape
    nan = np.isnan(want)
    assert np.array_equal(np.isnan(got), nan)
    assert np.array_equal(bits(got[~nan]), bits(want[~nan]))


def read_fixture():
    """The fields of octave/tests/obs_oracle_fixture.m (written by the C++
    oracle): bit-pattern fields as float64 arrays, the others as int64."""
    text = open(FIXTURE).read()
    fields = {}
    for name, body in re.findall(r"f\.(\w+) = (.*?);\n", text, re.S):
        if body.startswith("h ("):
            digits = "".join(re.findall(r'"([0-9a-f]+)"', body))
            words = [int(digits[i:i + 16], 16) for i in range(0, len(digits), 16)]
            fields[name] = np.array(words, dtype=np.uint64).view(np.float64)
        else:
            fields[name] = np.array(body.strip("[]").replace("...", " ").split(), dtype=np.int64)
    return fields


def sparse_from(fields, prefix, index_dtype=np.int32, cls=sp.csc_matrix):
    m, n = (int(v) for v in fields[prefix + "_size"])
    X = cls((m, n))
    X.data = fields[prefix + "_values"].copy()
    X.indices = fields[prefix + "_ir"].astype(index_dtype)
    X.indptr = fields[prefix + "_jc"].astype(index_dtype)
    return X


def with_index_dtype(X, dtype, cls=None):
    """A copy of X of class cls (default X's) with its index arrays in dtype,
    set directly: scipy's constructors choose the dtype themselves and may
    drop spare slots."""
    Y = (cls or type(X))(X.shape)
    Y.data = X.data.copy()
    Y.indices = X.indices.astype(dtype)
    Y.indptr = X.indptr.astype(dtype)
    return Y


def random_problem(rng, m, n, k, density, scrambled=True, spare=0):
    """X (m x n CSC, int32 indices, rows scrambled within columns, `spare`
    unused slots at the end), A, S, varS, varA, Mu with full-mantissa values."""
    X = sp.random(m, n, density=density, format="csc", random_state=rng, dtype=np.float64)
    X.data = rng.uniform(-4, 4, X.nnz)
    if scrambled:
        for c in range(n):
            lo, hi = X.indptr[c], X.indptr[c + 1]
            order = rng.permutation(hi - lo)
            X.indices[lo:hi] = X.indices[lo:hi][order]
            X.data[lo:hi] = X.data[lo:hi][order]
        X.has_sorted_indices = False
    if spare:
        X.data = np.concatenate([X.data, rng.uniform(-4, 4, spare)])
        X.indices = np.concatenate([X.indices, rng.integers(0, max(m, 1), spare).astype(X.indices.dtype)])
    A = rng.uniform(-4, 4, (m, k))
    S = rng.uniform(-4, 4, (k, n))
    varS = rng.uniform(0, 2, (k, n))
    varA = rng.uniform(0, 2, (m, k))
    Mu = rng.uniform(-4, 4, m)
    return X, A, S, varS, varA, Mu


class StandinHost:
    """The build's module files (OBS_BUILD_DIR) called through the stand-in
    host's libraries, for accepted calls: what they return is the reference
    of the random cases."""

    def __init__(self, build):
        host = os.path.join(build, "host")
        mode = ctypes.RTLD_GLOBAL
        self.mx = ctypes.CDLL(os.path.join(host, "libmx.so"), mode=mode)
        ctypes.CDLL(os.path.join(host, "libmex.so"), mode=mode)
        ctypes.CDLL(os.path.join(host, "libmat.so"), mode=mode)
        mx = self.mx
        size = ctypes.c_size_t
        mx.mxCreateSparse.restype = ctypes.c_void_p
        mx.mxCreateSparse.argtypes = [size, size, size, ctypes.c_int]
        mx.mxCreateDoubleMatrix.restype = ctypes.c_void_p
        mx.mxCreateDoubleMatrix.argtypes = [size, size, ctypes.c_int]
        for name, restype in (("mxGetPr", ctypes.POINTER(ctypes.c_double)),
                              ("mxGetIr", ctypes.POINTER(size)), ("mxGetJc", ctypes.POINTER(size))):
            getattr(mx, name).restype = restype
            getattr(mx, name).argtypes = [ctypes.c_void_p]
        mx.mxGetNzmax.restype = size
        mx.mxGetNzmax.argtypes = [ctypes.c_void_p]
        mx.mxDestroyArray.argtypes = [ctypes.c_void_p]
        self.gateways = {}
        for name in ("obsresid", "obsresidvar", "obscenter"):
            lib = ctypes.CDLL(os.path.join(build, name, name + ".mexa64"))
            fn = lib.mexFunction
            fn.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
            fn.restype = None
            self.gateways[name] = fn

    def _view(self, pointer, count, ctype):
        if count == 0:
            return np.zeros(0, dtype=np.float64 if ctype is ctypes.c_double else np.uint64)
        return np.ctypeslib.as_array(pointer, shape=(count,))

    def sparse(self, X):
        m, n = X.shape
        a = self.mx.mxCreateSparse(m, n, len(X.data), 0)
        self._view(self.mx.mxGetPr(a), len(X.data), ctypes.c_double)[:] = X.data
        self._view(self.mx.mxGetIr(a), len(X.data), ctypes.c_size_t)[:] = X.indices
        self._view(self.mx.mxGetJc(a), n + 1, ctypes.c_size_t)[:] = X.indptr
        return a

    def dense(self, values):
        values = np.atleast_2d(np.asarray(values, dtype=np.float64))
        m, n = values.shape
        a = self.mx.mxCreateDoubleMatrix(m, n, 0)
        self._view(self.mx.mxGetPr(a), m * n, ctypes.c_double)[:] = values.ravel(order="F")
        return a

    def call(self, name, nlhs, args):
        """The gateway's results: the sparse result's values at the stored
        entries, and with two results also the cost."""
        arrays = [self.sparse(args[0])] + [
            self.dense(np.reshape(a, (-1, 1)) if np.ndim(a) == 1 else a) for a in args[1:]]
        prhs = (ctypes.c_void_p * len(arrays))(*arrays)
        plhs = (ctypes.c_void_p * nlhs)()
        self.gateways[name](nlhs, plhs, len(arrays), prhs)
        stored = int(args[0].indptr[-1])
        values = self._view(self.mx.mxGetPr(plhs[0]), stored, ctypes.c_double).copy()
        out = [values]
        if nlhs > 1:
            out.append(self.mx.mxGetPr(plhs[1])[0])
        for a in list(arrays) + list(plhs):
            self.mx.mxDestroyArray(a)
        return out


@pytest.fixture(scope="session")
def standin():
    build = os.environ.get("OBS_BUILD_DIR")
    if not build:
        pytest.skip("OBS_BUILD_DIR (a build with the module files) is not set")
    return StandinHost(build)


@pytest.fixture(scope="session")
def fixture_fields():
    return read_fixture()
