// The set-up's own routines: argument checking and the starting point on the
// linear constraints. The records they share with the iteration are in
// engine_records.h, the iteration's routines in iteration.h.
#ifndef KORVA_INTERNAL_H
#define KORVA_INTERNAL_H

#include "engine_records.h"
#include "iteration.h"

// A copy of the state of the last solve that ended on this thread, for
// tests and diagnostics.
const solve_state &last_solve_state();

// ------------------------------------------------------------ entry side

// The arguments the checks look at, with the expanded counts.
struct input_check {
    int nnl, nparam, nobj, objmesh, nineq, neq, neqn, linmesh, nlmesh, mode;
    double eps, infbnd;
};
void check_input(solve_state &st, const input_check &in, var_rec *vars, int *absval,
                 int *nonmono_digit);

// Moves x onto the bounds and the nlin linear constraints block[1..nlin]
// (of dm, the sizes nparam, nnl, neq and neqn are read).
void linfeas_start(solve_state &st, const dims &dm, int nlin, var_rec *vars, con_rec *block,
                   const callbacks &cb);

#endif
