// Writes the Octave tests' oracle fixture (octave/tests/obs_oracle_fixture.m):
// fixed inputs whose values carry full 53-bit mantissas, so that every
// product and sum of the modules rounds, and the results the C++ oracle
// (tests/common/oracle.h) computes for them, all as bit patterns. The Octave
// tests compare the modules' results with these bits, a reference that does
// not depend on the arithmetic of the Octave that runs them (i386 Octave
// rounds through x87 extended precision). The test octave_fixture_current
// checks that the committed file is this program's output.
// Usage: octave_fixture > octave/tests/obs_oracle_fixture.m
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fixed_inputs.h"
#include "oracle.h"

namespace {

using fixed_inputs::Generator;
using standin::Array;

Array column(const std::vector<double> &v)
{
    Array a(mxCreateDoubleMatrix(static_cast<mwSize>(v.size()), 1, mxREAL));
    std::memcpy(mxGetPr(a.get()), v.data(), v.size() * sizeof(double));
    return a;
}

// NAME = h ([ "<16 hex digits per value>" ... ]), four values a line.
void print_bits(const char *name, const double *v, size_t count)
{
    std::printf("  f.%s = h ([ ...", name);
    for (size_t i = 0; i < count; ++i) {
        std::uint64_t b;
        std::memcpy(&b, &v[i], sizeof b);
        std::printf("%s%016" PRIx64, i % 4 == 0 ? (i == 0 ? "\n    \"" : "\" ...\n    \"") : "", b);
    }
    std::printf("\"]);\n");
}
void print_bits(const char *name, const std::vector<double> &v) { print_bits(name, v.data(), v.size()); }
void print_bits(const char *name, const mxArray *a)
{
    const size_t count = mxIsSparse(a) ? static_cast<size_t>(mxGetJc(a)[mxGetN(a)]) : mxGetM(a) * mxGetN(a);
    print_bits(name, mxGetPr(a), count);
}

void print_indices(const char *name, const mwIndex *v, size_t count)
{
    std::printf("  f.%s = [", name);
    for (size_t i = 0; i < count; ++i)
        std::printf("%s%s%llu", i == 0 ? "" : " ", i % 20 == 0 && i > 0 ? "...\n    " : "",
                    static_cast<unsigned long long>(v[i]));
    std::printf("];\n");
}

// One sparse input: sizes, row indices and column starts (from 0), values.
void print_sparse(const char *prefix, const mxArray *X)
{
    char name[64];
    std::printf("  f.%s_size = [%zu %zu];\n", prefix, mxGetM(X), mxGetN(X));
    std::snprintf(name, sizeof name, "%s_ir", prefix);
    print_indices(name, mxGetIr(X), static_cast<size_t>(mxGetJc(X)[mxGetN(X)]));
    std::snprintf(name, sizeof name, "%s_jc", prefix);
    print_indices(name, mxGetJc(X), mxGetN(X) + 1);
    std::snprintf(name, sizeof name, "%s_values", prefix);
    print_bits(name, X);
}

Array sparse_of(size_t m, size_t n, const std::vector<mwIndex> &ir, const std::vector<mwIndex> &jc,
                const std::vector<double> &values)
{
    Array a(mxCreateSparse(static_cast<mwSize>(m), static_cast<mwSize>(n), static_cast<mwSize>(ir.size()), mxREAL));
    std::memcpy(mxGetIr(a.get()), ir.data(), ir.size() * sizeof(mwIndex));
    std::memcpy(mxGetJc(a.get()), jc.data(), jc.size() * sizeof(mwIndex));
    std::memcpy(mxGetPr(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

Array dense_of(size_t m, size_t n, const std::vector<double> &values)
{
    Array a(mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL));
    std::memcpy(mxGetPr(a.get()), values.data(), values.size() * sizeof(double));
    return a;
}

} // namespace

int main()
{
    Generator g{20261224};
    const size_t m = 23, n = 19, k = 5;
    Array X = fixed_inputs::sparse(g, m, n, 40, false);
    Array A = fixed_inputs::dense(g, m, k), S = fixed_inputs::dense(g, k, n);
    Array varS = fixed_inputs::dense(g, k, n), varA = fixed_inputs::dense(g, m, k);
    for (Array *v : {&varS, &varA})
        for (size_t i = 0; i < mxGetM(v->get()) * mxGetN(v->get()); ++i)
            mxGetPr(v->get())[i] = std::fabs(mxGetPr(v->get())[i]);
    // Mu equal to some entries of X, so that exact zeros are replaced.
    std::vector<double> mu(m);
    for (size_t i = 0; i < m; ++i)
        mu[i] = g.value();
    for (size_t p = 0; p < 12; p += 3)
        mu[mxGetIr(X.get())[p]] = mxGetPr(X.get())[p];
    Array Mu = column(mu);

    // Two entries whose residual a host arithmetic other than plain IEEE double
    // changes: X(1,1) = 1 minus the sum -(2^-53 + 2^-64) is 1 + 2^-52, but 1
    // when rounded twice (through x87 extended precision); X(2,2) = 2^-50
    // minus the sum -1 + (1 + 2^-27)(1 - 2^-27), whose product rounds to 1,
    // is 2^-50, but 2^-50 + 2^-54 with the product fused into the addition.
    Array Xe = sparse_of(2, 2, {0, 1}, {0, 1, 2}, {1.0, 0x1p-50});
    Array Ae = dense_of(2, 2, {0.0, 1.0, 1.0, 1.0 + 0x1p-27});
    Array Se = dense_of(2, 2, {0.0, -(0x1p-53 + 0x1p-64), -1.0, 1.0 - 0x1p-27});

    std::printf("%%OBS_ORACLE_FIXTURE Inputs and the C++ oracle's results, as bit patterns.\n"
                "%%   F = OBS_ORACLE_FIXTURE() holds X (sizes, row indices and column starts\n"
                "%%   from 0, values), A, S, varS, varA and Mu with full 53-bit values, the\n"
                "%%   residual at X's stored entries (err), the cost of each mode for each\n"
                "%%   thread count (cost_sa, cost_s), obscenter's result (center), and a 2 x 2\n"
                "%%   problem of values that double rounding or a fused multiply-add would\n"
                "%%   change (edge_*). Written by the program octave_fixture\n"
                "%%   (tests/module/octave_fixture.cpp); do not edit.\n"
                "function f = obs_oracle_fixture()\n");
    print_sparse("x", X.get());
    std::printf("  f.k = %zu;\n", k);
    print_bits("a", A.get());
    print_bits("s", S.get());
    print_bits("var_s", varS.get());
    print_bits("var_a", varA.get());
    print_bits("mu", Mu.get());
    print_bits("err", oracle::residual(X.get(), A.get(), S.get()));
    const std::vector<double> threads = {1, 2, 3, 7, 19, 25};
    std::vector<double> costSA, costS;
    Array none(mxCreateDoubleMatrix(0, 0, mxREAL));
    for (double t : threads) {
        Array count = dense_of(1, 1, {t});
        costSA.push_back(oracle::obsresidvar_cost(2, {X.get(), A.get(), S.get(), varS.get(), varA.get(), count.get()}));
        costS.push_back(oracle::obsresidvar_cost(2, {X.get(), A.get(), S.get(), varS.get(), none.get(), count.get()}));
    }
    std::printf("  f.threads = [");
    for (size_t i = 0; i < threads.size(); ++i)
        std::printf("%s%g", i == 0 ? "" : " ", threads[i]);
    std::printf("];\n");
    print_bits("cost_sa", costSA);
    print_bits("cost_s", costS);
    print_bits("center", oracle::center(X.get(), Mu.get()));
    print_sparse("edge_x", Xe.get());
    print_bits("edge_a", Ae.get());
    print_bits("edge_s", Se.get());
    print_bits("edge_err", oracle::residual(Xe.get(), Ae.get(), Se.get()));
    std::printf("end\n\n"
                "function v = h(digits)\n"
                "  v = hex2num(reshape(digits, 16, [])');\n"
                "end\n");
    return 0;
}
