// Dense convex QP solver: calling contract.
//
// qp_solve finds x minimising  1/2 x'Gx + d'x  subject to
//     a_j'x + c_j  = 0   j = 1..neqrows          (equality rows first)
//     a_j'x + c_j >= 0   j = neqrows+1..nrows
//     lo_i <= x_i <= hi_i
// by a dual active-set method. G (qmat) must be symmetric and stored whole;
// when it is not positive definite enough a multiple of the identity is added
// internally (the caller is not told). Absent bounds are passed as values of
// large magnitude.
//
// Storage: plain arrays indexed from 0 here (element 1 of the contract is
// index 0). Matrices are column-major: G(i,j) = qmat[(i-1) + (j-1)*ldqmat],
// the coefficient of variable i in row j is rowmat[(j-1) + (i-1)*ldrows].
//
// Constraint numbering (multipliers and active list), every constraint read
// as n_k'x >= r_k:
//     k = 1..m            row k             n_k =  a_k    r_k = -c_k
//     k = m+i             lower bound x_i   n_k =  e_i    r_k =  lo_i
//     k = m+n+i           upper bound x_i   n_k = -e_i    r_k = -hi_i
// lam[k-1] is the multiplier of constraint k; at the solution
//     (G + sigma I) x + d = sum_k lam_k n_k.
//
// Workspace minima:
//     ldwork >= (3*ldqmat*ldqmat)/2 + 10*ldqmat + nrows + ldrows + 1
//     liwork >= nvars,   nmults >= nrows + 2*nvars.
// iwork[0] on entry: 1 qmat holds G itself and is factorised; 2 the same,
// and the factorisation is kept in the last qp_keep_size(ldqmat)
// entries of dwork (when ldwork exceeds the minimum by that much); 0 those
// entries hold the factorisation of this same G (same nvars and ldqmat)
// from a call with 2, which is used instead of factorising again. On success
// iwork[0..nactive-1] holds the active constraint indices and
// dwork[ldrows .. ldrows+nactive-1] their multipliers.
//
// The solver allocates nothing; it keeps no state of its own between calls
// but what the caller's workspaces hold.
#ifndef KORVA_QP_SOLVE_H
#define KORVA_QP_SOLVE_H

enum qp_result {
    qp_ok = 0,            // solution found
    qp_toomany = 1,       // iteration limit 40*(m+n) exceeded
    qp_inaccurate = 2,    // accuracy test failed after the refinement pass
    qp_nospace = 5,       // ldwork, liwork or nmults too small
    qp_inconsistent = 10  // 10 + k: constraint k cannot be satisfied
};

// Doubles a kept factorisation takes at the end of dwork: the multiplier
// area, T, R, the saved diagonal and the shift.
inline long qp_keep_size(int ldqmat)
{
    long L = ldqmat;
    return L + L * L + L * (L + 3) / 2 + L + 1;
}

void qp_solve(int *nrows, int *neqrows, int *ldrows, int *nvars, int *ldqmat,
              int *nmults, double *qmat, double *qlin, double *rowmat,
              double *rowcst, double *lo, double *hi, double *sol, double *lam,
              int *qpstat, double *dwork, int *ldwork, int *iwork, int *liwork,
              double *tol);

#endif
