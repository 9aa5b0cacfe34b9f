// One gateway compiled for one index width: included by the small unit files
// (obsresid_i32.cpp, ...), which define
//   OBS_PY_INDEX    the index integer (int32_t or int64_t)
//   OBS_PY_ENTRY    the name of the gateway's entry (obsresid_i32, ...)
//   OBS_PY_GATEWAY  the gateway's source file ("obsresid.cpp", ...)
// The gateway and the support sources it uses are compiled inside a namespace
// of their own (OBS_PY_ENTRY's), over mex.h's types for this width: the six
// units of the extension define the same names without clashing. The system
// headers and the kernels (templates on the index type) are included first,
// outside it, so that the includes inside the namespace find them already
// read.
#include <pthread.h>
#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "binade_sum.h"
#include "centring.h"
#include "column_walk.h"
#include "lanes.h"
#include "residual_tiles.h"
#include "variance_terms.h"
#include "py_host.h"

#define OBS_PY_UNIT_NAMESPACE_(entry) unit_##entry
#define OBS_PY_UNIT_NAMESPACE(entry) OBS_PY_UNIT_NAMESPACE_(entry)

namespace obs_py {
namespace OBS_PY_UNIT_NAMESPACE(OBS_PY_ENTRY) {

#include "mex.h"

#include "arguments.cpp"
#include "block_driver.cpp"
#include "host_boundary.cpp"

// The optional host functions of host_optional.h: this host has them all.
bool optional_is_sparse(const mxArray *array, bool) { return mxIsSparse(array); }
bool optional_is_double(const mxArray *array, bool) { return mxIsDouble(array); }
bool optional_is_complex(const mxArray *array, bool) { return mxIsComplex(array); }
const char *optional_class_name(const mxArray *array) { return mxGetClassName(array); }
void optional_error(const char *identifier, const char *message)
{
    mexErrMsgIdAndTxt(identifier, "%s", message);
}

#include OBS_PY_GATEWAY

} // namespace
} // namespace obs_py
