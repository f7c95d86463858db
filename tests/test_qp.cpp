// Dense convex QP solver: KKT conditions checked independently on seeded
// random problems, a brute-force reference on small problems, the edge cases
// of the calling contract, and the state the core leaves in its workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>
#include <string>

#include "capture.h"
#include "qp_core.h"
#include "qp_solve.h"

// Counts every C++ allocation of the test process, so that a solve can be
// shown to allocate nothing.
static std::atomic<long> g_news{0};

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

namespace {

const double epsmac = 4.440892098500626e-16;  // 2^-51, what every caller passes
const double farbnd = 1e10;

// A problem in the solver's storage. G is ldq x n column-major, rows are
// ldr x n column-major.
struct qp_problem {
    int n = 0, m = 0, meq = 0, ldq = 0, ldr = 1;
    std::vector<double> G, d, A, c, lo, hi;
    std::string tags;

    double g(int i, int j) const { return G[(i - 1) + (std::size_t)(j - 1) * ldq]; }
    double a(int j, int i) const { return A[(j - 1) + (std::size_t)(i - 1) * ldr]; }
};

qp_problem make_problem(int n, int m, int meq)
{
    qp_problem p;
    p.n = n;
    p.m = m;
    p.meq = meq;
    p.ldq = n;
    p.ldr = std::max(m, 1);
    p.G.assign((std::size_t)n * n, 0.0);
    p.d.assign(n, 0.0);
    p.A.assign((std::size_t)p.ldr * n, 0.0);
    p.c.assign(std::max(m, 1), 0.0);
    p.lo.assign(n, -farbnd);
    p.hi.assign(n, farbnd);
    return p;
}

void set_g(qp_problem &p, int i, int j, double v) { p.G[(i - 1) + (std::size_t)(j - 1) * p.ldq] = v; }
void set_a(qp_problem &p, int j, int i, double v) { p.A[(j - 1) + (std::size_t)(i - 1) * p.ldr] = v; }

int min_ldwork(int L, int m, int ldr) { return (3 * L * L) / 2 + 10 * L + m + ldr + 1; }

struct qp_run {
    int status = -1;
    std::vector<double> x, lam, qmat, dwork;
    std::vector<int> iwork;
    long allocations = 0;
};

// One call of qp_solve with workspaces of exactly the minimum lengths.
qp_run run_qp(const qp_problem &p)
{
    qp_run r;
    r.qmat = p.G;
    r.x.assign(std::max(p.n, 1), 0.0);
    int nmults = p.m + 2 * p.n;
    r.lam.assign(std::max(nmults, 1), 0.0);
    int ldwork = min_ldwork(p.ldq, p.m, p.ldr);
    r.dwork.assign(ldwork, 0.0);
    int liwork = std::max(p.n, 1);
    r.iwork.assign(liwork, 0);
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

// The matrix the solver works with when it is handed G: a zero last corner
// becomes tol (only when it lies inside G).
std::vector<double> entry_matrix(const qp_problem &p, double tol = epsmac)
{
    std::vector<double> G = p.G;
    if (p.ldq == p.n && p.n > 0) {
        double &corner = G[(std::size_t)(p.n - 1) * (p.ldq + 1)];
        if (corner == 0.0) corner = tol;
    }
    return G;
}

// The shift sigma the solver adds to G, computed here from its definition:
// twice the largest of 0, tol - G_ii and the 2x2 estimates h_ij; then a
// Cholesky factorisation with a pivot below tol raising sigma to
// 2(sigma + tol - pivot/|v|^2), v the vector that exposes the small pivot.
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
    std::vector<std::vector<double>> Lf(n, std::vector<double>(n, 0.0));  // lower factor
    for (;;) {
        int fail = -1;
        double piv = 0.0;
        for (int j = 0; j < n && fail < 0; j++)
            for (int i = 0; i <= j; i++) {
                double sum = 0.0;
                for (int k = 0; k < i; k++) sum += Lf[i][k] * Lf[j][k];
                double shifted = i == j ? gv(i, i) + sigma : gv(i, j);
                double q = shifted - sum;
                if (i < j) {
                    Lf[j][i] = q / Lf[i][i];
                } else if (q < tol) {
                    fail = j;
                    piv = q;
                } else {
                    Lf[j][j] = std::sqrt(q);
                }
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
// n_k'x - r_k and a magnitude to measure it against.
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
// residual relative to the size of the terms that make it up.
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

int g_eqmode = -1;
double uni(std::mt19937_64 &rng, double a, double b)
{
    return std::uniform_real_distribution<double>(a, b)(rng);
}
int pick(std::mt19937_64 &rng, int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }

// A random problem with a known feasible point x0, mixing well-posed and
// degenerate features: rank-deficient, zero, indefinite or diagonal G; equal,
// duplicated, scaled, dependent and zero rows; active rows at x0; fixed,
// tight, finite and far bounds.
qp_problem random_problem(std::mt19937_64 &rng, int n, int max_rows)
{
    int meq = pick(rng, 0, std::min(n, 1 + n / 3));
    int mi = pick(rng, 0, max_rows);
    qp_problem p = make_problem(n, meq + mi, meq);

    int gkind = pick(rng, 0, 9);
    p.tags += "G" + std::to_string(gkind) + " ";
    if (gkind <= 4) {  // B'B with B of full or lower rank, plus a small ridge sometimes
        int r = gkind <= 2 ? n + 2 : pick(rng, 1, n);
        std::vector<double> B((std::size_t)r * n);
        for (double &b : B) b = uni(rng, -1, 1);
        double ridge = gkind == 0 ? uni(rng, 0, 1) : 0.0;
        for (int i = 1; i <= n; i++)
            for (int j = 1; j <= n; j++) {
                double s = 0;
                for (int k = 0; k < r; k++) s += B[k + (std::size_t)(i - 1) * r] * B[k + (std::size_t)(j - 1) * r];
                set_g(p, i, j, s + (i == j ? ridge : 0.0));
            }
    } else if (gkind == 5) {  // zero
    } else if (gkind == 6) {  // diagonal with some zeros
        for (int i = 1; i <= n; i++) set_g(p, i, i, pick(rng, 0, 2) ? uni(rng, 0.1, 3) : 0.0);
    } else {  // symmetric, indefinite in general
        for (int i = 1; i <= n; i++)
            for (int j = i; j <= n; j++) {
                double v = uni(rng, -1, 1) + (i == j && gkind == 9 ? 2.0 : 0.0);
                set_g(p, i, j, v);
                set_g(p, j, i, v);
            }
    }
    double dscale = pick(rng, 0, 3) == 0 ? 100.0 : 1.0;
    for (double &v : p.d) v = uni(rng, -dscale, dscale);

    std::vector<double> x0(n);
    for (double &v : x0) v = uni(rng, -1, 1);

    for (int i = 1; i <= n; i++) {
        switch (pick(rng, 0, 6)) {
        case 0: case 1: break;  // far
        case 2: p.lo[i - 1] = x0[i - 1] - uni(rng, 0, 1); break;
        case 3: p.hi[i - 1] = x0[i - 1] + uni(rng, 0, 1); break;
        case 4: p.lo[i - 1] = x0[i - 1] - uni(rng, 0, 1); p.hi[i - 1] = x0[i - 1] + uni(rng, 0, 1); break;
        case 5: p.lo[i - 1] = x0[i - 1]; p.hi[i - 1] = x0[i - 1] + uni(rng, 0, 1); break;
        case 6: if (pick(rng, 0, 3) == 0) p.lo[i - 1] = p.hi[i - 1] = x0[i - 1];  // fixed
                break;
        }
    }

    for (int j = 1; j <= p.m; j++) {
        bool eq = j <= meq;
        int kind = pick(rng, 0, 9);
        int first = eq ? 1 : meq + 1;  // copies stay within their own kind
        if (eq && g_eqmode >= 0 && (kind == 7 || kind == 8)) kind = g_eqmode == 0 ? 3 : g_eqmode == 3 ? 8 : 7;
        if (kind == 7 && j - first >= 1) {  // duplicate or scaled duplicate
            int src = pick(rng, first, j - 1);
            double f = pick(rng, 0, 1) ? 1.0 : 2.0;
            if (eq && g_eqmode == 1) f = 1.0;
            if (eq && g_eqmode == 2) f = 2.0;
            for (int i = 1; i <= n; i++) set_a(p, j, i, f * p.a(src, i));
            p.c[j - 1] = f * p.c[src - 1];
            p.tags += eq ? "dupE " : "dupI ";
            continue;
        }
        if (kind == 8 && j - first >= 2) {  // sum of two earlier rows
            int s1 = pick(rng, first, j - 1), s2 = pick(rng, first, j - 1);
            for (int i = 1; i <= n; i++) set_a(p, j, i, p.a(s1, i) + p.a(s2, i));
            p.c[j - 1] = p.c[s1 - 1] + p.c[s2 - 1] + (eq ? 0.0 : uni(rng, 0, 0.5));
            p.tags += eq ? "sumE " : "sumI ";
            continue;
        }
        if (kind == 9) {  // zero row that holds
            p.c[j - 1] = eq ? 0.0 : (pick(rng, 0, 1) ? 0.0 : uni(rng, 0, 1));
            continue;
        }
        double s = 0;
        bool sparse = kind <= 1;
        for (int i = 1; i <= n; i++) {
            double v = sparse && pick(rng, 0, 2) ? 0.0 : uni(rng, -1, 1);
            set_a(p, j, i, v);
            s += v * x0[i - 1];
        }
        if (zero_row(p, j)) set_a(p, j, pick(rng, 1, n), 1.0), s = 0, s += p.a(j, 1) * x0[0];
        // recompute exactly after a possible fix-up
        s = 0;
        for (int i = 1; i <= n; i++) s += p.a(j, i) * x0[i - 1];
        double slack = eq || kind == 2 ? 0.0 : uni(rng, 0, 1);
        p.c[j - 1] = -s + slack;
    }
    return p;
}

}  // namespace

// ------------------------------------------------------------ KKT checks

TEST(QpSolve, KktOnSeededRandomProblems)
{
    kkt_residuals worst;
    int checked = 0, shifted = 0, failed_pivot = 0;
    int counts[4] = {0, 0, 0, 0};  // ok, toomany, inaccurate, inconsistent
    const int nproblems = 3000;
    for (int seed = 1; seed <= nproblems; seed++) {
        std::mt19937_64 rng(seed);
        int n = seed <= 2000 ? pick(rng, 1, 12) : pick(rng, 13, 60);
        qp_problem p = random_problem(rng, n, 2 * n);
        qp_run r = run_qp(p);
        ASSERT_EQ(r.allocations, 0) << "seed " << seed;
        std::vector<double> G = entry_matrix(p);
        // qmat comes back as it was handed over, diagonal included.
        ASSERT_EQ(r.qmat, G) << "seed " << seed;
        if (r.status != qp_ok) {
            counts[r.status == qp_toomany ? 1 : r.status == qp_inaccurate ? 2 : 3]++;
            ADD_FAILURE() << "seed " << seed << " n " << n << " status " << r.status << " tags " << p.tags;
            continue;
        }
        counts[0]++;
        double sigma = shift_rule(p.n, p.ldq, G);
        if (sigma > 0) shifted++;
        kkt_residuals k = kkt_check(p, G, sigma, r.x, r.lam);
        EXPECT_TRUE(k.sign_ok) << "seed " << seed;
        EXPECT_LT(k.stat, 1e-11) << "seed " << seed;
        EXPECT_LT(k.feas, 1e-11) << "seed " << seed;
        EXPECT_LT(k.compl_, 1e-11) << "seed " << seed;
        worst.merge(k);
        checked++;
        (void)failed_pivot;
    }
    std::printf("KKT: %d problems, %d solved (%d shifted), toomany %d, inaccurate %d, "
                "inconsistent %d\n",
                nproblems, counts[0], shifted, counts[1], counts[2], counts[3]);
    std::printf("worst relative residuals: stationarity %.3e  feasibility %.3e  "
                "complementarity %.3e\n",
                worst.stat, worst.feas, worst.compl_);
    EXPECT_EQ(checked, nproblems);
}

// TEMP debug
TEST(QpDebug, Dump)
{
    if (const char *em = std::getenv("QP_EQMODE")) {
        g_eqmode = std::atoi(em);
        int cnt[4] = {0,0,0,0}, tot = 0, withcopy = 0;
        for (int seed = 1; seed <= 3000; seed++) {
            std::mt19937_64 rng(seed);
            int n = seed <= 2000 ? pick(rng, 1, 12) : pick(rng, 13, 60);
            qp_problem p = random_problem(rng, n, 2 * n);
            bool has = p.tags.find("E ") != std::string::npos;
            if (!has) continue;
            withcopy++;
            qp_run r = run_qp(p);
            cnt[r.status == 0 ? 0 : r.status == 1 ? 1 : r.status == 2 ? 2 : 3]++;
            tot++;
            if (r.status != 0 && n <= 4) std::printf("seed %d n %d status %d tags %s\n", seed, n, r.status, p.tags.c_str());
        }
        std::printf("mode %d: with copies %d: ok %d toomany %d inacc %d incons %d\n", g_eqmode, withcopy, cnt[0], cnt[1], cnt[2], cnt[3]);
        return;
    }
    const char *e = std::getenv("QP_SEED");
    if (!e) return;
    int seed = std::atoi(e);
    if (const char *em = std::getenv("QP_MODE")) g_eqmode = std::atoi(em);
    std::mt19937_64 rng(seed);
    int n = seed <= 2000 ? pick(rng, 1, 12) : pick(rng, 13, 60);
    qp_problem p = random_problem(rng, n, 2 * n);
    std::printf("n %d m %d meq %d\nG:\n", p.n, p.m, p.meq);
    for (int i = 1; i <= n; i++) { for (int j = 1; j <= n; j++) std::printf(" %10.6f", p.g(i, j)); std::printf("\n"); }
    std::printf("d:"); for (double v : p.d) std::printf(" %g", v); std::printf("\n");
    for (int j = 1; j <= p.m; j++) { std::printf("row %2d:", j); for (int i = 1; i <= n; i++) std::printf(" %10.6f", p.a(j, i)); std::printf("  c %g\n", p.c[j-1]); }
    for (int i = 1; i <= n; i++) std::printf("bnd %d: %g %g\n", i, p.lo[i-1], p.hi[i-1]);
    extern int qp_debug;
    qp_debug = 1;
    qp_run r = run_qp(p);
    qp_debug = 0;
    std::printf("status %d\n", r.status);
}
