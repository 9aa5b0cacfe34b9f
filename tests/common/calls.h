// The one call type of the suites: a module, nlhs and its argument arrays,
// with the module's model from the oracle; builders for residual and centring
// calls, and every call shape (problem shape, thread count, cost mode, Mu's
// width) that the fault-injection loops run through.
#ifndef OBS_CALLS_H
#define OBS_CALLS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "oracle.h"
#include "problems.h"
#include "test_support.h"

namespace obstest {

#ifndef OBS_MODULE_FILES
#define OBS_MODULE_FILES ""
#endif

// The modules this test binary was built with, in the order of modules.txt,
// each with its file (OBS_MODULE_FILES: "name=file,...", from the binary's
// MODULES in tests/CMakeLists.txt).
inline const std::vector<std::pair<std::string, std::string>> &module_files()
{
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::vector<std::pair<std::string, std::string>> v;
        const std::string list = OBS_MODULE_FILES;
        for (size_t begin = 0; begin < list.size();) {
            const size_t end = std::min(list.find(',', begin), list.size());
            const std::string entry = list.substr(begin, end - begin);
            const size_t equals = entry.find('=');
            v.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
            begin = end + 1;
        }
        return v;
    }();
    return files;
}

// The loaded module of that name; one this binary was not built with fails
// loudly rather than standing in for another.
inline const standin::Module &module_named(const std::string &name)
{
    for (const auto &file : module_files())
        if (file.first == name)
            return module(file.second);
    throw std::invalid_argument("calls.h: no module file of '" + name +
                                "' in this test binary (its MODULES in tests/CMakeLists.txt)");
}

struct Call {
    std::string name;
    std::string module;
    int nlhs = 1;
    std::vector<Array> owned;

    std::vector<const mxArray *> args() const
    {
        std::vector<const mxArray *> a;
        for (const Array &o : owned)
            a.push_back(o.get());
        return a;
    }
    const oracle::Model &model() const { return oracle::model(module); }
    const void *gateway_address() const { return module_named(module).symbol("mexFunction"); }
    standin::CallResult run() const { return module_named(module).call(nlhs, args()); }
    // Threads the call starts: one per block but the last on the block path
    // (none without a thread count, the model's ThreadCount argument).
    long workers() const
    {
        const std::vector<const mxArray *> a = args();
        const size_t position = oracle::thread_position(model());
        if (a.size() <= position)
            return 0;
        const int32_t t = oracle::thread_count(a[position]);
        return t == 1 ? 0 : t - 1;
    }
    // Scratch allocations of a clean call: the driver's two arrays on the
    // block path; and where the residual sweep runs (obsresid, obsresidvar
    // without a cost) over stored entries, one for the blocks' chunk states
    // and, where the call copies A, one for the row-major copy of A; in
    // obsresidvar's cost modes, where the call copies A, one for the copy of A
    // (or of A and varA interleaved). A call copies A with two or more
    // components and at least m/6 stored entries (kernels/residual_tiles.h,
    // RowCopyRepays).
    long scratch_allocations() const
    {
        if (oracle::thread_position(model()) == model().roles.size())
            return 0;
        if (module != "obsresid" && module != "obsresidvar")
            throw std::invalid_argument("calls.h: the scratch of module '" + module +
                                        "' is not described (Call::scratch_allocations)");
        const std::vector<const mxArray *> a = args();
        const bool cost = module == "obsresidvar" && nlhs >= 2 && a.size() > 3 && !mxIsEmpty(a[3]);
        const double stored = static_cast<double>(mxGetJc(a[0])[mxGetN(a[0])]);
        const bool copy = mxGetN(a[1]) >= 2 && stored * 6.0 >= static_cast<double>(mxGetM(a[0]));
        long n = workers() > 0 ? 2 : 0;
        if (!cost && stored > 0)
            n += copy ? 2 : 1;
        if (cost && stored > 0 && copy)
            n += 1;
        return n;
    }
};

// A residual-module call; thread count absent when `threads` is empty. For
// obsresidvar the variance arrays that the cost mode reads (random ones) and
// empty ones for the others.
inline Call residual_call(const std::string &module, const Problem &p, std::optional<double> threads,
                          int nlhs, int32_t mode, std::mt19937_64 &rng)
{
    if (module != "obsresid" && module != "obsresidvar")
        throw std::invalid_argument("calls.h: residual_call knows no module '" + module + "'");
    Call c;
    c.module = module;
    c.nlhs = nlhs;
    c.owned.push_back(make_sparse(p.X));
    c.owned.push_back(make_dense(p.A));
    c.owned.push_back(make_dense(p.S));
    if (module == "obsresidvar") {
        if (mode != oracle::kNoCost || threads.has_value()) {
            const bool varS = mode != oracle::kNoCost, varA = mode == oracle::kVarianceSA;
            c.owned.push_back(make_dense(varS ? random_variance(rng, p.S.m, p.S.n) : Dense{}));
            c.owned.push_back(make_dense(varA ? random_variance(rng, p.A.m, p.A.n) : Dense{}));
        }
    }
    if (threads)
        c.owned.push_back(make_scalar(*threads));
    return c;
}

inline Call center_call(const Problem &p, size_t muColumns, int nlhs, std::mt19937_64 &rng)
{
    Call c;
    c.module = "obscenter";
    c.nlhs = nlhs;
    Sparse x = p.X;
    // Some entries equal to their row's Mu value, so that the zero rule applies.
    Dense mu = random_dense(rng, p.X.m, muColumns);
    for (size_t i = 0; i < x.numStored(); i += 3)
        if (muColumns > 0)
            x.values[i] = mu.values[x.ir[i]];
    c.owned.push_back(make_sparse(x));
    c.owned.push_back(make_dense(mu));
    return c;
}

// Every call shape the fault loops run: each problem shape with every kind of
// thread count (absent, 1, 2, 3, numCols, more than numCols), each cost mode
// with one and two results, and obscenter with one and two columns of Mu.
inline std::vector<std::shared_ptr<Call>> all_call_shapes()
{
    std::vector<std::shared_ptr<Call>> calls;
    auto rng = seeded_engine(8000);
    const Threads threadKinds[] = {Threads::None,  Threads::One,     Threads::Two,
                                   Threads::Three, Threads::NumCols, Threads::MoreThanCols};
    const size_t shapeIndices[] = {0, 1, 2, 4, 5, 6, 7};
    for (size_t s : shapeIndices) {
        const Problem p = make_problem(s);
        for (Threads t : threadKinds) {
            const auto threads = thread_value(t, p.X.n);
            const std::string suffix = std::string(kShapes[s].name) + "_" + thread_name(t);
            auto c = std::make_shared<Call>(residual_call("obsresid", p, threads, 1, oracle::kNoCost, rng));
            c->name = "obsresid_" + suffix;
            calls.push_back(c);
            const struct { int nlhs; int32_t mode; } modes[] = {{1, oracle::kNoCost},
                                                                {2, oracle::kNoCost},
                                                                {2, oracle::kVarianceSA},
                                                                {2, oracle::kVarianceS}};
            for (const auto &m : modes) {
                auto v = std::make_shared<Call>(residual_call("obsresidvar", p, threads, m.nlhs, m.mode, rng));
                v->name = "obsresidvar_" + suffix + "_nlhs" + std::to_string(m.nlhs) + "_" +
                          oracle::cost_mode_name(m.mode);
                calls.push_back(v);
            }
        }
        for (size_t muColumns : {1, 2}) {
            auto c = std::make_shared<Call>(center_call(p, muColumns, muColumns == 1 ? 1 : 0, rng));
            c->name = "obscenter_" + std::string(kShapes[s].name) + "_mu" + std::to_string(muColumns);
            calls.push_back(c);
        }
    }
    return calls;
}

// Calls large enough that the residual's threads share their work in many
// pieces (at least 16384 entries each), and that the copy of A (over 1 MB) is
// filled by all threads in parts: 480 000 stored entries in 400 columns,
// empty columns among them, on 2, 3 and 7 threads; obsresid, obsresidvar's
// residual alone, and its cost mode (fixed blocks) beside them.
inline std::vector<std::shared_ptr<Call>> piece_call_shapes()
{
    std::vector<std::shared_ptr<Call>> calls;
    auto rng = seeded_engine(8100);
    Problem p;
    p.X = random_sparse(rng, 22000, 400, 0.055, {0, 17, 18, 399}, 3);
    p.A = random_dense(rng, 22000, 6);
    p.S = random_dense(rng, 6, 400);
    for (double threads : {2.0, 3.0, 7.0}) {
        const std::string suffix = "_pieces_" + std::to_string(static_cast<int>(threads)) + "threads";
        auto c = std::make_shared<Call>(residual_call("obsresid", p, threads, 1, oracle::kNoCost, rng));
        c->name = "obsresid" + suffix;
        calls.push_back(c);
        auto v = std::make_shared<Call>(residual_call("obsresidvar", p, threads, 2, oracle::kNoCost, rng));
        v->name = "obsresidvar" + suffix + "_nlhs2_noCost";
        calls.push_back(v);
    }
    auto v = std::make_shared<Call>(residual_call("obsresidvar", p, 7.0, 2, oracle::kVarianceSA, rng));
    v->name = "obsresidvar_pieces_7threads_nlhs2_varianceSA";
    calls.push_back(v);
    return calls;
}

} // namespace obstest

#endif
