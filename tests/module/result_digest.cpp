// Prints one digest line per call of every module on fixed inputs, so that the
// five builds can be compared with each other (scripts/test-cross.sh): the
// same inputs must give the same result bits in every build (the inputs of fixed_inputs.h).
// Usage: result_digest MODULE_FILE...   (the module files of modules.txt, in its order)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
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

// The fixed inputs of every digest call.
struct Inputs {
    Array X, A, S, varS, varA, Mu, none;
};

const double kThreadCounts[] = {1.0, 2.0, 3.0, 7.0, 64.0};

std::string threads_suffix(double t) { return " threads=" + std::to_string(static_cast<int>(t)); }

void digest_obsresid(const standin::Module &obsresid, const Inputs &in)
{
    for (double t : kThreadCounts) {
        Array threads = scalar(t);
        report(("obsresid" + threads_suffix(t)).c_str(),
               obsresid.call(1, {in.X.get(), in.A.get(), in.S.get(), threads.get()}));
    }
    report("obsresid", obsresid.call(1, {in.X.get(), in.A.get(), in.S.get()}));
}

void digest_obsresidvar(const standin::Module &obsresidvar, const Inputs &in)
{
    for (double t : kThreadCounts) {
        Array threads = scalar(t);
        report(("obsresidvar varS,varA" + threads_suffix(t)).c_str(),
               obsresidvar.call(2, {in.X.get(), in.A.get(), in.S.get(), in.varS.get(), in.varA.get(),
                                    threads.get()}));
        report(("obsresidvar varS" + threads_suffix(t)).c_str(),
               obsresidvar.call(2, {in.X.get(), in.A.get(), in.S.get(), in.varS.get(), in.none.get(),
                                    threads.get()}));
    }
    report("obsresidvar", obsresidvar.call(2, {in.X.get(), in.A.get(), in.S.get()}));
}

void digest_obscenter(const standin::Module &obscenter, const Inputs &in)
{
    report("obscenter", obscenter.call(1, {in.X.get(), in.Mu.get()}));
}

// The digest calls of each module, by name.
const std::map<std::string, void (*)(const standin::Module &, const Inputs &)> kDigests = {
    {"obsresid", digest_obsresid}, {"obsresidvar", digest_obsresidvar}, {"obscenter", digest_obscenter}};

} // namespace

int main(int argc, char **argv)
{
    // The module files of the build's list (scripts/modules.sh), each known by
    // its name (the file name without folder and extension). A module without
    // digest calls here ends the run rather than go unseen.
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of("/\\") + 1);
        name = name.substr(0, name.find('.'));
        if (kDigests.count(name) == 0) {
            std::fprintf(stderr, "result_digest: no digest calls for module '%s' (%s)\n", name.c_str(), argv[i]);
            return 2;
        }
        files.emplace_back(name, argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: result_digest MODULE_FILE...   (the files of the modules of modules.txt)\n");
        return 2;
    }
    Generator g{20261222};
    const size_t m = 60, n = 41, k = 6;
    Inputs in;
    in.X = fixed_inputs::sparse(g, m, n, 35);
    in.A = fixed_inputs::dense(g, m, k);
    in.S = fixed_inputs::dense(g, k, n);
    in.varS = fixed_inputs::dense(g, k, n);
    in.varA = fixed_inputs::dense(g, m, k);
    in.Mu = fixed_inputs::dense(g, m, 1);
    // Mu equal to some entries of X, so that exact zeros are replaced.
    for (size_t i = 0; i < 10; ++i)
        mxGetPr(in.Mu.get())[mxGetIr(in.X.get())[i * 3]] = mxGetPr(in.X.get())[i * 3];
    in.none = Array(mxCreateDoubleMatrix(0, 0, mxREAL));

    for (const auto &file : files)
        kDigests.at(file.first)(standin::Module(file.second), in);
    return failures == 0 ? 0 : 1;
}
