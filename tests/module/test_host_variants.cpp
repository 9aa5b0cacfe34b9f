// The modules on three builds of the stand-in host that differ only in the
// functions a module takes where the host has them (the class queries and
// mexErrMsgIdAndTxt):
//   normal  all of them at v7.0;
//   bare    none of them: the argument checks test the sizes only, and every
//           error goes through mexErrMsgTxt with its text and no identifier;
//   moved   all of them at v9.1: the full checks and identifiers, as normal.
// Each build of this program runs on one of them (OBS_HOST_VARIANT, found
// through its RPATH). It uses only functions all three define, so that it
// loads on each of them itself.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mex.h"
#include "standin_loader.h"

namespace {

using standin::Array;

const std::string kVariant = OBS_HOST_VARIANT;

// The 3 x 4 data matrix of every call: column 1 empty, small integer values,
// so that every result below is exact whatever the order of the additions.
const std::vector<mwIndex> kJc = {0, 2, 2, 3, 5};
const std::vector<mwIndex> kIr = {0, 2, 1, 0, 2};
const std::vector<double> kX = {5, -1, 2, 7, 3};
const std::vector<size_t> kCols = {0, 0, 2, 3, 3}; // column of each slot

Array sparse_x()
{
    mxArray *a = mxCreateSparse(3, 4, 5, mxREAL);
    std::memcpy(mxGetJc(a), kJc.data(), kJc.size() * sizeof(mwIndex));
    std::memcpy(mxGetIr(a), kIr.data(), kIr.size() * sizeof(mwIndex));
    std::memcpy(mxGetPr(a), kX.data(), kX.size() * sizeof(double));
    return Array(a);
}

Array dense(size_t m, size_t n, const std::vector<double> &values)
{
    mxArray *a = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL);
    std::memcpy(mxGetPr(a), values.data(), m * n * sizeof(double));
    return Array(a);
}

Array filled(size_t m, size_t n, double v) { return dense(m, n, std::vector<double>(m * n, v)); }

const std::vector<double> kA = {1, 0, 3, 2, -1, 1};            // 3 x 2
const std::vector<double> kS = {1, 0, 2, 1, -1, 1, 0.5, 2};    // 2 x 4
const double kVarS = 0.25;
const double kVarA = 0.5;

// Residual of slot i, and the cost of all slots (varA 0: varS only).
double residual(size_t i)
{
    double sum = 0.0;
    for (size_t k = 0; k < 2; ++k)
        sum += kA[kIr[i] + 3 * k] * kS[k + 2 * kCols[i]];
    return kX[i] - sum;
}

double cost(double varA)
{
    double total = 0.0;
    for (size_t i = 0; i < kX.size(); ++i)
        for (size_t k = 0; k < 2; ++k) {
            const double a = kA[kIr[i] + 3 * k], s = kS[k + 2 * kCols[i]];
            total += s * s * varA + a * a * kVarS + varA * kVarS;
        }
    return total;
}

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Call {
    const char *name;
    const char *module;
    int nlhs;
    std::function<std::vector<Array>()> args;
};

standin::CallResult run(const Call &c)
{
    standin::Module module(c.module); // throws when the file does not load
    std::vector<Array> owned = c.args();
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());
    return module.call(c.nlhs, args);
}

std::vector<Array> model(Array A, Array S)
{
    std::vector<Array> v;
    v.push_back(sparse_x());
    v.push_back(std::move(A));
    v.push_back(std::move(S));
    return v;
}

std::vector<Array> model() { return model(dense(3, 2, kA), dense(2, 4, kS)); }

std::vector<Array> with(std::vector<Array> v, Array extra)
{
    v.push_back(std::move(extra));
    return v;
}

// Valid calls: Err at every slot (X - A*S, or X - Mu for obscenter) and the
// cost, bit for bit; obscenter's Mu is 0.5 per row.
struct ValidCall {
    Call call;
    double cost; // expected plhs[1], when nlhs is 2
};

const std::vector<ValidCall> kValid = {
    {{"obsresid", OBSRESID_PATH, 1, [] { return model(); }}, 0},
    {{"obsresid_threads", OBSRESID_PATH, 1, [] { return with(model(), filled(1, 1, 2)); }}, 0},
    {{"obsresidvar_varS", OBSRESIDVAR_PATH, 2, [] { return with(model(), filled(2, 4, kVarS)); }},
     cost(0)},
    {{"obsresidvar_varS_varA_threads", OBSRESIDVAR_PATH, 2,
      [] {
          return with(with(with(model(), filled(2, 4, kVarS)), filled(3, 2, kVarA)), filled(1, 1, 3));
      }},
     cost(kVarA)},
    {{"obscenter", OBSCENTER_PATH, 1,
      [] {
          std::vector<Array> v;
          v.push_back(sparse_x());
          v.push_back(filled(3, 1, 0.5));
          return v;
      }},
     0},
};

class ValidCalls : public ::testing::TestWithParam<ValidCall> {};

TEST_P(ValidCalls, ComputeAsOnEveryHost)
{
    const ValidCall &c = GetParam();
    const standin::CallResult r = run(c.call);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    const mxArray *err = r.outputs[0].get();
    const bool center = std::string(c.call.name) == "obscenter";
    for (size_t i = 0; i < kX.size(); ++i) {
        EXPECT_EQ(mxGetIr(err)[i], kIr[i]);
        const double want = center ? kX[i] - 0.5 : residual(i);
        EXPECT_EQ(bits(mxGetPr(err)[i]), bits(want)) << "slot " << i;
    }
    for (size_t j = 0; j < kJc.size(); ++j)
        EXPECT_EQ(mxGetJc(err)[j], kJc[j]);
    if (c.call.nlhs == 2) {
        EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(c.cost));
    }
    EXPECT_EQ(r.arraysLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Host, ValidCalls, ::testing::ValuesIn(kValid),
                         [](const auto &info) { return std::string(info.param.call.name); });

// Invalid calls. `bareText`: the message where the host cannot name the
// class (null: the same text). A case that needs a class query to be found
// is not run on the bare host, which cannot tell.
struct InvalidCall {
    Call call;
    const char *id; // empty: the module raises it through mexErrMsgTxt everywhere
    const char *text;
    const char *bareText;
    bool needsClassQueries;
};

const std::vector<InvalidCall> kInvalid = {
    {{"obsresid_nargin", OBSRESID_PATH, 1,
      [] {
          std::vector<Array> v = model();
          v.pop_back();
          return v;
      }},
     "obsresid:nargin",
     "Expected at least 3 arguments (Err = obsresid(X, A, S [, numThreads])); received 2.", nullptr,
     false},
    {{"obsresid_A_rows", OBSRESID_PATH, 1, [] { return model(filled(2, 2, 1), dense(2, 4, kS)); }},
     "obsresid:A", "A must have 3 rows (the rows of X); received a 2 x 2 double.",
     "A must have 3 rows (the rows of X); received a 2 x 2 array.", false},
    {{"obsresidvar_S_size", OBSRESIDVAR_PATH, 1,
      [] { return model(dense(3, 2, kA), filled(2, 3, 1)); }},
     "obsresidvar:S",
     "S must be 2 x 4 (the columns of A by the columns of X); received a 2 x 3 double.",
     "S must be 2 x 4 (the columns of A by the columns of X); received a 2 x 3 array.", false},
    {{"obsresidvar_varS_size", OBSRESIDVAR_PATH, 2,
      [] { return with(model(), filled(2, 3, kVarS)); }},
     "obsresidvar:varS", "varS must be 2 x 4 (the size of S); received a 2 x 3 double.",
     "varS must be 2 x 4 (the size of S); received a 2 x 3 array.", false},
    {{"obscenter_Mu_rows", OBSCENTER_PATH, 1,
      [] {
          std::vector<Array> v;
          v.push_back(sparse_x());
          v.push_back(filled(2, 1, 0));
          return v;
      }},
     "", "OBSCENTER: Mu should contain the same number of columns as X", nullptr, false},
    {{"obsresid_X_full", OBSRESID_PATH, 1, [] {
          std::vector<Array> v = model();
          v[0] = filled(3, 4, 1);
          return v;
      }},
     "obsresid:X", "X must be a real sparse double matrix; received a 3 x 4 double.", nullptr, true},
    {{"obsresidvar_varA_sparse", OBSRESIDVAR_PATH, 2,
      [] { return with(with(model(), filled(2, 4, kVarS)), Array(mxCreateSparse(3, 2, 1, mxREAL))); }},
     "obsresidvar:varA", "varA must be a real full double array; received a 3 x 2 sparse double.",
     nullptr, true},
};

class InvalidCalls : public ::testing::TestWithParam<InvalidCall> {};

TEST_P(InvalidCalls, EndWithTheirMessage)
{
    const InvalidCall &c = GetParam();
    const bool bare = kVariant == "bare";
    if (bare && c.needsClassQueries)
        GTEST_SKIP() << "the bare host cannot tell an array's class";
    const standin::CallResult r = run(c.call);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, bare ? "" : c.id);
    EXPECT_EQ(r.errorText, bare && c.bareText != nullptr ? c.bareText : c.text);
    EXPECT_EQ(r.arraysLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Host, InvalidCalls, ::testing::ValuesIn(kInvalid),
                         [](const auto &info) { return std::string(info.param.call.name); });

// Every module file of the build's list (OBS_MODULE_FILES, "name=file,...")
// has a valid and an invalid call here: a new module fails until they are
// written.
TEST(HostVariant, EveryModuleIsCalled)
{
    const std::string list = OBS_MODULE_FILES;
    ASSERT_FALSE(list.empty());
    for (size_t begin = 0; begin < list.size();) {
        const size_t end = std::min(list.find(',', begin), list.size());
        const std::string entry = list.substr(begin, end - begin);
        const std::string file = entry.substr(entry.find('=') + 1);
        EXPECT_TRUE(std::any_of(kValid.begin(), kValid.end(), [&](const ValidCall &c) { return file == c.call.module; }))
            << "no valid call of " << entry;
        EXPECT_TRUE(std::any_of(kInvalid.begin(), kInvalid.end(),
                                [&](const InvalidCall &c) { return file == c.call.module; }))
            << "no invalid call of " << entry;
        begin = end + 1;
    }
}

// The libmx.so of this process is the variant this build is for.
TEST(HostVariant, IsTheOneAskedFor)
{
    void *mx = dlopen("libmx.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(mx, nullptr);
    void *mex = dlopen("libmex.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(mex, nullptr);
    const char *node = kVariant == "normal" ? "v7.0" : kVariant == "moved" ? "v9.1" : nullptr;
    for (const char *name : {"mxIsSparse", "mxIsDouble", "mxIsComplex", "mxGetClassName"}) {
        EXPECT_EQ(dlsym(mx, name) != nullptr, node != nullptr) << name;
        if (node != nullptr) {
            EXPECT_NE(dlvsym(mx, name, node), nullptr) << name << "@" << node;
        }
    }
    EXPECT_EQ(dlsym(mex, "mexErrMsgIdAndTxt") != nullptr, node != nullptr);
    EXPECT_NE(dlvsym(mx, "mxIsEmpty", "v7.0"), nullptr);
    EXPECT_NE(dlvsym(mx, "mxCreateSparse", "v7.3"), nullptr);
    dlclose(mex);
    dlclose(mx);
}

} // namespace
