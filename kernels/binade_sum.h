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

// The grid of a chunk that starts at c0 in (2^E, 2^(E+1)): u, 1/u and
// 2^(E+1); false where c0 is 2^E, zero, subnormal, negative, of the binade
// below kLowestField, infinite or NaN.
struct TGrid {
    double unit, inverse, limit;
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
    return true;
}

// How the chunks went, for the tests (compiled in with OBS_BINADE_COUNTS;
// otherwise nothing is counted): started and accepted, started and refused,
// and not started (left to the chain).
struct TChunkCounts {
    long accepted, refused, unstarted;
};

#if defined(OBS_BINADE_COUNTS)
inline TChunkCounts gChunkCounts = {0, 0, 0};
inline void Count(long TChunkCounts::*which) { ++(gChunkCounts.*which); }
#else
inline void Count(long TChunkCounts::*) {}
#endif

// The scaled terms of lane type M: x = t/u rounded to integers n, two sums
// of n and two maxima of |x - n| (below 0.5 when no x is halfway between two
// integers), taken in turn (j = 0, 1) so that no chain of dependent
// additions bounds the step; with Signs, the OR of the n's bits (whose sign
// bit tells that one was negative). Without Signs the caller knows every term
// to be non-negative or NaN (which the sum catches).
template <class M, bool Signs>
struct TLaneSums {
    M count[2], distance[2], signs;
    M inverse, round; // 1/u and kRound in every lane

    OBS_ON_PATH void Start(double inverseUnit)
    {
        for (int j = 0; j < 2; ++j) {
            count[j].Zero();
            distance[j].Zero();
        }
        signs.Zero();
        inverse.Splat(&inverseUnit);
        round.Splat(&kRound);
    }

    OBS_ON_PATH void Add(const M &t, int j)
    {
        M x = t;
        x *= inverse;
        M n = x;
        RoundInto(n, round);
        count[j] += n;
        if (Signs)
            OrInto(signs, n);
        x -= n;
        AbsInto(x);
        MaxInto(distance[j], x);
    }

    // The sum of the n, the largest distance and the OR of the signs, lane by
    // lane into the scalars given.
    OBS_ON_PATH void Reduce(double &total, double &widest, std::uint64_t &sign) const
    {
        for (int e = 0; e < M::kWidth; ++e)
            for (int j = 0; j < 2; ++j) {
                total = total + count[j].Lane(e);
                widest = widest > distance[j].Lane(e) ? widest : distance[j].Lane(e);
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

    // A term in every lane of M (L or TPortableLanes); j = 0 or 1, in turn.
    template <class M>
    OBS_ON_PATH void Add(const M &t, int j)
    {
        if constexpr (std::is_same<M, L>::value)
            wide_.Add(t, j);
        else
            narrow_.Add(t, j);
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
