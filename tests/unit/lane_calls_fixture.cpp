// A kernel over lanes kept out of its path entry (noinline), which the lane
// call check must report: compiled for the build's own target, it takes the
// vector lanes of the path across that boundary.
#include "lanes.h"

struct TOutOfLine {
    template <class L>
    __attribute__((noinline)) static void Twice(double *x)
    {
        L v;
        v.Load(x);
        v += v;
        v.Store(x);
    }
    template <class L>
    OBS_ON_PATH static void Run(double *x)
    {
        Twice<L>(x);
    }
};

void twice_out_of_line(double *x) { obs_kernels::RunOnPath<TOutOfLine>(obs_kernels::FastestPath(), x); }
