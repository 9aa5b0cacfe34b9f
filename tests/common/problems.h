// The random problems the residual modules are tested on: shapes with empty
// columns at the start, the end and inside blocks, spare slots, and the
// degenerate sizes; and the thread-count arguments each is run with.
#ifndef OBS_PROBLEMS_H
#define OBS_PROBLEMS_H

#include <algorithm>
#include <optional>
#include <vector>

#include "test_support.h"

namespace obstest {

struct Shape {
    const char *name;
    size_t m, n, k;
    double density;
    std::vector<size_t> emptyColumns;
    size_t spare;
};

inline const std::vector<Shape> kShapes = {
    {"blocks_with_empty_columns", 9, 12, 3, 0.5, {0, 4, 5, 11}, 0},
    {"spare_slots", 13, 17, 4, 0.3, {0, 16}, 5},
    {"single_entry", 1, 1, 1, 1.0, {}, 0},
    {"single_column", 25, 1, 6, 0.6, {}, 2},
    {"no_components", 6, 5, 0, 0.5, {2}, 1},
    {"no_rows", 0, 5, 2, 0.0, {}, 0},
    {"no_columns", 6, 0, 2, 0.0, {}, 3},
    {"no_stored_entries", 8, 9, 2, 0.0, {}, 2},
    {"tall", 60, 7, 9, 0.2, {3}, 0},
};

// The thread-count argument: absent, or a double that the module truncates.
enum class Threads { None, One, Two, Three, NumCols, MoreThanCols, OnePointNine, TwoPointFive };

inline std::optional<double> thread_value(Threads t, size_t numCols)
{
    switch (t) {
    case Threads::None: return std::nullopt;
    case Threads::One: return 1.0;
    case Threads::Two: return 2.0;
    case Threads::Three: return 3.0;
    case Threads::NumCols: return static_cast<double>(std::max<size_t>(numCols, 1));
    case Threads::MoreThanCols: return static_cast<double>(numCols + 5);
    case Threads::OnePointNine: return 1.9;
    case Threads::TwoPointFive: return 2.5;
    }
    return std::nullopt;
}

inline const char *thread_name(Threads t)
{
    static const char *const names[] = {"none",         "one",          "two",
                                        "three",        "numCols",      "moreThanCols",
                                        "onePointNine", "twoPointFive"};
    return names[static_cast<int>(t)];
}

inline const auto kAllThreads =
    ::testing::Values(Threads::None, Threads::One, Threads::Two, Threads::Three, Threads::NumCols,
                      Threads::MoreThanCols, Threads::OnePointNine, Threads::TwoPointFive);

// X, A and S of one shape, from a seed of its own.
struct Problem {
    Sparse X;
    Dense A;
    Dense S;
};
inline Problem make_problem(size_t shapeIndex)
{
    const Shape &shape = kShapes[shapeIndex];
    auto rng = seeded_engine(1000 + shapeIndex);
    Problem p;
    p.X = random_sparse(rng, shape.m, shape.n, shape.density, shape.emptyColumns, shape.spare);
    p.A = random_dense(rng, shape.m, shape.k);
    p.S = random_dense(rng, shape.k, shape.n);
    return p;
}

} // namespace obstest

#endif
