// Dense convex QP solver against a peer: the library's qp_solve and the
// Goldfarb-Idnani routine qpgen2 of R's quadprog package, on the same seeded
// strictly convex QPs whose solution is known by construction, for
// n = 10, 20, 50, 100, 200 with m = n inequality rows and both bounds on every
// variable. quadprog knows constraint columns only, so it gets the bounds as
// 2n extra columns (x_i >= lo_i, -x_i >= -hi_i).
//
// For each n: objective of both solutions against the known optimum (relative
// 1e-12), time per solve of each (best mean over batches of repeated solves)
// and the ratio quadprog / qp_solve.
//
// qpgen2 is called through its Fortran entry in the package's shared object,
// loaded at run time; no R is needed. Without the shared object the peer
// column is skipped.
//
// Usage: bench_qp_peer [seconds_per_timing] [path/to/quadprog.so]
//        (defaults 0.3 and /usr/lib/R/site-library/quadprog/libs/quadprog.so)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <dlfcn.h>

#include "qp_solve.h"

namespace {

const double epsmac = 4.440892098500626e-16;
const int sizes[] = {10, 20, 50, 100, 200};
const char *default_so = "/usr/lib/R/site-library/quadprog/libs/quadprog.so";

// qpgen2(dmat, dvec, fddmat, n, sol, lagr, crval, amat, bvec, fdamat, q, meq,
//        iact, nact, iter, work, ierr): minimise -dvec'x + 1/2 x'Dx subject
// to amat'x >= bvec (first meq columns as equalities). dmat and dvec are
// overwritten; ierr is 0 on entry (dmat not factorised) and 0 on success.
typedef void (*qpgen2_fn)(double *dmat, double *dvec, int *fddmat, int *n, double *sol,
                          double *lagr, double *crval, double *amat, double *bvec, int *fdamat,
                          int *q, int *meq, int *iact, int *nact, int *iter, double *work,
                          int *ierr);

// min 1/2 x'Gx + d'x, rows a_j'x + c_j >= 0, lo <= x <= hi, built around a
// chosen solution: G = B'B/n + I; x* inside the box except for about n/3
// variables put on one of their bounds; about n/3 rows pass through x*, the
// others hold with slack; positive multipliers on every active constraint
// fix d by stationarity, so x* is the unique solution (strict
// complementarity, independent active normals with probability one).
struct peer_problem {
    int n = 0, m = 0;
    std::vector<double> G, d, A, c, lo, hi;  // A column-major, m x n
    std::vector<double> xstar;
    double fstar = 0.0;
};

double objective(const peer_problem &p, const double *x)
{
    int n = p.n;
    double f = 0.0;
    for (int j = 0; j < n; j++) {
        double gx = 0.0;
        for (int i = 0; i < n; i++) gx += p.G[i + (std::size_t)j * n] * x[i];
        f += x[j] * (0.5 * gx + p.d[j]);
    }
    return f;
}

peer_problem make_problem(int n)
{
    std::mt19937_64 rng(20261216u + n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    peer_problem p;
    p.n = n;
    p.m = n;
    std::vector<double> B((std::size_t)n * n);
    for (double &b : B) b = u(rng);
    p.G.assign((std::size_t)n * n, 0.0);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double s = 0;
            for (int k = 0; k < n; k++) s += B[k + (std::size_t)i * n] * B[k + (std::size_t)j * n];
            p.G[i + (std::size_t)j * n] = s / n + (i == j ? 1.0 : 0.0);
        }
    p.lo.assign(n, -1.0);
    p.hi.assign(n, 1.0);
    p.xstar.resize(n);
    std::vector<double> grad(n, 0.0);  // sum of lam_k n_k over the active constraints
    for (int i = 0; i < n; i++) {
        double r = 0.5 * (u(rng) + 1.0);
        if (i % 3 == 1) {  // on a bound
            double lam = 0.5 + r;
            if (u(rng) < 0) {
                p.xstar[i] = p.lo[i];
                grad[i] += lam;
            } else {
                p.xstar[i] = p.hi[i];
                grad[i] -= lam;
            }
        } else {
            p.xstar[i] = 0.9 * u(rng);
        }
    }
    p.A.resize((std::size_t)p.m * n);
    for (double &a : p.A) a = u(rng);
    p.c.resize(p.m);
    for (int j = 0; j < p.m; j++) {
        double ax = 0.0;
        for (int i = 0; i < n; i++) ax += p.A[j + (std::size_t)i * p.m] * p.xstar[i];
        double r = 0.5 * (u(rng) + 1.0);
        if (j % 3 == 0) {  // active row
            p.c[j] = -ax;
            double lam = 0.5 + r;
            for (int i = 0; i < n; i++) grad[i] += lam * p.A[j + (std::size_t)i * p.m];
        } else {
            p.c[j] = -ax + 0.1 + r;
        }
    }
    // G x* + d = sum lam_k n_k
    p.d.resize(n);
    for (int i = 0; i < n; i++) {
        double gx = 0.0;
        for (int j = 0; j < n; j++) gx += p.G[i + (std::size_t)j * n] * p.xstar[j];
        p.d[i] = grad[i] - gx;
    }
    p.fstar = objective(p, p.xstar.data());
    return p;
}

// The library's solver with its work arrays.
struct korva_run {
    const peer_problem *p;
    int n, m, nmults, ldwork, liwork;
    std::vector<double> G, x, lam, dwork;
    std::vector<int> iwork;

    explicit korva_run(const peer_problem &pp) : p(&pp), n(pp.n), m(pp.m)
    {
        nmults = m + 2 * n;
        ldwork = (3 * n * n) / 2 + 10 * n + m + m + 1;
        liwork = n;
        G = pp.G;
        x.assign(n, 0.0);
        lam.assign(nmults, 0.0);
        dwork.assign(ldwork, 0.0);
        iwork.assign(n, 0);
    }
    int solve()
    {
        int status = -1, meq = 0, ldr = m;
        double tol = epsmac;
        iwork[0] = 1;
        qp_solve(&m, &meq, &ldr, &n, &n, &nmults, G.data(), const_cast<double *>(p->d.data()),
                 const_cast<double *>(p->A.data()), const_cast<double *>(p->c.data()),
                 const_cast<double *>(p->lo.data()), const_cast<double *>(p->hi.data()), x.data(),
                 lam.data(), &status, dwork.data(), &ldwork, iwork.data(), &liwork, &tol);
        return status;
    }
};

// quadprog's qpgen2 with its data: D and dvec are copied in before every
// call since the routine overwrites them.
struct quadprog_run {
    qpgen2_fn fn;
    const peer_problem *p;
    int n, q;
    std::vector<double> D, dv, amat, bvec, x, lagr, work;
    std::vector<int> iact;
    double crval = 0.0;

    quadprog_run(qpgen2_fn f, const peer_problem &pp) : fn(f), p(&pp), n(pp.n)
    {
        q = pp.m + 2 * n;
        D.resize((std::size_t)n * n);
        dv.resize(n);
        amat.assign((std::size_t)n * q, 0.0);
        bvec.resize(q);
        for (int j = 0; j < pp.m; j++) {
            for (int i = 0; i < n; i++) amat[i + (std::size_t)j * n] = pp.A[j + (std::size_t)i * pp.m];
            bvec[j] = -pp.c[j];
        }
        for (int i = 0; i < n; i++) {
            amat[i + (std::size_t)(pp.m + i) * n] = 1.0;
            bvec[pp.m + i] = pp.lo[i];
            amat[i + (std::size_t)(pp.m + n + i) * n] = -1.0;
            bvec[pp.m + n + i] = -pp.hi[i];
        }
        int r = std::min(n, q);
        work.assign((std::size_t)(2 * n + r * (r + 5) / 2 + 2 * q + 1), 0.0);
        x.assign(n, 0.0);
        lagr.assign(q, 0.0);
        iact.assign(q, 0);
    }
    int solve()
    {
        std::memcpy(D.data(), p->G.data(), D.size() * sizeof(double));
        for (int i = 0; i < n; i++) dv[i] = -p->d[i];
        int meq = 0, nact = 0, ierr = 0, iter[2] = {0, 0};
        fn(D.data(), dv.data(), &n, &n, x.data(), lagr.data(), &crval, amat.data(), bvec.data(), &n,
           &q, &meq, iact.data(), &nact, iter, work.data(), &ierr);
        return ierr;
    }
};

// Seconds per call of fn: the best mean over batches of at least about 2 ms,
// taken until `seconds` have passed.
template <class F>
double time_per_call(F &&fn, double seconds)
{
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    fn();
    double one = std::chrono::duration<double>(clock::now() - t0).count();
    int batch = std::max(1, (int)(2e-3 / std::max(one, 1e-9)));
    double best = HUGE_VAL, spent = 0.0;
    int batches = 0;
    while (spent < seconds || batches < 3) {
        auto b0 = clock::now();
        for (int k = 0; k < batch; k++) fn();
        double t = std::chrono::duration<double>(clock::now() - b0).count();
        best = std::min(best, t / batch);
        spent += t;
        ++batches;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const char *so = argc > 2 ? argv[2] : default_so;

    qpgen2_fn qpgen2 = nullptr;
    void *handle = dlopen(so, RTLD_NOW | RTLD_LOCAL);
    if (handle) qpgen2 = (qpgen2_fn)dlsym(handle, "qpgen2_");
    if (!qpgen2)
        std::printf("quadprog not available (%s): peer columns skipped\n",
                    handle ? "no symbol qpgen2_" : so);

    std::printf("Dense QP: m = n inequality rows, bounds -1 <= x <= 1, known solution x*;\n"
                "about n/3 rows and n/3 bounds active. Times: best mean per solve.\n");
    std::printf("%5s %7s %12s %12s %12s %8s %11s %11s\n", "n", "active", "korva [us]",
                "quadprog[us]", "ratio q/k", "agree", "korva relf", "qp relf");
    bool all_ok = true;
    for (int n : sizes) {
        peer_problem p = make_problem(n);
        double fscale = std::max(1.0, std::fabs(p.fstar));

        korva_run kr(p);
        int ks = kr.solve();
        double kf = objective(p, kr.x.data());
        double krel = std::fabs(kf - p.fstar) / fscale;
        int nactive = 0;
        for (double l : kr.lam)
            if (l != 0.0) nactive++;
        bool ok = ks == qp_ok && krel <= 1e-12;
        double kt = time_per_call([&] { kr.solve(); }, seconds);

        if (!qpgen2) {
            std::printf("%5d %7d %12.2f %12s %12s %8s %11.2e %11s\n", n, nactive, kt * 1e6, "-",
                        "-", ok ? "yes" : "NO", krel, "-");
            all_ok = all_ok && ok;
            continue;
        }
        quadprog_run qr(qpgen2, p);
        int qs = qr.solve();
        double qf = objective(p, qr.x.data());
        double qrel = std::fabs(qf - p.fstar) / fscale;
        ok = ok && qs == 0 && qrel <= 1e-12 && std::fabs(kf - qf) / fscale <= 1e-12;
        double qt = time_per_call([&] { qr.solve(); }, seconds);
        std::printf("%5d %7d %12.2f %12.2f %12.2f %8s %11.2e %11.2e\n", n, nactive, kt * 1e6,
                    qt * 1e6, qt / kt, ok ? "yes" : "NO", krel, qrel);
        all_ok = all_ok && ok;
    }
    if (!all_ok) std::printf("objective disagreement or failed solve (see 'agree')\n");
    if (handle) dlclose(handle);
    return all_ok ? 0 : 1;
}
