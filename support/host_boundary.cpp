// Pattern copy and argument checks shared by the modules.
#include "host_boundary.h"

#include "host_optional.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

TPattern copy_pattern(const mxArray *X, TRowIndices rows)
{
    const size_t numRows = mxGetM(X);
    const size_t numCols = mxGetN(X);
    const mwSize nzmax = mxGetNzmax(X);
    mxArray *result = mxCreateSparse(static_cast<mwSize>(numRows), static_cast<mwSize>(numCols),
                                     nzmax, mxREAL);
    mwIndex *ir = mxGetIr(result);
    if (rows == kCopyRowIndices)
        copy_slots<mwIndex>(mxGetIr(X), ir, 0, static_cast<mwIndex>(nzmax));
    std::memcpy(mxGetJc(result), mxGetJc(X), (numCols + 1) * sizeof(mwIndex));
    return TPattern{result, mxGetPr(result), ir, static_cast<mwIndex>(nzmax)};
}

void raise_argument_error(const char *module, const char *name, const char *format, ...)
{
    char identifier[96];
    std::snprintf(identifier, sizeof identifier, "%s:%s", module, name);
    char message[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    optional_error(identifier, message);
}

void describe(const mxArray *array, char *text, size_t size)
{
    std::snprintf(text, size, "a %lu x %lu %s%s%s", static_cast<unsigned long>(mxGetM(array)),
                  static_cast<unsigned long>(mxGetN(array)),
                  optional_is_sparse(array, false) ? "sparse " : "",
                  optional_is_complex(array, false) ? "complex " : "", optional_class_name(array));
}

namespace {

bool is_real_double(const mxArray *array)
{
    return optional_is_double(array, true) && !optional_is_complex(array, false);
}

} // namespace

void check_nargin(const char *module, int nrhs, int minimum, const char *usage)
{
    if (nrhs < minimum)
        raise_argument_error(module, "nargin", "Expected at least %d arguments (%s); received %d.",
                             minimum, usage, nrhs);
}

void check_sparse_double(const char *module, const char *name, const mxArray *array)
{
    if (optional_is_sparse(array, true) && is_real_double(array))
        return;
    char received[128];
    describe(array, received, sizeof received);
    raise_argument_error(module, name, "%s must be a real sparse double matrix; received %s.", name,
                         received);
}

void check_full_double(const char *module, const char *name, const mxArray *array)
{
    if (!optional_is_sparse(array, false) && is_real_double(array))
        return;
    char received[128];
    describe(array, received, sizeof received);
    raise_argument_error(module, name, "%s must be a real full double array; received %s.", name,
                         received);
}

void check_rows(const char *module, const char *name, const mxArray *array, size_t rows,
                const char *what)
{
    if (mxGetM(array) == rows)
        return;
    char received[128];
    describe(array, received, sizeof received);
    raise_argument_error(module, name, "%s must have %lu rows (%s); received %s.", name,
                         static_cast<unsigned long>(rows), what, received);
}

void check_size(const char *module, const char *name, const mxArray *array, size_t rows,
                size_t cols, const char *what)
{
    if (mxGetM(array) == rows && mxGetN(array) == cols)
        return;
    char received[128];
    describe(array, received, sizeof received);
    raise_argument_error(module, name, "%s must be %lu x %lu (%s); received %s.", name,
                         static_cast<unsigned long>(rows), static_cast<unsigned long>(cols), what,
                         received);
}

void check_model_arguments(const char *module, int nrhs, const mxArray *prhs[], const char *usage)
{
    check_nargin(module, nrhs, 3, usage);
    const mxArray *X = prhs[0];
    const mxArray *A = prhs[1];
    const mxArray *S = prhs[2];
    check_sparse_double(module, "X", X);
    check_full_double(module, "A", A);
    check_rows(module, "A", A, mxGetM(X), "the rows of X");
    check_full_double(module, "S", S);
    check_size(module, "S", S, mxGetN(A), mxGetN(X), "the columns of A by the columns of X");
}
