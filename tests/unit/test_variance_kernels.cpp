// The variance kernels' residual and running cost, bit for bit the plain
// chain of the oracle, on every path this processor runs and every index
// width, with A and varA in each layout (separate row-major copies, the
// call's planned copy, in place), on data made to hit each case where a
// chunk's binade sum must give way to the chain: negative terms, terms
// halfway between two multiples of the grid, costs that leave their binade
// (growing past it, jumping over several at once, or falling below it with
// varS's sign bits clear and varA negative), a starting cost of zero, of
// exactly a power of two, tiny or subnormal, costs that overflow, NaN and
// infinite values anywhere, subnormal terms beside normal ones, with and
// without variances of a set sign bit (without, the chunks need not test the
// terms' signs); and on plain data, with entry groups that span columns and
// chunks cut by the block's end. The row indices of a block's slots are
// copied into the result's, and no other slot is touched. Then every
// rounding mode, the share of chunks the binade sum takes on plain data, and
// mode 2's terms taken scaled at the edges of the grids where that is exact
// and just beyond them.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "oracle.h"
#include "residual_tiles.h"
#include "kernel_paths.h"
#include "test_support.h"
#include "variance_terms.h"

using namespace obstest;

namespace {

enum class Kind {
    Fit,
    Ties,
    Negative,
    FallingAcross,
    Jumps,
    Tiny,
    Subnormal,
    Huge,
    Special,
    SpecialNonNegative,
    PowerOfTwo
};

struct Case {
    const char *name;
    Kind kind;
    size_t m, n, k;
    double density;
};

const Case kCases[] = {
    {"fit_k1", Kind::Fit, 300, 40, 1, 0.3},
    {"fit_k10", Kind::Fit, 400, 60, 10, 0.2},
    {"fit_sparse_columns_k6", Kind::Fit, 2000, 300, 6, 0.001},
    {"ties_k3", Kind::Ties, 300, 50, 3, 0.5},
    {"ties_k13", Kind::Ties, 200, 40, 13, 0.4},
    {"negative_k5", Kind::Negative, 300, 50, 5, 0.3},
    {"falling_across_2^30_k1", Kind::FallingAcross, 256, 40, 1, 1.0},
    {"jumps_k7", Kind::Jumps, 300, 60, 7, 0.3},
    {"tiny_k4", Kind::Tiny, 300, 40, 4, 0.3},
    {"subnormal_k6", Kind::Subnormal, 300, 40, 6, 0.3},
    {"huge_k5", Kind::Huge, 300, 40, 5, 0.3},
    {"special_k9", Kind::Special, 300, 40, 9, 0.3},
    {"special_non_negative_k6", Kind::SpecialNonNegative, 300, 40, 6, 0.4},
    {"power_of_two_k4", Kind::PowerOfTwo, 64, 12, 4, 1.0},
};

struct Problem {
    Sparse x;
    Dense a, s, varA, varS;
};

// A value of a kind: a mean (A, S) or a variance (varA, varS).
double value(std::mt19937_64 &rng, Kind kind, bool variance)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double u = unit(rng), v = unit(rng);
    switch (kind) {
    case Kind::Ties:
        // Integers: the cost passes 2^53 within a few chunks, and from then
        // on every odd term (and more) lies halfway on the grid.
        return variance ? std::floor(v * 1099511627776.0) : std::floor(7.0 * v) - 3.0;
    case Kind::Negative:
        return 2.0 * v - 1.0;
    case Kind::Jumps:
        return variance ? std::ldexp(v, static_cast<int>(121.0 * u) - 60) : 2.0 * v - 1.0;
    case Kind::Tiny:
        return variance ? std::ldexp(v, -960 - static_cast<int>(81.0 * u)) : 2.0 * v - 1.0;
    case Kind::Subnormal:
        if (u < 0.05)
            return std::ldexp(v, -1074 + static_cast<int>(80.0 * unit(rng))); // subnormal or tiny
        return variance ? v : 2.0 * v - 1.0;
    case Kind::Huge:
        return variance ? std::ldexp(v, 900 + static_cast<int>(121.0 * u)) : 2.0 * v - 1.0;
    case Kind::Special:
        if (u < 0.01)
            return v < 0.3 ? std::numeric_limits<double>::infinity()
                           : v < 0.6 ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
        return variance ? v : 2.0 * v - 1.0;
    default:
        if (u < 0.01)
            return variance ? 0.0 : (v < 0.5 ? 0.0 : -0.0);
        return variance ? v : 2.0 * v - 1.0;
    }
}

Dense values(std::mt19937_64 &rng, Kind kind, size_t m, size_t n, bool variance)
{
    Dense d{m, n, std::vector<double>(m * n)};
    for (double &v : d.values)
        v = value(rng, kind, variance);
    return d;
}

// Every term 1, so that the cost after the first chunk (256 slots of 4
// components) is 1024 = 2^10 exactly; the next chunk's first column's terms
// are -3 * 2^-45, which from 2^10 take the cost down the finer grid below it
// (from any other cost of that binade they would leave it unchanged).
Problem power_of_two(const Case &c)
{
    Problem p;
    p.x = Sparse{c.m, c.n, {0}, {}, {}};
    for (size_t col = 0; col < c.n; ++col) {
        for (size_t r = 0; r < c.m; ++r) {
            p.x.ir.push_back(r);
            p.x.values.push_back(0.5);
        }
        p.x.jc.push_back(p.x.ir.size());
    }
    p.a = Dense{c.m, c.k, std::vector<double>(c.m * c.k, 1.0)};
    p.s = Dense{c.k, c.n, std::vector<double>(c.k * c.n, 0.0)};
    p.varA = Dense{c.m, c.k, std::vector<double>(c.m * c.k, 0.0)};
    p.varS = Dense{c.k, c.n, std::vector<double>(c.k * c.n, 1.0)};
    for (size_t q = 0; q < c.k; ++q)
        p.varS.values[4 * c.k + q] = -3.0 * std::ldexp(1.0, -45); // column 4: slots 256 .. 319
    return p;
}

// Every column full, a chunk per column; varS without a sign bit set, varA
// +1 in the first half of the rows and -1.1 in the second. Column 0's terms
// (a*a + va) * 2^20 bring the cost to about 2^30 + 30; in the next columns
// (terms va * s*s) it rises and falls by about 70 and drifts down by about 7,
// so that it falls below 2^30 within a chunk, with terms so small beside the
// cost that none is halfway on its grid.
Problem falling_across(const Case &c, std::uint64_t seed)
{
    auto rng = seeded_engine(seed);
    std::uniform_real_distribution<double> unit(0.5, 1.0);
    Problem p;
    p.x = Sparse{c.m, c.n, {0}, {}, {}};
    for (size_t col = 0; col < c.n; ++col) {
        for (size_t r = 0; r < c.m; ++r) {
            p.x.ir.push_back(r);
            p.x.values.push_back(unit(rng));
        }
        p.x.jc.push_back(p.x.ir.size());
    }
    p.a = Dense{c.m, 1, std::vector<double>(c.m, 2.0)};
    p.a.values[0] = std::sqrt(4.0 + 30.0 * std::ldexp(1.0, -20));
    p.varA = Dense{c.m, 1, std::vector<double>(c.m, 1.0)};
    for (size_t r = c.m / 2; r < c.m; ++r) {
        p.a.values[r] = std::sqrt(4.1); // a*a + va = 3 here, 5 in the first half
        p.varA.values[r] = -1.1;
    }
    p.s = Dense{1, c.n, std::vector<double>(c.n)};
    p.varS = Dense{1, c.n, std::vector<double>(c.n, 0.0)};
    p.varS.values[0] = std::ldexp(1.0, 20);
    for (size_t col = 1; col < c.n; ++col)
        p.s.values[col] = unit(rng);
    return p;
}

Problem make_case(const Case &c, std::uint64_t seed)
{
    if (c.kind == Kind::PowerOfTwo)
        return power_of_two(c);
    if (c.kind == Kind::FallingAcross)
        return falling_across(c, seed);
    auto rng = seeded_engine(seed);
    Problem p;
    p.x = random_sparse(rng, c.m, c.n, c.density, {2}, 3);
    p.a = values(rng, c.kind, c.m, c.k, false);
    p.s = values(rng, c.kind, c.k, c.n, false);
    p.varA = values(rng, c.kind, c.m, c.k, true);
    p.varS = values(rng, c.kind, c.k, c.n, true);
    if (c.kind == Kind::SpecialNonNegative) {
        // No variance has its sign bit set (the chunks then test no term's
        // sign), and a few values far into each of three blocks are infinite
        // or NaN: -Inf in S (an infinite term in mode 1), +Inf and NaN in varS.
        const double inf = std::numeric_limits<double>::infinity();
        for (double &v : p.varS.values)
            v = std::fabs(v);
        for (double &v : p.varA.values)
            v = std::fabs(v);
        p.s.values[5 * c.k + 1] = -inf;
        p.varS.values[8 * c.k] = inf;
        p.varS.values[20 * c.k + 2] = std::numeric_limits<double>::quiet_NaN();
        p.varS.values[34 * c.k + 1] = inf;
    }
    return p;
}

// The kernel on problem p (m x n, k components) bit for bit the oracle's
// chain in the rounding mode in force (which the kernel is told, as a module
// tells it), on every path, every layout of A and varA, both cost modes, in
// one block and in three.
template <class Index>
void expect_chain_bits(const std::string &name, const Problem &p)
{
    const size_t m = p.x.m, n = p.x.n, k = p.a.n;
    const bool toNearest = std::fegetround() == FE_TONEAREST;
    const Array X = make_sparse(p.x), A = make_dense(p.a), S = make_dense(p.s);
    const Array VS = make_dense(p.varS), VA = make_dense(p.varA);
    const oracle::Args args{X.get(), A.get(), S.get(), VS.get(), VA.get()};
    const std::vector<double> want = oracle::residual(X.get(), A.get(), S.get());
    const std::vector<size_t> columns = oracle::entry_columns(X.get());
    const std::vector<Index> ir = as_index<Index>(p.x.ir), jc = as_index<Index>(p.x.jc);
    // The rows of A and varA as two copies, as the call's plan lays them when
    // it makes its copy (each row of A followed by that of varA in mode 1),
    // and A and varA read in place, as the plan leaves them when the entries
    // do not repay a copy.
    std::vector<double> separate(2 * m * k), planned(2 * m * k);
    obs_kernels::CopyRowsOfA(p.a.values.data(), m, k, separate.data());
    obs_kernels::CopyRowsOfA(p.varA.values.data(), m, k, separate.data() + m * k);
    struct Layout {
        const char *name;
        bool copied; // through the plan; otherwise the separate copies
        bool made;
    };
    const Layout layouts[] = {{"separate rows", false, true}, {"planned copy", true, true}, {"in place", true, false}};
    auto rows_of = [&](const Layout &layout, int mode) {
        if (!layout.copied)
            return obs_kernels::TVarianceRows{separate.data(), separate.data() + m * k, k, 1, false};
        obs_kernels::TVarianceCopy plan = obs_kernels::PlanVarianceCopy(mode, m, k, m);
        plan.made = layout.made;
        if (plan.made)
            obs_kernels::MakeVarianceCopy(plan, p.a.values.data(), p.varA.values.data(), planned.data());
        return obs_kernels::VarianceRowsOf(plan, p.a.values.data(), p.varA.values.data(), planned.data());
    };
    for (const Path &path : kPaths) {
        if (!obs_kernels::PathAvailable(path.path))
            continue;
        for (const Layout &layout : layouts)
            for (int mode : {obs_kernels::kVarianceSA, obs_kernels::kVarianceS})
                for (int blocks : {1, 3}) {
                    const std::string where = name + ", " + path.name + ", " + layout.name + ", " +
                                              oracle::cost_mode_name(mode) + ", " + std::to_string(blocks) +
                                              " blocks";
                    std::vector<double> err(ir.size(), from_bits(standin::kSentinelBits));
                    std::vector<Index> copied(ir.size(), static_cast<Index>(12345));
                    const obs_kernels::TVarianceInputs<Index> in = {
                        p.s.values.data(), p.x.values.data(),     err.data(),           p.varS.values.data(),
                        ir.data(),         jc.data(),             static_cast<Index>(k), static_cast<Index>(m),
                        rows_of(layout, mode), copied.data(),     toNearest};
                    for (int b = 0; b < blocks; ++b) {
                        const oracle::BlockRange r = oracle::block_columns(n, blocks, b);
                        const size_t first = p.x.jc[r.firstColumn], end = p.x.jc[r.endColumn];
                        const double cost = obs_kernels::VarianceEntries(path.path, mode, in, jc[r.firstColumn],
                                                                         jc[r.endColumn],
                                                                         static_cast<Index>(r.firstColumn));
                        const double expected = oracle::variance_cost(args, mode, columns, first, end);
                        ASSERT_TRUE(oracle::same_value(cost, expected))
                            << where << ", block " << b << ": cost " << cost << " (bits " << std::hex << bits(cost)
                            << "), the chain gives " << expected << " (bits " << bits(expected) << ")";
                    }
                    for (size_t i = 0; i < err.size(); ++i) {
                        if (i < want.size()) {
                            ASSERT_TRUE(oracle::same_value(err[i], want[i])) << where << ", slot " << i;
                            ASSERT_EQ(copied[i], ir[i]) << where << ", row index of slot " << i;
                        } else {
                            ASSERT_EQ(bits(err[i]), standin::kSentinelBits) << where << ", spare slot " << i;
                            ASSERT_EQ(copied[i], static_cast<Index>(12345)) << where << ", spare slot " << i;
                        }
                    }
                }
    }
}

template <class Index>
class VarianceKernels : public ::testing::Test {};

TYPED_TEST_SUITE(VarianceKernels, IndexTypes);

TYPED_TEST(VarianceKernels, BitIdenticalToThePlainChain)
{
    for (size_t ci = 0; ci < std::size(kCases); ++ci)
        expect_chain_bits<TypeParam>(kCases[ci].name, make_case(kCases[ci], 7100 + ci));
}

// Mode 2 in one row of 512 columns, one entry each, A = 1, S = 1: the first
// chunk's terms (3, then 255 ones) bring the cost to 258, the second chunk's
// 256 terms of 2^-46 (a quarter of 258's grid unit) leave it there to nearest
// and add a unit each upward.
Problem quarter_units()
{
    Problem p;
    p.x = Sparse{1, 512, {0}, {}, {}};
    for (size_t col = 0; col < 512; ++col) {
        p.x.ir.push_back(0);
        p.x.values.push_back(1.0);
        p.x.jc.push_back(col + 1);
    }
    p.a = Dense{1, 1, {1.0}};
    p.varA = Dense{1, 1, {0.5}};
    p.s = Dense{1, 512, std::vector<double>(512, 1.0)};
    p.varS = Dense{1, 512, std::vector<double>(512, 1.0)};
    p.varS.values[0] = 3.0;
    for (size_t col = 256; col < 512; ++col)
        p.varS.values[col] = std::ldexp(1.0, -46);
    return p;
}

// Every rounding mode: the kernel's bits are the chain's in that mode, on the
// data above and on cases of plain, tied, negative and tiny terms.
TEST(VarianceKernelRounding, EveryModeGivesThatModesChain)
{
    const struct {
        const char *name;
        int mode;
    } modes[] = {{"to nearest", FE_TONEAREST}, {"upward", FE_UPWARD}, {"downward", FE_DOWNWARD},
                 {"toward zero", FE_TOWARDZERO}};
    for (const auto &m : modes) {
        ASSERT_EQ(std::fesetround(m.mode), 0);
        expect_chain_bits<mwIndex>(std::string("quarter units, ") + m.name, quarter_units());
        for (size_t ci : {1, 3, 5, 6, 8})
            expect_chain_bits<mwIndex>(std::string(kCases[ci].name) + ", " + m.name, make_case(kCases[ci], 7100 + ci));
        std::fesetround(FE_TONEAREST);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// On ordinary data most chunks are summed on the grid (refused only where the
// cost grows into the next binade, and then left to the chain for a while),
// on every path and both modes;
// in any other rounding mode none is started.
TEST(VarianceKernelChunks, OrdinaryDataTakesTheBinadeSum)
{
    const Case c = {"fit_k6", Kind::Fit, 2000, 400, 6, 0.1}; // about 310 chunks
    const Problem p = make_case(c, 7200);
    std::vector<double> rows(2 * c.m * c.k), err(p.x.values.size());
    for (const Path &path : kPaths) {
        if (!runs(path))
            continue;
        for (int mode : {obs_kernels::kVarianceSA, obs_kernels::kVarianceS})
            for (bool toNearest : {true, false}) {
                const obs_kernels::TVarianceCopy plan = obs_kernels::PlanVarianceCopy(mode, c.m, c.k, c.m);
                obs_kernels::MakeVarianceCopy(plan, p.a.values.data(), p.varA.values.data(), rows.data());
                const obs_kernels::TVarianceInputs<mwIndex> in = {
                    p.s.values.data(), p.x.values.data(), err.data(), p.varS.values.data(), p.x.ir.data(),
                    p.x.jc.data(),     static_cast<mwIndex>(c.k), static_cast<mwIndex>(c.m),
                    obs_kernels::VarianceRowsOf(plan, p.a.values.data(), p.varA.values.data(), rows.data()),
                    nullptr,           toNearest};
                const obs_kernels::binade::TChunkCounts before = obs_kernels::binade::gChunkCounts;
                obs_kernels::VarianceEntries<mwIndex>(path.path, mode, in, 0, p.x.numStored(), 0);
                const obs_kernels::binade::TChunkCounts &after = obs_kernels::binade::gChunkCounts;
                const long chunks = static_cast<long>((p.x.numStored() + 255) / 256);
                const long accepted = after.accepted - before.accepted, refused = after.refused - before.refused;
                const std::string where = std::string(path.name) + ", " + oracle::cost_mode_name(mode);
                if (toNearest) {
                    EXPECT_GE(4 * accepted, 3 * chunks) << where << ": " << accepted << " of " << chunks << ", refused " << refused;
                    EXPECT_LE(refused, 20) << where;
                } else {
                    EXPECT_EQ(accepted + refused, 0) << where;
                }
            }
    }
}

// Mode 2's terms taken scaled (varS read times 1/u, binade_sum.h) at the
// edges of the grids where that is exact, 1/u = 2^1020 and 1/u = 1, and just
// beyond, 2^1021 and 1/2, where a term exists that scaled would be accepted
// with the wrong integer. The first chunk (slot 0's term c0, every other term
// zero) brings the cost to c0, an odd multiple of u; the second chunk's one
// term that is not zero, (a*a)*vs in component q, is in the binade of c0
//   at 2^1020: fl(a*a*vs) = 2^-1022 = u/4 (rounded up from a subnormal
//              product, which scaled lies a little below);
//   at 2^1021: the same term, now u/2: a tie, so the chain rounds up to the
//              even c0 + u, where the scaled term (below 1/2) would leave c0;
//   at 1:      fl(a*a*vs) = 1 = u, vs subnormal;
//   at 1/2:    the same term, now u/2, a tie; scaled, vs/2 loses vs's last
//              bit, and the term lies below 1/2 again.
// The second chunk's entries lie in one column (Shared groups) or one per
// column; q is in a group's full step, its half step, its last single
// component (k = 7).
struct ScaledEdge {
    const char *name;
    double start; // c0
    double a, vs;
    bool scaled; // the chunk takes its terms scaled
};

const ScaledEdge kScaledEdges[] = {
    {"1/u = 2^1020", std::ldexp(1.0, -968) + std::ldexp(1.0, -1020), 0x1.0608a56149133p+0, 0x0.f45897dff28a2p-1022, true},
    {"1/u = 2^1021", std::ldexp(1.0, -969) + std::ldexp(1.0, -1021), 0x1.0608a56149133p+0, 0x0.f45897dff28a2p-1022, false},
    {"1/u = 1", std::ldexp(1.0, 52) + 1.0, 0x1.22d8bad110dc7p+511, 0x0.c654e39f7069dp-1022, true},
    {"1/u = 1/2", std::ldexp(1.0, 53) + 2.0, 0x1.22d8bad110dc7p+511, 0x0.c654e39f7069dp-1022, false},
};

Problem scaled_edge(const ScaledEdge &edge, bool shared, size_t q)
{
    const size_t m = 256, k = 7, special = 5; // the special entry's row
    Problem p;
    p.x = Sparse{m, 0, {0}, {}, {}};
    auto column = [&](size_t firstRow, size_t rows) {
        for (size_t r = firstRow; r < firstRow + rows; ++r) {
            p.x.ir.push_back(r);
            p.x.values.push_back(0.5);
        }
        p.x.jc.push_back(p.x.ir.size());
        ++p.x.n;
    };
    column(0, 1);   // slot 0: the term c0
    column(0, 255); // slots 1 .. 255
    if (shared)
        column(0, m); // the second chunk
    else
        for (size_t r = 0; r < m; ++r)
            column(r, 1);
    const size_t specialColumn = shared ? 2 : 2 + special;
    p.a = Dense{m, k, std::vector<double>(m * k, 1.0)};
    p.a.values[special + q * m] = edge.a;
    p.s = Dense{k, p.x.n, std::vector<double>(k * p.x.n, 0.0)};
    p.varA = Dense{m, k, std::vector<double>(m * k, 0.0)};
    p.varS = Dense{k, p.x.n, std::vector<double>(k * p.x.n, 0.0)};
    p.varS.values[0] = edge.start;
    p.varS.values[q + specialColumn * k] = edge.vs;
    return p;
}

TEST(VarianceKernelScaled, EdgesOfTheScaledGrids)
{
    for (const ScaledEdge &edge : kScaledEdges) {
        // The data are what they are made for: the special term's rounding.
        const volatile double a = edge.a, vs = edge.vs;
        const double t = (a * a) * vs, u = std::ldexp(1.0, std::ilogb(edge.start) - 52);
        ASSERT_TRUE(t == u / 4 || t == u || t == u / 2) << edge.name;
        for (bool shared : {true, false})
            for (size_t q : {0, 4, 6}) {
                const std::string name = std::string(edge.name) + (shared ? ", one column" : ", a column each") +
                                         ", component " + std::to_string(q);
                const Problem p = scaled_edge(edge, shared, q);
                expect_chain_bits<mwIndex>(name, p);
                if (::testing::Test::HasFatalFailure())
                    return;
                // The second chunk, on each path: scaled or not as the edge says.
                const size_t m = p.x.m, k = p.a.n;
                std::vector<double> err(p.x.values.size()), rows(m * k);
                obs_kernels::CopyRowsOfA(p.a.values.data(), m, k, rows.data());
                for (const Path &path : kPaths) {
                    if (!runs(path))
                        continue;
                    const obs_kernels::TVarianceInputs<mwIndex> in = {
                        p.s.values.data(), p.x.values.data(), err.data(), p.varS.values.data(), p.x.ir.data(),
                        p.x.jc.data(),     static_cast<mwIndex>(k),       static_cast<mwIndex>(m),
                        obs_kernels::TVarianceRows{rows.data(), nullptr, k, 1, false},
                        nullptr,           true};
                    const obs_kernels::binade::TChunkCounts before = obs_kernels::binade::gChunkCounts;
                    obs_kernels::VarianceEntries<mwIndex>(path.path, obs_kernels::kVarianceS, in, 0,
                                                          p.x.numStored(), 0);
                    const obs_kernels::binade::TChunkCounts &after = obs_kernels::binade::gChunkCounts;
                    EXPECT_EQ(after.scaled - before.scaled, edge.scaled ? 1 : 0) << name << ", " << path.name;
                    EXPECT_EQ(after.accepted - before.accepted, edge.scaled ? 1 : 0) << name << ", " << path.name;
                    EXPECT_EQ(after.refused - before.refused, edge.scaled ? 0 : 1) << name << ", " << path.name;
                }
            }
    }
}

// The data above reach the cases they are made for: the ties and jumps
// cases' chains round many terms to the grid with a tie or leave binades,
// the power-of-two case's cost stands at 2^10 after the first chunk, the
// falling case's just above 2^30 after it and below 2^30 at the end, the
// special and huge cases end in NaN or infinity.
TEST(VarianceKernelData, CasesReachTheirConditions)
{
    auto cost_of = [](const Case &c, size_t slots, int32_t mode = oracle::kVarianceS) {
        const Problem p = make_case(c, 7100 + static_cast<size_t>(&c - kCases));
        const Array X = make_sparse(p.x), A = make_dense(p.a), S = make_dense(p.s);
        const Array VS = make_dense(p.varS), VA = make_dense(p.varA);
        const oracle::Args args{X.get(), A.get(), S.get(), VS.get(), VA.get()};
        const std::vector<size_t> columns = oracle::entry_columns(X.get());
        return oracle::variance_cost(args, mode, columns, 0, slots < columns.size() ? slots : columns.size());
    };
    auto find = [](const char *name) -> const Case & {
        for (const Case &c : kCases)
            if (std::string(c.name) == name)
                return c;
        return kCases[0];
    };
    EXPECT_EQ(cost_of(find("power_of_two_k4"), 256), 1024.0);
    const Case &falling = find("falling_across_2^30_k1");
    const double twoTo30 = std::ldexp(1.0, 30);
    EXPECT_GT(cost_of(falling, 256, oracle::kVarianceSA), twoTo30);
    EXPECT_LT(cost_of(falling, 256, oracle::kVarianceSA), twoTo30 + 40.0);
    EXPECT_LT(cost_of(falling, 256 * falling.n, oracle::kVarianceSA), twoTo30);
    EXPECT_GT(cost_of(find("ties_k3"), 1u << 30), 9007199254740992.0); // past 2^53: integer terms tie
    EXPECT_TRUE(std::isinf(cost_of(find("huge_k5"), 1u << 30)));
    EXPECT_TRUE(std::isnan(cost_of(find("special_k9"), 1u << 30)) ||
                std::isinf(cost_of(find("special_k9"), 1u << 30)));
    EXPECT_LT(cost_of(find("tiny_k4"), 1u << 30), std::ldexp(1.0, -890));
}

} // namespace
