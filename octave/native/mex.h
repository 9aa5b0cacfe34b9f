/* Host interface of the native Octave entries: the array and gateway
 * functions the gateways and the support code call, implemented over
 * Octave's own values by octave_host.cc. The gateways include this file
 * under the name mex.h, found before any other by include order, so they
 * compile unchanged for the native entry.
 *
 * The index integer is Octave's own (signed 64-bit octave_idx_type); array
 * handles are opaque. Every declaration has hidden visibility: each .oct file
 * binds these names to its own adapter, never to the host functions of the
 * same names that Octave's MEX support exports. */
#ifndef OBS_OCTAVE_NATIVE_MEX_H
#define OBS_OCTAVE_NATIVE_MEX_H

#include <stddef.h>

#include <octave/mxtypes.h> /* mwSize, mwIndex, mxComplexity, mxClassID */

#ifdef __cplusplus
extern "C" {
#endif

struct TOctaveArray;
/* The adapter itself sees Octave's headers, which name a class mxArray of
 * their own; it uses struct TOctaveArray directly. */
#ifndef OBS_OCTAVE_HOST_IMPLEMENTATION
typedef struct TOctaveArray mxArray;
#endif

#pragma GCC visibility push(hidden)

/* Array queries. */
double *mxGetPr(const struct TOctaveArray *array);
size_t mxGetM(const struct TOctaveArray *array);
size_t mxGetN(const struct TOctaveArray *array);
mwIndex *mxGetIr(const struct TOctaveArray *array);
mwIndex *mxGetJc(const struct TOctaveArray *array);
mwSize mxGetNzmax(const struct TOctaveArray *array);
const char *mxGetClassName(const struct TOctaveArray *array);
bool mxIsEmpty(const struct TOctaveArray *array);
bool mxIsSparse(const struct TOctaveArray *array);
bool mxIsDouble(const struct TOctaveArray *array);
bool mxIsComplex(const struct TOctaveArray *array);

/* Array creation. */
struct TOctaveArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
struct TOctaveArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);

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
