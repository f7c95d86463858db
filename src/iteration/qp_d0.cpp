// The quadratic program for the SQP direction d0 and for the second-order
// correction dtilde.
//
// Variables: the step delta (nparam entries) and, when more than one objective
// row is present, the level t as variable nparam+1. Rows, in the solver's
// order: the selected constraints (the constraint part of the list read from
// its last entry to its first, so that the linear equalities put last by the
// caller become the leading equality rows), then one row f_k + grad f_k'delta
// - fref <= t per selected objective, then in the absolute-value mode the
// mirrored rows -(f_k + grad f_k'delta) - fref <= t.
#include <cmath>

#include "iteration.h"
#include "qp_solve.h"

// True when constraint k is a mesh point of a sequentially related set that
// is not in the active subset; such a point gets no row.
static bool inactive_mesh_con(solve_state &st, int k, const con_rec *cs, int nnl, int nlmesh,
                              int linmesh)
{
    int nineq = st.set.nineq;
    bool mesh = (k > nnl - nlmesh && k <= nnl) ||
                (k > nineq - linmesh && k <= nineq);
    return mesh && cs[k].active == 0;
}

// Whether the objective at list position j (list entry k) gets a row: every
// entry in the leading nf_list - objmesh positions, and every entry whose
// active flag is set.
static bool objective_taken(int j, int k, int nf_list, int objmesh,
                            const obj_rec *os)
{
    return j <= nf_list - objmesh || os[k].active != 0;
}

void qp_d0(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
           dir_store &qp, double **hess, qp_d0_call &c)
{
    // The sizes and values this call works with, by their short names.
    const int nparam = dm.nparam, objmesh = dm.objmesh, neq = dm.neq, neqn = dm.neqn;
    const int linmesh = dm.linmesh, nlmesh = dm.nlmesh, nnl = dm.nnl, feasible = dm.feasible;
    int nvars = c.nvars;
    const int nf_list = c.nf_list, nf_rows = c.nf_rows, nl_last = c.nl_last;
    const int ng_list = c.ng_list, ntot = c.ntot, corr = c.corr;
    const double fref = c.fref, margin = c.margin;
    const eq_margin_cap *const eq_cap = c.eq_cap;
    double *const dout = c.dout;
    int *const qpfail = &c.qpfail;
    var_rec *const vars = pr.vars;
    obj_rec *const os = pr.os;
    con_rec *const cs = pr.cs;
    const double *const d = it.d, *const grdpsf = it.grdpsf;

    const int *list = qp.list;
    double *x = vars->x;

    // Bounds of the step, shifted by d for the correction, and the linear
    // term less the penalty gradient.
    for (int i = 1; i <= nparam; i++) {
        double s = (corr == 1) ? d[i] : 0.0;
        qp.lo[i] = vars->xlow[i] - x[i] - s;
        qp.hi[i] = vars->xupp[i] - x[i] - s;
        qp.lin[i] = qp.lin[i] - grdpsf[i];
    }

    // The level variable is free.
    if (nf_rows > 1) {
        qp.lo[nparam + 1] = -st.set.infbnd;
        qp.hi[nparam + 1] = st.set.infbnd;
    }

    // Rows the subproblem takes: the listed constraints outside the inactive
    // mesh points, and p objective rows (twice p in the absolute-value mode).
    // p is nomega - objmesh + nf_list when the active flags of the listed mesh
    // points agree with nomega; counting the selection itself keeps the
    // mirrored rows exactly p rows below their originals whatever list the
    // caller hands in.
    int r0 = 0;
    for (int j = 1; j <= ng_list; j++)
        if (!inactive_mesh_con(st, list[ng_list + 1 - j], cs, nnl, nlmesh, linmesh)) r0++;
    int p = 0;
    bool absval = nf_rows > nf_list;
    if (nf_rows > 1)
        for (int j = 1; j <= nf_list; j++)
            if (objective_taken(j, list[ng_list + j], nf_list, objmesh, os)) p++;
    dir_store_reserve(st, qp, r0 + (absval ? 2 * p : p));

    // Constraint rows: g_k + grad g_k'delta <= sigma, as the solver row
    // -grad g_k'delta + (sigma - g_k) >= 0.
    int r = 0;
    for (int j = 1; j <= ng_list; j++) {
        int k = list[ng_list + 1 - j];
        if (inactive_mesh_con(st, k, cs, nnl, nlmesh, linmesh)) continue;
        r++;
        qp.row_rec[r] = k;
        double sigma = margin;
        if (feasible == 0 || j <= neq - neqn ||
            (j > neq && j <= ng_list - nl_last))
            sigma = 0.0;
        // Robust mode: the margin is a distance in x, so a nonlinear
        // inequality's row asks for margin times its gradient norm, whatever
        // its scale.
        if (st.set.robust && sigma != 0.0 && k <= nnl)
            sigma *= std::fmin(1.0, std::sqrt(dot_dv(nparam, cs[k].grad, cs[k].grad)));
        // A nonlinear equality's margin costs its penalty P_i times the
        // margin in the merit function; the robust mode keeps that cost
        // within the budget the correction was given.
        if (eq_cap != nullptr && sigma != 0.0 && k > st.set.nineq && k <= st.set.nineq + neqn) {
            double cap = eq_cap->budget / eq_cap->penalty[k - st.set.nineq];
            if (-sigma > cap) sigma = -cap;
        }
        qp.cst[r] = sigma - cs[k].value;
        for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) = -cs[k].grad[i];
        if (nf_rows > 1) dir_row(qp, r, nparam + 1) = 0.0;
    }

    // Objective part.
    if (nf_rows == 1) {
        for (int i = 1; i <= nparam; i++) qp.lin[i] += os[1].grad[i];
    } else if (nf_rows > 1) {
        for (int j = 1; j <= nf_list; j++) {
            int k = list[ng_list + j];
            if (!objective_taken(j, k, nf_list, objmesh, os)) continue;
            r++;
            qp.row_rec[r] = k;
            qp.cst[r] = fref - os[k].value;
            for (int i = 1; i <= nparam; i++) dir_row(qp, r, i) = -os[k].grad[i];
            dir_row(qp, r, nparam + 1) = 1.0;
            if (absval) {
                qp.cst[r + p] = os[k].value + fref;
                for (int i = 1; i <= nparam; i++) dir_row(qp, r + p, i) = os[k].grad[i];
                dir_row(qp, r + p, nparam + 1) = 1.0;
            }
        }
        qp.lin[nparam + 1] = 1.0;
        if (absval) r += p;
    }
    int m = r;

    // Solve. The d0 problem keeps its factorisation of the Hessian; the
    // correction, with the same Hessian, reuses it when it has as many
    // variables (its storage may have grown since, which drops it).
    bool reuse = corr != 0 && qp.factor_nvars == nvars;

    // Quadratic term: hess with a zero row and column for the level
    // variable (the solver regularises the zero corner). The solver hands
    // qmat back as it got it, the corner aside, which it sets the same way
    // each time; a correction that reuses the factorisation finds the same
    // Hessian still there unless the d1 problem has been solved since.
    if (!(reuse && qp.qmat_hess)) dir_store_hess(qp, hess);

    for (int i = 1; i <= nvars; i++) dout[i] = 0.0;
    if (corr == 0)
        st.work.qp_iwork[1] = 2;
    else
        st.work.qp_iwork[1] = reuse ? 0 : 1;
    int neqrows = neq - neqn;
    int ldqmat = nparam + 1;
    int ldrows = qp.row_cap;
    int nmults = m + 2 * nvars;
    qp_solve(&m, &neqrows, &ldrows, &nvars, &ldqmat, &nmults, qp.qmat + 1, qp.lin + 1,
             qp.rowmat, qp.cst + 1, qp.lo + 1, qp.hi + 1, dout + 1, qp.lam + 1, qpfail,
             st.work.qp_dwork + 1, &st.work.qp_ldwork, st.work.qp_iwork + 1, &st.work.qp_liwork, &st.set.epsmac);

    qp.factor_nvars = corr == 0 && *qpfail == 0 ? nvars : 0;
    qp.qmat_hess = true;

    // Nothing to read back after a failure or for the correction.
    if (*qpfail != 0 || corr == 1) return;

    double *qp_lam = qp.lam;
    // Multipliers of d0.
    // Bound multipliers start at zero.
    for (int i = 1; i <= nvars; i++) vars->mult[i] = 0.0;
    // With sequentially related sets, unselected mesh points end with 0.
    if (linmesh + nlmesh != 0)
        for (int k = 1; k <= ng_list; k++) cs[k].mult = 0.0;
    // Likewise the objective mesh points.
    if (objmesh != 0)
        for (int k = 1; k <= nf_list; k++) {
            os[k].mult = 0.0;
            os[k].mult2 = 0.0;
        }
    // Bounds: a lower bound reports a negative multiplier, an upper bound
    // a positive one.
    for (int i = 1; i <= nvars; i++) {
        if (qp_lam[m + i] != 0.0)
            qp_lam[m + i] = -qp_lam[m + i];
        else
            qp_lam[m + i] = qp_lam[m + nvars + i];
        vars->mult[i] = qp_lam[m + i];
    }
    // Objectives; in the absolute-value mode mult is lambda(f) -
    // lambda(-f) and mult2 is lambda(-f).
    if (ntot > ng_list + nvars) {
        for (int j = 1; j <= p; j++) {
            int k = qp.row_rec[r0 + j];
            if (!absval) {
                os[k].mult = qp_lam[m - p + j];
            } else {
                os[k].mult = qp_lam[m - 2 * p + j] - qp_lam[m - p + j];
                os[k].mult2 = qp_lam[m - p + j];
            }
        }
    }
    // Constraints.
    for (int j = 1; j <= r0; j++) cs[qp.row_rec[j]].mult = qp_lam[j];
}
