// Moves a starting point that violates bounds or linear constraints to the
// nearest point (Euclidean norm) that satisfies all of them, by one QP.
#include <cmath>
#include <cstdio>

#include "korva_internal.h"
#include "qp_solve.h"

// User index of constraint p of the linear block: the linear inequalities
// keep their numbers, the linear equalities sit behind the nonlinear ones.
static int block_index(solve_state &st, int p, int nnl, int neqn)
{
    int k = nnl + p;
    return k <= st.set.nineq ? k : k + neqn;
}

// The storage of the nearest-point QP: its Hessian H, its rows K (at least
// one), the step d, the step's bounds lo and hi, the linear term c, the
// multipliers lam and the row constants b.
struct nearest_work {
    double **H;
    double **K;
    double *d;
    double *lo;
    double *hi;
    double *c;
    double *lam;
    double *b;
};

// The QP for the step to the nearest point of the bounds and linear
// constraints, and the move there (inform stays 1 when there is none).
static void nearest_point(solve_state &st, const dims &dm, int nlin, var_rec *vars,
                          con_rec *block, const callbacks &cb, nearest_work &w)
{
    const int nparam = dm.nparam, nnl = dm.nnl, neq = dm.neq, neqn = dm.neqn;
    const int nlin1 = nlin > 1 ? nlin : 1;
    double *x = vars->x;
    // bounds of the step
    for (int i = 1; i <= nparam; i++) {
        w.lo[i] = vars->xlow[i] - x[i];
        w.hi[i] = vars->xupp[i] - x[i];
        w.c[i] = 0.0;
    }
    // rows in reverse order, so the linear equalities come first
    for (int r = 1; r <= nlin; r++) {
        int q = nlin + 1 - r;
        w.b[r] = -block[q].value;
        for (int i = 1; i <= nparam; i++) w.K[r][i] = -block[q].grad[i];
    }
    // identity Hessian (nearest point), zero start
    set_diag(nparam, 1.0, w.H);
    for (int i = 1; i <= nparam; i++) w.d[i] = 0.0;
    // the Hessian is given as G itself; column-major copies for the solver
    st.work.qp_iwork[1] = 1;
    double *qmat = flat_colmajor(nparam, w.H, nparam);
    double *rowmat = flat_colmajor(nparam, w.K, nlin1);
    // solve for the step
    int nrows = nlin, neqrows = neq - neqn, ldrows = nlin1, nvars = nparam,
        ldqmat = nparam, nmults = nlin1 + 2 * nparam, qpstat = 0;
    double tol = st.set.epsmac;
    qp_solve(&nrows, &neqrows, &ldrows, &nvars, &ldqmat, &nmults, qmat, w.c + 1, rowmat,
             w.b + 1, w.lo + 1, w.hi + 1, w.d + 1, w.lam + 1, &qpstat, st.work.qp_dwork + 1,
             &st.work.qp_ldwork, st.work.qp_iwork + 1, &st.work.qp_liwork,
             &tol);
    // release the column-major copies
    free_flat(qmat);
    free_flat(rowmat);
    // move to the feasible point and refresh the linear constraints (a value
    // that is not finite there ends the solve), or report
    if (qpstat == 0) {
        for (int i = 1; i <= nparam; i++) x[i] = x[i] + w.d[i];
        mark_new_point();
        st.flag.inform = 0;
        for (int p = 1; p <= nlin; p++) {
            cb.confun(nparam, block_index(st, p, nnl, neqn), x + 1, &block[p].value, cb.userdata);
            if (!std::isfinite(block[p].value)) st.flag.inform = KORVA_NOT_FINITE;
        }
    } else if (st.flag.inform == KORVA_LINEAR_INFEASIBLE && st.set.plevel != 0) {
        fprintf(st.set.outfile, "\n Error: No feasible point is found for the");
        fprintf(st.set.outfile, " linear constraints.\n");
    }
}

void linfeas_start(solve_state &st, const dims &dm, int nlin, var_rec *vars, con_rec *block,
                   const callbacks &cb)
{
    // The sizes by their short names; K has at least one row.
    const int nparam = dm.nparam, nnl = dm.nnl, neqn = dm.neqn;
    const int nlin1 = nlin > 1 ? nlin : 1;

    double *x = vars->x;
    // storage
    nearest_work w;
    w.H = make_dm(nparam, nparam);
    w.K = make_dm(nlin1, nparam);
    w.d = make_dv(nparam);
    w.lo = make_dv(nlin + nparam);
    w.hi = make_dv(nlin + nparam);
    w.c = make_dv(nparam);
    w.lam = make_dv(nlin + 2 * nparam + 1);
    w.b = make_dv(nlin);
    // failure until the QP succeeds
    st.flag.inform = KORVA_LINEAR_INFEASIBLE;
    // gradients at the current point; one that is not finite ends the solve
    int bad = 0;
    for (int p = 1; p <= nlin; p++) {
        st.work.fdbase = block[p].value;
        cb.congrad(nparam, block_index(st, p, nnl, neqn), x + 1, block[p].grad + 1, cb.confun,
                   cb.userdata);
        if (any_not_finite(nparam, block[p].grad)) bad = 1;
    }
    if (bad)
        st.flag.inform = KORVA_NOT_FINITE;
    else
        nearest_point(st, dm, nlin, vars, block, cb, w);
    // release the storage
    free_dm(nparam, w.H);
    free_dm(nlin1, w.K);
    free_dv(w.d);
    free_dv(w.lo);
    free_dv(w.hi);
    free_dv(w.c);
    free_dv(w.lam);
    free_dv(w.b);
}
