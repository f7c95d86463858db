// Functions that return NaN after the start: a trial point with a NaN value
// is never accepted, and a NaN gradient at a new iterate ends the solve with
// inform 10 at that (accepted) point, whichever routine asked for it (the
// Hessian update, or the active subsets for a mesh point that joins one) and
// whichever group it belongs to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "korva.h"
#include "korva_engine.h"
#include "mesh_problems.h"

namespace {

// min (x - 3)^2 on x in [-10, 10]; the function is NaN beyond x = 2.5 (a
// region a host cannot evaluate), and the gradient becomes NaN after
// nan_grad_after gradient calls when that is non-negative.
struct barrier_problem {
    int nan_grad_after = -1;
    int grads = 0;
    std::vector<double> grad_points;
};

void b_obj(int, int, double *x, double *f, void *)
{
    *f = x[0] > 2.5 ? NAN : (x[0] - 3) * (x[0] - 3);
}

void b_objgrad(int, int, double *x, double *g, korva_fun, void *ud)
{
    auto *p = static_cast<barrier_problem *>(ud);
    p->grad_points.push_back(x[0]);
    g[0] = (p->nan_grad_after >= 0 && p->grads >= p->nan_grad_after) ? NAN : 2 * (x[0] - 3);
    p->grads++;
}

void no_con(int, int, double *, double *g, void *) { *g = 0; }
void no_congrad(int, int, double *, double *g, korva_fun, void *) { g[0] = 0; }

struct run_result {
    int inform = -99;
    double x = 0, f = 0;
    captured io;
};

run_result solve(barrier_problem &p, int mode, int iprint)
{
    run_result r;
    double xl = -10, xu = 10, g = 0, mult[3] = {0, 0, 0};
    int nmesh = 0;
    r.io = capture_streams([&] {
        korva(1, 1, 0, 0, 0, 0, 0, 0, 0, &nmesh, mode, iprint, 60, &r.inform, 1e10, 1e-10,
              1e-8, 1e-8, &xl, &xu, &r.x, &r.f, &g, mult, b_obj, no_con, b_objgrad,
              no_congrad, &p);
    });
    return r;
}

TEST(NotANumber, TrialPointsWithNaNAreNeverAccepted)
{
    for (int mode : {100, 110, 200, 210}) {
        barrier_problem p;
        run_result r = solve(p, mode, 0);
        SCOPED_TRACE(mode);
        EXPECT_NE(r.inform, 0);
        EXPECT_NE(r.inform, 10);
        ASSERT_FALSE(p.grad_points.empty());
        for (double x : p.grad_points) EXPECT_LE(x, 2.5) << "gradient asked at a NaN point";
        EXPECT_LE(r.x, 2.5);
        EXPECT_FALSE(std::isnan(r.f));
        EXPECT_GT(r.x, 2.0) << "the iterates still approach the barrier";
    }
}

TEST(NotANumber, NaNGradientAtNewIterateEndsWithInform10)
{
    barrier_problem p;
    p.nan_grad_after = 2;  // the start and the first new iterate are fine
    run_result r = solve(p, 100, 1);
    EXPECT_EQ(r.inform, 10);
    ASSERT_EQ(p.grad_points.size(), 3u);
    EXPECT_EQ(r.x, p.grad_points[2]) << "the returned x is the accepted point";
    EXPECT_EQ(r.f, (r.x - 3) * (r.x - 3));
    std::string msg = "\nError: A function returned a value that is not a finite number !!\n\n";
    ASSERT_GE(r.io.out.size(), msg.size());
    EXPECT_EQ(r.io.out.substr(r.io.out.size() - msg.size()), msg);
    EXPECT_EQ(r.io.out.find("Normal termination"), std::string::npos);
}

// ------------------------------------------- gradients of mesh points

// Chebyshev fit: minimise max_i |p(t_i) - exp(t_i)| over the coefficients of
// a polynomial p of degree 4, t_i on 200 points of [-1, 1] (one objective
// set), subject to c0 + c1 <= 10. From objective-gradient call `at` on,
// every gradient of the mesh point asked for at that call has `bad` in its
// first entry. Gradients of mesh points that join an active subset are
// fetched by the active-subset update, the others by the Hessian update.
struct cheb_fault {
    long at = -1;
    double bad = 0;
    long calls = 0;
    int j_bad = 0;
    int fired = 0;
};

double cheb_t(int j) { return -1.0 + 2.0 * (j - 1) / 199.0; }

void cheb_obj(int n, int j, double *c, double *f, void *)
{
    double t = cheb_t(j), p = 0;
    for (int k = n - 1; k >= 0; k--) p = p * t + c[k];
    *f = p - std::exp(t);
}

void cheb_objgrad(int n, int j, double *, double *g, korva_fun, void *ud)
{
    auto *q = static_cast<cheb_fault *>(ud);
    double t = cheb_t(j), tk = 1;
    for (int k = 0; k < n; k++) {
        g[k] = tk;
        tk *= t;
    }
    long k = q->calls++;
    if (k == q->at) q->j_bad = j;
    if (q->at >= 0 && k >= q->at && j == q->j_bad) {
        g[0] = q->bad;
        q->fired++;
    }
}

void cheb_con(int, int, double *c, double *g, void *) { *g = c[0] + c[1] - 10.0; }

void cheb_congrad(int n, int, double *, double *g, korva_fun, void *)
{
    for (int k = 0; k < n; k++) g[k] = 0;
    g[0] = g[1] = 1;
}

// One solve (the classic entry, or the engine's robust variant, whose line
// search also brings the peaks of a set that rejected a trial point into the
// subsets); the largest |error| at the returned coefficients.
double cheb_solve(cheb_fault &q, int *inform, bool robust = false)
{
    int nmesh = 200;
    double xl[5], xu[5], c[5] = {1, 1, 0, 0, 0}, f[200], g[1], mult[206];
    for (int i = 0; i < 5; i++) {
        xl[i] = -1e10;
        xu[i] = 1e10;
    }
    if (!robust) {
        korva(5, 1, 1, 0, 1, 0, 0, 0, 0, &nmesh, 101, 0, 200, inform, 1e10, 1e-8, 1e-7, 1e-8, xl,
              xu, c, f, g, mult, cheb_obj, cheb_con, cheb_objgrad, cheb_congrad, &q);
    } else {
        korva_args a;
        a.nparam = 5;
        a.nf = 1;
        a.nfsip = 1;
        a.nineq = 1;
        a.nnl = 0;
        a.nmesh = &nmesh;
        a.mode = 101;
        a.iprint = 0;
        a.maxiter = 200;
        a.eps = 1e-7;
        a.xlow = xl;
        a.xupp = xu;
        a.x = c;
        a.f = f;
        a.g = g;
        a.mult = mult;
        a.objfun = cheb_obj;
        a.confun = cheb_con;
        a.objgrad = cheb_objgrad;
        a.congrad = cheb_congrad;
        a.userdata = &q;
        korva_hooks h;
        h.robust = 1;
        korva_stats st;
        korva_solve(a, inform, h, &st);
    }
    double F = 0;
    for (int j = 1; j <= 200; j++) {
        double v;
        cheb_obj(5, j, c, &v, nullptr);
        F = std::max(F, std::fabs(v));
    }
    return F;
}

TEST(NotANumber, MeshPointGradientAtEveryCallEndsWithInform10)
{
  for (bool robust : {false, true}) {
    SCOPED_TRACE(robust ? "robust variant" : "classic entry");
    cheb_fault clean;
    int inform0 = -1;
    double F0 = cheb_solve(clean, &inform0, robust);
    ASSERT_EQ(inform0, 0);
    EXPECT_NEAR(F0, 5.46632e-4, 1e-8);
    ASSERT_GT(clean.calls, 100);
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        for (long at = 0; at < clean.calls; at += at < 400 ? 1 : 5) {
            cheb_fault q;
            q.at = at;
            q.bad = bad;
            int inform = -1;
            double F = cheb_solve(q, &inform, robust);
            SCOPED_TRACE("bad gradient from call " + std::to_string(at));
            ASSERT_GT(q.fired, 0);
            // Every bad gradient the engine received ends the solve.
            EXPECT_EQ(inform, 10) << "F " << F;
        }
    }
  }
}

// A gradient of a nonlinear inequality that turns NaN at a new iterate ends
// the solve with inform 10 at the accepted point, never with a success.
TEST(NotANumber, ConstraintGradientAtNewIterateEndsWithInform10)
{
    struct disc {
        int grads = 0;
        std::vector<double> points;
    };
    auto obj = [](int, int, double *x, double *f, void *) {
        *f = std::pow(x[0] - 2.0, 2) + std::pow(x[1] - 1.0, 2);
    };
    auto objgrad = [](int, int, double *x, double *g, korva_fun, void *) {
        g[0] = 2 * (x[0] - 2.0);
        g[1] = 2 * (x[1] - 1.0);
    };
    auto con = [](int, int, double *x, double *g, void *) { *g = x[0] * x[0] + x[1] * x[1] - 1.0; };
    auto congrad = [](int, int, double *x, double *g, korva_fun, void *ud) {
        auto *s = static_cast<disc *>(ud);
        s->points.push_back(x[0]);
        bool bad = s->grads++ >= 2;  // the start and the first new iterate are fine
        g[0] = bad ? NAN : 2 * x[0];
        g[1] = 2 * x[1];
    };
    for (int mode : {100, 110, 200, 210}) {
        disc s;
        int inform = -1;
        double xl[2] = {-10, -10}, xu[2] = {10, 10}, x[2] = {0.1, 0.1}, f = 0, g = 0, mult[4];
        korva(2, 1, 0, 1, 1, 0, 0, 0, 0, nullptr, mode, 0, 100, &inform, 1e10, 1e-10, 1e-8, 1e-8,
              xl, xu, x, &f, &g, mult, obj, con, objgrad, congrad, &s);
        SCOPED_TRACE(mode);
        EXPECT_EQ(inform, 10);
        ASSERT_EQ(s.points.size(), 3u);
        EXPECT_EQ(x[0], s.points[2]) << "the returned x is the accepted point";
        EXPECT_LE(g, 0.0);
        EXPECT_EQ(g, x[0] * x[0] + x[1] * x[1] - 1.0);
    }
}

// ------------------------------------- a correction cut short by a NaN

// FIR filter with its stopband bounded by two linear-inequality sets: a
// value that is NaN once, at any call, never leads to a success whose
// returned values are not those at the returned x. (A NaN in the values
// the correction evaluates at x + d drops the correction half-way through
// its list of linear inequalities; the line search then used to leave some
// of them with values of an earlier point.)
struct once_nan {
    mesh_problem *m;
    long calls = 0;
    long at = -1;
    double hit(double v) { return calls++ == at ? NAN : v; }
};
void on_obj(int n, int j, double *x, double *f, void *ud)
{
    auto *q = static_cast<once_nan *>(ud);
    mesh_objfun(n, j, x, f, q->m);
    *f = q->hit(*f);
}
void on_con(int n, int j, double *x, double *g, void *ud)
{
    auto *q = static_cast<once_nan *>(ud);
    mesh_confun(n, j, x, g, q->m);
    *g = q->hit(*g);
}
void on_objgrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    mesh_objgrad(n, j, x, g, f, static_cast<once_nan *>(ud)->m);
}
void on_congrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    mesh_congrad(n, j, x, g, f, static_cast<once_nan *>(ud)->m);
}

TEST(NotANumber, ValueOnceNaNNeverLeavesStaleValuesInASuccess)
{
    mesh_problem m = make_fir_peak(30);
    mesh_declaration dec = declare_mesh(m, true);
    const int nobj = mesh_nobj(m), ncon = mesh_ncon(m);
    auto run = [&](once_nan &q, std::vector<double> &x, std::vector<double> &g) {
        std::vector<double> f(nobj), mult(m.nparam + ncon + nobj), xl = m.xlow, xu = m.xupp;
        x = m.x0;
        g.assign(ncon, 0.0);
        int inform = -1;
        korva(m.nparam, dec.nf, dec.nfsip, dec.nnl, dec.nineq, dec.neqn, dec.neq, dec.ncsrl,
              dec.ncsrn, dec.nmesh.data(), m.mode, 0, 500, &inform, 1e10, 1e-8, 1e-7, 1e-8,
              xl.data(), xu.data(), x.data(), f.data(), g.data(), mult.data(), on_obj, on_con,
              on_objgrad, on_congrad, &q);
        return inform;
    };
    once_nan clean{&m};
    std::vector<double> x, g;
    ASSERT_EQ(run(clean, x, g), 0);
    int successes = 0;
    for (long at = 0; at < clean.calls; at++) {
        once_nan q{&m};
        q.at = at;
        if (run(q, x, g) != 0) continue;
        successes++;
        for (int k = 1; k <= ncon; k++)
            ASSERT_EQ(g[k - 1], m.eval(&m, 1, k, x.data(), nullptr))
                << "constraint " << k << ", NaN at call " << at;
    }
    EXPECT_GT(successes, 0);
}

}  // namespace
