// Join handling and the out-of-memory error of the column-block driver.
#include "block_driver.h"

#include <cstdio>

#include "host_optional.h"

bool join_block(pthread_t handle)
{
    if (pthread_join(handle, nullptr) == 0)
        return true;
    mexPrintf("Error joining thread\n");
    return false;
}

int32_t join_blocks(pthread_t *handles, int32_t count)
{
    int32_t failed = 0;
    for (int32_t b = 0; b < count; ++b)
        if (!join_block(handles[b]))
            ++failed;
    return failed;
}

void raise_out_of_memory(const char *module)
{
    char identifier[96];
    std::snprintf(identifier, sizeof identifier, "%s:outOfMemory", module);
    optional_error(identifier,
                   "Out of memory: the scratch arrays of the worker threads could not be obtained.");
}
