// Helpers shared by the module tests: building host arrays, random problems
// with a printed, replayable seed, snapshots that prove inputs unchanged, and
// a view of the process's threads.
#ifndef OBS_TEST_SUPPORT_H
#define OBS_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "mex.h"
#include "standin_host.h"
#include "standin_loader.h"
#include "thread_census.h"

namespace obstest {

using standin::Array;

// A compressed-column matrix as plain vectors; ir and values have nzmax slots.
struct Sparse {
    size_t m = 0;
    size_t n = 0;
    std::vector<mwIndex> jc{0};
    std::vector<mwIndex> ir;
    std::vector<double> values;
    size_t numStored() const { return static_cast<size_t>(jc.back()); }
};

struct Dense {
    size_t m = 0;
    size_t n = 0;
    std::vector<double> values;
    double at(size_t r, size_t c) const { return values[r + c * m]; }
};

inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(std::uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A 3 x 2 matrix with three stored entries, for argument-error cases.
inline Sparse small_sparse()
{
    Sparse s;
    s.m = 3;
    s.n = 2;
    s.jc = {0, 2, 3};
    s.ir = {0, 2, 1};
    s.values = {1.0, 2.0, 3.0};
    return s;
}

Array make_sparse(const Sparse &s);
Array make_dense(const Dense &d);
Array make_scalar(double v);
Array make_numeric(size_t m, size_t n, mxClassID classId, mxComplexity complexity = mxREAL);
Sparse read_sparse(const mxArray *a);

// The random engine of a test, seeded from OBS_TEST_SEED when set, else from
// the given default; the seed is printed so that a failure can be replayed.
std::mt19937_64 seeded_engine(std::uint64_t defaultSeed);

// A random m x n pattern with about density * m * n entries (rows in no
// particular order within a column), the listed columns left empty, extra
// spare slots whose row indices are set to 7 + slot number.
Sparse random_sparse(std::mt19937_64 &rng, size_t m, size_t n, double density,
                     const std::vector<size_t> &emptyColumns, size_t spare);
Dense random_dense(std::mt19937_64 &rng, size_t m, size_t n);

// Everything a module may read of an array, to compare before and after a call.
struct Snapshot {
    std::vector<unsigned char> bytes;
    bool operator==(const Snapshot &o) const { return bytes == o.bytes; }
};
Snapshot snapshot(const mxArray *a);

// Every call must leave the inputs as they were, leak no array, start no
// thread that outlives it and call the host only on the calling thread.
class CallGuard {
public:
    explicit CallGuard(std::vector<const mxArray *> inputs);
    void check(const standin::CallResult &r) const;

private:
    std::vector<const mxArray *> inputs_;
    std::vector<Snapshot> before_;
    size_t threads_;
    long foreign_;
};

// A sparse result has X's sizes, nzmax, all row indices and column starts;
// slots in use hold `expected` bit for bit; spare slots keep the sentinel.
void expect_result(const mxArray *result, const Sparse &X, const std::vector<double> &expected);

// A call whose joins fail keeps the block driver's two scratch arrays (a
// worker that could not be joined may still write its record). While an
// object of this type lives, LeakSanitizer does not report blocks obtained on
// this thread, so such a call can be tested under it.
struct ScratchKeptByFailedJoins {
#if defined(__SANITIZE_ADDRESS__)
    ScratchKeptByFailedJoins() { __lsan_disable(); }
    ~ScratchKeptByFailedJoins() { __lsan_enable(); }
#else
    ~ScratchKeptByFailedJoins() {}
#endif
};

// Loads a module once per test binary.
const standin::Module &module(const std::string &path);

} // namespace obstest

#endif
