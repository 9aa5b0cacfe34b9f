// Loader of the stand-in host: opens a module file, finds its gateway, calls it
// as a host does and hands back the results or the error that ended the call.
#ifndef OBS_STANDIN_LOADER_H
#define OBS_STANDIN_LOADER_H

#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

struct ArrayDeleter {
    void operator()(mxArray *array) const { mxDestroyArray(array); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

struct CallResult {
    bool ok = false;
    std::string errorId;        // empty for mexErrMsgTxt
    std::string errorText;
    std::string printed;        // everything the call printed through mexPrintf
    std::vector<Array> outputs; // plhs[0 .. max(nlhs, 1) - 1]; empty after an error
    long arraysLeft = 0;        // arrays the call created and neither returned nor freed
};

class Module {
public:
    explicit Module(const std::string &path); // throws std::runtime_error when it cannot load
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Calls mexFunction(nlhs, plhs, nrhs, prhs). On an error the results already
    // stored are destroyed, as a real host discards them.
    CallResult call(int nlhs, const std::vector<const mxArray *> &args) const;

    // Address of an exported symbol, or null.
    void *symbol(const char *name) const;

private:
    void *handle_ = nullptr;
    void (*gateway_)(int, mxArray **, int, const mxArray **) = nullptr;
};

} // namespace standin

#endif
