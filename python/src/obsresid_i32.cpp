// obsresid over int32 indices (gateway_unit.h).
#define OBS_PY_INDEX int32_t
#define OBS_PY_ENTRY obsresid_i32
#define OBS_PY_GATEWAY "obsresid.cpp"
#include "gateway_unit.h"
