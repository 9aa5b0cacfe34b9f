// One call of a module through its native entry: the argument wrappers, the
// result slots the gateway fills and the results it creates. The entry makes
// one TCall, passes prhs and plhs to the gateway and returns results(); the
// wrappers are freed with the TCall, also when an error unwinds the call.
#ifndef OBS_OCTAVE_HOST_H
#define OBS_OCTAVE_HOST_H

#include <memory>
#include <vector>

#include <octave/oct.h>

// Octave's headers name a class mxArray of their own: here the arrays are
// TOctaveArray by name.
#define OBS_OCTAVE_HOST_IMPLEMENTATION
#include "mex.h"

struct TCall {
    TCall(const char *module, const octave_value_list &args, int nargout);
    ~TCall();
    TCall(const TCall &) = delete;
    TCall &operator=(const TCall &) = delete;

    // The results plhs[0 .. max(nargout, 1) - 1] as Octave values, handed
    // over without a copy.
    octave_value_list results();

    const char *name;
    TCall *previous;
    std::vector<std::unique_ptr<TOctaveArray>> inputs;
    std::vector<std::unique_ptr<TOctaveArray>> made;
    std::vector<const TOctaveArray *> prhs;
    std::vector<TOctaveArray *> plhs;
};

#endif
