// obsresidvar over int64 indices (gateway_unit.h).
#define OBS_PY_INDEX int64_t
#define OBS_PY_ENTRY obsresidvar_i64
#define OBS_PY_GATEWAY "obsresidvar.cpp"
#include "gateway_unit.h"
