// Dense convex QP solver: the core (dual active-set iteration) and its
// linear algebra. Internal to the QP solver; qp_solve.h is the entry.
//
// Every constraint k is read as n_k'x >= r_k (equality for k <= meq):
//     k = 1..m          row k           n_k =  a_k   r_k = negcst(k)
//     k = m+i           lower bound     n_k =  e_i   r_k =  lo_i
//     k = m+n+i         upper bound     n_k = -e_i   r_k = -hi_i
//
// Layout of the core's workspace `work` (reals; offsets counted from 1, they
// depend only on the row capacity L of qmat so that one layout serves every
// n <= L):
//     amult   1                  L              multipliers of the active set
//     tmat    L+1                L*L            T, n x n, leading dimension n
//     rpack   L+L*L+1            L(L+3)/2       R packed by columns; the last n
//                                               entries hold the start vector
//     gvec    O+1                L              gradient / normal / R^-1 v
//     dsave   O+L+1              L              diagonal of G on entry
//     xref    O+2L+1             L              reference point of the
//                                               accuracy test
//     cscale  O+3L+1             m+n            row scale factors, then one
//                                               entry per variable's bounds
// with O = L + L*L + L(L+3)/2. A negative cscale entry marks an active
// constraint (for a bound entry: either bound of that variable).
//
// Storage in this file is 0-based: element p of a vector v (p = 1..) is
// v[p-1]; the accessors below do the shift for the matrices.
#ifndef KORVA_QP_CORE_H
#define KORVA_QP_CORE_H

#include <cmath>
#include <cstddef>

#include "qp_lanes.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The QP sources are compiled twice: as they are, for problems with few
// variables, and once more by qp_wide.cpp with the wider loop optimisations
// that pay on problems with many (qp_solve picks one by the number of
// variables, see qp_wide_from). Each compilation puts its routines in its
// own namespace. Neither reorders or contracts a floating-point operation,
// so both give the same results bit for bit.
#ifndef KORVA_QP_VARIANT
#define KORVA_QP_VARIANT qp_narrow
#endif

// How the factorisation of G is handled (qp_core below).
enum qp_factor_mode { qp_factor_make = 0, qp_factor_save = 1, qp_factor_reuse = 2 };

// Variables from which qp_solve uses the compilation for many variables.
constexpr int qp_wide_from = 16;

namespace KORVA_QP_VARIANT {

// The problem and the views of the workspace shared by the routines of the
// core during one solve.
struct qp_space {
    int n;               // number of variables
    int m;               // number of rows
    int meq;             // equality rows among them (the first meq)
    int ldrows;          // row capacity of rowmat
    int ldq;             // row capacity L of qmat
    const double *rowmat;
    const double *negcst;  // -c_j: row j reads a_j'x >= negcst(j)
    const double *qlin;
    double *qmat;        // G, shifted in place during the solve
    const double *lo;
    const double *hi;
    double *x;           // the iterate (the caller's sol)
    int *actidx;         // indices of the active constraints
    int nactive;
    double tol;
    double *amult;
    double *tmat;
    double *rpack;
    double *gvec;
    double *dsave;
    double *xref;
    double *cscale;
};

// Element (i,j) of G, 1-based.
inline double &qp_g(const qp_space &s, int i, int j)
{
    return s.qmat[(std::size_t)(i - 1) + (std::size_t)(j - 1) * s.ldq];
}

// Coefficient of variable i in row j, 1-based.
inline double qp_a(const qp_space &s, int j, int i)
{
    return s.rowmat[(std::size_t)(j - 1) + (std::size_t)(i - 1) * s.ldrows];
}

// T(i,p), 1-based; column-major with leading dimension n.
inline double &qp_t(const qp_space &s, int i, int p)
{
    return s.tmat[(std::size_t)(i - 1) + (std::size_t)(p - 1) * s.n];
}

// R(i,j), i <= j, 1-based, packed by columns.
inline double &qp_r(const qp_space &s, int i, int j)
{
    return s.rpack[(std::size_t)j * (j - 1) / 2 + i - 1];
}

// Start of column j of packed R (element i of the column is [i-1]); the
// pending column lives at column nactive+1.
inline double *qp_rcol(const qp_space &s, int j)
{
    return s.rpack + (std::size_t)j * (j - 1) / 2;
}

// The start vector: the last n entries of the rpack region.
inline double *qp_startvec(const qp_space &s)
{
    return s.rpack + (std::size_t)s.ldq * (s.ldq + 3) / 2 - s.n;
}

// Entry of cscale that belongs to constraint k (bounds share one per
// variable), 1-based.
inline int qp_scale_slot(const qp_space &s, int k)
{
    if (k <= s.m) return k;
    return s.m + (k - s.m - 1) % s.n + 1;
}

// Kernels of the inner loops, on the two-lane vectors of qp_lanes.h.

// Square roots of both lanes, each correctly rounded as std::sqrt's.
inline qp_v2 qp_sqrt2(qp_v2 v)
{
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return qp_v2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// Below this many variables the plain loops are faster than the blocked
// kernels; both give the same results.
constexpr int qp_small = 8;

// y[r] += col[r] * v for r = 0..len-1.
inline void qp_axpy(double *y, const double *col, double v, int len)
{
    int r = 0;
    for (; r + 4 <= len; r += 4) {
        qp_store2(y + r, qp_load2(y + r) + qp_load2(col + r) * v);
        qp_store2(y + r + 2, qp_load2(y + r + 2) + qp_load2(col + r + 2) * v);
    }
    for (; r < len; r++) y[r] += col[r] * v;
}

// The column sweep of qp_rowdots (below), for many columns.
void qp_rowdots_swept(double *y, const double *M, std::size_t ld, int nr, int nc,
                      const double *v);

// y[r] = sum over c = 0..nc-1 of M[r + c*ld] * v[c], r = 0..nr-1: the dot
// products of nr consecutive rows of a column-major matrix with v, each
// summed from 0 in ascending c exactly as a row-by-row loop would. With many
// columns they are swept column by column so that the inner loop runs over
// contiguous storage; with few, rows two at a time (one per lane) cost
// less than the sweep's set-up.
inline void qp_rowdots(double *y, const double *M, std::size_t ld, int nr, int nc,
                       const double *v)
{
    if (nc >= qp_small) {
        qp_rowdots_swept(y, M, ld, nr, nc, v);
        return;
    }
    // Two neighbouring rows at a time, one per lane.
    int r = 0;
    for (; r + 2 <= nr; r += 2) {
        qp_v2 sum = {0.0, 0.0};
        for (int c = 0; c < nc; c++) sum += qp_load2(M + r + (std::size_t)c * ld) * v[c];
        qp_store2(y + r, sum);
    }
    for (; r < nr; r++) {
        double sum = 0.0;
        for (int c = 0; c < nc; c++) sum += M[r + (std::size_t)c * ld] * v[c];
        y[r] = sum;
    }
}

// Rows handled per sweep where the sums need scratch storage on the stack.
constexpr int qp_chunk = 64;

// Points the region views of s into work (the core's workspace).
void qp_layout(qp_space &s, double *work);

// Saves the diagonal of G, shifts G by sigma*I when needed, computes R
// (Cholesky factor, packed) and T = R^-1. Returns sigma.
double qp_factor(qp_space &s);

// Copies what qp_factor leaves (the multiplier area it may use, T, R, the
// saved diagonal, and sigma) to store, and back: qp_factor_load leaves the
// solve exactly as qp_factor on the same G would, shift of qmat included.
void qp_factor_keep(const qp_space &s, double sigma, double *store);
void qp_factor_load(qp_space &s, const double *store);

// Solves R'y = v for the leading nactive entries; y overwrites v.
void qp_lsolve(const qp_space &s, double *v);

// Solves R c = v for the leading nactive entries; c goes to gvec.
void qp_usolve(const qp_space &s, const double *v);

// Puts the normal of constraint k into gvec and T'(normal) into pcol.
void qp_setcol(const qp_space &s, int k, double *pcol);

// pcol = T' gvec.
void qp_tprod(const qp_space &s, double *pcol);

// Rotates columns of T so that pcol(nactive+2..start) become zero.
void qp_reduce(const qp_space &s, double *pcol, int start);

// Removes the active constraint at position q. With carry set the pending
// column (column nactive+1 of R) is updated, moved one column left and
// reduced again.
void qp_delete(qp_space &s, int q, bool carry);

// Puts back the diagonal of G saved by qp_factor.
void qp_restore(const qp_space &s);

// The dual active-set iteration. status: 0 solved, 1 iteration limit,
// 2 accuracy test failed, -k constraint k cannot be satisfied. The
// multipliers of the active constraints come back in work[0..nactive-1].
//
// The factorisation of G can be kept for a later solve with the same G:
// with factor_mode qp_factor_save it is copied to factor_store after it is
// made; with qp_factor_reuse it is taken from there instead of being made
// (qmat must hold the same G, n and ldq be the same). factor_store holds
// qp_keep_size(ldq) doubles (qp_solve.h).

void qp_core(int n, int m, int meq, int ldrows, int ldq,
             const double *rowmat, const double *negcst, const double *qlin,
             double *qmat, const double *lo, const double *hi, double *x,
             int *nactive, int *actidx, int itmax, double tol, int *status,
             double *work, qp_factor_mode factor_mode = qp_factor_make,
             double *factor_store = nullptr);

}  // namespace KORVA_QP_VARIANT

using namespace KORVA_QP_VARIANT;

// The core of the compilation for many variables (qp_wide.cpp).
namespace qp_wide {
void qp_core(int n, int m, int meq, int ldrows, int ldq, const double *rowmat,
             const double *negcst, const double *qlin, double *qmat, const double *lo,
             const double *hi, double *x, int *nactive, int *actidx, int itmax, double tol,
             int *status, double *work, qp_factor_mode factor_mode, double *factor_store);
}

#endif
