// obsresidvar over int32 indices (gateway_unit.h).
#define OBS_PY_INDEX int32_t
#define OBS_PY_ENTRY obsresidvar_i32
#define OBS_PY_GATEWAY "obsresidvar.cpp"
#include "gateway_unit.h"
