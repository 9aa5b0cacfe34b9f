// The running cost of the variance kernels formed exactly without waiting on
// the chain of additions: for a chunk of terms t_1 .. t_n added to a start c0
// one after the other, c_i = fl(c_{i-1} + t_i) rounded to nearest, the chunk's
// end c_n from the terms taken in any order, or a refusal, after which the
// caller forms the chunk with the chain itself.
//
// Why it holds. Let c0 lie in the binade [2^E, 2^(E+1)), c0 > 2^E. While the
// running value c stays in that binade it is a multiple of u = 2^(E-52), and
// fl(c + t) is c plus t rounded to the nearest multiple of u, unless t is
// halfway between two of them (the tie would go to the even value, which
// depends on c). So each term scaled by 1/u and rounded to an integer n can
// be summed in any order (exactly, below 2^53), and c0 + u * sum(n) is c_n when
//   - no n is negative: c then never decreases, so it stays in the binade
//     when the end does, and never returns to 2^E itself (below which the
//     grid is finer); a negative term with n = 0 leaves c unchanged (its n
//     is -0.0 on the AVX2 path, which refuses the chunk: the chain then gives
//     the same);
//   - no scaled term lies exactly halfway between two integers;
//   - c0 + u * sum(n) < 2^(E+1).
// A NaN or infinite term makes the sum NaN or infinite, which fails the last
// test. The argument is that of rounding to nearest: in any other rounding
// mode no chunk is started.
//
// How to use, per chunk (Start refuses too while the sum backs off after
// failures, see TBinadeSum):
//
//   if (sum.Start(cost)) {
//       for each term t (lanes of L, or TPortableLanes): sum.Add(t, j);
//       if (!sum.Finish(cost))
//           cost = <the chunk's chain from cost>;
//   } else {
//       cost = <the chunk's chain from cost>;
//   }
//
// Pure computation: no host call, no allocation.
#ifndef OBS_BINADE_SUM_H
#define OBS_BINADE_SUM_H

#include <cstdint>
#include <type_traits>

#include "lanes.h"

namespace obs_kernels {
namespace binade {

// The exponent fields e (E = e - 1023) of the starts accepted. With
// u = 2^(e-1075), 1/u = 2^(1075-e) and 2^(E+1) formed from their fields e-52,
// 2098-e and e+1:
//   - u must be a normal number, field e - 52 >= 1: e >= 53. Then u * sum(n)
//     for an integer sum(n) < 2^53 is exact, and so is c0 + u * sum(n) below
//     2^(E+1). A subnormal term is still scaled exactly (by a power of two,
//     up), and one below u/2 rounds to n = 0, as the chain leaves c unchanged.
//   - 1/u must be finite, field 2098 - e <= 2046: e >= 52 (implied).
//   - 2^(E+1) for the top finite binade (e = 2046) has field 2047: +infinity,
//     which is still the right bound (an end at or above 2^1024 is infinite in
//     the chain too, and fails the test). e = 2047 is infinity or NaN.
// A negative start has the sign bit above the field (b >> 52 >= 2048).
const std::uint64_t kLowestField = 53;
const std::uint64_t kHighestField = 2046;
// 1.5 * 2^52: (x + kRound) - kRound is x rounded to the nearest integer
// (ties to even) for -2^51 <= x < 2^51; beyond, it is still an integer, and
// |x - it| < 0.5 is still the test that it is the nearest one.
const double kRound = 6755399441055744.0;
// After a refusal the next chunk is tried again (a cost growing into the next
// binade costs one chunk formed twice); after a second refusal in a row the
// next chunk goes to the chain directly, after each further one twice as many,
// up to 2^(kMostFailures-1) - 1 = 15, so that data full of ties cost little
// more than the chain.
const int kMostFailures = 5;

// Terms of the form t = fl(P * vs) (mode 2's (a*a)*vs, P = fl(a*a)) may be
// given to the sum already scaled, as fl(P * fl(vs / u)) (varS scaled as it
// is read, once for a group of entries that share it), where that gives every
// term the same integer n and the same verdict as t / u: where
// 1 <= 1/u = 2^s <= 2^1020, the start's field e in kLowestScaled ..
// kHighestScaled (s = 1075 - e). Why, for one term (round to nearest):
//   - vs * 2^s is exact (s >= 0: scaling up loses no bit of a subnormal
//     either) unless it overflows; then the scaled term is infinite or NaN,
//     and so is the sum of n: the chunk is refused, as it may always be.
//   - Where |P * vs| >= 2^-1022 (exact product), fl(P * vs) is rounded to 53
//     bits and fl(fl(P * vs) * 2^s) = fl(P * vs * 2^s): rounding commutes with
//     the scaling in the normal range, overflow included (to infinity alike).
//   - Where |P * vs| < 2^-1022, both t / u = fl(P * vs) * 2^s and the scaled
//     term lie within 2^(s-1022) <= 1/4 of zero, on the same side, the sign of
//     P * vs (a zero keeps it): both round to a zero of that sign (+0 where
//     the rounding adds and subtracts kRound), and both lie within 1/4 < 1/2 of
//     it. The maxima of the distances then end below 1/2 in both or in
//     neither (each maximum is one of its operands, NaN the same in both).
// At s = -1 (vs / 2 loses vs's last subnormal bit) and at s = 1021 (t / u
// may be exactly 1/2 where the scaled term lies just below), terms exist
// that would be accepted with the wrong n.
const std::uint64_t kLowestScaled = 55;   // s = 1020
const std::uint64_t kHighestScaled = 1075; // s = 0

// The grid of a chunk that starts at c0 in (2^E, 2^(E+1)): u, 1/u and
// 2^(E+1); false where c0 is 2^E, zero, subnormal, negative, of the binade
// below kLowestField, infinite or NaN.
struct TGrid {
    double unit, inverse, limit;
    bool scales; // 1 <= inverse <= 2^1020: terms may come scaled
};

inline bool GridOf(double c0, TGrid &grid)
{
    const std::uint64_t b = Bits(c0);
    const std::uint64_t e = b >> 52; // with the sign bit: a negative c0 fails
    if (e < kLowestField || e > kHighestField || (b & 0xFFFFFFFFFFFFFull) == 0)
        return false;
    grid.unit = FromBits((e - 52) << 52);
    grid.inverse = FromBits((2098 - e) << 52);
    grid.limit = FromBits((e + 1) << 52);
    grid.scales = e >= kLowestScaled && e <= kHighestScaled;
    return true;
}

// How the chunks went, for the tests (compiled in with OBS_BINADE_COUNTS;
// otherwise nothing is counted): started and accepted, started and refused,
// not started (left to the chain), and (of the started) given scaled terms.
struct TChunkCounts {
    long accepted, refused, unstarted, scaled;
};

#if defined(OBS_BINADE_COUNTS)
inline TChunkCounts gChunkCounts = {0, 0, 0, 0};
inline void Count(long TChunkCounts::*which) { ++(gChunkCounts.*which); }
#else
inline void Count(long TChunkCounts::*) {}
#endif

// The scaled terms of lane type M: x = t/u rounded to integers n, two sums
// of n, taken in turn (j = 0, 1) so that no chain of dependent additions
// bounds the step, and the maximum of |x - n| (below 0.5 when no x is halfway
// between two integers; a maximum waits one cycle, not an addition's three); with Signs, the OR of the n's bits (whose sign
// bit tells that one was negative). Without Signs the caller knows every term
// to be non-negative or NaN (which the sum catches). A Scaled term is x itself
// (see kLowestScaled).
template <class M, bool Signs>
struct TLaneSums {
    // Named, not an array: every use names its member, so that the compiler
    // keeps each in a register through a chunk (an array indexed by j, before
    // the loops over j are unrolled, kept them in memory, stored at every
    // step).
    M count0, count1, distance, signs;
    M inverse, round; // 1/u and kRound in every lane

    OBS_ON_PATH void Start(double inverseUnit)
    {
        count0.Zero();
        count1.Zero();
        distance.Zero();
        signs.Zero();
        inverse.Splat(&inverseUnit);
        round.Splat(&kRound);
    }

    // A part of the sums, zero, for the same grid as whole: a caller adds a
    // few steps' terms to it and then merges it into whole (the part lives a
    // short while, and so stays in registers, where the whole chunk's sums,
    // alive across the loops over groups, were kept in memory). Any grouping
    // gives the same verdict: the counts are sums of non-negative integers,
    // exact in any order while below 2^53, and otherwise at least 2^53 in any
    // order (see Finish), or infinite or NaN, which stay so; a negative n
    // sets the same sign bit; of the finite distances the largest is the
    // same in any order (a NaN distance comes of an infinite or NaN x, whose
    // count refuses the chunk already).
    OBS_ON_PATH void StartPart(const TLaneSums &whole)
    {
        count0.Zero();
        count1.Zero();
        distance.Zero();
        signs.Zero();
        inverse = whole.inverse;
        round = whole.round;
    }

    OBS_ON_PATH void Merge(const TLaneSums &part)
    {
        count0 += part.count0;
        count1 += part.count1;
        MaxInto(distance, part.distance);
        if (Signs)
            OrInto(signs, part.signs);
    }

    template <bool Scaled>
    OBS_ON_PATH void Add(const M &t, int j)
    {
        M x = t;
        if (!Scaled)
            x *= inverse;
        M n = x;
        RoundInto(n, round);
        if (j == 0)
            count0 += n;
        else
            count1 += n;
        if (Signs)
            OrInto(signs, n);
        x -= n;
        AbsInto(x);
        MaxInto(distance, x);
    }

    // The sum of the n, the largest distance and the OR of the signs, lane by
    // lane into the scalars given.
    OBS_ON_PATH void Reduce(double &total, double &widest, std::uint64_t &sign) const
    {
        for (int e = 0; e < M::kWidth; ++e) {
            total = total + count0.Lane(e);
            total = total + count1.Lane(e);
            widest = widest > distance.Lane(e) ? widest : distance.Lane(e);
        }
        if (Signs)
            for (int e = 0; e < M::kWidth; ++e)
                sign |= Bits(signs.Lane(e));
    }
};

// The sum of the chunks, on lanes L (terms also one at a time as
// TPortableLanes); toNearest tells that the caller's rounding mode is to
// nearest (looked at once per call: otherwise no chunk is started).
template <class L, bool Signs>
class TBinadeSum {
  public:
    OBS_ON_PATH explicit TBinadeSum(bool toNearest) : toNearest_(toNearest) {}

    // Whether the chunk from `cost` is to be summed here (then Add its terms
    // and Finish), or formed by the chain.
    OBS_ON_PATH bool Start(double cost)
    {
        if (!toNearest_ || skip_ > 0 || !GridOf(cost, grid_)) {
            skip_ = skip_ > 0 ? skip_ - 1 : 0;
            Count(&TChunkCounts::unstarted);
            return false;
        }
        start_ = cost;
        wide_.Start(grid_.inverse);
        if (!std::is_same<L, TPortableLanes>::value)
            narrow_.Start(grid_.inverse);
        return true;
    }

    // The lanes' sums, for a caller that keeps its own copy of them through a
    // chunk's Adds and writes it back before Finish: in a local copy the
    // compiler keeps them in registers, here (an object that the loads of the
    // terms' vectors might alias, to its knowledge) it stores them at every
    // Add. Where L is TPortableLanes, Wide() takes every term.
    OBS_ON_PATH TLaneSums<L, Signs> &Wide() { return wide_; }
    OBS_ON_PATH TLaneSums<TPortableLanes, Signs> &Narrow() { return narrow_; }

    // Whether the chunk started may take its terms scaled (Add<true>), and
    // by what: 1/u (see kLowestScaled). A caller that takes a chunk's terms
    // scaled counts it (TChunkCounts::scaled).
    OBS_ON_PATH bool Scales() const { return grid_.scales; }
    OBS_ON_PATH const double &Inverse() const { return grid_.inverse; }

    // A term in every lane of M (L or TPortableLanes); j = 0 or 1, in turn.
    // Scaled: the term is fl(P * fl(vs / u)) of a term fl(P * vs), in a chunk
    // that Scales().
    template <bool Scaled = false, class M>
    OBS_ON_PATH void Add(const M &t, int j)
    {
        if constexpr (std::is_same<M, L>::value)
            wide_.template Add<Scaled>(t, j);
        else
            narrow_.template Add<Scaled>(t, j);
    }

    // Whether the chunk's terms pass the tests; then cost is the chain's end
    // (otherwise it is left as it is, the chunk's start, for the chain). The
    // sums of n are exact while below 2^53, which an accepted total is: every
    // n is non-negative, so no partial sum exceeds the total, and a partial
    // sum rounded up only makes the total larger still.
    OBS_ON_PATH bool Finish(double &cost)
    {
        double total = 0.0, widest = 0.0;
        std::uint64_t sign = 0;
        wide_.Reduce(total, widest, sign);
        if (!std::is_same<L, TPortableLanes>::value)
            narrow_.Reduce(total, widest, sign);
        const double end = start_ + grid_.unit * total;
        if (widest < 0.5 && (sign >> 63) == 0 && end < grid_.limit) {
            failures_ = 0;
            cost = end;
            Count(&TChunkCounts::accepted);
            return true;
        }
        failures_ = failures_ < kMostFailures ? failures_ + 1 : kMostFailures;
        skip_ = (1 << failures_) / 2 - 1;
        Count(&TChunkCounts::refused);
        return false;
    }

  private:
    bool toNearest_;
    int failures_ = 0, skip_ = 0;
    TGrid grid_ = {};
    double start_ = 0.0;
    TLaneSums<L, Signs> wide_;
    TLaneSums<TPortableLanes, Signs> narrow_;
};

} // namespace binade
} // namespace obs_kernels

#endif
