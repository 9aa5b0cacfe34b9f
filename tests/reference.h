// Plain references the modules are compared with: dense loops over columns
// and their stored entries, written without the modules' column walk.
#ifndef OBS_REFERENCE_H
#define OBS_REFERENCE_H

#include <vector>

#include "test_support.h"

namespace obstest {

// X - A*S at the stored entries: each sum from +0.0 in ascending k.
inline std::vector<double> reference_residual(const Sparse &X, const Dense &A, const Dense &S)
{
    std::vector<double> out(X.numStored());
    for (size_t c = 0; c < X.n; ++c)
        for (size_t p = static_cast<size_t>(X.jc[c]); p < static_cast<size_t>(X.jc[c + 1]); ++p) {
            double sum = 0.0;
            for (size_t k = 0; k < A.n; ++k)
                sum = sum + A.at(X.ir[p], k) * S.at(k, c);
            out[p] = X.values[p] - sum;
        }
    return out;
}

// The columns of block b of numThreads: all blocks but the last hold
// floor(numCols / numThreads) columns, the last the rest.
struct BlockRange {
    size_t firstColumn;
    size_t endColumn;
};
inline BlockRange block_columns(size_t numCols, int numThreads, int b)
{
    const size_t perBlock = numCols / static_cast<size_t>(numThreads);
    const size_t first = static_cast<size_t>(b) * perBlock;
    return {first, b == numThreads - 1 ? numCols : first + perBlock};
}

} // namespace obstest

#endif
