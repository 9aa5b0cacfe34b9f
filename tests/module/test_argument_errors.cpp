// The argument checks of every module through the stand-in host, as one table:
// each bad argument ends the call with its identifier (and, where the table
// gives one, exactly its message) before anything is created; arguments that
// a call does not read are not checked, and such a call succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calls.h"
#include "test_support.h"

using namespace obstest;

namespace {

// One row of the table: which module to call, with what, and how the call must end.
// IdentifiedBeforeAnythingIsCreated reads a row through its index, builds the arguments from
// `args` and compares the result with `id` and `text`.
struct BadCall {
    const char *name;
    const char *module;
    int nlhs;
    // A function rather than ready arrays, so nothing is built when the table is initialised; the
    // arrays come into being inside the test that runs the row and belong to it.
    std::function<std::vector<Array>()> args;
    // Null and "" mean different things: null expects success, while "" expects an error that
    // carries no identifier.
    const char *id;   // null: the call must succeed
    const char *text; // null: any text
};

// The value list must hold m * n numbers to match the size; the checks under test look at shape
// and class, so a plain 1.0 everywhere will do.
Array ones(size_t m, size_t n) { return make_dense(Dense{m, n, std::vector<double>(m * n, 1.0)}); }
// An argument that is present but has no elements. It differs from Array(), which holds no array
// at all and which the helpers below read as "not given".
Array empty() { return make_dense(Dense{}); }
Array no_stored_entries(size_t m, size_t n)
{
    Sparse s;
    s.m = m;
    s.n = n;
    // Column starts need n + 1 entries, the last being the number of stored entries. All zeros
    // therefore makes each column empty, and the row indices and values can stay empty too.
    s.jc.assign(n + 1, 0);
    return make_sparse(s);
}

// X (3 x 2, three stored entries), A (3 x 2) and S (2 x 2) that fit together,
// then the given arrays.
std::vector<Array> model_args(std::vector<Array> rest = {})
{
    // The arrays are moved in one by one, because an initializer list would copy its elements.
    std::vector<Array> v;
    v.push_back(make_sparse(small_sparse()));
    v.push_back(ones(3, 2));
    v.push_back(ones(2, 2));
    for (Array &a : rest)
        v.push_back(std::move(a));
    return v;
}

// Puts `replacement` at `position` (from 0) of an argument list. The default list is built anew on
// each call, so rows share no arrays; passing the result of another with() replaces two arguments,
// as the row with a tall X and a tall A does.
std::vector<Array> with(size_t position, Array replacement, std::vector<Array> v = model_args())
{
    // A position past the end lengthens the list: with(3, ...) turns X, A, S into four arguments,
    // the fourth being numThreads. A position further out would leave null entries in the gap.
    if (position >= v.size())
        v.resize(position + 1);
    v[position] = std::move(replacement);
    return v;
}

// Keeps the leading arguments for the nargin rows: first_n(2) leaves X and A. It is meant for n up
// to 3, since a larger n would append null entries.
std::vector<Array> first_n(size_t n)
{
    std::vector<Array> v = model_args();
    v.resize(n);
    return v;
}

// obsresidvar: X, A, S as above, then varS, varA and numThreads as given.
std::vector<Array> variance_args(Array varS, Array varA = Array(), Array threads = Array())
{
    // Arguments are positional, so the list grows only as far as needed: varS alone gives four
    // arguments, varS and varA five, and a thread count six.
    std::vector<Array> rest;
    rest.push_back(std::move(varS));
    // When a thread count comes without varA, an empty array takes varA's place; otherwise the
    // thread count would land in position 4 and be read as varA.
    if (varA || threads)
        rest.push_back(varA ? std::move(varA) : empty());
    if (threads)
        rest.push_back(std::move(threads));
    return model_args(std::move(rest));
}

// obscenter: X 2 x 3 with two stored entries, and Mu.
std::vector<Array> center_args(Array mu, Array x = Array())
{
    // The column starts 0, 1, 1, 2 put 1.0 in row 0 of column 0, nothing in column 1 and 2.0 in
    // row 1 of column 2. This X is used unless the caller passes its own.
    Sparse xs;
    xs.m = 2;
    xs.n = 3;
    xs.jc = {0, 1, 1, 2};
    xs.ir = {0, 1};
    xs.values = {1.0, 2.0};
    std::vector<Array> v;
    v.push_back(x ? std::move(x) : make_sparse(xs));
    v.push_back(std::move(mu));
    return v;
}

// Compared whole with the error text, so it must match the module's message character for
// character. The rows using it pass a 3 x 1 and a 1 x 2 Mu against an X of 2 rows.
const char *const kMuRows = "OBSCENTER: Mu should contain the same number of columns as X";

// Sizes above 2^32 in messages, on the 64-bit builds: X with 2^32 + 7 rows
// and no stored entry (or one), and arrays without elements.
#if SIZE_MAX > 0xFFFFFFFFu
const size_t kTall = (size_t{1} << 32) + 7;
// Sparse storage grows with columns and stored entries, not with rows, so such an X costs little
// memory. Cut to 32 bits, kTall would read 7, which the expected messages would expose. `stored`
// must be 0 or 1: all entries go to row 5 of column 0, and a second would repeat that row.
Array tall_x(size_t n, size_t stored)
{
    Sparse s;
    s.m = kTall;
    s.n = n;
    s.jc.assign(n + 1, stored);
    s.jc[0] = 0;
    s.ir.assign(stored, 5);
    s.values.assign(stored, 1.0);
    return make_sparse(s);
}
// One of m and n must be 0, so that the empty value list fits; the other may then exceed 2^32
// without any element being allocated.
Array no_elements(size_t m, size_t n) { return make_dense(Dense{m, n, {}}); }
#endif

// The thread rows sit at the edges of the accepted range: 0.5 truncates to 0, and 2147483648 is
// one above the limit. nlhs matters for obsresidvar: the same 2 x 1 varS is an error with two
// outputs and passes with one. Each name becomes part of a test name, so it must be unique.
const std::vector<BadCall> kBadCalls = {
    // obsresid: X, A, S and the thread count, in the order of the checks.
    {"obsresid_no_arguments", "obsresid", 1, [] { return first_n(0); }, "obsresid:nargin", nullptr},
    {"obsresid_two_arguments", "obsresid", 1, [] { return first_n(2); }, "obsresid:nargin", nullptr},
    {"obsresid_X_full", "obsresid", 1, [] { return with(0, make_dense(Dense{3, 2, std::vector<double>(6, 0.0)})); },
     "obsresid:X", nullptr},
    {"obsresid_X_complex", "obsresid", 1, [] { return with(0, Array(mxCreateSparse(3, 2, 3, mxCOMPLEX))); },
     "obsresid:X", nullptr},
    {"obsresid_X_logical", "obsresid", 1, [] { return with(0, Array(mxCreateSparseLogicalMatrix(3, 2, 1))); },
     "obsresid:X", nullptr},
    {"obsresid_A_sparse", "obsresid", 1, [] { return with(1, no_stored_entries(3, 2)); }, "obsresid:A", nullptr},
    {"obsresid_A_single", "obsresid", 1, [] { return with(1, make_numeric(3, 2, mxSINGLE_CLASS)); }, "obsresid:A",
     nullptr},
    {"obsresid_A_complex", "obsresid", 1, [] { return with(1, make_numeric(3, 2, mxDOUBLE_CLASS, mxCOMPLEX)); },
     "obsresid:A", nullptr},
    {"obsresid_A_wrong_rows", "obsresid", 1, [] { return with(1, ones(2, 2)); }, "obsresid:A",
     "A must have 3 rows (the rows of X); received a 2 x 2 double."},
    {"obsresid_S_int32", "obsresid", 1, [] { return with(2, make_numeric(2, 2, mxINT32_CLASS)); }, "obsresid:S",
     nullptr},
    {"obsresid_S_wrong_rows", "obsresid", 1, [] { return with(2, ones(3, 2)); }, "obsresid:S", nullptr},
    {"obsresid_S_wrong_columns", "obsresid", 1, [] { return with(2, ones(2, 3)); }, "obsresid:S", nullptr},
    {"obsresid_S_sparse", "obsresid", 1, [] { return with(2, no_stored_entries(2, 2)); }, "obsresid:S", nullptr},
    {"obsresid_threads_zero", "obsresid", 1, [] { return with(3, make_scalar(0.0)); }, "obsresid:numThreads", nullptr},
    {"obsresid_threads_negative", "obsresid", 1, [] { return with(3, make_scalar(-3.0)); }, "obsresid:numThreads",
     nullptr},
    {"obsresid_threads_half", "obsresid", 1, [] { return with(3, make_scalar(0.5)); }, "obsresid:numThreads",
     "The first element of numThreads must be at least 1 after truncation toward zero and at most "
     "2147483647; received 0.5."},
    {"obsresid_threads_nan", "obsresid", 1, [] { return with(3, make_scalar(std::nan(""))); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_inf", "obsresid", 1, [] { return with(3, make_scalar(INFINITY)); }, "obsresid:numThreads",
     nullptr},
    {"obsresid_threads_2pow31", "obsresid", 1, [] { return with(3, make_scalar(2147483648.0)); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_below_int32", "obsresid", 1, [] { return with(3, make_scalar(-2147483649.0)); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_empty", "obsresid", 1, [] { return with(3, make_dense(Dense{0, 1, {}})); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_int32", "obsresid", 1, [] { return with(3, make_numeric(1, 1, mxINT32_CLASS)); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_sparse", "obsresid", 1, [] { return with(3, no_stored_entries(1, 1)); },
     "obsresid:numThreads", nullptr},
    {"obsresid_threads_complex", "obsresid", 1, [] { return with(3, make_numeric(1, 1, mxDOUBLE_CLASS, mxCOMPLEX)); },
     "obsresid:numThreads", nullptr},

    // obsresidvar: the same first checks; the variance arrays only when the
    // cost mode reads them; the thread count.
    {"obsresidvar_nargin", "obsresidvar", 2, [] { return first_n(2); }, "obsresidvar:nargin", nullptr},
    {"obsresidvar_A_rows", "obsresidvar", 1, [] { return with(1, ones(2, 2)); }, "obsresidvar:A", nullptr},
    {"obsresidvar_S_size", "obsresidvar", 1, [] { return with(2, ones(2, 3)); }, "obsresidvar:S", nullptr},
    {"obsresidvar_varS_size_used", "obsresidvar", 2, [] { return variance_args(ones(2, 1)); }, "obsresidvar:varS",
     nullptr},
    {"obsresidvar_varS_message", "obsresidvar", 2, [] { return variance_args(ones(3, 2)); }, "obsresidvar:varS",
     "varS must be 2 x 2 (the size of S); received a 3 x 2 double."},
    {"obsresidvar_varS_size_unused", "obsresidvar", 1, [] { return variance_args(ones(2, 1)); }, nullptr, nullptr},
    {"obsresidvar_varA_size_used", "obsresidvar", 2, [] { return variance_args(ones(2, 2), ones(2, 2)); },
     "obsresidvar:varA", nullptr},
    {"obsresidvar_varA_without_varS", "obsresidvar", 2, [] { return variance_args(empty(), ones(1, 7)); }, nullptr,
     nullptr},
    {"obsresidvar_threads_zero", "obsresidvar", 2, [] { return variance_args(empty(), empty(), make_scalar(0.0)); },
     "obsresidvar:numThreads", nullptr},
    {"obsresidvar_threads_nan", "obsresidvar", 1,
     [] { return variance_args(ones(2, 2), ones(3, 2), make_scalar(std::nan(""))); }, "obsresidvar:numThreads",
     nullptr},
    {"obsresidvar_threads_empty", "obsresidvar", 2, [] { return variance_args(ones(2, 2), ones(3, 2), empty()); },
     "obsresidvar:numThreads", nullptr},

    // obscenter: X, Mu's class, Mu's rows (a fixed message without
    // identifier), a columnless Mu with stored entries in X.
    {"obscenter_no_arguments", "obscenter", 1, [] { return std::vector<Array>(); }, "obscenter:nargin", nullptr},
    {"obscenter_one_argument", "obscenter", 1, [] {
         // The null Mu only fills the parameter and is removed again, leaving X as the single
         // argument.
         std::vector<Array> v = center_args(Array());
         v.pop_back();
         return v;
     }, "obscenter:nargin", nullptr},
    {"obscenter_X_full", "obscenter", 1, [] { return center_args(ones(2, 1), ones(2, 3)); }, "obscenter:X", nullptr},
    {"obscenter_X_complex", "obscenter", 1,
     [] { return center_args(ones(2, 1), Array(mxCreateSparse(2, 3, 1, mxCOMPLEX))); }, "obscenter:X", nullptr},
    {"obscenter_Mu_sparse", "obscenter", 1, [] { return center_args(Array(mxCreateSparse(2, 1, 1, mxREAL))); },
     "obscenter:Mu", nullptr},
    {"obscenter_Mu_int32", "obscenter", 1, [] { return center_args(make_numeric(2, 1, mxINT32_CLASS)); },
     "obscenter:Mu", nullptr},
    {"obscenter_Mu_rows", "obscenter", 1, [] { return center_args(ones(3, 1)); }, "", kMuRows},
    {"obscenter_Mu_as_row", "obscenter", 1, [] { return center_args(ones(1, 2)); }, "", kMuRows},
    {"obscenter_Mu_columnless", "obscenter", 1, [] { return center_args(make_dense(Dense{2, 0, {}})); },
     "obscenter:Mu", "Mu must have at least one column when X has stored entries; received a 2 x 0 double."},
#if SIZE_MAX > 0xFFFFFFFFu
    {"obsresid_A_rows_above_2pow32", "obsresid", 1,
     [] { return with(1, no_elements(kTall + 1, 0), with(0, tall_x(4, 0))); }, "obsresid:A",
     "A must have 4294967303 rows (the rows of X); received a 4294967304 x 0 double."},
    {"obsresid_S_size_above_2pow32", "obsresid", 1,
     [] {
         // Built from scratch because X needs 0 rows: A can then be 0 x kTall and hold no
         // elements, while its column count still demands an S of 4294967303 rows.
         std::vector<Array> v;
         v.push_back(make_sparse(Sparse{0, 2, {0, 0, 0}, {}, {}}));
         v.push_back(no_elements(0, kTall));
         v.push_back(ones(1, 2));
         return v;
     },
     "obsresid:S", "S must be 4294967303 x 2 (the columns of A by the columns of X); received a 1 x 2 double."},
    {"obsresidvar_varS_sparse_above_2pow32", "obsresidvar", 2, [] { return variance_args(tall_x(1, 1)); },
     "obsresidvar:varS", "varS must be a real full double array; received a 4294967303 x 1 sparse double."},
    {"obscenter_Mu_columnless_above_2pow32", "obscenter", 1,
     [] { return center_args(no_elements(kTall, 0), tall_x(1, 1)); }, "obscenter:Mu",
     "Mu must have at least one column when X has stored entries; received a 4294967303 x 0 double."},
    {"obsresid_threads_above_2pow32", "obsresid", 1,
     [] { return with(3, no_elements(kTall, 0)); }, "obsresid:numThreads",
     "numThreads must be a non-empty real full double array, whose first element is the thread "
     "count; received a 4294967303 x 0 double."},
#endif
};

// The parameter is an index into kBadCalls, not the row itself, so the test and the name generator
// both look the row up.
class ArgumentErrors : public ::testing::TestWithParam<size_t> {};

TEST_P(ArgumentErrors, IdentifiedBeforeAnythingIsCreated)
{
    const BadCall &bad = kBadCalls[GetParam()];
    Call c;
    c.module = bad.module;
    c.nlhs = bad.nlhs;
    // The call owns its arrays here, so they stay alive until the guard has been checked after the
    // run.
    c.owned = bad.args();
    CallGuard guard(c.args());
    // Read after the arguments are built, since building them creates arrays as well and would
    // upset the comparison at the end.
    const long creations = standin::array_creations();
    const auto r = c.run();
    guard.check(r);
    // A call that must succeed returns here, before the creation count is compared, because it
    // creates its results.
    if (bad.id == nullptr) {
        EXPECT_TRUE(r.ok) << r.errorId << ": " << r.errorText;
        return;
    }
    EXPECT_FALSE(r.ok);
    // For a row with id "" this demands that the identifier is empty, which shows that the error
    // was raised without one.
    EXPECT_EQ(r.errorId, bad.id) << r.errorText;
    EXPECT_FALSE(r.errorText.empty());
    if (bad.text != nullptr) {
        EXPECT_EQ(r.errorText, bad.text);
    }
    EXPECT_EQ(standin::array_creations(), creations);
}

// Every module of the build's list has its bad calls in the table: a new one
// fails here until they are written.
TEST(ArgumentErrorTable, EveryModuleHasBadCalls)
{
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(module_files().empty());
    for (const auto &file : module_files())
        EXPECT_TRUE(std::any_of(kBadCalls.begin(), kBadCalls.end(),
                                [&](const BadCall &b) { return file.first == b.module; }))
            << "no bad call of " << file.first;
}

// The end of the range is exclusive, so the indexes run from 0 to size() - 1 and new rows are
// picked up by themselves. GoogleTest accepts only letters, digits and underscores in the
// generated names.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentErrors, ::testing::Range<size_t>(0, kBadCalls.size()),
                         [](const auto &info) { return std::string(kBadCalls[info.param].name); });

} // namespace
