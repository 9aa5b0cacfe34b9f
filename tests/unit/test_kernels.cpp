// The kernels called directly, without the host, over every index width the
// builds use (32-bit signed, 32-bit unsigned, 64-bit signed, 64-bit unsigned)
// and on every path this processor runs (portable, SSE2, AVX2, NEON): the column
// walk and the block ranges; the residual bit for bit the plain sums, with
// tiling engaged (many entries per column, rows sorted or in random order,
// component counts around the vector widths and the range boundaries,
// windows and chunks cut inside a block); the variance modes' residual and
// running cost bit for bit the plain chain; the centring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "centring.h"
#include "oracle.h"
#include "residual_tiles.h"
#include "kernel_paths.h"
#include "test_support.h"
#include "variance_terms.h"

using namespace obstest;

namespace {

template <class Index>
class Kernels : public ::testing::Test {};

TYPED_TEST_SUITE(Kernels, IndexTypes);

// The suites run the vector paths of the build's processor family (a build
// whose vector code went missing would pass on the portable path alone).
TEST(KernelPaths, TheBuildsVectorPathsRun)
{
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(obs_kernels::PathAvailable(obs_kernels::kSse2Path));
    EXPECT_FALSE(obs_kernels::PathAvailable(obs_kernels::kNeonPath));
#elif defined(__aarch64__)
    EXPECT_TRUE(obs_kernels::PathAvailable(obs_kernels::kNeonPath));
    EXPECT_EQ(obs_kernels::FastestPath(), obs_kernels::kNeonPath);
    EXPECT_FALSE(obs_kernels::PathAvailable(obs_kernels::kSse2Path));
#endif
}

// jc = 0, 0, 2, 2, 3: slots 0 and 1 lie in column 1, slot 2 in column 3.
TYPED_TEST(Kernels, ColumnWalkPassesEmptyColumns)
{
    using Index = TypeParam;
    const Index jc[] = {0, 0, 2, 2, 3};
    const Index want[] = {1, 1, 3};
    Index col = 0;
    for (Index i = 0; i < 3; ++i) {
        walk_columns(jc, i, col);
        EXPECT_EQ(col, want[i]) << "slot " << i;
    }
}

// Blocks of floor(numCols / numThreads) columns, the last taking the rest;
// more threads than columns leave every block but the last empty.
TYPED_TEST(Kernels, BlockRanges)
{
    using Index = TypeParam;
    // 10 columns, column c holding c entries.
    std::vector<Index> jc(11, 0);
    for (Index c = 0; c < 10; ++c)
        jc[c + 1] = jc[c] + c;
    struct Case {
        int32_t numThreads, b;
        Index firstColumn, firstEntry, numEntries;
    };
    const Case cases[] = {
        {3, 0, 0, 0, 3},  {3, 1, 3, 3, 12}, {3, 2, 6, 15, 30}, // 3, 3 and 4 columns
        {1, 0, 0, 0, 45},                                      // one block
        {12, 0, 0, 0, 0}, {12, 10, 0, 0, 0}, {12, 11, 0, 0, 45}, // columnsPerBlock 0
    };
    for (const Case &c : cases) {
        const Index perBlock = static_cast<Index>(10 / c.numThreads);
        const auto r = block_range<Index>(jc.data(), jc[10], perBlock, c.b, c.numThreads - 1);
        EXPECT_EQ(r.firstColumn, c.firstColumn) << c.numThreads << " threads, block " << c.b;
        EXPECT_EQ(r.firstEntry, c.firstEntry) << c.numThreads << " threads, block " << c.b;
        EXPECT_EQ(r.numEntries, c.numEntries) << c.numThreads << " threads, block " << c.b;
    }
}

// Pieces of whole columns: they adjoin and cover every slot from jc[0] on,
// each starts at its column's first slot, and none holds more than its share
// of the entries plus one column; a column longer than a share leaves the
// pieces after it empty. Column starts from runs of empty columns, single
// long columns and random lengths, jc[0] above 0 included.
TYPED_TEST(Kernels, PieceRanges)
{
    using Index = TypeParam;
    auto rng = seeded_engine(77);
    std::vector<std::vector<Index>> starts = {{0}, {0, 0, 0}, {0, 5}, {3, 3, 9, 40, 40, 41}, {0, 2, 3, 9, 10, 12}};
    for (int t = 0; t < 40; ++t) {
        std::vector<Index> jc(1 + rng() % 300, static_cast<Index>(rng() % 3));
        for (size_t c = 1; c < jc.size(); ++c)
            jc[c] = jc[c - 1] + static_cast<Index>(rng() % 4 == 0 ? 0 : rng() % (t % 5 == 0 ? 500 : 9));
        starts.push_back(jc);
    }
    for (const auto &jc : starts) {
        const Index numCols = static_cast<Index>(jc.size() - 1), numStored = jc.back();
        Index longest = 0;
        for (Index c = 0; c < numCols; ++c)
            longest = std::max<Index>(longest, jc[c + 1] - jc[c]);
        for (Index numPieces : {1, 2, 3, 7, 64, 1024}) {
            SCOPED_TRACE(std::to_string(numCols) + " columns, " + std::to_string(numPieces) + " pieces");
            Index next = jc[0];
            for (Index p = 0; p < numPieces; ++p) {
                const auto r = piece_range<Index>(jc.data(), numCols, numStored, p, numPieces);
                ASSERT_LE(r.firstColumn, numCols);
                EXPECT_EQ(r.firstEntry, jc[r.firstColumn]);
                EXPECT_EQ(r.firstEntry, next) << "piece " << p;
                EXPECT_LE(r.numEntries, (numStored - jc[0]) / numPieces + 1 + longest) << "piece " << p;
                next = r.firstEntry + r.numEntries;
            }
            EXPECT_EQ(next, numStored);
        }
    }
    // jc = {0, 2, 3, 9, 10, 12} in 3 pieces: columns 0-2, none, 3-4.
    const Index jc[] = {0, 2, 3, 9, 10, 12};
    const Index want[][3] = {{0, 0, 9}, {3, 9, 0}, {3, 9, 3}};
    for (Index p = 0; p < 3; ++p) {
        const auto r = piece_range<Index>(jc, 5, 12, p, 3);
        EXPECT_EQ(r.firstColumn, want[p][0]);
        EXPECT_EQ(r.firstEntry, want[p][1]);
        EXPECT_EQ(r.numEntries, want[p][2]);
    }
}

// About eight pieces per thread, each of at least kPieceEntries entries, no
// more than the columns nor kMaxPieces, and always one.
TYPED_TEST(Kernels, PieceCounts)
{
    using Index = TypeParam;
    struct Case {
        int32_t numThreads;
        Index numEntries, numCols;
        int32_t pieces;
    };
    const Index e = static_cast<Index>(kPieceEntries);
    const Case cases[] = {
        {2, 100 * e, 1000, 16},   {7, 100 * e, 1000, 56}, {7, 30 * e, 1000, 30},   {7, 100 * e, 20, 20},
        {2, e - 1, 1000, 1},      {0, 100 * e, 1000, 1},  {-3, 100 * e, 1000, 1},  {7, 100 * e, 0, 1},
        {1000, 2000 * e, 5000, 1024}, {INT32_MAX, 2000 * e, 5000, 1024},
    };
    for (const Case &c : cases)
        EXPECT_EQ(piece_count<Index>(c.numThreads, c.numEntries, c.numCols), c.pieces)
            << c.numThreads << " threads, " << c.numEntries << " entries, " << c.numCols << " columns";
}

struct Case {
    const char *name;
    size_t m, n, k;
    double density;
    bool sortedRows;
};

const Case kCases[] = {
    {"k0", 700, 9, 0, 0.3, true},
    {"k1", 700, 9, 1, 0.3, true},
    {"k3", 2000, 11, 3, 0.3, false},
    {"k4_tiled", 2000, 13, 4, 0.3, true},
    {"k5_tiled_random_rows", 2000, 13, 5, 0.3, false},
    {"k7", 1500, 10, 7, 0.2, true},
    {"k10_tiled", 1500, 17, 10, 0.4, true},
    {"k31_tiled", 900, 7, 31, 0.5, true},
    {"k33_tiled_random_rows", 900, 7, 33, 0.5, false},
    {"k70_tiled", 700, 6, 70, 0.6, true},
    {"sparse_columns", 3000, 40, 12, 0.002, true},
    {"many_columns", 400, 300, 6, 0.1, true},
};

// The default tiles, and small ones that force several windows and chunks
// (of 5 columns) on every case with k >= 4, and with k >= 1 (the short sums
// then go through the windows too); and one window whose sums of any count
// ask for their rows of A ahead.
const obs_kernels::TTileParams kSettings[] = {obs_kernels::kTileParams,
                                              {2048, 8, 4, 5, 0, 4, 0, 1},
                                              {2048, 8, 1, 5, 0, 1, 0, 1},
                                              {512 * 1024, 32, 1000, 256, 8, 1, 0, 1}};

// A random problem of a case: row 0 of A holds negative zeros and X holds
// -0.0 there, so a sum that did not start from +0.0 would turn -0.0 - (+0.0)
// into +0.0.
struct Problem {
    Sparse x;
    Dense a, s, varA, varS;
};

// The oracle's residual and running cost, on host arrays holding the problem.
std::vector<double> reference_residual(const Problem &p)
{
    const Array X = make_sparse(p.x), A = make_dense(p.a), S = make_dense(p.s);
    return oracle::residual(X.get(), A.get(), S.get());
}

double reference_cost(const Problem &p, int32_t mode, size_t firstColumn, size_t endColumn)
{
    const Array X = make_sparse(p.x), A = make_dense(p.a), S = make_dense(p.s);
    const Array VS = make_dense(p.varS), VA = make_dense(p.varA);
    const oracle::Args args{X.get(), A.get(), S.get(), VS.get(), VA.get()};
    return oracle::variance_cost(args, mode, oracle::entry_columns(X.get()),
                                 static_cast<size_t>(p.x.jc[firstColumn]),
                                 static_cast<size_t>(p.x.jc[endColumn]));
}

Problem make_case(const Case &c, std::uint64_t seed)
{
    auto rng = seeded_engine(seed);
    Problem p;
    p.x = random_sparse(rng, c.m, c.n, c.density, {1}, 3);
    if (c.sortedRows)
        for (size_t col = 0; col < c.n; ++col)
            std::sort(p.x.ir.begin() + static_cast<std::ptrdiff_t>(p.x.jc[col]),
                      p.x.ir.begin() + static_cast<std::ptrdiff_t>(p.x.jc[col + 1]));
    p.a = random_dense(rng, c.m, c.k);
    p.s = random_dense(rng, c.k, c.n);
    p.varA = random_dense(rng, c.m, c.k);
    p.varS = random_dense(rng, c.k, c.n);
    for (size_t k = 0; k < c.k; ++k)
        p.a.values[k * c.m] = -0.0;
    for (size_t i = 0; i < p.x.numStored(); ++i)
        if (p.x.ir[i] == 0)
            p.x.values[i] = -0.0;
    return p;
}

TYPED_TEST(Kernels, ResidualBitIdenticalToPlainSums)
{
    using Index = TypeParam;
    for (size_t ci = 0; ci < std::size(kCases); ++ci) {
        const Case &c = kCases[ci];
        const Problem p = make_case(c, 4000 + ci);
        const std::vector<Index> ir = as_index<Index>(p.x.ir), jc = as_index<Index>(p.x.jc);
        const std::vector<double> want = reference_residual(p);
        std::vector<double> rowsA(c.m * c.k);
        obs_kernels::CopyRowsOfA(p.a.values.data(), static_cast<Index>(c.m), static_cast<Index>(c.k), rowsA.data());
        for (const Path &path : kPaths) {
            if (!runs(path))
                continue;
            for (const obs_kernels::TTileParams &tp : kSettings)
                for (int blocks : {1, 2, 5}) {
                    std::vector<double> err(ir.size(), from_bits(standin::kSentinelBits));
                    // The copied row indices: every stored slot's, no spare slot's.
                    std::vector<Index> copied(ir.size(), static_cast<Index>(12345));
                    const obs_kernels::TResidualInputs<Index> in = {
                        obs_kernels::RowsOfA(p.a.values.data(), rowsA.data(), static_cast<Index>(c.k)),
                        p.s.values.data(), p.x.values.data(), err.data(),
                        ir.data(),         jc.data(),         static_cast<Index>(c.k),
                        static_cast<Index>(c.m), copied.data()};
                    for (int b = 0; b < blocks; ++b) {
                        const oracle::BlockRange r = oracle::block_columns(c.n, blocks, b);
                        // Each block its own chunk state, for its own columns.
                        const std::size_t bytes =
                            obs_kernels::ResidualBlockBytes(static_cast<Index>(r.endColumn - r.firstColumn));
                        std::vector<std::uint64_t> scratch(bytes / 8 + 1);
                        obs_kernels::ResidualTiles(path.path, in, scratch.data(), bytes, jc[r.firstColumn],
                                                   jc[r.endColumn], static_cast<Index>(r.firstColumn), tp);
                    }
                    for (size_t i = 0; i < err.size(); ++i) {
                        const std::uint64_t expected =
                            i < want.size() ? bits(want[i]) : standin::kSentinelBits;
                        ASSERT_EQ(bits(err[i]), expected)
                            << c.name << ", " << path.name << ", windows of " << tp.windowBytes
                            << " bytes, min tiled " << tp.minTiledComponents << ", " << blocks << " blocks, slot " << i;
                        ASSERT_EQ(copied[i], i < want.size() ? ir[i] : static_cast<Index>(12345))
                            << c.name << ", row index of slot " << i;
                    }
                }
        }
    }
}

// A range without slots (a block of empty columns) is given no scratch: the
// sweep touches nothing, on every path, whatever the component count.
TYPED_TEST(Kernels, EmptyRangeNeedsNoScratch)
{
    using Index = TypeParam;
    const Index ir[] = {0, 1, 0};
    const Index jc[] = {0, 2, 2, 3};
    const double A[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, S[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const double X[] = {1, 2, 3};
    for (const Path &path : kPaths) {
        if (!runs(path))
            continue;
        for (Index k : {Index(1), Index(3), Index(5)}) {
            double err[3] = {7, 7, 7};
            Index copied[3] = {9, 9, 9};
            const obs_kernels::TResidualInputs<Index> in = {A, S, X, err, ir, jc, k, 2, copied};
            obs_kernels::ResidualTiles<Index>(path.path, in, nullptr, 0, 2, 2, 1);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(err[i], 7.0) << path.name << ", k " << k << ", slot " << i;
                EXPECT_EQ(copied[i], Index(9)) << path.name << ", k " << k << ", slot " << i;
            }
        }
    }
}

// The cases meant to tile do tile with the small settings (several windows),
// so the tiled sweep is what they test.
TEST(KernelTiles, SmallSettingsTileTheTiledCases)
{
    for (const Case &c : kCases) {
        const std::string name = c.name;
        if (name.find("tiled") == std::string::npos)
            continue;
        const double entries = c.density * static_cast<double>(c.m * c.n);
        const auto rows = obs_kernels::ChooseWindow<std::uint64_t>(c.m, c.k, static_cast<std::uint64_t>(entries),
                                                                   c.n, kSettings[1]);
        EXPECT_LT(rows, c.m) << name;
    }
    // Fewer components than minTiledComponents, or A's rows all within the
    // window: one window.
    EXPECT_EQ(obs_kernels::ChooseWindow<std::uint64_t>(20000, 20, 100000, 100), 20000u);
    EXPECT_EQ(obs_kernels::ChooseWindow<std::uint64_t>(300, 200, 100000, 100), 300u);
    EXPECT_LT(obs_kernels::ChooseWindow<std::uint64_t>(20000, 200, 1000000, 100), 20000u);
}

// The rows of A are asked for ahead where a call's one window outgrows the
// caches: sooner for sums of 12 to 31 components than for shorter ones, and
// never in windows.
TEST(KernelTiles, AsksAheadBeyondTheCaches)
{
    EXPECT_TRUE(obs_kernels::AsksAhead<std::uint64_t>(100000, 20));
    EXPECT_TRUE(obs_kernels::AsksAhead<std::uint64_t>(5000, 20));
    EXPECT_FALSE(obs_kernels::AsksAhead<std::uint64_t>(1000, 20));
    EXPECT_FALSE(obs_kernels::AsksAhead<std::uint64_t>(20000, 10));
    EXPECT_TRUE(obs_kernels::AsksAhead<std::uint64_t>(400000, 10));
    EXPECT_FALSE(obs_kernels::AsksAhead<std::uint64_t>(400000, 3));
    EXPECT_FALSE(obs_kernels::AsksAhead<std::uint64_t>(20000, 200));
}

// The row-major copy holds A(r,k) at r * numComponents + k.
TEST(KernelTiles, RowsOfA)
{
    const double A[] = {1, 2, 3, 4, 5, 6}; // 3 x 2, column-major
    double rows[6] = {};
    obs_kernels::CopyRowsOfA<std::uint32_t>(A, 3, 2, rows);
    const double want[] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rows[i], want[i]) << i;
    EXPECT_EQ(obs_kernels::RowsOfABytes<std::uint32_t>(3, 2), 48u);
    EXPECT_EQ(obs_kernels::RowsOfABytes<std::uint32_t>(3, 1), 0u);
    EXPECT_EQ(obs_kernels::RowsOfA<std::uint32_t>(A, rows, 1), A);
}

TYPED_TEST(Kernels, VarianceBitIdenticalToPlainChain)
{
    using Index = TypeParam;
    for (size_t ci = 0; ci < std::size(kCases); ++ci) {
        const Case &c = kCases[ci];
        const Problem p = make_case(c, 5000 + ci);
        const std::vector<Index> ir = as_index<Index>(p.x.ir), jc = as_index<Index>(p.x.jc);
        const std::vector<double> want = reference_residual(p);
        for (const Path &path : kPaths) {
            if (!runs(path))
                continue;
            for (int mode : {obs_kernels::kVarianceSA, obs_kernels::kVarianceS})
                for (int blocks : {1, 3}) {
                    std::vector<double> err(ir.size(), from_bits(standin::kSentinelBits));
                    std::vector<double> rowsA(c.m * c.k), rowsVarA(c.m * c.k);
                    obs_kernels::CopyRowsOfA(p.a.values.data(), c.m, c.k, rowsA.data());
                    obs_kernels::CopyRowsOfA(p.varA.values.data(), c.m, c.k, rowsVarA.data());
                    const obs_kernels::TVarianceInputs<Index> in = {
                        p.s.values.data(), p.x.values.data(), err.data(),    p.varS.values.data(),
                        ir.data(),         jc.data(),         static_cast<Index>(c.k), static_cast<Index>(c.m),
                        {rowsA.data(), rowsVarA.data(), c.k, 1, false}, nullptr, true};
                    for (int b = 0; b < blocks; ++b) {
                        const oracle::BlockRange r = oracle::block_columns(c.n, blocks, b);
                        const double cost = obs_kernels::VarianceEntries(
                            path.path, mode, in, jc[r.firstColumn], jc[r.endColumn],
                            static_cast<Index>(r.firstColumn));
                        ASSERT_EQ(bits(cost), bits(reference_cost(p, mode, r.firstColumn, r.endColumn)))
                            << c.name << ", " << path.name << ", mode " << mode << ", block " << b
                            << " of " << blocks;
                    }
                    for (size_t i = 0; i < err.size(); ++i) {
                        const std::uint64_t expected =
                            i < want.size() ? bits(want[i]) : standin::kSentinelBits;
                        ASSERT_EQ(bits(err[i]), expected)
                            << c.name << ", " << path.name << ", mode " << mode << ", slot " << i;
                    }
                }
        }
    }
}

// Differences that compare equal to zero (also -0.0) are stored as 1e-15;
// all others as computed.
TYPED_TEST(Kernels, CentringReplacesZeros)
{
    using Index = TypeParam;
    const double X[] = {3.0, 2.0, -0.0, 0.5, 1e-300};
    const Index ir[] = {0, 1, 2, 0, 2, 99};
    const double Mu[] = {1.0, 2.0, 0.0};
    const double want[] = {2.0, 1e-15, 1e-15, -0.5, 1e-300};
    double Xc[6] = {0, 0, 0, 0, 0, 42.0};
    obs_kernels::CenterEntries<Index>(X, Mu, Xc, ir, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bits(Xc[i]), bits(want[i])) << "slot " << i;
    EXPECT_EQ(Xc[5], 42.0) << "a spare slot was written";
    EXPECT_EQ(bits(1e-15), 0x3CD203AF9EE75616ULL);
}

} // namespace
