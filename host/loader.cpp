// Loader of the stand-in host.
#include "standin_loader.h"

#include <csetjmp>
#include <stdexcept>

#include "standin_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace standin {

namespace {

// Opens a module through the platform's dynamic loader, finds its gateway once, and runs calls
// through it. Each call brackets the gateway with enter_gateway and leave_gateway, turns a host
// error into fields of the result, and compares the live array count before and after to see what
// the module left behind. The library stays open until the Module is destroyed.
void *open_library(const std::string &path, std::string &error)
{
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr)
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a call; RTLD_LOCAL
    // keeps one module's mexFunction out of the symbol lookup of others.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        error = dlerror();
    return h;
#endif
}

void *find_symbol(void *handle, const char *name)
{
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void close_library(void *handle)
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace

Module::Module(const std::string &path)
{
    std::string error;
    handle_ = open_library(path, error);
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load " + path + ": " + error);
    gateway_ = reinterpret_cast<void (*)(int, mxArray **, int, const mxArray **)>(
        find_symbol(handle_, "mexFunction"));
    if (gateway_ == nullptr) {
        // A constructor that throws gets no destructor call, so the handle is released here.
        close_library(handle_);
        throw std::runtime_error(path + " has no mexFunction");
    }
}

Module::~Module() { close_library(handle_); }

void *Module::symbol(const char *name) const { return find_symbol(handle_, name); }

CallResult Module::call(int nlhs, const std::vector<const mxArray *> &args) const
{
    CallResult result;
    // At least one slot, since a gateway may store a first result even when nlhs is 0.
    std::vector<mxArray *> plhs(static_cast<size_t>(nlhs < 1 ? 1 : nlhs), nullptr);
    std::vector<const mxArray *> prhs(args);
    const long liveBefore = live_arrays();
    take_printed();

    enter_gateway();
#if defined(_WIN32)
    // The host's errors come back through this jump point (standin_host.h).
    // Nothing that lives across the jump is held only in a register: plhs and
    // result are objects in memory, written through their addresses.
    std::jmp_buf jump;
    if (setjmp(jump) == 0) {
        set_error_jump(&jump);
        gateway_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
        result.ok = true;
    } else {
        MexError e = take_error();
        result.errorId.swap(e.identifier);
        result.errorText.swap(e.message);
    }
    set_error_jump(nullptr);
#else
    try {
        gateway_(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
        result.ok = true;
    } catch (const MexError &e) {
        result.errorId = e.identifier;
        result.errorText = e.message;
    } catch (...) {
        result.errorId = "standin:foreignException";
        result.errorText = "the module let an exception of its own escape the gateway";
    }
#endif
    leave_gateway();

    result.printed = take_printed();
    long returned = 0;
    for (mxArray *out : plhs) {
        if (result.ok) {
            // Null slots are kept too, so that outputs[i] still matches plhs[i].
            result.outputs.emplace_back(out);
            returned += out != nullptr;
        } else {
            mxDestroyArray(out);
        }
    }
    // With 3 arrays alive before and 6 after, of which 2 are returned, 1 is left over.
    result.arraysLeft = live_arrays() - liveBefore - returned;
    return result;
}

} // namespace standin
