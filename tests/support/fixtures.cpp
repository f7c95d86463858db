/*
 * Keeps one global solver state and rebuilds it between tests. The real work array hangs off that
 * state by a bare pointer, so it has to be released before a reset.
 */
#include "fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

solve_state solver_state;

void reset_solver_state()
{
    solver_state = solve_state{};
    solver_state.set.outfile = stdout;
    solver_state.set.errfile = stderr;
    solver_state.set.epsmac = std::ldexp(1.0, -51);
    solver_state.set.epsmac100 = 100.0 * solver_state.set.epsmac;
    solver_state.set.sqrteps = std::sqrt(solver_state.set.epsmac);
    solver_state.set.infbnd = 1.0e10;
    solver_state.set.objeps = solver_state.set.objrep = solver_state.set.gLgeps = -1.0;
}

void start_iteration_state(int ldwork)
{
    // Must come before the reset, which overwrites the pointer without freeing what it points to.
    free_dv(solver_state.work.qp_dwork);
    reset_solver_state();
    solver_state.set.pfreq = 1;
    solver_state.flag.iterating = 1;
    solver_state.work.qp_dwork = make_dv(ldwork);
    solver_state.work.qp_ldwork = ldwork;
}

void free_state_dwork()
{
    free_dv(solver_state.work.qp_dwork);
    solver_state.work.qp_dwork = nullptr;
}

void free_test_cons(int ncon, con_rec *cs)
{
    free_cons(ncon, cs);
}

std::vector<int> master_con_order(int nnl, int nineq, int neqn, int neq, int feasible)
{
    int ncon = nineq + neq;
    // With nnl = 1, nineq = 3, neqn = 1, neq = 2 the result is 0 1 4 2 3 5 0 when feasible is set,
    // and 0 2 3 5 0 0 0 otherwise.
    std::vector<int> order(1, 0);
    if (feasible) {
        for (int k = 1; k <= nnl; k++) order.push_back(k);
        for (int k = 1; k <= neqn; k++) order.push_back(nineq + k);
    }
    for (int k = nnl + 1; k <= nineq; k++) order.push_back(k);
    for (int k = nineq + neqn + 1; k <= ncon; k++) order.push_back(k);
    order.resize(ncon + 2, 0);
    return order;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test comes first because the unsigned subtraction would wrap for a shorter s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
