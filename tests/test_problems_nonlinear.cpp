// Nonlinear programs and minimax problems with nonlinear inequality and
// equality constraints: each must reach its published optimum in every mode
// that applies; once past phase 1 every accepted iterate must satisfy all
// inequalities.
#include <gtest/gtest.h>

#include "problem_cases.h"

namespace {

class NonlinearProblems : public ::testing::TestWithParam<problem_case> {};

TEST_P(NonlinearProblems, ReachesPublishedOptimum)
{
    check_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, NonlinearProblems,
                         ::testing::ValuesIn(cases_of(nonlinear_problems())), case_name);

// Forward-difference gradients from the library, first mode of each problem.
class NonlinearProblemsFd : public ::testing::TestWithParam<problem_case> {};

TEST_P(NonlinearProblemsFd, ReachesPublishedOptimumWithDifferenceGradients)
{
    check_case_fd(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, NonlinearProblemsFd, ::testing::ValuesIn(first_mode_cases(nonlinear_problems())),
                         case_name);

} // namespace
