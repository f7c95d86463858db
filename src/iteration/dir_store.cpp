// Storage of the direction subproblems: allocated once per solve, grown
// only when a subproblem holds more rows than any before it.
#include "iteration.h"
#include "qp_solve.h"

// The solver's workspace for row capacity cap: its documented minimum for
// qmat of order ncols, with as many rows as the capacity, and room at the end
// for the factorisation the d0 problem keeps for the correction.
static int dwork_size(int ncols, int cap)
{
    return (3 * ncols * ncols) / 2 + 10 * ncols + 2 * cap + 1 + (int)qp_keep_size(ncols);
}

static void alloc_rows(solve_state &st, dir_store &q, int cap)
{
    q.row_cap = cap;
    // rowmat heads one block with cst and lam.
    const int dlen[] = {cap * q.ncols, cap, cap + 2 * q.ncols};
    double **const dvec[] = {&q.rowmat, &q.cst, &q.lam};
    make_dv_group(3, dlen, dvec);
    q.rowmat++; // 0-based column-major block; element 0 of the vector is unused
    q.row_rec = make_iv(cap);
    st.work.qp_ldwork = dwork_size(q.ncols, cap);
    if (st.work.qp_ldwork < q.min_ldwork) st.work.qp_ldwork = q.min_ldwork;
    st.work.qp_dwork = make_dv(st.work.qp_ldwork);
    q.factor_nvars = 0; // a new workspace keeps no factorisation
}

static void free_rows(solve_state &st, dir_store &q)
{
    if (q.rowmat != nullptr) free_dv(q.rowmat - 1); // cst and lam with it
    free_iv(q.row_rec);
    free_dv(st.work.qp_dwork);
    q.rowmat = q.cst = q.lam = nullptr;
    q.row_rec = nullptr;
    st.work.qp_dwork = nullptr;
}

void dir_store_init(solve_state &st, dir_store &q, int nparam, int rows, int nlist, int nobj,
                    int ntrial, int neqn)
{
    q.nparam = nparam;
    q.ncols = nparam + 1;
    q.rowmat = nullptr;
    q.min_ldwork = 0;
    q.qmat_hess = false;
    alloc_rows(st, q, rows > 1 ? rows : 1);
    // The vectors of fixed length share one block per type (qmat and list
    // head them).
    const int dlen[] = {q.ncols * q.ncols, q.ncols, q.ncols, q.ncols,
                        ntrial > q.ncols ? ntrial : q.ncols, nobj, nparam, nparam, nparam};
    double **const dvec[] = {&q.qmat, &q.lo, &q.hi, &q.lin, &q.xtrial,
                             &q.fval_x, &q.hd0, &q.gdiff, &q.d0copy};
    make_dv_group(9, dlen, dvec);
    const int ilen[] = {nlist, nlist};
    int **const ivec[] = {&q.list, &q.front_marks};
    make_iv_group(2, ilen, ivec);
    // The multiplier estimate solves a problem in the neqn multipliers with
    // the same workspaces.
    q.min_ldwork = (3 * neqn * neqn) / 2 + 10 * neqn + 2;
    if (st.work.qp_ldwork < q.min_ldwork) {
        free_dv(st.work.qp_dwork);
        st.work.qp_ldwork = q.min_ldwork;
        st.work.qp_dwork = make_dv(st.work.qp_ldwork);
    }
    st.work.qp_liwork = q.ncols > neqn ? q.ncols : neqn;
    st.work.qp_iwork = make_iv(st.work.qp_liwork);
}

void dir_store_reserve(solve_state &st, dir_store &q, int rows)
{
    if (rows <= q.row_cap) return;
    int cap = 2 * q.row_cap;
    if (cap < rows) cap = rows;
    free_rows(st, q);
    alloc_rows(st, q, cap);
}

void dir_store_free(solve_state &st, dir_store &q)
{
    free_rows(st, q);
    free_dv(q.qmat);  // with the other vectors of its group
    free_iv(q.list);  // likewise
    free_iv(st.work.qp_iwork);
    st.work.qp_iwork = nullptr;
    st.work.qp_liwork = 0;
}

void dir_store_hess(dir_store &q, double **hess)
{
    int n = q.ncols, np = q.nparam;
    for (int r = 1; r <= np; r++) {
        const double *hr = hess[r];
        double *col = q.qmat + r; // column-major: element (r, c) at (c-1)*n + r
        for (int c = 1; c <= np; c++) col[(c - 1) * n] = hr[c];
    }
    for (int k = 1; k <= n; k++) {
        q.qmat[(n - 1) * n + k] = 0.0;
        q.qmat[(k - 1) * n + n] = 0.0;
    }
}

void dir_store_diag(dir_store &q, double w)
{
    int n = q.ncols;
    q.qmat_hess = false;
    for (int k = 1; k <= n * n; k++) q.qmat[k] = 0.0;
    for (int i = 1; i < n; i++) q.qmat[(i - 1) * n + i] = w;
}
