// The parameterised problem-table tests: one case per problem and mode, and
// a summary table printed when the test program ends. Every run is also held
// to its committed path (iterations and evaluation counts), see check_path.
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
// Runs the case, records it for the summary and checks the outcome and the
// path (run "<mode>").
void check_case(const problem_case &c);
// The same with the library's forward-difference gradients (grobfd, grcnfd)
// in place of the analytic ones, final tolerance 1e-5 (run "<mode> fd").
void check_case_fd(const problem_case &c);

// The path a solve took: the iterations, the library's own evaluation
// counters and the calls each of the four callbacks received. The solver is
// deterministic, so a change in any of these is a change in the algorithm.
struct run_path {
    long iterations = 0;
    long ncallf = 0, ncallg = 0;
    long nobjfun = 0, nconfun = 0, nobjgrad = 0, ncongrad = 0;
};

// Compares the observed path of a run, named by problem and run, with its row
// in tests/support/expected_paths.inc; a run without a row fails as well.
// With KORVA_WRITE_PATHS=<file> in the environment nothing is compared: the
// observed row is merged into that file instead (see expected_paths.inc).
void check_path(const std::string &problem, const std::string &run, const run_path &observed);

#endif
