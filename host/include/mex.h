/* Host interface of the stand-in host: the array and gateway functions that
 * extension modules call, with C linkage. Array handles are opaque; the index
 * integer follows the build: unsigned and pointer wide on Linux and 64-bit
 * Windows, signed 32-bit on 32-bit Windows. On 64-bit Windows the functions
 * that take or return a size or an index have names of their own there
 * (obs_host_names.h, generated from host/host_functions.txt). */
#ifndef OBS_STANDIN_MEX_H
#define OBS_STANDIN_MEX_H

#include <stddef.h>

#ifdef __cplusplus
#include <cstdbool>
extern "C" {
#else
#include <stdbool.h>
#endif

#include "obs_host_names.h"

#if defined(_WIN32) && !defined(_WIN64)
typedef int mwSize;
typedef int mwIndex;
#else
typedef size_t mwSize;
typedef size_t mwIndex;
#endif

typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

/* Array queries. */
double *mxGetPr(const mxArray *array);
double *mxGetPi(const mxArray *array);
void *mxGetData(const mxArray *array);
size_t mxGetM(const mxArray *array);
size_t mxGetN(const mxArray *array);
size_t mxGetNumberOfElements(const mxArray *array);
mwIndex *mxGetIr(const mxArray *array);
mwIndex *mxGetJc(const mxArray *array);
mwSize mxGetNzmax(const mxArray *array);
mxClassID mxGetClassID(const mxArray *array);
const char *mxGetClassName(const mxArray *array);
bool mxIsEmpty(const mxArray *array);
bool mxIsSparse(const mxArray *array);
bool mxIsDouble(const mxArray *array);
bool mxIsComplex(const mxArray *array);

/* Array creation and release. */
mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity complexity);
mxArray *mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax);
void mxDestroyArray(mxArray *array);

/* Gateway services. */
void mexErrMsgTxt(const char *message);
void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...);
int mexPrintf(const char *format, ...);

/* The entry every module exports. */
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
