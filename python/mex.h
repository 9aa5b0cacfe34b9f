/* Host interface of the Python entries: the array and gateway functions the
 * gateways and the support code call, over the arrays of src/py_host.h. The
 * gateways include this file under the name mex.h, found before any other by
 * include order, so they compile unchanged.
 *
 * This file is included inside the namespace of one gateway unit
 * (src/gateway_unit.h), after src/py_host.h, with OBS_PY_INDEX the index
 * integer of that unit (int32_t or int64_t, as X's indices) and OBS_PY_ENTRY
 * the name the unit gives its gateway. mwSize and mwIndex are that integer;
 * every function forwards to the call in progress. */
#ifndef OBS_PY_MEX_H
#define OBS_PY_MEX_H

#include "py_host.h"

typedef obs_py::TArray<OBS_PY_INDEX> mxArray;
typedef OBS_PY_INDEX mwSize;
typedef OBS_PY_INDEX mwIndex;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Each unit's gateway under its own name. */
#define mexFunction OBS_PY_ENTRY

inline double *mxGetPr(const mxArray *a) { return a->values; }
inline size_t mxGetM(const mxArray *a) { return a->m; }
inline size_t mxGetN(const mxArray *a) { return a->n; }
inline mwIndex *mxGetIr(const mxArray *a) { return a->ir; }
inline mwIndex *mxGetJc(const mxArray *a) { return a->jc; }
inline mwSize mxGetNzmax(const mxArray *a) { return a->nzmax; }
inline const char *mxGetClassName(const mxArray *a) { return a->className.c_str(); }
inline bool mxIsEmpty(const mxArray *a) { return a->m == 0 || a->n == 0; }
inline bool mxIsSparse(const mxArray *a) { return a->kind == obs_py::TKind::Sparse; }
inline bool mxIsDouble(const mxArray *a) { return a->isDouble; }
/* A complex array is not double here: its class name (complex128) says what it is. */
inline bool mxIsComplex(const mxArray *) { return false; }

inline mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity)
{
    return obs_py::create_sparse<mwIndex>(static_cast<size_t>(m), static_cast<size_t>(n),
                                          static_cast<size_t>(nzmax));
}
inline mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity)
{
    return obs_py::create_full<mwIndex>(static_cast<size_t>(m), static_cast<size_t>(n));
}

[[noreturn]] inline void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = ::format_text(format, args);
    va_end(args);
    throw obs_py::TModuleError(identifier, text);
}
[[noreturn]] inline void mexErrMsgTxt(const char *message)
{
    mexErrMsgIdAndTxt("", "%s", message);
}
/* The gateways print only when a worker thread cannot be joined: to stderr,
 * which needs no interpreter lock. */
inline int mexPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stderr, format, args);
    va_end(args);
    return written;
}

#endif
