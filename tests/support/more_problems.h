// The table of the robustness benchmark: published problems with nonlinear
// constraints, run side by side by several solvers.
//
// It holds the entries of nonlinear_problems() with 4 to 15 variables or
// more than one objective, and HS64, followed by further Hock-Schittkowski
// problems with nonlinear constraints. The further problems are kept out of the
// pinned correctness tables; they follow the same conventions
// (problems.h): constraints numbered nonlinear inequalities, linear
// inequalities, nonlinear equalities, linear equalities, each as g(x) <= 0
// or h(x) = 0, and exact gradients by forward-mode differentiation.
#ifndef KORVA_TEST_MORE_PROBLEMS_H
#define KORVA_TEST_MORE_PROBLEMS_H

#include <vector>

#include "problems.h"

const std::vector<test_problem> &robust_table();

#endif
