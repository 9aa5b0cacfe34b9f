// What every module shares at the host boundary besides the argument checks
// (arguments.h): the copy of X's stored-entry pattern into a new result and
// the column walk over stored entries.
#ifndef OBS_HOST_BOUNDARY_H
#define OBS_HOST_BOUNDARY_H

#include "column_walk.h"
#include "mex.h"

// A new real sparse result with X's sizes, nzmax, row indices (spare slots
// included) and column starts; its value slots are left as the host made them.
// With kRowIndicesLater only the spare slots' row indices (numStored ..
// nzmax-1) are copied here; those of the stored entries are left to the
// caller, who copies them (copy_slots from X's ir into `ir`) before the call
// returns: the sweep copies them chunk by chunk, each block its own slots.
struct TPattern {
    mxArray *result;
    double *values;
    mwIndex *ir;
};
enum TRowIndices { kCopyRowIndices, kRowIndicesLater };
TPattern copy_pattern(const mxArray *X, TRowIndices rows = kCopyRowIndices);

#endif
