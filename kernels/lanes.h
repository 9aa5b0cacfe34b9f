// Lanes of doubles, one small type per instruction set, and the one way a
// computation is compiled for each of them.
//
// How to use: write the computation once, as a template over the lane type L
// (a struct with a static member function template Run<L>), using only what
// every lane type has:
//
//   L::kWidth                    lanes (1 portable, 2 SSE2, 4 AVX2)
//   x.Zero()                     every lane +0.0
//   x.Load(p), x.Store(p)        kWidth doubles at p (any alignment)
//   x.Splat(p)                   every lane *p
//   x.Gather(base, offsets)      lane j = base[offsets[j]]
//   L::Transpose(base, offsets, out)
//                                kWidth lanes out[0 .. kWidth-1] from kWidth
//                                rows: lane j of out[c] = base[offsets[j] + c]
//                                (each row's kWidth doubles read as one load)
//   x += y, x -= y, x *= y       lane by lane, each rounded once (no fused
//                                multiply-add is ever formed)
//   x.Lane(j)                    the double in lane j
//
// then call it on a path with RunOnPath<C>(path, args...): C::Run<L> and
// everything it calls are inlined into that path's entry and compiled for its
// instruction set (OBS_TARGET_SSE2, OBS_TARGET_AVX2; the portable entry for
// the build's own). Every path gives the same bits: an operation on a lane is
// the same IEEE operation on one double.
//
//   struct TTwice {
//       template <class L> static void Run(const double *x, double *y, std::size_t n)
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
// The lane operations work in place and take lanes by reference: no function
// returns or takes a vector by value, whose calling convention differs between
// the targets (where a call is not inlined, as in unoptimised builds, caller
// and callee still agree).
#ifndef OBS_LANES_H
#define OBS_LANES_H

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OBS_X86_KERNELS 1
#endif

// A path's entry: compiled for its instruction set, with every call it makes
// inlined into it (so the lane operations are that set's instructions). Under
// the address and thread sanitizers the entries are not flattened: the
// instrumented kernels would take minutes to compile, and the calls left in
// them agree with their callees as described below.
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

// One double: the build's own scalar arithmetic.
struct TPortableLanes {
    static constexpr int kWidth = 1;
    double v;

    void Zero() { v = 0.0; }
    void Load(const double *p) { v = *p; }
    void Splat(const double *p) { v = *p; }
    void Gather(const double *base, const std::size_t *offsets) { v = base[offsets[0]]; }
    static void Transpose(const double *base, const std::size_t *offsets, TPortableLanes *out)
    {
        out[0].v = base[offsets[0]];
    }
    void Store(double *p) const { *p = v; }
    double Lane(int) const { return v; }
    TPortableLanes &operator+=(const TPortableLanes &y) { v = v + y.v; return *this; }
    TPortableLanes &operator-=(const TPortableLanes &y) { v = v - y.v; return *this; }
    TPortableLanes &operator*=(const TPortableLanes &y) { v = v * y.v; return *this; }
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
    OBS_SSE2_LANE static void Transpose(const double *base, const std::size_t *offsets, TSse2Lanes *out)
    {
        const __m128d r0 = _mm_loadu_pd(base + offsets[0]), r1 = _mm_loadu_pd(base + offsets[1]);
        out[0].v = _mm_unpacklo_pd(r0, r1);
        out[1].v = _mm_unpackhi_pd(r0, r1);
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
    OBS_AVX2_LANE static void Transpose(const double *base, const std::size_t *offsets, TAvx2Lanes *out)
    {
        const __m256d r0 = _mm256_loadu_pd(base + offsets[0]), r1 = _mm256_loadu_pd(base + offsets[1]);
        const __m256d r2 = _mm256_loadu_pd(base + offsets[2]), r3 = _mm256_loadu_pd(base + offsets[3]);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
        out[0].v = _mm256_permute2f128_pd(t0, t2, 0x20);
        out[1].v = _mm256_permute2f128_pd(t1, t3, 0x20);
        out[2].v = _mm256_permute2f128_pd(t0, t2, 0x31);
        out[3].v = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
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
};

#undef OBS_SSE2_LANE
#undef OBS_AVX2_LANE

#endif

// The paths: which lane type, and so which instruction set, a call runs on.
enum TPath { kPortablePath, kSse2Path, kAvx2Path };

// Whether this processor runs a path (and this build has code for it).
inline bool PathAvailable(TPath path)
{
    switch (path) {
    case kPortablePath: return true;
#if defined(OBS_X86_KERNELS)
    case kSse2Path: return __builtin_cpu_supports("sse2");
    case kAvx2Path: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

// The fastest path this processor runs; every path gives the same bits.
inline TPath FastestPath()
{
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
    default: return TPathEntry<TPortableLanes>::template Run<C>(args...);
    }
}

} // namespace obs_kernels

#endif
