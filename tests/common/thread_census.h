// How many threads this process has, for checks that a call leaves no thread
// running.
#ifndef OBS_THREAD_CENSUS_H
#define OBS_THREAD_CENSUS_H

#include <cstddef>

namespace obstest {

// Threads of this process now.
size_t threads_alive();

// A thread that has been joined can stay listed for a moment after
// pthread_join returns. The count once two readings a millisecond apart agree;
// and whether the count comes down to at most `count` within two seconds
// (only a count that stays higher is a thread left running).
size_t threads_settled();
bool threads_settle_to(size_t count);

} // namespace obstest

#endif
