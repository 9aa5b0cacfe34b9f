// obsresidvar through the stand-in host: the cost-mode table, Err equal to
// obsresid's, the cost against a reference in the fixed order of addition
// (one running sum, or per-block partial sums added in block order), the
// argument errors and a failed join.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fault_threads.h"
#include "problems.h"
#include "reference.h"
#include "test_support.h"

using namespace obstest;

namespace {

// Builds each problem as plain vectors, wraps them in host arrays, calls the loaded module and
// compares its outputs with values recomputed here from the same vectors. The reference functions
// near the top give the expected cost; the residual is checked against a reference and, in the
// first suite, also against the sibling module. Parameterised suites pick their case by an index
// into a shape list or a table of rows. Tests that arm a thread fault set it back to 0 straight
// after the call.
const standin::Module &obsresidvar() { return module(OBSRESIDVAR_PATH); }
const standin::Module &obsresid() { return module(OBSRESID_PATH); }

// Names which variance arrays enter the cost. There is no mode for varA alone: without varS the
// cost has no terms, whatever varA holds.
enum Mode { kNone = 0, kBoth = 1, kVarSOnly = 2 };

// The running cost over the stored entries of columns first .. end-1, from
// +0.0, entries in storage order, components ascending, each term finished
// before it is added.
double reference_cost(const Sparse &X, const Dense &A, const Dense &S, const Dense &varS,
                      const Dense &varA, Mode mode, size_t firstColumn, size_t endColumn)
{
    // The start is +0.0 because costs are compared by bits: a range with no stored entries must
    // give +0.0, not -0.0.
    double cost = 0.0;
    // Returns before either variance array is indexed, so both may be empty in this mode.
    if (mode == kNone)
        return cost;
    for (size_t c = firstColumn; c < endColumn; ++c)
        for (size_t p = static_cast<size_t>(X.jc[c]); p < static_cast<size_t>(X.jc[c + 1]); ++p) {
            // Only the row index of the entry is needed; the stored value of X plays no part in
            // the cost.
            const size_t r = X.ir[p];
            for (size_t k = 0; k < A.n; ++k) {
                const double a = A.at(r, k), s = S.at(k, c), vs = varS.at(k, c);
                if (mode == kBoth) {
                    const double va = varA.at(r, k);
                    // The parentheses fix the rounding and must match the order the module uses.
                    // With a = 2, s = 3, vs = 0.5 and va = 0.25 the term is (3 * 0.75 + 4 * 0.5) +
                    // 0.125 = 4.375.
                    cost = cost + ((s * (va * s) + (a * a) * vs) + va * vs);
                } else {
                    // varA is not touched here, so callers may pass an empty Dense for it. With a
                    // = 2 and vs = 0.5 the entry adds 2.
                    cost = cost + (a * a) * vs;
                }
            }
        }
    return cost;
}

// The cost a call with this thread argument gives: one running sum for the
// single pass, else the blocks' partial sums added in block order.
double reference_total(const Problem &p, const Dense &varS, const Dense &varA, Mode mode,
                       std::optional<double> threads)
{
    // The fraction is dropped, so 2.9 means 2 blocks; a missing argument means 1.
    const int count = threads ? static_cast<int>(std::trunc(*threads)) : 1;
    if (count == 1)
        return reference_cost(p.X, p.A, p.S, varS, varA, mode, 0, p.X.n);
    double total = 0.0;
    for (int b = 0; b < count; ++b) {
        const BlockRange block = block_columns(p.X.n, count, b);
        // Each block starts again from 0.0, which can change the last bits. The terms 1e16, 1, 1
        // in one running sum stay at 1e16, as each 1 is rounded away; split as {1e16} and {1, 1}
        // they give 1e16 + 2. A block without columns adds 0.0.
        total = total + reference_cost(p.X, p.A, p.S, varS, varA, mode, block.firstColumn, block.endColumn);
    }
    return total;
}

// Variances are non-negative; scaled so that the cost's rounding depends on
// the order of addition.
Dense random_variance(std::mt19937_64 &rng, size_t m, size_t n)
{
    Dense d = random_dense(rng, m, n);
    // fabs also clears the sign of -0.0.
    for (double &v : d.values)
        v = std::fabs(v) * 1e3;
    return d;
}

// The parameters are an index into kShapes, the thread setting and the cost mode.
class ObsresidvarCost : public ::testing::TestWithParam<std::tuple<size_t, Threads, Mode>> {};

TEST_P(ObsresidvarCost, ErrEqualsObsresidAndCostEqualsReference)
{
    const size_t shapeIndex = std::get<0>(GetParam());
    const Mode mode = std::get<2>(GetParam());
    const Problem p = make_problem(shapeIndex);
    // The default seed depends on the shape alone, so all modes and thread settings of one shape
    // see the same variances.
    auto rng = seeded_engine(2000 + shapeIndex);
    // varS is drawn before varA from the same engine; swapping the two lines would change the
    // values of both.
    const Dense varS = random_variance(rng, p.S.m, p.S.n);
    const Dense varA = random_variance(rng, p.A.m, p.A.n);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    // A 0 x 0 array is how a caller switches a variance off while keeping its place in the
    // argument list.
    Array VS = mode == kNone ? make_dense(Dense{}) : make_dense(varS);
    Array VA = mode == kBoth ? make_dense(varA) : make_dense(Dense{});
    const std::optional<double> threads = thread_value(std::get<1>(GetParam()), p.X.n);
    // Built even when it is not passed, so that it lives as long as the raw pointers in args.
    Array T = make_scalar(threads.value_or(1.0));
    std::vector<const mxArray *> args{X.get(), A.get(), S.get(), VS.get(), VA.get()};
    if (threads)
        args.push_back(T.get());

    // The constructor takes the snapshots of the inputs, so the guard must exist before the call
    // and check must follow it.
    CallGuard guard(args);
    const auto r = obsresidvar().call(2, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    guard.check(r);
    EXPECT_EQ(r.printed, "");

    // Here the thread count is the fourth argument, not the sixth, since there are no variances
    // before it.
    std::vector<const mxArray *> residArgs{X.get(), A.get(), S.get()};
    if (threads)
        residArgs.push_back(T.get());
    const auto plain = obsresid().call(1, residArgs);
    ASSERT_TRUE(plain.ok);
    expect_result(r.outputs[0].get(), p.X, read_sparse(plain.outputs[0].get()).values);
    // Checked against the reference too, so an error that both modules share still shows.
    expect_result(r.outputs[0].get(), p.X, reference_residual(p.X, p.A, p.S));

    const mxArray *cost = r.outputs[1].get();
    // ASSERT rather than EXPECT: the lines below read through this pointer and must not run on
    // null.
    ASSERT_NE(cost, nullptr);
    ASSERT_EQ(mxGetM(cost), 1u);
    ASSERT_EQ(mxGetN(cost), 1u);
    EXPECT_FALSE(mxIsSparse(cost));
    // Comparing bits tells 0.0 from -0.0 and accepts two identical NaNs, which == would reject.
    EXPECT_EQ(bits(mxGetPr(cost)[0]), bits(reference_total(p, varS, varA, mode, threads)));
}

std::string cost_case_name(const ::testing::TestParamInfo<std::tuple<size_t, Threads, Mode>> &info)
{
    const char *const mode = std::get<2>(info.param) == kNone   ? "noCost"
                             : std::get<2>(info.param) == kBoth ? "varSvarA"
                                                                : "varS";
    return std::string(kShapes[std::get<0>(info.param)].name) + "_" +
           thread_name(std::get<1>(info.param)) + "_" + mode;
}

// Runs the full product: every shape with every thread setting in each of the three modes.
INSTANTIATE_TEST_SUITE_P(ShapesThreadsModes, ObsresidvarCost,
                         ::testing::Combine(::testing::Range<size_t>(0, kShapes.size()), kAllThreads,
                                            ::testing::Values(kNone, kBoth, kVarSOnly)),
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
    // Compared with the cost only where nlhs is at least 2; with fewer outputs there is no cost to
    // read.
    Mode expected;
};

// Terms are added only with two or more outputs and a non-empty varS; a non-empty varA then adds
// its share. The row {2, Empty, Unused} shows that varA without varS is left unread.
const std::vector<ModeCase> kModeCases = {
    {0, Var::Absent, Var::Absent, kNone}, {0, Var::Unused, Var::Unused, kNone},
    {1, Var::Absent, Var::Absent, kNone}, {1, Var::Unused, Var::Absent, kNone},
    {1, Var::Unused, Var::Unused, kNone}, {1, Var::Empty, Var::Unused, kNone},
    {2, Var::Absent, Var::Absent, kNone}, {2, Var::Empty, Var::Absent, kNone},
    {2, Var::Empty, Var::Empty, kNone},   {2, Var::Empty, Var::Unused, kNone},
    {2, Var::Used, Var::Absent, kVarSOnly}, {2, Var::Used, Var::Empty, kVarSOnly},
    {2, Var::Used, Var::Used, kBoth},     {3, Var::Used, Var::Used, kBoth},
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
        // Absent also yields an empty array here, but the pushes below leave it out of the call.
        return v == Var::Used ? make_dense(used) : v == Var::Unused ? make_dense(nan) : make_dense(Dense{});
    };
    Array VS = make_var(mc.varS, varS), VA = make_var(mc.varA, varA);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get()};
    // Arguments are positional, so a row with varS absent and varA present would pass varA in the
    // place of varS. The table has no such row, and new rows must keep to that.
    if (mc.varS != Var::Absent)
        args.push_back(VS.get());
    if (mc.varA != Var::Absent)
        args.push_back(VA.get());

    // Read after the inputs are built, so that they are not counted.
    const long creations = standin::array_creations();
    const auto r = obsresidvar().call(mc.nlhs, args);
    ASSERT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
    // Err is created even with nlhs = 0; the cost is created only when a second output is asked
    // for.
    EXPECT_EQ(standin::array_creations() - creations, mc.nlhs >= 2 ? 2 : 1);
    expect_result(r.outputs[0].get(), p.X, reference_residual(p.X, p.A, p.S));
    // Outputs past the cost must stay null. This matters for the row with nlhs = 3.
    for (size_t k = 2; k < r.outputs.size(); ++k)
        EXPECT_EQ(r.outputs[k].get(), nullptr);
    if (mc.nlhs >= 2) {
        // No thread count is passed, so the expected cost is one running sum over all columns.
        const double want = reference_cost(p.X, p.A, p.S, varS, varA, mc.expected, 0, p.X.n);
        EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(want));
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
    // The empty varA holds the fifth place so that the thread count lands in the sixth; the int8
    // matrix is the seventh, which must be ignored.
    Array VA = make_dense(Dense{}), one = make_scalar(1.0), junk = make_numeric(2, 2, mxINT8_CLASS);
    const auto r = obsresidvar().call(2, {X.get(), A.get(), S.get(), VS.get(), VA.get(), one.get(), junk.get()});
    ASSERT_TRUE(r.ok) << r.errorText;
    // An empty Dense is enough for varA, as this mode never indexes it.
    const double want = reference_cost(p.X, p.A, p.S, varS, Dense{}, kVarSOnly, 0, p.X.n);
    EXPECT_EQ(bits(mxGetPr(r.outputs[1].get())[0]), bits(want));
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
        // Must be declared before the call, since it covers only blocks obtained while it lives;
        // it lasts to the end of this pass.
        ScratchKeptByFailedJoins kept;
        const auto r = obsresidvar().call(2, {X.get(), A.get(), S.get(), VS.get(), VA.get(), threads.get()});
        // Set back before the assertions: a failing ASSERT leaves the test at once and would
        // otherwise leave the fault armed for later tests.
        faults::fail_thread_join_at(0);
        ASSERT_TRUE(r.ok) << r.errorText;
        // Comparing the whole printed text also proves that the warning came once.
        EXPECT_EQ(r.printed, "Error joining thread\n");
        expect_result(r.outputs[0].get(), p.X, reference_residual(p.X, p.A, p.S));
        const double cost = mxGetPr(r.outputs[1].get())[0];
        if (c.nanCost)
            EXPECT_TRUE(std::isnan(cost));
        else
            EXPECT_EQ(bits(cost), bits(0.0));
    }
}

TEST(Obsresidvar, CreationFailureLeavesNothingBehind)
{
    const Problem p = make_problem(1);
    Array X = make_sparse(p.X), A = make_dense(p.A), S = make_dense(p.S);
    Array VS = make_dense(Dense{}), VA = make_dense(Dense{}), threads = make_scalar(3.0);
    std::vector<const mxArray *> args{X.get(), A.get(), S.get(), VS.get(), VA.get(), threads.get()};
    // At k = 2 one worker has already been created when the failure comes, so the guard also
    // checks that this worker does not outlive the call.
    for (long k = 1; k <= 2; ++k) {
        // A fresh guard each round takes its baseline just before that round's call.
        CallGuard guard(args);
        faults::fail_thread_creation_at(k);
        const auto r = obsresidvar().call(2, args);
        faults::fail_thread_creation_at(0);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorText, "Error creating thread.");
        guard.check(r);
    }
}

// Bad arguments: identified, before anything is created. Variance arrays are
// checked only when the cost mode reads them.
struct BadCall {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    int nlhs;
    std::vector<Dense> dense; // A, S, varS, varA, numThreads (as far as given)
    const char *id;           // null: the call must succeed
};

// kA and kS fit the 3 x 2 matrix of small_sparse: A has its 3 rows, S its 2 columns, and both
// share 2 components.
const Dense kA{3, 2, std::vector<double>(6, 1.0)};
const Dense kS{2, 2, std::vector<double>(4, 1.0)};
const Dense kEmpty{};

// Each failing row breaks one rule. The same 2 x 1 varS fails with two outputs and passes with
// one, where no cost is computed; a 1 x 7 varA passes when varS is empty. The thread count is
// checked even with one output, and an empty one is an error, not a default.
const std::vector<BadCall> kBadCalls = {
    {"nargin", 2, {kA}, "obsresidvar:nargin"},
    {"A_rows", 1, {Dense{2, 2, std::vector<double>(4, 1.0)}, kS}, "obsresidvar:A"},
    {"S_size", 1, {kA, Dense{2, 3, std::vector<double>(6, 1.0)}}, "obsresidvar:S"},
    {"varS_size_used", 2, {kA, kS, Dense{2, 1, {1.0, 1.0}}}, "obsresidvar:varS"},
    {"varS_size_unused", 1, {kA, kS, Dense{2, 1, {1.0, 1.0}}}, nullptr},
    {"varA_size_used", 2, {kA, kS, kS, Dense{2, 2, std::vector<double>(4, 1.0)}}, "obsresidvar:varA"},
    {"varA_without_varS", 2, {kA, kS, kEmpty, Dense{1, 7, std::vector<double>(7, 1.0)}}, nullptr},
    {"threads_zero", 2, {kA, kS, kEmpty, kEmpty, Dense{1, 1, {0.0}}}, "obsresidvar:numThreads"},
    {"threads_nan", 1, {kA, kS, kS, kA, Dense{1, 1, {std::nan("")}}}, "obsresidvar:numThreads"},
    {"threads_empty", 2, {kA, kS, kS, kA, kEmpty}, "obsresidvar:numThreads"},
};

class ObsresidvarErrors : public ::testing::TestWithParam<size_t> {};

TEST_P(ObsresidvarErrors, IdentifiedBeforeAnythingIsCreated)
{
    const BadCall &bad = kBadCalls[GetParam()];
    // Owns the host arrays; args and the guard hold only raw pointers to them, so it must outlive
    // both.
    std::vector<Array> owned;
    owned.push_back(make_sparse(small_sparse()));
    for (const Dense &d : bad.dense)
        owned.push_back(make_dense(d));
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());
    CallGuard guard(args);
    const long creations = standin::array_creations();
    const auto r = obsresidvar().call(bad.nlhs, args);
    guard.check(r);
    if (bad.id == nullptr) {
        EXPECT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
        // Leaves before the creation check, because a successful call does create its outputs.
        return;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, bad.id) << r.errorText;
    // An unchanged count shows that the arguments were rejected before any output was made.
    EXPECT_EQ(standin::array_creations(), creations);
}

INSTANTIATE_TEST_SUITE_P(Table, ObsresidvarErrors, ::testing::Range<size_t>(0, kBadCalls.size()),
                         [](const auto &info) { return std::string(kBadCalls[info.param].name); });

TEST(ObsresidvarErrors, VarianceMessageSaysWhatWasExpected)
{
    Sparse xs;
    xs.m = 3;
    xs.n = 2;
    // Column 0 holds the one stored entry and column 1 is empty.
    xs.jc = {0, 1, 1};
    xs.ir = {0};
    xs.values = {1.0};
    // The 3 x 2 kA stands in the place of varS, while S is 2 x 2; two outputs are requested below
    // so that varS is checked at all.
    Array X = make_sparse(xs), A = make_dense(kA), S = make_dense(kS), VS = make_dense(kA);
    const auto r = obsresidvar().call(2, {X.get(), A.get(), S.get(), VS.get()});
    EXPECT_EQ(r.errorText, "varS must be 2 x 2 (the size of S); received a 3 x 2 double.");
}

} // namespace
