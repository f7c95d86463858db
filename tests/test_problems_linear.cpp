// Minimax and single-objective problems with bounds and linear constraints
// only: each must reach its published optimum in every mode that applies,
// with every accepted iterate feasible.
#include <gtest/gtest.h>

#include "problem_cases.h"

namespace {

class LinearProblems : public ::testing::TestWithParam<problem_case> {};

TEST_P(LinearProblems, ReachesPublishedOptimum)
{
    check_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, LinearProblems, ::testing::ValuesIn(cases_of(linear_problems())),
                         case_name);

// Forward-difference gradients from the library, first mode of each problem.
class LinearProblemsFd : public ::testing::TestWithParam<problem_case> {};

TEST_P(LinearProblemsFd, ReachesPublishedOptimumWithDifferenceGradients)
{
    check_case_fd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, LinearProblemsFd, ::testing::ValuesIn(first_mode_cases(linear_problems())),
                         case_name);

} // namespace
