// Dense convex QP solver: front end. Checks the work arrays, stores the row
// constants in the form the core uses, runs the core and spreads the
// multipliers of the active constraints into the caller's vector.
#include "qp_solve.h"

#include <cmath>
#include <cstddef>

#include "qp_core.h"

void qp_solve(int *nrows, int *neqrows, int *ldrows, int *nvars, int *ldqmat,
              int *nmults, double *qmat, double *qlin, double *rowmat,
              double *rowcst, double *lo, double *hi, double *sol, double *lam,
              int *qpstat, double *dwork, int *ldwork, int *iwork, int *liwork,
              double *tol)
{
    int m = *nrows, n = *nvars, L = *ldqmat, ldr = *ldrows;

    // A zero last corner of qmat becomes tol, so that a variable without
    // curvature in the last place does not shift the whole diagonal. qmat
    // holds n columns, so the corner (L,L) exists only when L = n; with
    // L > n it lies beyond the array and would not take part in the solve
    // anyway, and it is left alone.
    double t = *tol;
    if (L >= 1 && L <= n) {
        double &corner = qmat[(std::size_t)(L - 1) + (std::size_t)(L - 1) * L];
        if (corner == 0.0) corner = t;
    }

    // iwork(1): 1 (or any value but 0 and 2) qmat holds G, factorise it; 2
    // factorise it and keep the factorisation at the end of dwork; 0 the end
    // of dwork holds the factorisation of this same G from a call with 2.
    // Keeping needs room beyond the minimum; without it the solver
    // factorises.
    const int flag = iwork[0];

    // Iteration limit.
    int itmax = 40 * (m + n);

    // Lengths of the work arrays.
    if (*ldwork < (3 * L * L) / 2 + 10 * L + m + ldr + 1 || *liwork < n ||
        *nmults < m + 2 * n) {
        *qpstat = qp_nospace;
        return;
    }

    // Row j reads a_j'x >= -c_j.
    for (int j = 0; j < m; j++) dwork[j] = -rowcst[j];

    // Run the core; its work area follows the row constants.
    double *work = dwork + ldr;
    const long minimum = (3 * L * L) / 2 + 10 * L + m + ldr + 1;
    const long keep = qp_keep_size(L);
    double *store = *ldwork - minimum >= keep ? dwork + (*ldwork - keep) : nullptr;
    qp_factor_mode mode = flag == 2 ? qp_factor_save : flag == 0 ? qp_factor_reuse : qp_factor_make;
    int nactive = 0, status = 0;
    if (n >= qp_wide_from)
        qp_wide::qp_core(n, m, *neqrows, ldr, L, rowmat, dwork, qlin, qmat, lo, hi, sol,
                         &nactive, iwork, itmax, t, &status, work, mode, store);
    else
        qp_core(n, m, *neqrows, ldr, L, rowmat, dwork, qlin, qmat, lo, hi, sol,
                &nactive, iwork, itmax, t, &status, work, mode, store);

    // Translate the core's status; on success spread the multipliers into lam.
    *qpstat = qp_ok;
    if (status == 1) {
        *qpstat = qp_toomany;
        return;
    }
    // Data that are not numbers compare false everywhere, so the core can end
    // "optimal" with a NaN solution: report that as an inaccurate solve.
    if (status == 0)
        for (int i = 0; i < n; i++)
            if (!std::isfinite(sol[i])) status = 2;
    if (status == 2) {
        *qpstat = qp_inaccurate;
        return;
    }
    if (status < 0) {
        *qpstat = qp_inconsistent - status;
        return;
    }
    for (int k = 0; k < *nmults; k++) lam[k] = 0.0;
    for (int i = 0; i < nactive; i++) lam[iwork[i] - 1] = work[i];
}
