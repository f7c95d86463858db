// Dense convex QP solver: factorisation of G and the updates of the active
// set representation. T'GT = I; with T1 the first nactive columns of T,
// R = T1'N (N = active normals in active-set order) is upper triangular.
#include <cmath>
#include <cstring>

#include "qp_core.h"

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
static double rotation(double a, double b, double *gamma, double *delta)
{
    double h = std::fmax(std::fabs(a), std::fabs(b));
    double ah = a / h, bh = b / h;
    double w = h * std::sqrt(ah * ah + bh * bh);
    *gamma = a / w;
    *delta = b / w;
    return w;
}

// Applies a rotation to columns p and p+1 of T.
static void rotate_t(const qp_space &s, int p, double gamma, double delta)
{
    double *tp = &qp_t(s, 1, p);
    double *tq = &qp_t(s, 1, p + 1);
    for (int i = 0; i < s.n; i++) {
        double a = tp[i], b = tq[i];
        tp[i] = gamma * a + delta * b;
        tq[i] = gamma * b - delta * a;
    }
}

static void set_diagonal(const qp_space &s, double sigma)
{
    for (int i = 1; i <= s.n; i++) qp_g(s, i, i) = s.dsave[i - 1] + sigma;
}

double qp_factor(qp_space &s)
{
    int n = s.n;
    double tol = s.tol;

    // Save the diagonal; estimate the shift from the diagonal and from
    // every 2x2 principal submatrix.
    for (int i = 1; i <= n; i++) s.dsave[i - 1] = qp_g(s, i, i);
    double sigma0 = 0.0;
    for (int i = 1; i <= n; i++) sigma0 = std::fmax(sigma0, tol - s.dsave[i - 1]);
    for (int j = 2; j <= n; j++) {
        double gjj = s.dsave[j - 1];
        for (int i = 1; i < j; i++) {
            double gii = s.dsave[i - 1];
            double gij = qp_g(s, i, j);
            double den = std::fabs(gij) + std::fabs(gii - gjj);
            double h = -std::fmin(gii, gjj);
            if (den > 0.0) h += gij * gij / den;
            sigma0 = std::fmax(sigma0, h);
        }
    }

    // Shift when the estimate asks for it.
    double sigma = 0.0;
    if (sigma0 > 0.0) {
        sigma = 2.0 * sigma0;
        set_diagonal(s, sigma);
    }

    // Cholesky factorisation G = R'R by columns from the upper triangle;
    // a pivot below tol raises the shift and starts again.
    for (;;) {
        int failed = 0;
        double pivot = 0.0;
        for (int j = 1; j <= n && !failed; j++) {
            for (int i = 1; i <= j; i++) {
                double sum = 0.0;
                for (int k = 1; k < i; k++) sum += qp_r(s, k, i) * qp_r(s, k, j);
                double p = qp_g(s, i, j) - sum;
                if (i < j) {
                    qp_r(s, i, j) = p / qp_r(s, i, i);
                } else if (p < tol) {
                    failed = j;
                    pivot = p;
                } else {
                    qp_r(s, j, j) = std::sqrt(p);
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

    // T = R^-1, upper triangular, row by row.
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
    for (int p = 1; p <= s.n; p++) {
        const double *tp = &qp_t(s, 1, p);
        double sum = 0.0;
        for (int j = 0; j < s.n; j++) sum += tp[j] * s.gvec[j];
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

void qp_reduce(const qp_space &s, double *pcol, int start)
{
    for (int p = start - 1; p >= s.nactive + 1; p--) {
        double a = pcol[p - 1], b = pcol[p];
        if (b == 0.0) continue;
        double gamma, delta;
        pcol[p - 1] = rotation(a, b, &gamma, &delta);
        rotate_t(s, p, gamma, delta);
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
