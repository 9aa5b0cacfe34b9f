// Focused benchmark of the residual kernels called directly (no host): one
// problem of the benchmark's kind, the plain loop and the tiled kernels on
// each path and tile setting given (with the row-major copy of A and the copy
// of the row indices, as a module call makes them), every result checked bit
// for bit against the plain loop. For tuning by hand; scripts/bench.sh
// measures the modules.
//
//   obs_kernel_bench M N K DENSITY [THREADS]
//       [windowKiB chunk windowEntries rowEntries minTiled shortSums prefetchKiB prefetchComponents]...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "residual_tiles.h"

namespace {

using Index = std::uint64_t;

// A steady clock never steps backwards, so the difference of two readings cannot be negative when
// the system time is adjusted during a run.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// X is sparse in compressed column form: the entries of column c lie at positions jc[c] up to but
// not including jc[c + 1] of both ir (row numbers) and X (values). A is m by k and S is k by n,
// both stored column by column.
struct TProblem {
    Index m, n, k;
    std::vector<Index> ir, jc;
    std::vector<double> X, A, S, varA, varS;
};

// The generator starts from a fixed seed, so equal arguments give the same problem in each run
// with the same standard library. The order of the draws is part of that: a new draw in the middle
// changes what follows it.
TProblem make_problem(Index m, Index n, Index k, double density)
{
    // Aggregate initialization goes by member order, so a member added to TProblem needs its place
    // here too.
    TProblem p{m, n, k, {}, {}, {}, {}, {}, {}, {}};
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // Drawing the gaps between stored rows, not a yes or no for each cell, makes the work grow
    // with the number of entries instead of m * n.
    std::geometric_distribution<long> gap(density);
    p.jc.resize(n + 1);
    for (Index c = 0; c < n; ++c) {
        p.jc[c] = p.ir.size();
        // Gaps of 2, 0 and 3 give rows 2, 3 and 7; the added 1 keeps the rows of a column strictly
        // ascending and free of duplicates.
        for (long r = gap(rng); r < static_cast<long>(m); r += 1 + gap(rng))
            p.ir.push_back(static_cast<Index>(r));
    }
    // The closing element lets the last column be read as jc[c] to jc[c + 1] like the others.
    p.jc[n] = p.ir.size();
    p.X.resize(p.ir.size());
    for (double &x : p.X)
        x = value(rng);
    p.A.resize(m * k);
    for (double &a : p.A)
        a = value(rng);
    p.S.resize(k * n);
    for (double &s : p.S)
        s = value(rng);
    p.varA.resize(m * k);
    for (double &a : p.varA)
        a = 0.5 + 0.5 * value(rng);
    p.varS.resize(k * n);
    for (double &s : p.varS)
        s = 0.5 + 0.5 * value(rng);
    return p;
}

// Writes err only at the entries of columns c0 up to c1, so threads given separate column ranges
// never write the same element.
void plain(const TProblem &p, double *err, Index c0, Index c1)
{
    for (Index c = c0; c < c1; ++c)
        for (Index i = p.jc[c]; i < p.jc[c + 1]; ++i) {
            // Points at the row's first component; the next component of the same row is m doubles
            // further on, hence the stride in the sum.
            const double *a = p.A.data() + p.ir[i];
            const double *s = p.S.data() + p.k * c;
            double sum = 0.0;
            // The components are added one by one in ascending order. That order fixes the
            // rounding, and the bitwise comparison in main rests on it.
            for (Index j = 0; j < p.k; ++j)
                sum = sum + a[j * p.m] * s[j];
            err[i] = p.X[i] - sum;
        }
}

// The calling thread does part 0 itself and new threads do the others, so the time includes
// starting and joining them. reps must be at least 1, or there is no time to return.
template <class F>
double min_time(int threads, int reps, F f)
{
    std::vector<double> t;
    // Makes one pass more than reps: with 5, six passes run and the first, a warm-up, is not
    // counted.
    for (int r = 0; r <= reps; ++r) {
        std::vector<std::thread> pool;
        const double t0 = now();
        for (int b = 1; b < threads; ++b)
            pool.emplace_back(f, b);
        f(0);
        for (auto &th : pool)
            th.join();
        if (r > 0)
            t.push_back(now() - t0);
    }
    std::sort(t.begin(), t.end());
    return t.front();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s M N K DENSITY [THREADS] [windowKiB chunk windowEntries rowEntries minTiled "
                     "shortSums prefetchKiB prefetchComponents]...\n",
                     argv[0]);
        return 2;
    }
    const TProblem p = make_problem(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10),
                                    std::strtoull(argv[3], nullptr, 10), std::atof(argv[4]));
    const int threads = argc > 5 ? std::atoi(argv[5]) : 1;
    const Index nnz = p.ir.size();
    // Whole columns per thread, with the remainder going to the last one: 10 columns on 4 threads
    // give 2, 2, 2 and 4.
    const Index per = p.n / static_cast<Index>(threads);
    auto cols = [&](int b, Index &c0, Index &c1) {
        c0 = static_cast<Index>(b) * per;
        c1 = b == threads - 1 ? p.n : c0 + per;
    };
    std::vector<double> want(nnz), err(nnz);
    const int reps = 5;
    const double tPlain = min_time(threads, reps, [&](int b) {
        Index c0, c1;
        cols(b, c0, c1);
        plain(p, want.data(), c0, c1);
    });
    std::printf("%llux%llu k=%llu nnz=%llu thr=%d plain %.2f ms\n", (unsigned long long)p.m,
                (unsigned long long)p.n, (unsigned long long)p.k, (unsigned long long)nnz, threads,
                tPlain * 1e3);
    std::vector<obs_kernels::TTileParams> settings = {obs_kernels::kTileParams};
    // Takes the settings in groups of eight after the built-in one; an incomplete last group is
    // ignored. The indices jump because the fields of TTileParams are not in the order of the
    // command line.
    for (int a = 6; a + 7 < argc; a += 8)
        settings.push_back({static_cast<std::size_t>(std::atoi(argv[a])) * 1024,
                            static_cast<std::size_t>(std::atoi(argv[a + 2])),
                            static_cast<std::size_t>(std::atoi(argv[a + 4])), std::atoi(argv[a + 1]),
                            static_cast<std::size_t>(std::atoi(argv[a + 3])),
                            static_cast<std::size_t>(std::atoi(argv[a + 5])),
                            static_cast<std::size_t>(std::atoi(argv[a + 6])) * 1024,
                            static_cast<std::size_t>(std::atoi(argv[a + 7]))});
    // The row-major copy of A is timed with the sums, as a module call makes it.
    std::vector<double> rowsA(p.m * p.k);
    std::vector<Index> patternIr(nnz);
    const std::size_t scratchBytes = obs_kernels::ResidualBlockBytes(p.n);
    std::vector<std::vector<std::uint64_t>> scratch(static_cast<std::size_t>(threads),
                                                    std::vector<std::uint64_t>(scratchBytes / 8 + 1));
    const obs_kernels::TResidualInputs<Index> in = {
        obs_kernels::RowsOfA(p.A.data(), rowsA.data(), p.k), p.S.data(), p.X.data(), err.data(), p.ir.data(),
        p.jc.data(), p.k, p.m, patternIr.data()};
    for (const auto &tp : settings)
        for (obs_kernels::TPath path : {obs_kernels::kAvx2Path, obs_kernels::kSse2Path, obs_kernels::kPortablePath}) {
            if (!obs_kernels::PathAvailable(path))
                continue;
            // Clears what the previous path or setting left, so that old results cannot pass the
            // comparison below.
            std::fill(err.begin(), err.end(), 0.0);
            const double t = min_time(threads, reps, [&](int b) {
                if (b == 0)
                    obs_kernels::CopyRowsOfA(p.A.data(), p.m, p.k, rowsA.data());
                Index c0, c1;
                cols(b, c0, c1);
                obs_kernels::ResidualTiles(path, in, scratch[static_cast<std::size_t>(b)].data(), scratchBytes,
                                           p.jc[c0], p.jc[c1], c0, tp);
            });
            // Compares bytes, so even 0.0 against -0.0 counts as a difference. It sees the result
            // of the last repetition.
            const bool exact = std::memcmp(err.data(), want.data(), nnz * sizeof(double)) == 0;
            // Works out the window again for the printed line only. The division drops fractions
            // first: 2550 entries in 100 columns with chunks of 8 count as 25 * 8 = 200.
            const Index rows = obs_kernels::ChooseWindow<Index>(p.m, p.k, nnz / p.n * tp.chunkColumns,
                                                                static_cast<Index>(tp.chunkColumns), tp);
            std::printf("  path %d window %zuK chunk %d window entries %zu row entries %zu min tiled %zu -> "
                        "%llu rows, short sums below %zu, ahead %d (from %zuK, %zu components): %.2f ms (%.2fx "
                        "plain) %s\n",
                        static_cast<int>(path), tp.windowBytes / 1024, tp.chunkColumns, tp.windowEntries,
                        tp.chunkRowEntries, tp.minTiledComponents, (unsigned long long)rows, tp.shortSums,
                        obs_kernels::AsksAhead<Index>(p.m, p.k, tp) ? 1 : 0, tp.prefetchBytes / 1024,
                        tp.prefetchComponents, t * 1e3,
                        tPlain / t, exact ? "exact" : "NOT EXACT");
            // With extra settings given, the loop stops after the first available path other than
            // AVX2, which keeps a tuning run short.
            if (path != obs_kernels::kAvx2Path && settings.size() > 1)
                break;
        }
    return 0;
}
