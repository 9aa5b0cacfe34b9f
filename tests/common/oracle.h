// The one test oracle: an independent model of each module's contract, used
// by every suite and by the gateway fuzzer. It holds the plain references
// (one per computation: the residual, the variance cost term, the centring),
// the one block rule, which outcome a call must have (results, or the error
// that ends it, in the modules' order of checks), whether the results of an
// accepted call are right (sizes, pattern and capacity equal to X's, values
// equal to the reference, spare value slots still holding the host's
// sentinel, no result beyond those the module makes) and the snapshot of an
// input array. Header only, reading the arrays through the host interface,
// so that the fuzzer can use it without the test framework.
#ifndef OBS_ORACLE_H
#define OBS_ORACLE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"
#include "standin_host.h"
#include "standin_loader.h"

namespace oracle {

using Args = std::vector<const mxArray *>;
using Outputs = std::vector<standin::Array>;

// What a call must give: results, or the error with this identifier (empty for
// an error without one) and, where the text is fixed, exactly this text.
struct Outcome {
    bool ok = true;
    std::string errorId;
    std::string errorText;
};

inline Outcome accepted() { return Outcome{}; }
inline Outcome rejected(const std::string &module, const char *name)
{
    return Outcome{false, module + ":" + name, ""};
}

inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Equal bit for bit; any NaN equals any NaN, since IEEE arithmetic does not
// fix which operand's payload a NaN result carries.
inline bool same_value(double got, double want)
{
    if (std::isnan(want))
        return std::isnan(got);
    return bits(got) == bits(want);
}

inline bool is_real_double(const mxArray *a) { return mxIsDouble(a) && !mxIsComplex(a); }
inline bool is_real_sparse_double(const mxArray *a) { return mxIsSparse(a) && is_real_double(a); }
inline bool is_real_full_double(const mxArray *a) { return !mxIsSparse(a) && is_real_double(a); }

// The thread-count rule of the residual modules: a non-empty real full double
// whose first value truncates to 1 .. 2147483647.
inline bool valid_thread_count(const mxArray *a)
{
    if (!is_real_full_double(a) || mxIsEmpty(a))
        return false;
    const double t = std::trunc(mxGetPr(a)[0]);
    return t >= 1.0 && t <= 2147483647.0;
}
inline int32_t thread_count(const mxArray *a) { return static_cast<int32_t>(std::trunc(mxGetPr(a)[0])); }

// The checks both residual modules make first, in their order.
inline bool model_arguments(const std::string &module, const Args &args, Outcome &out)
{
    if (args.size() < 3) {
        out = rejected(module, "nargin");
        return false;
    }
    const mxArray *X = args[0], *A = args[1], *S = args[2];
    if (!is_real_sparse_double(X))
        out = rejected(module, "X");
    else if (!is_real_full_double(A) || mxGetM(A) != mxGetM(X))
        out = rejected(module, "A");
    else if (!is_real_full_double(S) || mxGetM(S) != mxGetN(A) || mxGetN(S) != mxGetN(X))
        out = rejected(module, "S");
    else
        return true;
    return false;
}

// What the value checks of a sparse result found: empty when all is right.
inline std::string check_pattern(const mxArray *result, const mxArray *X, const char *name)
{
    if (result == nullptr)
        return std::string(name) + " was not returned";
    if (!is_real_sparse_double(result))
        return std::string(name) + " is not a real sparse double";
    if (mxGetM(result) != mxGetM(X) || mxGetN(result) != mxGetN(X))
        return std::string(name) + " has other sizes than X";
    const size_t nzmax = static_cast<size_t>(mxGetNzmax(X));
    if (static_cast<size_t>(mxGetNzmax(result)) != nzmax)
        return std::string(name) + " has another capacity than X";
    if (std::memcmp(mxGetJc(result), mxGetJc(X), (mxGetN(X) + 1) * sizeof(mwIndex)) != 0)
        return std::string(name) + "'s column starts differ from X's";
    if (std::memcmp(mxGetIr(result), mxGetIr(X), nzmax * sizeof(mwIndex)) != 0)
        return std::string(name) + "'s row indices differ from X's";
    return "";
}

// Slots in use equal `want`, spare slots hold the sentinel.
inline std::string check_values(const mxArray *result, const std::vector<double> &want, const char *name)
{
    const double *got = mxGetPr(result);
    const size_t nzmax = mxGetNzmax(result);
    for (size_t i = 0; i < nzmax; ++i) {
        if (i < want.size() ? !same_value(got[i], want[i]) : bits(got[i]) != standin::kSentinelBits)
            return std::string(name) + " slot " + std::to_string(i) +
                   (i < want.size() ? " differs from the reference" : " (spare) was written");
    }
    return "";
}

inline std::string check_no_more_outputs(const Outputs &outputs, size_t made)
{
    for (size_t i = made; i < outputs.size(); ++i)
        if (outputs[i] != nullptr)
            return "result " + std::to_string(i) + " was set though the module makes no such result";
    return "";
}

// The column of every stored entry, by a search of jc that is independent of
// the modules' walk.
inline std::vector<size_t> entry_columns(const mxArray *X)
{
    const mwIndex *jc = mxGetJc(X);
    const size_t n = mxGetN(X);
    std::vector<size_t> col(static_cast<size_t>(jc[n]));
    for (size_t c = 0; c < n; ++c)
        for (size_t p = static_cast<size_t>(jc[c]); p < static_cast<size_t>(jc[c + 1]); ++p)
            col[p] = c;
    return col;
}

// The block rule of the driver: block b of numThreads holds the columns
// firstColumn .. endColumn-1; all blocks but the last hold
// floor(numCols / numThreads) columns, the last the rest.
struct BlockRange {
    size_t firstColumn;
    size_t endColumn;
};
inline BlockRange block_columns(size_t numCols, int32_t numThreads, int32_t b)
{
    const size_t perBlock = numCols / static_cast<size_t>(numThreads);
    const size_t first = static_cast<size_t>(b) * perBlock;
    return {first, b == numThreads - 1 ? numCols : first + perBlock};
}

// X - A*S at the stored entries, each sum from +0.0 in ascending k.
inline std::vector<double> residual(const mxArray *X, const mxArray *A, const mxArray *S)
{
    const size_t m = mxGetM(X), k = mxGetN(A);
    const double *x = mxGetPr(X), *a = mxGetPr(A), *s = mxGetPr(S);
    const mwIndex *ir = mxGetIr(X);
    const std::vector<size_t> col = entry_columns(X);
    std::vector<double> out(col.size());
    for (size_t p = 0; p < col.size(); ++p) {
        double sum = 0.0;
        for (size_t c = 0; c < k; ++c)
            sum = sum + a[ir[p] + c * m] * s[c + col[p] * k];
        out[p] = x[p] - sum;
    }
    return out;
}

// Xc = X - Mu(row, 1) at the stored entries, a difference equal to zero
// stored as 1e-15.
inline std::vector<double> center(const mxArray *X, const mxArray *Mu)
{
    const double *x = mxGetPr(X), *mu = mxGetPr(Mu);
    const mwIndex *ir = mxGetIr(X);
    std::vector<double> out(mxGetJc(X)[mxGetN(X)]);
    for (size_t p = 0; p < out.size(); ++p) {
        const double d = x[p] - mu[ir[p]];
        out[p] = d == 0.0 ? 1e-15 : d;
    }
    return out;
}

// The cost modes of obsresidvar, named as in its gateway.
enum CostMode : int32_t { kNoCost = 0, kVarianceSA = 1, kVarianceS = 2 };
inline const char *cost_mode_name(int32_t mode)
{
    return mode == kVarianceSA ? "varianceSA" : mode == kVarianceS ? "varianceS" : "noCost";
}

// The variance term of one entry and component, finished before it is added.
inline double cost_term(int32_t mode, double a, double s, double va, double vs)
{
    if (mode == kVarianceSA)
        return (s * (va * s) + (a * a) * vs) + va * vs;
    return (a * a) * vs;
}

// ---------------------------------------------------------------- obsresid

inline Outcome obsresid_expect(int, const Args &args)
{
    Outcome out;
    if (!model_arguments("obsresid", args, out))
        return out;
    if (args.size() > 3 && !valid_thread_count(args[3]))
        return rejected("obsresid", "numThreads");
    return accepted();
}

inline std::string obsresid_verify(int, const Args &args, const Outputs &outputs)
{
    std::string e = check_pattern(outputs.empty() ? nullptr : outputs[0].get(), args[0], "Err");
    if (e.empty())
        e = check_values(outputs[0].get(), residual(args[0], args[1], args[2]), "Err");
    if (e.empty())
        e = check_no_more_outputs(outputs, 1);
    return e;
}

// ------------------------------------------------------------- obsresidvar

inline bool present(const Args &args, size_t position)
{
    return args.size() > position && !mxIsEmpty(args[position]);
}

inline int32_t obsresidvar_mode(int nlhs, const Args &args)
{
    if (nlhs < 2 || !present(args, 3))
        return kNoCost;
    return present(args, 4) ? kVarianceSA : kVarianceS;
}

inline Outcome obsresidvar_expect(int nlhs, const Args &args)
{
    Outcome out;
    if (!model_arguments("obsresidvar", args, out))
        return out;
    const mxArray *X = args[0], *A = args[1];
    const int32_t mode = obsresidvar_mode(nlhs, args);
    if (mode != kNoCost) {
        const mxArray *vs = args[3];
        if (!is_real_full_double(vs) || mxGetM(vs) != mxGetN(A) || mxGetN(vs) != mxGetN(X))
            return rejected("obsresidvar", "varS");
    }
    if (mode == kVarianceSA) {
        const mxArray *va = args[4];
        if (!is_real_full_double(va) || mxGetM(va) != mxGetM(X) || mxGetN(va) != mxGetN(A))
            return rejected("obsresidvar", "varA");
    }
    if (args.size() >= 6 && !valid_thread_count(args[5]))
        return rejected("obsresidvar", "numThreads");
    return accepted();
}

// The running cost in this mode over slots first .. end-1, from +0.0,
// entries in storage order, components ascending.
inline double variance_cost(const Args &args, int32_t mode, const std::vector<size_t> &col, size_t first,
                            size_t end)
{
    double cost = 0.0;
    if (mode == kNoCost)
        return cost;
    const mxArray *X = args[0], *A = args[1], *S = args[2];
    const size_t m = mxGetM(X), k = mxGetN(A);
    const double *a = mxGetPr(A), *s = mxGetPr(S), *vs = mxGetPr(args[3]);
    const double *va = mode == kVarianceSA ? mxGetPr(args[4]) : nullptr;
    const mwIndex *ir = mxGetIr(X);
    for (size_t p = first; p < end; ++p)
        for (size_t c = 0; c < k; ++c)
            cost = cost + cost_term(mode, a[ir[p] + c * m], s[c + col[p] * k],
                                    va != nullptr ? va[ir[p] + c * m] : 0.0, vs[c + col[p] * k]);
    return cost;
}

// The cost: one running sum for the single pass, else the blocks' partial sums
// added in block order.
inline double obsresidvar_cost(int nlhs, const Args &args)
{
    const int32_t mode = obsresidvar_mode(nlhs, args);
    const mxArray *X = args[0];
    const std::vector<size_t> col = entry_columns(X);
    const int32_t threads = args.size() >= 6 ? thread_count(args[5]) : 1;
    if (threads == 1)
        return variance_cost(args, mode, col, 0, col.size());
    const mwIndex *jc = mxGetJc(X);
    double total = 0.0;
    for (int32_t b = 0; b < threads; ++b) {
        const BlockRange r = block_columns(mxGetN(X), threads, b);
        total = total + variance_cost(args, mode, col, jc[r.firstColumn], jc[r.endColumn]);
    }
    return total;
}

inline std::string obsresidvar_verify(int nlhs, const Args &args, const Outputs &outputs)
{
    std::string e = check_pattern(outputs.empty() ? nullptr : outputs[0].get(), args[0], "Err");
    if (e.empty())
        e = check_values(outputs[0].get(), residual(args[0], args[1], args[2]), "Err");
    if (!e.empty() || nlhs < 2)
        return e.empty() ? check_no_more_outputs(outputs, 1) : e;
    const mxArray *cost = outputs[1].get();
    if (cost == nullptr || !is_real_full_double(cost) || mxGetM(cost) != 1 || mxGetN(cost) != 1)
        return "cost is not a 1 x 1 real double";
    const double want = obsresidvar_cost(nlhs, args);
    if (!same_value(mxGetPr(cost)[0], want))
        return "cost differs from the reference";
    return check_no_more_outputs(outputs, 2);
}

// --------------------------------------------------------------- obscenter

inline Outcome obscenter_expect(int, const Args &args)
{
    if (args.size() < 2)
        return rejected("obscenter", "nargin");
    const mxArray *X = args[0], *Mu = args[1];
    if (!is_real_sparse_double(X))
        return rejected("obscenter", "X");
    if (!is_real_full_double(Mu))
        return rejected("obscenter", "Mu");
    if (mxGetM(Mu) != mxGetM(X))
        return Outcome{false, "", "OBSCENTER: Mu should contain the same number of columns as X"};
    if (mxGetJc(X)[mxGetN(X)] > 0 && mxGetN(Mu) == 0)
        return rejected("obscenter", "Mu");
    return accepted();
}

inline std::string obscenter_verify(int, const Args &args, const Outputs &outputs)
{
    const mxArray *X = args[0];
    std::string e = check_pattern(outputs.empty() ? nullptr : outputs[0].get(), X, "Xc");
    if (!e.empty())
        return e;
    e = check_values(outputs[0].get(), center(X, args[1]), "Xc");
    return e.empty() ? check_no_more_outputs(outputs, 1) : e;
}

// ------------------------------------------------------------------ table

// What a module's arguments are, so that generators can build well-formed
// calls: X (rows x cols), a dense array of (rows|cols|components) x
// (rows|cols|components|any), or a thread count.
enum class Dim { Rows, Cols, Components, Any };
struct Role {
    enum Kind { SparseX, Dense, ThreadCount } kind;
    Dim rows = Dim::Any;
    Dim cols = Dim::Any;
};

struct Model {
    const char *name;
    std::vector<Role> roles;
    int maxResults; // results the module can make
    Outcome (*expect)(int nlhs, const Args &args);
    std::string (*verify)(int nlhs, const Args &args, const Outputs &outputs);
};

inline const std::vector<Model> &models()
{
    using R = Role;
    static const std::vector<Model> table = {
        {"obsresid",
         {{R::SparseX}, {R::Dense, Dim::Rows, Dim::Components}, {R::Dense, Dim::Components, Dim::Cols},
          {R::ThreadCount}},
         1, obsresid_expect, obsresid_verify},
        {"obsresidvar",
         {{R::SparseX}, {R::Dense, Dim::Rows, Dim::Components}, {R::Dense, Dim::Components, Dim::Cols},
          {R::Dense, Dim::Components, Dim::Cols}, {R::Dense, Dim::Rows, Dim::Components},
          {R::ThreadCount}},
         2, obsresidvar_expect, obsresidvar_verify},
        {"obscenter", {{R::SparseX}, {R::Dense, Dim::Rows, Dim::Any}}, 1, obscenter_expect, obscenter_verify},
    };
    return table;
}

// The model of the module of that name; a module without one (a new line in
// modules.txt) fails loudly rather than being checked against another's.
inline const Model &model(const std::string &name)
{
    for (const Model &m : models())
        if (name == m.name)
            return m;
    throw std::invalid_argument("oracle: no model of module '" + name +
                                "'; add one to oracle::models() (tests/common/oracle.h)");
}

// The position of the module's thread-count argument, or its number of roles
// (past the last) for a module without one.
inline size_t thread_position(const Model &m)
{
    size_t p = 0;
    while (p < m.roles.size() && m.roles[p].kind != Role::ThreadCount)
        ++p;
    return p;
}

// -------------------------------------------------------- input snapshot

inline size_t element_bytes(const mxArray *a)
{
    switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    default: return 1;
    }
}

// Every byte of an array that a module could write through its pointers:
// sizes, column starts, row indices, real and imaginary values of any class.
inline std::vector<unsigned char> contents(const mxArray *a)
{
    std::vector<unsigned char> out;
    auto add = [&out](const void *p, size_t bytes) {
        if (p != nullptr && bytes > 0) {
            const unsigned char *c = static_cast<const unsigned char *>(p);
            out.insert(out.end(), c, c + bytes);
        }
    };
    const size_t m = mxGetM(a), n = mxGetN(a);
    add(&m, sizeof m);
    add(&n, sizeof n);
    const size_t slots = mxIsSparse(a) ? static_cast<size_t>(mxGetNzmax(a)) : m * n;
    if (mxIsSparse(a)) {
        add(mxGetJc(a), (n + 1) * sizeof(mwIndex));
        add(mxGetIr(a), slots * sizeof(mwIndex));
    }
    // Function handles, objects, structs and cells hold no data to read.
    const mxClassID id = mxGetClassID(a);
    if (id < mxLOGICAL_CLASS || id == mxVOID_CLASS || id > mxUINT64_CLASS)
        return out;
    add(mxGetData(a), slots * element_bytes(a));
    if (mxIsComplex(a))
        add(mxGetPi(a), slots * element_bytes(a));
    return out;
}

} // namespace oracle

#endif
