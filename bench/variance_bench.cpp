// Benchmark of obsresidvar's cost modes: the kernels called directly (the
// row-major copy included) on each path, and, with --module, the module file
// through the stand-in host's loader at each thread count given; every
// result checked bit for bit against the plain chain (Err and cost). Median
// of REPS timed rounds after one warm-up, the variants taken in turn in each
// round. For tuning and for the comparison with other kernels on the same
// sizes; scripts/bench.sh measures all the modules.
//
//   obs_variance_bench M N K DENSITY [--reps R] [--modes 1,2] [--paths avx2,sse2,portable]
//                      [--module FILE] [--threads 1,15]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mex.h"
#include "residual_tiles.h"
#include "standin_loader.h"
#include "variance_terms.h"

namespace {

using Index = mwIndex;

// Steady, so a change of the system's wall clock during a run does not distort the differences
// taken from it.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the times by value, so sorting leaves the caller's order alone. An even count averages the
// middle two: 4, 1, 3, 2 gives 2.5. The list must not be empty.
double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
}

// Cuts at each comma and keeps empty items: "1,,15" gives "1", "" and "15", and an empty string
// gives one empty item. The <= in the loop is what lets a trailing comma yield its last, empty
// item.
std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    size_t p = 0;
    while (p <= s.size()) {
        const size_t q = s.find(',', p);
        out.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            break;
        p = q + 1;
    }
    return out;
}

// Values as a fit produces them: means in [-1, 1), variances in [0, 1), 1%
// of each exact zeros; rows ascending within each column.
struct TProblem {
    size_t m, n, k;
    standin::Array X, A, S, varS, varA;
};

// The pattern is drawn into vectors first, because the sparse array can be created only once the
// number of entries is known. All draws come from one generator with a fixed seed, so changing
// their order or number changes every value that follows.
TProblem make_problem(size_t m, size_t n, size_t k, double density)
{
    std::mt19937_64 rng(20261224);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::geometric_distribution<long> gap(density);
    std::vector<mwIndex> jc(n + 1), ir;
    for (size_t c = 0; c < n; ++c) {
        jc[c] = ir.size();
        for (long r = gap(rng); r < static_cast<long>(m); r += 1 + gap(rng))
            ir.push_back(static_cast<mwIndex>(r));
    }
    jc[n] = ir.size();
    TProblem p{m, n, k, {}, {}, {}, {}, {}};
    // Asks for at least one slot, so an empty pattern still gives an array with storage. The true
    // number of entries is therefore read from the last column start, not from nzmax.
    p.X.reset(mxCreateSparse(m, n, std::max<size_t>(ir.size(), 1), mxREAL));
    std::memcpy(mxGetIr(p.X.get()), ir.data(), ir.size() * sizeof(mwIndex));
    std::memcpy(mxGetJc(p.X.get()), jc.data(), jc.size() * sizeof(mwIndex));
    for (size_t i = 0; i < ir.size(); ++i)
        mxGetPr(p.X.get())[i] = 2.0 * unit(rng) - 1.0;
    // Each element takes two draws, first the value and then the 1% choice of a zero. The value is
    // drawn even when it is discarded, so the generator advances equally for each element.
    auto dense = [&](size_t rows, size_t cols, bool variance) {
        standin::Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
        for (size_t i = 0; i < rows * cols; ++i) {
            const double v = variance ? unit(rng) : 2.0 * unit(rng) - 1.0;
            mxGetPr(a.get())[i] = unit(rng) < 0.01 ? 0.0 : v;
        }
        return a;
    };
    p.A = dense(m, k, false);
    p.S = dense(k, n, false);
    p.varA = dense(m, k, true);
    p.varS = dense(k, n, true);
    return p;
}

// The rows where the module's plan puts them (the copy made).
obs_kernels::TVarianceInputs<Index> inputs(const TProblem &p, const obs_kernels::TVarianceCopy &plan, double *err,
                                           const double *rows)
{
    // err and rows are the caller's buffers, the other pointers belong to p. The plan must be the
    // one that rows was filled with, since VarianceRowsOf works out from it where the rows of A
    // and varA are found.
    return {mxGetPr(p.S.get()), mxGetPr(p.X.get()), err, mxGetPr(p.varS.get()), mxGetIr(p.X.get()),
            mxGetJc(p.X.get()), p.k, p.m,
            obs_kernels::VarianceRowsOf(plan, mxGetPr(p.A.get()), mxGetPr(p.varA.get()), rows), nullptr, true};
}

// The plain chain: Err and the running cost, A read in place.
double plain(const TProblem &p, int mode, double *err)
{
    // sum starts afresh for each entry, while cost is one running chain over the whole matrix, by
    // column, then entry, then component. Its rounding depends on that order, so splitting it into
    // partial sums could change the last bits of the reference.
    const double *A = mxGetPr(p.A.get()), *S = mxGetPr(p.S.get()), *X = mxGetPr(p.X.get());
    const double *vS = mxGetPr(p.varS.get()), *vA = mxGetPr(p.varA.get());
    const mwIndex *ir = mxGetIr(p.X.get()), *jc = mxGetJc(p.X.get());
    double cost = 0.0;
    for (size_t c = 0; c < p.n; ++c)
        for (mwIndex i = jc[c]; i < jc[c + 1]; ++i) {
            double sum = 0.0;
            for (size_t q = 0; q < p.k; ++q) {
                const double a = A[ir[i] + q * p.m], s = S[q + c * p.k], vs = vS[q + c * p.k];
                sum = sum + a * s;
                // Mode 1 reads varA with the same offset as A. Any other mode takes the second
                // term, with 0.0 in place of varA, which is then not read.
                cost = cost + (mode == 1 ? obs_kernels::VarianceTerm<1>(a, s, vA[ir[i] + q * p.m], vs)
                                         : obs_kernels::VarianceTerm<2>(a, s, 0.0, vs));
            }
            err[i] = X[i] - sum;
        }
    return cost;
}

// The name also selects the work: main tests for the prefix "kernel " (7 characters) and reads the
// path after it, or reads the thread count after "module threads=" (15 characters). Changing
// either text means changing those offsets.
struct TVariant {
    std::string name;
    std::vector<double> times;
    bool exact = true;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s M N K DENSITY [--reps R] [--modes 1,2] [--paths avx2,sse2,portable] "
                     "[--module FILE] [--threads 1,15]\n",
                     argv[0]);
        return 2;
    }
    const size_t m = std::strtoull(argv[1], nullptr, 10), n = std::strtoull(argv[2], nullptr, 10);
    const size_t k = std::strtoull(argv[3], nullptr, 10);
    const double density = std::atof(argv[4]);
    int reps = 5;
    std::vector<std::string> modes = {"2", "1"}, paths = {"avx2"}, threads;
    std::string module;
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int a = 5; a + 1 < argc; a += 2) {
        const std::string o = argv[a], v = argv[a + 1];
        if (o == "--reps")
            reps = std::atoi(v.c_str());
        else if (o == "--modes")
            modes = split(v);
        else if (o == "--paths")
            paths = split(v);
        else if (o == "--module")
            module = v;
        else if (o == "--threads")
            threads = split(v);
    }
    if (!module.empty() && threads.empty())
        threads = {"1"};
    // Freed memory stays with the process, as in a host's own allocator, so a
    // repeated call does not pay the system for fresh pages each time.
    mallopt(M_MMAP_MAX, 0);
    // The top of the heap goes back to the system only once more than 1 GiB of it is free. The
    // setting above matters as much: a block with its own mapping would be unmapped as soon as it
    // was freed.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const TProblem p = make_problem(m, n, k, density);
    const size_t nnz = mxGetJc(p.X.get())[n];
    std::printf("SIZE %zux%zu k=%zu d=%g nnz=%zu\n", m, n, k, density, nnz);
    const standin::Module *mod = module.empty() ? nullptr : new standin::Module(module);
    // A module's time is given less the host's creation of a result of X's
    // pattern (as scripts/bench.sh does): that part is the host's.
    std::vector<double> creation;
    // Only the creation is timed, not the destruction. All reps + 1 samples go into the median,
    // which limits the weight of a slow first one.
    for (int r = 0; r <= reps; ++r) {
        const double t0 = now();
        mxArray *a = mxCreateSparse(m, n, mxGetNzmax(p.X.get()), mxREAL);
        creation.push_back(now() - t0);
        mxDestroyArray(a);
    }
    const double host = median(creation);
    if (mod != nullptr)
        std::printf("HOST result creation %.2f ms (subtracted from the module times)\n", host * 1e3);
    // Fills the place of varA in the argument list when the mode does not use it, so the thread
    // count keeps its position.
    standin::Array empty(mxCreateDoubleMatrix(0, 0, mxREAL));
    for (const std::string &ms : modes) {
        const int mode = std::atoi(ms.c_str());
        // The reference depends on the mode through its cost, so it is computed again for each
        // one, outside the timed part.
        std::vector<double> want(nnz), err(nnz);
        const double wantCost = plain(p, mode, want.data());
        // Path names other than the three known ones are dropped here, so the choice of id below
        // can treat whatever is left as portable.
        std::vector<TVariant> variants;
        for (const std::string &path : paths)
            if (path == "avx2" || path == "sse2" || path == "portable")
                variants.push_back({"kernel " + path, {}, true});
        for (const std::string &t : threads)
            variants.push_back({"module threads=" + t, {}, true});
        // Room for two m x k matrices, the size of A and varA together. It is allocated once per
        // mode, so the timed part does not include the allocation.
        std::vector<double> rows(2 * m * k);
        // The variants alternate within a round, so a slow change of the machine's speed touches
        // them all instead of favouring one.
        for (int r = 0; r <= reps; ++r)
            for (TVariant &v : variants) {
                double cost = 0.0, t0 = 0.0, t1 = 0.0;
                if (v.name.rfind("kernel ", 0) == 0) {
                    const std::string path = v.name.substr(7);
                    const obs_kernels::TPath id = path == "avx2"   ? obs_kernels::kAvx2Path
                                                  : path == "sse2" ? obs_kernels::kSse2Path
                                                                   : obs_kernels::kPortablePath;
                    // Done before the clock starts. Without it, results left by another variant
                    // could hide entries that this one did not write.
                    std::fill(err.begin(), err.end(), 0.0);
                    t0 = now();
                    obs_kernels::TVarianceCopy plan = obs_kernels::PlanVarianceCopy<Index>(mode, m, k, nnz);
                    // Set whatever the planner returned, and before the plan is used, so that
                    // MakeVarianceCopy and inputs agree that the rows are in the copy.
                    plan.made = true;
                    obs_kernels::MakeVarianceCopy(plan, mxGetPr(p.A.get()), mxGetPr(p.varA.get()), rows.data());
                    // One call covers entries 0 to nnz from column 0 on this thread, so its cost
                    // can be compared with the single chain of plain.
                    cost = obs_kernels::VarianceEntries<Index>(id, mode, inputs(p, plan, err.data(), rows.data()), 0,
                                                               nnz, 0);
                    t1 = now();
                    // The flag is combined with its old value, so one differing round marks the
                    // variant for good.
                    v.exact = v.exact && std::memcmp(err.data(), want.data(), nnz * sizeof(double)) == 0;
                } else {
                    standin::Array count(mxCreateDoubleMatrix(1, 1, mxREAL));
                    *mxGetPr(count.get()) = std::atof(v.name.substr(15).c_str());
                    const std::vector<const mxArray *> args{p.X.get(),    p.A.get(),
                                                            p.S.get(),    p.varS.get(),
                                                            mode == 1 ? p.varA.get() : empty.get(), count.get()};
                    t0 = now();
                    auto res = mod->call(2, args);
                    // The host's share is taken off the end time, so that t1 - t0 below is already
                    // net: a call of 10 ms with 1.5 ms of creation counts as 8.5 ms.
                    t1 = now() - host;
                    if (!res.ok) {
                        std::fprintf(stderr, "call failed: %s\n", res.errorId.c_str());
                        return 1;
                    }
                    cost = *mxGetPr(res.outputs[1].get());
                    if (r == reps && std::atoi(v.name.substr(15).c_str()) == 1)
                        v.exact = v.exact && std::memcmp(mxGetPr(res.outputs[0].get()), want.data(),
                                                         nnz * sizeof(double)) == 0;
                }
                if (v.name.rfind("kernel ", 0) == 0 || std::atoi(v.name.substr(15).c_str()) == 1)
                    v.exact = v.exact && std::memcmp(&cost, &wantCost, sizeof cost) == 0;
                // Round 0 is the warm-up and is left out. The report below needs at least one
                // recorded time, so reps must be 1 or more.
                if (r > 0)
                    v.times.push_back(t1 - t0);
            }
        for (const TVariant &v : variants)
            std::printf("RESULT mode=%d %-20s median_ms=%9.2f min_ms=%9.2f %s\n", mode, v.name.c_str(),
                        median(v.times) * 1e3, *std::min_element(v.times.begin(), v.times.end()) * 1e3,
                        v.exact ? "exact" : "NOT EXACT");
    }
    // Without --module the pointer is null, and deleting a null pointer does nothing.
    delete mod;
    return 0;
}
