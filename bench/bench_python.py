#!/usr/bin/env python3
"""Benchmark of obsmex.obsresid against what Python offers for the residual at
the stored entries: numpy gather + einsum, a numpy loop over the components,
and a numba loop over the CSC arrays (where numba is installed). One process
pinned to one processor; X 20000 x 10000 with about 1e7 stored entries
(density 5%, the pattern of bench/bench.cpp), k = 10. Prints a markdown table:
median time of a call, the share of entries bit-identical to obsmex (the plain
evaluation), and the peak memory a call adds to the process (its high-water
mark over the inputs, each route in a fresh process); then the time of a 1 x 1
call.

    python3 bench/bench_python.py [--quick] [--cpu N] [--repeats R] [--obs-bench BUILD]

--obs-bench BUILD: first runs BUILD/bench/obs_bench on the same processor (one
thread, the module files of BUILD) and adds its module time of the same
problem (its obsresid line at 20000x10000 k=10), and that time with the
stand-in host's result creation, which obs_bench leaves out, for the ratio
column.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.sparse as sp

try:
    import obsmex
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release",
                                    "python"))
    import obsmex


def problem(m, n, k, density, seed=1):
    rng = np.random.default_rng(seed)
    indices, counts = [], []
    for c0 in range(0, n, 500):
        block = rng.random((min(500, n - c0), m)) < density
        cols, rows = np.nonzero(block)
        indices.append(rows.astype(np.int32))
        counts.append(np.bincount(cols, minlength=block.shape[0]))
    X = sp.csc_matrix((m, n))
    X.indices = np.concatenate(indices)
    X.indptr = np.concatenate([[0], np.cumsum(np.concatenate(counts))]).astype(np.int32)
    X.data = rng.uniform(-1, 1, len(X.indices))
    A = rng.uniform(-1, 1, (m, k), ).copy(order="F")
    S = rng.uniform(-1, 1, (k, n)).copy(order="F")
    return X, A, S


def entry_columns(X):
    return np.repeat(np.arange(X.shape[1], dtype=np.int32), np.diff(X.indptr))


def route_obsmex(X, A, S):
    return obsmex.obsresid(X, A, S, 1).data


def route_einsum(X, A, S):
    cols = entry_columns(X)
    return X.data - np.einsum("ij,ij->i", A[X.indices], S[:, cols].T)


def route_loop(X, A, S):
    cols = entry_columns(X)
    rows = X.indices
    acc = np.zeros(len(rows))
    for l in range(A.shape[1]):
        acc = acc + A[rows, l] * S[l, cols]
    return X.data - acc


def numba_route():
    try:
        import numba
    except ImportError:
        return None

    @numba.njit(cache=False, fastmath=False)
    def kernel(data, indices, indptr, A, S, out):
        k = A.shape[1]
        for c in range(len(indptr) - 1):
            for i in range(indptr[c], indptr[c + 1]):
                r = indices[i]
                acc = 0.0
                for l in range(k):
                    acc = acc + A[r, l] * S[l, c]
                out[i] = data[i] - acc

    def route(X, A, S):
        out = np.empty(len(X.data))
        kernel(X.data, X.indices, X.indptr, A, S, out)
        return out

    return route


ROUTES = {"obsmex.obsresid (ours)": route_obsmex, "numpy gather + einsum": route_einsum,
          "numpy loop over components": route_loop}


def rss_kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def child(name, quick):
    """One route in a fresh process: the peak memory one call adds."""
    X, A, S = problem(*(SIZES[quick]))
    routes = dict(ROUTES)
    numba_fn = numba_route()
    if numba_fn is not None:
        routes["numba loop over the CSC arrays"] = numba_fn
        numba_fn(X[:, :10], A, S[:, :10])  # compile
    fn = routes[name]
    import gc
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the high-water mark restarts from the current RSS
    base = rss_kb("VmRSS")
    fn(X, A, S)
    print((rss_kb("VmHWM") - base) / 1024.0)


SIZES = {False: (20000, 10000, 10, 0.05), True: (5000, 2500, 10, 0.05)}


def obs_bench_times(build, cpu):
    """obs_bench's median module time of obsresid at 20000x10000 k=10 on one
    thread, and its host result creation time for that size, in ms."""
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run(["taskset", "-c", str(cpu), os.path.join(build, "bench", "obs_bench"), "--threads", "1",
                              "--modules", build, "--json", os.path.join(scratch, "bench.json"), "--dat",
                              os.path.join(scratch, "bench.dat")], capture_output=True, text=True, check=True)
    module = re.search(r"^20000x10000 k=10 d=5%\s+obsresid\s+1\s+([0-9.]+)", run.stdout, re.M)
    host = re.search(r"20000x10000 k=10 d=5%: nnz \d+, host result creation ([0-9.]+) ms", run.stderr)
    return float(module.group(1)), float(host.group(1))


def median_ms(fn, args, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn(*args)
        times.append(time.perf_counter() - t)
    return float(np.median(times)) * 1e3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--obs-bench", metavar="BUILD", default=None)
    parser.add_argument("--child", default=None)
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    if args.child:
        child(args.child, args.quick)
        return
    module_ms = obs_bench_times(args.obs_bench, args.cpu) if args.obs_bench else None
    m, n, k, density = SIZES[args.quick]
    X, A, S = problem(m, n, k, density)
    routes = dict(ROUTES)
    numba_fn = numba_route()
    if numba_fn is not None:
        routes["numba loop over the CSC arrays"] = numba_fn
        numba_fn(X[:, :10], A, S[:, :10])
    reference = route_obsmex(X, A, S)
    results = []
    for name, fn in routes.items():
        ms = median_ms(fn, (X, A, S), args.repeats)
        same = np.mean(fn(X, A, S).view(np.uint64) == reference.view(np.uint64)) * 100
        # A fixed mmap threshold: every large block is mapped when allocated
        # and unmapped when freed, so that resident memory is what is in use.
        env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")
        peak = float(subprocess.run([sys.executable, __file__, "--cpu", str(args.cpu), "--child", name]
                                    + (["--quick"] if args.quick else []), capture_output=True, text=True,
                                    check=True, env=env).stdout)
        results.append((name, ms, same, peak))
    ours = results[0][1]
    print(f"X {m} x {n}, {X.nnz} stored entries, k = {k}, one processor (cpu {args.cpu}), median of "
          f"{args.repeats}; numpy {np.__version__}" + (f", numba {__import__('numba').__version__}"
                                                       if numba_fn else ", numba not installed"))
    print()
    print("| route | ms | ours faster by | entries bit-identical to the plain evaluation | peak memory of a call (MB) |")
    print("|---|---|---|---|---|")
    for name, ms, same, peak in results:
        print(f"| {name} | {ms:.1f} | {ms / ours:.2f}x | {same:.0f}% | {peak:.0f} |")
    if module_ms:
        module, host = module_ms
        print(f"| obs_bench module time (stand-in host, same size; result creation left out) | {module:.1f} | "
              f"{module / ours:.2f}x | 100% | |")
        print(f"| obs_bench module time + the stand-in's result creation ({host:.1f} ms) | {module + host:.1f} | "
              f"{(module + host) / ours:.2f}x | 100% | |")
    result_mb = (X.data.nbytes + X.indices.nbytes + X.indptr.nbytes) / 2**20
    print()
    print(f"Result arrays {result_mb:.0f} MB, row-major copy of A {A.nbytes / 2**20:.1f} MB: "
          f"{result_mb + A.nbytes / 2**20:.0f} MB besides the inputs.")
    # A 1 x 1 call: the fixed cost of a call.
    X1 = sp.csc_matrix(np.ones((1, 1)))
    A1, S1 = np.ones((1, 1)), np.ones((1, 1))
    best = float("inf")
    for _ in range(20):
        t = time.perf_counter()
        for _ in range(2000):
            obsmex.obsresid(X1, A1, S1)
        best = min(best, (time.perf_counter() - t) / 2000)
    print(f"1 x 1 call: {best * 1e6:.2f} us (best of 20 rounds of 2000 calls)")


if __name__ == "__main__":
    main()
