// The parameterised problem-table tests: one case per problem and mode, and
// a summary table printed when the test program ends.
#ifndef KORVA_TEST_PROBLEM_CASES_H
#define KORVA_TEST_PROBLEM_CASES_H

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

struct problem_case {
    const test_problem *p;
    int mode;
};

// How GoogleTest shows a case in its messages.
void PrintTo(const problem_case &c, std::ostream *os);

// Every problem of the table with every mode it lists.
std::vector<problem_case> cases_of(const std::vector<test_problem> &table);
// Every problem of the table with the first mode it lists.
std::vector<problem_case> first_mode_cases(const std::vector<test_problem> &table);
// Test name: problem and mode, e.g. "CB2_110".
std::string case_name(const ::testing::TestParamInfo<problem_case> &info);
// Runs the case, records it for the summary and checks the outcome.
void check_case(const problem_case &c);
// The same with the library's forward-difference gradients (grobfd, grcnfd)
// in place of the analytic ones, final tolerance 1e-5.
void check_case_fd(const problem_case &c);

#endif
