// The host side of the Python entries: the arrays the gateways see (TArray),
// one call's arguments and results (TCall), and the error a gateway raises
// (TModuleError). Templated on the index integer of X, so that int32 and int64
// indices are both read in place; every gateway is compiled once per width
// (gateway_unit.h), each into its own namespace, over these types.
//
// The binding (binding.cpp) fills the arguments from the Python values while
// it holds the interpreter lock, calls the gateway without it, and turns the
// results into Python values afterwards. Between the two nothing here touches
// Python: the results are plain heap arrays that the Python arrays take over.
#ifndef OBS_PY_HOST_H
#define OBS_PY_HOST_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "format_text.h"
#include "huge_pages.h"

namespace obs_py {

// What a gateway asks of an argument: a sparse (CSC) or full array, whether it
// holds real doubles, its sizes and, for a sparse one, its pattern.
enum class TKind { Sparse, Full, Other };

// Heap storage released with free(): the result arrays, handed over to the
// Python arrays that own them from then on.
struct TFree {
    void operator()(void *p) const { std::free(p); }
};
template <class T>
using THeap = std::unique_ptr<T[], TFree>;

template <class Index>
struct TArray {
    TKind kind = TKind::Other;
    bool isDouble = false;
    std::size_t m = 0;
    std::size_t n = 0;
    // Real double arrays: the values, column-major; sparse: the stored slots.
    double *values = nullptr;
    Index *ir = nullptr;
    Index *jc = nullptr;
    Index nzmax = 0;
    // "double" for real double arrays; otherwise what the messages name (a
    // numpy dtype, a Python type).
    std::string className;
    // A result's own storage.
    THeap<double> ownValues;
    THeap<Index> ownIr;
    THeap<Index> ownJc;
};

// An error the gateway raised: its identifier ("obsresid:X"; empty for an
// error without one) and its text.
struct TModuleError : std::runtime_error {
    TModuleError(std::string id, const std::string &text) : std::runtime_error(text), identifier(std::move(id)) {}
    std::string identifier;
};

template <class Index>
struct TCall {
    explicit TCall(const char *module) : name(module) {}
    const char *name;
    std::vector<TArray<Index>> inputs;
    std::vector<std::unique_ptr<TArray<Index>>> made;
    std::vector<const TArray<Index> *> prhs;
    std::vector<TArray<Index> *> plhs;
};

// The call in progress on this thread (the gateways' host functions find their
// call here; worker threads never call the host).
template <class Index>
TCall<Index> *&current_call()
{
    thread_local TCall<Index> *call = nullptr;
    return call;
}

// Uninitialised heap storage for n elements (at least one), or std::bad_alloc.
template <class T>
THeap<T> allocate(std::size_t n)
{
    if (n == 0)
        n = 1;
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
        throw std::bad_alloc();
    void *p = std::malloc(n * sizeof(T));
    if (p == nullptr)
        throw std::bad_alloc();
    return THeap<T>(static_cast<T *>(p));
}

template <class Index>
TArray<Index> *create_sparse(std::size_t m, std::size_t n, std::size_t nzmax)
{
    TCall<Index> *call = current_call<Index>();
    std::unique_ptr<TArray<Index>> a(new TArray<Index>);
    a->kind = TKind::Sparse;
    a->isDouble = true;
    a->className = "double";
    a->m = m;
    a->n = n;
    a->nzmax = static_cast<Index>(nzmax);
    a->ownValues = allocate<double>(nzmax);
    a->ownIr = allocate<Index>(nzmax);
    a->ownJc = allocate<Index>(n + 1);
    advise_huge_pages(a->ownValues.get(), nzmax * sizeof(double));
    advise_huge_pages(a->ownIr.get(), nzmax * sizeof(Index));
    a->values = a->ownValues.get();
    a->ir = a->ownIr.get();
    a->jc = a->ownJc.get();
    call->made.push_back(std::move(a));
    return call->made.back().get();
}

template <class Index>
TArray<Index> *create_full(std::size_t m, std::size_t n)
{
    TCall<Index> *call = current_call<Index>();
    std::unique_ptr<TArray<Index>> a(new TArray<Index>);
    a->kind = TKind::Full;
    a->isDouble = true;
    a->className = "double";
    a->m = m;
    a->n = n;
    a->ownValues = allocate<double>(m * n);
    for (std::size_t i = 0; i < m * n; ++i)
        a->ownValues[i] = 0.0;
    a->values = a->ownValues.get();
    call->made.push_back(std::move(a));
    return call->made.back().get();
}

} // namespace obs_py

#endif
