// obsresid through the stand-in host: values against the oracle's residual
// for every thread count, the result's pattern and spare slots, the version
// stamp, and thread creation and join failures. (The argument errors of every
// module: test_argument_errors.cpp.)
#include <gtest/gtest.h>

#include <optional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "fault_threads.h"
#include "problems.h"
#include "test_support.h"

using namespace obstest;

namespace {

const standin::Module &obsresid() { return module(OBSRESID_PATH); }

class ObsresidValues : public ::testing::TestWithParam<std::tuple<size_t, Threads>> {};

TEST_P(ObsresidValues, BitIdenticalToReference)
{
    const Problem p = make_problem(std::get<0>(GetParam()));
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get()};
    Array threads;
    if (auto v = thread_value(std::get<1>(GetParam()), p.X.n)) {
        threads = make_scalar(*v);
        args.push_back(threads.get());
    }

    CallGuard guard(args);
    const standin::CallResult r = obsresid().call(1, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    EXPECT_EQ(r.printed, "");
    guard.check(r);
    expect_result(r.outputs[0].get(), p.X, oracle::residual(X.get(), A.get(), S.get()));
}

INSTANTIATE_TEST_SUITE_P(ShapesAndThreads, ObsresidValues,
                         ::testing::Combine(::testing::Range<size_t>(0, kShapes.size()), kAllThreads),
                         [](const auto &info) {
                             return std::string(kShapes[std::get<0>(info.param)].name) + "_" +
                                    thread_name(std::get<1>(info.param));
                         });

// The walk example: columns 0 and 2 empty, slots 0-1 in column 1, slot 2 in
// column 3; residuals that come out exactly zero stay stored as 0.
TEST(Obsresid, EmptyColumnsAndExactZeroResiduals)
{
    Sparse xs;
    xs.m = 3;
    xs.n = 4;
    xs.jc = {0, 0, 2, 2, 3};
    xs.ir = {2, 0, 1};
    xs.values = {6.0, 1.0, 5.0};
    const Dense as{3, 1, {1.0, 2.0, 3.0}};
    const Dense ss{1, 4, {10.0, 2.0, 10.0, 2.5}};
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    for (double t : {1.0, 2.0, 4.0}) {
        Array threads = make_scalar(t);
        const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
        ASSERT_TRUE(r.ok) << r.errorText;
        expect_result(r.outputs[0].get(), xs, {0.0, -1.0, 0.0});
    }
}

// nlhs = 0 still stores Err in plhs[0]; arguments after the fourth are ignored.
TEST(Obsresid, NlhsZeroAndExtraArguments)
{
    auto rng = seeded_engine(7);
    const Sparse xs = random_sparse(rng, 5, 6, 0.5, {}, 0);
    const Dense as = random_dense(rng, 5, 2), ss = random_dense(rng, 2, 6);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    Array threads = make_scalar(2), junk = make_numeric(0, 3, mxCHAR_CLASS);
    const auto r = obsresid().call(0, {X.get(), A.get(), S.get(), threads.get(), junk.get()});
    ASSERT_TRUE(r.ok) << r.errorText;
    ASSERT_EQ(r.outputs.size(), 1u);
    expect_result(r.outputs[0].get(), xs, oracle::residual(X.get(), A.get(), S.get()));
}

// The Linux builds carry the version stamp; the Windows build exports the
// gateway alone.
TEST(Obsresid, VersionStamp)
{
#if defined(_WIN32)
    EXPECT_EQ(obsresid().symbol("mexVersion"), nullptr);
    EXPECT_EQ(obsresid().symbol("mexversion"), nullptr);
#else
    using VersionFn = const char *(*)();
    auto version = reinterpret_cast<VersionFn>(obsresid().symbol("mexVersion"));
    ASSERT_NE(version, nullptr);
    const char *first = version();
    EXPECT_EQ(first, version());
    EXPECT_STREQ(first, "MATLAB R14 native");
#endif
}

// A failed thread creation: the workers already started are joined and the
// scratch arrays released before "Error creating thread." ends the call.
TEST(ObsresidThreads, CreationFailureLeavesNothingBehind)
{
    auto rng = seeded_engine(11);
    const Sparse xs = random_sparse(rng, 40, 30, 0.3, {}, 0);
    const Dense as = random_dense(rng, 40, 5), ss = random_dense(rng, 5, 30);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss), threads = make_scalar(5);
    for (long k = 1; k <= 4; ++k) {
        CallGuard guard({X.get(), A.get(), S.get(), threads.get()});
        const long created = faults::thread_creations();
        const long joined = faults::thread_joins();
        faults::fail_thread_creation_at(k);
        const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
        faults::fail_thread_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "");
        EXPECT_EQ(r.errorText, "Error creating thread.");
        EXPECT_EQ(faults::thread_creations() - created, k);
        EXPECT_EQ(faults::thread_joins() - joined, k - 1);
        guard.check(r);
    }
}

// A failed join prints its warning once and the call completes.
TEST(ObsresidThreads, JoinFailureWarnsAndCompletes)
{
    auto rng = seeded_engine(12);
    const Sparse xs = random_sparse(rng, 20, 16, 0.4, {}, 0);
    const Dense as = random_dense(rng, 20, 4), ss = random_dense(rng, 4, 16);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss), threads = make_scalar(4);
    faults::fail_thread_join_at(2);
    ScratchKeptByFailedJoins kept;
    const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
    faults::fail_thread_join_at(0);
    ASSERT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(r.printed, "Error joining thread\n");
    expect_result(r.outputs[0].get(), xs, oracle::residual(X.get(), A.get(), S.get()));
}

// One pass on the calling thread for an absent or unit thread count; every
// block but the last gets its own thread, empty blocks included.
TEST(ObsresidThreads, ThreadsStartedPerCount)
{
    auto rng = seeded_engine(13);
    const Sparse xs = random_sparse(rng, 10, 3, 0.5, {}, 0);
    const Dense as = random_dense(rng, 10, 2), ss = random_dense(rng, 2, 3);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    for (auto [count, expected] : std::vector<std::pair<double, long>>{{1.0, 0}, {1.9, 0}, {2.0, 1}, {3.0, 2}, {7.0, 6}}) {
        Array threads = make_scalar(count);
        const long before = faults::thread_creations();
        const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(faults::thread_creations() - before, expected) << "numThreads " << count;
    }
    const long before = faults::thread_creations();
    ASSERT_TRUE(obsresid().call(1, {X.get(), A.get(), S.get()}).ok);
    EXPECT_EQ(faults::thread_creations(), before);
}

// Scratch arrays too large to obtain: a clear error, nothing leaked. Only
// where the system refuses such an allocation outright; on the 32-bit builds
// their size exceeds the address space, so the request always fails.
// (numThreads 2^31 - 1: 16 GB of handles or more on the 64-bit builds.) Where
// the system's limits show that so many threads can never start, the call
// ends with "Error creating thread." before asking for the arrays.
TEST(ObsresidThreads, ScratchArraysThatCannotBeObtained)
{
#if !defined(_WIN32)
    std::FILE *f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    int mode = -1;
    if (f != nullptr) {
        if (std::fscanf(f, "%d", &mode) != 1)
            mode = -1;
        std::fclose(f);
    }
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    if (sizeof(void *) == 8 && (mode != 0 || physical > 64e9))
        GTEST_SKIP() << "the system may grant a huge allocation";
#if defined(__SANITIZE_THREAD__)
    // The 16 GB handle array may be granted (it fits in memory) and
    // ThreadSanitizer's calloc then touches all of it: the process is killed
    // for want of memory instead of seeing the records' refusal.
    if (sizeof(void *) == 8)
        GTEST_SKIP() << "ThreadSanitizer fills a granted 16 GB handle array";
#endif
#elif defined(_WIN64)
    // Windows grants what its commit limit (memory and page file) allows.
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (!GlobalMemoryStatusEx(&memory) || static_cast<double>(memory.ullTotalPageFile) > 64e9)
        GTEST_SKIP() << "the system may grant a huge allocation";
#endif
    Array X = make_sparse(small_sparse()), A = make_dense(Dense{3, 2, std::vector<double>(6, 1.0)});
    Array S = make_dense(Dense{2, 2, std::vector<double>(4, 1.0)}), threads = make_scalar(2147483647.0);
    const std::vector<const mxArray *> args{X.get(), A.get(), S.get(), threads.get()};
    CallGuard guard(args);
    const long created = faults::thread_creations();
    const auto r = obsresid().call(1, args);
    EXPECT_FALSE(r.ok);
    if (r.errorId.empty())
        EXPECT_EQ(r.errorText, "Error creating thread.");
    else
        EXPECT_EQ(r.errorId, "obsresid:outOfMemory");
    EXPECT_EQ(faults::thread_creations(), created);
    guard.check(r);
}

} // namespace
