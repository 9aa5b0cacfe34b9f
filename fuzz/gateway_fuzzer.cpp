// Gateway fuzzer: turns each input into an argument list for one module
// (0 to 8 arguments of any class and shape the stand-in host can make,
// function handles, objects, structs and cells among them, sizes
// that do or do not fit together, thread counts of every kind, nlhs 0 to 3),
// calls the module's mexFunction through the stand-in host and aborts unless
// the call either returned results that the module's model accepts or ended
// with the error the model expects; some inputs also make the host's k-th
// array creation fail. Every call must also leave its inputs as they were,
// leave no host array and no worker thread behind, print nothing and call the
// host only on the calling thread.
//
// Built with -DOBS_FUZZ_MODULE="<name>" and -DOBS_FUZZ_PATH="<module file>".
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "module_models.h"
#include "standin_host.h"
#include "standin_loader.h"
#include "thread_census.h"

namespace {

using obsmodel::Dim;
using obsmodel::Role;
using standin::Array;

const obsmodel::Model &the_model() { return obsmodel::model(OBS_FUZZ_MODULE); }

const standin::Module &the_module()
{
    static const standin::Module loaded(OBS_FUZZ_PATH);
    return loaded;
}

// A joined thread can stay listed for a moment after pthread_join returns;
// only a count that stays high is a thread left running.
bool threads_back_to(size_t baseline)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (obstest::threads_alive() <= baseline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// How the calls of this run ended, printed when the fuzzer exits: "ok" or
// the error identifier (the text for an error without one).
std::map<std::string, long> &outcomes()
{
    static std::map<std::string, long> *tally = [] {
        auto *t = new std::map<std::string, long>;
        std::atexit([] {
            std::fprintf(stderr, "%s call outcomes:\n", OBS_FUZZ_MODULE);
            for (const auto &[outcome, count] : outcomes())
                std::fprintf(stderr, "  %-28s %ld\n", outcome.c_str(), count);
        });
        return t;
    }();
    return *tally;
}

[[noreturn]] void fail(const std::string &what, int nlhs, const std::vector<const mxArray *> &args)
{
    std::fprintf(stderr, "%s: %s (nlhs %d, %zu arguments)\n", OBS_FUZZ_MODULE, what.c_str(), nlhs,
                 args.size());
    for (size_t i = 0; i < args.size(); ++i)
        std::fprintf(stderr, "  arg %zu: %zu x %zu %s%s%s nzmax %zu\n", i, mxGetM(args[i]), mxGetN(args[i]),
                     mxIsSparse(args[i]) ? "sparse " : "", mxIsComplex(args[i]) ? "complex " : "",
                     mxGetClassName(args[i]), mxIsSparse(args[i]) ? static_cast<size_t>(mxGetNzmax(args[i])) : 0);
    std::abort();
}

// Sizes an argument list is built around.
struct Dims {
    size_t rows, cols, components;
    size_t of(Dim d, FuzzedDataProvider &in) const
    {
        switch (d) {
        case Dim::Rows: return rows;
        case Dim::Cols: return cols;
        case Dim::Components: return components;
        case Dim::Any: break;
        }
        return in.ConsumeIntegralInRange<size_t>(0, 4);
    }
};

// Sizes a host accepts for arrays that hold (almost) no data.
const size_t kHugeSizes[] = {size_t(1) << 31, size_t(1) << 32, size_t(1) << 40, size_t(1) << 48};

double draw_value(FuzzedDataProvider &in)
{
    static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      -0.0,
                                      0.0,
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max(),
                                      -std::numeric_limits<double>::max(),
                                      1e-300,
                                      0.1};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 16)
        return specials[pick % (sizeof specials / sizeof specials[0])];
    if (pick < 24)
        return in.ConsumeFloatingPoint<double>();
    return static_cast<double>(in.ConsumeIntegralInRange<int>(-64, 64)) / 8.0;
}

// Thread counts: valid small ones, every kind of invalid one, and any double.
double draw_thread_count(FuzzedDataProvider &in, const Dims &dims)
{
    static const double table[] = {std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   0.0,
                                   -0.0,
                                   -1.0,
                                   -2147483648.0,
                                   -2147483649.0,
                                   0.5,
                                   0.999999,
                                   1.0,
                                   1.9,
                                   2.0,
                                   2.5,
                                   3.0,
                                   4.0,
                                   2147483648.0,
                                   4294967296.0,
                                   9.3e18,
                                   1e300};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    const size_t entries = sizeof table / sizeof table[0];
    if (pick < entries * 8)
        return table[pick % entries];
    if (pick < 200)
        return static_cast<double>(dims.cols + in.ConsumeIntegralInRange<size_t>(0, 6));
    if (pick < 230)
        return static_cast<double>(in.ConsumeIntegralInRange<int>(-3, 40));
    return in.ConsumeFloatingPoint<double>();
}

// Arrays that would need real memory for huge sizes (full arrays with many
// elements, sparse ones with many columns) are not made: the input is skipped,
// as if the host had refused the array.
const size_t kMaxFullElements = size_t(1) << 16;

// A structurally valid sparse double array (the host never hands a module
// anything else): column starts from 0, non-decreasing, rows below m, distinct
// within a column; 0 to 3 spare slots.
Array make_sparse_x(FuzzedDataProvider &in, size_t m, size_t n, mxComplexity complexity)
{
    if (n > kMaxFullElements)
        throw standin::MexError{"fuzz:tooLarge", "not made"};
    std::vector<mwIndex> jc{0}, ir;
    const size_t rowsToUse = m < 16 ? m : 16;
    for (size_t c = 0; c < n; ++c) {
        const uint16_t mask = in.ConsumeIntegral<uint16_t>();
        for (size_t r = 0; r < rowsToUse; ++r)
            if (mask & (1u << r))
                ir.push_back(m == rowsToUse ? r : m - 1 - r * (m / 16));
        jc.push_back(ir.size());
    }
    const size_t stored = ir.size();
    const size_t spare = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t s = 0; s < spare; ++s)
        ir.push_back(7 + s);
    Array a(mxCreateSparse(m, n, ir.size(), complexity));
    std::memcpy(mxGetJc(a.get()), jc.data(), jc.size() * sizeof(mwIndex));
    if (!ir.empty())
        std::memcpy(mxGetIr(a.get()), ir.data(), ir.size() * sizeof(mwIndex));
    double *pr = mxGetPr(a.get());
    for (size_t i = 0; i < ir.size(); ++i)
        pr[i] = i < stored ? draw_value(in) : -99.0;
    if (complexity == mxCOMPLEX)
        for (size_t i = 0; i < ir.size(); ++i)
            mxGetPi(a.get())[i] = draw_value(in);
    return a;
}

Array make_full(FuzzedDataProvider &in, size_t m, size_t n, mxClassID id, mxComplexity complexity)
{
    if (m != 0 && n > kMaxFullElements / m)
        throw standin::MexError{"fuzz:tooLarge", "not made"};
    Array a(mxCreateNumericMatrix(m, n, id, complexity));
    const size_t count = m * n;
    if (id == mxDOUBLE_CLASS) {
        for (size_t i = 0; i < count; ++i)
            mxGetPr(a.get())[i] = draw_value(in);
        if (complexity == mxCOMPLEX)
            for (size_t i = 0; i < count; ++i)
                mxGetPi(a.get())[i] = draw_value(in);
    } else {
        const size_t bytes = count * obsmodel::element_bytes(a.get());
        std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(bytes);
        data.resize(bytes);
        if (bytes > 0)
            std::memcpy(mxGetData(a.get()), data.data(), bytes);
    }
    return a;
}

const mxClassID kOtherClasses[] = {mxSINGLE_CLASS, mxINT8_CLASS,   mxUINT8_CLASS,  mxINT16_CLASS,
                                   mxUINT16_CLASS, mxINT32_CLASS,  mxUINT32_CLASS, mxINT64_CLASS,
                                   mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};

// Function handles, objects, structs and cells: the stand-in host aborts on
// any data access to them, so a module must decide from their class alone.
constexpr size_t kNoDataClasses = 4;
Array make_without_data(FuzzedDataProvider &in, size_t kind, size_t m, size_t n)
{
    static const char *const objectClasses[] = {"containers.Map", "inputParser", "polynomial"};
    if (in.ConsumeBool()) { // sometimes empty
        m = 0;
        n = in.ConsumeIntegralInRange<size_t>(0, 2);
    }
    switch (kind) {
    case 0: return Array(standin::create_without_data(mxFUNCTION_CLASS, 1, 1));
    case 1: return Array(standin::create_without_data(mxUNKNOWN_CLASS, m, n,
                                                      objectClasses[in.ConsumeIntegralInRange<size_t>(0, 2)]));
    case 2: return Array(standin::create_without_data(mxSTRUCT_CLASS, m, n));
    default: return Array(standin::create_without_data(mxCELL_CLASS, m, n));
    }
}

// One argument for a position with this role: mostly the well-formed kind,
// otherwise a near miss or something else entirely.
Array make_argument(FuzzedDataProvider &in, const Role &role, const Dims &dims)
{
    size_t m = 1, n = 1;
    if (role.kind == Role::SparseX) {
        m = dims.rows;
        n = dims.cols;
    } else if (role.kind == Role::Dense) {
        m = dims.of(role.rows, in);
        n = dims.of(role.cols, in);
    }
    const uint8_t variant = in.ConsumeIntegralInRange<uint8_t>(0, 19);
    switch (variant) {
    case 12: { // right kind, sizes off by one or swapped
        const uint8_t how = in.ConsumeIntegralInRange<uint8_t>(0, 4);
        if (how == 0) ++m;
        else if (how == 1 && m > 0) --m;
        else if (how == 2) ++n;
        else if (how == 3 && n > 0) --n;
        else std::swap(m, n);
        if (role.kind == Role::SparseX)
            return make_sparse_x(in, m, n, mxREAL);
        return make_full(in, m, n, mxDOUBLE_CLASS, mxREAL);
    }
    case 13: { // another numeric class, logical, char, or a class without numeric data
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, 10 + kNoDataClasses);
        if (pick <= 10)
            return make_full(in, m, n, kOtherClasses[pick], mxREAL);
        return make_without_data(in, pick - 11, m, n);
    }
    case 14: // complex, sparse or full
        return role.kind == Role::SparseX ? make_sparse_x(in, m, n, mxCOMPLEX)
                                          : make_full(in, m, n, mxDOUBLE_CLASS, mxCOMPLEX);
    case 15: // sparse where full is wanted, full where sparse is wanted
        return role.kind == Role::SparseX ? make_full(in, m, n, mxDOUBLE_CLASS, mxREAL)
                                          : make_sparse_x(in, m, n, mxREAL);
    case 16: { // empty: 0 x 0, 0 x n, n x 0, sparse or full
        const size_t k = in.ConsumeIntegralInRange<size_t>(0, 5);
        const uint8_t shape = in.ConsumeIntegralInRange<uint8_t>(0, 2);
        const size_t em = shape == 1 ? k : 0, en = shape == 2 ? k : 0;
        return in.ConsumeBool() ? make_sparse_x(in, em, en, mxREAL) : make_full(in, em, en, mxDOUBLE_CLASS, mxREAL);
    }
    case 17: { // huge declared sizes with (almost) no data
        const size_t huge = kHugeSizes[in.ConsumeIntegralInRange<size_t>(0, 3)];
        const uint8_t shape = in.ConsumeIntegralInRange<uint8_t>(0, 2);
        if (shape == 0)
            return make_sparse_x(in, huge, in.ConsumeIntegralInRange<size_t>(0, 4), mxREAL);
        if (shape == 1)
            return make_full(in, 0, huge, mxDOUBLE_CLASS, mxREAL);
        return make_full(in, huge, 0, mxDOUBLE_CLASS, mxREAL);
    }
    case 18: // sparse logical
        return Array(mxCreateSparseLogicalMatrix(m, n, in.ConsumeIntegralInRange<size_t>(0, 3)));
    case 19: // a double scalar of the thread-count kinds, anywhere
        return make_full(in, 1, 1, mxDOUBLE_CLASS, mxREAL);
    default:
        break;
    }
    switch (role.kind) {
    case Role::SparseX:
        return make_sparse_x(in, m, n, mxREAL);
    case Role::Dense:
        return make_full(in, m, n, mxDOUBLE_CLASS, mxREAL);
    case Role::ThreadCount: {
        // Usually a scalar; sometimes a row whose first value is the count.
        const size_t extra = in.ConsumeIntegralInRange<size_t>(0, 8) == 0 ? 2 : 0;
        Array a(mxCreateDoubleMatrix(1, 1 + extra, mxREAL));
        mxGetPr(a.get())[0] = draw_thread_count(in, dims);
        return a;
    }
    }
    return Array();
}

// A thread count that would start more threads than a fuzzing run can afford
// (65 .. 2147483647 after truncation) is folded into 0 .. 63; every other
// value, valid or not, is kept.
void fold_thread_count(mxArray *a)
{
    if (!obsmodel::is_real_full_double(a) || mxIsEmpty(a))
        return;
    double &v = mxGetPr(a)[0];
    const double t = std::trunc(v);
    if (t > 64.0 && t <= 2147483647.0)
        v = std::fmod(t, 64.0);
}

} // namespace

// The module is loaded before fuzzing starts, so that its coverage counters
// are registered with the fuzzer from the first input on.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    the_module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const obsmodel::Model &model = the_model();
    const int nlhs = in.ConsumeIntegralInRange<int>(0, 3);
    const size_t nargs = in.ConsumeIntegralInRange<size_t>(0, 8);
    Dims dims;
    dims.rows = in.ConsumeIntegralInRange<size_t>(0, 12);
    dims.cols = in.ConsumeIntegralInRange<size_t>(0, 12);
    dims.components = in.ConsumeIntegralInRange<size_t>(0, 5);
    if (in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0) {
        // X with a huge row count; A (and varA) can then exist only without columns.
        dims.rows = kHugeSizes[in.ConsumeIntegralInRange<size_t>(0, 3)];
        dims.components = 0;
    }

    std::vector<Array> owned;
    std::vector<const mxArray *> args;
    try {
        for (size_t p = 0; p < nargs; ++p) {
            const Role role = p < model.roles.size() ? model.roles[p] : Role{Role::Dense, Dim::Any, Dim::Any};
            owned.push_back(make_argument(in, role, dims));
            if (role.kind == Role::ThreadCount)
                fold_thread_count(owned.back().get());
            args.push_back(owned.back().get());
        }
    } catch (const standin::MexError &) {
        return 0; // the host could not make such an array: nothing to call
    }

    // Sometimes the host cannot create the k-th result (k = 1, 2): it then
    // ends the call with its own out-of-memory error.
    const long failCreation = in.ConsumeIntegralInRange<long>(0, 5);
    obsmodel::Outcome expected = model.expect(nlhs, args);
    const long results = std::min<long>(model.maxResults, std::max(nlhs, 1));
    if (expected.ok && failCreation >= 1 && failCreation <= results)
        expected = obsmodel::Outcome{false, "standin:outOfMemory",
                                     "Out of memory: the host could not create the array."};

    std::vector<std::vector<unsigned char>> before;
    for (const mxArray *a : args)
        before.push_back(obsmodel::contents(a));
    const size_t threads = obstest::threads_alive();
    const long foreign = standin::foreign_thread_calls();

    standin::fail_array_creation_at(failCreation <= 2 ? failCreation : 0);
    standin::CallResult r = the_module().call(nlhs, args);
    standin::fail_array_creation_at(0);

    for (size_t i = 0; i < args.size(); ++i)
        if (obsmodel::contents(args[i]) != before[i])
            fail("input " + std::to_string(i) + " changed", nlhs, args);
    if (r.arraysLeft != 0)
        fail(std::to_string(r.arraysLeft) + " host arrays left behind", nlhs, args);
    if (!threads_back_to(threads))
        fail("a worker thread outlived the call", nlhs, args);
    if (standin::foreign_thread_calls() != foreign)
        fail("the host was called off the calling thread", nlhs, args);
    if (!r.printed.empty())
        fail("printed \"" + r.printed + "\"", nlhs, args);
    if (r.ok != expected.ok)
        fail(r.ok ? "accepted a call that must fail with \"" + expected.errorId + "\""
                  : "failed with \"" + r.errorId + "\": " + r.errorText,
             nlhs, args);
    if (!r.ok) {
        if (r.errorId != expected.errorId)
            fail("error \"" + r.errorId + "\" where \"" + expected.errorId + "\" was due: " + r.errorText,
                 nlhs, args);
        if (r.errorText.empty() || (!expected.errorText.empty() && r.errorText != expected.errorText))
            fail("error text \"" + r.errorText + "\"", nlhs, args);
    }
    ++outcomes()[r.ok ? "ok" : r.errorId.empty() ? r.errorText : r.errorId];
    if (!r.ok)
        return 0;
    const std::string wrong = model.verify(nlhs, args, r.outputs);
    if (!wrong.empty())
        fail(wrong, nlhs, args);
    return 0;
}
