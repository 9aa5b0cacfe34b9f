// Every argument class a host can pass, in every argument position of every
// module, in positions the call reads and in positions it does not read
// (obsresidvar's varS and varA without a cost, arguments after the last). The
// stand-in host aborts on any data access that a real host could refuse for
// the class, so a module that asks an unchecked or unread argument for its
// values ends this test. Each call must end with the error the module's model
// expects, or return results the model accepts, and leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "calls.h"

using namespace obstest;

namespace {

// An argument of some class, with the sizes m x n where the class has sizes.
struct ArgumentClass {
    const char *name;
    std::function<Array(size_t m, size_t n)> make;
};

Array sparse_of(size_t m, size_t n, mxComplexity complexity) { return Array(mxCreateSparse(m, n, 1, complexity)); }

const std::vector<ArgumentClass> kClasses = {
    {"function_handle", [](size_t, size_t) { return Array(standin::create_without_data(mxFUNCTION_CLASS, 1, 1)); }},
    {"object", [](size_t m, size_t n) { return Array(standin::create_without_data(mxUNKNOWN_CLASS, m, n, "containers.Map")); }},
    {"empty_object", [](size_t, size_t) { return Array(standin::create_without_data(mxUNKNOWN_CLASS, 0, 0, "inputParser")); }},
    {"struct", [](size_t m, size_t n) { return Array(standin::create_without_data(mxSTRUCT_CLASS, m, n)); }},
    {"cell", [](size_t m, size_t n) { return Array(standin::create_without_data(mxCELL_CLASS, m, n)); }},
    {"empty_cell", [](size_t, size_t) { return Array(standin::create_without_data(mxCELL_CLASS, 0, 0)); }},
    {"char", [](size_t m, size_t n) { return make_numeric(m, n, mxCHAR_CLASS); }},
    {"logical", [](size_t m, size_t n) { return make_numeric(m, n, mxLOGICAL_CLASS); }},
    {"int32", [](size_t m, size_t n) { return make_numeric(m, n, mxINT32_CLASS); }},
    {"uint8", [](size_t m, size_t n) { return make_numeric(m, n, mxUINT8_CLASS); }},
    {"single", [](size_t m, size_t n) { return make_numeric(m, n, mxSINGLE_CLASS); }},
    {"complex", [](size_t m, size_t n) { return make_numeric(m, n, mxDOUBLE_CLASS, mxCOMPLEX); }},
    {"sparse_logical", [](size_t m, size_t n) { return Array(mxCreateSparseLogicalMatrix(m, n, 1)); }},
    {"sparse_complex", [](size_t m, size_t n) { return sparse_of(m, n, mxCOMPLEX); }},
    {"sparse_double", [](size_t m, size_t n) { return sparse_of(m, n, mxREAL); }},
};

// The well-formed calls each class is put into: every argument the module
// knows, plus one more that it ignores.
std::vector<std::shared_ptr<Call>> base_calls()
{
    auto rng = seeded_engine(8100);
    const Problem p = make_problem(1);
    std::vector<std::shared_ptr<Call>> calls;
    for (int nlhs : {1, 2}) {
        auto c = std::make_shared<Call>(residual_call("obsresidvar", p, 2.0, nlhs, 1, rng));
        c->owned.push_back(make_scalar(3.0));
        c->name = "obsresidvar_nlhs" + std::to_string(nlhs);
        calls.push_back(c);
    }
    // Without varS the cost mode reads no varA, whatever it is.
    auto noVarS = std::make_shared<Call>(residual_call("obsresidvar", p, 2.0, 2, 0, rng));
    noVarS->name = "obsresidvar_empty_varS";
    calls.push_back(noVarS);
    auto r = std::make_shared<Call>(residual_call("obsresid", p, 2.0, 1, 0, rng));
    r->owned.push_back(make_scalar(3.0));
    r->name = "obsresid";
    calls.push_back(r);
    auto c = std::make_shared<Call>(center_call(p, 1, 1, rng));
    c->owned.push_back(make_scalar(3.0));
    c->name = "obscenter";
    calls.push_back(c);
    return calls;
}

// Every module of the build's list is among the calls: a new one fails here
// until its call is added.
TEST(ArgumentClasses, EveryModuleIsCalled)
{
    const auto calls = base_calls();
    for (const auto &file : module_files())
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto &c) { return c->module == file.first; }))
            << "no call of " << file.first << " (base_calls)";
}

TEST(ArgumentClasses, EveryClassInEveryPosition)
{
    for (const auto &base : base_calls()) {
        const std::vector<const mxArray *> original = base->args();
        for (size_t position = 0; position < original.size(); ++position) {
            for (const ArgumentClass &k : kClasses) {
                SCOPED_TRACE(base->name + ", argument " + std::to_string(position + 1) + ": " + k.name);
                const Array replacement = k.make(mxGetM(original[position]), mxGetN(original[position]));
                std::vector<const mxArray *> args = original;
                args[position] = replacement.get();
                const oracle::Outcome expected = base->model().expect(base->nlhs, args);
                CallGuard guard(args);
                const auto r = module_named(base->module).call(base->nlhs, args);
                guard.check(r);
                ASSERT_EQ(r.ok, expected.ok) << r.errorId << ": " << r.errorText;
                if (r.ok)
                    EXPECT_EQ(base->model().verify(base->nlhs, args, r.outputs), "");
                else
                    EXPECT_EQ(r.errorId, expected.errorId) << r.errorText;
            }
        }
    }
}

} // namespace
