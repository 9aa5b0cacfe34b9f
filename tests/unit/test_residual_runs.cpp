// The residual kernels called directly, on every path this processor runs
// (portable, SSE2, AVX2): bit for bit the plain sums, with tiling engaged
// (many entries per column, rows sorted or in random order, component counts
// on both sides of the range boundaries, windows cut inside a column), over
// the whole matrix and over the column blocks the driver would form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "residual_runs.h"
#include "test_support.h"

using namespace obstest;

namespace {

// One set of kernels to test. The available flag is decided at run time, so a path compiled into
// the build can still be listed on a processor that cannot run it; the test body must look at the
// flag before it calls the kernels.
struct Path {
    const char *name;
    obs_runs::TKernels kernels;
    bool available;
};

// Lists the portable path first and adds the vector paths only in builds with OBS_X86_KERNELS. An
// unsupported path stays in the list, so a position means the same path in the test body, in
// case_name and in the instantiation's range.
std::vector<Path> paths()
{
    std::vector<Path> p = {{"portable", obs_runs::kPortableKernels, true}};
#if defined(OBS_X86_KERNELS)
    p.push_back({"sse2", obs_runs::kSse2Kernels, __builtin_cpu_supports("sse2") != 0});
    p.push_back({"avx2", obs_runs::kAvx2Kernels, __builtin_cpu_supports("avx2") != 0});
#endif
    return p;
}

struct Case {
    const char *name;
    size_t m, n, k;
    double density;
    bool sortedRows;
};

// A case's position seeds its data (4000 + index), so inserting or reordering rows changes the
// matrices of those after it. The names matter too: they become test names, and "tiled", "untiled"
// or "range" in one selects what TiledCasesUseSeveralWindows expects of it.
const Case kCases[] = {
    {"k0", 700, 9, 0, 0.3, true},
    {"k1", 700, 9, 1, 0.3, true},
    {"k3", 2000, 11, 3, 0.3, false},
    {"k4_tiled", 2000, 13, 4, 0.3, true},
    {"k4_tiled_random_rows", 2000, 13, 4, 0.3, false},
    {"k10_tiled", 1500, 17, 10, 0.4, true},
    {"k31_one_range", 900, 7, 31, 0.5, true},
    {"k32_range_edge", 900, 7, 32, 0.5, false},
    {"k33_two_ranges", 900, 7, 33, 0.5, true},
    {"k70_three_ranges_random_rows", 700, 6, 70, 0.6, false},
    {"sparse_columns_untiled", 3000, 40, 12, 0.002, true},
    {"many_columns", 400, 300, 6, 0.1, true},
};

class ResidualRuns : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(ResidualRuns, BitIdenticalToPlainSums)
{
    const Case &c = kCases[std::get<0>(GetParam())];
    const Path path = paths()[std::get<1>(GetParam())];
    // Skipping has to come before any kernel call, because an unsupported instruction would end
    // the whole test program.
    if (!path.available)
        GTEST_SKIP() << path.name << " not supported by this processor";

    auto rng = seeded_engine(4000 + std::get<0>(GetParam()));
    Sparse xs = random_sparse(rng, c.m, c.n, c.density, {1}, 3);
    // Only the row indices are sorted; the values stay where they are. That is harmless while the
    // values are random, but it must precede the -0.0 step below, which picks slots by their final
    // row.
    if (c.sortedRows)
        for (size_t col = 0; col < c.n; ++col)
            std::sort(xs.ir.begin() + static_cast<std::ptrdiff_t>(xs.jc[col]),
                      xs.ir.begin() + static_cast<std::ptrdiff_t>(xs.jc[col + 1]));
    Dense as = random_dense(rng, c.m, c.k);
    const Dense ss = random_dense(rng, c.k, c.n);
    // Row 0 of A holds negative zeros and X holds -0.0 there: a sum that did
    // not start from +0.0 would turn -0.0 - (+0.0) into +0.0.
    for (size_t k = 0; k < c.k; ++k)
        as.values[k * c.m] = -0.0;
    for (size_t i = 0; i < xs.numStored(); ++i)
        if (xs.ir[i] == 0)
            xs.values[i] = -0.0;

    const Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    const std::vector<double> want = oracle::residual(X.get(), A.get(), S.get());
    // The shape is computed only to be printed; the kernel call below is not handed it.
    const obs_runs::TTileShape shape =
        obs_runs::ChooseTiles(static_cast<mwIndex>(c.m), static_cast<mwIndex>(c.k),
                              static_cast<mwIndex>(xs.numStored()), static_cast<mwIndex>(c.n));
    std::printf("[ shape    ] windowRows %lu rangeComponents %lu\n",
                static_cast<unsigned long>(shape.windowRows),
                static_cast<unsigned long>(shape.rangeComponents));

    for (int blocks : {1, 2, 5}) {
        // A fresh array for each block count, so a slot that one split misses shows the sentinel
        // rather than a result left by the previous split.
        std::vector<double> err(xs.ir.size(), from_bits(standin::kSentinelBits));
        for (int b = 0; b < blocks; ++b) {
            const oracle::BlockRange r = oracle::block_columns(c.n, blocks, b);
            const obs_runs::TRunInputs in = {as.values.data(), ss.values.data(), xs.values.data(),
                                             err.data(), xs.ir.data(), static_cast<mwIndex>(c.k),
                                             static_cast<mwIndex>(c.m)};
            // Slot bounds and first column are positions in the whole matrix, so all blocks share
            // one err array and each covers the slots from jc[firstColumn] up to, not including,
            // jc[endColumn].
            obs_runs::ResidualTiles(path.kernels, in, xs.jc.data(), xs.jc[r.firstColumn],
                                    xs.jc[r.endColumn], static_cast<mwIndex>(r.firstColumn));
        }
        for (size_t i = 0; i < err.size(); ++i) {
            // Slots past the oracle's results are spare and must still hold the sentinel.
            // Comparing bits tells -0.0 from +0.0, which == would not.
            const std::uint64_t expected = i < want.size() ? bits(want[i]) : standin::kSentinelBits;
            ASSERT_EQ(bits(err[i]), expected) << "slot " << i << ", " << blocks << " blocks";
        }
    }
}

// Joins case and path, as in "k0_portable". GoogleTest needs these names unique and made of
// letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info)
{
    return std::string(kCases[std::get<0>(info.param)].name) + "_" +
           paths()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(CasesAndPaths, ResidualRuns,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)),
                                            ::testing::Range<size_t>(0, paths().size())),
                         case_name);

// The cases above that are meant to tile do tile, so the tiled sweep is what
// they test.
TEST(ResidualRuns, TiledCasesUseSeveralWindows)
{
    for (const Case &c : kCases) {
        const std::string name = c.name;
        // "untiled" contains "tiled", so that case passes this filter too and is told apart below.
        if (name.find("tiled") == std::string::npos && name.find("range") == std::string::npos)
            continue;
        // The expected entry count stands in for a generated matrix: sparse_columns_untiled gives
        // 0.002 * 3000 * 40, about 240 entries.
        const double entries = c.density * static_cast<double>(c.m * c.n);
        const obs_runs::TTileShape shape = obs_runs::ChooseTiles(
            static_cast<mwIndex>(c.m), static_cast<mwIndex>(c.k), static_cast<mwIndex>(entries),
            static_cast<mwIndex>(c.n));
        // A window as tall as the matrix means a single window, hence no tiling.
        if (name.find("untiled") != std::string::npos)
            EXPECT_EQ(shape.windowRows, static_cast<mwIndex>(c.m)) << name;
        else
            EXPECT_LT(shape.windowRows, static_cast<mwIndex>(c.m)) << name;
    }
}

} // namespace
