// Least-squares estimate of the multipliers of the nonlinear equalities:
// mu minimises |hvec + sum_i mu_i a_i|^2, a_i the signed gradient of
// equality i, solved as the bound-constrained QP
//     min 1/2 mu'G mu + c'mu,  G_ij = a_i'a_j,  c_i = a_i'hvec,
// with the bounds at +-infbnd.
#include "iteration.h"
#include "qp_solve.h"

void est_mult(solve_state &st, const dims &dm, const con_rec *cs, hess_work &hw,
              est_mult_call &e)
{
    // The sizes and storage this routine works with, by their short names.
    const int nparam = dm.nparam, neqn = dm.neqn;
    const double infbnd = st.set.infbnd;
    double **const work_mat = hw.est_mat;
    const double *const hvec = hw.hvec;
    double *const psmu = hw.psmu, *const qmat = hw.est_qmat, *const lam = hw.est_lam;
    double *const c = e.c, *const lo = e.lo, *const hi = e.hi;
    int *const qpfail = &e.qpfail;

    int nineq = st.set.nineq;

    // Normal equations of the least-squares problem, bounds, start.
    for (int i = 1; i <= neqn; i++) {
        const double *ai = cs[nineq + i].grad;
        lo[i] = -infbnd;
        hi[i] = infbnd;
        c[i] = dot_dv(nparam, ai, hvec);
        psmu[i] = 0.0;
        for (int j = i; j <= neqn; j++) {
            double g = dot_dv(nparam, ai, cs[nineq + j].grad);
            work_mat[i][j] = g;
            work_mat[j][i] = g;
        }
    }

    // Solve. The QP multipliers are not wanted; they go to lam. The shared workspaces are sized for the direction
    // subproblems; with more equalities than those leave room for, the
    // solve gets workspaces of its own instead of failing for space.
    int nrows = 0;
    int neqrows = 0;
    int ldrows = 1;
    int nvars = neqn;
    int ldqmat = neqn;
    int nmults = 2 * neqn;
    for (int j = 1; j <= neqn; j++)
        for (int i = 1; i <= neqn; i++) qmat[(j - 1) * neqn + i] = work_mat[i][j];
    double rowmat[1] = {0.0};
    double rowcst[1] = {0.0};

    int need_d = (3 * ldqmat * ldqmat) / 2 + 10 * ldqmat + nrows + ldrows + 1;
    double *dwork = st.work.qp_dwork;
    int ldwork = st.work.qp_ldwork;
    double *own_dwork = nullptr;
    if (dwork == nullptr || ldwork < need_d) {
        own_dwork = make_dv(need_d);
        dwork = own_dwork;
        ldwork = need_d;
    }
    int *iwork = st.work.qp_iwork;
    int liwork = st.work.qp_liwork;
    int *own_iwork = nullptr;
    if (iwork == nullptr || liwork < nvars) {
        own_iwork = make_iv(nvars);
        iwork = own_iwork;
        liwork = nvars > 0 ? nvars : 1;
    }

    iwork[1] = 1;
    qp_solve(&nrows, &neqrows, &ldrows, &nvars, &ldqmat, &nmults, qmat + 1, c + 1,
             rowmat, rowcst, lo + 1, hi + 1, psmu + 1, lam + 1, qpfail,
             dwork + 1, &ldwork, iwork + 1, &liwork, &st.set.epsmac);

    // qpfail carries the solver's result; lam is dropped.
    free_dv(own_dwork);
    free_iv(own_iwork);
}
