// The main loop through the entry point: start printout, values returned
// when no iteration is made, functions that are not numbers at the start,
// and complete solves from feasible and infeasible starting points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capture.h"
#include "korva.h"

namespace {

// min x1^2 + x2^2  s.t.  g1 = x1 + x2 - 3 <= 0 (linear),
//                         h  = x1 x2 - 0.5 = 0 (nonlinear equality).
// The fault field makes one function return NaN.
struct EqProblem {
    enum { none, obj_value, obj_grad, con_value, con_grad } fault = none;
    int obj_vals = 0, obj_grads = 0;
};

void eq_obj(int, int, double *x, double *f, void *ud)
{
    auto *p = static_cast<EqProblem *>(ud);
    p->obj_vals++;
    *f = p->fault == EqProblem::obj_value ? NAN : x[0] * x[0] + x[1] * x[1];
}
void eq_objgrad(int, int, double *x, double *g, korva_fun, void *ud)
{
    auto *p = static_cast<EqProblem *>(ud);
    p->obj_grads++;
    g[0] = 2 * x[0];
    g[1] = p->fault == EqProblem::obj_grad ? NAN : 2 * x[1];
}
void eq_con(int, int j, double *x, double *g, void *ud)
{
    auto *p = static_cast<EqProblem *>(ud);
    *g = j == 1 ? x[0] + x[1] - 3 : x[0] * x[1] - 0.5;
    if (j == 2 && p->fault == EqProblem::con_value) *g = NAN;
}
void eq_congrad(int, int j, double *x, double *g, korva_fun, void *ud)
{
    auto *p = static_cast<EqProblem *>(ud);
    if (j == 1) {
        g[0] = g[1] = 1;
    } else {
        g[0] = x[1];
        g[1] = p->fault == EqProblem::con_grad ? NAN : x[0];
    }
}

struct EqRun {
    int inform = -99;
    double x[2] = {2.0, 0.5};
    double f[1] = {7.0};
    double g[2] = {7.0, 7.0};
    double mult[5] = {0, 0, 0, 0, 0};
    captured io;
};

EqRun solve_eq(EqProblem &p, int iprint, int maxiter)
{
    EqRun r;
    int nmesh[1] = {0};
    double xl[2] = {-10, -10}, xu[2] = {10, 10};
    r.io = capture_streams([&] {
        korva(2, 1, 0, 0, 1, 1, 1, 0, 0, nmesh, 100, iprint, maxiter, &r.inform, 1e10, 1e-7,
              1e-7, 1e-8, xl, xu, r.x, r.f, r.g, r.mult, eq_obj, eq_con, eq_objgrad,
              eq_congrad, &p);
    });
    return r;
}

// At print level 3 the start shows the gradients in processing order
// (nonlinear equality, then linear inequality), the signed equality data,
// the penalty parameters and the identity Hessian; with maxiter 0 the first
// report then stops the solve.
TEST(SqpMain, StartPrintoutAndLimitZero)
{
    EqProblem p;
    EqRun r = solve_eq(p, 3, 0);
    const std::string tail =
        "\t\t\t gradf(j)            \t   4.00000000000000e+00\n"
        " \t\t\t\t\t\t   1.00000000000000e+00\n"
        "\t\t\t gradg(j,     2 )\t  -5.00000000000000e-01\n"
        "\t\t\t\t\t\t  -2.00000000000000e+00\n"
        "\t\t\t gradg(j,     1 )\t   1.00000000000000e+00\n"
        "\t\t\t\t\t\t   1.00000000000000e+00\n"
        "\t\t\t grdpsf(j)           \t  -1.00000000000000e+00\n"
        " \t\t\t\t\t\t  -4.00000000000000e+00\n"
        "\t\t\t P                   \t   2.00000000000000e+00\n"
        "\t\t\t hess (j,     1 )\t   1.00000000000000e+00\n"
        "\t\t\t\t\t\t   0.00000000000000e+00\n"
        "\t\t\t hess (j,     2 )\t   0.00000000000000e+00\n"
        "\t\t\t\t\t\t   1.00000000000000e+00\n"
        " objectives\n"
        " \t\t\t   4.25000000000000e+00\n"
        " constraints\n"
        " \t\t\t  -5.00000000000000e-01\n"
        " \t\t\t  -5.00000000000000e-01\n"
        " \n"
        " iteration                                    1\n";
    ASSERT_GE(r.io.out.size(), tail.size());
    EXPECT_EQ(r.io.out.substr(r.io.out.size() - tail.size()), tail);
    EXPECT_EQ(r.io.err, "");
    EXPECT_EQ(r.inform, 3);
    // The starting point's values, each at its own index; the equality
    // (h = +0.5 there) in the signed form -h the iteration works with.
    EXPECT_EQ(r.x[0], 2.0);
    EXPECT_EQ(r.x[1], 0.5);
    EXPECT_EQ(r.f[0], 4.25);
    EXPECT_EQ(r.g[0], -0.5);
    EXPECT_EQ(r.g[1], -0.5);
    EXPECT_EQ(p.obj_vals, 1);
    EXPECT_EQ(p.obj_grads, 1);
}

TEST(SqpMain, EqualityProblemSolved)
{
    EqProblem p;
    EqRun r = solve_eq(p, 0, 100);
    EXPECT_EQ(r.inform, 0);
    EXPECT_EQ(r.io.out, "");
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(r.x[0], s, 1e-6);
    EXPECT_NEAR(r.x[1], s, 1e-6);
    EXPECT_NEAR(r.f[0], 1.0, 1e-9);
    EXPECT_NEAR(r.g[1], 0.0, 1e-9);
    // Stationarity: grad f + mult_h * grad h = 0 at the solution, with the
    // multiplier returned in the caller's sign convention for h.
    double mh = r.mult[2 + 1];
    EXPECT_NEAR(2 * r.x[0] + mh * r.x[1], 0.0, 1e-5);
    EXPECT_NEAR(2 * r.x[1] + mh * r.x[0], 0.0, 1e-5);
    EXPECT_EQ(r.mult[2 + 2], 1.0);
}

// A function that is not a number at the start ends the solve before any
// iteration, with inform 10 and without any report of the loop.
TEST(SqpMain, NotANumberAtStartStopsAtOnce)
{
    const decltype(EqProblem::fault) faults[] = {EqProblem::obj_value, EqProblem::obj_grad,
                                                 EqProblem::con_value, EqProblem::con_grad};
    for (auto fault : faults) {
        SCOPED_TRACE(fault);
        EqProblem p;
        p.fault = fault;
        EqRun r = solve_eq(p, 1, 100);
        EXPECT_EQ(r.inform, 10);
        // At most the start evaluations (a NaN equality value may already be
        // caught where it is first evaluated, before the loop).
        EXPECT_LE(p.obj_vals, 1);
        EXPECT_LE(p.obj_grads, 1);
        EXPECT_EQ(r.io.out.find("objectives"), std::string::npos) << r.io.out;
        EXPECT_EQ(r.io.out.find("iteration"), std::string::npos) << r.io.out;
        EXPECT_EQ(r.io.out.find("Normal termination"), std::string::npos) << r.io.out;
        EXPECT_EQ(r.x[0], 2.0);
        EXPECT_EQ(r.x[1], 0.5);
    }
}

// min (x1 + 3 x2 + x3)^2 + 4 (x1 - x2)^2  s.t.  x1^3 - 6 x2 - 4 x3 + 3 <= 0,
// 1 - x1 - x2 - x3 = 0, x >= 0; optimum x = (0, 0, 1), f = 1.
void hs_obj(int, int, double *x, double *f, void *)
{
    *f = std::pow(x[0] + 3 * x[1] + x[2], 2) + 4 * std::pow(x[0] - x[1], 2);
}
void hs_objgrad(int, int, double *x, double *g, korva_fun, void *)
{
    double a = 2 * (x[0] + 3 * x[1] + x[2]), b = 8 * (x[0] - x[1]);
    g[0] = a + b;
    g[1] = 3 * a - b;
    g[2] = a;
}
void hs_con(int, int j, double *x, double *g, void *)
{
    *g = j == 1 ? x[0] * x[0] * x[0] - 6 * x[1] - 4 * x[2] + 3 : 1 - x[0] - x[1] - x[2];
}
void hs_congrad(int, int j, double *x, double *g, korva_fun, void *)
{
    if (j == 1) {
        g[0] = 3 * x[0] * x[0];
        g[1] = -6;
        g[2] = -4;
    } else {
        g[0] = g[1] = g[2] = -1;
    }
}

// From a feasible start and from one that violates the nonlinear inequality
// (phase 1 first), in the monotone and nonmonotone variants.
TEST(SqpMain, KnownOptimumFromFeasibleAndInfeasibleStarts)
{
    struct Case {
        double x0[3];
        int mode;
    };
    const Case cases[] = {
        {{0.1, 0.7, 0.2}, 100}, {{0.1, 0.7, 0.2}, 110}, {{1, 0, 0}, 100}, {{1, 0, 0}, 210}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.x0[0]);
        int nmesh[1] = {0};
        int inform = -99;
        double xl[3] = {0, 0, 0}, xu[3] = {1e10, 1e10, 1e10};
        double x[3] = {c.x0[0], c.x0[1], c.x0[2]}, f[1], g[2], mult[6];
        captured io = capture_streams([&] {
            korva(3, 1, 0, 1, 1, 0, 1, 0, 0, nmesh, c.mode, 0, 100, &inform, 1e10, 1e-7, 1e-7,
                  1e-8, xl, xu, x, f, g, mult, hs_obj, hs_con, hs_objgrad, hs_congrad, nullptr);
        });
        EXPECT_EQ(io.out, "");
        EXPECT_EQ(inform, 0);
        EXPECT_NEAR(x[0], 0.0, 1e-7);
        EXPECT_NEAR(x[1], 0.0, 1e-7);
        EXPECT_NEAR(x[2], 1.0, 1e-7);
        EXPECT_NEAR(f[0], 1.0, 1e-7);
        EXPECT_LE(g[0], 0.0);
        EXPECT_NEAR(g[1], 0.0, 1e-12);
        for (int i = 0; i < 3; i++) EXPECT_GE(x[i], -1e-15);  // bounds up to rounding
    }
}

}  // namespace
