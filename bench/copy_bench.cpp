// Benchmark of the row-major copy of A (and varA) against reading them in
// place: for a fixed A of M x K and a growing number of stored entries, the
// kernels with the copy made first and without it, the residual and both cost
// modes, median of REPS rounds; the break-even is where the copy starts to
// pay (residual_tiles.h: kRowsPerEntry). With --rss, the growth of the peak
// resident size over one call of each module with a single stored entry.
//
//   obs_copy_bench M K [--reps R]
//   obs_copy_bench --rss MODULE_DIR M K
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mex.h"
#include "residual_tiles.h"
#include "standin_loader.h"
#include "variance_terms.h"

namespace {

using Index = mwIndex;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct TProblem {
    size_t m, n, k;
    std::vector<Index> ir, jc;
    std::vector<double> X, A, varA, S, varS;
};

// nnz entries at uniform random rows over n columns (rows ascending in each).
TProblem make_problem(size_t m, size_t k, size_t nnz, std::mt19937_64 &rng)
{
    TProblem p;
    p.m = m;
    p.k = k;
    p.n = std::max<size_t>(1, std::min<size_t>(nnz, 200));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<size_t> row(0, m - 1);
    p.jc.push_back(0);
    for (size_t c = 0; c < p.n; ++c) {
        const size_t count = nnz * (c + 1) / p.n - nnz * c / p.n;
        std::vector<Index> rows(count);
        for (Index &r : rows)
            r = row(rng);
        std::sort(rows.begin(), rows.end());
        p.ir.insert(p.ir.end(), rows.begin(), rows.end());
        p.jc.push_back(p.ir.size());
    }
    p.X.resize(p.ir.size());
    for (double &v : p.X)
        v = unit(rng);
    p.A.resize(m * k);
    p.varA.resize(m * k);
    for (size_t i = 0; i < m * k; ++i) {
        p.A[i] = 2.0 * unit(rng) - 1.0;
        p.varA[i] = unit(rng);
    }
    p.S.resize(k * p.n);
    p.varS.resize(k * p.n);
    for (size_t i = 0; i < k * p.n; ++i) {
        p.S[i] = 2.0 * unit(rng) - 1.0;
        p.varS[i] = unit(rng);
    }
    return p;
}

// One call's work with the copy made (a fresh area, as a call obtains it) or
// without: mode 0 the residual, 1 and 2 the cost modes.
double run(const TProblem &p, int mode, bool copy, std::vector<double> &err)
{
    const Index nnz = static_cast<Index>(p.ir.size());
    const double t0 = now();
    if (mode == 0) {
        std::unique_ptr<double[]> rows(new double[copy ? p.m * p.k : 0]); // not zeroed, as a call's area
        std::vector<char> block(obs_kernels::ResidualBlockBytes<Index>(p.n));
        if (copy)
            obs_kernels::CopyRowsOfA(p.A.data(), p.m, p.k, rows.get());
        const obs_kernels::TResidualInputs<Index> in = {copy ? rows.get() : p.A.data(), p.S.data(), p.X.data(),
                                                        err.data(), p.ir.data(), p.jc.data(), p.k, p.m, nullptr};
        if (copy)
            obs_kernels::ResidualTiles(obs_kernels::FastestPath(), in, block.data(), block.size(), Index{0}, nnz,
                                       Index{0});
        else
            obs_kernels::ResidualInPlace(in, Index{0}, nnz, Index{0});
        return now() - t0;
    }
    obs_kernels::TVarianceCopy plan = obs_kernels::PlanVarianceCopy<Index>(mode, p.m, p.k, nnz);
    plan.made = copy;
    plan.bytes = copy ? (mode == 1 ? 2 : 1) * p.m * p.k * sizeof(double) : 0;
    std::unique_ptr<double[]> rows(new double[plan.bytes / sizeof(double)]);
    if (copy)
        obs_kernels::MakeVarianceCopy(plan, p.A.data(), p.varA.data(), rows.get());
    const obs_kernels::TVarianceInputs<Index> in = {
        p.S.data(), p.X.data(), err.data(), p.varS.data(), p.ir.data(), p.jc.data(), p.k, p.m,
        obs_kernels::VarianceRowsOf(plan, p.A.data(), p.varA.data(), rows.get()), nullptr, true};
    volatile double cost = obs_kernels::VarianceEntries<Index>(obs_kernels::FastestPath(), mode, in, 0, nnz, 0);
    (void)cost;
    return now() - t0;
}

int break_even(size_t m, size_t k, int reps)
{
    std::mt19937_64 rng(20240611);
    std::printf("A %zu x %zu (%.1f MB); times in ms, median of %d\n", m, k, m * k * 8e-6, reps);
    std::printf("%10s %10s | %9s %9s | %9s %9s | %9s %9s\n", "entries", "m/entries", "res copy", "in place",
                "SA copy", "in place", "S copy", "in place");
    for (size_t divisor : {1024, 256, 64, 32, 16, 8, 4, 1}) {
        const size_t nnz = std::max<size_t>(1, m / divisor);
        const TProblem p = make_problem(m, k, nnz, rng);
        std::vector<double> err(p.ir.size());
        std::printf("%10zu %10zu |", nnz, divisor);
        for (int mode : {0, 1, 2}) {
            std::vector<double> copied, inPlace;
            for (int r = 0; r <= reps; ++r) {
                const double a = run(p, mode, true, err), b = run(p, mode, false, err);
                if (r > 0) {
                    copied.push_back(a);
                    inPlace.push_back(b);
                }
            }
            std::printf(" %9.3f %9.3f |", 1e3 * median(copied), 1e3 * median(inPlace));
        }
        std::printf("\n");
    }
    return 0;
}

long peak_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int rss(const std::string &dir, size_t m, size_t k)
{
    standin::Array X(mxCreateSparse(m, 1, 1, mxREAL));
    mxGetIr(X.get())[0] = m / 2;
    mxGetJc(X.get())[1] = 1;
    mxGetPr(X.get())[0] = 0.5;
    auto dense = [](size_t rows, size_t cols, double v) {
        standin::Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
        std::fill(mxGetPr(a.get()), mxGetPr(a.get()) + rows * cols, v);
        return a;
    };
    standin::Array A = dense(m, k, 0.75), varA = dense(m, k, 0.125), S = dense(k, 1, 0.5), varS = dense(k, 1, 0.25);
    const standin::Module obsresid(dir + "/obsresid/obsresid.mexa64");
    const standin::Module obsresidvar(dir + "/obsresidvar/obsresidvar.mexa64");
    const struct {
        const char *name;
        const standin::Module &module;
        int nlhs;
        std::vector<const mxArray *> args;
    } calls[] = {
        {"obsresid", obsresid, 1, {X.get(), A.get(), S.get()}},
        {"obsresidvar noCost", obsresidvar, 1, {X.get(), A.get(), S.get()}},
        {"obsresidvar varianceS", obsresidvar, 2, {X.get(), A.get(), S.get(), varS.get()}},
        {"obsresidvar varianceSA", obsresidvar, 2, {X.get(), A.get(), S.get(), varS.get(), varA.get()}},
    };
    std::printf("one stored entry, A %zu x %zu (%.1f MB): peak resident growth of one call\n", m, k, m * k * 8e-6);
    for (const auto &c : calls) {
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peak_kib();
        const double t0 = now();
        const standin::CallResult r = c.module.call(c.nlhs, c.args);
        const double t = now() - t0;
        std::printf("  %-24s %s %10.1f MB %9.3f ms\n", c.name, r.ok ? "ok" : "FAILED", (peak_kib() - before) / 1024.0,
                    1e3 * t);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // --rss: large areas mapped and unmapped per call, so that each call's
    // own growth shows.
    if (argc == 5 && std::string(argv[1]) == "--rss")
        return rss(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    // Freed memory stays with the process, as in a host's own allocator (as
    // obs_bench has it).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (argc == 3 || (argc == 5 && std::string(argv[3]) == "--reps"))
        return break_even(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10),
                          argc == 5 ? std::atoi(argv[4]) : 5);
    std::fprintf(stderr, "usage: %s M K [--reps R] | %s --rss MODULE_DIR M K\n", argv[0], argv[0]);
    return 2;
}
