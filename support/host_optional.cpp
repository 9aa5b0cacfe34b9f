// The optional host functions, found where the host defines them.
#include "host_optional.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Query = bool (*)(const mxArray *);
using ClassName = const char *(*)(const mxArray *);
using ErrorWithId = void (*)(const char *, const char *, ...);

#if defined(_WIN32)

// The address of `name` in the already loaded host library, or null. Looked
// up on every call: a module keeps no state between calls.
template <class Function>
Function find(const char *library, const char *name)
{
    HMODULE module = GetModuleHandleA(library);
    if (module == nullptr)
        return nullptr;
    // Through void (*)(void), the type that converts to any function type.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// The name a function has in this build's host interface: mex.h may give it
// another one (as on 64-bit Windows), which the name expands to first.
#define HOST_NAME(function) HOST_NAME_TEXT(function)
#define HOST_NAME_TEXT(function) #function

Query is_sparse() { return find<Query>("libmx.dll", HOST_NAME(mxIsSparse)); }
Query is_double() { return find<Query>("libmx.dll", HOST_NAME(mxIsDouble)); }
Query is_complex() { return find<Query>("libmx.dll", HOST_NAME(mxIsComplex)); }
ClassName class_name() { return find<ClassName>("libmx.dll", HOST_NAME(mxGetClassName)); }
ErrorWithId error_with_id() { return find<ErrorWithId>("libmex.dll", HOST_NAME(mexErrMsgIdAndTxt)); }

#else

// Weak references: null where no loaded library defines the function. The
// module files are linked against host libraries without these functions, so
// the references carry no symbol version and bind at whatever version the
// host defines them.
#pragma weak mxIsSparse
#pragma weak mxIsDouble
#pragma weak mxIsComplex
#pragma weak mxGetClassName
#pragma weak mexErrMsgIdAndTxt

Query is_sparse() { return &mxIsSparse; }
Query is_double() { return &mxIsDouble; }
Query is_complex() { return &mxIsComplex; }
ClassName class_name() { return &mxGetClassName; }
ErrorWithId error_with_id() { return &mexErrMsgIdAndTxt; }

#endif

bool ask(Query query, const mxArray *array, bool unknown)
{
    return query != nullptr ? query(array) : unknown;
}

} // namespace

bool optional_is_sparse(const mxArray *array, bool unknown)
{
    return ask(is_sparse(), array, unknown);
}

bool optional_is_double(const mxArray *array, bool unknown)
{
    return ask(is_double(), array, unknown);
}

bool optional_is_complex(const mxArray *array, bool unknown)
{
    return ask(is_complex(), array, unknown);
}

const char *optional_class_name(const mxArray *array)
{
    const ClassName name = class_name();
    return name != nullptr ? name(array) : "array";
}

void optional_error(const char *identifier, const char *message)
{
    const ErrorWithId error = error_with_id();
    if (error != nullptr)
        error(identifier, "%s", message);
    else
        mexErrMsgTxt(message);
}
