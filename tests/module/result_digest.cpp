// Prints one digest line per call of every module on fixed inputs, so that the
// five builds can be compared with each other (scripts/test-cross.sh): the
// same inputs must give the same result bits in every build (the inputs of fixed_inputs.h).
// Usage: result_digest MODULE_FILE...   (the module files of obsresid, obsresidvar, obscenter)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixed_inputs.h"
#include "standin_host.h"
#include "standin_loader.h"

namespace {

using fixed_inputs::Generator;
using standin::Array;

Array scalar(double v)
{
    Array a(mxCreateDoubleMatrix(1, 1, mxREAL));
    mxGetPr(a.get())[0] = v;
    return a;
}

// FNV-1a over the bits of every stored value of each result.
std::uint64_t digest(const standin::CallResult &r)
{
    std::uint64_t h = 0xCBF29CE484222325ULL;
    auto add = [&h](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        for (int i = 0; i < 8; ++i) {
            h ^= (b >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ULL;
        }
    };
    for (const Array &out : r.outputs) {
        const mxArray *a = out.get();
        const size_t count = mxIsSparse(a) ? static_cast<size_t>(mxGetJc(a)[mxGetN(a)])
                                           : mxGetM(a) * mxGetN(a);
        for (size_t i = 0; i < count; ++i)
            add(mxGetPr(a)[i]);
    }
    return h;
}

int failures = 0;

void report(const char *name, const standin::CallResult &r)
{
    if (!r.ok) {
        std::printf("%s error %s\n", name, r.errorText.c_str());
        ++failures;
        return;
    }
    std::printf("%s %016llx\n", name, static_cast<unsigned long long>(digest(r)));
}

} // namespace

int main(int argc, char **argv)
{
    // The module files in any order, each known by its name (the file name
    // without folder and extension).
    std::map<std::string, std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of("/\\") + 1);
        paths[name.substr(0, name.find('.'))] = argv[i];
    }
    if (paths.size() != 3 || !paths.count("obsresid") || !paths.count("obsresidvar") ||
        !paths.count("obscenter")) {
        std::fprintf(stderr, "usage: result_digest MODULE_FILE... (obsresid, obsresidvar, obscenter)\n");
        return 2;
    }
    const standin::Module obsresid(paths["obsresid"]), obsresidvar(paths["obsresidvar"]),
        obscenter(paths["obscenter"]);
    Generator g{20261222};
    const size_t m = 60, n = 41, k = 6;
    Array X = fixed_inputs::sparse(g, m, n, 35), A = fixed_inputs::dense(g, m, k),
          S = fixed_inputs::dense(g, k, n);
    Array varS = fixed_inputs::dense(g, k, n), varA = fixed_inputs::dense(g, m, k),
          Mu = fixed_inputs::dense(g, m, 1);
    // Mu equal to some entries of X, so that exact zeros are replaced.
    for (size_t i = 0; i < 10; ++i)
        mxGetPr(Mu.get())[mxGetIr(X.get())[i * 3]] = mxGetPr(X.get())[i * 3];
    Array none(mxCreateDoubleMatrix(0, 0, mxREAL));

    for (double t : {1.0, 2.0, 3.0, 7.0, 64.0}) {
        Array threads = scalar(t);
        const std::string suffix = " threads=" + std::to_string(static_cast<int>(t));
        report(("obsresid" + suffix).c_str(),
               obsresid.call(1, {X.get(), A.get(), S.get(), threads.get()}));
        report(("obsresidvar varS,varA" + suffix).c_str(),
               obsresidvar.call(2, {X.get(), A.get(), S.get(), varS.get(), varA.get(), threads.get()}));
        report(("obsresidvar varS" + suffix).c_str(),
               obsresidvar.call(2, {X.get(), A.get(), S.get(), varS.get(), none.get(), threads.get()}));
    }
    report("obsresid", obsresid.call(1, {X.get(), A.get(), S.get()}));
    report("obsresidvar", obsresidvar.call(2, {X.get(), A.get(), S.get()}));
    report("obscenter", obscenter.call(1, {X.get(), Mu.get()}));
    return failures == 0 ? 0 : 1;
}
