// The extension module obsmex._obsmex: the Python entries of the modules.
//
// One call: the arguments are read from the Python values while the
// interpreter lock is held (X's arrays and F-ordered float64 arrays in place,
// other float64 arrays copied once into column-major order, which is what the
// gateways read); X's index width picks the gateway unit; the gateway runs
// with the lock released; its results become Python values without a copy,
// the sparse one a new object of X's own class with X's attributes and index
// dtype. A gateway's error becomes TypeError (a wrong class or type),
// ValueError (wrong sizes or values), MemoryError (out of memory) or
// RuntimeError (a thread that could not be created), its message starting with
// the gateway's identifier.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>


#include <cstdint>
#include <cstring>
#include <string>

#include "py_host.h"

namespace py = pybind11;

namespace obs_py {

template <class Index>
using TGateway = void (*)(int, TArray<Index> *[], int, const TArray<Index> *[]);

} // namespace obs_py

// The gateway units' entries (gateway_unit.h).
extern "C" {
void obsresid_i32(int, obs_py::TArray<int32_t> *[], int, const obs_py::TArray<int32_t> *[]);
void obsresid_i64(int, obs_py::TArray<int64_t> *[], int, const obs_py::TArray<int64_t> *[]);
void obsresidvar_i32(int, obs_py::TArray<int32_t> *[], int, const obs_py::TArray<int32_t> *[]);
void obsresidvar_i64(int, obs_py::TArray<int64_t> *[], int, const obs_py::TArray<int64_t> *[]);
void obscenter_i32(int, obs_py::TArray<int32_t> *[], int, const obs_py::TArray<int32_t> *[]);
void obscenter_i64(int, obs_py::TArray<int64_t> *[], int, const obs_py::TArray<int64_t> *[]);
}

namespace obs_py {

namespace {

enum class TError { Type, Value, Memory, Runtime };

// An error raised by the adapter itself, before the gateway runs.
struct TCallError {
    TError type;
    std::string message;
};

// numpy's byte-order character of a dtype ('=', '<', '>' or '|'), read as an
// attribute: older pybind11 releases (2.6, Debian 11) have no accessor for it.
char byte_order(const py::dtype &d)
{
    return py::str(d.attr("byteorder")).cast<std::string>()[0];
}

bool is_float64(const py::dtype &d)
{
    return d.kind() == 'f' && d.itemsize() == 8 && (byte_order(d) == '=' || byte_order(d) == '<');
}

// 4 or 8 for a native signed integer dtype of that width, 0 otherwise.
int index_width(const py::dtype &d)
{
    if (d.kind() != 'i' || !(byte_order(d) == '=' || byte_order(d) == '<' || byte_order(d) == '|'))
        return 0;
    return d.itemsize() == 4 || d.itemsize() == 8 ? static_cast<int>(d.itemsize()) : 0;
}

std::string type_name(py::handle value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// "float32", or ">f8" for a dtype of the other byte order.
std::string dtype_name(const py::dtype &d)
{
    const bool native = byte_order(d) == '=' || byte_order(d) == '|' || byte_order(d) == '<';
    return py::str(native ? d.attr("name") : d.attr("str"));
}

// What a Python value is to the gateways, before the index width is known.
struct TValue {
    TKind kind = TKind::Other;
    bool isDouble = false;
    std::size_t m = 1, n = 1;
    std::string className;
    double *values = nullptr;
    // A thread count or another scalar the adapter holds as a double.
    double scalar = 0.0;
    bool isScalar = false;
    // X: its arrays (CSC, float64 data, one index dtype of 4 or 8 bytes).
    int width = 0;
    py::array data, indices, indptr;
    // What the message of an error about this argument adds.
    std::string hint;
};

// The sizes of an array as the gateways see them: rows, then the product of
// every other dimension; a vector is a column, a scalar 1 x 1.
void array_sizes(const py::array &a, TValue &v)
{
    v.m = a.ndim() >= 1 ? static_cast<std::size_t>(a.shape(0)) : 1;
    v.n = 1;
    for (py::ssize_t d = 1; d < a.ndim(); ++d)
        v.n *= static_cast<std::size_t>(a.shape(d));
}

// A dense argument: float64 arrays in column-major order, read in place when
// they are, copied once (kept in `keep`) when not.
TValue read_dense(py::handle value, py::list &keep)
{
    TValue v;
    if (value.is_none()) {
        v.kind = TKind::Full;
        v.isDouble = true;
        v.m = v.n = 0;
        v.className = "double";
        return v;
    }
    if (!py::isinstance<py::array>(value)) {
        if (py::hasattr(value, "format") && py::hasattr(value, "shape")) {
            // A scipy sparse matrix or array.
            const py::tuple shape = value.attr("shape");
            v.m = shape[0].cast<std::size_t>();
            v.n = shape[1].cast<std::size_t>();
            v.kind = py::str(value.attr("format")).cast<std::string>() == "csc" ? TKind::Sparse : TKind::Other;
        }
        v.className = type_name(value);
        return v;
    }
    py::array a = py::reinterpret_borrow<py::array>(value);
    array_sizes(a, v);
    v.kind = TKind::Full;
    const py::dtype dt = a.dtype();
    if (!is_float64(dt)) {
        v.className = dtype_name(dt) + " ndarray";
        return v;
    }
    v.isDouble = true;
    v.className = "float64 ndarray";
    if (!(a.flags() & py::array::f_style) && a.size() > 1) {
        a = py::module_::import("numpy").attr("asfortranarray")(a);
        keep.append(a);
    }
    v.values = static_cast<double *>(const_cast<void *>(a.data()));
    return v;
}

TValue read_thread_count(py::handle value)
{
    TValue v;
    v.className = type_name(value);
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        v.hint = " num_threads must be an int.";
        return v;
    }
    // Any integer: as a double, whose truncation the gateway checks (a value
    // beyond the 32-bit range is refused there).
    PyObject *index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        // An array whose __index__ refuses (a float or multi-element array).
        PyErr_Clear();
        v.hint = " num_threads must be an int.";
        return v;
    }
    const py::int_ count = py::reinterpret_steal<py::int_>(index);
    v.kind = TKind::Full;
    v.isDouble = true;
    v.isScalar = true;
    v.scalar = PyLong_AsDouble(count.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        v.scalar = count.cast<py::int_>() < py::int_(0) ? -HUGE_VAL : HUGE_VAL;
    }
    return v;
}

// X: a scipy.sparse CSC matrix or array of float64 with int32 or int64
// indices is read in place; anything else is described for the gateway's
// message, with the conversion that would make it one.
TValue read_x(py::handle value, py::list &keep)
{
    if (!py::isinstance<py::array>(value) && !py::hasattr(value, "format")) {
        TValue v;
        v.className = type_name(value);
        return v;
    }
    if (py::isinstance<py::array>(value)) {
        TValue v = read_dense(value, keep);
        v.kind = TKind::Other;
        v.values = nullptr;
        v.hint = " Make it sparse with scipy.sparse.csc_matrix(X).";
        return v;
    }
    TValue v;
    const py::tuple shape = value.attr("shape");
    v.m = shape[0].cast<std::size_t>();
    v.n = shape[1].cast<std::size_t>();
    const std::string kindName = type_name(value);
    if (py::str(value.attr("format")).cast<std::string>() != "csc") {
        v.className = kindName;
        v.hint = " Convert it with X.tocsc().";
        return v;
    }
    const py::object data = value.attr("data"), indices = value.attr("indices"), indptr = value.attr("indptr");
    if (!py::isinstance<py::array>(data) || !py::isinstance<py::array>(indices) ||
        !py::isinstance<py::array>(indptr)) {
        v.className = kindName + " whose data, indices or indptr is not a numpy array";
        v.hint = " Set X.data, X.indices and X.indptr to numpy arrays.";
        return v;
    }
    v.kind = TKind::Sparse;
    v.data = py::reinterpret_borrow<py::array>(data);
    v.indices = py::reinterpret_borrow<py::array>(indices);
    v.indptr = py::reinterpret_borrow<py::array>(indptr);
    const py::dtype dt = v.data.dtype();
    if (!is_float64(dt)) {
        v.className = kindName + " of " + dtype_name(dt);
        v.hint = " Convert it with X.astype(numpy.float64).";
        return v;
    }
    const int width = index_width(v.indices.dtype());
    if (width == 0 || width != index_width(v.indptr.dtype())) {
        v.kind = TKind::Other;
        v.className = kindName + " with " + dtype_name(v.indices.dtype()) + " indices and " +
                      dtype_name(v.indptr.dtype()) + " column starts";
        v.hint = " Give X.indices and X.indptr one dtype, int32 or int64.";
        return v;
    }
    const auto contiguous = [](const py::array &a) {
        return a.ndim() == 1 && (a.flags() & py::array::c_style);
    };
    if (!contiguous(v.data) || !contiguous(v.indices) || !contiguous(v.indptr)) {
        v.kind = TKind::Other;
        v.className = kindName + " with non-contiguous arrays";
        v.hint = " Make its arrays contiguous with X.copy().";
        return v;
    }
    v.isDouble = true;
    v.className = kindName;
    v.width = width;
    v.values = static_cast<double *>(const_cast<void *>(v.data.data()));
    return v;
}

// A scipy.sparse matrix can be given any arrays: the gateways read only
// valid ones (the column starts rising from 0 to at most the slots, the row
// indices of the stored entries inside the rows). Checked without the
// interpreter lock; returns the fault, empty for a valid pattern.
template <class Index>
std::string pattern_fault(const TValue &v)
{
    const std::size_t slots = static_cast<std::size_t>(v.data.size());
    if (static_cast<std::size_t>(v.indices.size()) != slots)
        return "X.indices and X.data differ in length";
    if (static_cast<std::size_t>(v.indptr.size()) != v.n + 1)
        return "X.indptr does not have X.shape[1] + 1 elements";
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<Index>::max());
    if (v.m > limit || v.n > limit || slots > limit)
        return "X's sizes do not fit its index dtype";
    const Index *jc = static_cast<const Index *>(v.indptr.data());
    const Index *ir = static_cast<const Index *>(v.indices.data());
    if (jc[0] != 0)
        return "X.indptr does not start at 0";
    for (std::size_t c = 0; c < v.n; ++c)
        if (jc[c + 1] < jc[c])
            return "X.indptr decreases";
    const Index stored = jc[v.n];
    if (static_cast<std::size_t>(stored) > slots)
        return "X.indptr ends past the stored slots";
    const Index rows = static_cast<Index>(v.m);
    bool outside = false;
    for (Index i = 0; i < stored; ++i)
        outside |= ir[i] < 0 || ir[i] >= rows;
    if (outside)
        return "a row index of X lies outside its rows";
    return std::string();
}

template <class Index>
void fill(TArray<Index> &a, const TValue &v)
{
    a.kind = v.kind;
    a.isDouble = v.isDouble;
    a.m = v.m;
    a.n = v.n;
    a.className = v.className;
    a.values = v.values;
    if (v.width == static_cast<int>(sizeof(Index))) {
        a.ir = static_cast<Index *>(const_cast<void *>(v.indices.data()));
        a.jc = static_cast<Index *>(const_cast<void *>(v.indptr.data()));
        a.nzmax = static_cast<Index>(v.data.size());
    }
}

TError classify(const TModuleError &e)
{
    const std::string id = e.identifier;
    const std::string text = e.what();
    if (id.size() >= 12 && id.compare(id.size() - 12, 12, ":outOfMemory") == 0)
        return TError::Memory;
    if (id.empty())
        return text == "Error creating thread." ? TError::Runtime : TError::Value;
    // The class checks say what the argument must be: "must be a real ...",
    // "must be a non-empty real ..."; the others are about sizes and values.
    if (text.find(" must be a real ") != std::string::npos ||
        text.find(" must be a non-empty real ") != std::string::npos)
        return TError::Type;
    return TError::Value;
}

[[noreturn]] void raise(TError type, const std::string &message)
{
    switch (type) {
    case TError::Type: throw py::type_error(message);
    case TError::Memory: PyErr_SetString(PyExc_MemoryError, message.c_str()); throw py::error_already_set();
    case TError::Runtime: throw std::runtime_error(message);
    default: throw py::value_error(message);
    }
}

template <class Index>
py::array take_array(THeap<Index> &storage, std::size_t n)
{
    Index *p = storage.release();
    py::capsule owner(p, [](void *q) { std::free(q); });
    return py::array(py::dtype::of<Index>(), {static_cast<py::ssize_t>(n)}, {}, p, owner);
}

// The sparse result as a new object of X's class: X's attributes (shape and
// the like: the pattern is X's), then the result's own arrays.
template <class Index>
py::object sparse_result(py::handle X, TArray<Index> &r)
{
    const std::size_t slots = static_cast<std::size_t>(r.nzmax);
    const std::size_t stored = static_cast<std::size_t>(r.jc[r.n]);
    // Slots past the stored entries: zero, so that a result never holds
    // undefined values.
    for (std::size_t i = stored; i < slots; ++i)
        r.values[i] = 0.0;
    py::handle cls = py::type::handle_of(X);
    py::object result = cls.attr("__new__")(cls);
    result.attr("__dict__").attr("update")(X.attr("__dict__"));
    result.attr("data") = take_array(r.ownValues, slots);
    result.attr("indices") = take_array(r.ownIr, slots);
    result.attr("indptr") = take_array(r.ownJc, r.n + 1);
    return result;
}

struct TEntry {
    const char *module;
    TGateway<int32_t> narrow;
    TGateway<int64_t> wide;
};
const TEntry kObsresid = {"obsresid", obsresid_i32, obsresid_i64};
const TEntry kObsresidvar = {"obsresidvar", obsresidvar_i32, obsresidvar_i64};
const TEntry kObscenter = {"obscenter", obscenter_i32, obscenter_i64};

// Runs the gateway of width Index on the values, nlhs results; returns them.
template <class Index>
py::object run(const TEntry &entry, TGateway<Index> gateway, int nlhs, py::handle X,
               const std::vector<TValue> &values)
{
    TCall<Index> call(entry.module);
    call.inputs.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        fill(call.inputs[i], values[i]);
        if (values[i].isScalar)
            call.inputs[i].values = const_cast<double *>(&values[i].scalar);
        call.prhs.push_back(&call.inputs[i]);
    }
    call.plhs.assign(static_cast<std::size_t>(nlhs), nullptr);

    TCallError failure{TError::Value, std::string()};
    bool failed = false;
    std::string hint;
    {
        py::gil_scoped_release unlocked;
        if (values[0].width == static_cast<int>(sizeof(Index))) {
            const std::string fault = pattern_fault<Index>(values[0]);
            if (!fault.empty()) {
                failed = true;
                failure.message = std::string(entry.module) + ":X: X is not a valid CSC matrix: " + fault +
                                  ". X.check_format() tells more.";
            }
        }
        if (!failed) {
            TCall<Index> *previous = current_call<Index>();
            current_call<Index>() = &call;
            try {
                gateway(nlhs, call.plhs.data(), static_cast<int>(call.prhs.size()), call.prhs.data());
            } catch (const TModuleError &e) {
                failed = true;
                failure.type = classify(e);
                const std::string prefix = e.identifier.empty() ? std::string(entry.module) : e.identifier;
                failure.message = prefix + ": " + e.what();
                if (e.identifier == std::string(entry.module) + ":X")
                    hint = values[0].hint;
                else if (e.identifier == std::string(entry.module) + ":numThreads")
                    hint = values.back().hint;
            } catch (const std::bad_alloc &) {
                failed = true;
                failure.type = TError::Memory;
                failure.message = std::string(entry.module) + ":outOfMemory: Out of memory for the results.";
            }
            current_call<Index>() = previous;
        }
    }
    if (failed)
        raise(failure.type, failure.message + hint);

    py::object err = sparse_result(X, *call.plhs[0]);
    if (nlhs < 2)
        return err;
    return py::make_tuple(err, call.plhs[1]->values[0]);
}

py::object dispatch(const TEntry &entry, int nlhs, py::handle X, std::vector<TValue> &values)
{
    if (values[0].width == 4)
        return run<int32_t>(entry, entry.narrow, nlhs, X, values);
    return run<int64_t>(entry, entry.wide, nlhs, X, values);
}

py::object obsresid(py::handle X, py::handle A, py::handle S, py::handle numThreads)
{
    py::list keep;
    std::vector<TValue> values;
    values.reserve(4);
    values.push_back(read_x(X, keep));
    values.push_back(read_dense(A, keep));
    values.push_back(read_dense(S, keep));
    values.push_back(read_thread_count(numThreads));
    return dispatch(kObsresid, 1, X, values);
}

py::object obsresidvar(py::handle X, py::handle A, py::handle S, py::handle varS, py::handle varA,
                       py::handle numThreads)
{
    py::list keep;
    std::vector<TValue> values;
    values.reserve(6);
    values.push_back(read_x(X, keep));
    values.push_back(read_dense(A, keep));
    values.push_back(read_dense(S, keep));
    values.push_back(read_dense(varS, keep));
    values.push_back(read_dense(varA, keep));
    values.push_back(read_thread_count(numThreads));
    return dispatch(kObsresidvar, 2, X, values);
}

py::object obscenter(py::handle X, py::handle Mu)
{
    py::list keep;
    std::vector<TValue> values;
    values.reserve(2);
    values.push_back(read_x(X, keep));
    values.push_back(read_dense(Mu, keep));
    return dispatch(kObscenter, 1, X, values);
}

} // namespace
} // namespace obs_py

#define OBS_PY_STRING_(text) #text
#define OBS_PY_STRING(text) OBS_PY_STRING_(text)

PYBIND11_MODULE(_obsmex, m)
{
    m.doc() = "The residual modules over scipy.sparse CSC matrices (see the obsmex package).";
    m.attr("__version__") = OBS_PY_STRING(OBS_PY_VERSION);
    m.def("obsresid", &obs_py::obsresid, py::arg("X"), py::arg("A"), py::arg("S"),
          py::arg("num_threads") = 1);
    m.def("obsresidvar", &obs_py::obsresidvar, py::arg("X"), py::arg("A"), py::arg("S"),
          py::arg("varS") = py::none(), py::arg("varA") = py::none(), py::arg("num_threads") = 1);
    m.def("obscenter", &obs_py::obscenter, py::arg("X"), py::arg("Mu"));
}
