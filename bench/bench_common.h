// What the benchmark programs share: the processors a measurement runs on,
// the clock and the statistics, the machine's triad bandwidth and
// multiply-add rate, the generated problems, and the timing of a module call
// through the stand-in host's loader less the host's creation of the result.
#ifndef OBS_BENCH_COMMON_H
#define OBS_BENCH_COMMON_H

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mex.h"
#include "standin_loader.h"

namespace obsbench {

using standin::Array;

// The processors the program may run on, as it started (set by
// init_processors), and the one a measurement on one thread runs on (the
// first of them unless set otherwise).
extern cpu_set_t g_processors;
extern int g_oneProcessor;
void init_processors();

// What a measurement on `threads` threads runs on: one thread on
// g_oneProcessor (so that its time is not a mix of processors whose speeds
// may differ), more on all of them (the modules' workers inherit the calling
// thread's set).
void run_on(int threads);

double now();

struct TStats {
    double median = 0, min = 0, max = 0;
};
TStats stats(std::vector<double> t);

// Runs f on `threads` threads, each given its index; returns the wall time.
double on_threads(int threads, const std::function<void(int)> &f);

// Memory bandwidth in bytes/s of a[i] = b[i] + q*c[i] on `threads` threads.
double triad_bandwidth(int threads, size_t elements, int reps);
// Multiply-adds per second (separate multiply and add) on `threads` threads.
double muladd_rate(int threads, long iterations);

// Problems: fixed seeds, rows ascending within each column.
struct TSize {
    size_t m, n, k;
    double density;
};

struct TProblem {
    TSize size;
    Array X, A, S, varS, varA, Mu;
    size_t nnz = 0;
};

TProblem make_problem(const TSize &size, std::uint64_t seed);
std::string size_name(const TSize &s);

// Bytes one obsresid call must move at least: per entry the value and row
// index read, the row index written by the pattern copy and the result
// written; the column starts read and written; A and S read once.
double resid_bytes(const TSize &size, double nnz);

bool exists(const std::string &path);
// DIR/name.mexa64, or DIR/name/name.mexa64 as in the build tree.
std::string module_path(const std::string &dir, const char *name);

// A warm-up call, then `reps` timed calls less hostSeconds each.
TStats time_module(int reps, const standin::Module &mod, int nlhs,
                   const std::vector<const mxArray *> &args, double hostSeconds);
// Median time the host takes to create a result of X's pattern.
double host_creation(int reps, const mxArray *X);
// The time of creating a result of X's pattern, right before the call.
double host_creation_once(const mxArray *X);

// A comma-separated list of positive integers (at most 100000), after
// `first` when it is not 0: thread counts start with 1, the single pass that
// the others are compared with. False, and `values` unchanged, for any other
// text.
bool parse_list(const char *list, std::vector<int> &values, int first);

} // namespace obsbench

#endif
