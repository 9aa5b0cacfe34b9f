// obscenter through the stand-in host: the zero-replacement rule as a table of
// values, and the shapes (empty patterns, spare slots, several-column and row
// Mu) against the oracle. (The argument errors: test_argument_errors.cpp.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

using namespace obstest;

namespace {

const standin::Module &obscenter() { return module(OBSCENTER_PATH); }

const std::uint64_t kReplacementBits = 0x3CD203AF9EE75616ULL;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTiny = std::numeric_limits<double>::denorm_min();

// The difference evaluated at run time, as the module evaluates it: a compiler
// may fold a constant one to a NaN whose sign differs from the one the
// processor produces (the sign of a default NaN is the processor's).
double runtime_difference(double a, double b)
{
    volatile double x = a;
    return x - b;
}

// One stored entry x in a row whose Mu value is mu.
struct ValueCase {
    const char *name;
    double x;
    double mu;
    std::uint64_t expected;
};

const std::vector<ValueCase> kValueCases = {
    {"equal", 3.25, 3.25, kReplacementBits},
    {"both_zero", 0.0, 0.0, kReplacementBits},
    {"minus_zero_minus_zero", -0.0, 0.0, kReplacementBits},
    {"stored_zero", 0.0, 2.5, bits(-2.5)},
    {"nan_in_x", kNaN, 1.0, bits(kNaN - 1.0)},
    {"nan_in_mu", 1.0, kNaN, bits(1.0 - kNaN)},
    {"same_infinity", kInf, kInf, bits(runtime_difference(kInf, kInf))},
    {"subnormal_difference", 3 * kTiny, 2 * kTiny, bits(kTiny)},
    {"difference_of_1e-15", 1e-15, 0.0, kReplacementBits},
    {"ordinary", 5.0, 1.5, bits(3.5)},
};

class ObscenterValues : public ::testing::TestWithParam<size_t> {};

TEST_P(ObscenterValues, ZeroRule)
{
    const ValueCase &vc = kValueCases[GetParam()];
    Sparse xs;
    xs.m = 2;
    xs.n = 1;
    xs.jc = {0, 1};
    xs.ir = {1};
    xs.values = {vc.x};
    Array X = make_sparse(xs), Mu = make_dense(Dense{2, 1, {-7.0, vc.mu}});
    CallGuard guard({X.get(), Mu.get()});
    const auto r = obscenter().call(1, {X.get(), Mu.get()});
    ASSERT_TRUE(r.ok) << r.errorText;
    guard.check(r);
    expect_result(r.outputs[0].get(), xs, {from_bits(vc.expected)});
    if (std::isnan(from_bits(vc.expected))) {
        EXPECT_TRUE(std::isnan(mxGetPr(r.outputs[0].get())[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ObscenterValues, ::testing::Range<size_t>(0, kValueCases.size()),
                         [](const auto &info) {
                             std::string name = kValueCases[info.param].name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

struct ShapeCase {
    const char *name;
    size_t m, n;
    double density;
    size_t spare;
    size_t muColumns;
    int nlhs;
    bool extraArgument;
};

const std::vector<ShapeCase> kShapeCases = {
    {"random_with_spare_slots", 30, 12, 0.3, 6, 1, 1, false},
    {"several_column_mu", 10, 8, 0.5, 0, 3, 1, false},
    {"nlhs_zero", 10, 8, 0.5, 0, 1, 0, false},
    {"extra_argument", 10, 8, 0.5, 0, 1, 1, true},
    {"no_stored_entries_columnless_mu", 5, 4, 0.0, 2, 0, 1, false},
    {"no_rows", 0, 4, 0.0, 0, 0, 1, false},
    {"no_columns", 5, 0, 0.0, 1, 1, 1, false},
    {"single_row_mu_row", 1, 6, 0.8, 0, 1, 1, false},
};

class ObscenterShapes : public ::testing::TestWithParam<size_t> {};

TEST_P(ObscenterShapes, MatchesReference)
{
    const ShapeCase &sc = kShapeCases[GetParam()];
    auto rng = seeded_engine(4000 + GetParam());
    Sparse xs = random_sparse(rng, sc.m, sc.n, sc.density, {0}, sc.spare);
    // Some entries equal their row's Mu, so the zero rule is exercised.
    const Dense mu = random_dense(rng, sc.m, sc.muColumns);
    for (size_t p = 0; p < xs.numStored(); p += 3)
        xs.values[p] = mu.at(xs.ir[p], 0);
    Array X = make_sparse(xs), Mu = make_dense(mu), extra = make_scalar(1.0);
    std::vector<const mxArray *> args{X.get(), Mu.get()};
    if (sc.extraArgument)
        args.push_back(extra.get());
    CallGuard guard(args);
    const auto r = obscenter().call(sc.nlhs, args);
    ASSERT_TRUE(r.ok) << r.errorText;
    guard.check(r);
    ASSERT_EQ(r.outputs.size(), 1u);
    expect_result(r.outputs[0].get(), xs, oracle::center(X.get(), Mu.get()));
}

INSTANTIATE_TEST_SUITE_P(Table, ObscenterShapes, ::testing::Range<size_t>(0, kShapeCases.size()),
                         [](const auto &info) { return std::string(kShapeCases[info.param].name); });

} // namespace
