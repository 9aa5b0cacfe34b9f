// Thread count and join handling of the column-block driver.
#include "block_driver.h"

#include "host_boundary.h"
#include "host_optional.h"

int32_t read_thread_count(const mxArray *arg)
{
    const double truncated = std::trunc(mxGetPr(arg)[0]);
    // Written so that NaN fails both comparisons.
    if (!(truncated >= static_cast<double>(INT32_MIN) && truncated <= static_cast<double>(INT32_MAX)))
        return INT32_MIN;
    return static_cast<int32_t>(truncated);
}

void check_thread_count(const char *module, const mxArray *arg)
{
    if (optional_is_sparse(arg, false) || !optional_is_double(arg, true) ||
        optional_is_complex(arg, false) || mxIsEmpty(arg)) {
        char received[128];
        describe(arg, received, sizeof received);
        raise_argument_error(module, "numThreads",
                             "numThreads must be a non-empty real full double array, whose first "
                             "element is the thread count; received %s.",
                             received);
    }
    if (read_thread_count(arg) < 1)
        raise_argument_error(module, "numThreads",
                             "The first element of numThreads must be at least 1 after truncation "
                             "toward zero and at most 2147483647; received %.17g.",
                             mxGetPr(arg)[0]);
}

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
    raise_argument_error(module, "outOfMemory",
                         "Out of memory: the scratch arrays of the worker threads could not be obtained.");
}
