// libmx of the stand-in host: dense and sparse arrays of the numeric classes,
// with the queries and creation functions the modules and the tests use, and
// (for the tests) arrays of the classes that hold no numeric data. A data
// access that a real host could refuse for the array's class aborts the
// process: the caller has a fault that some host would turn into a crash.
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "host_internal.h"
#include "standin_host.h"

// Implements the arrays behind the opaque handle, together with the bookkeeping that tests read:
// live arrays, creations, an armed creation failure and host calls from foreign threads. The
// exported creation functions go through create_at_boundary to create_full or create_sparse, where
// a failure is thrown as MexError, then recorded and passed to end_call at the library's edge. The
// queries first call note_host_call, and those that hand out data check the array's class or
// storage before they return a pointer. enter_gateway and leave_gateway mark the span in which the
// calling thread is checked.
struct mxArray_tag {
    mxClassID classId;
    bool sparse;
    bool complex;
    size_t m;
    size_t n;
    size_t nzmax;        // sparse: slots; full: m * n
    // Bytes per element; 0 marks a class without data, which holds_values relies on.
    size_t elementSize;
    void *pr;
    // Null for a real array.
    void *pi;
    // ir holds nzmax row indices and jc holds n + 1 column starts; both are null in an array that
    // is not sparse.
    mwIndex *ir;
    mwIndex *jc;
    const char *className; // objects only: the name of their class
};

namespace {

std::atomic<long> liveArrays{0};
std::atomic<long> creations{0};
// Number of the creation that is to fail, on the same scale as creations; 0 means none is armed.
std::atomic<long> failAt{0};

// Guards gatewayActive and gatewayThread, which must be read as a pair; gatewayThread means
// something only while gatewayActive is true.
standin::HostMutex gatewayMutex;
bool gatewayActive = false;
standin::ThreadId gatewayThread;
std::atomic<long> foreignCalls{0};

// The error that ends the current call, and on Windows where it jumps to.
standin::MexError pendingError;
#if defined(_WIN32)
// Null outside a gateway call; end_call then has nowhere to jump and aborts.
std::jmp_buf *errorJump = nullptr;
#endif

size_t element_size(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;
    }
}

[[noreturn]] void out_of_memory()
{
    throw standin::MexError{"standin:outOfMemory", "Out of memory: the host could not create the array."};
}

// Every creation passes here: counts it and honours an armed failure.
void count_creation()
{
    standin::note_host_call();
    long k = ++creations;
    long armed = failAt.load();
    // k is this thread's own number from the atomic increment, so two creations never share one.
    // Clearing failAt before the throw makes the failure happen once, and later creations succeed
    // again.
    if (armed != 0 && k >= armed) {
        failAt = 0;
        out_of_memory();
    }
}

size_t checked_product(size_t a, size_t b)
{
    // Dividing avoids the overflow that the product itself would hide. With a 32-bit size_t, 65536
    // * 65536 would wrap to 0; here the limit is 65535, so the second factor is refused. The test
    // for a != 0 prevents a division by zero.
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a)
        out_of_memory();
    return a * b;
}

void *checked_calloc(size_t count, size_t size)
{
    // calloc may return null for a zero size, which would look like a failure, so at least one
    // byte is requested. Empty arrays therefore still get a non-null pointer.
    void *p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (p == nullptr)
        out_of_memory();
    return p;
}

mxArray *new_header(mxClassID id, size_t m, size_t n, bool sparse, bool complex)
{
    // A negative size from a build with a signed mwSize arrives here as a huge size_t; cast back
    // to a signed type it is negative again. So m = -1 ends in the out-of-memory error.
    if (static_cast<std::ptrdiff_t>(m) < 0 || static_cast<std::ptrdiff_t>(n) < 0)
        out_of_memory();
    // The zeroed header leaves all data pointers null, which lets release run on an array that is
    // only partly built.
    mxArray *a = static_cast<mxArray *>(checked_calloc(1, sizeof(mxArray)));
    a->classId = id;
    a->sparse = sparse;
    a->complex = complex;
    a->m = m;
    a->n = n;
    a->elementSize = element_size(id);
    return a;
}

// Frees the header and the buffers it owns; className is not owned. liveArrays is left to the
// caller, because a failed creation also comes here before it was ever counted as alive.
void release(mxArray *a)
{
    std::free(a->pr);
    std::free(a->pi);
    std::free(a->ir);
    std::free(a->jc);
    std::free(a);
}

mxArray *create_full(size_t m, size_t n, mxClassID id, mxComplexity complexity)
{
    count_creation();
    mxArray *a = new_header(id, m, n, false, complexity == mxCOMPLEX);
    try {
        a->nzmax = checked_product(m, n);
        // Called for its check alone: the element count may fit in size_t while the byte count
        // does not.
        checked_product(a->nzmax, a->elementSize);
        a->pr = checked_calloc(a->nzmax, a->elementSize);
        if (a->complex)
            a->pi = checked_calloc(a->nzmax, a->elementSize);
    } catch (...) {
        release(a);
        throw;
    }
    // Counted only once nothing can fail any more, so a failed creation leaves the live count
    // unchanged.
    ++liveArrays;
    return a;
}

mxArray *create_sparse(size_t m, size_t n, size_t nzmax, mxClassID id, bool complex)
{
    count_creation();
    mxArray *a = new_header(id, m, n, true, complex);
    try {
        if (n == std::numeric_limits<size_t>::max())
            out_of_memory();
        // As in a real host, a capacity of 0 is raised to 1.
        a->nzmax = nzmax == 0 ? 1 : nzmax;
        // Checks the bytes for row indices and real values together: with 8-byte indices and
        // doubles, 10 slots need 160.
        checked_product(a->nzmax, sizeof(mwIndex) + a->elementSize);
        a->pr = checked_calloc(a->nzmax, a->elementSize);
        if (complex)
            a->pi = checked_calloc(a->nzmax, a->elementSize);
        a->ir = static_cast<mwIndex *>(checked_calloc(a->nzmax, sizeof(mwIndex)));
        // One entry more than there are columns, all zero, so that every column of a new array
        // starts out empty.
        a->jc = static_cast<mwIndex *>(checked_calloc(n + 1, sizeof(mwIndex)));
    } catch (...) {
        release(a);
        throw;
    }
    // Only double values get the sentinel; a logical array keeps the zeros from calloc. pi is null
    // in a real array, hence the skip below. memcpy stores the exact bits, so the NaN payload is
    // not put through a floating-point conversion.
    if (id == mxDOUBLE_CLASS) {
        double *values[2] = {static_cast<double *>(a->pr), static_cast<double *>(a->pi)};
        for (double *v : values) {
            if (v == nullptr)
                continue;
            for (size_t i = 0; i < a->nzmax; ++i)
                std::memcpy(&v[i], &standin::kSentinelBits, sizeof(double));
        }
    }
    ++liveArrays;
    return a;
}

// The creation functions fail inside libmx by throwing MexError (caught and
// rethrown within this library only); here, at the library's edge, the error
// is handed to end_call, which ends the call in the build's own way.
template <class Create>
mxArray *create_at_boundary(Create create)
{
    mxArray *a = nullptr;
    bool failed = false;
    try {
        a = create();
    } catch (const standin::MexError &e) {
        standin::record_error(e.identifier.c_str(), e.message.c_str());
        failed = true;
    }
    // end_call waits until the handler has been left: on Windows it jumps without unwinding, and a
    // jump from inside the catch would skip the release of the caught exception. record_error has
    // already copied both strings.
    if (failed)
        standin::end_call();
    return a;
}

const char *class_name(const mxArray *a)
{
    switch (a->classId) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function_handle";
    // Reached by objects, which may carry a name of their own, and by classes not listed above.
    default: return a->className != nullptr ? a->className : "unknown";
    }
}

// A data access the strictest real host refuses for this array: one host
// ends the process there, another raises an error that names no module. Here
// it ends the test with a message that names the access and the class.
[[noreturn]] void refused_access(const char *function, const mxArray *a, const char *what)
{
    std::fprintf(stderr, "stand-in host: %s called on a %s%s array, which has %s\n", function,
                 a->sparse ? "sparse " : "", class_name(a), what);
    std::fflush(stderr);
    std::abort();
}

bool holds_values(const mxArray *a) { return a->elementSize != 0; }

} // namespace

namespace standin {

// Bypasses count_creation, so these arrays neither advance array_creations nor trigger an armed
// failure, though they do count as live. The className pointer is stored without a copy; the
// string must outlive the array.
mxArray *create_without_data(mxClassID classId, size_t m, size_t n, const char *className)
{
    note_host_call();
    if (classId != mxFUNCTION_CLASS && classId != mxSTRUCT_CLASS && classId != mxCELL_CLASS &&
        classId != mxUNKNOWN_CLASS) {
        std::fprintf(stderr, "stand-in host: create_without_data: class %d holds data\n",
                     static_cast<int>(classId));
        std::abort();
    }
    if (classId == mxFUNCTION_CLASS)
        m = n = 1;
    mxArray *a = new_header(classId, m, n, false, false);
    a->nzmax = m * n;
    a->className = classId == mxUNKNOWN_CLASS && className != nullptr ? className : nullptr;
    ++liveArrays;
    return a;
}

// Only counts the misuse and lets the call go on. Outside a gateway call any thread may use the
// host, so tests can build and inspect arrays freely.
void note_host_call()
{
    std::lock_guard<HostMutex> lock(gatewayMutex);
    if (gatewayActive && current_thread() != gatewayThread)
        ++foreignCalls;
}

void record_error(const char *identifier, const char *message)
{
    pendingError.identifier = identifier == nullptr ? "" : identifier;
    pendingError.message = message == nullptr ? "" : message;
}

void end_call()
{
#if defined(_WIN32)
    // The value 1 makes the loader's setjmp return nonzero, which selects its error branch.
    if (errorJump != nullptr)
        std::longjmp(*errorJump, 1);
    std::fprintf(stderr, "stand-in host: error outside a gateway call: %s\n",
                 pendingError.message.c_str());
    std::abort();
#else
    // Throws a copy, so the exception does not depend on pendingError being left alone afterwards.
    throw MexError(pendingError);
#endif
}

#if defined(_WIN32)
void set_error_jump(std::jmp_buf *point) { errorJump = point; }

MexError take_error()
{
    // Swapping with a fresh object hands over the strings and leaves pendingError empty for the
    // next call.
    MexError e;
    e.identifier.swap(pendingError.identifier);
    e.message.swap(pendingError.message);
    return e;
}
#endif

long live_arrays() { return liveArrays.load(); }
long array_creations() { return creations.load(); }
// Turns the relative k into an absolute number: after 5 creations, k = 2 arms number 7, so the
// sixth succeeds and the seventh fails.
void fail_array_creation_at(long k) { failAt = k <= 0 ? 0 : creations.load() + k; }

void enter_gateway()
{
    std::lock_guard<HostMutex> lock(gatewayMutex);
    gatewayActive = true;
    gatewayThread = current_thread();
}

void leave_gateway()
{
    std::lock_guard<HostMutex> lock(gatewayMutex);
    gatewayActive = false;
}

long foreign_thread_calls() { return foreignCalls.load(); }

} // namespace standin

extern "C" {

double *mxGetPr(const mxArray *a)
{
    standin::note_host_call();
    // The class decides, not the storage: a sparse double array passes, a sparse logical one is
    // refused.
    if (a->classId != mxDOUBLE_CLASS)
        refused_access("mxGetPr", a, "no double values");
    return static_cast<double *>(a->pr);
}

double *mxGetPi(const mxArray *a)
{
    standin::note_host_call();
    if (a->classId != mxDOUBLE_CLASS)
        refused_access("mxGetPi", a, "no double values");
    // Null for a real array, as no imaginary part was allocated.
    return static_cast<double *>(a->pi);
}

void *mxGetData(const mxArray *a)
{
    standin::note_host_call();
    // Wider than mxGetPr: char, logical and integer arrays pass as well, since their elements have
    // a size.
    if (!holds_values(a))
        refused_access("mxGetData", a, "no numeric data");
    return a->pr;
}

size_t mxGetM(const mxArray *a) { standin::note_host_call(); return a->m; }
size_t mxGetN(const mxArray *a) { standin::note_host_call(); return a->n; }
// Counts all positions, for a sparse array too; mxGetNzmax gives the number of slots.
size_t mxGetNumberOfElements(const mxArray *a) { standin::note_host_call(); return a->m * a->n; }

mwIndex *mxGetIr(const mxArray *a)
{
    standin::note_host_call();
    if (!a->sparse)
        refused_access("mxGetIr", a, "no row indices (it is not sparse)");
    return a->ir;
}

mwIndex *mxGetJc(const mxArray *a)
{
    standin::note_host_call();
    if (!a->sparse)
        refused_access("mxGetJc", a, "no column starts (it is not sparse)");
    return a->jc;
}

mwSize mxGetNzmax(const mxArray *a)
{
    standin::note_host_call();
    if (!a->sparse)
        refused_access("mxGetNzmax", a, "no sparse capacity (it is not sparse)");
    return static_cast<mwSize>(a->nzmax);
}

mxClassID mxGetClassID(const mxArray *a) { standin::note_host_call(); return a->classId; }

const char *mxGetClassName(const mxArray *a)
{
    standin::note_host_call();
    return class_name(a);
}

// Decided by the dimensions alone: a 3 by 3 sparse array without stored entries is not empty.
bool mxIsEmpty(const mxArray *a) { standin::note_host_call(); return a->m == 0 || a->n == 0; }
bool mxIsSparse(const mxArray *a) { standin::note_host_call(); return a->sparse; }
bool mxIsDouble(const mxArray *a) { standin::note_host_call(); return a->classId == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray *a) { standin::note_host_call(); return a->complex; }

mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity)
{
    return create_at_boundary([&] {
        return create_sparse(static_cast<size_t>(m), static_cast<size_t>(n),
                             static_cast<size_t>(nzmax), mxDOUBLE_CLASS, complexity == mxCOMPLEX);
    });
}

mxArray *mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax)
{
    return create_at_boundary([&] {
        return create_sparse(static_cast<size_t>(m), static_cast<size_t>(n),
                             static_cast<size_t>(nzmax), mxLOGICAL_CLASS, false);
    });
}

mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity)
{
    return create_at_boundary([&] {
        return create_full(static_cast<size_t>(m), static_cast<size_t>(n), mxDOUBLE_CLASS, complexity);
    });
}

mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity complexity)
{
    return create_at_boundary([&] {
        return create_full(static_cast<size_t>(m), static_cast<size_t>(n), classid, complexity);
    });
}

void mxDestroyArray(mxArray *a)
{
    standin::note_host_call();
    // Null is accepted, which the loader needs when it discards result slots that a failed call
    // never filled.
    if (a == nullptr)
        return;
    release(a);
    --liveArrays;
}

} // extern "C"
