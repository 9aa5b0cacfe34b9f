// The copy of X's pattern into a new result.
#include "host_boundary.h"

#include <cstring>

// Creates a sparse result of X's shape and capacity and gives it X's column starts in full, plus
// all or only the spare row indices.
TPattern copy_pattern(const mxArray *X, TRowIndices rows)
{
    const size_t numRows = mxGetM(X);
    const size_t numCols = mxGetN(X);
    const mwSize nzmax = mxGetNzmax(X);
    mxArray *result = mxCreateSparse(static_cast<mwSize>(numRows), static_cast<mwSize>(numCols),
                                     nzmax, mxREAL);
    mwIndex *ir = mxGetIr(result);
    const mwIndex *jc = mxGetJc(X);
    // With 5 stored entries and nzmax 8, kRowIndicesLater copies slots 5 to 7 only.
    const mwIndex firstCopied = rows == kCopyRowIndices ? 0 : jc[numCols];
    copy_slots<mwIndex>(mxGetIr(X), ir, firstCopied, static_cast<mwIndex>(nzmax));
    std::memcpy(mxGetJc(result), jc, (numCols + 1) * sizeof(mwIndex));
    return TPattern{result, mxGetPr(result), ir};
}
