// The copy of X's pattern into a new result.
#include "host_boundary.h"

#include <cstring>

TPattern copy_pattern(const mxArray *X)
{
    const size_t numRows = mxGetM(X);
    const size_t numCols = mxGetN(X);
    const mwSize nzmax = mxGetNzmax(X);
    mxArray *result = mxCreateSparse(static_cast<mwSize>(numRows), static_cast<mwSize>(numCols),
                                     nzmax, mxREAL);
    if (nzmax > 0)
        std::memcpy(mxGetIr(result), mxGetIr(X), static_cast<size_t>(nzmax) * sizeof(mwIndex));
    std::memcpy(mxGetJc(result), mxGetJc(X), (numCols + 1) * sizeof(mwIndex));
    return TPattern{result, mxGetPr(result)};
}
