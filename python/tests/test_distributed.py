"""The example's fit on Dask: a LocalCluster of 3 worker processes on
127.0.0.1 prints the one-process fit's numbers, bit for bit, and the cost
summed over the column blocks in block order is obsresidvar's over the same
blocks."""
import io
import os
import sys

import numpy as np
import pytest

import obsmex
from conftest import ROOT, assert_same_bits

sys.path.insert(0, os.path.join(ROOT, "examples"))
import lowrank_fit  # noqa: E402

distributed = pytest.importorskip("distributed")

BLOCKS = 3


@pytest.fixture(scope="module")
def data():
    return lowrank_fit.make_data(300, 250)


def test_cost_summed_in_block_order_is_the_modules_over_the_same_blocks(data):
    X, _, A, _ = data
    rng = np.random.default_rng(2)
    n = X.shape[1]
    S, varS, varA = rng.uniform(-1, 1, (A.shape[1], n)), rng.uniform(0, 1, (A.shape[1], n)), rng.uniform(0, 1, A.shape)
    whole = obsmex.obsresidvar(X, A, S, varS, varA, BLOCKS)[1]
    total = 0.0
    for a, b in lowrank_fit.column_blocks(n, BLOCKS):
        total = total + obsmex.obsresidvar(X[:, a:b], A, S[:, a:b], varS[:, a:b], varA, 1)[1]
    assert_same_bits(total, whole)


def test_local_cluster_fit_is_the_one_process_fit(data):
    X, Xtest, A0, nobs = data
    iterations = 8
    local = lowrank_fit.fit(X, Xtest, A0, nobs, 1, BLOCKS, iterations=iterations, out=io.StringIO())
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
    client = distributed.Client(cluster)
    try:
        assert len(client.scheduler_info()["workers"]) == 3
        remote = lowrank_fit.fit(X, Xtest, A0, nobs, 1, BLOCKS, lambda b: lowrank_fit.DaskBlocks(client, b),
                                 iterations=iterations, out=io.StringIO())
        # Every block ran on its own worker.
        places = client.run(lambda dask_worker: len(dask_worker.data))
        assert all(count > 0 for count in places.values())
    finally:
        client.close()
        cluster.close()
    for got, want in zip(remote[:3], local[:3]):
        assert_same_bits(got, want)
    assert_same_bits([r[1:3] for r in remote[3]], [r[1:3] for r in local[3]])
