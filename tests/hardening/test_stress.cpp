// Data safety and repetition: random valid calls of every module leave every
// input array (values, row indices, column starts) as it was and every spare
// value slot of the result as the host made it; the block driver with many
// blocks and many empty blocks gives the reference results (and, under
// ThreadSanitizer, shows no race); thousands of calls in a row leave no
// thread, host array or heap memory behind.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fault_threads.h"
#include "calls.h"
#include "oracle.h"
#include "test_support.h"
#ifdef OBS_FAULT_ALLOC
#include "fault_alloc.h"
#endif

using namespace obstest;

namespace {

#ifdef OBS_FAULT_ALLOC
// The bytes the C library's allocator has handed out: mallinfo2 from glibc 2.33
// on, mallinfo (int fields, enough for these tests' heaps) before it.
size_t heap_in_use()
{
#if defined(__GLIBC__) && __GLIBC__ == 2 && __GLIBC_MINOR__ < 33
    return static_cast<size_t>(static_cast<unsigned>(mallinfo().uordblks));
#else
    return mallinfo2().uordblks;
#endif
}
#endif

const char *const kModules[] = {"obsresid", "obsresidvar", "obscenter"};

// A random valid call: sizes from empty to a few dozen, empty columns,
// spare slots, any thread count of 1 or more (fractions included), any nlhs,
// every cost mode.
Call random_valid_call(const std::string &module, std::mt19937_64 &rng)
{
    auto pick = [&rng](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
    const double densities[] = {0.0, 0.1, 0.3, 0.7, 1.0};
    Problem p;
    const size_t m = pick(0, 20), n = pick(0, 30), k = pick(0, 6);
    std::vector<size_t> empty;
    for (size_t c = 0; c < n; ++c)
        if (pick(0, 3) == 0)
            empty.push_back(c);
    p.X = random_sparse(rng, m, n, densities[pick(0, 4)], empty, pick(0, 4));
    p.A = random_dense(rng, m, k);
    p.S = random_dense(rng, k, n);
    const int nlhs = static_cast<int>(pick(0, 3));
    if (module == "obscenter")
        return center_call(p, p.X.numStored() > 0 ? pick(1, 3) : pick(0, 3), nlhs, rng);
    std::optional<double> threads;
    switch (pick(0, 4)) {
    case 0: break;
    case 1: threads = 1.0; break;
    case 2: threads = static_cast<double>(pick(2, n + 3)); break;
    case 3: threads = static_cast<double>(pick(1, 6)) + 0.75; break;
    default: threads = static_cast<double>(n + pick(1, 9)); break;
    }
    return residual_call(module, p, threads, nlhs, static_cast<int32_t>(pick(0, 2)), rng);
}

class DataSafety : public ::testing::TestWithParam<const char *> {};

TEST_P(DataSafety, InputsUnchangedAndSpareSlotsUntouched)
{
    const std::string module = GetParam();
    auto rng = seeded_engine(9100 + module.size());
    for (int trial = 0; trial < 300; ++trial) {
        const Call c = random_valid_call(module, rng);
        const auto args = c.args();
        SCOPED_TRACE("trial " + std::to_string(trial) + ", nlhs " + std::to_string(c.nlhs) + ", " +
                     std::to_string(args.size()) + " arguments");
        ASSERT_TRUE(c.model().expect(c.nlhs, args).ok);
        CallGuard guard(args); // compares every byte of the inputs after the call
        const auto r = c.run();
        ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
        // verify() checks the values against the reference and every spare
        // slot against the host's sentinel bits.
        ASSERT_EQ(c.model().verify(c.nlhs, args, r.outputs), "");
        guard.check(r);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, DataSafety, ::testing::ValuesIn(kModules));

// Many blocks, most of them empty: 400 columns with long runs of empty
// columns, split into up to 600 blocks.
TEST(Concurrency, ManyBlocksAndEmptyBlocks)
{
    auto rng = seeded_engine(9200);
    std::vector<size_t> empty;
    for (size_t c = 0; c < 400; ++c)
        if (c % 3 == 0 || (c >= 100 && c < 180) || c >= 390)
            empty.push_back(c);
    Problem p;
    p.X = random_sparse(rng, 50, 400, 0.2, empty, 3);
    p.A = random_dense(rng, 50, 4);
    p.S = random_dense(rng, 4, 400);
    for (double threads : {7.0, 64.0, 399.0, 400.0, 401.0, 600.0})
        for (const char *module : {"obsresid", "obsresidvar"}) {
            SCOPED_TRACE(std::string(module) + " with " + std::to_string(threads) + " threads");
            const Call c = residual_call(module, p, threads, 2, oracle::kVarianceSA, rng);
            CallGuard guard(c.args());
            const long created = faults::thread_creations(), joined = faults::thread_joins();
            const auto r = c.run();
            ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
            EXPECT_EQ(c.model().verify(c.nlhs, c.args(), r.outputs), "");
            EXPECT_EQ(faults::thread_creations() - created, static_cast<long>(threads) - 1);
            EXPECT_EQ(faults::thread_joins() - joined, static_cast<long>(threads) - 1);
            guard.check(r);
        }
}

// What a run of calls could leave growing.
struct Footprint {
    size_t threads;
    long arrays;
    long unjoined; // creations (failed ones included) less joins
    long scratch;
    size_t heap;
    static Footprint now()
    {
        Footprint f;
        f.threads = threads_settled();
        f.arrays = standin::live_arrays();
        f.unjoined = faults::thread_creations() - faults::thread_joins();
#ifdef OBS_FAULT_ALLOC
        f.scratch = faults::module_blocks_outstanding();
        f.heap = heap_in_use(); // meaningful only with the C library's allocator
#else
        f.scratch = 0;
        f.heap = 0;
#endif
        return f;
    }
};

class Repetition : public ::testing::TestWithParam<const char *> {};

// Thousands of calls in a row, the block path with varying block counts:
// afterwards exactly as many threads, host arrays and heap bytes in use as
// before (counted after a warm-up, so that caches of the C library are full).
TEST_P(Repetition, ThousandsOfCallsLeaveNothingBehind)
{
    const std::string module = GetParam();
    auto rng = seeded_engine(9300);
    std::vector<size_t> empty{0, 5, 6, 7, 29};
    Problem p;
    p.X = random_sparse(rng, 24, 30, 0.3, empty, 2);
    p.A = random_dense(rng, 24, 3);
    p.S = random_dense(rng, 3, 30);
    std::vector<Call> cycle;
    for (double threads : {2.0, 3.0, 1.0, 4.0, 2.5})
        cycle.push_back(module == "obscenter" ? center_call(p, 1, 1, rng)
                                              : residual_call(module, p, threads, 2, oracle::kVarianceSA, rng));
    // The expected results of each call of the cycle, checked on its first run.
    for (const Call &c : cycle) {
        const auto r = c.run();
        ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
        ASSERT_EQ(c.model().verify(c.nlhs, c.args(), r.outputs), "");
    }
#ifdef OBS_FAULT_ALLOC
    faults::watch_allocations_of(cycle[0].gateway_address());
#endif
    for (int warm = 0; warm < 60; ++warm)
        ASSERT_TRUE(cycle[warm % cycle.size()].run().ok);

    const Footprint before = Footprint::now();
    const int kCalls = 3000;
    int failures = 0;
    for (int i = 0; i < kCalls; ++i)
        failures += !cycle[i % cycle.size()].run().ok;
    const Footprint after = Footprint::now();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.arrays, before.arrays);
    EXPECT_EQ(after.unjoined, before.unjoined);
    EXPECT_EQ(after.scratch, 0);
    EXPECT_EQ(after.heap, before.heap) << "heap bytes in use grew over " << kCalls << " calls";
}

INSTANTIATE_TEST_SUITE_P(EveryModule, Repetition, ::testing::ValuesIn(kModules));

} // namespace
