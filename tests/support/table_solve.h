// The engine's arguments for one solve of a table problem from its published
// start: the problem's sizes, first mode, iteration limit, tolerance and
// callbacks, infbnd test_infbnd and eqtol 1e-7, with the arrays the solve
// reads and writes owned by the record. A caller changes what it needs in
// `a` (mode, callbacks, print level, ...) before the call.
#ifndef KORVA_TEST_TABLE_SOLVE_H
#define KORVA_TEST_TABLE_SOLVE_H

#include <vector>

#include "korva_engine.h"
#include "problems.h"

struct table_solve {
    const test_problem &p;
    std::vector<double> x, f, g, mult, xl, xu;
    korva_args a;

    explicit table_solve(const test_problem &prob);
    table_solve(const table_solve &) = delete;  // a points into the vectors
    table_solve &operator=(const table_solve &) = delete;
};

#endif
