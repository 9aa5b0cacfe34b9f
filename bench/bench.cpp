// Benchmark of the module files through the stand-in host's loader, side by
// side with the plain scalar loop, against the memory-traffic bound and the
// multiply-add rate measured in the same run. Prints a table, writes JSON and
// a data file for the picture. A measurement on one thread runs on the first
// processor the program may use, one on more threads on all of them.
//
//   obs_bench [--quick] [--modules DIR] [--json FILE] [--dat FILE] [--threads LIST]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "mex.h"
#include "standin_loader.h"

namespace {

using namespace obsbench;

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

void bench_size(TBench &b, const TSize &size, std::uint64_t seed)
{
    TProblem p = make_problem(size, seed);
    const std::string sname = size_name(size);
    const double nnz = static_cast<double>(p.nnz);
    const double flops = 2.0 * nnz * static_cast<double>(size.k);
    const double residBytes = resid_bytes(size, nnz);
    const double varianceSBytes = residBytes + 8.0 * size.k * size.n;
    const double varianceSABytes = varianceSBytes + 8.0 * size.m * size.k;
    const double centerBytes = nnz * 32.0 + 16.0 * (size.n + 1) + 8.0 * size.m;
    const double host = host_creation(b.reps, p.X.get());
    std::fprintf(stderr, "  %s: nnz %.0f, host result creation %.2f ms\n", sname.c_str(), nnz, host * 1e3);

    auto add = [&](const std::string &name, size_t ti, TStats t, double bytes) {
        b.rows.push_back({sname, name, b.threadCounts[ti], t, nnz, flops,
                          bytes / b.bandwidth[ti], b.muladd[ti]});
    };
    const size_t allIdx = b.threadCounts.size() - 1;
    std::vector<Array> threadArgs;
    for (int t : b.threadCounts)
        threadArgs.emplace_back(mxCreateDoubleMatrix(1, 1, mxREAL)), *mxGetPr(threadArgs.back().get()) = t;

    if (exists(module_path(b.moduleDir, "obsresid"))) {
        const standin::Module mod(module_path(b.moduleDir, "obsresid"));
        for (size_t ti = 0; ti < b.threadCounts.size(); ++ti) {
            run_on(b.threadCounts[ti]);
            std::vector<const mxArray *> args{p.X.get(), p.A.get(), p.S.get()};
            if (b.threadCounts[ti] != 1)
                args.push_back(threadArgs[ti].get());
            add("obsresid", ti, time_module(b.reps, mod, 1, args, host), residBytes);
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
    if (varianceSize && exists(module_path(b.moduleDir, "obsresidvar"))) {
        const standin::Module mod(module_path(b.moduleDir, "obsresidvar"));
        Array empty(mxCreateDoubleMatrix(0, 0, mxREAL));
        for (size_t ti : {static_cast<size_t>(0), allIdx}) {
            run_on(b.threadCounts[ti]);
            std::vector<const mxArray *> m1{p.X.get(), p.A.get(), p.S.get(), p.varS.get(),
                                            p.varA.get(), threadArgs[ti].get()};
            std::vector<const mxArray *> m2{p.X.get(), p.A.get(), p.S.get(), p.varS.get(),
                                            empty.get(), threadArgs[ti].get()};
            add("obsresidvar varianceSA", ti, time_module(b.reps, mod, 2, m1, host), varianceSABytes);
            add("obsresidvar varianceS", ti, time_module(b.reps, mod, 2, m2, host), varianceSBytes);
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
    if (exists(module_path(b.moduleDir, "obscenter"))) {
        run_on(1);
        const standin::Module mod(module_path(b.moduleDir, "obscenter"));
        b.rows.push_back({sname, "obscenter", 1, time_module(b.reps, mod, 1, {p.X.get(), p.Mu.get()}, host),
                          nnz, 0.0, centerBytes / b.bandwidth[0], b.muladd[0]});
    }
    run_on(0);
}

// Where the block path stops paying: obsresid at k = 10 on growing inputs,
// the smallest stored-entry count at which each thread count beats one thread.
void break_even(TBench &b)
{
    const std::string path = module_path(b.moduleDir, "obsresid");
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
            med.push_back(time_module(many.reps, mod, 1, args, 0.0).median);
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

} // namespace

int main(int argc, char **argv)
{
    // Freed memory stays with the process, as in a host's own allocator, so a
    // repeated call does not pay the system for fresh pages each time.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    init_processors();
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
        else if (a == "--threads" && i + 1 < argc && parse_list(argv[++i], b.threadCounts, 1))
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
