"""The values: the C++ oracle's fixture (the expected bits of the Octave
tests) and random problems against the build's module files, over both index
widths, both CSC classes, every array order and several thread counts."""
import numpy as np
import pytest
import scipy.sparse as sp

import obsmex
from conftest import CSC_CLASSES, assert_same_bits, random_problem, sparse_from, with_index_dtype

THREADS = [1, 2, 3, 7, 19, 25]
LAYOUTS = [(d, cls) for cls in CSC_CLASSES for d in (np.int32, np.int64)]


def shaped(f, name, m, n):
    return f[name].reshape((m, n), order="F")


def fixture_problem(f, index_dtype, cls):
    X = sparse_from(f, "x", index_dtype, cls)
    m, n = X.shape
    k = int(f["k"][0])
    return (X, shaped(f, "a", m, k), shaped(f, "s", k, n), shaped(f, "var_s", k, n),
            shaped(f, "var_a", m, k), f["mu"])


@pytest.mark.parametrize("index_dtype,cls", LAYOUTS)
def test_fixture_residual_and_costs(fixture_fields, index_dtype, cls):
    f = fixture_fields
    X, A, S, varS, varA, _ = fixture_problem(f, index_dtype, cls)
    for i, t in enumerate(THREADS):
        assert_same_bits(obsmex.obsresid(X, A, S, t).data, f["err"])
        E, cost = obsmex.obsresidvar(X, A, S, varS, varA, t)
        assert_same_bits(E.data, f["err"])
        assert_same_bits(cost, f["cost_sa"][i])
        E, cost = obsmex.obsresidvar(X, A, S, varS, None, t)
        assert_same_bits(cost, f["cost_s"][i])
        E, cost = obsmex.obsresidvar(X, A, S, None, varA, t)
        assert_same_bits(E.data, f["err"])
        assert cost == 0.0


@pytest.mark.parametrize("index_dtype,cls", LAYOUTS)
def test_fixture_center_and_plain_arithmetic(fixture_fields, index_dtype, cls):
    f = fixture_fields
    X, _, _, _, _, Mu = fixture_problem(f, index_dtype, cls)
    assert_same_bits(obsmex.obscenter(X, Mu).data, f["center"])
    assert_same_bits(obsmex.obscenter(X, Mu.reshape(-1, 1)).data, f["center"])
    # Entries whose residual double rounding or a fused multiply-add changes.
    Xe = sparse_from(f, "edge_x", index_dtype, cls)
    Ae = shaped(f, "edge_a", 2, 2)
    Se = shaped(f, "edge_s", 2, 2)
    assert_same_bits(obsmex.obsresid(Xe, Ae, Se).data, f["edge_err"])


# m, n, k, density, spare slots: tall and wide, one component, more
# components than a lane group, empty columns and spare slots past the stored
# entries.
CASES = [(60, 45, 4, 0.3, 0), (7, 200, 1, 0.5, 3), (300, 31, 13, 0.05, 0), (50, 50, 8, 0.0, 2),
         (1, 1, 3, 1.0, 0), (120, 90, 10, 0.12, 17)]


@pytest.mark.parametrize("case", CASES)
def test_random_against_module_files(standin, case):
    m, n, k, density, spare = case
    rng = np.random.default_rng(abs(hash(case)) % 2**32)
    X, A, S, varS, varA, Mu = random_problem(rng, m, n, k, density, spare=spare)
    want_err = standin.call("obsresid", 1, [X, A, S])[0]
    want_sa = standin.call("obsresidvar", 2, [X, A, S, varS, varA])
    want_center = standin.call("obscenter", 1, [X, Mu])[0]
    stored = X.indptr[-1]
    for index_dtype, cls in LAYOUTS:
        Y = with_index_dtype(X, index_dtype, cls)
        for order in ("F", "C"):
            a, s = np.asarray(A, order=order), np.asarray(S, order=order)
            vs, va = np.asarray(varS, order=order), np.asarray(varA, order=order)
            for t in (1, 2, 3, 8):
                assert_same_bits(obsmex.obsresid(Y, a, s, t).data[:stored], want_err)
                E, cost = obsmex.obsresidvar(Y, a, s, vs, va, t)
                assert_same_bits(E.data[:stored], want_err)
                # One block: the module file's cost; other counts sum per block.
                if t == 1:
                    assert_same_bits(cost, want_sa[1])
                else:
                    assert_same_bits(cost, standin.call("obsresidvar", 2, [X, A, S, varS, varA, t])[1])
        assert_same_bits(obsmex.obscenter(Y, Mu).data[:stored], want_center)


def test_strided_views_are_read_as_their_values(standin):
    rng = np.random.default_rng(5)
    X, A, S, varS, varA, _ = random_problem(rng, 40, 30, 6, 0.3)
    wide_a = np.zeros((40, 12))
    wide_a[:, ::2] = A
    rows_s = np.zeros((12, 30))
    rows_s[::2] = S
    want = standin.call("obsresidvar", 2, [X, A, S, varS, varA])
    E, cost = obsmex.obsresidvar(X, wide_a[:, ::2], rows_s[::2], varS[:, ::-1][:, ::-1], varA.T.copy().T)
    assert_same_bits(E.data, want[0])
    assert_same_bits(cost, want[1])


def test_empty_matrices():
    for m, n, k in [(0, 0, 0), (0, 5, 2), (5, 0, 2), (4, 3, 0)]:
        for index_dtype in (np.int32, np.int64):
            X = with_index_dtype(sp.csc_matrix((m, n)), index_dtype)
            E = obsmex.obsresid(X, np.zeros((m, k)), np.zeros((k, n)), 3)
            assert E.shape == (m, n) and E.nnz == 0 and E.indices.dtype == index_dtype
            E, cost = obsmex.obsresidvar(X, np.zeros((m, k)), np.zeros((k, n)), np.zeros((k, n)))
            assert cost == 0.0 and E.nnz == 0
            assert obsmex.obscenter(X, np.zeros(m)).shape == (m, n)
    # No components: the residual is X itself.
    X = sp.csc_matrix(np.array([[1.0, 0.0], [2.5, -3.0]]))
    assert_same_bits(obsmex.obsresid(X, np.zeros((2, 0)), np.zeros((0, 2))).data, X.data)
