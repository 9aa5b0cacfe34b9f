// The exact chunk sum (binade_sum.h) fed with term streams directly, on every
// path this processor runs: the end it gives, or the chain's when it refuses
// or does not start, is the chain's bits; and it starts, accepts or refuses
// where each guard says. Every edge of the guards: the lowest and highest
// binade of a start and the one beyond each, a start of exactly 2^E, zero,
// subnormal, negative, infinite or NaN; terms halfway on the grid, negative
// (crossing below 2^E), -0.0, subnormal, NaN and infinite, scaled beyond the
// range of doubles; ends in the next binade, exactly at 2^(E+1) and at
// infinity. Then the back-off after refusals, and every rounding mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binade_sum.h"
#include "kernel_paths.h"
#include "oracle.h"
#include "test_support.h"

using namespace obstest;
namespace binade = obs_kernels::binade;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double pow2(int e) { return std::ldexp(1.0, e); }

// The plain chain: c0 + t_1 + t_2 + ... in the current rounding mode.
double chain(double c0, const std::vector<double> &terms)
{
    volatile double c = c0; // formed at run time, in the mode in force
    for (double t : terms)
        c = c + t;
    return c;
}

enum class Outcome { Unstarted, Accepted, Refused, Either };

const char *outcome_name(Outcome o)
{
    switch (o) {
    case Outcome::Unstarted: return "unstarted";
    case Outcome::Accepted: return "accepted";
    case Outcome::Refused: return "refused";
    default: return "accepted or refused";
    }
}

// One chunk through the sum on lanes L: the terms kWidth at a time, the rest
// one at a time, as the kernel feeds them; the end, or the chain's where the
// sum does not give one.
struct TFeed {
    template <class L, bool Signs>
    OBS_ON_PATH static double Chunk(binade::TBinadeSum<L, Signs> &sum, double c0, const std::vector<double> &terms,
                        Outcome &outcome)
    {
        if (!sum.Start(c0)) {
            outcome = Outcome::Unstarted;
            return chain(c0, terms);
        }
        std::size_t i = 0;
        int j = 0;
        for (; i + L::kWidth <= terms.size(); i += L::kWidth, j ^= 1) {
            L t;
            t.Load(terms.data() + i);
            sum.Add(t, j);
        }
        for (; i < terms.size(); ++i, j ^= 1) {
            obs_kernels::TPortableLanes t;
            t.Load(terms.data() + i);
            sum.Add(t, j);
        }
        double cost = c0;
        if (sum.Finish(cost)) {
            outcome = Outcome::Accepted;
            return cost;
        }
        outcome = Outcome::Refused;
        EXPECT_EQ(bits(cost), bits(c0)) << "a refused chunk leaves the cost at its start";
        return chain(c0, terms);
    }

    template <class L>
    OBS_ON_PATH static double Run(const double &c0, const std::vector<double> &terms, const bool &signs,
                      const bool &toNearest, Outcome &outcome)
    {
        if (signs) {
            binade::TBinadeSum<L, true> sum(toNearest);
            return Chunk(sum, c0, terms, outcome);
        }
        binade::TBinadeSum<L, false> sum(toNearest);
        return Chunk(sum, c0, terms, outcome);
    }
};

std::vector<double> repeat(double t, std::size_t n) { return std::vector<double>(n, t); }

std::vector<double> concat(std::vector<double> a, const std::vector<double> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Terms in [0, scale), as a cost's terms of ordinary data.
std::vector<double> ordinary(std::size_t n, double scale, std::uint64_t seed)
{
    auto rng = seeded_engine(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> t(n);
    for (double &v : t)
        v = scale * unit(rng);
    return t;
}

struct StreamCase {
    const char *name;
    double start;
    std::vector<double> terms;
    bool signs;      // whether the sum tests the terms' signs
    Outcome outcome; // to nearest
};

// u = 2^(E-52) of the binade of 2^E.
double unit_of(int E) { return pow2(E - 52); }

const double kLowest = 1.5 * pow2(53 - 1023);  // a start of the lowest binade accepted (E = -970)
const double kBelowLowest = 1.5 * pow2(52 - 1023);
const double kTop = 1.5 * pow2(1023);

std::vector<StreamCase> stream_cases()
{
    const double u0 = unit_of(0), u10 = unit_of(10), uLow = unit_of(-970), uTop = unit_of(1023);
    const double sub = std::numeric_limits<double>::denorm_min();
    return {
        {"ordinary terms", 1.5, ordinary(256, 1e-3, 11), true, Outcome::Accepted},
        {"ordinary terms, signs known clear", 1.5, ordinary(256, 1e-3, 12), false, Outcome::Accepted},
        {"ordinary terms, odd count", 3.25, ordinary(255, 1e-3, 13), true, Outcome::Accepted},
        {"integer multiples of u", 1.5, repeat(3 * u0, 200), true, Outcome::Accepted},
        {"ties to even", 1.5, repeat(u0 / 2, 8), true, Outcome::Refused},
        {"a tie among ordinary terms", 1.5, concat(ordinary(40, 1e-3, 14), {u0 * 2.5}), true, Outcome::Refused},
        {"just off a tie", 1.5, repeat(u0 / 2 + u0 / 1024, 8), true, Outcome::Accepted},
        {"start of exactly 2^E", 1024.0, ordinary(64, 1e-3, 15), true, Outcome::Unstarted},
        {"start 2^E, a small negative term", 1024.0, {-0.3 * u10}, true, Outcome::Unstarted},
        {"start 2^E, the same term", 1024.0 + u10, {-u10, -0.3 * u10}, true, Outcome::Refused},
        {"negative terms crossing below 2^E", 1.0 + u0, {-u0, -0.3 * u0}, true, Outcome::Refused},
        {"negative terms inside the binade", 1.75, repeat(-3 * u0, 16), true, Outcome::Refused},
        {"negative terms below u/2", 1.75, concat(repeat(-0.25 * u0, 16), {u0}), true, Outcome::Either},
        {"-0.0 terms", 1.5, concat(repeat(-0.0, 9), ordinary(9, 1e-6, 16)), true, Outcome::Either},
        {"-0.0 terms, signs known clear", 1.5, concat(repeat(-0.0, 9), ordinary(9, 1e-6, 16)), false,
         Outcome::Either},
        {"crossing into the next binade", 1.875, ordinary(256, 1e-3, 17), true, Outcome::Refused},
        {"ending at exactly 2^(E+1)", 2.0 - 4 * u0, repeat(u0, 4), true, Outcome::Refused},
        {"ending one u below 2^(E+1)", 2.0 - 4 * u0, repeat(u0, 3), true, Outcome::Accepted},
        {"jumping several binades", 1.5, {1e6, 3.0}, true, Outcome::Refused},
        {"zero start", 0.0, ordinary(16, 1.0, 18), true, Outcome::Unstarted},
        {"-0.0 start", -0.0, ordinary(16, 1.0, 18), true, Outcome::Unstarted},
        {"negative start", -1.5, ordinary(16, 1e-3, 19), true, Outcome::Unstarted},
        {"negative start, signs known clear", -1.5, ordinary(16, 1e-3, 19), false, Outcome::Unstarted},
        {"subnormal start", 3 * sub, repeat(sub, 16), true, Outcome::Unstarted},
        {"tiny start below the lowest binade", 3 * pow2(-1004), repeat(pow2(-1010), 768), true,
         Outcome::Unstarted},
        {"start of the binade below the lowest", kBelowLowest, repeat(pow2(-1010), 64), true, Outcome::Unstarted},
        {"start of the lowest binade", kLowest, repeat(pow2(-1010), 64), true, Outcome::Accepted},
        {"lowest binade, subnormal terms", kLowest,
         {sub, uLow / 2 + sub, 3 * sub, uLow - sub, uLow / 2 - sub, 7 * uLow}, true, Outcome::Accepted},
        {"lowest binade, a subnormal tie", kLowest, {sub, uLow / 2, 3 * sub}, true, Outcome::Refused},
        {"lowest binade, terms scaled to infinity", kLowest, {1.0, 4.0}, true, Outcome::Refused},
        {"top binade", kTop, repeat(1.25 * uTop, 10), true, Outcome::Accepted},
        {"top binade, ending at the largest double", std::numeric_limits<double>::max() - 10 * uTop,
         repeat(uTop, 10), true, Outcome::Accepted},
        {"top binade, overflow to infinity", kTop, repeat(pow2(1021), 3), true, Outcome::Refused},
        {"top binade, overflow by one u", std::numeric_limits<double>::max(), {0.75 * uTop}, true,
         Outcome::Refused},
        {"infinite start", kInf, {1.0}, true, Outcome::Unstarted},
        {"NaN start", kNaN, {1.0}, true, Outcome::Unstarted},
        {"NaN start, signs known clear", kNaN, {1.0}, false, Outcome::Unstarted},
        {"a NaN term", 1.5, concat(ordinary(20, 1e-3, 20), {kNaN}), true, Outcome::Refused},
        {"a NaN term, signs known clear", 1.5, concat(ordinary(20, 1e-3, 20), {kNaN}), false, Outcome::Refused},
        {"an infinite term", 1.5, concat({kInf}, ordinary(20, 1e-3, 21)), true, Outcome::Refused},
        {"an infinite term, signs known clear", 1.5, concat({kInf}, ordinary(20, 1e-3, 21)), false,
         Outcome::Refused},
        {"a -infinite term", 1.5, concat(ordinary(20, 1e-3, 22), {-kInf}), true, Outcome::Refused},
        {"huge terms that scale beyond doubles", 1.5 * pow2(-900), {pow2(100), pow2(100)}, true,
         Outcome::Refused},
    };
}

TEST(BinadeSum, StreamsGiveTheChainsBitsAndOutcomes)
{
    for (const StreamCase &c : stream_cases())
        for (const Path &path : kPaths) {
            if (!runs(path))
                continue;
            Outcome outcome = Outcome::Either;
            const double got = obs_kernels::RunOnPath<TFeed>(path.path, c.start, c.terms, c.signs, true, outcome);
            const double want = chain(c.start, c.terms);
            EXPECT_TRUE(oracle::same_value(got, want))
                << c.name << ", " << path.name << ": " << got << " (bits " << std::hex << bits(got)
                << "), the chain gives " << want << " (bits " << bits(want) << ")";
            if (c.outcome != Outcome::Either) {
                EXPECT_EQ(outcome_name(outcome), std::string(outcome_name(c.outcome))) << c.name << ", " << path.name;
            } else {
                EXPECT_NE(outcome, Outcome::Unstarted) << c.name << ", " << path.name;
            }
        }
}

// The starts accepted are exactly the positive normal numbers of the binades
// from 2^-970 up, 2^E itself excepted: each edge and the number beside it.
TEST(BinadeSum, StartsAcceptedAtEachEdge)
{
    const double max = std::numeric_limits<double>::max();
    const struct {
        double start;
        bool accepted;
    } cases[] = {
        {kLowest, true},
        {std::nextafter(pow2(-970), 1.0), true},
        {pow2(-970), false},
        {std::nextafter(pow2(-970), 0.0), false},
        {kBelowLowest, false},
        {std::numeric_limits<double>::min(), false},
        {std::numeric_limits<double>::denorm_min(), false},
        {0.0, false},
        {-0.0, false},
        {1.5, true},
        {1.0, false},
        {std::nextafter(1.0, 2.0), true},
        {std::nextafter(2.0, 1.0), true},
        {-1.5, false},
        {-max, false},
        {std::nextafter(pow2(1023), max), true},
        {pow2(1023), false},
        {max, true},
        {kInf, false},
        {-kInf, false},
        {kNaN, false},
        {-kNaN, false},
    };
    for (const auto &c : cases) {
        binade::TGrid grid;
        EXPECT_EQ(binade::GridOf(c.start, grid), c.accepted) << c.start << " (bits " << std::hex << bits(c.start)
                                                             << ")";
        binade::TBinadeSum<obs_kernels::TPortableLanes, true> sum(true);
        EXPECT_EQ(sum.Start(c.start), c.accepted) << c.start;
        if (c.accepted) {
            const int E = std::ilogb(c.start);
            EXPECT_EQ(grid.unit, unit_of(E)) << c.start;
            EXPECT_EQ(grid.inverse, 1.0 / unit_of(E)) << c.start;
            EXPECT_EQ(grid.limit, E == 1023 ? kInf : pow2(E + 1)) << c.start;
        }
    }
}

// After a refusal the next chunk is tried; after a second in a row the chunks
// go to the chain, one, then 3, 7 and 15 of them between tries (at most 15);
// an accepted chunk starts the count again.
TEST(BinadeSum, BacksOffAfterRefusals)
{
    binade::TBinadeSum<obs_kernels::TPortableLanes, true> sum(true);
    std::string pattern;
    auto chunk = [&](bool tie) {
        Outcome o;
        TFeed::Chunk(sum, 1.5, tie ? repeat(unit_of(0) / 2, 2) : repeat(unit_of(0), 2), o);
        pattern += o == Outcome::Unstarted ? '.' : o == Outcome::Accepted ? 'a' : 'r';
    };
    for (int i = 0; i < 60; ++i)
        chunk(true);
    for (int i = 0; i < 16; ++i)
        chunk(false);
    chunk(true);
    chunk(true);
    chunk(false);
    const std::string fifteen(15, '.');
    const std::string want = "rr.r...r.......r" + fifteen + "r" + fifteen + "r" + std::string(12, '.') + // ties
                             std::string(3, '.') + std::string(13, 'a') + // then plain terms
                             "rr.";
    EXPECT_EQ(pattern, want);
}

// In each rounding mode the result is the chain's in that mode; only to
// nearest is a chunk started. The fault this guards: 258 + 256 terms of u/4
// is 258 to nearest, 258 + 256u upward.
TEST(BinadeSum, EveryRoundingMode)
{
    const struct {
        const char *name;
        int mode;
    } modes[] = {{"to nearest", FE_TONEAREST}, {"upward", FE_UPWARD}, {"downward", FE_DOWNWARD},
                 {"toward zero", FE_TOWARDZERO}};
    const std::vector<std::vector<double>> streams = {repeat(pow2(-46), 256), ordinary(256, 1e-3, 23),
                                                      repeat(unit_of(8) * 0.75, 256)};
    for (const auto &m : modes)
        for (const std::vector<double> &terms : streams)
            for (const Path &path : kPaths) {
                if (!runs(path))
                    continue;
                ASSERT_EQ(std::fesetround(m.mode), 0);
                const bool toNearest = std::fegetround() == FE_TONEAREST;
                Outcome outcome = Outcome::Either;
                const double got = obs_kernels::RunOnPath<TFeed>(path.path, 258.0, terms, true, toNearest, outcome);
                const double want = chain(258.0, terms);
                std::fesetround(FE_TONEAREST);
                EXPECT_EQ(bits(got), bits(want)) << m.name << ", " << path.name << std::hex << ": bits " << bits(got)
                                                 << ", the chain's " << bits(want);
                if (!toNearest) {
                    EXPECT_EQ(outcome, Outcome::Unstarted) << m.name << ", " << path.name;
                }
            }
    EXPECT_EQ(bits(chain(258.0, repeat(pow2(-46), 256))), 0x4070200000000000ull);
}

// The counts that the kernel tests read move with the chunks.
TEST(BinadeSum, CountsChunks)
{
    const binade::TChunkCounts before = binade::gChunkCounts;
    binade::TBinadeSum<obs_kernels::TPortableLanes, true> sum(true);
    Outcome o;
    TFeed::Chunk(sum, 1.5, repeat(unit_of(0), 3), o);
    TFeed::Chunk(sum, 1.5, repeat(unit_of(0) / 2, 3), o);
    TFeed::Chunk(sum, 0.0, repeat(1.0, 3), o);
    EXPECT_EQ(binade::gChunkCounts.accepted - before.accepted, 1);
    EXPECT_EQ(binade::gChunkCounts.refused - before.refused, 1);
    EXPECT_EQ(binade::gChunkCounts.unstarted - before.unstarted, 1);
}

} // namespace
