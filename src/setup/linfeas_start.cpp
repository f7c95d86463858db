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
    return k <= st.nineq ? k : k + neqn;
}

// The QP for the step to the nearest point of the bounds and linear
// constraints, and the move there (inform stays 1 when there is none).
static void nearest_point(solve_state &st, int nparam, int nnl, int neq, int neqn, int nlin,
                          int nlin1, var_rec *vars, con_rec *block, korva_fun confun,
                          double **H, double **K, double *d, double *lo, double *hi,
                          double *c, double *lam, double *b)
{
    double *x = vars->x;
    // bounds of the step
    for (int i = 1; i <= nparam; i++) {
        lo[i] = vars->xlow[i] - x[i];
        hi[i] = vars->xupp[i] - x[i];
        c[i] = 0.0;
    }
    // rows in reverse order, so the linear equalities come first
    for (int r = 1; r <= nlin; r++) {
        int q = nlin + 1 - r;
        b[r] = -block[q].value;
        for (int i = 1; i <= nparam; i++) K[r][i] = -block[q].grad[i];
    }
    // identity Hessian (nearest point), zero start
    set_diag(nparam, 1.0, H);
    for (int i = 1; i <= nparam; i++) d[i] = 0.0;
    // the Hessian is given as G itself; column-major copies for the solver
    st.qp_iwork[1] = 1;
    double *qmat = flat_colmajor(nparam, H, nparam);
    double *rowmat = flat_colmajor(nparam, K, nlin1);
    // solve for the step
    int nrows = nlin, neqrows = neq - neqn, ldrows = nlin1, nvars = nparam,
        ldqmat = nparam, nmults = nlin1 + 2 * nparam, qpstat = 0;
    double tol = st.epsmac;
    qp_solve(&nrows, &neqrows, &ldrows, &nvars, &ldqmat, &nmults, qmat, c + 1, rowmat,
             b + 1, lo + 1, hi + 1, d + 1, lam + 1, &qpstat, st.qp_dwork + 1,
             &st.qp_ldwork, st.qp_iwork + 1, &st.qp_liwork,
             &tol);
    // release the column-major copies
    free_flat(qmat);
    free_flat(rowmat);
    // move to the feasible point and refresh the linear constraints (a value
    // that is not finite there ends the solve), or report
    if (qpstat == 0) {
        for (int i = 1; i <= nparam; i++) x[i] = x[i] + d[i];
        mark_new_point();
        st.inform = 0;
        for (int p = 1; p <= nlin; p++) {
            confun(nparam, block_index(st, p, nnl, neqn), x + 1, &block[p].value, vars->userdata);
            if (!std::isfinite(block[p].value)) st.inform = KORVA_NOT_FINITE;
        }
    } else if (st.inform == KORVA_LINEAR_INFEASIBLE && st.plevel != 0) {
        fprintf(st.outfile, "\n Error: No feasible point is found for the");
        fprintf(st.outfile, " linear constraints.\n");
    }
}

void linfeas_start(solve_state &st, int nparam, int nnl, int neq, int neqn, int nlin,
                   int nlin1, var_rec *vars, con_rec *block, korva_fun confun,
                   korva_grad congrad)
{
    double *x = vars->x;
    // storage
    double **H = make_dm(nparam, nparam);
    double **K = make_dm(nlin1, nparam);
    double *d = make_dv(nparam);
    double *lo = make_dv(nlin + nparam);
    double *hi = make_dv(nlin + nparam);
    double *c = make_dv(nparam);
    double *lam = make_dv(nlin + 2 * nparam + 1);
    double *b = make_dv(nlin);
    // failure until the QP succeeds
    st.inform = KORVA_LINEAR_INFEASIBLE;
    // gradients at the current point; one that is not finite ends the solve
    int bad = 0;
    for (int p = 1; p <= nlin; p++) {
        st.fdbase = block[p].value;
        congrad(nparam, block_index(st, p, nnl, neqn), x + 1, block[p].grad + 1, confun,
                vars->userdata);
        if (any_not_finite(nparam, block[p].grad)) bad = 1;
    }
    if (bad)
        st.inform = KORVA_NOT_FINITE;
    else
        nearest_point(st, nparam, nnl, neq, neqn, nlin, nlin1, vars, block, confun, H, K, d,
                      lo, hi, c, lam, b);
    // release the storage
    free_dm(nparam, H);
    free_dm(nlin1, K);
    free_dv(d);
    free_dv(lo);
    free_dv(hi);
    free_dv(c);
    free_dv(lam);
    free_dv(b);
}
