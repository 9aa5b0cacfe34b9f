// What every module shares at the host boundary: the copy of X's stored-entry
// pattern into a new result, the column walk over stored entries, and the
// argument checks that keep a call from reading outside the host's arrays.
#ifndef OBS_HOST_BOUNDARY_H
#define OBS_HOST_BOUNDARY_H

#include "column_walk.h"
#include "mex.h"

// A new real sparse result with X's sizes, nzmax, row indices (spare slots
// included) and column starts; its value slots are left as the host made them.
// With kRowIndicesLater the row indices are left to the caller, who copies
// every slot's (copy_slots from X's ir into `ir`, slots 0 .. nzmax-1) before
// the call returns: the block driver lets each block copy its own slots.
struct TPattern {
    mxArray *result;
    double *values;
    mwIndex *ir;
    mwIndex nzmax;
};
enum TRowIndices { kCopyRowIndices, kRowIndicesLater };
TPattern copy_pattern(const mxArray *X, TRowIndices rows = kCopyRowIndices);

// Argument checks. Each ends the call with the identifier "<module>:<name>"
// and a message that says what was expected and what was received.
void check_nargin(const char *module, int nrhs, int minimum, const char *usage);
void check_sparse_double(const char *module, const char *name, const mxArray *array);
void check_full_double(const char *module, const char *name, const mxArray *array);
void check_rows(const char *module, const char *name, const mxArray *array, size_t rows,
                const char *what);
void check_size(const char *module, const char *name, const mxArray *array, size_t rows,
                size_t cols, const char *what);

// The arguments X, A, S of the residual modules: X a real sparse double
// matrix, A real full double with X's rows, S real full double of
// columns(A) x columns(X).
void check_model_arguments(const char *module, int nrhs, const mxArray *prhs[], const char *usage);

// "a 3 x 4 sparse complex double" and the like, for messages.
void describe(const mxArray *array, char *text, size_t size);

// Ends the call with "<module>:<name>" and the formatted message.
void raise_argument_error(const char *module, const char *name, const char *format, ...);

#endif
