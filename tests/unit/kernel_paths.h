// What the kernel suites share: the vector paths each case runs on, the index
// types each suite is typed over, and a conversion of index vectors.
#ifndef OBS_KERNEL_PATHS_H
#define OBS_KERNEL_PATHS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lanes.h"
#include "test_support.h"

namespace obstest {

struct Path {
    const char *name;
    obs_kernels::TPath path;
};

inline const Path kPaths[] = {{"portable", obs_kernels::kPortablePath},
                              {"sse2", obs_kernels::kSse2Path},
                              {"avx2", obs_kernels::kAvx2Path},
                              {"neon", obs_kernels::kNeonPath}};

inline bool runs(const Path &p) { return obs_kernels::PathAvailable(p.path); }

using IndexTypes = ::testing::Types<std::int32_t, std::uint32_t, std::int64_t, std::uint64_t>;

template <class Index>
std::vector<Index> as_index(const std::vector<mwIndex> &v)
{
    return std::vector<Index>(v.begin(), v.end());
}

} // namespace obstest

#endif
