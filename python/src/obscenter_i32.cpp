// obscenter over int32 indices (gateway_unit.h).
#define OBS_PY_INDEX int32_t
#define OBS_PY_ENTRY obscenter_i32
#define OBS_PY_GATEWAY "obscenter.cpp"
#include "gateway_unit.h"
