// Dense convex QP solver: the dual active-set iteration.
//
// Starting from the minimiser of the (possibly shifted) quadratic, the
// iteration repeatedly adds the most violated constraint, moving x so that it
// becomes satisfied while the active constraints stay satisfied, raising its
// multiplier and releasing active inequalities whose multipliers would turn
// negative. Restarts, a refinement pass and an accuracy test on the growth
// of the objective guard against rounding.
#include <cmath>

#include "qp_core.h"

namespace KORVA_QP_VARIANT {

namespace {

// Working scalars of one solve.
struct qp_iter {
    int status;
    int kadd;        // constraint being added
    double resid;    // n_kadd'x - r_kadd
    double pivot;
    double xfac;     // primal step factor
    double tstep;    // dual step length
    double tsum;     // accumulated dual step: the new multiplier
    int pdrop;       // position to release, 0 for none
    double rhomin;
    double magmax;
    int itcount;
    int itmax;
    int chkcount;
    int nend;
    int phase;
};

enum add_result { add_done, add_dependent, add_toomany };

}  // namespace

static bool is_inequality(const qp_space &s, int k) { return k > s.meq; }

// Right-hand side r_k of constraint k.
static double rhs(const qp_space &s, int k)
{
    int n = s.n, m = s.m;
    if (k <= m) return s.negcst[k - 1];
    if (k <= m + n) return s.lo[k - m - 1];
    return -s.hi[k - m - n - 1];
}

// Component i of the normal of constraint k.
static double normal(const qp_space &s, int k, int i)
{
    int n = s.n, m = s.m;
    if (k <= m) return qp_a(s, k, i);
    if (k <= m + n) return k - m == i ? 1.0 : 0.0;
    return k - m - n == i ? -1.0 : 0.0;
}

static double row_dot(const qp_space &s, int j, const double *x)
{
    double sum = 0.0;
    for (int i = 1; i <= s.n; i++) sum += qp_a(s, j, i) * x[i - 1];
    return sum;
}

// Start: x = 0, gradient d, start vector = right-hand sides of the active
// constraints, multipliers reset.
static void qp_start(qp_space &s, qp_iter &it)
{
    it.magmax = 0.0;
    it.phase = 1;
    double *sv = qp_startvec(s);
    for (int i = 0; i < s.n; i++) {
        s.x[i] = 0.0;
        s.gvec[i] = s.qlin[i];
    }
    for (int p = 1; p <= s.nactive; p++) {
        s.amult[p - 1] = 0.0;
        sv[p - 1] = rhs(s, s.actidx[p - 1]);
    }
}

// Refinement pass: Lagrangian gradient and the residuals of the active
// at the present x; the multipliers are kept and corrected afterwards.
static void qp_refine(qp_space &s, qp_iter &it)
{
    int n = s.n, m = s.m;
    it.phase = 2;
    // Gradient d + Gx, a block of rows at a time.
    double gx[qp_chunk];
    for (int k0 = 0; k0 < n; k0 += qp_chunk) {
        int len = n - k0 < qp_chunk ? n - k0 : qp_chunk;
        qp_rowdots(gx, s.qmat + k0, (std::size_t)s.ldq, len, n, s.x);
        for (int k = k0; k < k0 + len; k++) s.gvec[k] = s.qlin[k] + gx[k - k0];
    }
    double *sv = qp_startvec(s);
    for (int p = 1; p <= s.nactive; p++) {
        int k = s.actidx[p - 1];
        double u = s.amult[p - 1];
        if (k <= m) {
            for (int j = 1; j <= n; j++) s.gvec[j - 1] -= u * qp_a(s, k, j);
            sv[p - 1] = s.negcst[k - 1] - row_dot(s, k, s.x);
        } else if (k <= m + n) {
            int v = k - m;
            s.gvec[v - 1] -= u;
            sv[p - 1] = s.lo[v - 1] - s.x[v - 1];
        } else {
            int v = k - m - n;
            s.gvec[v - 1] += u;
            sv[p - 1] = s.x[v - 1] - s.hi[v - 1];
        }
    }
}

// Magnitude measure of the iterate (compiled into its callers: it runs
// after every step, and a call costs as much as its short loop).
__attribute__((always_inline)) static inline double magnitude(const qp_space &s,
                                                               qp_iter &it)
{
    double mu = 0.0;
    for (int i = 1; i <= s.n; i++) {
        double xi = s.x[i - 1];
        mu += std::fabs(xi) * (std::fabs(qp_g(s, i, i) * xi) + std::fabs(s.qlin[i - 1]));
    }
    if (it.magmax < mu || it.magmax != it.magmax) it.magmax = mu;  // fmax, inline
    return mu;
}

// After a start or a refinement pass: move x onto the active
// constraints, take the Newton step in the free space and correct the
// multipliers.
static void qp_newton(qp_space &s, qp_iter &it)
{
    int n = s.n, na = s.nactive;
    double *sv = qp_startvec(s);

    // Move x onto the active constraints: x += s with s = T1 y, and the
    // gradient gains G s. With many variables s is formed a block of rows
    // at a time, and each entry of G s still accumulates over ascending k.
    double buf[qp_chunk];
    if (na > 0 && n < qp_small) {
        qp_lsolve(s, sv);
        // Two rows of T at a time, one per lane; G s still gains row k
        // before row k+1.
        int k = 1;
        for (; k + 1 <= n; k += 2) {
            qp_v2 sk = {0.0, 0.0};
            for (int p = 1; p <= na; p++) sk += qp_load2(&qp_t(s, k, p)) * sv[p - 1];
            s.x[k - 1] += sk[0];
            s.x[k] += sk[1];
            for (int j = 1; j <= n; j++)
                s.gvec[j - 1] = s.gvec[j - 1] + qp_g(s, k, j) * sk[0] + qp_g(s, k + 1, j) * sk[1];
        }
        for (; k <= n; k++) {
            double sk = 0.0;
            for (int p = 1; p <= na; p++) sk += qp_t(s, k, p) * sv[p - 1];
            s.x[k - 1] += sk;
            for (int j = 1; j <= n; j++) s.gvec[j - 1] += qp_g(s, k, j) * sk;
        }
    } else if (na > 0) {
        qp_lsolve(s, sv);
        for (int k0 = 0; k0 < n; k0 += qp_chunk) {
            int len = n - k0 < qp_chunk ? n - k0 : qp_chunk;
            qp_rowdots(buf, s.tmat + k0, (std::size_t)n, len, na, sv);
            for (int k = 0; k < len; k++) s.x[k0 + k] += buf[k];
            for (int j = 1; j <= n; j++) {
                const double *gcol = &qp_g(s, k0 + 1, j);
                double g = s.gvec[j - 1];
                for (int k = 0; k < len; k++) g += gcol[k] * buf[k];
                s.gvec[j - 1] = g;
            }
        }
    }

    // pcol = T'gvec, in the start vector's place.
    double *pcol = sv;
    qp_tprod(s, pcol);

    // Newton step in the free space.
    if (na < n && n < qp_small) {
        // Two rows of T at a time, one per lane.
        int i = 1;
        for (; i + 1 <= n; i += 2) {
            qp_v2 sum = {0.0, 0.0};
            for (int p = na + 1; p <= n; p++) sum += qp_load2(&qp_t(s, i, p)) * pcol[p - 1];
            s.x[i - 1] -= sum[0];
            s.x[i] -= sum[1];
        }
        for (; i <= n; i++) {
            double sum = 0.0;
            for (int p = na + 1; p <= n; p++) sum += qp_t(s, i, p) * pcol[p - 1];
            s.x[i - 1] -= sum;
        }
        it.status = 0;
    } else if (na < n) {
        for (int i0 = 0; i0 < n; i0 += qp_chunk) {
            int len = n - i0 < qp_chunk ? n - i0 : qp_chunk;
            qp_rowdots(buf, &qp_t(s, i0 + 1, na + 1), (std::size_t)n, len, n - na, pcol + na);
            for (int i = 0; i < len; i++) s.x[i0 + i] -= buf[i];
        }
        it.status = 0;
    }

    // Correct the multipliers.
    if (na > 0) {
        qp_usolve(s, pcol);
        for (int p = 0; p < na; p++) s.amult[p] += s.gvec[p];
    }

    // Magnitude of the new iterate.
    magnitude(s, it);
}

// The most violated constraint. Returns false when nothing is
// violated by more than tol.
static bool qp_select(const qp_space &s, qp_iter &it)
{
    int n = s.n, m = s.m;
    double best = 0.0;

    // Rows, by their scaled residual; a residual that is mere rounding
    // does not count. With many variables the products a_j'x are formed a
    // block of rows at a time, column by column (each still summed over
    // ascending i); with few, row by row.
    double ax[qp_chunk];
    bool blocked = n >= qp_small;
    for (int j0 = 1; j0 <= m; j0 += qp_chunk) {
        int len = m - j0 + 1 < qp_chunk ? m - j0 + 1 : qp_chunk;
        if (blocked) {
            bool any = false;
            for (int r = 0; r < len && !any; r++) any = s.cscale[j0 - 1 + r] > 0.0;
            if (!any) continue;
            qp_rowdots(ax, s.rowmat + (j0 - 1), (std::size_t)s.ldrows, len, n, s.x);
        }
        for (int j = j0; j < j0 + len; j++) {
            double cs = s.cscale[j - 1];
            if (!(cs > 0.0)) continue;
            double r = s.negcst[j - 1];
            double sres = (blocked ? ax[j - j0] : row_dot(s, j, s.x)) - r;
            double t = j <= s.meq ? std::fabs(cs * sres) : -cs * sres;
            if (!(t > best)) continue;
            double sa = std::fabs(r);
            for (int i = 1; i <= n; i++) sa += std::fabs(s.x[i - 1] * qp_a(s, j, i));
            double as = std::fabs(sres);
            if (sa + as > sa && sa + 1.5 * as > sa + as) {
                best = t;
                it.kadd = j;
                it.resid = sres;
            }
        }
    }

    // Bounds, unscaled; while one bound of a variable is active neither
    // is examined.
    for (int i = 1; i <= n; i++) {
        if (!(s.cscale[m + i - 1] > 0.0)) continue;
        double xi = s.x[i - 1];
        double sres = s.lo[i - 1] - xi;
        if (sres == 0.0) continue;
        if (sres > 0.0) {
            if (sres > best) {
                best = sres;
                it.kadd = m + i;
                it.resid = xi - s.lo[i - 1];
            }
        } else {
            double v = xi - s.hi[i - 1];
            if (v > best) {
                best = v;
                it.kadd = m + n + i;
                it.resid = s.hi[i - 1] - xi;
            }
        }
    }

    // Found only when the violation exceeds tol.
    it.status = 0;
    return best > s.tol;
}

// Accuracy control. Returns false when the objective has not
// grown significantly since the reference point (status 2).
static bool qp_accuracy(const qp_space &s, qp_iter &it)
{
    int n = s.n;
    // Count the check; every third one after the reference point tests progress.
    it.chkcount++;
    if (it.chkcount != 0) {
        if (it.chkcount != 3) return true;

        // Twice the objective increase since xref, and its scale.
        double d1 = 0.0, d2 = 0.0;
        for (int k = 1; k <= n; k++) {
            double sum = 0.0, suma = 0.0;
            for (int i = 1; i <= n; i++) {
                double g = qp_g(s, k, i) * (s.x[i - 1] + s.xref[i - 1]);
                sum += g;
                suma += std::fabs(g);
            }
            double tk = 2.0 * s.qlin[k - 1] + sum;
            double tak = std::fabs(2.0 * s.qlin[k - 1]) + suma;
            double dk = s.x[k - 1] - s.xref[k - 1];
            d2 += dk * tk;
            d1 += std::fabs(dk) * tak;
        }
        it.status = 2;
        if (!(d1 + d2 > d1 && d1 + 1.5 * d2 > d1 + d2)) return false;
        it.chkcount = 0;
        it.status = 0;
    }
    // New reference point.
    for (int i = 0; i < n; i++) s.xref[i] = s.x[i];
    return true;
}

// Ratio test: among the active inequalities whose multiplier
// would fall as tstep grows, the one that reaches zero first.
static void ratio_test(const qp_space &s, qp_iter &it)
{
    const double *c = s.gvec;
    it.pdrop = 0;
    it.rhomin = 0.0;
    double best = 0.0;
    for (int p = 1; p <= s.nactive; p++) {
        if (!is_inequality(s, s.actidx[p - 1])) continue;
        if (!(c[p - 1] * it.resid < 0.0)) continue;
        double rho = s.amult[p - 1] / c[p - 1];
        if (it.pdrop == 0 || std::fabs(rho) < best) {
            it.pdrop = p;
            it.rhomin = rho;
            best = std::fabs(rho);
        }
    }
}

// The active multipliers after a dual step tstep along -c (c in
// gvec); an inequality multiplier that is no longer positive becomes 0.
static void update_multipliers(const qp_space &s, double tstep)
{
    for (int p = 0; p < s.nactive; p++) {
        s.amult[p] -= tstep * s.gvec[p];
        if (is_inequality(s, s.actidx[p]) && s.amult[p] <= 0.0) s.amult[p] = 0.0;
    }
}

// Explicit residual of the new normal against the active
// normals with coefficients c = R^-1 pcol (in gvec). True when some
// component is clearly more than rounding.
static bool residual_independent(const qp_space &s, const qp_iter &it)
{
    int n = s.n, m = s.m;
    const double *c = s.gvec;
    bool row = it.kadd <= m;
    for (int k = 1; k <= n; k++) {
        double nu = normal(s, it.kadd, k);
        double rho = nu, rhoa = std::fabs(nu);
        for (int p = 1; p <= s.nactive; p++) {
            int q = s.actidx[p - 1];
            double term;
            if (q <= m) {
                term = c[p - 1] * qp_a(s, q, k);
            } else if (q <= m + n) {
                if (q - m != k) continue;
                term = c[p - 1];
            } else {
                if (q - m - n != k) continue;
                term = -c[p - 1];
            }
            rho -= term;
            rhoa += std::fabs(term);
        }
        double ar = std::fabs(rho);
        if (rhoa + 0.1 * ar > rhoa && rhoa + 0.2 * ar > rhoa + 0.1 * ar &&
            (!row || rho > s.tol))
            return true;
    }
    return false;
}

// Brings constraint kadd into the active set.
static add_result qp_add(qp_space &s, qp_iter &it)
{
    int n = s.n, m = s.m;

    // Count the iteration; too many end the solve.
    it.itcount++;
    if (it.itcount > it.itmax) {
        it.status = 1;
        return add_toomany;
    }

    // Pending column, placed as column nactive+1 of R.
    double *pcol = qp_rcol(s, s.nactive + 1);
    qp_setcol(s, it.kadd, pcol);
    it.tsum = 0.0;
    bool dependent = false;
    bool have_c = false;
    if (s.nactive == n) {
        dependent = true;
    } else {
        qp_reduce(s, pcol, n);
        if (s.nactive > 0) {
            // Independence test 1: the new normal against the first free
            // column of T.
            const double *tau = &qp_t(s, 1, s.nactive + 1);
            // (|tau|^2 for test 2 is summed in the same pass.)
            double sd = 0.0, sa = 0.0, tt = 0.0;
            for (int i = 0; i < n; i++) {
                sd += s.gvec[i] * tau[i];
                sa += std::fabs(s.gvec[i] * tau[i]);
                tt += tau[i] * tau[i];
            }
            double as = std::fabs(sd);
            if (!(sa + 0.1 * as > sa && sa + 0.2 * as > sa + 0.1 * as && sa > s.tol)) {
                dependent = true;
            } else {
                // Independence test 2: the same product against the size
                // of the normal times the free column, then, when that is
                // inconclusive, the explicit residual.
                double nu = std::sqrt(tt);
                if (it.kadd <= m) nu /= s.cscale[it.kadd - 1];
                if (!(nu < nu + 0.1 * as && nu + 0.1 * as < nu + 0.2 * as)) {
                    qp_usolve(s, pcol);
                    have_c = true;
                    if (!residual_independent(s, it)) dependent = true;
                }
            }
        }
    }

    // Dependent: release an active inequality to make room, or give up.
    if (dependent) {
        if (!have_c) qp_usolve(s, pcol);
        ratio_test(s, it);
        it.status = -it.kadd;
        if (it.pdrop == 0) return add_dependent;
        it.tstep = it.rhomin;
        it.tsum = it.rhomin;
        update_multipliers(s, it.tstep);
        qp_delete(s, it.pdrop, true);
        pcol = qp_rcol(s, s.nactive + 1);
    }

    // The coefficients c of the first pass are those test 2 may already
    // have left in gvec (nothing has changed R or pcol since).
    bool c_ready = have_c && !dependent;

    // The step, possibly in parts.
    for (;;) {
        // After a release forced by a dependent constraint the tests are
        // not repeated. When that release was decided by rounding noise in
        // c, the normal still lies in the span of the remaining active
        // normals, the pivot is zero and the step does not exist: the
        // constraint is then dependent with nothing to release (a division
        // by zero would fill x with NaN, which no later test notices).
        it.pivot = pcol[s.nactive];
        it.xfac = -it.resid / it.pivot;
        it.tstep = it.xfac / it.pivot;
        if (!std::isfinite(it.tstep)) {
            it.status = -it.kadd;
            return add_dependent;
        }
        it.pdrop = 0;
        if (s.nactive > 0) {
            // Coefficients of the new normal in the active normals.
            if (!c_ready) qp_usolve(s, pcol);
            c_ready = false;
            // Ratio test: a multiplier that reaches zero first shortens the step.
            ratio_test(s, it);
            if (it.pdrop != 0) {
                double f = 1.0 - it.rhomin / it.tstep;
                if (f > 0.0) {
                    it.xfac = it.pivot * it.rhomin;
                    it.resid = f * it.resid;
                    it.tstep = it.rhomin;
                } else {
                    it.pdrop = 0;
                }
            }
        }
        // Primal step along the free column.
        const double *z = &qp_t(s, 1, s.nactive + 1);
        for (int i = 0; i < n; i++) s.x[i] += it.xfac * z[i];
        it.tsum += it.tstep;
        // Dual step of the multipliers.
        update_multipliers(s, it.tstep);
        // A partial step releases the blocking constraint and repeats.
        if (s.nactive > 0 && it.pdrop != 0) {
            qp_delete(s, it.pdrop, true);
            pcol = qp_rcol(s, s.nactive + 1);
            continue;
        }
        // Full step: kadd becomes active.
        s.nactive++;
        s.amult[s.nactive - 1] = it.tsum;
        s.actidx[s.nactive - 1] = it.kadd;
        double &mark = s.cscale[qp_scale_slot(s, it.kadd) - 1];
        mark = -mark;
        return add_done;
    }
}

void qp_core(int n, int m, int meq, int ldrows, int ldq,
             const double *rowmat, const double *negcst, const double *qlin,
             double *qmat, const double *lo, const double *hi, double *x,
             int *nactive, int *actidx, int itmax, double tol, int *status,
             double *work, qp_factor_mode factor_mode, double *factor_store)
{
    qp_space s;
    s.n = n;
    s.m = m;
    s.meq = meq;
    s.ldrows = ldrows;
    s.ldq = ldq;
    s.rowmat = rowmat;
    s.negcst = negcst;
    s.qlin = qlin;
    s.qmat = qmat;
    s.lo = lo;
    s.hi = hi;
    s.x = x;
    s.actidx = actidx;
    s.tol = tol;
    qp_layout(s, work);

    // Every field set one by one (a zero-initialiser compiles to a block
    // fill whose start-up costs more than these stores).
    qp_iter it;
    it.status = 0;
    it.kadd = 0;
    it.resid = it.pivot = it.xfac = it.tstep = it.tsum = 0.0;
    it.pdrop = 0;
    it.rhomin = it.magmax = 0.0;
    it.itcount = 0;
    it.itmax = itmax;
    it.chkcount = 0;
    it.nend = 0;
    it.phase = 0;

    // Empty active set.
    s.nactive = 0;
    *nactive = 0;

    // Row scale factors; an all-zero row is either ignored or cannot hold.
    // With many variables the squared norms of a block of rows are summed
    // column by column, each over ascending i as row by row.
    // With few, two neighbouring rows at a time, one per lane, and their
    // scale factors 1/sqrt likewise (used only where the sum is positive).
    double sq[qp_chunk], sc[qp_chunk];
    for (int j = 1; j <= m; j++) {
        if ((j - 1) % qp_chunk == 0) {
            int len = m - j + 1 < qp_chunk ? m - j + 1 : qp_chunk;
            if (n < qp_small) {
                int r = 0;
                for (; r + 2 <= len; r += 2) {
                    qp_v2 acc = {0.0, 0.0};
                    for (int i = 1; i <= n; i++) {
                        qp_v2 a = qp_load2(rowmat + (j - 1) + r + (std::size_t)(i - 1) * ldrows);
                        acc += a * a;
                    }
                    qp_store2(sq + r, acc);
                    qp_store2(sc + r, 1.0 / qp_sqrt2(acc));
                }
                for (; r < len; r++) {
                    double ss = 0.0;
                    for (int i = 1; i <= n; i++) ss += qp_a(s, j + r, i) * qp_a(s, j + r, i);
                    sq[r] = ss;
                    sc[r] = 1.0 / std::sqrt(ss);
                }
            } else {
                for (int r = 0; r < len; r++) sq[r] = 0.0;
                for (int i = 1; i <= n; i++) {
                    const double *col = rowmat + (j - 1) + (std::size_t)(i - 1) * ldrows;
                    for (int r = 0; r < len; r++) sq[r] += col[r] * col[r];
                }
                for (int r = 0; r < len; r++) sc[r] = 1.0 / std::sqrt(sq[r]);
            }
        }
        double ss = sq[(j - 1) % qp_chunk];
        if (ss > 0.0) {
            s.cscale[j - 1] = sc[(j - 1) % qp_chunk];
            continue;
        }
        if (negcst[j - 1] != 0.0) {
            *status = -j;
            if (j <= meq || negcst[j - 1] > 0.0) return;
        }
        s.cscale[j - 1] = 0.0;
    }

    // Bounds are not scaled.
    for (int i = 1; i <= n; i++) s.cscale[m + i - 1] = 1.0;

    // Factorise G, shifted when it is not positive definite; or take the
    // factorisation an earlier solve with the same G kept.
    if (factor_mode == qp_factor_reuse && factor_store != nullptr)
        qp_factor_load(s, factor_store);
    else if (factor_mode == qp_factor_save && factor_store != nullptr)
        qp_factor_keep(s, qp_factor(s), factor_store);
    else
        qp_factor(s);

    // Counters of the accuracy checks, the iterations and the end passes.
    it.chkcount = -(n > 10 ? n : 10);
    it.itcount = 1;
    it.nend = 0;

    // First start.
    qp_start(s, it);
    for (;;) {
        // Newton step, after a start or a refinement pass.
        qp_newton(s, it);

        // Check: refinement pass before the end, or release of a negative multiplier.
        if (it.phase == 1 && it.nend == 1) {
            qp_refine(s, it);
            continue;
        }
        int neg = 0;
        for (int p = 1; p <= s.nactive && neg == 0; p++)
            if (is_inequality(s, s.actidx[p - 1]) && s.amult[p - 1] < 0.0) neg = p;
        if (neg != 0) {
            qp_delete(s, neg, false);
            qp_refine(s, it);
            continue;
        }

        // Selection and addition until a start, a refinement pass or
        // an end.
        bool exit_now = false;
        for (;;) {
            bool found = qp_select(s, it);
            if (found && qp_accuracy(s, it)) {
                add_result r = qp_add(s, it);
                if (r == add_toomany) {
                    exit_now = true;
                    break;
                }
                if (r == add_done) {
                    // Restart if the iterate shrank a lot; refine after an end pass.
                    double mu = magnitude(s, it);
                    if (mu < 0.01 * it.magmax) {
                        qp_start(s, it);
                        break;
                    }
                    if (it.nend > 0) {
                        qp_refine(s, it);
                        break;
                    }
                    continue;
                }
            }
            // End logic: nothing violated, accuracy test failed, or a
            // dependent constraint with nothing to release.
            it.nend++;
            it.chkcount = -1;
            if (it.nend == 1) {
                qp_refine(s, it);
                break;
            }
            exit_now = true;
            break;
        }
        if (exit_now) break;
    }

    // Restore the diagonal of G and hand back the result.
    qp_restore(s);
    *nactive = s.nactive;
    *status = it.status;
}

}  // namespace KORVA_QP_VARIANT
