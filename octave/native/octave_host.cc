// The host functions of the native entries, over Octave's own values.
//
// An argument is read in place: its wrapper keeps a shared (reference-counted)
// handle on the argument's array and hands out pointers through const access,
// so nothing is copied. A sparse result is allocated without initialisation
// of its slots (copy_pattern fills the row indices and column starts, the
// gateway the values) and becomes Octave's SparseMatrix by taking over those
// arrays; a dense result is an NDArray written through its own data pointer.
// Both are handed back to Octave as they are, without a second copy.
//
// Errors are Octave errors raised with the identifier and the text that
// Octave shows for the same error from a MEX file ("<function>: <text>");
// the call's wrappers belong to the entry's TCall, so an error that unwinds
// through the gateway frees them as well. A result that cannot be allocated
// ends the call with Octave's own out-of-memory error (std::bad_alloc).
#include "octave_host.h"

#include "format_text.h"
#include "huge_pages.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include <octave/oct.h>
#include <octave/version.h>


enum class TKind { Argument, SparseResult, DenseResult };

struct TOctaveArray {
    TKind kind = TKind::Argument;
    // An argument: the value in the caller's list, alive for the whole call.
    const octave_value *argument = nullptr;
    // An argument's data taken (on the first access), and whether it is a
    // real double array, held below.
    bool taken = false;
    bool hasValues = false;
    // A sparse argument's array (shared, not copied) or the sparse result.
    SparseMatrix sparse;
    // A dense argument's array (shared, not copied) or the dense result.
    NDArray full;
    std::string className;
};

namespace {

// mxREAL, the one complexity the results are made with.
constexpr int kReal = 0;

TCall *current = nullptr;

TCall &call()
{
    if (current == nullptr)
        error("obsmex: a host function was called outside a native entry");
    return *current;
}

// The shared handle on an argument's array, taken once. Only real double
// arrays have the values the gateways read; any other argument gives a null
// value pointer (the gateways may take the pointer of an argument they do
// not use, and read values only of arguments their checks have passed).
void take_data(TOctaveArray *array)
{
    if (array->taken)
        return;
    const octave_value &value = *array->argument;
    array->taken = true;
    if (!value.is_double_type() || value.iscomplex())
        return;
    if (value.issparse())
        array->sparse = value.sparse_matrix_value();
    else
        array->full = value.array_value();
    array->hasValues = true;
}

const SparseMatrix &sparse_of(const TOctaveArray *array, const char *what)
{
    TOctaveArray *a = const_cast<TOctaveArray *>(array);
    if (a->kind == TKind::SparseResult)
        return a->sparse;
    if (a->kind == TKind::DenseResult)
        error("%s: %s of a full result are not available", call().name, what);
    take_data(a);
    if (!a->hasValues || !a->argument->issparse())
        error("%s: %s of a%s %s argument are not available", call().name, what,
              a->argument->issparse() ? " sparse" : "", a->argument->class_name().c_str());
    return a->sparse;
}

dim_vector dims_of(const TOctaveArray *array)
{
    switch (array->kind) {
    case TKind::Argument: return array->argument->dims();
    case TKind::SparseResult: return array->sparse.dims();
    default: return array->full.dims();
    }
}

// Uninitialised storage of n elements, released by Octave's sparse matrix.
template <class T>
struct TSlots {
    T *p;
    std::size_t n;
    explicit TSlots(std::size_t count) : p(std::allocator<T>().allocate(count)), n(count)
    {
        advise_huge_pages(p, n * sizeof(T));
    }
    ~TSlots()
    {
        if (p != nullptr)
            std::allocator<T>().deallocate(p, n);
    }
    T *release()
    {
        T *q = p;
        p = nullptr;
        return q;
    }
};

} // namespace

TCall::TCall(const char *module, const octave_value_list &args, int nargout)
    : name(module), previous(current)
{
    const octave_idx_type count = args.length();
    inputs.reserve(static_cast<std::size_t>(count));
    prhs.reserve(static_cast<std::size_t>(count));
    for (octave_idx_type i = 0; i < count; ++i) {
        inputs.emplace_back(new TOctaveArray);
        inputs.back()->argument = &args(i);
        prhs.push_back(inputs.back().get());
    }
    plhs.assign(static_cast<std::size_t>(nargout > 1 ? nargout : 1), nullptr);
    current = this;
}

TCall::~TCall()
{
    current = previous;
}

octave_value_list TCall::results()
{
    // As for a MEX file: one value per result slot, a slot the gateway left
    // unset giving an undefined value (an error only where the caller uses it).
    octave_value_list out(static_cast<octave_idx_type>(plhs.size()));
    for (std::size_t i = 0; i < plhs.size(); ++i) {
        TOctaveArray *array = plhs[i];
        const octave_idx_type k = static_cast<octave_idx_type>(i);
        if (array == nullptr) {
            continue;
        } else if (array->kind == TKind::Argument) {
            out(k) = *array->argument;
        } else if (array->kind == TKind::SparseResult) {
            // Slots past the stored entries are the host's: set them to zero so
            // that a result never carries undefined values.
            SparseMatrix &s = array->sparse;
            const octave_idx_type stored = s.xcidx(s.cols());
            if (stored >= 0 && stored < s.nzmax())
                std::fill(s.xdata() + stored, s.xdata() + s.nzmax(), 0.0);
            out(k) = octave_value(s);
        } else {
            out(k) = octave_value(array->full);
        }
    }
    return out;
}

extern "C" {

double *mxGetPr(const TOctaveArray *array)
{
    TOctaveArray *a = const_cast<TOctaveArray *>(array);
    if (a->kind == TKind::SparseResult)
        return a->sparse.xdata();
    if (a->kind == TKind::DenseResult)
        return a->full.fortran_vec();
    take_data(a);
    if (!a->hasValues)
        return nullptr;
    const SparseMatrix &s = a->sparse;
    const NDArray &f = a->full;
    return const_cast<double *>(a->argument->issparse() ? s.data() : f.data());
}

size_t mxGetM(const TOctaveArray *array)
{
    return static_cast<size_t>(dims_of(array)(0));
}

// The product of every dimension after the first, as for an array of more
// than two dimensions seen as a matrix.
size_t mxGetN(const TOctaveArray *array)
{
    const dim_vector dims = dims_of(array);
    size_t n = 1;
    for (int d = 1; d < dims.ndims(); ++d)
        n *= static_cast<size_t>(dims(d));
    return n;
}

octave_idx_type *mxGetIr(const TOctaveArray *array)
{
    if (array->kind == TKind::SparseResult)
        return const_cast<TOctaveArray *>(array)->sparse.xridx();
    return const_cast<octave_idx_type *>(sparse_of(array, "the row indices").ridx());
}

octave_idx_type *mxGetJc(const TOctaveArray *array)
{
    if (array->kind == TKind::SparseResult)
        return const_cast<TOctaveArray *>(array)->sparse.xcidx();
    return const_cast<octave_idx_type *>(sparse_of(array, "the column starts").cidx());
}

octave_idx_type mxGetNzmax(const TOctaveArray *array)
{
    return sparse_of(array, "the capacity").nzmax();
}

const char *mxGetClassName(const TOctaveArray *array)
{
    TOctaveArray *a = const_cast<TOctaveArray *>(array);
    if (a->className.empty())
        a->className = a->kind == TKind::Argument ? a->argument->class_name() : std::string("double");
    return a->className.c_str();
}

bool mxIsEmpty(const TOctaveArray *array)
{
    return dims_of(array).numel() == 0;
}

bool mxIsSparse(const TOctaveArray *array)
{
    return array->kind == TKind::Argument ? array->argument->issparse()
                                          : array->kind == TKind::SparseResult;
}

bool mxIsDouble(const TOctaveArray *array)
{
    return array->kind != TKind::Argument || array->argument->is_double_type();
}

bool mxIsComplex(const TOctaveArray *array)
{
    return array->kind == TKind::Argument && array->argument->iscomplex();
}

TOctaveArray *mxCreateSparse(octave_idx_type m, octave_idx_type n, octave_idx_type nzmax,
                             int complexity)
{
    TCall &c = call();
    if (complexity != kReal || m < 0 || n < 0 || nzmax < 0)
        error("%s: only real sparse results of valid sizes can be created", c.name);
    // Octave's own sparse matrices hold at least one slot.
    const std::size_t slots = static_cast<std::size_t>(nzmax > 0 ? nzmax : 1);
    std::unique_ptr<TOctaveArray> array(new TOctaveArray);
#if OCTAVE_MAJOR_VERSION >= 7
    TSlots<double> data(slots);
    TSlots<octave_idx_type> ridx(slots);
    TSlots<octave_idx_type> cidx(static_cast<std::size_t>(n) + 1);
    // Column starts of zero: an empty but valid matrix until they are set.
    std::fill(cidx.p, cidx.p + cidx.n, 0);
    array->sparse = SparseMatrix(Sparse<double>(dim_vector(m, n), static_cast<octave_idx_type>(slots),
                                                data.p, ridx.p, cidx.p));
    data.release();
    ridx.release();
    cidx.release();
#else
    // Octave 6 cannot take over arrays: its own allocation, with the row
    // indices and column starts set to zero; the values are not initialised.
    array->sparse = SparseMatrix(dim_vector(m, n), static_cast<octave_idx_type>(slots));
    advise_huge_pages(array->sparse.xdata(), slots * sizeof(double));
#endif
    array->kind = TKind::SparseResult;
    c.made.push_back(std::move(array));
    return c.made.back().get();
}

TOctaveArray *mxCreateDoubleMatrix(octave_idx_type m, octave_idx_type n, int complexity)
{
    TCall &c = call();
    if (complexity != kReal || m < 0 || n < 0)
        error("%s: only real double results of valid sizes can be created", c.name);
    std::unique_ptr<TOctaveArray> array(new TOctaveArray);
    array->full = NDArray(dim_vector(m, n), 0.0);
    array->kind = TKind::DenseResult;
    c.made.push_back(std::move(array));
    return c.made.back().get();
}

void mexErrMsgTxt(const char *message)
{
    error("%s: %s", call().name, message);
}

void mexErrMsgIdAndTxt(const char *identifier, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    error_with_id(identifier, "%s: %s", call().name, text.c_str());
}

int mexPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    octave_stdout << text;
    return static_cast<int>(text.size());
}

} // extern "C"
