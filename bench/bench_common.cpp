// The shared parts of the benchmark programs (bench_common.h).
#include "bench_common.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace obsbench {

// Supplies the measuring tools and test data that the benchmark programs share. Two globals hold
// the processors found at start-up; init_processors fills them, and run_on reads them to pin or
// release the calling thread before a measurement. The machine rates run their loops through
// on_threads and keep the shortest time, while module and host timings collect samples that stats
// reduces to median, minimum and maximum. Problems come from one seeded generator, so the same
// size and seed give the same arrays within one build.
cpu_set_t g_processors;
int g_oneProcessor = -1;

// Must run before the first run_on, which builds its sets from what is stored here. The scan stops
// at the lowest permitted processor, and a g_oneProcessor already set to 0 or more is kept.
void init_processors()
{
    pthread_getaffinity_np(pthread_self(), sizeof g_processors, &g_processors);
    for (int c = 0; c < CPU_SETSIZE && g_oneProcessor < 0; ++c)
        if (CPU_ISSET(c, &g_processors))
            g_oneProcessor = c;
}

void run_on(int threads)
{
    // Starts from the saved set, not the thread's current one, so a call after run_on(1) widens
    // the thread again. Any count other than 1, including 0, selects all of them.
    cpu_set_t set = g_processors;
    if (threads == 1) {
        CPU_ZERO(&set);
        CPU_SET(g_oneProcessor, &set);
    }
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Needs at least one sample, since front and back are read unconditionally. With 5 samples the
// median is t[2]; with 4 it is the mean of t[1] and t[2]. The by-value parameter leaves the
// caller's order alone.
TStats stats(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    TStats s;
    s.min = t.front();
    s.max = t.back();
    const size_t n = t.size();
    s.median = n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
    return s;
}

// The calling thread does index 0 itself, so one thread starts no others. The time includes
// starting and joining the workers. Everything is joined before returning, so f may capture the
// caller's locals by reference, but its calls run concurrently and must write to separate places.
double on_threads(int threads, const std::function<void(int)> &f)
{
    std::vector<std::thread> pool;
    const double t0 = now();
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(f, t);
    f(0);
    for (auto &th : pool)
        th.join();
    return now() - t0;
}

// Arrays far larger than the caches, each thread on its own slice (first
// touched by it), 24 bytes per element; the best of several runs.
double triad_bandwidth(int threads, size_t elements, int reps)
{
    std::unique_ptr<double[]> a(new double[elements]), b(new double[elements]), c(new double[elements]);
    auto slice = [&](int t, size_t &lo, size_t &hi) {
        // Multiplying before dividing makes neighbouring slices meet exactly: 10 elements on 3
        // threads give 0-3, 3-6 and 6-10.
        lo = elements * static_cast<size_t>(t) / static_cast<size_t>(threads);
        hi = elements * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
    };
    // new double[] leaves the memory unwritten, so this pass, not the allocation, is the first
    // touch; it also keeps page faults out of the timed rounds.
    on_threads(threads, [&](int t) {
        size_t lo, hi;
        slice(t, lo, hi);
        for (size_t i = lo; i < hi; ++i) {
            a[i] = 0.0;
            b[i] = 1.0;
            c[i] = 2.0;
        }
    });
    double best = 1e30;
    const double q = 3.0;
    for (int r = 0; r < reps; ++r) {
        const double t = on_threads(threads, [&](int th) {
            size_t lo, hi;
            slice(th, lo, hi);
            double *pa = a.get();
            const double *pb = b.get(), *pc = c.get();
            for (size_t i = lo; i < hi; ++i)
                pa[i] = pb[i] + q * pc[i];
        });
        best = std::min(best, t);
    }
    // The volatile read makes a result of the loop observable, so the work cannot be dropped as
    // unused.
    volatile double sink = a[elements / 2];
    (void)sink;
    return 24.0 * static_cast<double>(elements) / best;
}

// Twelve independent vector chains per thread in registers, on the widest
// vectors this processor has.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static double muladd_avx2(long iterations)
{
    // Several chains let additions overlap instead of each waiting for the one before.
    __m256d acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = _mm256_set1_pd(1.0 + j);
    // The factor just below 1 and the small addend pull each chain towards 1e-9 / 1e-6 = 0.001, so
    // long runs neither overflow nor sink into subnormal numbers.
    const __m256d x = _mm256_set1_pd(0.999999), y = _mm256_set1_pd(1e-9);
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 12; ++j)
            acc[j] = _mm256_add_pd(_mm256_mul_pd(acc[j], x), y);
    __m256d s = acc[0];
    for (int j = 1; j < 12; ++j)
        s = _mm256_add_pd(s, acc[j]);
    double out[4];
    _mm256_storeu_pd(out, s);
    return out[0] + out[1] + out[2] + out[3];
}
#endif

static double muladd_scalar(long iterations)
{
    double acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = 1.0 + j;
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 12; ++j)
            acc[j] = acc[j] * 0.999999 + 1e-9;
    double s = 0;
    for (int j = 0; j < 12; ++j)
        s += acc[j];
    return s;
}

double muladd_rate(int threads, long iterations)
{
    int lanes = 1;
#if defined(__x86_64__) || defined(__i386__)
    // muladd_avx2 is compiled for AVX2 whatever the rest of the build targets, so it may run only
    // after this check.
    if (__builtin_cpu_supports("avx2"))
        lanes = 4;
#endif
    // One slot per thread, so the results are stored without a lock.
    std::vector<double> sink(static_cast<size_t>(threads));
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const double t = on_threads(threads, [&](int th) {
#if defined(__x86_64__) || defined(__i386__)
            if (lanes == 4) {
                sink[static_cast<size_t>(th)] = muladd_avx2(iterations);
                return;
            }
#endif
            sink[static_cast<size_t>(th)] = muladd_scalar(iterations);
        });
        best = std::min(best, t);
    }
    // For example, 4 lanes, 2,000,000 iterations and 4 threads make 12 * 4 * 2,000,000 * 4 = 384
    // million multiply-adds, divided by the best time.
    return 12.0 * lanes * static_cast<double>(iterations) * threads / best;
}

// The arrays draw from one generator in sequence, so reordering the fills changes the data for a
// given seed.
TProblem make_problem(const TSize &size, std::uint64_t seed)
{
    TProblem p;
    p.size = size;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0), positive(0.01, 1.0);
    std::geometric_distribution<long> gap(size.density);
    std::vector<mwIndex> jc(size.n + 1), ir;
    ir.reserve(static_cast<size_t>(size.density * size.m * size.n * 1.05) + 16);
    for (size_t c = 0; c < size.n; ++c) {
        jc[c] = static_cast<mwIndex>(ir.size());
        // Draws the gaps between stored rows, so the work follows the entries rather than all m
        // rows. Gaps 2, 0, 3 give rows 2, 3 and 7; the added 1 keeps rows strictly ascending. The
        // density must lie strictly between 0 and 1.
        for (long r = gap(rng); r < static_cast<long>(size.m); r += 1 + gap(rng))
            ir.push_back(static_cast<mwIndex>(r));
    }
    jc[size.n] = static_cast<mwIndex>(ir.size());
    p.nnz = ir.size();
    p.X.reset(mxCreateSparse(size.m, size.n, std::max<size_t>(p.nnz, 1), mxREAL));
    std::memcpy(mxGetIr(p.X.get()), ir.data(), p.nnz * sizeof(mwIndex));
    std::memcpy(mxGetJc(p.X.get()), jc.data(), jc.size() * sizeof(mwIndex));
    double *x = mxGetPr(p.X.get());
    for (size_t i = 0; i < p.nnz; ++i)
        x[i] = value(rng);
    auto dense = [&](size_t rows, size_t cols, bool variance) {
        Array a(mxCreateDoubleMatrix(rows, cols, mxREAL));
        double *v = mxGetPr(a.get());
        for (size_t i = 0; i < rows * cols; ++i)
            v[i] = variance ? positive(rng) : value(rng);
        return a;
    };
    p.A = dense(size.m, size.k, false);
    p.S = dense(size.k, size.n, false);
    p.varA = dense(size.m, size.k, true);
    p.varS = dense(size.k, size.n, true);
    p.Mu = dense(size.m, 1, false);
    return p;
}

std::string size_name(const TSize &s)
{
    char b[96];
    std::snprintf(b, sizeof b, "%zux%zu k=%zu d=%g%%", s.m, s.n, s.k, s.density * 100);
    return b;
}

double resid_bytes(const TSize &size, double nnz)
{
    // With m = n = 5000, k = 200 and 5,000,000 entries: 160,000,000 + 80,016 + 16,000,000 bytes.
    // Indices count as 8 bytes.
    return nnz * 32.0 + 16.0 * (size.n + 1) + 8.0 * (size.m * size.k + size.k * size.n);
}

bool exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

std::string module_path(const std::string &dir, const char *name)
{
    const std::string flat = dir + "/" + name + ".mexa64";
    // The nested path is returned untested, so callers check it with exists before loading.
    return exists(flat) ? flat : dir + "/" + name + "/" + name + ".mexa64";
}

TStats time_module(int reps, const standin::Module &mod, int nlhs,
                   const std::vector<const mxArray *> &args, double hostSeconds)
{
    std::vector<double> t;
    {
        auto warm = mod.call(nlhs, args);
        if (!warm.ok) {
            std::fprintf(stderr, "call failed: %s %s\n", warm.errorId.c_str(), warm.errorText.c_str());
            std::exit(1);
        }
    }
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        auto res = mod.call(nlhs, args);
        const double t1 = now();
        // The floor keeps times positive when the host's estimate exceeds the measured call, as
        // callers divide by the median.
        t.push_back(std::max(t1 - t0 - hostSeconds, 1e-9));
    }
    return stats(t);
}

double host_creation_once(const mxArray *X)
{
    const double t0 = now();
    mxArray *a = mxCreateSparse(mxGetM(X), mxGetN(X), mxGetNzmax(X), mxREAL);
    // Read before the destroy, so only creation is counted.
    const double t1 = now();
    mxDestroyArray(a);
    return t1 - t0;
}

double host_creation(int reps, const mxArray *X)
{
    std::vector<double> t;
    for (int r = 0; r < reps + 1; ++r) {
        const double once = host_creation_once(X);
        // The first round is a discarded warm-up.
        if (r > 0)
            t.push_back(once);
    }
    return stats(t).median;
}

bool parse_list(const char *list, std::vector<int> &values, int first)
{
    std::vector<int> parsed;
    if (first != 0)
        parsed.push_back(first);
    const char *p = list;
    while (*p != '\0') {
        char *end = nullptr;
        const long t = std::strtol(p, &end, 10);
        // strtol saturates on overflow, so the upper limit rejects huge numbers too and the cast
        // to int below loses nothing.
        if (end == p || t < 1 || t > 100000 || (*end != ',' && *end != '\0'))
            return false;
        parsed.push_back(static_cast<int>(t));
        p = *end == ',' ? end + 1 : end;
    }
    // Assigned only after the whole text has parsed. Duplicates stay: "1,4,15" with first 1 gives
    // 1, 1, 4, 15.
    values = parsed;
    return true;
}

} // namespace obsbench
