// Counting one kind of call (thread creations, or joins) and failing it on
// request, for the fault tests: kept by the stand-in threads library and by
// the test binaries' own thread hooks.
//
//   const long k = creations.count();   // where the call is counted
//   if (creations.fails(k)) ...         // where its failure is reported
#ifndef OBS_CALL_FAULTS_H
#define OBS_CALL_FAULTS_H

#include <atomic>

struct TCallFaults {
    std::atomic<long> calls{0};
    std::atomic<long> failAt{0}; // the number of the call that fails; 0: none
    std::atomic<bool> failEvery{false};

    // Counts a call; returns its number (1-based).
    long count() { return ++calls; }
    // Whether call k fails: every one while failEvery is on, else the planned
    // one (once).
    bool fails(long k)
    {
        if (failEvery.load())
            return true;
        if (failAt.load() != 0 && k == failAt.load()) {
            failAt = 0;
            return true;
        }
        return false;
    }
    // The k-th call from now on (1-based) fails; 0 disarms.
    void fail_at(long k) { failAt = k <= 0 ? 0 : calls.load() + k; }
};

#endif
