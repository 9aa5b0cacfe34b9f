// What every module shares at the host boundary besides the argument checks
// (arguments.h): the copy of X's stored-entry pattern into a new result and
// the column walk over stored entries.
#ifndef OBS_HOST_BOUNDARY_H
#define OBS_HOST_BOUNDARY_H

#include "mex.h"

// A new real sparse result with X's sizes, nzmax, row indices (spare slots
// included) and column starts; its value slots are left as the host made them.
struct TPattern {
    mxArray *result;
    double *values;
};
TPattern copy_pattern(const mxArray *X);

// Advances col to the column that holds slot i: while jc[col + 1] equals i the
// column is passed (it ends before slot i). Runs of empty columns go in one
// call; the test is for equality only, so the walk only moves forward.
inline void walk_columns(const mwIndex *jc, mwIndex i, mwIndex &col)
{
    while (jc[col + 1] == i)
        ++col;
}

#endif
