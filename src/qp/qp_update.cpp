// Dense convex QP solver: factorisation of G and the updates of the active
// set representation. T'GT = I; with T1 the first nactive columns of T,
// R = T1'N (N = active normals in active-set order) is upper triangular.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qp_core.h"

namespace KORVA_QP_VARIANT {

void qp_rowdots_swept(double *y, const double *M, std::size_t ld, int nr, int nc,
                      const double *v)
{
    for (int r = 0; r < nr; r++) y[r] = 0.0;
    int c = 0;
    // Four columns per pass over y; the terms still enter each sum one
    // column after the other.
    for (; c + 4 <= nc; c += 4) {
        const double *c0 = M + (std::size_t)c * ld, *c1 = c0 + ld, *c2 = c1 + ld, *c3 = c2 + ld;
        double v0 = v[c], v1 = v[c + 1], v2 = v[c + 2], v3 = v[c + 3];
        int r = 0;
        for (; r + 2 <= nr; r += 2) {
            qp_v2 sum = qp_load2(y + r);
            sum = sum + qp_load2(c0 + r) * v0;
            sum = sum + qp_load2(c1 + r) * v1;
            sum = sum + qp_load2(c2 + r) * v2;
            sum = sum + qp_load2(c3 + r) * v3;
            qp_store2(y + r, sum);
        }
        for (; r < nr; r++) {
            double sum = y[r];
            sum += c0[r] * v0;
            sum += c1[r] * v1;
            sum += c2[r] * v2;
            sum += c3[r] * v3;
            y[r] = sum;
        }
    }
    for (; c < nc; c++) qp_axpy(y, M + (std::size_t)c * ld, v[c], nr);
}

void qp_layout(qp_space &s, double *work)
{
    std::size_t L = (std::size_t)s.ldq;
    std::size_t o = L + L * L + L * (L + 3) / 2;
    s.amult = work;
    s.tmat = work + L;
    s.rpack = work + L + L * L;
    s.gvec = work + o;
    s.dsave = work + o + L;
    s.xref = work + o + 2 * L;
    s.cscale = work + o + 3 * L;
}

// Plane rotation zeroing b against a: w = |(a,b)|, gamma = a/w, delta = b/w.
// Scales by the larger magnitude first so that no square overflows or
// underflows.
static inline double rotation(double a, double b, double *gamma, double *delta)
{
    double fa = std::fabs(a), fb = std::fabs(b);
    double h = fa < fb ? fb : fa;
    double ah = a / h, bh = b / h;
    double w = h * std::sqrt(ah * ah + bh * bh);
    *gamma = a / w;
    *delta = b / w;
    return w;
}

// Applies a rotation to columns p and p+1 of T.
static inline void rotate_t(const qp_space &s, int p, double gamma, double delta)
{
    double *tp = &qp_t(s, 1, p);
    double *tq = &qp_t(s, 1, p + 1);
    int n = s.n, i = 0;
    for (; i + 2 <= n; i += 2) {
        qp_v2 a = qp_load2(tp + i), b = qp_load2(tq + i);
        qp_store2(tp + i, gamma * a + delta * b);
        qp_store2(tq + i, gamma * b - delta * a);
    }
    for (; i < n; i++) {
        double a = tp[i], b = tq[i];
        tp[i] = gamma * a + delta * b;
        tq[i] = gamma * b - delta * a;
    }
}

// Larger and smaller of two values; a NaN argument is ignored, as by fmax
// and fmin, without the library call.
static inline double max_num(double a, double b)
{
    if (a != a) return b;
    return a < b ? b : a;
}

static inline double min_num(double a, double b)
{
    if (a != a) return b;
    return b < a ? b : a;
}

static void set_diagonal(const qp_space &s, double sigma)
{
    for (int i = 1; i <= s.n; i++) qp_g(s, i, i) = s.dsave[i - 1] + sigma;
}

void qp_factor_keep(const qp_space &s, double sigma, double *store)
{
    std::size_t L = (std::size_t)s.ldq;
    std::size_t front = L + L * L + L * (L + 3) / 2; // amult, tmat, rpack
    std::copy(s.amult, s.amult + front, store);
    std::copy(s.dsave, s.dsave + L, store + front);
    store[front + L] = sigma;
}

void qp_factor_load(qp_space &s, const double *store)
{
    std::size_t L = (std::size_t)s.ldq;
    std::size_t front = L + L * L + L * (L + 3) / 2;
    std::copy(store, store + front, s.amult);
    std::copy(store + front, store + front + L, s.dsave);
    double sigma = store[front + L];
    if (sigma > 0.0) set_diagonal(s, sigma);
}

// True when every entry of G above the diagonal is +0 (a -0 would give R
// and T other signed zeros than the plain factorisation).
static bool upper_is_zero(const qp_space &s)
{
    for (int j = 2; j <= s.n; j++) {
        const double *gcol = &qp_g(s, 1, j);
        for (int i = 0; i < j - 1; i++)
            if (!(gcol[i] == 0.0) || std::signbit(gcol[i])) return false;
    }
    return true;
}

// Factorisation of a G whose upper triangle is +0, without the shift
// search: R = diag(sqrt g_ii) and T = R^-1 with exactly the entries the
// general loops below leave (their sums over +0 products stay +0, so R has +0
// above the diagonal and T -0 above it and +0 below). Returns false, leaving
// nothing of use written, when G is not of that form or a pivot falls below
// tol; the general factorisation then runs as it would have.
static bool diagonal_factor(qp_space &s)
{
    int n = s.n;
    if (!upper_is_zero(s)) return false;
    for (int i = 1; i <= n; i++)
        if (qp_g(s, i, i) - 0.0 < s.tol) return false;
    for (int j = 1; j <= n; j++) {
        double *rj = qp_rcol(s, j);
        for (int i = 0; i < j - 1; i++) rj[i] = 0.0;
        rj[j - 1] = std::sqrt(qp_g(s, j, j) - 0.0);
    }
    for (int j = 1; j <= n; j++) {
        double *tj = &qp_t(s, 1, j);
        for (int i = 0; i < j - 1; i++) tj[i] = -0.0;
        tj[j - 1] = 1.0 / qp_r(s, j, j);
        for (int i = j; i < n; i++) tj[i] = 0.0;
    }
    return true;
}

double qp_factor(qp_space &s)
{
    int n = s.n;
    double tol = s.tol;

    // Save the diagonal; estimate the shift from the diagonal and from
    // every 2x2 principal submatrix.
    for (int i = 1; i <= n; i++) s.dsave[i - 1] = qp_g(s, i, i);
    double sigma0 = 0.0;
    for (int i = 1; i <= n; i++) sigma0 = max_num(sigma0, tol - s.dsave[i - 1]);
    for (int j = 2; j <= n; j++) {
        double gjj = s.dsave[j - 1];
        for (int i = 1; i < j; i++) {
            double gii = s.dsave[i - 1];
            double gij = qp_g(s, i, j);
            double den = std::fabs(gij) + std::fabs(gii - gjj);
            double h = -min_num(gii, gjj);
            // A zero gij adds exactly +0 whatever den is: no division.
            if (den > 0.0) h += gij == 0.0 ? 0.0 : gij * gij / den;
            sigma0 = max_num(sigma0, h);
        }
    }

    // Shift when the estimate asks for it.
    double sigma = 0.0;
    if (sigma0 > 0.0) {
        sigma = 2.0 * sigma0;
        set_diagonal(s, sigma);
    }

    // A diagonal G (every entry above the diagonal +0) has a diagonal factor.
    if (diagonal_factor(s)) return sigma;

    // Cholesky factorisation G = R'R by columns from the upper triangle;
    // a pivot below tol raises the shift and starts again.
    for (;;) {
        int failed = 0;
        double pivot = 0.0;
        int step = n < qp_small ? 1 : 4;
        for (int j = 1; j <= n && !failed; j += step) {
            // Four columns j..j+3 together: rows above the block are shared
            // by all four, so their sums run side by side.
            int jb = j + step - 1 <= n ? j + step - 1 : n;
            if (jb - j == 3) {
                double *c0 = qp_rcol(s, j), *c1 = qp_rcol(s, j + 1), *c2 = qp_rcol(s, j + 2),
                       *c3 = qp_rcol(s, j + 3);
                for (int i = 1; i < j; i++) {
                    const double *ci = qp_rcol(s, i);
                    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                    for (int k = 0; k < i - 1; k++) {
                        double rki = ci[k];
                        s0 += rki * c0[k];
                        s1 += rki * c1[k];
                        s2 += rki * c2[k];
                        s3 += rki * c3[k];
                    }
                    double rii = ci[i - 1];
                    c0[i - 1] = (qp_g(s, i, j) - s0) / rii;
                    c1[i - 1] = (qp_g(s, i, j + 1) - s1) / rii;
                    c2[i - 1] = (qp_g(s, i, j + 2) - s2) / rii;
                    c3[i - 1] = (qp_g(s, i, j + 3) - s3) / rii;
                }
            }
            // The rest of the block (or a short block) column by column.
            for (int jj = j; jj <= jb && !failed; jj++) {
                for (int i = jb - j == 3 ? j : 1; i <= jj; i++) {
                    double sum = 0.0;
                    for (int k = 1; k < i; k++) sum += qp_r(s, k, i) * qp_r(s, k, jj);
                    double p = qp_g(s, i, jj) - sum;
                    if (i < jj) {
                        qp_r(s, i, jj) = p / qp_r(s, i, i);
                    } else if (p < tol) {
                        failed = jj;
                        pivot = p;
                    } else {
                        qp_r(s, jj, jj) = std::sqrt(p);
                    }
                }
            }
        }
        if (!failed) break;

        // v with R(1..j-1,1..j-1) v(1..j-1) = -R(1..j-1,j), v_j = 1, kept
        // in amult; the shift grows by the failed pivot's deficit over
        // |v|^2.
        int j = failed;
        double *v = s.amult;
        v[j - 1] = 1.0;
        for (int k = j - 1; k >= 1; k--) {
            double sum = 0.0;
            for (int l = k + 1; l <= j; l++) sum += qp_r(s, k, l) * v[l - 1];
            v[k - 1] = -sum / qp_r(s, k, k);
        }
        double vv = 0.0;
        for (int k = 1; k <= j; k++) vv += v[k - 1] * v[k - 1];
        sigma = 2.0 * (sigma + tol - pivot / vv);
        set_diagonal(s, sigma);
    }

    // T = R^-1, upper triangular: T_ii = 1/R_ii and, for i < j,
    // T_ij = -(sum over k = i..j-1 of T_ik R_kj) / R_jj. Column j is built
    // from the finished columns k < j: column k adds T_ik R_kj to the sum of
    // every row i <= k, so each sum still runs over ascending k (the entries
    // T_ik with k < i are exact zeros and add nothing).
    if (n < qp_small) {
        // Small: row by row.
        for (int i = 1; i <= n; i++) {
            for (int k = 1; k < i; k++) qp_t(s, i, k) = 0.0;
            qp_t(s, i, i) = 1.0 / qp_r(s, i, i);
            for (int j = i + 1; j <= n; j++) {
                double sum = 0.0;
                for (int k = i; k < j; k++) sum += qp_t(s, i, k) * qp_r(s, k, j);
                qp_t(s, i, j) = -sum / qp_r(s, j, j);
            }
        }
        return sigma;
    }
    for (int j = 1; j <= n; j++) {
        double *tj = &qp_t(s, 1, j);
        for (int i = 0; i < n; i++) tj[i] = 0.0;
        for (int k = 1; k < j; k++) qp_axpy(tj, &qp_t(s, 1, k), qp_r(s, k, j), k);
        double rjj = qp_r(s, j, j);
        for (int i = 0; i < j - 1; i++) tj[i] = -tj[i] / rjj;
        tj[j - 1] = 1.0 / rjj;
    }
    return sigma;
}

void qp_lsolve(const qp_space &s, double *v)
{
    for (int p = 1; p <= s.nactive; p++) {
        double sum = 0.0;
        for (int q = 1; q < p; q++) sum += qp_r(s, q, p) * v[q - 1];
        v[p - 1] = (v[p - 1] - sum) / qp_r(s, p, p);
    }
}

void qp_usolve(const qp_space &s, const double *v)
{
    int na = s.nactive;
    if (na == 0) return;
    double *c = s.gvec;
    c[na - 1] = v[na - 1] / qp_r(s, na, na);
    for (int p = na - 1; p >= 1; p--) {
        double sum = 0.0;
        for (int q = p + 1; q <= na; q++) sum += qp_r(s, p, q) * c[q - 1];
        c[p - 1] = (v[p - 1] - sum) / qp_r(s, p, p);
    }
}

void qp_tprod(const qp_space &s, double *pcol)
{
    // Eight columns at a time, then four: independent sums side by side,
    // each over ascending j (two columns share a vector, one per lane).
    int n = s.n, p = 1;
    const double *g = s.gvec;
    for (; n >= qp_small && p + 7 <= n; p += 8) {
        const double *t0 = &qp_t(s, 1, p);
        qp_v2 s01 = {0.0, 0.0}, s23 = s01, s45 = s01, s67 = s01;
        for (int j = 0; j < n; j++) {
            double gj = g[j];
            const double *tj = t0 + j;
            s01 += qp_v2{tj[0], tj[n]} * gj;
            s23 += qp_v2{tj[2 * n], tj[3 * n]} * gj;
            s45 += qp_v2{tj[4 * n], tj[5 * n]} * gj;
            s67 += qp_v2{tj[6 * n], tj[7 * n]} * gj;
        }
        qp_store2(pcol + p - 1, s01);
        qp_store2(pcol + p + 1, s23);
        qp_store2(pcol + p + 3, s45);
        qp_store2(pcol + p + 5, s67);
    }
    for (; n >= qp_small && p + 3 <= n; p += 4) {
        const double *t0 = &qp_t(s, 1, p), *t1 = t0 + n, *t2 = t1 + n, *t3 = t2 + n;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int j = 0; j < n; j++) {
            double gj = g[j];
            s0 += t0[j] * gj;
            s1 += t1[j] * gj;
            s2 += t2[j] * gj;
            s3 += t3[j] * gj;
        }
        pcol[p - 1] = s0;
        pcol[p] = s1;
        pcol[p + 1] = s2;
        pcol[p + 2] = s3;
    }
    // With few variables two columns share a vector.
    for (; n < qp_small && p + 1 <= n; p += 2) {
        const double *t0 = &qp_t(s, 1, p);
        qp_v2 s01 = {0.0, 0.0};
        for (int j = 0; j < n; j++) s01 += qp_v2{t0[j], t0[j + n]} * g[j];
        qp_store2(pcol + p - 1, s01);
    }
    for (; p <= n; p++) {
        const double *tp = &qp_t(s, 1, p);
        double sum = 0.0;
        for (int j = 0; j < n; j++) sum += tp[j] * g[j];
        pcol[p - 1] = sum;
    }
}

void qp_setcol(const qp_space &s, int k, double *pcol)
{
    int n = s.n, m = s.m;
    if (k <= m) {
        for (int j = 1; j <= n; j++) s.gvec[j - 1] = qp_a(s, k, j);
        qp_tprod(s, pcol);
        return;
    }
    int i = (k - m - 1) % n + 1;
    double sign = k <= m + n ? 1.0 : -1.0;
    for (int j = 0; j < n; j++) s.gvec[j] = 0.0;
    s.gvec[i - 1] = sign;
    for (int p = 1; p <= n; p++) pcol[p - 1] = sign * qp_t(s, i, p);
}

// Applies the rotations p = hi, hi-1, .., lo (in that order) to the columns
// of T: rotation p mixes columns p and p+1 with gam[p-lo], del[p-lo], or is
// skipped when skip[p-lo] is set. Rather than sweeping T once per rotation,
// each block of rows is carried through the whole sequence, column p+1
// being finished by rotation p while column p moves on to rotation p-1;
// every entry sees the same operations in the same order as it would one
// rotation at a time.
void qp_reduce(const qp_space &s, double *pcol, int start)
{
    // Rotation p (zeroing pcol(p+1) against pcol(p)) is skipped when
    // pcol(p+1) is already zero. Each rotation depends only on pcol, so the
    // next one is worked out before the present one is applied to T: its
    // chain of divisions and the square root then overlaps the sweep over T.
    int last = s.nactive + 1, p = start - 1;
    while (p >= last && pcol[p] == 0.0) p--;
    if (p < last) return;
    double gamma, delta;
    pcol[p - 1] = rotation(pcol[p - 1], pcol[p], &gamma, &delta);
    for (;;) {
        int q = p - 1;
        while (q >= last && pcol[q] == 0.0) q--;
        double gnext = 0.0, dnext = 0.0;
        if (q >= last) pcol[q - 1] = rotation(pcol[q - 1], pcol[q], &gnext, &dnext);
        rotate_t(s, p, gamma, delta);
        if (q < last) return;
        p = q;
        gamma = gnext;
        delta = dnext;
    }
}

void qp_delete(qp_space &s, int q, bool carry)
{
    int n = s.n;
    int clim = carry ? s.nactive + 1 : s.nactive;

    // The constraint is no longer active.
    double &mark = s.cscale[qp_scale_slot(s, s.actidx[q - 1]) - 1];
    mark = std::fabs(mark);

    // Move the removed column to the end, restoring the triangle by
    // rotations of neighbouring rows (and the same rotations of T).
    for (int p = q; p <= s.nactive - 1; p++) {
        double gamma, delta;
        double w = rotation(qp_r(s, p, p + 1), qp_r(s, p + 1, p + 1), &gamma, &delta);
        for (int i = 1; i <= p; i++) {
            double t = qp_r(s, i, p);
            qp_r(s, i, p) = qp_r(s, i, p + 1);
            qp_r(s, i, p + 1) = t;
        }
        qp_r(s, p, p) = w;
        qp_r(s, p + 1, p + 1) = 0.0;
        for (int j = p + 1; j <= clim; j++) {
            double a = qp_r(s, p, j), b = qp_r(s, p + 1, j);
            qp_r(s, p, j) = gamma * a + delta * b;
            qp_r(s, p + 1, j) = gamma * b - delta * a;
        }
        rotate_t(s, p, gamma, delta);
        s.actidx[p - 1] = s.actidx[p];
        s.amult[p - 1] = s.amult[p];
    }

    // One active constraint fewer.
    s.nactive--;

    // The pending column moves one column to the left and is reduced
    // again (source and target overlap; the copy runs forward).
    if (carry) {
        int len = s.nactive + 2 < n ? s.nactive + 2 : n;
        double *to = qp_rcol(s, s.nactive + 1);
        const double *from = qp_rcol(s, s.nactive + 2);
        std::memmove(to, from, (std::size_t)len * sizeof(double));
        qp_reduce(s, to, len);
    }
}

void qp_restore(const qp_space &s)
{
    for (int i = 1; i <= s.n; i++) qp_g(s, i, i) = s.dsave[i - 1];
}

}  // namespace KORVA_QP_VARIANT
