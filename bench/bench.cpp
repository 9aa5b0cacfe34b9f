// Benchmark of the module files through the stand-in host's loader, side by
// side with the plain scalar loop, against the memory-traffic bound and the
// multiply-add rate measured in the same run. Prints a table, writes JSON and
// a data file for the picture. A measurement on one thread runs on the first
// processor the program may use, one on more threads on all of them.
//
//   obs_bench [--quick] [--modules DIR] [--json FILE] [--dat FILE] [--threads LIST]
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "mex.h"
#include "standin_loader.h"

namespace {

using standin::Array;

// The processors the program may run on, as it started.
cpu_set_t g_processors;

// What a measurement on `threads` threads runs on: one thread on the first of
// the processors (as the other benchmarks pin theirs, and so that its time is
// not a mix of processors whose speeds may differ), more on all of them (the
// modules' workers inherit the calling thread's set).
void run_on(int threads)
{
    cpu_set_t set = g_processors;
    if (threads == 1) {
        CPU_ZERO(&set);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &g_processors)) {
                CPU_SET(c, &set);
                break;
            }
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TStats {
    double median = 0, min = 0, max = 0;
};

TStats stats(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    TStats s;
    s.min = t.front();
    s.max = t.back();
    const size_t n = t.size();
    s.median = n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    return s;
}

// Runs f on `threads` threads, each given its index; returns the wall time.
double on_threads(int threads, const std::function<void(int)> &f)
{
    std::vector<std::thread> pool;
    const double t0 = now();
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(f, t);
    f(0);
    for (auto &th : pool)
        th.join();
    return now() - t0;
}

// Memory bandwidth in bytes/s: a[i] = b[i] + q*c[i] over arrays far larger
// than the caches, each thread on its own slice (first touched by it), 24
// bytes per element; the best of several runs.
double triad_bandwidth(int threads, size_t elements, int reps)
{
    std::unique_ptr<double[]> a(new double[elements]), b(new double[elements]), c(new double[elements]);
    auto slice = [&](int t, size_t &lo, size_t &hi) {
        lo = elements * static_cast<size_t>(t) / static_cast<size_t>(threads);
        hi = elements * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
    };
    on_threads(threads, [&](int t) {
        size_t lo, hi;
        slice(t, lo, hi);
        for (size_t i = lo; i < hi; ++i) {
            a[i] = 0.0;
            b[i] = 1.0;
            c[i] = 2.0;
        }
    });
    double best = 1e30;
    const double q = 3.0;
    for (int r = 0; r < reps; ++r) {
        const double t = on_threads(threads, [&](int th) {
            size_t lo, hi;
            slice(th, lo, hi);
            double *pa = a.get();
            const double *pb = b.get(), *pc = c.get();
            for (size_t i = lo; i < hi; ++i)
                pa[i] = pb[i] + q * pc[i];
        });
        best = std::min(best, t);
    }
    volatile double sink = a[elements / 2];
    (void)sink;
    return 24.0 * static_cast<double>(elements) / best;
}

// Multiply-add rate (separate multiply and add, as the kernels do): twelve
// independent vector chains per thread in registers, on the widest vectors
// this processor has. Returns multiply-adds per second.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) double muladd_avx2(long iterations)
{
    __m256d acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = _mm256_set1_pd(1.0 + j);
    const __m256d x = _mm256_set1_pd(0.999999), y = _mm256_set1_pd(1e-9);
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 12; ++j)
            acc[j] = _mm256_add_pd(_mm256_mul_pd(acc[j], x), y);
    __m256d s = acc[0];
    for (int j = 1; j < 12; ++j)
        s = _mm256_add_pd(s, acc[j]);
    double out[4];
    _mm256_storeu_pd(out, s);
    return out[0] + out[1] + out[2] + out[3];
}
#endif

double muladd_scalar(long iterations)
{
    double acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = 1.0 + j;
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 12; ++j)
            acc[j] = acc[j] * 0.999999 + 1e-9;
    double s = 0;
    for (int j = 0; j < 12; ++j)
        s += acc[j];
    return s;
}

double muladd_rate(int threads, long iterations)
{
    int lanes = 1;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
        lanes = 4;
#endif
    std::vector<double> sink(static_cast<size_t>(threads));
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const double t = on_threads(threads, [&](int th) {
#if defined(__x86_64__) || defined(__i386__)
            if (lanes == 4) {
                sink[static_cast<size_t>(th)] = muladd_avx2(iterations);
                return;
            }
#endif
            sink[static_cast<size_t>(th)] = muladd_scalar(iterations);
        });
        best = std::min(best, t);
    }
    return 12.0 * lanes * static_cast<double>(iterations) * threads / best;
}

// The latency of one dependent addition: a chain of additions each waiting
// for the one before (the shape of the variance modes' running cost); the
// best of several runs, seconds per addition.
double add_latency()
{
    volatile double step = 1e-300;
    const double y = step;
    const long n = 100000000;
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        double x = 0.0;
        const double t0 = now();
        for (long i = 0; i < n; ++i)
            x = x + y;
        const double t = now() - t0;
        volatile double sink = x;
        (void)sink;
        best = std::min(best, t / static_cast<double>(n));
    }
    return best;
}

// ---------------------------------------------------------------------------
// Problems: fixed seeds, rows ascending within each column.

struct TSize {
    size_t m, n, k;
    double density;
};

struct TProblem {
    TSize size;
    Array X, A, S, varS, varA, Mu;
    size_t nnz = 0;
};

TProblem make_problem(const TSize &size, std::uint64_t seed)
{
    TProblem p;
    p.size = size;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0), positive(0.01, 1.0);
    std::geometric_distribution<long> gap(size.density);
    std::vector<mwIndex> jc(size.n + 1), ir;
    ir.reserve(static_cast<size_t>(size.density * size.m * size.n * 1.05) + 16);
    for (size_t c = 0; c < size.n; ++c) {
        jc[c] = static_cast<mwIndex>(ir.size());
        for (long r = gap(rng); r < static_cast<long>(size.m); r += 1 + gap(rng))
            ir.push_back(static_cast<mwIndex>(r));
    }
    jc[size.n] = static_cast<mwIndex>(ir.size());
    p.nnz = ir.size();
    p.X.reset(mxCreateSparse(size.m, size.n, std::max<size_t>(p.nnz, 1), mxREAL));
    std::memcpy(mxGetIr(p.X.get()), ir.data(), p.nnz * sizeof(mwIndex));
    std::memcpy(mxGetJc(p.X.get()), jc.data(), jc.size() * sizeof(mwIndex));
    double *x = mxGetPr(p.X.get());
    for (size_t i = 0; i < p.nnz; ++i)
        x[i] = value(rng);
    auto dense = [&](size_t rows, size_t cols, bool variance) {
        Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
        double *v = mxGetPr(a.get());
        for (size_t i = 0; i < rows * cols; ++i)
            v[i] = variance ? positive(rng) : value(rng);
        return a;
    };
    p.A = dense(size.m, size.k, false);
    p.S = dense(size.k, size.n, false);
    p.varA = dense(size.m, size.k, true);
    p.varS = dense(size.k, size.n, true);
    p.Mu = dense(size.m, 1, false);
    return p;
}

// The plain scalar loop, one entry at a time with A strided, over the same
// column blocks as the modules' driver.
void plain_block(const TProblem &p, double *err, size_t firstCol, size_t endCol)
{
    const double *A = mxGetPr(p.A.get()), *S = mxGetPr(p.S.get()), *X = mxGetPr(p.X.get());
    const mwIndex *ir = mxGetIr(p.X.get()), *jc = mxGetJc(p.X.get());
    const size_t m = p.size.m, k = p.size.k;
    for (size_t c = firstCol; c < endCol; ++c)
        for (mwIndex i = jc[c]; i < jc[c + 1]; ++i) {
            const double *a = A + ir[i];
            const double *s = S + k * c;
            double sum = 0.0;
            for (size_t j = 0; j < k; ++j)
                sum = sum + a[j * m] * s[j];
            err[i] = X[i] - sum;
        }
}

void plain_loop(const TProblem &p, double *err, int threads)
{
    const size_t n = p.size.n, per = n / static_cast<size_t>(threads);
    on_threads(threads, [&](int b) {
        const size_t first = static_cast<size_t>(b) * per;
        plain_block(p, err, first, b == threads - 1 ? n : first + per);
    });
}

// ---------------------------------------------------------------------------
// Results.

struct TRow {
    std::string size, name;
    int threads;
    TStats t;      // seconds per call (module: minus the host's result creation)
    double nnz, flops, boundSeconds, muladdRate;
};

std::string size_name(const TSize &s)
{
    char b[96];
    std::snprintf(b, sizeof b, "%zux%zu k=%zu d=%g%%", s.m, s.n, s.k, s.density * 100);
    return b;
}

struct TBench {
    bool quick = false;
    int reps = 5;
    std::string moduleDir;
    std::vector<int> threadCounts;
    std::vector<TRow> rows;
    std::vector<double> bandwidth; // per thread count
    std::vector<double> muladd;
    std::vector<std::pair<std::string, double>> breakEven;
    double addLatency = 0; // seconds per dependent addition
};

bool exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

// DIR/name.mexa64, or DIR/name/name.mexa64 as in the build tree.
std::string module_path(const TBench &b, const char *name)
{
    const std::string flat = b.moduleDir + "/" + name + ".mexa64";
    return exists(flat) ? flat : b.moduleDir + "/" + name + "/" + name + ".mexa64";
}

// Median-of-reps time of a module call, minus the median time the host takes
// to create and release a result of X's pattern (that part is the host's).
TStats time_module(const TBench &b, const standin::Module &mod, int nlhs,
                   const std::vector<const mxArray *> &args, double hostSeconds)
{
    std::vector<double> t;
    {
        auto warm = mod.call(nlhs, args);
        if (!warm.ok) {
            std::fprintf(stderr, "call failed: %s %s\n", warm.errorId.c_str(), warm.errorText.c_str());
            std::exit(1);
        }
    }
    for (int r = 0; r < b.reps; ++r) {
        const double t0 = now();
        auto res = mod.call(nlhs, args);
        const double t1 = now();
        t.push_back(std::max(t1 - t0 - hostSeconds, 1e-9));
    }
    return stats(t);
}

double host_creation(const TBench &b, const mxArray *X)
{
    std::vector<double> t;
    for (int r = 0; r < b.reps + 1; ++r) {
        const double t0 = now();
        mxArray *a = mxCreateSparse(mxGetM(X), mxGetN(X), mxGetNzmax(X), mxREAL);
        const double t1 = now();
        mxDestroyArray(a);
        if (r > 0)
            t.push_back(t1 - t0);
    }
    return stats(t).median;
}

void bench_size(TBench &b, const TSize &size, std::uint64_t seed)
{
    TProblem p = make_problem(size, seed);
    const std::string sname = size_name(size);
    const double nnz = static_cast<double>(p.nnz);
    const double flops = 2.0 * nnz * static_cast<double>(size.k);
    // Bytes one call must move at least: per entry the value and row index
    // read, the row index written by the pattern copy and the result written;
    // the column starts read and written; A and S read once.
    const double residBytes = nnz * 32.0 + 16.0 * (size.n + 1) +
                              8.0 * (size.m * size.k + size.k * size.n);
    const double varianceSBytes = residBytes + 8.0 * size.k * size.n;
    const double varianceSABytes = varianceSBytes + 8.0 * size.m * size.k;
    const double centerBytes = nnz * 32.0 + 16.0 * (size.n + 1) + 8.0 * size.m;
    const double host = host_creation(b, p.X.get());
    std::fprintf(stderr, "  %s: nnz %.0f, host result creation %.2f ms\n", sname.c_str(), nnz, host * 1e3);

    auto add = [&](const std::string &name, size_t ti, TStats t, double bytes) {
        b.rows.push_back({sname, name, b.threadCounts[ti], t, nnz, flops,
                          bytes / b.bandwidth[ti], b.muladd[ti]});
    };
    const size_t allIdx = b.threadCounts.size() - 1;
    std::vector<Array> threadArgs;
    for (int t : b.threadCounts)
        threadArgs.emplace_back(mxCreateDoubleMatrix(1, 1, mxREAL)), *mxGetPr(threadArgs.back().get()) = t;

    if (exists(module_path(b, "obsresid"))) {
        const standin::Module mod(module_path(b, "obsresid"));
        for (size_t ti = 0; ti < b.threadCounts.size(); ++ti) {
            run_on(b.threadCounts[ti]);
            std::vector<const mxArray *> args{p.X.get(), p.A.get(), p.S.get()};
            if (b.threadCounts[ti] != 1)
                args.push_back(threadArgs[ti].get());
            add("obsresid", ti, time_module(b, mod, 1, args, host), residBytes);
        }
    }
    // The pattern copy alone: nnz row indices copied on one thread, as the
    // single pass does before it computes (on the block path each block
    // copies its own slots).
    {
        run_on(1);
        std::vector<mwIndex> copy(p.nnz + 1);
        const mwIndex *ir = mxGetIr(p.X.get());
        std::vector<double> t;
        for (int r = 0; r <= b.reps; ++r) {
            const double t0 = now();
            std::memcpy(copy.data(), ir, p.nnz * sizeof(mwIndex));
            if (r > 0)
                t.push_back(now() - t0);
        }
        b.rows.push_back({sname, "pattern copy", 1, stats(t), nnz, 0.0,
                          nnz * 2.0 * sizeof(mwIndex) / b.bandwidth[0], b.muladd[0]});
    }
    // The plain loop writes into a buffer of its own (no host involved).
    {
        std::vector<double> err(p.nnz);
        for (size_t ti : {static_cast<size_t>(0), allIdx}) {
            run_on(b.threadCounts[ti]);
            std::vector<double> t;
            plain_loop(p, err.data(), b.threadCounts[ti]);
            for (int r = 0; r < b.reps; ++r) {
                const double t0 = now();
                plain_loop(p, err.data(), b.threadCounts[ti]);
                t.push_back(now() - t0);
            }
            add("plain loop", ti, stats(t), residBytes);
            if (ti == allIdx)
                break;
        }
    }
    // The variance modes are timed on the sizes with k <= 50 and at most
    // 1.2e7 entries to keep the run short.
    const bool varianceSize = size.k <= 50 && p.nnz <= 12000000;
    if (varianceSize && exists(module_path(b, "obsresidvar"))) {
        const standin::Module mod(module_path(b, "obsresidvar"));
        Array empty(mxCreateDoubleMatrix(0, 0, mxREAL));
        for (size_t ti : {static_cast<size_t>(0), allIdx}) {
            run_on(b.threadCounts[ti]);
            std::vector<const mxArray *> m1{p.X.get(), p.A.get(), p.S.get(), p.varS.get(),
                                            p.varA.get(), threadArgs[ti].get()};
            std::vector<const mxArray *> m2{p.X.get(), p.A.get(), p.S.get(), p.varS.get(),
                                            empty.get(), threadArgs[ti].get()};
            add("obsresidvar varianceSA", ti, time_module(b, mod, 2, m1, host), varianceSABytes);
            add("obsresidvar varianceS", ti, time_module(b, mod, 2, m2, host), varianceSBytes);
            if (ti == allIdx)
                break;
        }
        // The time of the cost's chain of nnz*k dependent additions in storage
        // order made one by one; the kernels give its result without waiting
        // on it (kernels/variance_terms.h).
        TStats chain;
        chain.median = chain.min = chain.max = nnz * static_cast<double>(size.k) * b.addLatency;
        add("cost chain bound", 0, chain, varianceSBytes);
    }
    if (exists(module_path(b, "obscenter"))) {
        run_on(1);
        const standin::Module mod(module_path(b, "obscenter"));
        b.rows.push_back({sname, "obscenter", 1, time_module(b, mod, 1, {p.X.get(), p.Mu.get()}, host),
                          nnz, 0.0, centerBytes / b.bandwidth[0], b.muladd[0]});
    }
    run_on(0);
}

// Where the block path stops paying: obsresid at k = 10 on growing inputs,
// the smallest stored-entry count at which each thread count beats one thread.
void break_even(TBench &b)
{
    const std::string path = module_path(b, "obsresid");
    if (!exists(path))
        return;
    const standin::Module mod(path);
    std::vector<Array> threadArgs;
    for (int t : b.threadCounts)
        threadArgs.emplace_back(mxCreateDoubleMatrix(1, 1, mxREAL)), *mxGetPr(threadArgs.back().get()) = t;
    std::vector<double> found(b.threadCounts.size(), -1.0);
    for (size_t cols : {10, 30, 100, 300, 1000, 3000, 10000}) {
        TProblem p = make_problem({1000, cols, 10, 0.05}, 99);
        std::vector<double> med;
        for (size_t ti = 0; ti < b.threadCounts.size(); ++ti) {
            std::vector<const mxArray *> args{p.X.get(), p.A.get(), p.S.get()};
            if (b.threadCounts[ti] != 1)
                args.push_back(threadArgs[ti].get());
            TBench many = b;
            many.reps = std::max(b.reps, 15);
            med.push_back(time_module(many, mod, 1, args, 0.0).median);
            if (ti > 0 && found[ti] < 0 && med[ti] < med[0])
                found[ti] = static_cast<double>(p.nnz);
        }
    }
    for (size_t ti = 1; ti < b.threadCounts.size(); ++ti)
        b.breakEven.push_back({std::to_string(b.threadCounts[ti]) + " threads", found[ti]});
}

void print_and_write(const TBench &b, const std::string &jsonPath, const std::string &datPath)
{
    std::printf("\n%-30s %-20s %4s %10s %19s %8s %8s %7s %7s\n", "size (m x n, k, density)", "code",
                "thr", "median ms", "spread ms", "ns/entry", "GFLOP/s", "xbound", "%madd");
    for (const TRow &r : b.rows) {
        char spread[32];
        std::snprintf(spread, sizeof spread, "%.2f-%.2f", r.t.min * 1e3, r.t.max * 1e3);
        const double gflops = r.flops / r.t.median / 1e9;
        std::printf("%-30s %-20s %4d %10.2f %19s %8.2f %8.2f %7.2f %7.1f\n", r.size.c_str(),
                    r.name.c_str(), r.threads, r.t.median * 1e3, spread, r.t.median / r.nnz * 1e9,
                    gflops, r.t.median / r.boundSeconds, 100.0 * r.flops / 2.0 / r.t.median / r.muladdRate);
    }
    std::printf("\nlatency of one dependent addition: %.3f ns\n", b.addLatency * 1e9);
    std::printf("memory bandwidth (triad) and multiply-add rate per thread count:\n");
    for (size_t i = 0; i < b.threadCounts.size(); ++i)
        std::printf("  %2d threads: %6.1f GB/s, %7.1f Gmuladd/s\n", b.threadCounts[i],
                    b.bandwidth[i] / 1e9, b.muladd[i] / 1e9);
    if (!b.breakEven.empty()) {
        std::printf("block path break-even (obsresid, k = 10): smallest stored-entry count faster than 1 thread\n");
        for (auto &e : b.breakEven)
            std::printf("  %s: %s\n", e.first.c_str(),
                        e.second < 0 ? "none up to 5e5" : std::to_string(static_cast<long>(e.second)).c_str());
    }

    if (!jsonPath.empty()) {
        FILE *f = std::fopen(jsonPath.c_str(), "w");
        if (f) {
            char host[256] = "";
            gethostname(host, sizeof host - 1);
            std::fprintf(f, "{\n  \"quick\": %s,\n  \"repetitions\": %d,\n  \"cores\": %u,\n",
                         b.quick ? "true" : "false", b.reps, std::thread::hardware_concurrency());
            std::fprintf(f, "  \"machine\": {\"bandwidth_GBps\": {");
            for (size_t i = 0; i < b.threadCounts.size(); ++i)
                std::fprintf(f, "%s\"%d\": %.3f", i ? ", " : "", b.threadCounts[i], b.bandwidth[i] / 1e9);
            std::fprintf(f, "}, \"muladd_G_per_s\": {");
            for (size_t i = 0; i < b.threadCounts.size(); ++i)
                std::fprintf(f, "%s\"%d\": %.3f", i ? ", " : "", b.threadCounts[i], b.muladd[i] / 1e9);
            std::fprintf(f, "}, \"add_latency_ns\": %.4f},\n  \"break_even_nnz\": {", b.addLatency * 1e9);
            for (size_t i = 0; i < b.breakEven.size(); ++i)
                std::fprintf(f, "%s\"%s\": %.0f", i ? ", " : "", b.breakEven[i].first.c_str(), b.breakEven[i].second);
            std::fprintf(f, "},\n  \"results\": [\n");
            for (size_t i = 0; i < b.rows.size(); ++i) {
                const TRow &r = b.rows[i];
                std::fprintf(f,
                             "    {\"size\": \"%s\", \"code\": \"%s\", \"threads\": %d, \"nnz\": %.0f, "
                             "\"median_s\": %.6g, \"min_s\": %.6g, \"max_s\": %.6g, \"gflops\": %.4g, "
                             "\"ratio_to_memory_bound\": %.4g, \"fraction_of_muladd_rate\": %.4g}%s\n",
                             r.size.c_str(), r.name.c_str(), r.threads, r.nnz, r.t.median, r.t.min,
                             r.t.max, r.flops / r.t.median / 1e9, r.t.median / r.boundSeconds,
                             r.flops / 2.0 / r.t.median / r.muladdRate, i + 1 < b.rows.size() ? "," : "");
            }
            std::fprintf(f, "  ]\n}\n");
            std::fclose(f);
        }
    }
    if (!datPath.empty()) {
        FILE *f = std::fopen(datPath.c_str(), "w");
        if (f) {
            std::fprintf(f, "# panel\tsize\tcode\tthreads\tns_per_entry\tmin\tmax\n");
            int panel = 0;
            std::string last;
            for (const TRow &r : b.rows) {
                if (r.size != last) {
                    ++panel;
                    last = r.size;
                }
                std::fprintf(f, "%d\t%s\t%s\t%d\t%.4f\t%.4f\t%.4f\n", panel, r.size.c_str(),
                             r.name.c_str(), r.threads, r.t.median / r.nnz * 1e9,
                             r.t.min / r.nnz * 1e9, r.t.max / r.nnz * 1e9);
            }
            std::fclose(f);
        }
    }
}

// A comma-separated list of positive thread counts (1 is added: the single
// pass is what the others are compared with).
bool parse_threads(const char *list, std::vector<int> &counts)
{
    std::vector<int> parsed{1};
    const char *p = list;
    while (*p != '\0') {
        char *end = nullptr;
        const long t = std::strtol(p, &end, 10);
        if (end == p || t < 1 || t > 100000 || (*end != ',' && *end != '\0'))
            return false;
        parsed.push_back(static_cast<int>(t));
        p = *end == ',' ? end + 1 : end;
    }
    counts = parsed;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Freed memory stays with the process, as in a host's own allocator, so a
    // repeated call does not pay the system for fresh pages each time.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    pthread_getaffinity_np(pthread_self(), sizeof g_processors, &g_processors);
    TBench b;
    b.moduleDir = OBS_MODULE_DIR;
    std::string jsonPath = "bench-results.json", datPath;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    b.threadCounts = {1, 2, 4, cores};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            b.quick = true;
        else if (a == "--modules" && i + 1 < argc)
            b.moduleDir = argv[++i];
        else if (a == "--json" && i + 1 < argc)
            jsonPath = argv[++i];
        else if (a == "--dat" && i + 1 < argc)
            datPath = argv[++i];
        else if (a == "--threads" && i + 1 < argc && parse_threads(argv[++i], b.threadCounts))
            continue;
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--modules DIR] [--json FILE] [--dat FILE] [--threads LIST]\n"
                                 "  LIST: thread counts separated by commas, for instance 1,4,15\n",
                         argv[0]);
            return 2;
        }
    }
    std::sort(b.threadCounts.begin(), b.threadCounts.end());
    b.threadCounts.erase(std::unique(b.threadCounts.begin(), b.threadCounts.end()), b.threadCounts.end());

    // The sizes of the report; --quick scales rows and columns down by 4.
    std::vector<TSize> sizes = {{20000, 10000, 10, 0.05}, {20000, 10000, 50, 0.05},
                                {5000, 5000, 200, 0.2},   {100000, 50000, 20, 0.005},
                                {20000, 10000, 1, 0.05},  {20000, 10000, 3, 0.05}};
    if (b.quick)
        for (TSize &s : sizes) {
            s.m /= 4;
            s.n /= 4;
        }

    std::fprintf(stderr, "measuring bandwidth and multiply-add rate\n");
    const size_t triadElements = b.quick ? (size_t(8) << 20) : (size_t(32) << 20);
    for (int t : b.threadCounts) {
        run_on(t);
        b.bandwidth.push_back(triad_bandwidth(t, triadElements, 5));
        b.muladd.push_back(muladd_rate(t, b.quick ? 2000000 : 20000000));
    }
    run_on(1);
    b.addLatency = add_latency();
    run_on(0);
    std::uint64_t seed = 20240601;
    for (const TSize &s : sizes)
        bench_size(b, s, seed++);
    std::fprintf(stderr, "measuring the block path's break-even\n");
    break_even(b);
    print_and_write(b, jsonPath, datPath);
    return 0;
}
