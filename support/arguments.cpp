// The argument checks of every module. Sizes go into messages as size_t with
// %zu, at their full width on every build (long, and so %lu, has 32 bits on
// 64-bit Windows).
#include "arguments.h"

#include "host_optional.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

// Tests a call's arguments and turns a failed test into an error that ends the call.
// check_model_arguments and check_center_arguments compare the argument count first, since they
// index prhs right after, then run the single checks in an order where later ones use sizes of
// arrays already tested. The single class and size checks have describe put the received argument
// into words and pass them here, where identifier and message go into fixed buffers that cut
// longer text. The thread count is tested as an array, then decoded, then compared with 1.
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
    // The fallback false leaves a word out when the host cannot answer, so without the class
    // queries a 3 by 4 argument reads "a 3 x 4 array".
    std::snprintf(text, size, "a %zu x %zu %s%s%s", mxGetM(array), mxGetN(array),
                  optional_is_sparse(array, false) ? "sparse " : "",
                  optional_is_complex(array, false) ? "complex " : "", optional_class_name(array));
}

namespace {

bool is_real_double(const mxArray *array)
{
    // The fallbacks true and false are the answers that pass, so a query the host lacks never
    // rejects an argument.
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
    // The sparse fallback is false here but true in check_sparse_double: each check needs the
    // opposite answer to pass when the host cannot tell.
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
    raise_argument_error(module, name, "%s must have %zu rows (%s); received %s.", name, rows, what,
                         received);
}

void check_size(const char *module, const char *name, const mxArray *array, size_t rows,
                size_t cols, const char *what)
{
    if (mxGetM(array) == rows && mxGetN(array) == cols)
        return;
    char received[128];
    describe(array, received, sizeof received);
    raise_argument_error(module, name, "%s must be %zu x %zu (%s); received %s.", name, rows, cols,
                         what, received);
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
    // A's column count is free and fixes S's rows: with X 100 x 20 and A 100 x 5, S must be 5 x
    // 20.
    check_size(module, "S", S, mxGetN(A), mxGetN(X), "the columns of A by the columns of X");
}

// The argument count is not tested here, so a flag may be true only when prhs[3] or prhs[4] was
// really passed. With X 100 x 20 and A 100 x 5, varS must be 5 x 20 and varA 100 x 5.
void check_variances(const char *module, const mxArray *prhs[], bool readsVarS, bool readsVarA)
{
    const mxArray *X = prhs[0];
    const mxArray *A = prhs[1];
    if (readsVarS) {
        check_full_double(module, "varS", prhs[3]);
        check_size(module, "varS", prhs[3], mxGetN(A), mxGetN(X), "the size of S");
    }
    if (readsVarA) {
        check_full_double(module, "varA", prhs[4]);
        check_size(module, "varA", prhs[4], mxGetM(X), mxGetN(A), "the size of A");
    }
}

void check_center_arguments(const char *module, int nrhs, const mxArray *prhs[], const char *usage)
{
    check_nargin(module, nrhs, 2, usage);
    const mxArray *X = prhs[0];
    const mxArray *Mu = prhs[1];
    // Must come before the read of X's column starts below, which belong to sparse arrays; the
    // last of them is the number of stored entries.
    check_sparse_double(module, "X", X);
    check_full_double(module, "Mu", Mu);
    if (mxGetM(Mu) != mxGetM(X))
        mexErrMsgTxt("OBSCENTER: Mu should contain the same number of columns as X");
    // The pass reads Mu's first column; without one it would read past Mu.
    if (mxGetJc(X)[mxGetN(X)] > 0 && mxGetN(Mu) == 0)
        raise_argument_error(module, "Mu",
                             "Mu must have at least one column when X has stored entries; received "
                             "a %zu x 0 double.",
                             mxGetM(Mu));
}

int32_t read_thread_count(const mxArray *arg)
{
    // Element 0 is read untested, so the array must not be empty. Truncating before comparing lets
    // 2147483647.5 through as 2147483647, and the range test must precede the cast, which is
    // undefined for values outside the target's range.
    const double truncated = std::trunc(mxGetPr(arg)[0]);
    // Written so that NaN fails both comparisons.
    if (!(truncated >= static_cast<double>(INT32_MIN) && truncated <= static_cast<double>(INT32_MAX)))
        return INT32_MIN;
    return static_cast<int32_t>(truncated);
}

int32_t check_thread_count(const char *module, const mxArray *arg)
{
    if (optional_is_sparse(arg, false) || !optional_is_double(arg, true) ||
        optional_is_complex(arg, false) || mxIsEmpty(arg)) {
        char received[128];
        describe(arg, received, sizeof received);
        raise_argument_error(module, "numThreads",
                             "numThreads must be a non-empty real full double array, whose first "
                             "element is the thread count; received %s.",
                             received);
    }
    const int32_t count = read_thread_count(arg);
    // One comparison covers every rejected value: 0.9 decodes to 0, while NaN and 3e9 decode to
    // INT32_MIN.
    if (count < 1)
        raise_argument_error(module, "numThreads",
                             "The first element of numThreads must be at least 1 after truncation "
                             "toward zero and at most 2147483647; received %.17g.",
                             mxGetPr(arg)[0]);
    return count;
}
