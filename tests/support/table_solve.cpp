/*
 * Copies a problem's start and bounds into vectors for the engine to work on, leaving the shared
 * table entry unchanged.
 */
#include "table_solve.h"

#include <algorithm>

table_solve::table_solve(const test_problem &prob) : p(prob)
{
    int ncon = ncon_of(p);
    x = p.x0;
    f.assign(std::max(p.nf, 1), 0.0);
    // Without constraints one element remains, so data() is not null.
    g.assign(std::max(ncon, 1), 0.0);
    mult.assign(p.nparam + ncon + p.nf, 0.0);
    xl = p.xlow;
    xu = p.xupp;
    a.nparam = p.nparam;
    a.nf = p.nf;
    a.nnl = p.nnl;
    a.nineq = p.nineq;
    a.neqn = p.neqn;
    a.neq = p.neq;
    // The modes list must not be empty.
    a.mode = p.modes[0];
    a.maxiter = p.maxiter;
    a.infbnd = test_infbnd;
    a.eps = p.eps;
    a.eqtol = 1e-7;
    // Pointers are taken after all sizing, because reallocation would invalidate them.
    a.xlow = xl.data();
    a.xupp = xu.data();
    a.x = x.data();
    a.f = f.data();
    a.g = g.data();
    a.mult = mult.data();
    a.objfun = p.objfun;
    a.confun = p.confun;
    a.objgrad = p.objgrad;
    a.congrad = p.congrad;
}
