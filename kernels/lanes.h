// Lanes of doubles, one small type per instruction set, and the one way a
// computation is compiled for each of them.
//
// How to use: write the computation once, as a template over the lane type L
// (a struct with a static member function template Run<L>), using only what
// every lane type has:
//
//   L::kWidth                    lanes (1 portable, 2 SSE2 and NEON, 4 AVX2)
//   x.Zero()                     every lane +0.0
//   x.Load(p), x.Store(p)        kWidth doubles at p (any alignment)
//   x.Splat(p)                   every lane *p
//   x.Gather(base, offsets)      lane j = base[offsets[j]]
//   x.LoadHalves(p0, p1)         lanes 0 .. kWidth/2-1 the kWidth/2 doubles at p0,
//                                the upper half those at p1 (one lane: *p0)
//   x.SplatHalves(p)             both halves the kWidth/2 doubles at p (one
//                                lane: *p)
//   L::TransposeHalves(p)        kWidth/2 lanes p[j], each two rows' kWidth/2
//                                values (row j in the lower half, row
//                                j + kWidth/2 in the upper), in place into
//                                columns: lane e of p[c] becomes value c of row e
//                                (for 2 lanes nothing moves)
//   L::Transpose(base, offsets, out)
//                                kWidth lanes out[0 .. kWidth-1] from kWidth
//                                rows: lane j of out[c] = base[offsets[j] + c]
//                                (each row's kWidth doubles read as one load)
//   Transpose(p)                 the kWidth lanes p[0 .. kWidth-1] transposed
//                                in place: lane e of p[j] becomes the old
//                                lane j of p[e]
//   x += y, x -= y, x *= y       lane by lane, each rounded once (no fused
//                                multiply-add is ever formed)
//   MaxInto(x, y)                x = x > y ? x : y where neither is NaN
//                                (with a NaN: either operand, or NaN)
//   OrInto(x, y)                 x = the bitwise or of x and y
//   AbsInto(x)                   x with its sign bit cleared
//   RoundInto(x, r)              x (|x| < 2^51) rounded to an integer, r holding
//                                1.5 * 2^52 in every lane: portable and SSE2 as
//                                (x + r) - r, in the current rounding mode; AVX2
//                                and NEON to the nearest (ties to even) in any
//                                mode, which gives -0.0 for x in (-0.5, 0)
//   x.Lane(j)                    the double in lane j
//
// then call it on a path with RunOnPath<C>(path, args...): C::Run<L> runs in
// that path's entry, compiled for its instruction set (OBS_TARGET_SSE2,
// OBS_TARGET_AVX2; the portable and NEON entries for the build's own, NEON
// being part of every aarch64 processor). Every path gives the same bits: an
// operation on a lane is the same IEEE operation on one double.
//
//   struct TTwice {
//       template <class L>
//       OBS_ON_PATH static void Run(const double *x, double *y, std::size_t n)
//       {
//           std::size_t i = 0;
//           for (; i + L::kWidth <= n; i += L::kWidth) {
//               L v;
//               v.Load(x + i);
//               v += v;
//               v.Store(y + i);
//           }
//           for (; i < n; ++i)
//               y[i] = x[i] + x[i];
//       }
//   };
//   RunOnPath<TTwice>(FastestPath(), x, y, n);
//
// Why the bits do not depend on inlining. A function's vector arguments are
// passed in registers of its instruction set, so a call between functions
// compiled for different sets with a vector among the arguments (or one that
// the compiler makes by value out of a reference, as GCC's interprocedural
// scalar replacement does) is not understood the same way on both sides. No
// such call exists, in any build:
//   - every operation of a lane type is defined in the type, with the type's
//     target (OBS_SSE2_LANE, OBS_AVX2_LANE);
//   - every function that takes, returns or holds a lane, or is a template
//     over the lane type, is marked OBS_ON_PATH (always inlined; lambdas too),
//     so that it becomes part of the path entry that calls it and is compiled
//     for the entry's target, whatever the optimisation, the sanitizers or the
//     compiler (GCC and clang inline a function of the build's own target into
//     one of a wider target, and stop with an error where they cannot);
//   - so the only calls that leave an entry without being inlined are to
//     functions of one target: lane operations of the entry's own, or
//     functions that take and return no vector (scalars, pointers, records of
//     them), whose calling convention is the same for every target.
// tests/unit/check_lane_calls.sh checks the built files for it: no function
// over a vector lane type is left out of line but the lane types' own and the
// path entries.
#ifndef OBS_LANES_H
#define OBS_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OBS_X86_KERNELS 1
#elif defined(__aarch64__)
#include <arm_neon.h>
#define OBS_NEON_KERNELS 1
#endif

// Part of the path entry that calls it (see above).
#define OBS_ON_PATH __attribute__((always_inline))

// A path's entry: compiled for its instruction set, with every call it makes
// inlined into it. Under the address and thread sanitizers the entries are
// not flattened (which would inline every helper too, and the instrumented
// kernels take minutes to compile as it is): the calls left in them are the
// ones described above.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OBS_TARGET_PORTABLE
#define OBS_TARGET_SSE2 __attribute__((target("sse2")))
#define OBS_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define OBS_TARGET_PORTABLE __attribute__((flatten))
#define OBS_TARGET_SSE2 __attribute__((target("sse2"), flatten))
#define OBS_TARGET_AVX2 __attribute__((target("avx2"), flatten))
#endif

namespace obs_kernels {

// The bits of a double, and the double of given bits.
inline std::uint64_t Bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double FromBits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// One double: the build's own scalar arithmetic.
struct TPortableLanes {
    static constexpr int kWidth = 1;
    double v;

    void Zero() { v = 0.0; }
    void Load(const double *p) { v = *p; }
    void Splat(const double *p) { v = *p; }
    void Gather(const double *base, const std::size_t *offsets) { v = base[offsets[0]]; }
    void LoadHalves(const double *p0, const double *) { v = *p0; }
    void SplatHalves(const double *p) { v = *p; }
    static void TransposeHalves(TPortableLanes *) {}
    static void Transpose(const double *base, const std::size_t *offsets, TPortableLanes *out)
    {
        out[0].v = base[offsets[0]];
    }
    friend void Transpose(TPortableLanes *) {}
    void Store(double *p) const { *p = v; }
    double Lane(int) const { return v; }
    TPortableLanes &operator+=(const TPortableLanes &y) { v = v + y.v; return *this; }
    TPortableLanes &operator-=(const TPortableLanes &y) { v = v - y.v; return *this; }
    TPortableLanes &operator*=(const TPortableLanes &y) { v = v * y.v; return *this; }
    friend void MaxInto(TPortableLanes &x, const TPortableLanes &y) { x.v = x.v > y.v ? x.v : y.v; }
    friend void OrInto(TPortableLanes &x, const TPortableLanes &y)
    {
        x.v = FromBits(Bits(x.v) | Bits(y.v));
    }
    friend void AbsInto(TPortableLanes &x) { x.v = FromBits(Bits(x.v) & 0x7FFFFFFFFFFFFFFFull); }
    friend void RoundInto(TPortableLanes &x, const TPortableLanes &r) { x.v = (x.v + r.v) - r.v; }
};

#if defined(OBS_X86_KERNELS)

#define OBS_SSE2_LANE __attribute__((target("sse2"))) inline
#define OBS_AVX2_LANE __attribute__((target("avx2"))) inline

struct TSse2Lanes {
    static constexpr int kWidth = 2;
    __m128d v;

    OBS_SSE2_LANE void Zero() { v = _mm_setzero_pd(); }
    OBS_SSE2_LANE void Load(const double *p) { v = _mm_loadu_pd(p); }
    OBS_SSE2_LANE void Splat(const double *p) { v = _mm_load1_pd(p); }
    OBS_SSE2_LANE void Gather(const double *base, const std::size_t *offsets)
    {
        v = _mm_loadh_pd(_mm_load_sd(base + offsets[0]), base + offsets[1]);
    }
    OBS_SSE2_LANE void LoadHalves(const double *p0, const double *p1) { v = _mm_loadh_pd(_mm_load_sd(p0), p1); }
    OBS_SSE2_LANE void SplatHalves(const double *p) { v = _mm_load1_pd(p); }
    OBS_SSE2_LANE static void TransposeHalves(TSse2Lanes *) {}
    OBS_SSE2_LANE static void Transpose(const double *base, const std::size_t *offsets, TSse2Lanes *out)
    {
        const __m128d r0 = _mm_loadu_pd(base + offsets[0]), r1 = _mm_loadu_pd(base + offsets[1]);
        out[0].v = _mm_unpacklo_pd(r0, r1);
        out[1].v = _mm_unpackhi_pd(r0, r1);
    }
    friend OBS_SSE2_LANE void Transpose(TSse2Lanes *p)
    {
        const __m128d lo = _mm_unpacklo_pd(p[0].v, p[1].v);
        p[1].v = _mm_unpackhi_pd(p[0].v, p[1].v);
        p[0].v = lo;
    }
    OBS_SSE2_LANE void Store(double *p) const { _mm_storeu_pd(p, v); }
    OBS_SSE2_LANE double Lane(int j) const
    {
        alignas(16) double d[2];
        _mm_store_pd(d, v);
        return d[j];
    }
    OBS_SSE2_LANE TSse2Lanes &operator+=(const TSse2Lanes &y) { v = _mm_add_pd(v, y.v); return *this; }
    OBS_SSE2_LANE TSse2Lanes &operator-=(const TSse2Lanes &y) { v = _mm_sub_pd(v, y.v); return *this; }
    OBS_SSE2_LANE TSse2Lanes &operator*=(const TSse2Lanes &y) { v = _mm_mul_pd(v, y.v); return *this; }
    friend OBS_SSE2_LANE void MaxInto(TSse2Lanes &x, const TSse2Lanes &y) { x.v = _mm_max_pd(x.v, y.v); }
    friend OBS_SSE2_LANE void OrInto(TSse2Lanes &x, const TSse2Lanes &y) { x.v = _mm_or_pd(x.v, y.v); }
    friend OBS_SSE2_LANE void AbsInto(TSse2Lanes &x) { x.v = _mm_andnot_pd(_mm_set1_pd(-0.0), x.v); }
    friend OBS_SSE2_LANE void RoundInto(TSse2Lanes &x, const TSse2Lanes &r)
    {
        x.v = _mm_sub_pd(_mm_add_pd(x.v, r.v), r.v);
    }
};

struct TAvx2Lanes {
    static constexpr int kWidth = 4;
    __m256d v;

    OBS_AVX2_LANE void Zero() { v = _mm256_setzero_pd(); }
    OBS_AVX2_LANE void Load(const double *p) { v = _mm256_loadu_pd(p); }
    OBS_AVX2_LANE void Splat(const double *p) { v = _mm256_broadcast_sd(p); }
    // Broadcast loads and blends: the loads go to the load ports, the blends
    // to any vector port, none to the shuffle port alone.
    OBS_AVX2_LANE void Gather(const double *base, const std::size_t *offsets)
    {
        v = _mm256_broadcast_sd(base + offsets[0]);
        v = _mm256_blend_pd(v, _mm256_broadcast_sd(base + offsets[1]), 0x2);
        v = _mm256_blend_pd(v, _mm256_broadcast_sd(base + offsets[2]), 0x4);
        v = _mm256_blend_pd(v, _mm256_broadcast_sd(base + offsets[3]), 0x8);
    }
    OBS_AVX2_LANE void LoadHalves(const double *p0, const double *p1)
    {
        v = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p0)), _mm_loadu_pd(p1), 1);
    }
    OBS_AVX2_LANE void SplatHalves(const double *p) { v = _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(p)); }
    OBS_AVX2_LANE static void TransposeHalves(TAvx2Lanes *p)
    {
        const __m256d lo = _mm256_unpacklo_pd(p[0].v, p[1].v);
        p[1].v = _mm256_unpackhi_pd(p[0].v, p[1].v);
        p[0].v = lo;
    }
    OBS_AVX2_LANE static void Transpose(const double *base, const std::size_t *offsets, TAvx2Lanes *out)
    {
        const __m256d r0 = _mm256_loadu_pd(base + offsets[0]), r1 = _mm256_loadu_pd(base + offsets[1]);
        const __m256d r2 = _mm256_loadu_pd(base + offsets[2]), r3 = _mm256_loadu_pd(base + offsets[3]);
        TransposeRows(r0, r1, r2, r3, out);
    }
    friend OBS_AVX2_LANE void Transpose(TAvx2Lanes *p) { TransposeRows(p[0].v, p[1].v, p[2].v, p[3].v, p); }
    OBS_AVX2_LANE void Store(double *p) const { _mm256_storeu_pd(p, v); }
    OBS_AVX2_LANE double Lane(int j) const
    {
        alignas(32) double d[4];
        _mm256_store_pd(d, v);
        return d[j];
    }
    OBS_AVX2_LANE TAvx2Lanes &operator+=(const TAvx2Lanes &y) { v = _mm256_add_pd(v, y.v); return *this; }
    OBS_AVX2_LANE TAvx2Lanes &operator-=(const TAvx2Lanes &y) { v = _mm256_sub_pd(v, y.v); return *this; }
    OBS_AVX2_LANE TAvx2Lanes &operator*=(const TAvx2Lanes &y) { v = _mm256_mul_pd(v, y.v); return *this; }
    friend OBS_AVX2_LANE void MaxInto(TAvx2Lanes &x, const TAvx2Lanes &y) { x.v = _mm256_max_pd(x.v, y.v); }
    friend OBS_AVX2_LANE void OrInto(TAvx2Lanes &x, const TAvx2Lanes &y) { x.v = _mm256_or_pd(x.v, y.v); }
    friend OBS_AVX2_LANE void AbsInto(TAvx2Lanes &x) { x.v = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x.v); }
    friend OBS_AVX2_LANE void RoundInto(TAvx2Lanes &x, const TAvx2Lanes &)
    {
        x.v = _mm256_round_pd(x.v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }

private:
    // out[c] = lane c of each of the rows r0 .. r3. The rows are taken by
    // reference (see the note at the top: no vector crosses a call by value).
    OBS_AVX2_LANE static void TransposeRows(const __m256d &r0, const __m256d &r1, const __m256d &r2,
                                            const __m256d &r3, TAvx2Lanes *out)
    {
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        out[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
        out[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
        out[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
        out[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};

#undef OBS_SSE2_LANE
#undef OBS_AVX2_LANE

#endif

#if defined(OBS_NEON_KERNELS)

// Two doubles in a NEON register (aarch64's own instruction set: no target
// needed). Products and sums are separate instructions (vmulq_f64, then
// vaddq_f64; the build's -ffp-contract=off keeps the compiler from fusing
// them into a multiply-add).
struct TNeonLanes {
    static constexpr int kWidth = 2;
    float64x2_t v;

    void Zero() { v = vdupq_n_f64(0.0); }
    void Load(const double *p) { v = vld1q_f64(p); }
    void Splat(const double *p) { v = vld1q_dup_f64(p); }
    void Gather(const double *base, const std::size_t *offsets)
    {
        v = vcombine_f64(vld1_f64(base + offsets[0]), vld1_f64(base + offsets[1]));
    }
    void LoadHalves(const double *p0, const double *p1) { v = vcombine_f64(vld1_f64(p0), vld1_f64(p1)); }
    void SplatHalves(const double *p) { v = vld1q_dup_f64(p); }
    static void TransposeHalves(TNeonLanes *) {}
    static void Transpose(const double *base, const std::size_t *offsets, TNeonLanes *out)
    {
        const float64x2_t r0 = vld1q_f64(base + offsets[0]), r1 = vld1q_f64(base + offsets[1]);
        out[0].v = vzip1q_f64(r0, r1);
        out[1].v = vzip2q_f64(r0, r1);
    }
    friend void Transpose(TNeonLanes *p)
    {
        const float64x2_t lo = vzip1q_f64(p[0].v, p[1].v);
        p[1].v = vzip2q_f64(p[0].v, p[1].v);
        p[0].v = lo;
    }
    void Store(double *p) const { vst1q_f64(p, v); }
    double Lane(int j) const
    {
        double d[2];
        vst1q_f64(d, v);
        return d[j];
    }
    TNeonLanes &operator+=(const TNeonLanes &y) { v = vaddq_f64(v, y.v); return *this; }
    TNeonLanes &operator-=(const TNeonLanes &y) { v = vsubq_f64(v, y.v); return *this; }
    TNeonLanes &operator*=(const TNeonLanes &y) { v = vmulq_f64(v, y.v); return *this; }
    friend void MaxInto(TNeonLanes &x, const TNeonLanes &y) { x.v = vmaxq_f64(x.v, y.v); }
    friend void OrInto(TNeonLanes &x, const TNeonLanes &y)
    {
        x.v = vreinterpretq_f64_u64(vorrq_u64(vreinterpretq_u64_f64(x.v), vreinterpretq_u64_f64(y.v)));
    }
    friend void AbsInto(TNeonLanes &x) { x.v = vabsq_f64(x.v); }
    friend void RoundInto(TNeonLanes &x, const TNeonLanes &) { x.v = vrndnq_f64(x.v); }
};

#endif

// The paths: which lane type, and so which instruction set, a call runs on.
enum TPath { kPortablePath, kSse2Path, kAvx2Path, kNeonPath };

// Whether this processor runs a path (and this build has code for it).
inline bool PathAvailable(TPath path)
{
    switch (path) {
    case kPortablePath: return true;
#if defined(OBS_X86_KERNELS)
    case kSse2Path: return __builtin_cpu_supports("sse2");
    case kAvx2Path: return __builtin_cpu_supports("avx2");
#endif
#if defined(OBS_NEON_KERNELS)
    case kNeonPath: return true;
#endif
    default: return false;
    }
}

// The fastest path this processor runs; every path gives the same bits.
inline TPath FastestPath()
{
    if (PathAvailable(kNeonPath))
        return kNeonPath;
    if (PathAvailable(kAvx2Path))
        return kAvx2Path;
    if (PathAvailable(kSse2Path))
        return kSse2Path;
    return kPortablePath;
}

// The entries of the paths: C::Run<L>(args...) compiled for L's instruction set.
template <class L>
struct TPathEntry;

template <>
struct TPathEntry<TPortableLanes> {
    template <class C, class... Args>
    OBS_TARGET_PORTABLE static auto Run(Args &...args)
    {
        return C::template Run<TPortableLanes>(args...);
    }
};

#if defined(OBS_X86_KERNELS)
template <>
struct TPathEntry<TSse2Lanes> {
    template <class C, class... Args>
    OBS_TARGET_SSE2 static auto Run(Args &...args)
    {
        return C::template Run<TSse2Lanes>(args...);
    }
};

template <>
struct TPathEntry<TAvx2Lanes> {
    template <class C, class... Args>
    OBS_TARGET_AVX2 static auto Run(Args &...args)
    {
        return C::template Run<TAvx2Lanes>(args...);
    }
};
#endif

#if defined(OBS_NEON_KERNELS)
template <>
struct TPathEntry<TNeonLanes> {
    template <class C, class... Args>
    OBS_TARGET_PORTABLE static auto Run(Args &...args)
    {
        return C::template Run<TNeonLanes>(args...);
    }
};
#endif

// C::Run<L>(args...) on a path (a path this build has no code for runs the
// portable one). Arguments are passed by reference, as lvalues.
template <class C, class... Args>
auto RunOnPath(TPath path, Args &&...args)
{
    switch (path) {
#if defined(OBS_X86_KERNELS)
    case kAvx2Path: return TPathEntry<TAvx2Lanes>::template Run<C>(args...);
    case kSse2Path: return TPathEntry<TSse2Lanes>::template Run<C>(args...);
#endif
#if defined(OBS_NEON_KERNELS)
    case kNeonPath: return TPathEntry<TNeonLanes>::template Run<C>(args...);
#endif
    default: return TPathEntry<TPortableLanes>::template Run<C>(args...);
    }
}

} // namespace obs_kernels

#endif
