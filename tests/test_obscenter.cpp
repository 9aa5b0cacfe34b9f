// obscenter through the stand-in host: the zero-replacement rule as a table of
// values, the shapes (empty patterns, spare slots, several-column and row Mu),
// and the argument errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "test_support.h"

using namespace obstest;

namespace {

// Checks that obscenter subtracts the row's Mu value from every stored entry of a sparse X and
// puts 1e-15 where the difference is zero. Three tables drive the tests: single entries with
// special values, random matrices of several shapes compared with reference_center, and argument
// lists that must be rejected. Each test builds its arrays first, gives their raw pointers to a
// CallGuard and to the module, and hands the result to the guard. The test parameters are indices
// into the tables, so a new row becomes a new test.
const standin::Module &obscenter() { return module(OBSCENTER_PATH); }

const std::uint64_t kReplacementBits = 0x3CD203AF9EE75616ULL;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTiny = std::numeric_limits<double>::denorm_min();

// One stored entry x in a row whose Mu value is mu.
struct ValueCase {
    const char *name;
    double x;
    double mu;
    // Kept as bits because comparing doubles with == cannot tell -0.0 from 0.0 and is false for
    // NaN.
    std::uint64_t expected;
};

// Only a difference that compares equal to zero is replaced: -0.0 - 0.0 is -0.0 and counts, while
// NaN, also from infinity minus infinity, stays NaN. A stored 0.0 is an entry like the others, so
// 0.0 - 2.5 gives -2.5. The subnormal row expects 3 - 2 = 1 smallest subnormal; arithmetic that
// flushes subnormals to zero would give the replacement instead.
const std::vector<ValueCase> kValueCases = {
    {"equal", 3.25, 3.25, kReplacementBits},
    {"both_zero", 0.0, 0.0, kReplacementBits},
    {"minus_zero_minus_zero", -0.0, 0.0, kReplacementBits},
    {"stored_zero", 0.0, 2.5, bits(-2.5)},
    {"nan_in_x", kNaN, 1.0, bits(kNaN - 1.0)},
    {"nan_in_mu", 1.0, kNaN, bits(1.0 - kNaN)},
    {"same_infinity", kInf, kInf, bits(kInf - kInf)},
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
    // The entry sits in row 1, and row 0 of Mu holds -7.0 to expose a wrong row index: the
    // ordinary case gives 5.0 - 1.5 = 3.5, but 12.0 with row 0.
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
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so difference_of_1e-15 becomes difference_of_1e_15.
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// Xc[i] = X[i] - Mu(row), with the zero rule, from the first column of Mu.
std::vector<double> reference_center(const Sparse &X, const Dense &Mu)
{
    std::vector<double> out(X.numStored());
    for (size_t c = 0; c < X.n; ++c)
        for (size_t p = X.jc[c]; p < X.jc[c + 1]; ++p) {
            const double d = X.values[p] - Mu.at(X.ir[p], 0);
            // The comparison is true for both signed zeros and false for NaN, which therefore
            // passes through.
            out[p] = d == 0.0 ? 1e-15 : d;
        }
    return out;
}

struct ShapeCase {
    const char *name;
    size_t m, n;
    double density;
    size_t spare;
    // May be 0 only where X has no stored entries, because both the test and reference_center read
    // column 0 of Mu for each entry.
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
    // The seed depends on the row's position, so each case has its own repeatable data; inserting
    // a row changes the data of those after it.
    auto rng = seeded_engine(4000 + GetParam());
    Sparse xs = random_sparse(rng, sc.m, sc.n, sc.density, {0}, sc.spare);
    // Some entries equal their row's Mu, so the zero rule is exercised.
    const Dense mu = random_dense(rng, sc.m, sc.muColumns);
    // Each third entry, from slot 0 on, gets a difference of exactly zero and must come back as
    // 1e-15. Without entries the loop does not run, so a Mu without columns is not read.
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
    expect_result(r.outputs[0].get(), xs, reference_center(xs, mu));
}

INSTANTIATE_TEST_SUITE_P(Table, ObscenterShapes, ::testing::Range<size_t>(0, kShapeCases.size()),
                         [](const auto &info) { return std::string(kShapeCases[info.param].name); });

struct BadCall {
    const char *name;
    // A factory, so the arrays are created when the test runs and not while the table is
    // initialised.
    std::function<std::vector<Array>()> args;
    const char *id;
    const char *text; // null: any text
};

// One entry in column 0, none in column 1, one in column 2. Having stored entries matters for
// Mu_columnless, since a Mu without columns is accepted when X stores nothing.
Sparse two_by_three()
{
    Sparse xs;
    xs.m = 2;
    xs.n = 3;
    xs.jc = {0, 1, 1, 2};
    xs.ir = {0, 1};
    xs.values = {1.0, 2.0};
    return xs;
}

std::vector<Array> args_of(Array x, Array mu)
{
    std::vector<Array> v;
    v.push_back(std::move(x));
    v.push_back(std::move(mu));
    return v;
}

const std::vector<BadCall> kBadCalls = {
    {"no_arguments", [] { return std::vector<Array>(); }, "obscenter:nargin", nullptr},
    {"one_argument", [] {
         std::vector<Array> v;
         v.push_back(make_sparse(two_by_three()));
         return v;
     }, "obscenter:nargin", nullptr},
    {"X_full", [] { return args_of(make_dense(Dense{2, 3, std::vector<double>(6, 1.0)}), make_dense(Dense{2, 1, {0, 0}})); },
     "obscenter:X", nullptr},
    {"X_complex", [] { return args_of(Array(mxCreateSparse(2, 3, 1, mxCOMPLEX)), make_dense(Dense{2, 1, {0, 0}})); },
     "obscenter:X", nullptr},
    {"Mu_sparse", [] { return args_of(make_sparse(two_by_three()), Array(mxCreateSparse(2, 1, 1, mxREAL))); },
     "obscenter:Mu", nullptr},
    {"Mu_int32", [] { return args_of(make_sparse(two_by_three()), make_numeric(2, 1, mxINT32_CLASS)); },
     "obscenter:Mu", nullptr},
    {"Mu_rows", [] { return args_of(make_sparse(two_by_three()), make_dense(Dense{3, 1, {0, 0, 0}})); },
     "", "OBSCENTER: Mu should contain the same number of columns as X"},
    {"Mu_as_row", [] { return args_of(make_sparse(two_by_three()), make_dense(Dense{1, 2, {0, 0}})); },
     "", "OBSCENTER: Mu should contain the same number of columns as X"},
    {"Mu_columnless", [] { return args_of(make_sparse(two_by_three()), make_dense(Dense{2, 0, {}})); },
     "obscenter:Mu", "Mu must have at least one column when X has stored entries; received a 2 x 0 double."},
};

class ObscenterErrors : public ::testing::TestWithParam<size_t> {};

TEST_P(ObscenterErrors, BeforeAnythingIsCreated)
{
    const BadCall &bad = kBadCalls[GetParam()];
    std::vector<Array> owned = bad.args();
    std::vector<const mxArray *> args;
    for (const Array &a : owned)
        args.push_back(a.get());
    CallGuard guard(args);
    // Taken after the arguments are built, so their own creations do not count and an unchanged
    // total means the module created no array before the error.
    const long creations = standin::array_creations();
    const auto r = obscenter().call(1, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorId, bad.id);
    if (bad.text != nullptr) {
        EXPECT_EQ(r.errorText, bad.text);
    }
    EXPECT_EQ(standin::array_creations(), creations);
    guard.check(r);
}

INSTANTIATE_TEST_SUITE_P(Table, ObscenterErrors, ::testing::Range<size_t>(0, kBadCalls.size()),
                         [](const auto &info) { return std::string(kBadCalls[info.param].name); });

} // namespace
