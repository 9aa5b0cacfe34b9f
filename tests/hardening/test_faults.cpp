// Resource faults in every call shape of every module: the k-th host array
// creation, the k-th thread creation, the k-th thread join (and every join),
// and the k-th scratch allocation of the block driver fail in turn, for every
// k the call reaches. Each call must end with its documented message or
// complete as documented, with no worker thread alive afterwards, no host
// array and no scratch block left, and its inputs unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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

const std::vector<std::shared_ptr<Call>> &calls()
{
    static const std::vector<std::shared_ptr<Call>> table = [] {
        auto all = all_call_shapes();
        for (auto &c : piece_call_shapes())
            all.push_back(c);
        return all;
    }();
    return table;
}

// Counters of a call's resources, taken before it and compared after it.
class ResourceGuard {
public:
    explicit ResourceGuard(const Call &call)
        : inputs_(call.args()), creations_(faults::thread_creations()), joins_(faults::thread_joins())
    {
#ifdef OBS_FAULT_ALLOC
        faults::watch_allocations_of(call.gateway_address());
        scratch_ = faults::module_allocations();
#endif
    }
    long threads_created() const { return faults::thread_creations() - creations_; }
    long threads_joined() const { return faults::thread_joins() - joins_; }
    long scratch_obtained() const
    {
#ifdef OBS_FAULT_ALLOC
        return faults::module_allocations() - scratch_;
#else
        return -1;
#endif
    }
    // Nothing of the call is left: inputs as before, no host array, every
    // thread started (creation attempts less those made to fail) joined and
    // gone, no scratch block held.
    void check(const standin::CallResult &r, long failedCreations = 0) const
    {
        inputs_.check(r);
        EXPECT_EQ(threads_created() - failedCreations, threads_joined()) << "a worker thread was not joined";
#ifdef OBS_FAULT_ALLOC
        EXPECT_EQ(faults::module_blocks_outstanding(), 0) << "scratch memory leaked";
#endif
    }

private:
    CallGuard inputs_;
    long creations_, joins_;
    long scratch_ = 0;
};

// Host arrays a successful call creates: Err, and obsresidvar's cost when asked for.
long results_created(const Call &c) { return c.module == "obsresidvar" && c.nlhs >= 2 ? 2 : 1; }

class Faults : public ::testing::TestWithParam<size_t> {
protected:
    const Call &call() const { return *calls()[GetParam()]; }
};

// A clean call: accepted by the model, right results, and the resources the
// design fixes: one host array per result, one thread per block but the
// last, the driver's two scratch blocks on the block path only, and the
// sweep's scratch (Call::scratch_allocations).
TEST_P(Faults, CleanCallUsesWhatTheDesignSays)
{
    const Call &c = call();
    ASSERT_TRUE(c.model().expect(c.nlhs, c.args()).ok);
    ResourceGuard guard(c);
    const long arrays = standin::array_creations();
    const auto r = c.run();
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(c.model().verify(c.nlhs, c.args(), r.outputs), "");
    EXPECT_EQ(standin::array_creations() - arrays, results_created(c));
    EXPECT_EQ(guard.threads_created(), c.workers());
#ifdef OBS_FAULT_ALLOC
    EXPECT_EQ(guard.scratch_obtained(), c.scratch_allocations());
#endif
    guard.check(r);
}

// The host cannot create the k-th result: it ends the call from inside the
// host function with its own out-of-memory error (on Windows by a jump back to
// the loader through the module's frames), before any thread starts and with
// no further creation; the results already stored are discarded by the host,
// which is fit for the next call.
TEST_P(Faults, HostArrayCreationFails)
{
    const Call &c = call();
    for (long k = 1; k <= results_created(c); ++k) {
        SCOPED_TRACE("creation " + std::to_string(k));
        ResourceGuard guard(c);
        const long arrays = standin::array_creations();
        standin::fail_array_creation_at(k);
        const auto r = c.run();
        standin::fail_array_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "standin:outOfMemory");
        EXPECT_EQ(r.errorText, "Out of memory: the host could not create the array.");
        EXPECT_TRUE(r.outputs.empty());
        EXPECT_EQ(standin::array_creations() - arrays, k);
        EXPECT_EQ(guard.threads_created(), 0);
        guard.check(r);

        const auto again = c.run();
        ASSERT_TRUE(again.ok) << again.errorId << ": " << again.errorText;
        EXPECT_EQ(c.model().verify(c.nlhs, c.args(), again.outputs), "");
    }
}

// The k-th worker cannot be started: the workers already started are joined
// and "Error creating thread." ends the call.
TEST_P(Faults, ThreadCreationFails)
{
    const Call &c = call();
    for (long k = 1; k <= c.workers(); ++k) {
        SCOPED_TRACE("thread " + std::to_string(k));
        ResourceGuard guard(c);
        faults::fail_thread_creation_at(k);
        const auto r = c.run();
        faults::fail_thread_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "");
        EXPECT_EQ(r.errorText, "Error creating thread.");
        EXPECT_EQ(r.printed, "");
        EXPECT_EQ(guard.threads_created(), k);
        EXPECT_EQ(guard.threads_joined(), k - 1);
        guard.check(r, 1);
    }
}

// The results of a call whose joins failed: Err as always (each block wrote
// its own slots before its thread ended); obsresidvar's cost NaN when a cost
// mode adds terms, since a block whose join failed may not have added its
// part, and 0 without one, since no term is ever added.
void expect_completed_despite_joins(const Call &c, const standin::CallResult &r)
{
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    const auto args = c.args();
    if (c.workers() == 0) { // no thread, no join: the results as always
        EXPECT_EQ(c.model().verify(c.nlhs, args, r.outputs), "");
        return;
    }
    const mxArray *result = r.outputs[0].get();
    ASSERT_EQ(oracle::check_pattern(result, args[0], "Err"), "");
    EXPECT_EQ(oracle::check_values(result, oracle::residual(args[0], args[1], args[2]), "Err"), "");
    if (c.module == "obsresidvar" && c.nlhs >= 2) {
        ASSERT_NE(r.outputs[1].get(), nullptr);
        const double cost = mxGetPr(r.outputs[1].get())[0];
        const bool costMode = args.size() > 3 && !mxIsEmpty(args[3]);
        if (costMode)
            EXPECT_TRUE(std::isnan(cost));
        else
            EXPECT_EQ(bits(cost), bits(0.0));
    }
}

// Runs a call whose joins fail. The driver keeps its scratch then (block path
// only: its two arrays and the sweep's areas); the joins really happened, so
// they are released here.
standin::CallResult run_with_failing_joins(const Call &c)
{
    ScratchKeptByFailedJoins kept;
    auto r = c.run();
#ifdef OBS_FAULT_ALLOC
    EXPECT_EQ(faults::release_module_blocks(), c.workers() > 0 ? c.scratch_allocations() : 0)
        << "scratch after a failed join";
#endif
    return r;
}

TEST_P(Faults, ThreadJoinFails)
{
    const Call &c = call();
    for (long k = 1; k <= c.workers(); ++k) {
        SCOPED_TRACE("join " + std::to_string(k));
        ResourceGuard guard(c);
        faults::fail_thread_join_at(k);
        const auto r = run_with_failing_joins(c);
        faults::fail_thread_join_at(0);
        EXPECT_EQ(r.printed, "Error joining thread\n");
        EXPECT_EQ(guard.threads_joined(), c.workers());
        expect_completed_despite_joins(c, r);
        guard.check(r);
    }
}

// Every join fails: the warning is printed once per handle (not at all
// without worker threads).
TEST_P(Faults, EveryThreadJoinFails)
{
    const Call &c = call();
    ResourceGuard guard(c);
    faults::fail_every_thread_join(true);
    const auto r = run_with_failing_joins(c);
    faults::fail_every_thread_join(false);
    std::string expected;
    for (long k = 0; k < c.workers(); ++k)
        expected += "Error joining thread\n";
    EXPECT_EQ(r.printed, expected);
    expect_completed_despite_joins(c, r);
    guard.check(r);
}

#ifdef OBS_FAULT_ALLOC
// The k-th scratch block of the call cannot be obtained, on the single pass
// and the block path: what was obtained is released, no thread starts, and
// "<module>:outOfMemory" ends the call. (Only in builds without a sanitizer,
// where calloc and malloc are interposed.)
TEST_P(Faults, ScratchAllocationFails)
{
    const Call &c = call();
    const long blocks = c.scratch_allocations();
    for (long k = 1; k <= blocks; ++k) {
        SCOPED_TRACE("scratch block " + std::to_string(k));
        ResourceGuard guard(c);
        faults::fail_allocation_at(k);
        const auto r = c.run();
        faults::fail_allocation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, c.module + ":outOfMemory");
        EXPECT_EQ(r.errorText,
                  "Out of memory: the scratch arrays of the worker threads could not be obtained.");
        // The driver asks for both of its arrays before it looks at either;
        // then it stops at the first area it cannot obtain.
        EXPECT_EQ(guard.scratch_obtained(), c.workers() > 0 && k <= 2 ? 2 : k);
        EXPECT_EQ(guard.threads_created(), 0);
        guard.check(r);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(EveryCallShape, Faults, ::testing::Range<size_t>(0, calls().size()),
                         [](const auto &info) { return calls()[info.param]->name; });

// Every module of the build's list (modules.txt) has a model in the oracle
// and calls in the fault loops: a new module fails here until both are
// written, rather than pass unseen.
TEST(ModuleList, EveryModuleHasAModelAndCallShapes)
{
    ASSERT_FALSE(module_files().empty());
    for (const auto &file : module_files()) {
        SCOPED_TRACE(file.first);
        EXPECT_NO_THROW(oracle::model(file.first));
        EXPECT_TRUE(std::any_of(calls().begin(), calls().end(),
                                [&](const auto &c) { return c->module == file.first; }))
            << "no call shape of " << file.first << " (all_call_shapes, calls.h)";
    }
}

// A thread count that the system's limits rule out: more worker threads than
// one process can hold at once (on Linux two memory mappings each, of at most
// vm.max_map_count; on Windows 2^24 handles). 0 where no count is ruled out.
double count_beyond_thread_limit()
{
#if defined(_WIN32)
    return 16777218.0;
#else
    std::ifstream file("/proc/sys/vm/max_map_count");
    long mappings = 0;
    const double count = 1.5e7;
    return file >> mappings && mappings / 2 + 1 < count - 1 ? count : 0.0;
#endif
}

// Such a call ends with "Error creating thread." before it obtains any scratch
// or starts any thread, in every cost mode: no record per block is made for
// threads that can never start.
TEST(ThreadLimit, CountThatCannotStartObtainsNothing)
{
    const double threads = count_beyond_thread_limit();
    if (threads == 0.0)
        GTEST_SKIP() << "this system's limits rule out no thread count";
    auto rng = seeded_engine(8100);
    const Problem p = make_problem(2);
    const struct { const char *module; int nlhs; int32_t mode; } shapes[] = {
        {"obsresid", 1, oracle::kNoCost},
        {"obsresidvar", 1, oracle::kNoCost},
        {"obsresidvar", 2, oracle::kVarianceSA},
        {"obsresidvar", 2, oracle::kVarianceS}};
    for (const auto &shape : shapes) {
        const Call c = residual_call(shape.module, p, threads, shape.nlhs, shape.mode, rng);
        SCOPED_TRACE(c.module + " " + oracle::cost_mode_name(shape.mode));
        ResourceGuard guard(c);
        const auto r = c.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "");
        EXPECT_EQ(r.errorText, "Error creating thread.");
        EXPECT_EQ(guard.threads_created(), 0);
#ifdef OBS_FAULT_ALLOC
        EXPECT_EQ(guard.scratch_obtained(), 0);
#endif
        guard.check(r);
    }
}

} // namespace
