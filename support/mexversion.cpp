// Version stamp of the Linux builds: mexVersion tells the host which gateway
// interface the module was built for.
#include "mex.h"

namespace {
const char *const version = "MATLAB R14 native";
}

extern "C" const char *mexVersion(void) { return version; }
