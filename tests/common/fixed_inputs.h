// Fixed inputs from integer arithmetic only (splitmix64), so that they are
// the same in every build, unlike the standard library's distributions whose
// integer draws depend on the width of size_t: for the result digests of the
// three builds and for the oracle's fixture of the Octave tests.
#ifndef OBS_FIXED_INPUTS_H
#define OBS_FIXED_INPUTS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "standin_host.h"
#include "standin_loader.h"

namespace fixed_inputs {

using standin::Array;

struct Generator {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A double in [-4, 4) with a full 53-bit mantissa pattern.
    double value() { return static_cast<double>(next() >> 11) * 0x1p-50 - 4.0; }
};

inline Array dense(Generator &g, size_t m, size_t n)
{
    Array a(mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL));
    double *v = mxGetPr(a.get());
    for (size_t i = 0; i < m * n; ++i)
        v[i] = g.value();
    return a;
}

// m x n with about percent% of the entries stored, every fifth column empty
// and rows taken in a scrambled order within each column.
// With scrambled false the rows ascend within each column, as a host that
// keeps sorted columns (GNU Octave) has them.
inline Array sparse(Generator &g, size_t m, size_t n, unsigned percent, bool scrambled = true)
{
    std::vector<mwIndex> jc{0}, ir;
    std::vector<double> values;
    for (size_t c = 0; c < n; ++c) {
        for (size_t r = 0; r < m && c % 5 != 4; ++r) {
            const size_t row = scrambled ? (r * 7 + c) % m : r; // 7 is prime to every m used
            if (g.next() % 100 < percent) {
                ir.push_back(static_cast<mwIndex>(row));
                values.push_back(g.value());
            }
        }
        jc.push_back(static_cast<mwIndex>(ir.size()));
    }
    Array a(mxCreateSparse(static_cast<mwSize>(m), static_cast<mwSize>(n),
                           static_cast<mwSize>(ir.size()), mxREAL));
    if (!ir.empty()) {
        std::memcpy(mxGetIr(a.get()), ir.data(), ir.size() * sizeof(mwIndex));
        std::memcpy(mxGetPr(a.get()), values.data(), values.size() * sizeof(double));
    }
    std::memcpy(mxGetJc(a.get()), jc.data(), jc.size() * sizeof(mwIndex));
    return a;
}

} // namespace fixed_inputs

#endif
