// obsresidvar through the stand-in host: the cost-mode table, Err equal to
// obsresid's, the cost against the oracle's in the fixed order of addition
// (one running sum, or per-block partial sums added in block order), in every
// rounding mode of the calling thread, with A read from the row-major copies
// or in place, thread creation and join failures, and the memory of a call
// with few entries. (The argument errors: test_argument_errors.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "fault_threads.h"
#include "problems.h"
#include "rounding_modes.h"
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

// Problems whose cost's bits depend on the rounding mode, in each layout of
// A and varA: the quarter units (one row of 512 columns, A = 1, S = 1, varS
// 3, 255 ones and 256 of 2^-46: to nearest the last 256 terms leave the cost
// at 258, upward each adds a unit), rows copied (an entry per row or more),
// rows read in place (far fewer entries than rows).
struct ExactProblem {
    const char *name;
    Sparse X;
    Dense A, S, varS, varA;
};

ExactProblem exact_problem(size_t index)
{
    ExactProblem p;
    if (index == 0) {
        p.name = "quarterUnits";
        p.X = Sparse{1, 512, {0}, {}, {}};
        for (size_t col = 0; col < 512; ++col) {
            p.X.ir.push_back(0);
            p.X.values.push_back(1.0);
            p.X.jc.push_back(col + 1);
        }
        p.A = Dense{1, 1, {1.0}};
        p.varA = Dense{1, 1, {0.25}};
        p.S = Dense{1, 512, std::vector<double>(512, 1.0)};
        p.varS = Dense{1, 512, std::vector<double>(512, 1.0)};
        p.varS.values[0] = 3.0;
        for (size_t col = 256; col < 512; ++col)
            p.varS.values[col] = std::ldexp(1.0, -46);
        return p;
    }
    auto rng = seeded_engine(3300 + index);
    const bool inPlace = index == 2;
    p.name = inPlace ? "rowsInPlace" : "rowsCopied";
    p.X = inPlace ? random_sparse(rng, 3000, 40, 0.0004, {3}, 2) : random_sparse(rng, 60, 40, 0.3, {3}, 2);
    p.A = random_dense(rng, p.X.m, 7);
    p.S = random_dense(rng, 7, p.X.n);
    p.varS = random_variance(rng, 7, p.X.n);
    p.varA = random_variance(rng, p.X.m, 7);
    return p;
}

class ObsresidvarRounding : public ::testing::TestWithParam<std::tuple<size_t, size_t, Threads>> {};

// Each cost mode in the caller's rounding mode, on one thread or several
// (whose workers compute in the caller's mode too): Err and the cost are the
// chain's bits in that mode, and obsresid's Err the same.
TEST_P(ObsresidvarRounding, ErrAndCostAreThatModesChain)
{
    const ExactProblem p = exact_problem(std::get<0>(GetParam()));
    const RoundingMode &rounding = kRoundingModes[std::get<1>(GetParam())];
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    Array VS = make_dense(p.varS), VA = make_dense(p.varA), none = make_dense(Dense{});
    const std::optional<double> threads = thread_value(std::get<2>(GetParam()), p.X.n);
    Array T = make_scalar(threads.value_or(1.0));
    for (int32_t mode : {kNoCost, kVarianceSA, kVarianceS}) {
        SCOPED_TRACE(oracle::cost_mode_name(mode));
        std::vector<const mxArray *> args{X.get(), A.get(), S.get(), mode == kNoCost ? none.get() : VS.get(),
                                          mode == kVarianceSA ? VA.get() : none.get()};
        std::vector<const mxArray *> residArgs{X.get(), A.get(), S.get()};
        if (threads) {
            args.push_back(T.get());
            residArgs.push_back(T.get());
        }
        InRoundingMode in(rounding.mode);
        const auto r = obsresidvar().call(2, args);
        const auto plain = obsresid().call(1, residArgs);
        const std::vector<double> err = oracle::residual(X.get(), A.get(), S.get());
        const double cost = oracle::obsresidvar_cost(2, args);
        ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
        ASSERT_TRUE(plain.ok) << plain.errorId << ": " << plain.errorText;
        expect_result(r.outputs[0].get(), p.X, err);
        expect_result(plain.outputs[0].get(), p.X, err);
        EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(cost));
    }
}

INSTANTIATE_TEST_SUITE_P(ProblemsModesThreads, ObsresidvarRounding,
                         ::testing::Combine(::testing::Range<size_t>(0, 3),
                                            ::testing::Range<size_t>(0, std::size(kRoundingModes)),
                                            ::testing::Values(Threads::None, Threads::Three)),
                         [](const auto &info) {
                             return std::string(exact_problem(std::get<0>(info.param)).name) + "_" +
                                    kRoundingModes[std::get<1>(info.param)].name + "_" +
                                    thread_name(std::get<2>(info.param));
                         });

// The quarter units' cost in mode 2 in one pass, as the bits the chain gives:
// 258 to nearest, 258 + 256 units of 2^-44 upward.
TEST(Obsresidvar, QuarterUnitsCostToNearestAndUpward)
{
    const ExactProblem p = exact_problem(0);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S), VS = make_dense(p.varS);
    for (const auto &c : {std::make_pair(FE_TONEAREST, 0x4070200000000000ull),
                          std::make_pair(FE_UPWARD, 0x4070200000000100ull)}) {
        InRoundingMode in(c.first);
        const auto r = obsresidvar().call(2, {X.get(), A.get(), S.get(), VS.get()});
        ASSERT_TRUE(r.ok) << r.errorText;
        EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), c.second) << std::hex << bits(mxGetPr(r.outputs[1].get())[0]);
    }
}

#if defined(__linux__)
// A field of /proc/self/status, in KiB.
long status_kib(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

// How far one call raises the peak resident size, in bytes (the peak reset to
// the current size first).
long long peak_growth(const std::function<void()> &call)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmHWM:");
    call();
    return 1024LL * (status_kib("VmHWM:") - before);
}

// One stored entry in 200000 rows, 50 components: no call copies A (80 MB)
// or varA; each grows the peak by less than a tenth of A, with the values of
// the chain, in one pass and in blocks.
TEST(ObsresidvarMemory, OneEntryMakesNoCopyOfA)
{
    const size_t m = 200000, k = 50;
    auto rng = seeded_engine(3400);
    const Sparse xs{m, 1, {0, 1}, {m / 2}, {0.5}};
    Array X = make_sparse(xs), A = make_dense(Dense{m, k, std::vector<double>(m * k, 0.75)});
    Array VA = make_dense(Dense{m, k, std::vector<double>(m * k, 0.125)});
    Array S = make_dense(random_dense(rng, k, 1)), VS = make_dense(random_variance(rng, k, 1));
    Array none = make_dense(Dense{}), two = make_scalar(2.0);
    const long long tenthOfA = static_cast<long long>(m * k * sizeof(double) / 10);
    const std::vector<double> err = oracle::residual(X.get(), A.get(), S.get());
    const struct {
        const char *name;
        const standin::Module &module;
        int nlhs;
        std::vector<const mxArray *> args;
    } calls[] = {
        {"obsresid", obsresid(), 1, {X.get(), A.get(), S.get()}},
        {"obsresid, 2 threads", obsresid(), 1, {X.get(), A.get(), S.get(), two.get()}},
        {"obsresidvar noCost", obsresidvar(), 1, {X.get(), A.get(), S.get()}},
        {"obsresidvar varianceS", obsresidvar(), 2, {X.get(), A.get(), S.get(), VS.get()}},
        {"obsresidvar varianceSA", obsresidvar(), 2, {X.get(), A.get(), S.get(), VS.get(), VA.get()}},
        {"obsresidvar varianceSA, 2 threads", obsresidvar(), 2,
         {X.get(), A.get(), S.get(), VS.get(), VA.get(), two.get()}},
    };
    for (const auto &c : calls) {
        standin::CallResult r;
        const long long growth = peak_growth([&] { r = c.module.call(c.nlhs, c.args); });
        ASSERT_TRUE(r.ok) << c.name << ": " << r.errorText;
        EXPECT_LT(growth, tenthOfA) << c.name;
        expect_result(r.outputs[0].get(), xs, err);
        if (c.nlhs == 2) {
            EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(oracle::obsresidvar_cost(2, c.args))) << c.name;
        }
    }
}
#endif

} // namespace
