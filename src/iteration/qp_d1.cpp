// The quadratic program for the feasible direction d1.
//
// Variables: the step delta (nparam entries) and the level gamma as variable
// nparam+1. Every linearised nonlinear constraint must stay at or below
// gamma, the linear ones at or below 0; gamma is minimised together with a
// proximity term 1/2 w |delta - d0|^2 (monotone line search, w = 0.1, with the
// linearised objective maxima held at the same level) or 1/2 w |delta|^2
// (nonmonotone line search, w = 3.0, no objective rows).
#include "korva_internal.h"
#include "qp_solve.h"

static bool inactive_mesh_con(solve_state &st, int k, const con_rec *cs, int nnl, int nlmesh,
                              int linmesh)
{
    int nineq = st.nineq;
    bool mesh = (k > nnl - nlmesh && k <= nnl) ||
                (k > nineq - linmesh && k <= nineq);
    return mesh && cs[k].active == 0;
}

static bool inactive_mesh_obj(int j, const obj_rec *os, int nobj, int objmesh)
{
    return j > nobj - objmesh && os[j].active == 0;
}

void qp_d1(solve_state &st, int nparam, int nvars, int nobj, int nobj_rows, int objmesh,
           int nnl, int neq, int neqn, int nclist, int linmesh, int nlmesh,
           int ldrows, int *qpfail, int nonmono, var_rec *vars, double *d0,
           obj_rec *os, double fmax, double *grdpsf, con_rec *cs,
           double *qp_lin, double *qp_lo, double *qp_hi, double *qp_lam,
           double **hess_pad, double *dout)
{
    double *x = vars->x;
    bool absval = nobj_rows > nobj;

    // Row capacity: only the active mesh points get rows. p, the number
    // of objective rows, is nomega - objmesh + nobj when the active flags
    // agree with nomega; it is counted from the flags themselves, and so
    // is the floor of the capacity, so that counts which disagree with the
    // flags can never misplace the mirrored rows or write past the row
    // matrix.
    int ncon_rows = 0;
    for (int k = 1; k <= nclist; k++)
        if (!inactive_mesh_con(st, k, cs, nnl, nlmesh, linmesh)) ncon_rows++;
    int p = 0;
    if (nonmono == 0)
        for (int j = 1; j <= nobj; j++)
            if (!inactive_mesh_obj(j, os, nobj, objmesh)) p++;
    int needed = ncon_rows;
    if (nonmono == 0) needed += (nobj == 0) ? 1 : (absval ? 2 * p : p);
    int ldr = ldrows;
    if (linmesh + nlmesh != 0) ldr += st.nxi - linmesh - nlmesh;
    if (nonmono == 0 && objmesh != 0)
        ldr += (absval ? 2 : 1) * (st.nomega - objmesh);
    if (ldr < needed) ldr = needed;
    if (ldr < 1) ldr = 1;
    double **rows = make_dm(ldr, nparam + 1);
    double *cst = make_dv(ldr);
    int *row_rec = make_iv(ldr);

    // Proximity weight.
    double w = (nonmono == 0) ? 0.1 : 3.0;

    // Bounds and linear term.
    for (int i = 1; i <= nparam; i++) {
        qp_lo[i] = vars->xlow[i] - x[i];
        qp_hi[i] = vars->xupp[i] - x[i];
        qp_lin[i] = (nonmono == 0) ? -w * d0[i] : 0.0;
    }
    qp_lo[nparam + 1] = -st.infbnd;
    qp_hi[nparam + 1] = st.infbnd;
    qp_lin[nparam + 1] = 1.0;

    // Constraint rows, records in descending index order: linear
    // equalities first (the equality rows), then the nonlinear
    // equalities, the linear and the nonlinear inequalities. Only the
    // nonlinear ones are measured against gamma.
    int r = 0;
    for (int j = 1; j <= nclist; j++) {
        int k = nclist + 1 - j;
        if (inactive_mesh_con(st, k, cs, nnl, nlmesh, linmesh)) continue;
        r++;
        cst[r] = -cs[k].value;
        for (int i = 1; i <= nparam; i++) rows[r][i] = -cs[k].grad[i];
        bool nonlinear = (j > neq - neqn && j <= neq) || j > nclist - nnl;
        rows[r][nparam + 1] = nonlinear ? 1.0 : 0.0;
        row_rec[r] = k;
    }
    int r0 = r;

    // Objective rows (monotone line search only).
    bool mirrored = false;
    if (nonmono == 0) {
        for (int j = 1; j <= nobj; j++) {
            if (inactive_mesh_obj(j, os, nobj, objmesh)) continue;
            r++;
            cst[r] = fmax - os[j].value;
            for (int i = 1; i <= nparam; i++) rows[r][i] = grdpsf[i] - os[j].grad[i];
            rows[r][nparam + 1] = 1.0;
            if (absval) {
                for (int i = 1; i <= nparam; i++)
                    rows[r + p][i] = os[j].grad[i] + grdpsf[i];
                rows[r + p][nparam + 1] = 1.0;
                cst[r + p] = fmax + os[j].value;
                mirrored = true;
            }
        }
        if (nobj == 0) {
            r++;
            cst[r] = fmax;
            for (int i = 1; i <= nparam; i++) rows[r][i] = grdpsf[i];
            rows[r][nparam + 1] = 1.0;
        }
    }

    // Quadratic term w*I on delta, zero on gamma (regularised by the
    // solver).
    set_diag(nparam + 1, w, hess_pad);
    hess_pad[nparam + 1][nparam + 1] = 0.0;

    // Solve.
    for (int i = 1; i <= nparam + 1; i++) dout[i] = 0.0;
    st.qp_iwork[1] = 1;
    int m = mirrored ? r + p : r;
    int neqrows = neq - neqn;
    int nv = nparam + 1; // delta and gamma; equals nvars
    (void)nvars;
    int ldqmat = nparam + 1;
    int nmults = m + 2 * nv;
    double *qmat = flat_colmajor(nparam + 1, hess_pad, nparam + 1);
    double *rowmat = flat_colmajor(nparam + 1, rows, ldr);
    qp_solve(&m, &neqrows, &ldr, &nv, &ldqmat, &nmults, qmat, qp_lin + 1,
             rowmat, cst + 1, qp_lo + 1, qp_hi + 1, dout + 1, qp_lam + 1, qpfail,
             st.qp_dwork + 1, &st.qp_ldwork,
             st.qp_iwork + 1, &st.qp_liwork,
             &st.epsmac);
    free_flat(qmat);
    free_flat(rowmat);
    free_dm(ldr, rows);
    free_dv(cst);

    // Mark the constraint mesh points that bound d1; the flags are
    // cleared by the active-set update, never here.
    if (linmesh + nlmesh != 0)
        for (int j = 1; j <= r0; j++)
            if (qp_lam[j] > 0.0) cs[row_rec[j]].d1_flag = 1;
    free_iv(row_rec);
}
