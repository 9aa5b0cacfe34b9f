// The native Octave entry of one module, included by the entry source that
// the build generates per module: it defines OBS_MODULE (the module's name)
// and obs_help_text (the help file's text), then includes this file. The
// entry hands its arguments to the module's own gateway through the adapter
// and returns what the gateway stored in plhs.
#ifndef OBS_OCTAVE_ENTRY_H
#define OBS_OCTAVE_ENTRY_H

#include <octave/defun-dld.h>

#include "octave_host.h"

#define OBS_ENTRY_STRING_(name) #name
#define OBS_ENTRY_STRING(name) OBS_ENTRY_STRING_(name)
// The indirection expands OBS_MODULE before DEFUN_DLD pastes it into names.
#define OBS_DEFINE_ENTRY(name) DEFUN_DLD(name, args, nargout, obs_help_text)

// Built with hidden symbols by default, the file exports its entry alone.
#pragma GCC visibility push(default)
OBS_DEFINE_ENTRY(OBS_MODULE)
{
    TCall call(OBS_ENTRY_STRING(OBS_MODULE), args, nargout);
    mexFunction(nargout, call.plhs.data(), static_cast<int>(args.length()), call.prhs.data());
    return call.results();
}
#pragma GCC visibility pop

#endif
