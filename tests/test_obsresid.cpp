// obsresid through the stand-in host: values against the plain reference for
// every thread count, the result's pattern and spare slots, the argument
// errors, and thread creation and join failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <optional>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "fault_threads.h"
#include "problems.h"
#include "reference.h"
#include "test_support.h"

using namespace obstest;

namespace {

// Checks that obsresid computes X - A*S at the stored entries of a sparse X, with the same result
// for each thread count. The value tests compare it with reference_residual, the table of bad
// calls expects an identifier and no created array, and the thread tests make a chosen creation or
// join fail. The fault and creation counters run on across calls, so tests take a reading before
// the call and compare differences. An armed fault must be disarmed after its call, or it could
// reach a later one.
const standin::Module &obsresid() { return module(OBSRESID_PATH); }


// The first element is an index into kShapes, the second the kind of thread count, which
// thread_value turns into a number for the given column count.
class ObsresidValues : public ::testing::TestWithParam<std::tuple<size_t, Threads>> {};

TEST_P(ObsresidValues, BitIdenticalToReference)
{
    const Problem p = make_problem(std::get<0>(GetParam()));
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get()};
    // Declared outside the if because args holds only a raw pointer; the array has to live until
    // the call and the guard's check are done.
    Array threads;
    // Without a value the fourth argument is left out altogether, which tests the three-argument
    // call.
    if (auto v = thread_value(std::get<1>(GetParam()), p.X.n)) {
        threads = make_scalar(*v);
        args.push_back(threads.get());
    }

    CallGuard guard(args);
    const standin::CallResult r = obsresid().call(1, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    EXPECT_EQ(r.printed, "");
    guard.check(r);
    // The expected values do not depend on the thread count, so agreement with them also means
    // that the counts agree with each other.
    expect_result(r.outputs[0].get(), p.X, reference_residual(p.X, p.A, p.S));
}

// Runs every shape with every kind of thread count; the test name joins the two names with an
// underscore.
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
    // Slot 0 is row 2, column 1: 6 - 3*2 = 0. Slot 1 is row 0, column 1: 1 - 1*2 = -1. Slot 2 is
    // row 1, column 3: 5 - 2*2.5 = 0. The empty columns have 10 in S, so taking a neighbouring
    // column by mistake changes the result: slot 2 with column 2 would give 5 - 2*10 = -15.
    Sparse xs;
    xs.m = 3;
    xs.n = 4;
    xs.jc = {0, 0, 2, 2, 3};
    xs.ir = {2, 0, 1};
    xs.values = {6.0, 1.0, 5.0};
    const Dense as{3, 1, {1.0, 2.0, 3.0}};
    const Dense ss{1, 4, {10.0, 2.0, 10.0, 2.5}};
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    // Split as in block_columns, two threads get columns 0-1 and 2-3, so the second block begins
    // with an empty column. With four threads each block is one column, and blocks 0 and 2 have no
    // entries at all.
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
    // The fifth argument is an empty char array, a type that would be refused in the other
    // positions, so success shows that it is not checked.
    Array threads = make_scalar(2), junk = make_numeric(0, 3, mxCHAR_CLASS);
    const auto r = obsresid().call(0, {X.get(), A.get(), S.get(), threads.get(), junk.get()});
    ASSERT_TRUE(r.ok) << r.errorText;
    ASSERT_EQ(r.outputs.size(), 1u);
    expect_result(r.outputs[0].get(), xs, reference_residual(xs, as, ss));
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
    // Has to stop the test here, since the next line calls through the pointer.
    ASSERT_NE(version, nullptr);
    const char *first = version();
    // Compares addresses, not text: both calls must return the same string, not a fresh copy. The
    // text is compared on the next line.
    EXPECT_EQ(first, version());
    EXPECT_STREQ(first, "MATLAB R14 native");
#endif
}

// Each bad argument ends the call with its identifier before anything is created.
struct BadCall {
    const char *name;
    // Builds the arrays when the test runs, so each test owns its own set.
    std::function<std::vector<Array>()> args;
    const char *id;
};

// A valid call without a thread count: X is 3 x 2, A is 3 x 2 and S is 2 x 2. The bad calls change
// one thing in it, so the expected identifier can come only from that change.
std::vector<Array> good_args()
{
    std::vector<Array> v;
    v.push_back(make_sparse(small_sparse()));
    v.push_back(make_dense(Dense{3, 2, std::vector<double>(6, 1.0)}));
    v.push_back(make_dense(Dense{2, 2, std::vector<double>(4, 1.0)}));
    return v;
}

// Replaces one argument of the valid call. Position 3 lies past the end, so the list first grows
// to four and the replacement becomes numThreads. A larger position would leave empty Arrays in
// between.
std::vector<Array> with(size_t position, Array replacement)
{
    std::vector<Array> v = good_args();
    if (position >= v.size())
        v.resize(position + 1);
    v[position] = std::move(replacement);
    return v;
}

// Keeps the first n valid arguments, so 2 leaves X and A. Values above 3 would add empty Arrays
// instead of failing.
std::vector<Array> first_n(size_t n)
{
    std::vector<Array> v = good_args();
    v.resize(n);
    return v;
}

// Copies nothing: it makes an m x n sparse matrix with no stored entries, whose n + 1 column
// starts are all 0. The size is right for the position, so only the sparse storage can be the
// reason for the error.
Array sparse_copy_of_dense(size_t m, size_t n)
{
    Sparse s;
    s.m = m;
    s.n = n;
    s.jc.assign(n + 1, 0);
    return make_sparse(s);
}

Array threads_of(double v) { return make_scalar(v); }

// The numThreads rows surround the accepted range of 1 to 2147483647 after truncation: 0.5 becomes
// 0, and 2147483648 and -2147483649 lie just outside a 32-bit int. NaN and infinity belong here
// too, because converting such doubles to int is undefined in C++ and the range has to be checked
// before the conversion. The size rows break one dimension each; S_wrong_columns, for instance,
// still has the 2 rows that match the columns of A.
const std::vector<BadCall> kBadCalls = {
    {"no_arguments", [] { return first_n(0); }, "obsresid:nargin"},
    {"two_arguments", [] { return first_n(2); }, "obsresid:nargin"},
    {"X_full", [] { return with(0, make_dense(Dense{3, 2, std::vector<double>(6, 0.0)})); }, "obsresid:X"},
    {"X_complex", [] {
         Array x(mxCreateSparse(3, 2, 3, mxCOMPLEX));
         return with(0, std::move(x));
     }, "obsresid:X"},
    {"X_logical", [] { return with(0, Array(mxCreateSparseLogicalMatrix(3, 2, 1))); }, "obsresid:X"},
    {"A_sparse", [] { return with(1, sparse_copy_of_dense(3, 2)); }, "obsresid:A"},
    {"A_single", [] { return with(1, make_numeric(3, 2, mxSINGLE_CLASS)); }, "obsresid:A"},
    {"A_complex", [] { return with(1, make_numeric(3, 2, mxDOUBLE_CLASS, mxCOMPLEX)); }, "obsresid:A"},
    {"A_wrong_rows", [] { return with(1, make_dense(Dense{2, 2, std::vector<double>(4, 1.0)})); }, "obsresid:A"},
    {"S_int32", [] { return with(2, make_numeric(2, 2, mxINT32_CLASS)); }, "obsresid:S"},
    {"S_wrong_rows", [] { return with(2, make_dense(Dense{3, 2, std::vector<double>(6, 1.0)})); }, "obsresid:S"},
    {"S_wrong_columns", [] { return with(2, make_dense(Dense{2, 3, std::vector<double>(6, 1.0)})); }, "obsresid:S"},
    {"S_sparse", [] { return with(2, sparse_copy_of_dense(2, 2)); }, "obsresid:S"},
    {"threads_zero", [] { return with(3, threads_of(0.0)); }, "obsresid:numThreads"},
    {"threads_negative", [] { return with(3, threads_of(-3.0)); }, "obsresid:numThreads"},
    {"threads_half", [] { return with(3, threads_of(0.5)); }, "obsresid:numThreads"},
    {"threads_nan", [] { return with(3, threads_of(std::nan(""))); }, "obsresid:numThreads"},
    {"threads_inf", [] { return with(3, threads_of(INFINITY)); }, "obsresid:numThreads"},
    {"threads_2pow31", [] { return with(3, threads_of(2147483648.0)); }, "obsresid:numThreads"},
    {"threads_below_int32", [] { return with(3, threads_of(-2147483649.0)); }, "obsresid:numThreads"},
    {"threads_empty", [] { return with(3, make_dense(Dense{0, 1, {}})); }, "obsresid:numThreads"},
    {"threads_int32", [] { return with(3, make_numeric(1, 1, mxINT32_CLASS)); }, "obsresid:numThreads"},
    {"threads_sparse", [] { return with(3, sparse_copy_of_dense(1, 1)); }, "obsresid:numThreads"},
    {"threads_complex", [] { return with(3, make_numeric(1, 1, mxDOUBLE_CLASS, mxCOMPLEX)); }, "obsresid:numThreads"},
};

class ObsresidErrors : public ::testing::TestWithParam<size_t> {};

TEST_P(ObsresidErrors, IdentifiedBeforeAnythingIsCreated)
{
    const BadCall &bad = kBadCalls[GetParam()];
    std::vector<Array> owned = bad.args();
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());
    // Read after the arguments exist, so a later difference could come only from the module.
    const long creationsBefore = standin::array_creations();
    CallGuard guard(args);
    const auto r = obsresid().call(1, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, bad.id);
    EXPECT_FALSE(r.errorText.empty());
    EXPECT_EQ(standin::array_creations(), creationsBefore);
    guard.check(r);
}

INSTANTIATE_TEST_SUITE_P(Table, ObsresidErrors, ::testing::Range<size_t>(0, kBadCalls.size()),
                         [](const auto &info) { return std::string(kBadCalls[info.param].name); });

TEST(ObsresidErrors, MessagesSayWhatWasExpectedAndReceived)
{
    // A has the right 2 columns but 2 rows where X has 3, which the message must report together
    // with the size received.
    std::vector<Array> owned = with(1, make_dense(Dense{2, 2, std::vector<double>(4, 1.0)}));
    const auto r = obsresid().call(1, {owned[0].get(), owned[1].get(), owned[2].get()});
    EXPECT_EQ(r.errorText, "A must have 3 rows (the rows of X); received a 2 x 2 double.");
    // The message gives the value as passed, 0.5, and not the 0 it truncates to.
    Array threads = threads_of(0.5);
    std::vector<Array> good = good_args();
    const auto t = obsresid().call(1, {good[0].get(), good[1].get(), good[2].get(), threads.get()});
    EXPECT_EQ(t.errorText, "The first element of numThreads must be at least 1 after truncation "
                           "toward zero and at most 2147483647; received 0.5.");
}

// A failed thread creation: the workers already started are joined and the
// scratch arrays released before "Error creating thread." ends the call.
TEST(ObsresidThreads, CreationFailureLeavesNothingBehind)
{
    auto rng = seeded_engine(11);
    const Sparse xs = random_sparse(rng, 40, 30, 0.3, {}, 0);
    const Dense as = random_dense(rng, 40, 5), ss = random_dense(rng, 5, 30);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss), threads = make_scalar(5);
    // Five threads mean four creations, as the last block needs no thread of its own, so k from 1
    // to 4 makes each of them fail once.
    for (long k = 1; k <= 4; ++k) {
        CallGuard guard({X.get(), A.get(), S.get(), threads.get()});
        const long created = faults::thread_creations();
        const long joined = faults::thread_joins();
        faults::fail_thread_creation_at(k);
        const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
        // Disarmed before the checks, so that the fault does not reach the next round's call.
        faults::fail_thread_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorId, "");
        EXPECT_EQ(r.errorText, "Error creating thread.");
        // The failed attempt is counted as well, but only threads that started are joined: with k
        // = 3 there are three creations and two joins.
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
    // Four threads give three workers and three joins. The middle join fails, so the call must
    // also get past the failure to the third.
    faults::fail_thread_join_at(2);
    ScratchKeptByFailedJoins kept;
    const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
    faults::fail_thread_join_at(0);
    ASSERT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(r.printed, "Error joining thread\n");
    expect_result(r.outputs[0].get(), xs, reference_residual(xs, as, ss));
}

// One pass on the calling thread for an absent or unit thread count; every
// block but the last gets its own thread, empty blocks included.
TEST(ObsresidThreads, ThreadsStartedPerCount)
{
    auto rng = seeded_engine(13);
    const Sparse xs = random_sparse(rng, 10, 3, 0.5, {}, 0);
    const Dense as = random_dense(rng, 10, 2), ss = random_dense(rng, 2, 3);
    Array X = make_sparse(xs), A = make_dense(as), S = make_dense(ss);
    // 1.9 truncates to 1 and starts no thread. With 7 the three columns give floor(3/7) = 0 per
    // block, so six threads start with empty blocks and the last block holds all three columns.
    for (auto [count, expected] : std::vector<std::pair<double, long>>{{1.0, 0}, {1.9, 0}, {2.0, 1}, {3.0, 2}, {7.0, 6}}) {
        Array threads = make_scalar(count);
        const long before = faults::thread_creations();
        const auto r = obsresid().call(1, {X.get(), A.get(), S.get(), threads.get()});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(faults::thread_creations() - before, expected) << "numThreads " << count;
    }
    // An absent count must behave like 1 and start no thread.
    const long before = faults::thread_creations();
    ASSERT_TRUE(obsresid().call(1, {X.get(), A.get(), S.get()}).ok);
    EXPECT_EQ(faults::thread_creations(), before);
}

// Scratch arrays too large to obtain: a clear error, nothing leaked. Only
// where the system refuses such an allocation outright; on the 32-bit builds
// their size exceeds the address space, so the request always fails.
TEST(ObsresidThreads, ScratchArraysThatCannotBeObtained)
{
#if !defined(_WIN32)
    std::FILE *f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    // Stays -1 when the setting cannot be opened or parsed, which on 64-bit leads to the skip
    // below instead of a guess.
    int mode = -1;
    if (f != nullptr) {
        if (std::fscanf(f, "%d", &mode) != 1)
            mode = -1;
        std::fclose(f);
    }
    const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    // Mode 0 is the kernel's heuristic, which refuses requests far beyond the memory present; the
    // other modes, or a machine with more than 64e9 bytes, may behave differently. 32-bit builds
    // do not skip, since there the size alone rules out success.
    if (sizeof(void *) == 8 && (mode != 0 || physical > 64e9))
        GTEST_SKIP() << "the system may grant a huge allocation";
#if defined(__SANITIZE_THREAD__)
    // The 16 GB handle array may be granted (it fits in memory) and
    // ThreadSanitizer's calloc then touches all of it: the process is killed
    // for want of memory instead of seeing the records' refusal.
    if (sizeof(void *) == 8)
        GTEST_SKIP() << "ThreadSanitizer fills a granted 16 GB handle array";
#endif
#endif
    // The largest accepted count, so the argument checks pass and the error has to come from the
    // allocation. At 8 bytes a handle, an array for about 2^31 threads takes 16 GB.
    std::vector<Array> owned = with(3, threads_of(2147483647.0));
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());
    CallGuard guard(args);
    const long created = faults::thread_creations();
    const auto r = obsresid().call(1, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, "obsresid:outOfMemory");
    // Both scratch arrays must be obtained before the first thread starts, so a refusal leaves no
    // worker to join.
    EXPECT_EQ(faults::thread_creations(), created);
    guard.check(r);
}

} // namespace
