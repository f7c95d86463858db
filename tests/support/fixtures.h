// Set-up pieces shared by the tests that drive one internal routine on a
// hand-built problem: the solver state, the constraint records and the
// master order of the constraints.
#ifndef KORVA_TEST_FIXTURES_H
#define KORVA_TEST_FIXTURES_H

#include <string>
#include <vector>

#include "korva_internal.h"

// The state the tests hand to the routines they drive one at a time (a solve
// through the entry keeps its own; last_solve_state() shows it afterwards).
extern solve_state solver_state;

// Clears solver_state and gives it the machine constants (epsmac = 2^-51,
// epsmac100 and sqrteps derived from it), infbnd = 1e10 and output to
// stdout. Owns nothing: free any work arrays of the previous state first.
void reset_solver_state();

// For a fixture of one step of the iteration: frees the previous state's
// real work array, then reset_solver_state() with pfreq = 1, iterating = 1
// and a zero-filled real work array of ldwork elements.
void start_iteration_state(int ldwork);

// Frees the solver state's real work array and clears the pointer.
void free_state_dwork();

// Frees an array of ncon constraint records from make_cons and their
// gradients; a null array is left alone.
void free_test_cons(int ncon, con_rec *cs);

// The master order of the constraints as the main loop keeps it, 1-based
// (element 0 unused, one spare 0 at the end): nonlinear inequalities,
// nonlinear equalities, linear inequalities, linear equalities. Outside
// the feasible phase (feasible == 0) the nonlinear ones are left out.
std::vector<int> master_con_order(int nnl, int nineq, int neqn, int neq, int feasible);

// Whether s ends with tail.
bool ends_with(const std::string &s, const std::string &tail);

#endif
