/*
 * Builds host arrays from plain structs and reads them back, generates random test problems, and
 * checks what a module call did. Sparse and dense data start as vectors filled from one seeded
 * engine, are copied into host arrays for the call, and the result is read back into a struct for
 * comparison slot by slot. A call guard is constructed before the call, and its check runs after
 * it against the state recorded then. Modules are loaded on first request and kept in a map shared
 * by later callers.
 */
#include "test_support.h"

#include "fault_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace obstest {

// The capacity is the number of slots in ir, spare ones included, so it can exceed the last column
// start. ir and values must have equal length, and jc must hold n + 1 entries.
Array make_sparse(const Sparse &s)
{
    const size_t nzmax = s.ir.size();
    Array a(mxCreateSparse(static_cast<mwSize>(s.m), static_cast<mwSize>(s.n),
                           static_cast<mwSize>(nzmax), mxREAL));
    if (nzmax > 0) {
        std::memcpy(mxGetIr(a.get()), s.ir.data(), nzmax * sizeof(mwIndex));
        std::memcpy(mxGetPr(a.get()), s.values.data(), nzmax * sizeof(double));
    }
    std::memcpy(mxGetJc(a.get()), s.jc.data(), s.jc.size() * sizeof(mwIndex));
    return a;
}

Array make_dense(const Dense &d)
{
    Array a(mxCreateDoubleMatrix(static_cast<mwSize>(d.m), static_cast<mwSize>(d.n), mxREAL));
    if (!d.values.empty())
        std::memcpy(mxGetPr(a.get()), d.values.data(), d.values.size() * sizeof(double));
    return a;
}

Array make_scalar(double v) { return make_dense(Dense{1, 1, {v}}); }

Array make_numeric(size_t m, size_t n, mxClassID classId, mxComplexity complexity)
{
    return Array(mxCreateNumericMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), classId,
                                       complexity));
}

Sparse read_sparse(const mxArray *a)
{
    Sparse s;
    s.m = mxGetM(a);
    s.n = mxGetN(a);
    const size_t nzmax = static_cast<size_t>(mxGetNzmax(a));
    s.jc.assign(mxGetJc(a), mxGetJc(a) + s.n + 1);
    // Copies the full capacity rather than stopping at jc[n], so that the spare slots can be
    // compared too.
    s.ir.assign(mxGetIr(a), mxGetIr(a) + nzmax);
    s.values.assign(mxGetPr(a), mxGetPr(a) + nzmax);
    return s;
}

std::mt19937_64 seeded_engine(std::uint64_t defaultSeed)
{
    std::uint64_t seed = defaultSeed;
    // When set, the variable replaces the default of every engine made here, so they all start
    // from the same seed. Text that is no number gives 0.
    if (const char *text = std::getenv("OBS_TEST_SEED"))
        seed = std::strtoull(text, nullptr, 10);
    std::printf("[ seed     ] OBS_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return std::mt19937_64(seed);
}

Sparse random_sparse(std::mt19937_64 &rng, size_t m, size_t n, double density,
                     const std::vector<size_t> &emptyColumns, size_t spare)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> value(-4.0, 4.0);
    Sparse s;
    s.m = m;
    s.n = n;
    for (size_t c = 0; c < n; ++c) {
        const bool empty = std::find(emptyColumns.begin(), emptyColumns.end(), c) != emptyColumns.end();
        std::vector<mwIndex> rows;
        // An empty column draws nothing from the engine. The draws lie in [0, 1), so density 1.0
        // takes every row and 0.0 takes none.
        for (size_t r = 0; r < m && !empty; ++r)
            if (unit(rng) < density)
                rows.push_back(static_cast<mwIndex>(r));
        // Leaves the row indices unsorted within a column.
        std::shuffle(rows.begin(), rows.end(), rng);
        for (mwIndex r : rows) {
            s.ir.push_back(r);
            s.values.push_back(value(rng));
        }
        // Pushes only the end of each column; the leading 0 must already be in jc.
        s.jc.push_back(static_cast<mwIndex>(s.ir.size()));
    }
    for (size_t k = 0; k < spare; ++k) {
        // Spare slots lie past the last column start, and their row index may exceed m: after 3
        // stored entries, two spares get 10 and 11.
        s.ir.push_back(static_cast<mwIndex>(7 + s.ir.size()));
        s.values.push_back(-99.0);
    }
    return s;
}

Dense random_dense(std::mt19937_64 &rng, size_t m, size_t n)
{
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    Dense d{m, n, std::vector<double>(m * n)};
    for (double &v : d.values)
        v = value(rng);
    return d;
}

Dense random_variance(std::mt19937_64 &rng, size_t m, size_t n)
{
    Dense d = random_dense(rng, m, n);
    for (double &v : d.values)
        v = std::fabs(v) * 1e3;
    return d;
}

// (No sanitizer on Windows, whose compiler runtime has no std::thread.)
#if !defined(_WIN32)
namespace {
// A sanitizer runtime may start a helper thread of its own when the process
// creates its first thread (ThreadSanitizer does); one thread started and
// joined at load time makes it exist before any test counts threads.
const bool runtimeThreadsStarted = [] {
    std::thread([] {}).join();
    return true;
}();
} // namespace
#endif

// Keeps the pointers, not the arrays, so the inputs must outlive the guard.
CallGuard::CallGuard(std::vector<const mxArray *> inputs) : inputs_(std::move(inputs))
{
    for (const mxArray *a : inputs_)
        before_.push_back(oracle::contents(a));
    // A settled count, because a joined thread still listed would raise the baseline and hide one
    // left running.
    threads_ = threads_settled();
    foreign_ = standin::foreign_thread_calls();
}

void CallGuard::check(const standin::CallResult &r) const
{
    for (size_t i = 0; i < inputs_.size(); ++i)
        EXPECT_TRUE(oracle::contents(inputs_[i]) == before_[i]) << "input " << i << " changed";
    EXPECT_EQ(r.arraysLeft, 0);
    EXPECT_TRUE(threads_settle_to(threads_))
        << threads_alive() << " threads alive after the call, " << threads_ << " before";
    EXPECT_EQ(standin::foreign_thread_calls(), foreign_);
}

void expect_result(const mxArray *result, const Sparse &X, const std::vector<double> &expected)
{
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(mxIsSparse(result));
    EXPECT_FALSE(mxIsComplex(result));
    const Sparse got = read_sparse(result);
    EXPECT_EQ(got.m, X.m);
    EXPECT_EQ(got.n, X.n);
    EXPECT_EQ(got.jc, X.jc);
    // A pattern without slots still yields a result with one. This must stop the function on a
    // mismatch, since the comparison below reads as many indices as X has.
    ASSERT_EQ(got.ir.size(), std::max<size_t>(X.ir.size(), 1));
    EXPECT_TRUE(std::equal(X.ir.begin(), X.ir.end(), got.ir.begin()));
    for (size_t i = 0; i < got.values.size(); ++i) {
        // Slots past the expected values must still hold the sentinel: with 4 values and 6 slots,
        // slots 4 and 5. Comparing bits tells -0.0 from 0.0 and lets a NaN match itself.
        const std::uint64_t want = i < expected.size() ? bits(expected[i]) : standin::kSentinelBits;
        EXPECT_EQ(bits(got.values[i]), want) << "slot " << i;
    }
}

const standin::Module &module(const std::string &path)
{
    static std::map<std::string, std::unique_ptr<standin::Module>> loaded;
    auto &slot = loaded[path];
    // If loading throws, the slot stays null and the next request tries again.
    if (!slot) {
        slot = std::make_unique<standin::Module>(path);
        faults::watch_threads_of(slot->symbol("mexFunction"));
    }
    return *slot;
}

} // namespace obstest

// The host's index integer of each build: signed 32-bit on 32-bit Windows,
// unsigned and pointer wide on Linux (32 bits on i386, 64 on x86-64) and on
// 64-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(mwIndex) == 4 && static_cast<mwIndex>(-1) < 0, "Windows: signed 32-bit index");
#else
static_assert(sizeof(mwIndex) == sizeof(void *) && static_cast<mwIndex>(-1) > 0,
              "Linux and 64-bit Windows: unsigned pointer-wide index");
#endif
static_assert(sizeof(mwSize) == sizeof(mwIndex), "sizes and indices share one width");
