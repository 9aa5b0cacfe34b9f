// Shared by the stand-in host libraries: the calling-thread check.
#ifndef OBS_STANDIN_HOST_INTERNAL_H
#define OBS_STANDIN_HOST_INTERNAL_H

namespace standin {
// Counts a host call made off the gateway's thread while a call is active.
void note_host_call();
} // namespace standin

#endif
