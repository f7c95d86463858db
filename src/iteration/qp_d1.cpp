// The quadratic program for the feasible direction d1.
//
// Variables: the step delta (nparam entries) and the level gamma as variable
// nparam+1. Every linearised nonlinear constraint must stay at or below
// gamma, the linear ones at or below 0; gamma is minimised together with a
// proximity term 1/2 w |delta - d0|^2 (monotone line search, w = 0.1, with the
// linearised objective maxima held at the same level) or 1/2 w |delta|^2
// (nonmonotone line search, w = 3.0, no objective rows).
#include <cmath>

#include "iteration.h"
#include "qp_solve.h"

static bool inactive_mesh_con(solve_state &st, int k, const con_rec *cs, int nnl, int nlmesh,
                              int linmesh)
{
    int nineq = st.set.nineq;
    bool mesh = (k > nnl - nlmesh && k <= nnl) ||
                (k > nineq - linmesh && k <= nineq);
    return mesh && cs[k].active == 0;
}

static bool inactive_mesh_obj(int j, const obj_rec *os, int nobj, int objmesh)
{
    return j > nobj - objmesh && os[j].active == 0;
}

void qp_d1(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
           dir_store &qp, double *dout, int *qpfail)
{
    // The sizes and values this call works with, by their short names; d0
    // is the direction the search direction holds.
    const int nparam = dm.nparam, nobj = dm.nobj, nobj_rows = dm.nobj_rows;
    const int objmesh = dm.objmesh, nnl = dm.nnl, neq = dm.neq, neqn = dm.neqn;
    const int nclist = dm.nclist, linmesh = dm.linmesh, nlmesh = dm.nlmesh;
    const int nonmono = st.set.nonmono;
    var_rec *const vars = pr.vars;
    obj_rec *const os = pr.os;
    con_rec *const cs = pr.cs;
    const double *const d0 = it.d, *const grdpsf = it.grdpsf;
    const double fmax = it.fmax;

    double *x = vars->x;
    bool absval = nobj_rows > nobj;

    // Rows: only the active mesh points get one. p, the number of objective
    // rows, is counted from the active flags themselves, so that the
    // mirrored rows always stand p rows below their originals.
    int ncon_rows = 0;
    for (int k = 1; k <= nclist; k++)
        if (!inactive_mesh_con(st, k, cs, nnl, nlmesh, linmesh)) ncon_rows++;
    int p = 0;
    if (nonmono == 0)
        for (int j = 1; j <= nobj; j++)
            if (!inactive_mesh_obj(j, os, nobj, objmesh)) p++;
    int needed = ncon_rows;
    if (nonmono == 0) needed += (nobj == 0) ? 1 : (absval ? 2 * p : p);
    dir_store_reserve(st, qp, needed);

    // Proximity weight.
    double w = (nonmono == 0) ? 0.1 : 3.0;

    // Bounds and linear term.
    for (int i = 1; i <= nparam; i++) {
        qp.lo[i] = vars->xlow[i] - x[i];
        qp.hi[i] = vars->xupp[i] - x[i];
        qp.lin[i] = (nonmono == 0) ? -w * d0[i] : 0.0;
    }
    qp.lo[nparam + 1] = -st.set.infbnd;
    qp.hi[nparam + 1] = st.set.infbnd;
    qp.lin[nparam + 1] = 1.0;

    // Constraint rows, records in descending index order: linear
    // equalities first (the equality rows), then the nonlinear
    // equalities, the linear and the nonlinear inequalities. Only the
    // nonlinear ones are measured against gamma.
    int r = 0;
    for (int j = 1; j <= nclist; j++) {
        int k = nclist + 1 - j;
        if (inactive_mesh_con(st, k, cs, nnl, nlmesh, linmesh)) continue;
        r++;
        qp.cst[r] = -cs[k].value;
        for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) = -cs[k].grad[i];
        bool nonlinear = (j > neq - neqn && j <= neq) || j > nclist - nnl;
        dir_row(qp, r, nparam + 1) = nonlinear ? 1.0 : 0.0;
        // Robust mode: a nonlinear inequality's row is measured as a
        // distance (divided by its gradient norm), so that d1 moves every
        // constraint alike whatever its scale.
        if (st.set.robust && nonmono == 1 && nonlinear && k <= nnl) {
            double gn = std::sqrt(dot_dv(nparam, cs[k].grad, cs[k].grad));
            if (gn > 0.0 && gn < 1.0) {
                qp.cst[r] /= gn;
                for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) /= gn;
            }
        }
        qp.row_rec[r] = k;
    }
    int r0 = r;

    // Objective rows (monotone line search only).
    bool mirrored = false;
    if (nonmono == 0) {
        for (int j = 1; j <= nobj; j++) {
            if (inactive_mesh_obj(j, os, nobj, objmesh)) continue;
            r++;
            qp.cst[r] = fmax - os[j].value;
            for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) = grdpsf[i] - os[j].grad[i];
            dir_row(qp, r, nparam + 1) = 1.0;
            if (absval) {
                for (int i = 1; i <= nparam; i++)
                    dir_row(qp, r + p, i) = os[j].grad[i] + grdpsf[i];
                dir_row(qp, r + p, nparam + 1) = 1.0;
                qp.cst[r + p] = fmax + os[j].value;
                mirrored = true;
            }
        }
        if (nobj == 0) {
            r++;
            qp.cst[r] = fmax;
            for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) = grdpsf[i];
            dir_row(qp, r, nparam + 1) = 1.0;
        }
    }

    // Quadratic term w*I on delta, zero on gamma (regularised by the
    // solver).
    dir_store_diag(qp, w);

    // Solve.
    for (int i = 1; i <= nparam + 1; i++) dout[i] = 0.0;
    st.work.qp_iwork[1] = 1;
    int m = mirrored ? r + p : r;
    int neqrows = neq - neqn;
    int nv = nparam + 1; // delta and gamma
    int ldqmat = nparam + 1;
    int ldrows = qp.row_cap;
    int nmults = m + 2 * nv;
    qp_solve(&m, &neqrows, &ldrows, &nv, &ldqmat, &nmults, qp.qmat + 1, qp.lin + 1,
             qp.rowmat, qp.cst + 1, qp.lo + 1, qp.hi + 1, dout + 1, qp.lam + 1, qpfail,
             st.work.qp_dwork + 1, &st.work.qp_ldwork, st.work.qp_iwork + 1, &st.work.qp_liwork, &st.set.epsmac);

    // Mark the constraint mesh points that bound d1; the flags are
    // cleared by the active-set update, never here.
    if (linmesh + nlmesh != 0)
        for (int j = 1; j <= r0; j++)
            if (qp.lam[j] > 0.0) cs[qp.row_rec[j]].d1_flag = 1;
}
