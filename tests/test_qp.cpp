// Dense convex QP solver: KKT conditions checked independently on seeded
// random problems, a brute-force reference on small problems, the edge cases
// of the calling contract, and the state the core leaves in its workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "qp_core.h"
#include "qp_solve.h"

// Every C++ allocation of the test process is counted, so that a solve can
// be shown to allocate nothing.
static std::atomic<long> g_news{0};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size)
{
    g_news++;
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

const double epsmac = 4.440892098500626e-16;  // 2^-51, what every caller passes
const double farbnd = 1e10;

// ------------------------------------------------------------ fixtures

// A problem in the solver's storage: G is ldq x n column-major (ldq >= n),
// the rows ldr x n column-major.
struct qp_problem {
    int n = 0, m = 0, meq = 0, ldq = 0, ldr = 1;
    std::vector<double> G, d, A, c, lo, hi;
    int copies = 0, zero_rows = 0, through_x0 = 0;  // what the generator put in

    double g(int i, int j) const { return G[(i - 1) + (std::size_t)(j - 1) * ldq]; }
    double a(int j, int i) const { return A[(j - 1) + (std::size_t)(i - 1) * ldr]; }
    void set_g(int i, int j, double v) { G[(i - 1) + (std::size_t)(j - 1) * ldq] = v; }
    void set_a(int j, int i, double v) { A[(j - 1) + (std::size_t)(i - 1) * ldr] = v; }
};

qp_problem make_problem(int n, int m, int meq, int ldq = 0)
{
    qp_problem p;
    p.n = n;
    p.m = m;
    p.meq = meq;
    p.ldq = ldq > 0 ? ldq : n;
    p.ldr = std::max(m, 1);
    p.G.assign((std::size_t)p.ldq * n, 0.0);
    p.d.assign(n, 0.0);
    p.A.assign((std::size_t)p.ldr * n, 0.0);
    p.c.assign(std::max(m, 1), 0.0);
    p.lo.assign(n, -farbnd);
    p.hi.assign(n, farbnd);
    return p;
}

// Row j := coefficients, constant.
void set_row(qp_problem &p, int j, std::initializer_list<double> a, double c)
{
    int i = 1;
    for (double v : a) p.set_a(j, i++, v);
    p.c[j - 1] = c;
}

int min_ldwork(int L, int m, int ldr) { return (3 * L * L) / 2 + 10 * L + m + ldr + 1; }

// One call of qp_solve and everything it leaves behind.
struct qp_run {
    int status = -1;
    std::vector<double> x, lam, qmat, dwork;
    std::vector<int> iwork;
    long allocations = 0;
};

struct run_opts {
    int ldwork_delta = 0;  // added to the minimum length
    int liwork_delta = 0;
    int nmults_delta = 0;
    double fill = 0.0;     // initial content of sol, lam and dwork
};

qp_run run_qp(const qp_problem &p, const run_opts &o = {})
{
    qp_run r;
    r.qmat = p.G;
    r.x.assign(std::max(p.n, 1), o.fill);
    int nmults = p.m + 2 * p.n + o.nmults_delta;
    r.lam.assign(std::max(nmults, 1), o.fill);
    int ldwork = min_ldwork(p.ldq, p.m, p.ldr) + o.ldwork_delta;
    r.dwork.assign(std::max(ldwork, 1), o.fill);
    int liwork = p.n + o.liwork_delta;
    r.iwork.assign(std::max(liwork, 1), 0);
    r.iwork[0] = 1;
    std::vector<double> d = p.d, A = p.A, c = p.c, lo = p.lo, hi = p.hi;
    int m = p.m, meq = p.meq, ldr = p.ldr, n = p.n, ldq = p.ldq;
    double tol = epsmac;
    long before = g_news.load();
    qp_solve(&m, &meq, &ldr, &n, &ldq, &nmults, r.qmat.data(), d.data(), A.data(), c.data(),
             lo.data(), hi.data(), r.x.data(), r.lam.data(), &r.status, r.dwork.data(), &ldwork,
             r.iwork.data(), &liwork, &tol);
    r.allocations = g_news.load() - before;
    return r;
}

// Number of active constraints after a successful solve: the multipliers in
// the workspace and the indices in iwork match lam entry for entry, and the
// rest of lam is zero.
int active_count(const qp_problem &p, const qp_run &r)
{
    int nk = p.m + 2 * p.n, na = 0;
    for (int k = 0; k < nk; k++)
        if (r.lam[k] != 0.0) na++;
    return na;
}

// The matrix the solver works with when handed G: a zero last corner becomes
// tol (when the corner lies inside G).
std::vector<double> entry_matrix(const qp_problem &p, double tol = epsmac)
{
    std::vector<double> G = p.G;
    if (p.ldq == p.n && p.n > 0) {
        double &corner = G[(std::size_t)(p.n - 1) * (p.ldq + 1)];
        if (corner == 0.0) corner = tol;
    }
    return G;
}

// The shift sigma that turns G into the matrix of the solved problem,
// computed here from its definition: twice the largest of 0, tol - G_ii and
// the 2x2 estimates h_ij; then a factorisation LL' whose pivot below tol
// raises sigma to 2(sigma + tol - pivot/|v|^2), v the vector exposing the
// small pivot, until every pivot is at least tol.
double shift_rule(int n, int ldq, const std::vector<double> &G, double tol = epsmac)
{
    auto gv = [&](int i, int j) { return G[(std::size_t)i + (std::size_t)j * ldq]; };  // 0-based
    double s0 = 0.0;
    for (int i = 0; i < n; i++) s0 = std::max(s0, tol - gv(i, i));
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) {
            double a = gv(i, i), b = gv(j, j), x = gv(i, j);
            double den = std::fabs(x) + std::fabs(a - b);
            double h = -std::min(a, b) + (den > 0.0 ? x * x / den : 0.0);
            s0 = std::max(s0, h);
        }
    double sigma = s0 > 0.0 ? 2.0 * s0 : 0.0;
    std::vector<std::vector<double>> Lf(n, std::vector<double>(n, 0.0));
    for (;;) {
        int fail = -1;
        double piv = 0.0;
        for (int j = 0; j < n && fail < 0; j++)
            for (int i = 0; i <= j; i++) {
                double sum = 0.0;
                for (int k = 0; k < i; k++) sum += Lf[i][k] * Lf[j][k];
                double q = (i == j ? gv(i, i) + sigma : gv(i, j)) - sum;
                if (i < j)
                    Lf[j][i] = q / Lf[i][i];
                else if (q < tol)
                    fail = j, piv = q;
                else
                    Lf[j][j] = std::sqrt(q);
            }
        if (fail < 0) return sigma;
        std::vector<double> v(fail + 1, 0.0);
        v[fail] = 1.0;
        for (int k = fail - 1; k >= 0; k--) {
            double sum = 0.0;
            for (int l = k + 1; l <= fail; l++) sum += Lf[l][k] * v[l];
            v[k] = -sum / Lf[k][k];
        }
        double vv = 0.0;
        for (double e : v) vv += e * e;
        sigma = 2.0 * (sigma + tol - piv / vv);
    }
}

// Constraint k in the form n_k'x >= r_k.
double normal_of(const qp_problem &p, int k, int i)
{
    if (k <= p.m) return p.a(k, i);
    if (k <= p.m + p.n) return k - p.m == i ? 1.0 : 0.0;
    return k - p.m - p.n == i ? -1.0 : 0.0;
}
double rhs_of(const qp_problem &p, int k)
{
    if (k <= p.m) return -p.c[k - 1];
    if (k <= p.m + p.n) return p.lo[k - p.m - 1];
    return -p.hi[k - p.m - p.n - 1];
}
// n_k'x - r_k, and the magnitude to measure it against.
double slack_of(const qp_problem &p, int k, const std::vector<double> &x, double *scale)
{
    double s = 0.0, sa = 0.0, na = 0.0, xm = 1.0;
    for (int i = 1; i <= p.n; i++) {
        double nk = normal_of(p, k, i);
        s += nk * x[i - 1];
        sa += std::fabs(nk * x[i - 1]);
        na += std::fabs(nk);
        xm = std::max(xm, std::fabs(x[i - 1]));
    }
    double r = rhs_of(p, k);
    *scale = sa + std::fabs(r) + na * xm;
    return s - r;
}
bool zero_row(const qp_problem &p, int j)
{
    for (int i = 1; i <= p.n; i++)
        if (p.a(j, i) != 0.0) return false;
    return true;
}
double objective(const qp_problem &p, const std::vector<double> &G, double sigma,
                 const std::vector<double> &x)
{
    double f = 0.0;
    for (int i = 1; i <= p.n; i++) {
        double gx = sigma * x[i - 1];
        for (int j = 1; j <= p.n; j++) gx += G[(i - 1) + (std::size_t)(j - 1) * p.ldq] * x[j - 1];
        f += x[i - 1] * (0.5 * gx + p.d[i - 1]);
    }
    return f;
}

struct kkt_residuals {
    double stat = 0, feas = 0, compl_ = 0;
    bool sign_ok = true;
    void merge(const kkt_residuals &o)
    {
        stat = std::max(stat, o.stat);
        feas = std::max(feas, o.feas);
        compl_ = std::max(compl_, o.compl_);
        sign_ok = sign_ok && o.sign_ok;
    }
};

// The KKT conditions of min 1/2 x'(G + sigma I)x + d'x at (x, lam), each
// residual relative to the size of the terms it is made of: stationarity,
// primal feasibility, complementarity (a nonzero multiplier belongs to a
// constraint that holds with equality), the sign of inequality multipliers,
// and zero multipliers for all-zero rows and beyond m + 2n.
kkt_residuals kkt_check(const qp_problem &p, const std::vector<double> &G, double sigma,
                        const std::vector<double> &x, const std::vector<double> &lam)
{
    kkt_residuals r;
    int n = p.n, nk = p.m + 2 * p.n;
    double smax = 1e-300, rmax = 0.0;
    for (int i = 1; i <= n; i++) {
        double v = p.d[i - 1] + sigma * x[i - 1];
        double va = std::fabs(p.d[i - 1]) + std::fabs(sigma * x[i - 1]);
        for (int j = 1; j <= n; j++) {
            double t = G[(i - 1) + (std::size_t)(j - 1) * p.ldq] * x[j - 1];
            v += t;
            va += std::fabs(t);
        }
        for (int k = 1; k <= nk; k++) {
            double t = lam[k - 1] * normal_of(p, k, i);
            v -= t;
            va += std::fabs(t);
        }
        rmax = std::max(rmax, std::fabs(v));
        smax = std::max(smax, va);
    }
    r.stat = rmax / smax;
    for (int k = 1; k <= nk; k++) {
        if (k <= p.m && zero_row(p, k)) {
            if (lam[k - 1] != 0.0) r.sign_ok = false;
            continue;
        }
        double sc;
        double s = slack_of(p, k, x, &sc);
        double viol = k <= p.meq ? std::fabs(s) : std::max(0.0, -s);
        r.feas = std::max(r.feas, viol / sc);
        if (k > p.meq && lam[k - 1] < 0.0) r.sign_ok = false;
        if (lam[k - 1] != 0.0) r.compl_ = std::max(r.compl_, std::fabs(s) / sc);
    }
    for (std::size_t k = nk; k < lam.size(); k++)
        if (lam[k] != 0.0) r.sign_ok = false;
    return r;
}

double uni(std::mt19937_64 &rng, double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(rng);
}
int pick(std::mt19937_64 &rng, int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

// Random G of one of several kinds: positive definite, rank deficient, zero,
// diagonal with zero entries, symmetric indefinite.
void random_g(std::mt19937_64 &rng, qp_problem &p, int gkind)
{
    int n = p.n;
    if (gkind <= 4) {  // B'B, full rank or not, sometimes with a ridge
        int r = gkind <= 2 ? n + 2 : pick(rng, 1, n);
        std::vector<double> B((std::size_t)r * n);
        for (double &b : B) b = uni(rng, -1, 1);
        double ridge = gkind == 0 ? uni(rng, 0, 1) : 0.0;
        for (int i = 1; i <= n; i++)
            for (int j = 1; j <= n; j++) {
                double s = 0;
                for (int k = 0; k < r; k++)
                    s += B[k + (std::size_t)(i - 1) * r] * B[k + (std::size_t)(j - 1) * r];
                p.set_g(i, j, s + (i == j ? ridge : 0.0));
            }
    } else if (gkind == 6) {
        for (int i = 1; i <= n; i++) p.set_g(i, i, pick(rng, 0, 2) ? uni(rng, 0.1, 3) : 0.0);
    } else if (gkind >= 7) {
        for (int i = 1; i <= n; i++)
            for (int j = i; j <= n; j++) {
                double v = uni(rng, -1, 1) + (i == j && gkind == 9 ? 2.0 : 0.0);
                p.set_g(i, j, v);
                p.set_g(j, i, v);
            }
    }  // gkind 5: zero
}

// A random problem with a known feasible point x0. Besides plain rows it
// has rows active at x0, duplicated and doubled rows (equal scaled
// violations), sums of two rows, zero rows that hold, and fixed, tight,
// finite and far bounds. Copies and sums are made among the inequality rows.
// Inequality rows through x0 face a direction into the feasible set, so that
// the feasible set is never the single point x0. With eq_degenerate unset,
// at most n constraints pass through x0 when there are equality rows (more
// would make degenerate vertices on which an equality row cannot be
// released). With eq_degenerate set, equality rows are also duplicated,
// doubled and summed, may be sparse (and then coincide with a bound), and any
// number of constraints may pass through x0. With vertex set there are no
// equality rows and about half the rows pass through x0.
qp_problem random_problem(std::mt19937_64 &rng, int n, int max_rows, bool eq_degenerate,
                          bool vertex = false)
{
    bool eq_copies = eq_degenerate;
    int meq = vertex ? 0 : pick(rng, 0, std::min(n, 1 + n / 3));
    int mi = pick(rng, 0, max_rows);
    qp_problem p = make_problem(n, meq + mi, meq);
    random_g(rng, p, pick(rng, 0, 9));
    double dscale = pick(rng, 0, 3) == 0 ? 100.0 : 1.0;
    for (double &v : p.d) v = uni(rng, -dscale, dscale);

    std::vector<double> x0(n), dir(n);
    for (double &v : x0) v = uni(rng, -1, 1);
    for (double &v : dir) v = uni(rng, -1, 1);  // x0 + t dir is feasible for small t > 0
    int through_x0 = meq;
    auto may_touch = [&] {
        if (eq_degenerate || meq == 0 || through_x0 < n) return through_x0++, true;
        return false;
    };
    for (int i = 0; i < n; i++) {
        int kind = pick(rng, 0, 6);
        if (kind >= 5 && !may_touch()) kind = 4;
        switch (kind) {
        case 2: p.lo[i] = x0[i] - uni(rng, 0, 1); break;
        case 3: p.hi[i] = x0[i] + uni(rng, 0, 1); break;
        case 4: p.lo[i] = x0[i] - uni(rng, 0, 1); p.hi[i] = x0[i] + uni(rng, 0, 1); break;
        case 5: p.lo[i] = x0[i]; p.hi[i] = x0[i] + uni(rng, 0, 1); dir[i] = std::fabs(dir[i]); break;
        case 6: if (pick(rng, 0, 3) == 0) p.lo[i] = p.hi[i] = x0[i], dir[i] = 0; break;
        default: break;  // far
        }
    }

    for (int j = 1; j <= p.m; j++) {
        bool eq = j <= meq;
        int first = eq ? 1 : meq + 1;
        int kind = pick(rng, 0, 9);
        bool copies = !eq || eq_copies;
        if (copies && kind == 7 && j - first >= 1) {  // duplicate, or doubled
            int src = pick(rng, first, j - 1);
            double f = pick(rng, 0, 1) ? 1.0 : 2.0;
            for (int i = 1; i <= n; i++) p.set_a(j, i, f * p.a(src, i));
            p.c[j - 1] = f * p.c[src - 1];
            p.copies++;
            continue;
        }
        if (copies && kind == 8 && j - first >= 2) {  // sum of two earlier rows
            int s1 = pick(rng, first, j - 1), s2 = pick(rng, first, j - 1);
            for (int i = 1; i <= n; i++) p.set_a(j, i, p.a(s1, i) + p.a(s2, i));
            p.c[j - 1] = p.c[s1 - 1] + p.c[s2 - 1] + (eq ? 0.0 : uni(rng, 0, 0.5));
            p.copies++;
            continue;
        }
        if (kind == 9) {  // zero row that always holds
            p.c[j - 1] = eq || pick(rng, 0, 1) ? 0.0 : uni(rng, 0, 1);
            p.zero_rows++;
            continue;
        }
        bool sparse = kind <= 1 && (!eq || eq_copies);
        for (int i = 1; i <= n; i++) p.set_a(j, i, sparse && pick(rng, 0, 2) ? 0.0 : uni(rng, -1, 1));
        if (zero_row(p, j)) p.set_a(j, pick(rng, 1, n), 1.0);
        if (vertex && kind <= 6 && pick(rng, 0, 1)) kind = 2;
        bool touch = !eq && kind == 2 && may_touch();
        if (touch) {  // facing dir, so that the feasible set is more than x0
            double ad = 0;
            for (int i = 1; i <= n; i++) ad += p.a(j, i) * dir[i - 1];
            if (ad < 0)
                for (int i = 1; i <= n; i++) p.set_a(j, i, -p.a(j, i));
        }
        double s = 0;
        for (int i = 1; i <= n; i++) s += p.a(j, i) * x0[i - 1];
        double slack = eq || touch ? 0.0 : uni(rng, 0, 1);
        p.c[j - 1] = -s + slack;
    }
    p.through_x0 = through_x0;
    return p;
}

const char *status_name(int s)
{
    switch (s) {
    case qp_ok: return "ok";
    case qp_toomany: return "toomany";
    case qp_inaccurate: return "inaccurate";
    case qp_nospace: return "nospace";
    default: return s > qp_inconsistent ? "inconsistent" : "?";
    }
}

}  // namespace

// ------------------------------------------------------------ KKT checks

// Seeded random problems, n = 1..60, that all have a feasible point (every
// fourth without equality rows and with about half the rows through that
// point, giving degenerate vertices): every solve must succeed, allocate
// nothing, give qmat back as handed over, and meet the KKT conditions of the
// shifted problem with sigma computed here.
TEST(QpKkt, SeededRandomProblems)
{
    kkt_residuals worst;
    int solved = 0, shifted = 0, with_copies = 0, with_zero_rows = 0, degenerate = 0;
    const int nproblems = 3000;
    for (int seed = 1; seed <= nproblems; seed++) {
        std::mt19937_64 rng(seed);
        int n = seed <= 2400 ? pick(rng, 1, 12) : pick(rng, 13, 60);
        qp_problem p = random_problem(rng, n, 2 * n, false, seed % 4 == 0);
        qp_run r = run_qp(p);
        ASSERT_EQ(r.allocations, 0) << "seed " << seed;
        std::vector<double> G = entry_matrix(p);
        ASSERT_EQ(r.qmat, G) << "seed " << seed;
        ASSERT_EQ(r.status, qp_ok) << "seed " << seed << " n " << n;
        double sigma = shift_rule(p.n, p.ldq, G);
        if (sigma > 0) shifted++;
        with_copies += p.copies > 0;
        with_zero_rows += p.zero_rows > 0;
        degenerate += p.through_x0 > n;
        kkt_residuals k = kkt_check(p, G, sigma, r.x, r.lam);
        EXPECT_TRUE(k.sign_ok) << "seed " << seed;
        EXPECT_LT(k.stat, 1e-11) << "seed " << seed;
        EXPECT_LT(k.feas, 1e-12) << "seed " << seed;
        EXPECT_LT(k.compl_, 1e-12) << "seed " << seed;
        // The active list and the workspace multipliers agree with lam.
        int na = active_count(p, r);
        for (int i = 0; i < na; i++)
            EXPECT_EQ(r.lam[r.iwork[i] - 1], r.dwork[p.ldr + i]) << "seed " << seed;
        worst.merge(k);
        solved++;
    }
    std::printf("[ qp ] KKT: %d random problems solved (%d with a shift, %d with duplicated, "
                "doubled or summed rows, %d with zero rows, %d with more than n constraints "
                "through one point); worst relative residuals: stationarity %.2e, "
                "feasibility %.2e, complementarity %.2e\n",
                solved, shifted, with_copies, with_zero_rows, degenerate, worst.stat, worst.feas,
                worst.compl_);
}

// Degenerate systems around equality rows: redundant equality rows
// (duplicates, doubles, sums), equality rows that coincide with a bound, and
// vertices with more than n constraints, equality rows among them. All are
// consistent, but a rounding-level residual of a constraint that depends on
// active equality rows can exceed tol, and since equality rows are never
// released the method may then end with a failure code. Whatever the
// outcome: success comes with the KKT conditions, failure with a failure
// code (never the iteration limit) and a finite last iterate.
TEST(QpKkt, DegenerateEqualitySystems)
{
    int counts[3] = {0, 0, 0};  // ok, inaccurate, inconsistent
    kkt_residuals worst;
    int nproblems = 0;
    for (int seed = 5001; nproblems < 600; seed++) {
        std::mt19937_64 rng(seed);
        int n = pick(rng, 2, 12);
        qp_problem p = random_problem(rng, n, 2 * n, true);
        if (p.meq == 0) continue;
        nproblems++;
        qp_run r = run_qp(p);
        std::vector<double> G = entry_matrix(p);
        ASSERT_EQ(r.qmat, G) << "seed " << seed;
        if (r.status == qp_ok) {
            counts[0]++;
            kkt_residuals k = kkt_check(p, G, shift_rule(p.n, p.ldq, G), r.x, r.lam);
            EXPECT_TRUE(k.sign_ok) << "seed " << seed;
            EXPECT_LT(k.stat, 1e-11) << "seed " << seed;
            EXPECT_LT(k.feas, 1e-12) << "seed " << seed;
            EXPECT_LT(k.compl_, 1e-12) << "seed " << seed;
            worst.merge(k);
        } else {
            EXPECT_TRUE(r.status == qp_inaccurate || r.status > qp_inconsistent)
                << "seed " << seed << " status " << r.status;
            counts[r.status == qp_inaccurate ? 1 : 2]++;
            for (int i = 0; i < n; i++) EXPECT_TRUE(std::isfinite(r.x[i])) << "seed " << seed;
        }
    }
    std::printf("[ qp ] degenerate equality systems: %d problems, ok %d (worst stationarity "
                "%.2e), inaccurate %d, inconsistent %d\n",
                nproblems, counts[0], worst.stat, counts[1], counts[2]);
}

// ------------------------------------------------------------ brute force

namespace {

// Solves the square system M z = b (dim k, row-major) by Gaussian
// elimination with partial pivoting; false when a pivot is negligible.
bool dense_solve(int k, std::vector<long double> M, std::vector<long double> &b)
{
    long double big = 0;
    for (long double v : M) big = std::max(big, std::fabs(v));
    for (int c = 0; c < k; c++) {
        int piv = c;
        for (int r = c + 1; r < k; r++)
            if (std::fabs(M[r * k + c]) > std::fabs(M[piv * k + c])) piv = r;
        if (std::fabs(M[piv * k + c]) <= 1e-11L * big) return false;
        if (piv != c) {
            for (int j = 0; j < k; j++) std::swap(M[c * k + j], M[piv * k + j]);
            std::swap(b[c], b[piv]);
        }
        for (int r = c + 1; r < k; r++) {
            long double f = M[r * k + c] / M[c * k + c];
            for (int j = c; j < k; j++) M[r * k + j] -= f * M[c * k + j];
            b[r] -= f * b[c];
        }
    }
    for (int c = k - 1; c >= 0; c--) {
        long double s = b[c];
        for (int j = c + 1; j < k; j++) s -= M[c * k + j] * b[j];
        b[c] = s / M[c * k + c];
    }
    return true;
}

// The optimum of min 1/2 x'Hx + d'x (H = G + sigma I, positive definite)
// over the constraints of p, by trying every set of constraints as the
// active set: the optimum is the equality-constrained minimiser, for some
// set with independent normals, that satisfies all constraints and has the
// smallest objective. Returns false when no candidate is feasible.
bool brute_force(const qp_problem &p, const std::vector<double> &G, double sigma,
                 std::vector<double> &xbest, double &fbest)
{
    int n = p.n;
    std::vector<int> eqs, cands;
    for (int k = 1; k <= p.m; k++) {
        if (zero_row(p, k)) continue;
        (k <= p.meq ? eqs : cands).push_back(k);
    }
    for (int i = 1; i <= n; i++) {
        if (p.lo[i - 1] > -farbnd / 2) cands.push_back(p.m + i);
        if (p.hi[i - 1] < farbnd / 2) cands.push_back(p.m + p.n + i);
    }
    bool found = false;
    int nc = (int)cands.size();
    for (long mask = 0; mask < (1L << nc); mask++) {
        std::vector<int> set = eqs;
        for (int b = 0; b < nc; b++)
            if (mask >> b & 1) set.push_back(cands[b]);
        int s = (int)set.size();
        if (s > n) continue;
        int k = n + s;
        std::vector<long double> M((std::size_t)k * k, 0.0L), rhs(k, 0.0L);
        for (int i = 1; i <= n; i++) {
            for (int j = 1; j <= n; j++)
                M[(i - 1) * k + (j - 1)] = G[(i - 1) + (std::size_t)(j - 1) * p.ldq] + (i == j ? sigma : 0.0);
            for (int q = 0; q < s; q++) {
                M[(i - 1) * k + n + q] = -normal_of(p, set[q], i);
                M[(n + q) * k + (i - 1)] = normal_of(p, set[q], i);
            }
            rhs[i - 1] = -p.d[i - 1];
        }
        for (int q = 0; q < s; q++) rhs[n + q] = rhs_of(p, set[q]);
        if (!dense_solve(k, M, rhs)) continue;
        std::vector<double> x(n);
        for (int i = 0; i < n; i++) x[i] = (double)rhs[i];
        bool feasible = true;
        for (int kk = 1; kk <= p.m + 2 * n && feasible; kk++) {
            if (kk <= p.m && zero_row(p, kk)) continue;
            double sc;
            double sl = slack_of(p, kk, x, &sc);
            if (kk <= p.meq ? std::fabs(sl) > 1e-9 * sc : sl < -1e-9 * sc) feasible = false;
        }
        if (!feasible) continue;
        double f = objective(p, G, sigma, x);
        if (!found || f < fbest) {
            found = true;
            fbest = f;
            xbest = x;
        }
    }
    return found;
}

}  // namespace

// n <= 4 and a handful of rows: the solver agrees with enumeration of the
// active sets on the optimum, and on feasibility (an infeasible problem ends
// with qp_inconsistent).
TEST(QpBruteForce, SmallProblemsAgree)
{
    int feasible = 0, infeasible = 0;
    double worst_f = 0, worst_x = 0;
    for (int seed = 1; seed <= 1500; seed++) {
        std::mt19937_64 rng(1000003u * seed);
        int n = pick(rng, 1, 4);
        int meq = pick(rng, 0, std::min(n, 2));
        int m = meq + pick(rng, 0, 4);
        qp_problem p = make_problem(n, m, meq);
        int gkind = pick(rng, 0, 9);
        random_g(rng, p, gkind);
        for (double &v : p.d) v = uni(rng, -2, 2);
        // Bounds: finite for every variable unless G has a ridge, so that
        // the optimum stays at a moderate size.
        for (int i = 0; i < n; i++) {
            bool far_ok = gkind == 0 || gkind == 9;
            if (!far_ok || pick(rng, 0, 1)) p.lo[i] = uni(rng, -2, 0);
            if (!far_ok || pick(rng, 0, 1)) p.hi[i] = uni(rng, 0, 2);
        }
        bool make_infeasible = pick(rng, 0, 4) == 0;
        std::vector<double> x0(n);
        for (int i = 0; i < n; i++) x0[i] = uni(rng, std::max(p.lo[i], -1.0), std::min(p.hi[i], 1.0));
        for (int j = 1; j <= m; j++) {
            double s = 0;
            for (int i = 1; i <= n; i++) {
                // equality rows dense, so that no two of them are parallel
                p.set_a(j, i, j <= meq || pick(rng, 0, 4) ? uni(rng, -1, 1) : 0.0);
                s += p.a(j, i) * x0[i - 1];
            }
            if (zero_row(p, j)) p.set_a(j, 1, 1.0), s = x0[0];
            p.c[j - 1] = make_infeasible ? uni(rng, -1, 1) : -s + (j <= meq ? 0.0 : uni(rng, 0, 0.5));
        }
        if (make_infeasible && m - meq >= 2 && pick(rng, 0, 1)) {
            // an empty strip: a'x + c >= 0 and -a'x - c - 0.1 >= 0
            for (int i = 1; i <= n; i++) p.set_a(m, i, -p.a(m - 1, i));
            p.c[m - 1] = -p.c[m - 2] - 0.1;
        }
        std::vector<double> G = entry_matrix(p);
        double sigma = shift_rule(n, p.ldq, G);
        std::vector<double> xb;
        double fb = 0;
        bool ok = brute_force(p, G, sigma, xb, fb);
        qp_run r = run_qp(p);
        if (!ok) {
            infeasible++;
            EXPECT_GT(r.status, qp_inconsistent) << "seed " << seed << ": infeasible, solver says "
                                                 << status_name(r.status);
            continue;
        }
        feasible++;
        ASSERT_EQ(r.status, qp_ok) << "seed " << seed;
        double f = objective(p, G, sigma, r.x);
        double df = std::fabs(f - fb) / (1 + std::fabs(fb));
        EXPECT_LT(df, 1e-10) << "seed " << seed;
        worst_f = std::max(worst_f, df);
        // The minimiser is unique; compare it where H is well conditioned.
        if (gkind == 0 || gkind <= 2) {
            double dx = 0;
            for (int i = 0; i < n; i++) dx = std::max(dx, std::fabs(r.x[i] - xb[i]));
            EXPECT_LT(dx, 1e-7) << "seed " << seed;
            worst_x = std::max(worst_x, dx);
        }
    }
    std::printf("[ qp ] brute force: %d feasible problems agree (worst relative objective "
                "difference %.2e, worst |x - x*| %.2e), %d infeasible detected\n",
                feasible, worst_f, worst_x, infeasible);
}

// ------------------------------------------------------------ edge cases

// m = 0, far bounds: x = -(G + sigma I)^-1 d and lam = 0; no output.
TEST(QpEdge, UnconstrainedWithFarBounds)
{
    qp_problem p = make_problem(2, 0, 0);
    p.set_g(1, 1, 2);
    p.set_g(1, 2, 1);
    p.set_g(2, 1, 1);
    p.set_g(2, 2, 3);
    p.d = {1, -4};
    qp_run r;
    captured cap = capture_streams([&] { r = run_qp(p, {.fill = 7.0}); });
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(cap.err, "");
    ASSERT_EQ(r.status, qp_ok);
    // [2 1; 1 3] x = (-1, 4): x = (-7/5, 9/5)
    EXPECT_NEAR(r.x[0], -1.4, 1e-15);
    EXPECT_NEAR(r.x[1], 1.8, 1e-15);
    for (double l : r.lam) EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r.qmat, p.G);
}

// A linear term that is not a number must not come back as a solution.
TEST(QpEdge, NotANumberIsNoSolution)
{
    qp_problem p = make_problem(2, 0, 0);
    p.set_g(1, 1, 1);
    p.set_g(2, 2, 1);
    p.d = {std::nan(""), 1};
    qp_run r = run_qp(p, {.fill = 7.0});
    EXPECT_EQ(r.status, qp_inaccurate);
    for (double l : r.lam) EXPECT_EQ(l, 7.0) << "lam left as it was";
}

// The factorisation and its shift, for the matrices that matter.
TEST(QpEdge, ShiftOfTheFactorisation)
{
    struct shift_case {
        const char *name;
        int n;
        std::vector<double> G;   // n x n column-major
        double sigma;            // expected, < 0: from the rule, > 0 and failure-driven
    };
    const double h = -0.6;  // every 2x2 estimate is -0.4, yet G is indefinite
    std::vector<shift_case> cases = {
        {"positive definite, no shift", 2, {2, 1, 1, 2}, 0.0},
        {"G = 0", 3, std::vector<double>(9, 0.0), 2 * epsmac},
        {"indefinite [1 2; 2 1]", 2, {1, 2, 2, 1}, 2.0},
        {"indefinite, factorisation fails", 3, {1, h, h, h, 1, h, h, h, 1}, -1},
        {"positive semidefinite [1 1; 1 1]", 2, {1, 1, 1, 1}, -1},
    };
    for (const shift_case &c : cases) {
        SCOPED_TRACE(c.name);
        int n = c.n;
        std::vector<double> G = c.G, work((3 * n * n + 11 * n) / 2 + n, -1.0);
        qp_space s{};
        s.n = n;
        s.ldq = n;
        s.m = 0;
        s.qmat = G.data();
        s.tol = epsmac;
        qp_layout(s, work.data());
        double sigma = qp_factor(s);
        double expect = c.sigma >= 0 ? c.sigma : shift_rule(n, n, c.G);
        if (c.sigma >= 0) {
            EXPECT_EQ(sigma, expect);
        } else {
            EXPECT_GT(sigma, 0.0);
            EXPECT_NEAR(sigma, expect, 1e-14 * expect);
        }
        // qmat holds G + sigma I during the solve, R'R = qmat, T R = I.
        for (int i = 1; i <= n; i++)
            for (int j = 1; j <= n; j++) {
                double want = c.G[(i - 1) + (j - 1) * n] + (i == j ? sigma : 0.0);
                EXPECT_EQ(qp_g(s, i, j), want);
                double rr = 0, tr = 0;
                for (int k = 1; k <= std::min(i, j); k++) rr += qp_r(s, k, i) * qp_r(s, k, j);
                for (int k = i; k <= j; k++) tr += qp_t(s, i, k) * qp_r(s, k, j);
                if (i <= j) {
                    EXPECT_NEAR(rr, want, 1e-13 * (1 + std::fabs(want)));
                    EXPECT_NEAR(tr, i == j ? 1.0 : 0.0, 1e-12);
                } else {
                    EXPECT_EQ(qp_t(s, i, j), 0.0);
                }
            }
        for (int i = 1; i <= n; i++) EXPECT_EQ(s.dsave[i - 1], c.G[(i - 1) * (n + 1)]);
        qp_restore(s);
        EXPECT_EQ(G, c.G);
    }
    // The failing case in numbers: pivot -0.8 at column 3, v = (1.5, 1.5, 1),
    // sigma = 2 (tol + 0.8 / 5.5).
    EXPECT_NEAR(shift_rule(3, 3, cases[3].G), 2 * (epsmac + 0.8 / 5.5), 1e-15);
}

// A G with +0 above the diagonal is factorised without the general loops;
// the same G with one entry above the diagonal written as -0 is not. Both
// must solve every problem alike, to the last bit of x and lam: diagonals
// that are positive, or shifted for zeros, for an entry below tol or for
// negative entries, on both sides of the eight-variable switch of the
// kernels.
TEST(QpEdge, DiagonalGAsTheGeneralFactorisation)
{
    int compared = 0;
    for (int n : {2, 5, 7, 8, 12}) {
        for (int kind = 0; kind < 4; kind++) {
            for (int seed = 1; seed <= 20; seed++) {
                std::mt19937_64 rng(1000 * n + 100 * kind + seed);
                qp_problem p = random_problem(rng, n, 2 * n, false);
                std::fill(p.G.begin(), p.G.end(), 0.0);
                for (int i = 1; i <= n; i++) {
                    double v = uni(rng, 0.1, 3.0);
                    if (kind == 1 && pick(rng, 0, 2) == 0) v = 0.0;
                    if (kind == 2 && i == n) v = 0.5 * epsmac;
                    if (kind == 3 && pick(rng, 0, 3) == 0) v = -uni(rng, 0.1, 1.0);
                    p.set_g(i, i, v);
                }
                qp_run fast = run_qp(p);
                p.set_g(1, n, -0.0);
                qp_run general = run_qp(p);
                SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind) +
                             " seed " + std::to_string(seed));
                ASSERT_EQ(fast.status, general.status);
                if (fast.status != qp_ok) continue;
                EXPECT_EQ(0, std::memcmp(fast.x.data(), general.x.data(), n * sizeof(double)));
                EXPECT_EQ(0, std::memcmp(fast.lam.data(), general.lam.data(),
                                         fast.lam.size() * sizeof(double)));
                int na = active_count(p, fast);
                EXPECT_EQ(na, active_count(p, general));
                for (int i = 0; i < na; i++) EXPECT_EQ(fast.iwork[i], general.iwork[i]);
                compared++;
            }
        }
    }
    EXPECT_GT(compared, 300);
}

// G = 0 and an indefinite G through the front end: the shifted problem is
// solved and qmat comes back as handed over.
TEST(QpEdge, ZeroAndIndefiniteG)
{
    {  // G = 0 on a box: x at the vertex -sign(d), lam = |d| - 2 tol (and the
       // corner of G read tol during the solve, so 3 tol for x_2)
        qp_problem p = make_problem(2, 0, 0);
        p.d = {1, -1};
        p.lo = {-1, -1};
        p.hi = {1, 1};
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_NEAR(r.x[0], -1.0, 1e-15);
        EXPECT_NEAR(r.x[1], 1.0, 1e-15);
        EXPECT_NEAR(r.lam[0], 1 - 2 * epsmac, 1e-15);  // lower bound of x1
        EXPECT_NEAR(r.lam[3], 1 - 3 * epsmac, 1e-15);  // upper bound of x2
        EXPECT_EQ(r.lam[1], 0.0);
        EXPECT_EQ(r.lam[2], 0.0);
        EXPECT_EQ(r.qmat[3], epsmac);                     // corner, not undone
        EXPECT_EQ(r.qmat[0], 0.0);
    }
    {  // [1 2; 2 1] + 2I, no constraint: x = -(3 2; 2 3)^-1 (1, 1) = -(0.2, 0.2)
        qp_problem p = make_problem(2, 0, 0);
        p.G = {1, 2, 2, 1};
        p.d = {1, 1};
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_NEAR(r.x[0], -0.2, 1e-15);
        EXPECT_NEAR(r.x[1], -0.2, 1e-15);
        EXPECT_EQ(r.qmat, p.G);
    }
}

// The n = 1 example: rows x - 1 >= 0 and -x >= 0 cannot both hold; row 2
// is dependent on row 1 with nothing to release, so status 10 + 2, with the
// last iterate x = 1 in sol and lam untouched.
TEST(QpEdge, DependentWithNothingToRelease)
{
    qp_problem p = make_problem(1, 2, 0);
    p.G = {1};
    set_row(p, 1, {1}, -1);
    set_row(p, 2, {-1}, 0);
    qp_run r = run_qp(p, {.fill = 7.0});
    EXPECT_EQ(r.status, qp_inconsistent + 2);
    EXPECT_EQ(r.x[0], 1.0);
    for (double l : r.lam) EXPECT_EQ(l, 7.0);
    EXPECT_EQ(r.qmat, p.G);
}

// An empty strip, rows 2 and 3 (a'x + c >= 0 and -a'x - c - 0.1 >= 0),
// found when n constraints are active: row 3 is dependent, and rounding
// noise in its coefficients over the active normals makes the ratio test
// release an unrelated active row. Row 3 then still lies in the span of the
// remaining active normals, its pivot is zero and the step does not exist;
// it is treated as dependent with nothing to release. (Dividing by the zero
// pivot would fill x with NaN, and no comparison in the selection would see
// a violation: the solve would end "successfully".)
TEST(QpEdge, ReleaseLeavesNoStep)
{
    qp_problem p = make_problem(3, 3, 0);
    p.G = {0.7939754806071424, -0.26855037061192699, 0.093211497248205433,
           -0.26855037061192699, -0.86356487886074929, -0.4237572536810702,
           0.093211497248205433, -0.4237572536810702, 0.42768720144882266};
    p.d = {-0.46887184393832482, -0.054081247850407799, -1.8959023650342997};
    set_row(p, 1, {-0.93628154104661132, -0.25365950416618566, -0.78742013997062421},
            -0.94967204701282193);
    set_row(p, 2, {0, 0.55614484691379795, 0.63892688134671305}, 0.57699099175732571);
    set_row(p, 3, {0, -0.55614484691379795, -0.63892688134671305}, -0.67699099175732569);
    p.lo = {-0.039597884898618485, -0.55586194475464956, -1.9134605159943396};
    p.hi = {1.6231313149054873, 1.748967934202611, 1.4434235972571723};
    qp_run r = run_qp(p, {.fill = 7.0});
    EXPECT_GT(r.status, qp_inconsistent);
    EXPECT_LE(r.status, qp_inconsistent + 9);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isfinite(r.x[i]));
    for (double l : r.lam) EXPECT_EQ(l, 7.0);
    EXPECT_EQ(r.qmat, p.G);
}

// All-zero rows of each kind.
TEST(QpEdge, AllZeroRows)
{
    struct zero_case {
        const char *name;
        int meq;        // rows 1..meq are equalities
        double c2;      // constant of the zero row 2
        int status;
    };
    const zero_case cases[] = {
        {"equality, c = 0: ignored", 2, 0.0, qp_ok},
        {"equality, c != 0: unsatisfiable", 2, 0.5, qp_inconsistent + 2},
        {"equality, c != 0 (negative): unsatisfiable", 2, -0.5, qp_inconsistent + 2},
        {"inequality, c = 0: ignored", 1, 0.0, qp_ok},
        {"inequality, c > 0: always holds", 1, 0.5, qp_ok},
        {"inequality, c < 0: unsatisfiable", 1, -0.5, qp_inconsistent + 2},
    };
    for (const zero_case &c : cases) {
        SCOPED_TRACE(c.name);
        // min 1/2|x|^2 - x1 s.t. x1 + x2 = 1 (row 1), the zero row 2, and
        // x2 >= 0.25 (row 3, always an inequality)
        qp_problem p = make_problem(2, 3, c.meq);
        p.G = {1, 0, 0, 1};
        p.d = {-1, 0};
        set_row(p, 1, {1, 1}, -1);
        set_row(p, 2, {0, 0}, c.c2);
        set_row(p, 3, {0, 1}, -0.25);
        qp_run r = run_qp(p, {.fill = 7.0});
        EXPECT_EQ(r.status, c.status);
        if (c.status == qp_ok) {
            EXPECT_NEAR(r.x[0], 0.75, 1e-15);
            EXPECT_NEAR(r.x[1], 0.25, 1e-15);
            // x - (1, 0) = lam1 (1, 1) + lam3 (0, 1)
            EXPECT_NEAR(r.lam[0], -0.25, 1e-15);
            EXPECT_EQ(r.lam[1], 0.0);
            EXPECT_NEAR(r.lam[2], 0.5, 1e-15);
        } else {
            // found before the iteration: sol, lam and qmat are untouched
            EXPECT_EQ(r.x[0], 7.0);
            EXPECT_EQ(r.x[1], 7.0);
            for (double l : r.lam) EXPECT_EQ(l, 7.0);
            EXPECT_EQ(r.qmat, p.G);
        }
    }
}

// Work array lengths at their minimum pass; one less gives qp_nospace and
// leaves sol, lam and dwork untouched (the zero corner of qmat is still set
// to tol, since that happens first).
TEST(QpEdge, WorkspaceLengths)
{
    qp_problem p = make_problem(3, 2, 1);
    p.G = {1, 0, 0, 0, 1, 0, 0, 0, 0};
    p.d = {1, 1, 1};
    set_row(p, 1, {1, 1, 1}, -1);
    set_row(p, 2, {1, -1, 0}, 0);
    struct len_case {
        const char *name;
        run_opts o;
        int status;
    };
    const len_case cases[] = {
        {"all at the minimum", {}, qp_ok},
        {"ldwork one below", {.ldwork_delta = -1, .fill = 7.0}, qp_nospace},
        {"liwork one below", {.liwork_delta = -1, .fill = 7.0}, qp_nospace},
        {"nmults one below", {.nmults_delta = -1, .fill = 7.0}, qp_nospace},
    };
    for (const len_case &c : cases) {
        SCOPED_TRACE(c.name);
        qp_run r = run_qp(p, c.o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.qmat[8], epsmac);
        if (c.status == qp_nospace) {
            for (double v : r.x) EXPECT_EQ(v, 7.0);
            for (double v : r.lam) EXPECT_EQ(v, 7.0);
            for (double v : r.dwork) EXPECT_EQ(v, 7.0);
        }
    }
}

// nmults beyond m + 2n: the extra entries come back 0.
TEST(QpEdge, ExtraMultiplierEntries)
{
    qp_problem p = make_problem(2, 1, 0);
    p.G = {1, 0, 0, 1};
    set_row(p, 1, {1, 1}, -2);
    qp_run r = run_qp(p, {.nmults_delta = 5, .fill = 7.0});
    ASSERT_EQ(r.status, qp_ok);
    ASSERT_EQ(r.lam.size(), 10u);
    EXPECT_NEAR(r.lam[0], 1.0, 1e-15);
    for (int k = 1; k < 10; k++) EXPECT_EQ(r.lam[k], 0.0);
}

// The corner (ldqmat, ldqmat): inside G (ldqmat = n) a zero there reads tol
// after the call; with ldqmat > n, qmat holds n columns, the corner lies
// beyond them and nothing outside the array is touched (an address
// sanitizer run would see a write there).
TEST(QpEdge, CornerOfQmat)
{
    {
        qp_problem p = make_problem(2, 0, 0);
        p.G = {1, 0, 0, 0};
        p.d = {-1, -1};
        p.hi = {10, 10};
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_EQ(r.qmat[3], epsmac);
        EXPECT_NEAR(r.x[0], 1.0, 1e-15);
        EXPECT_EQ(r.x[1], 10.0);  // 1/tol is beyond the bound
    }
    {
        qp_problem p = make_problem(2, 0, 0, 3);  // qmat is 3 x 2
        p.G = {1, 0, 0, 0, 2, 0};
        p.d = {-1, -2};
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_EQ(r.qmat, p.G);
        EXPECT_NEAR(r.x[0], 1.0, 1e-15);
        EXPECT_NEAR(r.x[1], 1.0, 1e-15);
    }
}

// An equality row may end with a negative multiplier: x = 1 from -x + 1 = 0
// with G = 1, d = 0 gives x = lam * (-1), lam = -1.
TEST(QpEdge, EqualityMultiplierMayBeNegative)
{
    qp_problem p = make_problem(1, 1, 1);
    p.G = {1};
    set_row(p, 1, {-1}, 1);
    qp_run r = run_qp(p);
    ASSERT_EQ(r.status, qp_ok);
    EXPECT_EQ(r.x[0], 1.0);
    EXPECT_EQ(r.lam[0], -1.0);
}

// Equal violations: the lower row index is added first, and a row before a
// bound; the active list keeps the order of addition.
TEST(QpEdge, TieBreaks)
{
    {  // rows x1 >= 1 and 2 x2 >= 2: equal scaled violations
        qp_problem p = make_problem(2, 2, 0);
        p.G = {1, 0, 0, 1};
        set_row(p, 1, {1, 0}, -1);
        set_row(p, 2, {0, 2}, -2);
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_EQ(r.iwork[0], 1);
        EXPECT_EQ(r.iwork[1], 2);
        // the same rows in the other order: still the lower index first
        set_row(p, 1, {0, 2}, -2);
        set_row(p, 2, {1, 0}, -1);
        r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_EQ(r.iwork[0], 1);
        EXPECT_EQ(r.iwork[1], 2);
    }
    {  // bound x1 >= 1 and row x2 >= 1: the row first
        qp_problem p = make_problem(2, 1, 0);
        p.G = {1, 0, 0, 1};
        set_row(p, 1, {0, 1}, -1);
        p.lo[0] = 1;
        qp_run r = run_qp(p);
        ASSERT_EQ(r.status, qp_ok);
        EXPECT_EQ(r.iwork[0], 1);
        EXPECT_EQ(r.iwork[1], 1 + 1);  // m + 1: lower bound of x1
        EXPECT_EQ(r.x[0], 1.0);
        EXPECT_EQ(r.x[1], 1.0);
    }
}

// A partial step: with G = diag(1, 100) row 1 (x1 >= 1) is the most
// violated at x = 0 and is added first; row 2 (0.6 x1 + 0.8 x2 >= 0.9)
// then drives its multiplier to zero before it is satisfied. Row 1 is
// released, and row 2's multiplier is the sum of the partial dual steps.
TEST(QpEdge, PartialStepReleasesAConstraint)
{
    qp_problem p = make_problem(2, 2, 0);
    p.G = {1, 0, 0, 100};
    set_row(p, 1, {1, 0}, -1);
    set_row(p, 2, {0.6, 0.8}, -0.9);
    qp_run r = run_qp(p);
    ASSERT_EQ(r.status, qp_ok);
    double q = 0.36 + 0.64 / 100;  // a'G^-1 a
    EXPECT_NEAR(r.x[0], 0.9 * 0.6 / q, 1e-14);
    EXPECT_NEAR(r.x[1], 0.9 * 0.008 / q, 1e-15);
    EXPECT_EQ(r.lam[0], 0.0);
    EXPECT_NEAR(r.lam[1], 0.9 / q, 1e-14);
    EXPECT_EQ(active_count(p, r), 1);
    EXPECT_EQ(r.iwork[0], 2);
}

// The iteration limit, through the core with a small itmax (the front end
// sets 40 (m + n)): G = [1 2; 2 1] is shifted by 2; row 2 (x2 >= 2) is
// added first, giving x = (-4/3, 2); row 1 (x1 >= 1) is the next selection,
// which exceeds itmax = 2. x is that last iterate and G's diagonal is
// restored. With itmax = 3 the same problem is solved.
TEST(QpEdge, IterationLimit)
{
    const int n = 2, m = 2, L = 2;
    for (int itmax : {2, 3}) {
        SCOPED_TRACE(itmax);
        std::vector<double> G = {1, 2, 2, 1}, d = {0, 0}, A = {1, 0, 0, 1}, negcst = {1, 2};
        std::vector<double> lo(2, -farbnd), hi(2, farbnd), x(2, 7.0);
        std::vector<double> work(min_ldwork(L, m, m), 0.0);
        std::vector<int> act(2, 0);
        int nactive = -1, status = -9;
        qp_core(n, m, 0, m, L, A.data(), negcst.data(), d.data(), G.data(), lo.data(),
                hi.data(), x.data(), &nactive, act.data(), itmax, epsmac, &status, work.data());
        EXPECT_EQ(G, (std::vector<double>{1, 2, 2, 1}));
        if (itmax == 2) {
            EXPECT_EQ(status, 1);
            EXPECT_NEAR(x[0], -4.0 / 3, 1e-15);
            EXPECT_NEAR(x[1], 2.0, 1e-15);
            EXPECT_EQ(nactive, 1);
            EXPECT_EQ(act[0], 2);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_NEAR(x[0], 1.0, 1e-15);
            EXPECT_NEAR(x[1], 2.0, 1e-15);
            // (G + 2I) x = (7, 8) = multipliers of x1 >= 1, x2 >= 2
            ASSERT_EQ(nactive, 2);
            EXPECT_NEAR(work[act[0] == 1 ? 0 : 1], 7.0, 1e-13);
            EXPECT_NEAR(work[act[0] == 1 ? 1 : 0], 8.0, 1e-13);
        }
    }
}

// ------------------------------------------------------------ workspace

// What the core leaves in its workspace after a solve: T'(G + sigma I)T = I,
// R = T1'N for the active constraints in active-set order (upper
// triangular), the active markers in cscale, and the multipliers.
TEST(QpWorkspace, FactorsAndMarkersAtExit)
{
    double worst_t = 0, worst_r = 0;
    for (int seed = 1; seed <= 200; seed++) {
        std::mt19937_64 rng(77u * seed + 5);
        int n = pick(rng, 1, 15);
        qp_problem p = random_problem(rng, n, 2 * n, false);
        std::vector<double> G = entry_matrix(p);  // as the front end hands it over
        std::vector<double> negcst(p.ldr, 0.0);
        for (int j = 0; j < p.m; j++) negcst[j] = -p.c[j];
        std::vector<double> work(min_ldwork(p.ldq, p.m, p.ldr), 0.0), x(n);
        std::vector<int> act(n, 0);
        int nactive = 0, status = -9;
        qp_core(n, p.m, p.meq, p.ldr, p.ldq, p.A.data(), negcst.data(), p.d.data(), G.data(),
                p.lo.data(), p.hi.data(), x.data(), &nactive, act.data(), 40 * (p.m + n), epsmac,
                &status, work.data());
        ASSERT_EQ(status, 0) << "seed " << seed;
        double sigma = shift_rule(n, p.ldq, G);
        qp_space s{};
        s.n = n;
        s.m = p.m;
        s.ldq = p.ldq;
        qp_layout(s, work.data());
        for (int q1 = 1; q1 <= n; q1++)
            for (int q2 = 1; q2 <= n; q2++) {
                double v = 0, va = 0;
                for (int i = 1; i <= n; i++) {
                    double gt = sigma * qp_t(s, i, q2), gta = std::fabs(gt);
                    for (int j = 1; j <= n; j++) {
                        double t = G[(i - 1) + (j - 1) * p.ldq] * qp_t(s, j, q2);
                        gt += t;
                        gta += std::fabs(t);
                    }
                    v += qp_t(s, i, q1) * gt;
                    va += std::fabs(qp_t(s, i, q1)) * gta;
                }
                double e = std::fabs(v - (q1 == q2 ? 1.0 : 0.0)) / std::max(va, 1.0);
                worst_t = std::max(worst_t, e);
                EXPECT_LT(e, 1e-9) << "seed " << seed;
            }
        for (int q = 1; q <= nactive; q++)
            for (int pp = 1; pp <= n; pp++) {
                double v = 0, tn = 0, nn = 0;
                for (int i = 1; i <= n; i++) {
                    double nq = normal_of(p, act[q - 1], i);
                    v += qp_t(s, i, pp) * nq;
                    tn += qp_t(s, i, pp) * qp_t(s, i, pp);
                    nn += nq * nq;
                }
                double want = pp <= q ? qp_r(s, pp, q) : 0.0;
                double e = std::fabs(v - want) / std::sqrt(tn * nn);
                worst_r = std::max(worst_r, e);
                EXPECT_LT(e, 1e-9) << "seed " << seed << " R(" << pp << "," << q << ")";
            }
        std::vector<bool> active(p.m + n + 1, false);
        for (int q = 0; q < nactive; q++) {
            int k = act[q];
            active[k <= p.m ? k : p.m + (k - p.m - 1) % n + 1] = true;
        }
        for (int k = 1; k <= p.m + n; k++) {
            double cs = s.cscale[k - 1];
            EXPECT_EQ(cs < 0, (bool)active[k]) << "seed " << seed << " slot " << k;
            if (k <= p.m) {
                double nrm = 0;
                for (int i = 1; i <= n; i++) nrm += p.a(k, i) * p.a(k, i);
                EXPECT_NEAR(std::fabs(cs), nrm > 0 ? 1 / std::sqrt(nrm) : 0.0, 1e-15 * std::fabs(cs) + 1e-300);
            } else {
                EXPECT_EQ(std::fabs(cs), 1.0);
            }
        }
        for (int q = 0; q < nactive; q++)
            if (act[q] > p.meq) {
                EXPECT_GE(work[q], 0.0) << "seed " << seed;
            }
        for (int i = 1; i <= n; i++) EXPECT_EQ(s.dsave[i - 1], G[(i - 1) * (p.ldq + 1)]);
    }
    std::printf("[ qp ] workspace at exit: |T'HT - I| <= %.2e, |T1'N - R| (relative) <= %.2e\n",
                worst_t, worst_r);
}

// The updates at their boundaries: a reduction with nothing below the pivot
// rotates nothing; deleting the last active position rotates nothing, gives
// the marker its sign back and shrinks the active set.
TEST(QpWorkspace, UpdatesAtTheirBoundaries)
{
    const int n = 3;
    std::vector<double> G = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    std::vector<double> work((3 * n * n + 11 * n) / 2 + n, 0.0);
    std::vector<int> act(n, 0);
    std::vector<double> A = {1}, negcst = {0}, lo(n, -farbnd), hi(n, farbnd), d(n, 0.0), x(n, 0.0);
    qp_space s{};
    s.n = n;
    s.m = 0;
    s.ldq = n;
    s.ldrows = 1;
    s.rowmat = A.data();
    s.negcst = negcst.data();
    s.qmat = G.data();
    s.qlin = d.data();
    s.lo = lo.data();
    s.hi = hi.data();
    s.x = x.data();
    s.actidx = act.data();
    s.tol = epsmac;
    qp_layout(s, work.data());
    qp_factor(s);
    for (int i = 0; i < n; i++) s.cscale[i] = 1.0;
    std::vector<double> t0(s.tmat, s.tmat + n * n);

    // Nothing active, pcol = (1, 0, 0): both candidates for a rotation are
    // zero, T stays as it is.
    s.nactive = 0;
    double *pcol = qp_rcol(s, 1);
    pcol[0] = 1.0;
    pcol[1] = 0.0;
    pcol[2] = 0.0;
    qp_reduce(s, pcol, n);
    EXPECT_EQ(std::vector<double>(s.tmat, s.tmat + n * n), t0);
    EXPECT_EQ(pcol[0], 1.0);

    // The lower bound of x2 (k = m + 2) as the only active constraint; then
    // deleted again from position 1 = nactive: no rotation.
    qp_setcol(s, 2, pcol);
    qp_reduce(s, pcol, n);
    EXPECT_NE(std::vector<double>(s.tmat, s.tmat + n * n), t0);
    std::vector<double> t1(s.tmat, s.tmat + n * n);
    s.nactive = 1;
    act[0] = 2;
    s.amult[0] = 5.0;
    s.cscale[1] = -1.0;
    qp_delete(s, 1, false);
    EXPECT_EQ(s.nactive, 0);
    EXPECT_EQ(s.cscale[1], 1.0);
    EXPECT_EQ(s.cscale[0], 1.0);
    EXPECT_EQ(std::vector<double>(s.tmat, s.tmat + n * n), t1);
}


// The factorisation kept by a call with iwork(1) = 2 serves a later call
// with iwork(1) = 0 on the same G, even with a call on another G in between:
// the later solve is bit for bit the one that factorises afresh.
namespace {

qp_run run_shared(const qp_problem &p, std::vector<double> &dwork, int flag)
{
    qp_run r;
    r.qmat = p.G;
    r.x.assign(std::max(p.n, 1), 0.0);
    int nmults = p.m + 2 * p.n;
    r.lam.assign(std::max(nmults, 1), 0.0);
    int ldwork = (int)dwork.size();
    int liwork = p.n;
    r.iwork.assign(std::max(liwork, 1), 0);
    r.iwork[0] = flag;
    std::vector<double> d = p.d, A = p.A, c = p.c, lo = p.lo, hi = p.hi;
    int m = p.m, meq = p.meq, ldr = p.ldr, n = p.n, ldq = p.ldq;
    double tol = epsmac;
    qp_solve(&m, &meq, &ldr, &n, &ldq, &nmults, r.qmat.data(), d.data(), A.data(), c.data(),
             lo.data(), hi.data(), r.x.data(), r.lam.data(), &r.status, dwork.data(), &ldwork,
             r.iwork.data(), &liwork, &tol);
    return r;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

TEST(QpFactoredInput, KeptFactorisationGivesTheSameSolve)
{
    std::mt19937_64 rng(2024);
    int reused = 0;
    for (int trial = 0; trial < 300; trial++) {
        int n = pick(rng, 1, 12);
        qp_problem first = random_problem(rng, n, 2 * n, false);
        qp_problem other = random_problem(rng, n, 2 * n, false);   // another G
        qp_problem second = random_problem(rng, n, 2 * n, false);
        second.G = first.G;                                          // the same G
        int need = 0;
        for (const qp_problem *p : {&first, &other, &second})
            need = std::max(need, min_ldwork(p->ldq, p->m, p->ldr));
        std::vector<double> dwork(need + qp_keep_size(n), 0.0);

        qp_run a = run_shared(first, dwork, 2);
        run_shared(other, dwork, 1);
        qp_run b = run_shared(second, dwork, 0);
        std::vector<double> fresh_work(need, 0.0);
        qp_run c = run_shared(second, fresh_work, 1);
        SCOPED_TRACE(trial);
        EXPECT_EQ(b.status, c.status);
        EXPECT_TRUE(same_bits(b.x, c.x));
        EXPECT_TRUE(same_bits(b.lam, c.lam));
        EXPECT_TRUE(same_bits(b.qmat, c.qmat)) << "the diagonal is restored either way";
        if (a.status == qp_ok) ++reused;
    }
    EXPECT_GT(reused, 100);
}

// The solver is compiled twice (qp_core.h): qp_solve hands problems of
// qp_wide_from variables or more to the compilation with the wider loop
// optimisations. Both must compute the same thing bit for bit; here the two
// cores solve the same seeded problems, above and below the threshold.
TEST(QpCompilations, BothGiveTheSameBits)
{
    auto solve = [](const qp_problem &p, bool wide, std::vector<double> &x,
                    std::vector<double> &work, int &nactive) {
        std::vector<double> qmat = p.G, negcst(std::max(p.m, 1));
        for (int j = 0; j < p.m; j++) negcst[j] = -p.c[j];
        std::vector<int> actidx(std::max(p.n, 1));
        x.assign(p.n, 0.0);
        work.assign(min_ldwork(p.ldq, p.m, p.ldr), 0.0);
        int status = -1;
        nactive = 0;
        int itmax = 40 * (p.m + p.n);
        if (wide)
            qp_wide::qp_core(p.n, p.m, p.meq, p.ldr, p.ldq, p.A.data(), negcst.data(),
                             p.d.data(), qmat.data(), p.lo.data(), p.hi.data(), x.data(),
                             &nactive, actidx.data(), itmax, epsmac, &status, work.data(),
                             qp_factor_make, nullptr);
        else
            qp_narrow::qp_core(p.n, p.m, p.meq, p.ldr, p.ldq, p.A.data(), negcst.data(),
                               p.d.data(), qmat.data(), p.lo.data(), p.hi.data(), x.data(),
                               &nactive, actidx.data(), itmax, epsmac, &status, work.data());
        return status;
    };
    for (int seed = 1; seed <= 200; seed++) {
        std::mt19937_64 rng(seed);
        int n = seed <= 40 ? pick(rng, 2, 15) : pick(rng, qp_wide_from, 60);
        qp_problem p = random_problem(rng, n, 2 * n, false, seed % 4 == 0);
        std::vector<double> x1, x2, w1, w2;
        int na1 = 0, na2 = 0;
        int s1 = solve(p, false, x1, w1, na1);
        int s2 = solve(p, true, x2, w2, na2);
        SCOPED_TRACE(seed);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(na1, na2);
        EXPECT_TRUE(same_bits(x1, x2));
        EXPECT_TRUE(same_bits(w1, w2)) << "multipliers, factors and scales in the workspace";
    }
}
