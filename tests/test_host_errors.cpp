// A host error that ends a call from inside a host function: the k-th array
// creation of a call fails with the host's out-of-memory error, after earlier
// results may already be stored in plhs. The call must end there with that
// error, hand back nothing, leak no array and leave no thread; the next call
// must work as usual. On Windows this is the path on which the host jumps back
// to the loader out of libmx.dll through the module's frames.
#include <gtest/gtest.h>

#include <functional>

#include "problems.h"
#include "reference.h"
#include "test_support.h"

using namespace obstest;

namespace {

struct CreationFailure {
    const char *name;
    const char *path;
    int nlhs;
    long failAt; // 1-based creation of the call that fails
    std::function<std::vector<Array>(const Problem &)> args;
};

std::vector<Array> residual_args(const Problem &p, double threads)
{
    std::vector<Array> v;
    v.push_back(make_sparse(p.X));
    v.push_back(make_dense(p.A));
    v.push_back(make_dense(p.S));
    v.push_back(make_scalar(threads));
    return v;
}

std::vector<Array> variance_args(const Problem &p, double threads)
{
    std::vector<Array> v;
    v.push_back(make_sparse(p.X));
    v.push_back(make_dense(p.A));
    v.push_back(make_dense(p.S));
    v.push_back(make_dense(Dense{p.S.m, p.S.n, std::vector<double>(p.S.values.size(), 0.25)}));
    v.push_back(make_dense(Dense{p.A.m, p.A.n, std::vector<double>(p.A.values.size(), 0.5)}));
    v.push_back(make_scalar(threads));
    return v;
}

std::vector<Array> center_args(const Problem &p)
{
    std::vector<Array> v;
    v.push_back(make_sparse(p.X));
    v.push_back(make_dense(Dense{p.X.m, 1, std::vector<double>(p.X.m, 0.5)}));
    return v;
}

const std::vector<CreationFailure> kCases = {
    {"obsresid_result", OBSRESID_PATH, 1, 1, [](const Problem &p) { return residual_args(p, 1); }},
    {"obsresid_result_threads", OBSRESID_PATH, 1, 1,
     [](const Problem &p) { return residual_args(p, 3); }},
    {"obsresidvar_result", OBSRESIDVAR_PATH, 2, 1,
     [](const Problem &p) { return variance_args(p, 1); }},
    // Err is already in plhs[0] when the cost matrix cannot be created.
    {"obsresidvar_cost", OBSRESIDVAR_PATH, 2, 2,
     [](const Problem &p) { return variance_args(p, 1); }},
    {"obsresidvar_cost_threads", OBSRESIDVAR_PATH, 2, 2,
     [](const Problem &p) { return variance_args(p, 4); }},
    {"obscenter_result", OBSCENTER_PATH, 1, 1, [](const Problem &p) { return center_args(p); }},
};

class HostCreationFailure : public ::testing::TestWithParam<size_t> {};

TEST_P(HostCreationFailure, EndsTheCallCleanly)
{
    const CreationFailure &c = kCases[GetParam()];
    const Problem p = make_problem(8);
    std::vector<Array> owned = c.args(p);
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());

    CallGuard guard(args);
    const long creationsBefore = standin::array_creations();
    standin::fail_array_creation_at(c.failAt);
    const standin::CallResult r = module(c.path).call(c.nlhs, args);
    standin::fail_array_creation_at(0);
    // The call went as far as the failing creation and no further.
    EXPECT_EQ(standin::array_creations() - creationsBefore, c.failAt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, "standin:outOfMemory");
    EXPECT_EQ(r.errorText, "Out of memory: the host could not create the array.");
    EXPECT_TRUE(r.outputs.empty());
    guard.check(r);

    // The host is fit for the next call, which gives the full result.
    const standin::CallResult again = module(c.path).call(c.nlhs, args);
    ASSERT_TRUE(again.ok) << again.errorId << ": " << again.errorText;
    ASSERT_EQ(again.outputs.size(), static_cast<size_t>(c.nlhs));
    if (c.path == std::string(OBSRESID_PATH))
        expect_result(again.outputs[0].get(), p.X, reference_residual(p.X, p.A, p.S));
    guard.check(again);
}

INSTANTIATE_TEST_SUITE_P(Table, HostCreationFailure, ::testing::Range<size_t>(0, kCases.size()),
                         [](const auto &info) { return std::string(kCases[info.param].name); });

} // namespace
