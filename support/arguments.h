// Every argument check of the modules. Each ends the call with the identifier
// "<module>:<name>" and a message that says what was expected and what was
// received; all of them run before any argument's data is read for the
// computation and before any result is created.
#ifndef OBS_ARGUMENTS_H
#define OBS_ARGUMENTS_H

#include <cstddef>
#include <cstdint>

#include "mex.h"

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

// obsresidvar's variance arrays, those the call's cost mode reads: varS
// (prhs[3]) laid out like S, varA (prhs[4]) laid out like A.
void check_variances(const char *module, const mxArray *prhs[], bool readsVarS, bool readsVarA);

// obscenter's arguments: X a real sparse double matrix, Mu real full double
// with X's rows (a fixed message without identifier otherwise) and, when X
// has stored entries, at least one column.
void check_center_arguments(const char *module, int nrhs, const mxArray *prhs[], const char *usage);

// The first value of the array, truncated toward zero to a signed 32-bit
// integer (2.9 gives 2, -0.5 gives 0); NaN and values whose truncation lies
// outside the 32-bit range give INT32_MIN.
int32_t read_thread_count(const mxArray *arg);

// The thread count of the argument, decoded once by read_thread_count; ends
// the call with "<module>:numThreads" unless the argument is a non-empty real
// full double array whose first value truncates to at least 1.
int32_t check_thread_count(const char *module, const mxArray *arg);

// "a 3 x 4 sparse complex double" and the like, for messages.
void describe(const mxArray *array, char *text, size_t size);

// Ends the call with "<module>:<name>" and the formatted message.
void raise_argument_error(const char *module, const char *name, const char *format, ...);

#endif
