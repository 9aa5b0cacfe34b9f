// Test-side controls of the stand-in host: what a test needs to see inside the
// host (live arrays, printed text, the error a call ended with) and to make
// host resources fail on request. Modules never include this header.
#ifndef OBS_STANDIN_HOST_H
#define OBS_STANDIN_HOST_H

#include <csetjmp>
#include <cstdint>
#include <string>

#include "mex.h"

namespace standin {

// Bit pattern of every value slot of a freshly created sparse array: a quiet
// NaN with a payload no computation produces, so unwritten slots stay visible.
constexpr std::uint64_t kSentinelBits = 0x7FF8DEADBEEF5A5AULL;

// The exception by which mexErrMsgTxt and mexErrMsgIdAndTxt end a call; the
// loader catches it, as a real host unwinds out of the gateway.
struct MexError {
    std::string identifier;
    std::string message;
};

#if defined(_WIN32)
// On Windows every DLL links the compiler's runtime statically and so carries
// its own copy of the unwinder: an exception thrown in libmex.dll cannot pass
// through a module's frames to the loader (the process terminates). There the
// host ends a call as hosts end a C module's call: the loader sets a jump
// point before entering the gateway, the host records the error and
// long-jumps to it. No frame between the gateway and the host holds an object
// with a destructor, so the jump skips nothing that had to run.
// set_error_jump(null) clears the point once the call is over.
void set_error_jump(std::jmp_buf *point);
// The error that ended the call through the jump point.
MexError take_error();
#endif

// An array of a class that holds no numeric data, as a host hands one to a
// module: a function handle (always 1 x 1, mxFUNCTION_CLASS), a struct or
// cell array (mxSTRUCT_CLASS, mxCELL_CLASS; fields and cells not modelled), or
// an object (mxUNKNOWN_CLASS) whose mxGetClassName is className. Its sizes and
// class can be asked for; any data access (mxGetPr, mxGetPi, mxGetData,
// mxGetIr, mxGetJc, mxGetNzmax) aborts, as it does on a double array for the
// sparse ones and on any non-double array for mxGetPr and mxGetPi. Released
// with mxDestroyArray.
mxArray *create_without_data(mxClassID classId, size_t m, size_t n, const char *className = nullptr);

// Host arrays currently alive (created and not yet destroyed).
long live_arrays();

// Array creations so far; make the k-th creation from now on (1-based) end the
// call with an out-of-memory error, as a real host does. 0 disarms.
long array_creations();
void fail_array_creation_at(long k);

// Text printed through mexPrintf since the last call; clears it.
std::string take_printed();

// The thread on which the current gateway call runs; host functions called on
// any other thread while it is set are counted as misuse.
void enter_gateway();
void leave_gateway();
long foreign_thread_calls();

} // namespace standin

#endif
