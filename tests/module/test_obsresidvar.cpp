// obsresidvar through the stand-in host: the cost-mode table, Err equal to
// obsresid's, the cost against the oracle's in the fixed order of addition
// (one running sum, or per-block partial sums added in block order), thread
// creation and join failures. (The argument errors: test_argument_errors.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fault_threads.h"
#include "problems.h"
#include "test_support.h"

using namespace obstest;

namespace {

const standin::Module &obsresidvar() { return module(OBSRESIDVAR_PATH); }
const standin::Module &obsresid() { return module(OBSRESID_PATH); }

using oracle::kNoCost;
using oracle::kVarianceS;
using oracle::kVarianceSA;

// The oracle's running cost in a given mode over the whole call.
double cost_in_mode(const std::vector<const mxArray *> &args, int32_t mode)
{
    const std::vector<size_t> col = oracle::entry_columns(args[0]);
    return oracle::variance_cost(args, mode, col, 0, col.size());
}

class ObsresidvarCost : public ::testing::TestWithParam<std::tuple<size_t, Threads, int32_t>> {};

TEST_P(ObsresidvarCost, ErrEqualsObsresidAndCostEqualsReference)
{
    const size_t shapeIndex = std::get<0>(GetParam());
    const int32_t mode = std::get<2>(GetParam());
    const Problem p = make_problem(shapeIndex);
    auto rng = seeded_engine(2000 + shapeIndex);
    const Dense varS = random_variance(rng, p.S.m, p.S.n);
    const Dense varA = random_variance(rng, p.A.m, p.A.n);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    Array VS = mode == kNoCost ? make_dense(Dense{}) : make_dense(varS);
    Array VA = mode == kVarianceSA ? make_dense(varA) : make_dense(Dense{});
    const std::optional<double> threads = thread_value(std::get<1>(GetParam()), p.X.n);
    Array T = make_scalar(threads.value_or(1.0));
    std::vector<const mxArray *> args{X.get(), A.get(), S.get(), VS.get(), VA.get()};
    if (threads)
        args.push_back(T.get());

    CallGuard guard(args);
    const auto r = obsresidvar().call(2, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    guard.check(r);
    EXPECT_EQ(r.printed, "");

    std::vector<const mxArray *> residArgs{X.get(), A.get(), S.get()};
    if (threads)
        residArgs.push_back(T.get());
    const auto plain = obsresid().call(1, residArgs);
    ASSERT_TRUE(plain.ok);
    expect_result(r.outputs[0].get(), p.X, read_sparse(plain.outputs[0].get()).values);
    expect_result(r.outputs[0].get(), p.X, oracle::residual(X.get(), A.get(), S.get()));

    const mxArray *cost = r.outputs[1].get();
    ASSERT_NE(cost, nullptr);
    ASSERT_EQ(mxGetM(cost), 1u);
    ASSERT_EQ(mxGetN(cost), 1u);
    EXPECT_FALSE(mxIsSparse(cost));
    EXPECT_EQ(bits(mxGetPr(cost)[0]), bits(oracle::obsresidvar_cost(2, args)));
}

std::string cost_case_name(const ::testing::TestParamInfo<std::tuple<size_t, Threads, int32_t>> &info)
{
    return std::string(kShapes[std::get<0>(info.param)].name) + "_" +
           thread_name(std::get<1>(info.param)) + "_" + oracle::cost_mode_name(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(ShapesThreadsModes, ObsresidvarCost,
                         ::testing::Combine(::testing::Range<size_t>(0, kShapes.size()), kAllThreads,
                                            ::testing::Values(kNoCost, kVarianceSA, kVarianceS)),
                         cost_case_name);

// The mode table. A variance array that the mode does not use is passed as a
// 1 x 1 NaN: read at all, it would turn the cost into NaN (or, read past its
// one element, trip the address checks), so the cost shows which arrays the
// call read.
enum class Var { Absent, Empty, Unused, Used };

struct ModeCase {
    int nlhs;
    Var varS;
    Var varA;
    int32_t expected;
};

const std::vector<ModeCase> kModeCases = {
    {0, Var::Absent, Var::Absent, kNoCost},    {0, Var::Unused, Var::Unused, kNoCost},
    {1, Var::Absent, Var::Absent, kNoCost},    {1, Var::Unused, Var::Absent, kNoCost},
    {1, Var::Unused, Var::Unused, kNoCost},    {1, Var::Empty, Var::Unused, kNoCost},
    {2, Var::Absent, Var::Absent, kNoCost},    {2, Var::Empty, Var::Absent, kNoCost},
    {2, Var::Empty, Var::Empty, kNoCost},      {2, Var::Empty, Var::Unused, kNoCost},
    {2, Var::Used, Var::Absent, kVarianceS},   {2, Var::Used, Var::Empty, kVarianceS},
    {2, Var::Used, Var::Used, kVarianceSA},    {3, Var::Used, Var::Used, kVarianceSA},
};

class ObsresidvarModes : public ::testing::TestWithParam<size_t> {};

TEST_P(ObsresidvarModes, CreatesWhatIsAskedAndReadsOnlyWhatTheModeUses)
{
    const ModeCase &mc = kModeCases[GetParam()];
    const Problem p = make_problem(0);
    auto rng = seeded_engine(3000);
    const Dense varS = random_variance(rng, p.S.m, p.S.n);
    const Dense varA = random_variance(rng, p.A.m, p.A.n);
    const Dense nan{1, 1, {std::numeric_limits<double>::quiet_NaN()}};
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    auto make_var = [&](Var v, const Dense &used) {
        return v == Var::Used ? make_dense(used) : v == Var::Unused ? make_dense(nan) : make_dense(Dense{});
    };
    Array VS = make_var(mc.varS, varS), VA = make_var(mc.varA, varA);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get()};
    if (mc.varS != Var::Absent)
        args.push_back(VS.get());
    if (mc.varA != Var::Absent)
        args.push_back(VA.get());

    const long creations = standin::array_creations();
    const auto r = obsresidvar().call(mc.nlhs, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    EXPECT_EQ(standin::array_creations() - creations, mc.nlhs >= 2 ? 2 : 1);
    expect_result(r.outputs[0].get(), p.X, oracle::residual(X.get(), A.get(), S.get()));
    for (size_t k = 2; k < r.outputs.size(); ++k)
        EXPECT_EQ(r.outputs[k].get(), nullptr);
    if (mc.nlhs >= 2) {
        EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(cost_in_mode(args, mc.expected)));
    } else {
        EXPECT_EQ(r.outputs.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ObsresidvarModes, ::testing::Range<size_t>(0, kModeCases.size()));

// Arguments after the sixth are ignored; a unit thread count is the single pass.
TEST(Obsresidvar, ExtraArgumentsAndUnitThreadCount)
{
    const Problem p = make_problem(1);
    auto rng = seeded_engine(3100);
    const Dense varS = random_variance(rng, p.S.m, p.S.n);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S), VS = make_dense(varS);
    Array VA = make_dense(Dense{}), one = make_scalar(1.0), junk = make_numeric(2, 2, mxINT8_CLASS);
    const std::vector<const mxArray *> args{X.get(), A.get(), S.get(), VS.get(), VA.get(), one.get(), junk.get()};
    const auto r = obsresidvar().call(2, args);
    ASSERT_TRUE(r.ok) << r.errorText;
    EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(cost_in_mode(args, kVarianceS)));
}

// A failed join prints its warning once; the call completes with Err intact.
// The cost is NaN when a cost mode adds terms (the unfinished block may not
// have added its part) and stays 0 without one (no term is ever added).
TEST(Obsresidvar, FailedJoinCost)
{
    const Problem p = make_problem(0);
    auto rng = seeded_engine(3200);
    const Dense varS = random_variance(rng, p.S.m, p.S.n);
    const struct {
        const char *name;
        bool withVarS;
        bool nanCost;
    } cases[] = {{"variance of S", true, true}, {"no cost mode", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
        Array VS = make_dense(c.withVarS ? varS : Dense{});
        Array VA = make_dense(Dense{}), threads = make_scalar(4.0);
        faults::fail_thread_join_at(1);
        ScratchKeptByFailedJoins kept;
        const auto r = obsresidvar().call(2, {X.get(), A.get(), S.get(), VS.get(), VA.get(), threads.get()});
        faults::fail_thread_join_at(0);
        ASSERT_TRUE(r.ok) << r.errorText;
        EXPECT_EQ(r.printed, "Error joining thread\n");
        expect_result(r.outputs[0].get(), p.X, oracle::residual(X.get(), A.get(), S.get()));
        const double cost = mxGetPr(r.outputs[1].get())[0];
        if (c.nanCost)
            EXPECT_TRUE(std::isnan(cost));
        else
            EXPECT_EQ(oracle::bits(cost), oracle::bits(0.0));
    }
}

TEST(Obsresidvar, CreationFailureLeavesNothingBehind)
{
    const Problem p = make_problem(1);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    Array VS = make_dense(Dense{}), VA = make_dense(Dense{}), threads = make_scalar(3.0);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get(), VS.get(), VA.get(), threads.get()};
    for (long k = 1; k <= 2; ++k) {
        CallGuard guard(args);
        faults::fail_thread_creation_at(k);
        const auto r = obsresidvar().call(2, args);
        faults::fail_thread_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorText, "Error creating thread.");
        guard.check(r);
    }
}

} // namespace
