// Host functions the modules use beyond the array interface they require: the
// class queries behind the argument checks and the error with an identifier.
// A host may define them at another symbol version or not at all, so the
// module file does not depend on them: on Linux they are weak references
// without a version, on Windows they are looked up in libmx.dll and libmex.dll
// when called. Where the host lacks one, the wrapper answers what lets the
// check pass, so that only what the required functions tell (the sizes) is
// checked.
#ifndef OBS_HOST_OPTIONAL_H
#define OBS_HOST_OPTIONAL_H

#include "mex.h"

// The class queries; each gives `unknown` when the host lacks the function.
bool optional_is_sparse(const mxArray *array, bool unknown);
bool optional_is_double(const mxArray *array, bool unknown);
bool optional_is_complex(const mxArray *array, bool unknown);

// The class name, or "array" when the host lacks mxGetClassName.
const char *optional_class_name(const mxArray *array);

// Ends the call with the identifier and the message; where the host lacks
// mexErrMsgIdAndTxt, with the same message through mexErrMsgTxt.
void optional_error(const char *identifier, const char *message);

#endif
