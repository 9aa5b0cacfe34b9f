#!/usr/bin/env python3
"""Low-rank fit X ~ A @ S of a partly observed matrix with obsmex.

    python3 examples/lowrank_fit.py                  1200 x 1000, as lowrank_fit.m
    python3 examples/lowrank_fit.py --large          6000 x 5000
    python3 examples/lowrank_fit.py --size M N       any size
    python3 examples/lowrank_fit.py --threads T      the modules' thread count
    python3 examples/lowrank_fit.py --blocks B       column blocks of the fit (default 3)
    python3 examples/lowrank_fit.py --local-cluster W   on a Dask LocalCluster of W workers
    python3 examples/lowrank_fit.py --scheduler ADDR    on a running Dask scheduler
                                    (scripts/test-cluster.sh)

The data are those of examples/lowrank_fit.m, from the same portable generator
(below): row offsets plus a rank-4 product plus noise of standard deviation
0.1; one observed entry in ten is held out. The rows of the training entries
are centred with obscenter, then A and S are fitted by alternating regularised
least squares, each column of S and each row of A from its observed entries
alone, with the posterior variances varS and varA of every element. Every
iteration prints the RMS error on the training entries from obsresid and the
expected RMS error including the variances, from the cost of obsresidvar.

The fit works on column blocks of X (the modules' partition: floor(n / B)
columns each, the last takes the rest). A block's columns of S are updated
from the block alone; a row of A needs per-row sums over all blocks (of
S S', varS and S x), which are reduced over the blocks in a fixed pairwise
order. On Dask each worker keeps its blocks of X and S for the whole fit;
only A, varA and the per-row sums travel. The same blocks give the same
numbers on one process and on any number of workers.
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import scipy.sparse as sp

try:
    import obsmex
except ImportError:  # run from a source tree: the package of the release build
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release",
                                    "python"))
    import obsmex

P = 2147483647  # 2^31 - 1
LANES = 1024


class Generator:
    """The portable generator of both examples: 1024 lanes of the
    multiplicative congruential generator x <- 48271 x mod (2^31 - 1), seeded
    from the seed by x <- 16807 x mod (2^31 - 1); every step advances all
    lanes, whose values are taken in lane order. Every product is an integer
    below 2^47, exact in doubles, so Octave computes the same numbers."""

    def __init__(self, seed):
        lanes = np.empty(LANES, dtype=np.int64)
        x = seed
        for j in range(LANES):
            x = (16807 * x) % P
            lanes[j] = x
        self.lanes = lanes

    def uniform(self, count):
        """count values x / (2^31 - 1) in (0, 1); a step's unused lanes are dropped."""
        steps = -(-count // LANES)
        out = np.empty((steps, LANES), dtype=np.int64)
        x = self.lanes
        for t in range(steps):
            x = (48271 * x) % P
            out[t] = x
        self.lanes = x
        return out.ravel()[:count] / float(P)

    def normal(self, count):
        """Approximately standard normal: the sum of 12 uniforms, minus 6."""
        u = self.uniform(12 * count).reshape(count, 12)
        z = u[:, 0].copy()
        for t in range(1, 12):
            z = z + u[:, t]
        return z - 6.0


def make_data(m, n, rank_true=4, density=0.15, noise=0.1, seed=42):
    g = Generator(seed)
    offsets = 2.0 * g.normal(m)
    A_true = g.normal(m * rank_true).reshape((m, rank_true), order="F")
    S_true = g.normal(rank_true * n).reshape((rank_true, n), order="F")
    nobs = int(round(density * m * n))
    idx = np.unique(np.floor(g.uniform(nobs) * float(m * n)).astype(np.int64))
    i, j = idx % m, idx // m
    s = np.zeros(len(i))
    for r in range(rank_true):
        s = s + A_true[i, r] * S_true[r, j]
    y = offsets[i] + s + noise * g.normal(len(i))
    held = g.uniform(len(i)) < 0.1
    k = rank_true + 1
    A0 = g.normal(m * k).reshape((m, k), order="F")
    return csc(i[~held], j[~held], y[~held], m, n), csc(i[held], j[held], y[held], m, n), A0, len(i)


def csc(i, j, values, m, n):
    """The CSC matrix of entries given in column-major order (as the sorted
    linear indices give them)."""
    X = sp.csc_matrix((m, n))
    X.data = np.ascontiguousarray(values, dtype=np.float64)
    X.indices = i.astype(np.int32)
    X.indptr = np.concatenate([[0], np.cumsum(np.bincount(j, minlength=n))]).astype(np.int32)
    return X


def column_blocks(n, blocks):
    """The modules' partition of n columns into `blocks` blocks."""
    per = n // blocks
    starts = [b * per for b in range(blocks)] + [n]
    return [(starts[b], starts[b + 1]) for b in range(blocks)]


def row_means(X):
    """Each row's mean over its stored entries, summed in storage order."""
    m = X.shape[0]
    total = np.zeros(m)
    np.add.at(total, X.indices[:X.indptr[-1]], X.data[:X.indptr[-1]])
    count = np.bincount(X.indices[:X.indptr[-1]], minlength=m).astype(np.float64)
    return total / np.maximum(count, 1.0)


# ---- The work of one column block, the same on one process and on a worker.

class Block:
    """A column block of the centred X: the CSC columns, their transpose as
    CSR (a column's entries per row of it) and the CSR rows, with the
    patterns (ones) of both; S and varS of its columns."""

    def __init__(self, Xb):
        self.X = Xb
        self.XT = Xb.T.tocsr()
        self.rows = Xb.tocsr()
        self.patternT = self.XT.copy()
        self.patternT.data[:] = 1.0
        self.pattern = self.rows.copy()
        self.pattern.data[:] = 1.0
        self.S = None
        self.varS = None


def sums_of_products(pattern, M, data_pattern, V, W):
    """Per row of `pattern` (m_r x len(M)): the k x k sums of M[:, p] * M[:, q],
    the sums of V[:, p] and the sums (with data_pattern's values) of W[:, p]."""
    rows, k = pattern.shape[0], M.shape[1]
    G, w, h = np.empty((rows, k, k)), np.empty((rows, k)), np.empty((rows, k))
    for p in range(k):
        for q in range(p, k):
            G[:, p, q] = pattern @ (M[:, p] * M[:, q])
            G[:, q, p] = G[:, p, q]
        w[:, p] = pattern @ V[:, p]
        h[:, p] = data_pattern @ W[:, p]
    return G, w, h


def ridge(G, w, h, v):
    """The regularised solves of every row at once: x = M \\ h and v * diag(inv(M))
    with M = G + diag(w) + v I."""
    k = G.shape[1]
    M = G + w[:, :, None] * np.eye(k) + v * np.eye(k)
    x = np.linalg.solve(M, h[:, :, None])[:, :, 0]
    var = v * np.diagonal(np.linalg.inv(M), axis1=1, axis2=2)
    return x, var


def update_s(block, A, varA, v):
    """The block's columns of S and varS from A, varA and the noise variance v."""
    G, w, h = sums_of_products(block.patternT, A, block.XT, varA, A)
    S, varS = ridge(G, w, h, v)
    block.S, block.varS = np.ascontiguousarray(S.T), np.ascontiguousarray(varS.T)
    return block


def row_sums(block):
    """The block's part of every row's sums for the update of A: S S', varS, S x."""
    return sums_of_products(block.pattern, block.S.T, block.rows, block.varS.T, block.S.T)


def add_sums(a, b):
    return tuple(x + y for x, y in zip(a, b))


def residual_and_cost(block, A, varA, threads):
    """The block's sum of squared residuals (exactly rounded) and its variance cost."""
    Err = obsmex.obsresid(block.X, A, block.S, threads)
    _, cost = obsmex.obsresidvar(block.X, A, block.S, block.varS, varA, threads)
    e = Err.data[:Err.indptr[-1]]
    return math.fsum(e * e), cost


def tree_reduce(items, add):
    """Adds the items pairwise, level by level: ((0+1)+(2+3))+... in a fixed order."""
    while len(items) > 1:
        items = [add(items[i], items[i + 1]) if i + 1 < len(items) else items[i]
                 for i in range(0, len(items), 2)]
    return items[0]


# ---- Where the blocks live: this process, or Dask workers.

class LocalBlocks:
    def __init__(self, blocks):
        self.blocks = blocks

    def update_s(self, A, varA, v):
        self.blocks = [update_s(b, A, varA, v) for b in self.blocks]

    def row_sums(self):
        return tree_reduce([row_sums(b) for b in self.blocks], add_sums)

    def residuals(self, A, varA, threads):
        return [residual_and_cost(b, A, varA, threads) for b in self.blocks]

    def S(self):
        return np.hstack([b.S for b in self.blocks])


class DaskBlocks:
    """Block b on worker b mod W (workers sorted by address), scattered once;
    every task on a block runs on its worker, whose memory keeps the block's X
    and S between the tasks. The per-row sums are added pairwise on the
    workers of the pair; only the final sums, A and varA and the scalars
    cross to the client."""

    def __init__(self, client, blocks):
        self.client = client
        workers = sorted(client.scheduler_info()["workers"])
        if not workers:
            raise RuntimeError("the Dask cluster has no workers")
        self.where = [[workers[b % len(workers)]] for b in range(len(blocks))]
        self.blocks = [client.scatter(block, workers=w, hash=False) for block, w in zip(blocks, self.where)]

    def _on(self, b, fn, *args):
        return self.client.submit(fn, *args, workers=self.where[b], allow_other_workers=False, pure=False)

    def update_s(self, A, varA, v):
        A_f, varA_f = self.client.scatter([A, varA], broadcast=True, hash=False)
        self.blocks = [self._on(b, update_s, blk, A_f, varA_f, v) for b, blk in enumerate(self.blocks)]

    def row_sums(self):
        parts = [(self._on(b, row_sums, blk), b) for b, blk in enumerate(self.blocks)]
        total, _ = tree_reduce(parts, lambda x, y: (self._on(x[1], add_sums, x[0], y[0]), x[1]))
        return total.result()

    def residuals(self, A, varA, threads):
        A_f, varA_f = self.client.scatter([A, varA], broadcast=True, hash=False)
        futures = [self._on(b, residual_and_cost, blk, A_f, varA_f, threads) for b, blk in enumerate(self.blocks)]
        return self.client.gather(futures)

    def S(self):
        return np.hstack([b.S for b in self.client.gather(self.blocks)])


def fit(X, Xtest, A, nobs, threads, blocks, place=LocalBlocks, iterations=30, noise=0.1, rank_true=4,
        out=sys.stdout):
    """The fit; prints the table; returns (rms train, rms expected, rms held-out, the rows of the table)."""
    m, n = X.shape
    k = A.shape[1]
    print(f"data: {m} x {n}, rank {rank_true}, {nobs} observed entries ({X.nnz} for training, "
          f"{Xtest.nnz} held out), noise {noise:.2f}", file=out)
    print(f"threads: {threads}", file=out)
    print(f"column blocks: {blocks}", file=out)

    Mu = row_means(X)
    Xc = obsmex.obscenter(X, Mu)
    parts = place([Block(Xc[:, a:b]) for a, b in column_blocks(n, blocks)])
    varA = np.zeros((m, k))
    v = 1.0
    ntrain = X.nnz
    rows = []
    print(f"{'iter':>4s}  {'rms train':>12s}  {'rms expected':>12s}  {'time s':>8s}", file=out)
    t0 = time.perf_counter()
    for it in range(1, iterations + 1):
        parts.update_s(A, varA, v)
        G, w, h = parts.row_sums()
        A, varA = ridge(G, w, h, v)
        sums = parts.residuals(A, varA, threads)
        sse = 0.0
        cost = 0.0
        for s, c in sums:
            sse = sse + s
            cost = cost + c
        v = (sse + cost) / ntrain
        rows.append((it, math.sqrt(sse / ntrain), math.sqrt(v), time.perf_counter() - t0))
        print("%4d  %12.6f  %12.6f  %8.3f" % rows[-1], file=out)

    S = parts.S()
    Ec = obsmex.obsresid(obsmex.obscenter(Xtest, Mu), A, S, threads)
    e = Ec.data[:Ec.indptr[-1]]
    rms_test = math.sqrt(math.fsum(e * e) / Xtest.nnz)
    print("summary: %d iterations in %.2f s; rms train %.6f, expected %.6f, held-out %.6f (noise %.2f)"
          % (iterations, time.perf_counter() - t0, math.sqrt(sse / ntrain), math.sqrt(v), rms_test, noise),
          file=out)
    return math.sqrt(sse / ntrain), math.sqrt(v), rms_test, rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true", help="6000 x 5000")
    parser.add_argument("--size", nargs=2, type=int, metavar=("M", "N"))
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--blocks", type=int, default=3)
    parser.add_argument("--iterations", type=int, default=30)
    parser.add_argument("--local-cluster", type=int, metavar="W", help="run on a LocalCluster of W workers")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler")
    parser.add_argument("--wait-workers", type=int, default=0, metavar="W",
                        help="with --scheduler: wait until W workers have joined")
    args = parser.parse_args(argv)
    m, n = (6000, 5000) if args.large else tuple(args.size) if args.size else (1200, 1000)
    X, Xtest, A0, nobs = make_data(m, n)
    if args.local_cluster or args.scheduler:
        from dask.distributed import Client, LocalCluster
        cluster = None
        if args.scheduler:
            client = Client(args.scheduler)
            if args.wait_workers:
                client.wait_for_workers(args.wait_workers, timeout=120)
        else:
            cluster = LocalCluster(n_workers=args.local_cluster, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        try:
            fit(X, Xtest, A0, nobs, args.threads, args.blocks, lambda b: DaskBlocks(client, b),
                iterations=args.iterations)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    else:
        fit(X, Xtest, A0, nobs, args.threads, args.blocks, iterations=args.iterations)


if __name__ == "__main__":
    main()
