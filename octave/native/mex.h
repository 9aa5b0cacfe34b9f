/* Host interface of the native Octave entries: the array and gateway
 * functions the gateways and the support code call, implemented over
 * Octave's own values by octave_host.cc. The gateways include this file
 * under the name mex.h, found before any other by include order, so they
 * compile unchanged for the native entry.
 *
 * The index integer is Octave's own octave_idx_type (signed; 64 bits in
 * most builds, 32 bits in some, i386 among them), declared by
 * octave-config.h, which every Octave release since 6 has; array handles are
 * opaque. The gateways' mwSize, mwIndex and mxComplexity are defined here,
 * so nothing of Octave's own MEX headers is needed. Every declaration has
 * hidden visibility: each .oct file binds these names to its own adapter,
 * never to the host functions of the same names that Octave's MEX support
 * exports. */
#ifndef OBS_OCTAVE_NATIVE_MEX_H
#define OBS_OCTAVE_NATIVE_MEX_H

#include <stddef.h>

#include <octave/octave-config.h> /* octave_idx_type */

#ifdef __cplusplus
extern "C" {
#endif

struct TOctaveArray;
/* The adapter itself sees Octave's headers, which in some releases name
 * mxArray, mwIndex and mxComplexity of their own (not always of the width of
 * octave_idx_type); the declarations below use only its own names. */
#ifndef OBS_OCTAVE_HOST_IMPLEMENTATION
typedef struct TOctaveArray mxArray;
typedef octave_idx_type mwSize;
typedef octave_idx_type mwIndex;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
#endif

#pragma GCC visibility push(hidden)

/* Array queries. */
double *mxGetPr(const struct TOctaveArray *array);
size_t mxGetM(const struct TOctaveArray *array);
size_t mxGetN(const struct TOctaveArray *array);
octave_idx_type *mxGetIr(const struct TOctaveArray *array);
octave_idx_type *mxGetJc(const struct TOctaveArray *array);
octave_idx_type mxGetNzmax(const struct TOctaveArray *array);
const char *mxGetClassName(const struct TOctaveArray *array);
bool mxIsEmpty(const struct TOctaveArray *array);
bool mxIsSparse(const struct TOctaveArray *array);
bool mxIsDouble(const struct TOctaveArray *array);
bool mxIsComplex(const struct TOctaveArray *array);

/* Array creation; complexity is an mxComplexity, of which only mxREAL (0) is
 * made. */
struct TOctaveArray *mxCreateSparse(octave_idx_type m, octave_idx_type n, octave_idx_type nzmax,
                                    int complexity);
struct TOctaveArray *mxCreateDoubleMatrix(octave_idx_type m, octave_idx_type n, int complexity);

/* Gateway services. */
void mexErrMsgTxt(const char *message);
void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...);
int mexPrintf(const char *format, ...);

/* The module's gateway, called by the native entry. */
void mexFunction(int nlhs, struct TOctaveArray *plhs[], int nrhs, const struct TOctaveArray *prhs[]);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
