// Every published problem of the test tables with its known optimum, seen
// from a translation unit of the C++ interface (classic_bridge.h explains
// why such a unit cannot include problems.h). For the multistart tests and
// benchmark, which compare a single solve from the published start with
// solves from many starts, the tables also hold HS59, whose published start
// leads a local method to a local minimum.
#ifndef KORVA_TEST_GLOBAL_TABLES_H
#define KORVA_TEST_GLOBAL_TABLES_H

#include <string>
#include <vector>

#include "classic_bridge.h"

namespace classic {

struct known_problem {
    problem p;
    std::string table;   // "linear", "nonlinear", "robust" or "multiple minima"
    bool absval = false; // the objective is max_j |f_j|
    double fstar = 0.0;  // the published optimal value
    double ftol = 0.0;   // allowed |F - fstar| of a solve
};

// The linear and nonlinear correctness tables, then the entries of the
// robustness table not in them, then HS59; each problem once.
std::vector<known_problem> all_known_problems();
// The entry of that name; throws std::out_of_range when there is none.
known_problem known(const std::string &name);

} // namespace classic

#endif
