// The four IEEE rounding modes, and a scope that computes in one of them on
// the calling thread (the modules look at the mode once per call).
#ifndef OBS_ROUNDING_MODES_H
#define OBS_ROUNDING_MODES_H

#include <gtest/gtest.h>

#include <cfenv>

namespace obstest {

struct RoundingMode {
    const char *name;
    int mode;
};

inline const RoundingMode kRoundingModes[] = {{"toNearest", FE_TONEAREST},
                                              {"upward", FE_UPWARD},
                                              {"downward", FE_DOWNWARD},
                                              {"towardZero", FE_TOWARDZERO}};

class InRoundingMode {
public:
    explicit InRoundingMode(int mode) : saved_(std::fegetround())
    {
        EXPECT_EQ(std::fesetround(mode), 0);
        EXPECT_EQ(std::fegetround(), mode);
    }
    ~InRoundingMode() { std::fesetround(saved_); }
    InRoundingMode(const InRoundingMode &) = delete;
    InRoundingMode &operator=(const InRoundingMode &) = delete;

private:
    int saved_;
};

} // namespace obstest

#endif
