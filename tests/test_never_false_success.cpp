// A solve never reports success at a wrong, infeasible or non-finite point:
// values and gradients that are not finite (NaN or an infinity) in every
// group of functions, the no-objective return, the blending weight of the
// absolute-value mode, and the entry's rarer combinations (no objective with
// nonlinear equalities only, a start outside the linear constraints with a
// nonlinear equality, fixed variables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "korva.h"
#include "korva_internal.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// A small problem given by lambdas over a plain vector; gradients by hand.
struct lambda_problem {
    int nparam = 1, nf = 1, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    std::vector<double> x0, xlow, xupp;
    std::function<double(int, const double *)> f, g;
    std::function<void(int, const double *, double *)> df, dg;
    int iprint = 0, maxiter = 200;
    double eps = 1e-10;
};

struct lambda_result {
    int inform = -99;
    std::vector<double> x, f, g, mult;
    captured io;
};

void lp_obj(int, int j, double *x, double *out, void *ud)
{
    *out = static_cast<lambda_problem *>(ud)->f(j, x);
}
void lp_con(int, int j, double *x, double *out, void *ud)
{
    *out = static_cast<lambda_problem *>(ud)->g(j, x);
}
void lp_objgrad(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    static_cast<lambda_problem *>(ud)->df(j, x, grad);
}
void lp_congrad(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    static_cast<lambda_problem *>(ud)->dg(j, x, grad);
}

lambda_result solve(lambda_problem &p, int mode)
{
    lambda_result r;
    int ncon = p.nineq + p.neq;
    r.x = p.x0;
    r.f.assign(std::max(p.nf, 1), -12345.0);
    r.g.assign(std::max(ncon, 1), -12345.0);
    r.mult.assign(p.nparam + ncon + std::max(p.nf, 1), -12345.0);
    int nmesh = 0;
    r.io = capture_streams([&] {
        korva(p.nparam, p.nf, 0, p.nnl, p.nineq, p.neqn, p.neq, 0, 0, &nmesh, mode, p.iprint,
              p.maxiter, &r.inform, 1e10, p.eps, 1e-8, 1e-8, p.xlow.data(), p.xupp.data(),
              r.x.data(), r.f.data(), r.g.data(), r.mult.data(), lp_obj, lp_con, lp_objgrad,
              lp_congrad, &p);
    });
    return r;
}

const int monotone_modes[] = {100, 110, 200, 210};

// ------------------------------------------------------------ no objective

// With no objective the solve only looks for a feasible point; the caller
// gets that point, not its own start, together with the values there.
TEST(NoObjective, ReturnsThePointWhoseValuesItReturns)
{
    {
        // Start 7 outside [-5, 5]: moved onto the bound.
        lambda_problem p;
        p.nf = 0;
        p.x0 = {7};
        p.xlow = {-5};
        p.xupp = {5};
        lambda_result r = solve(p, 100);
        EXPECT_EQ(r.inform, 0);
        EXPECT_EQ(r.x[0], 5.0);
    }
    {
        // x^2 - 1 <= 0 from x = 3: phase 1 moves the point inside.
        lambda_problem p;
        p.nf = 0;
        p.nnl = p.nineq = 1;
        p.x0 = {3};
        p.xlow = {-10};
        p.xupp = {10};
        p.g = [](int, const double *x) { return x[0] * x[0] - 1; };
        p.dg = [](int, const double *x, double *d) { d[0] = 2 * x[0]; };
        lambda_result r = solve(p, 100);
        EXPECT_EQ(r.inform, 0);
        EXPECT_LE(r.x[0] * r.x[0] - 1, 0.0);
        EXPECT_EQ(r.g[0], r.x[0] * r.x[0] - 1) << "g belongs to the returned x";
    }
}

// No objective, one nonlinear equality: a feasibility solve onto the unit
// circle (the objective maximum must start from 0 in this case).
TEST(NoObjective, NonlinearEqualityOnlyReachesTheCircle)
{
    for (int mode : monotone_modes) {
        lambda_problem p;
        p.nparam = 2;
        p.nf = 0;
        p.neqn = p.neq = 1;
        p.x0 = {2, 0.5};
        p.xlow = {-10, -10};
        p.xupp = {10, 10};
        p.g = [](int, const double *x) { return x[0] * x[0] + x[1] * x[1] - 1; };
        p.dg = [](int, const double *x, double *d) {
            d[0] = 2 * x[0];
            d[1] = 2 * x[1];
        };
        lambda_result r = solve(p, mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.inform, 0);
        EXPECT_NEAR(r.x[0] * r.x[0] + r.x[1] * r.x[1], 1.0, 1e-7);
    }
}

// ------------------------------------------------- values that are not finite

// min (x - 3)^2 subject to the linear inequality x - 2 <= 0, whose callback
// cannot be evaluated (returns bad) beyond x = 1. The solve may not end at a
// point where the constraint has no finite value.
TEST(NotFinite, LinearConstraintValueRejectsTheTrial)
{
    for (double bad : {nan_v, inf, -inf}) {
        for (int mode : monotone_modes) {
            lambda_problem p;
            p.nineq = 1;
            p.x0 = {0};
            p.xlow = {-10};
            p.xupp = {10};
            p.f = [](int, const double *x) { return (x[0] - 3) * (x[0] - 3); };
            p.df = [](int, const double *x, double *d) { d[0] = 2 * (x[0] - 3); };
            p.g = [bad](int, const double *x) { return x[0] > 1 ? bad : x[0] - 2; };
            p.dg = [](int, const double *, double *d) { d[0] = 1; };
            lambda_result r = solve(p, mode);
            SCOPED_TRACE(std::to_string(bad) + " mode " + std::to_string(mode));
            EXPECT_NE(r.inform, 0) << "x " << r.x[0];
            EXPECT_LE(r.x[0], 1.0);
            EXPECT_EQ(r.g[0], r.x[0] - 2) << "g is the value at the returned point";
            EXPECT_EQ(r.f[0], (r.x[0] - 3) * (r.x[0] - 3));
        }
    }
}

// A nonlinear constraint that reports -inf where it is really violated
// (beyond x = 2) must not let the iterates out: the solution is x = 2.
TEST(NotFinite, MinusInfinityConstraintIsNotSatisfied)
{
    for (int mode : monotone_modes) {
        lambda_problem p;
        p.nnl = p.nineq = 1;
        p.x0 = {0};
        p.xlow = {-10};
        p.xupp = {10};
        p.f = [](int, const double *x) { return (x[0] - 3) * (x[0] - 3); };
        p.df = [](int, const double *x, double *d) { d[0] = 2 * (x[0] - 3); };
        p.g = [](int, const double *x) { return x[0] > 2 ? -inf : x[0] * x[0] - 4; };
        p.dg = [](int, const double *x, double *d) { d[0] = 2 * x[0]; };
        lambda_result r = solve(p, mode);
        SCOPED_TRACE(mode);
        EXPECT_LE(r.x[0], 2.0);
        EXPECT_TRUE(std::isfinite(r.g[0]));
        if (r.inform == 0) {
            EXPECT_NEAR(r.x[0], 2.0, 1e-8);
        }
    }
}

// A value that is not finite at the start ends the solve with inform 10
// and the message, never with success.
TEST(NotFinite, ObjectiveAtTheStartEndsWithInform10)
{
    for (double bad : {inf, -inf, nan_v}) {
        lambda_problem p;
        p.x0 = {0};
        p.xlow = {-10};
        p.xupp = {10};
        p.iprint = 1;
        p.f = [bad](int, const double *x) { return x[0] == 0 ? bad : x[0] * x[0]; };
        p.df = [](int, const double *x, double *d) { d[0] = 2 * x[0]; };
        lambda_result r = solve(p, 100);
        SCOPED_TRACE(bad);
        EXPECT_EQ(r.inform, 10);
        std::string msg = "\nError: A function returned a value that is not a finite number !!\n\n";
        ASSERT_GE(r.io.out.size(), msg.size());
        EXPECT_EQ(r.io.out.substr(r.io.out.size() - msg.size()), msg);
        EXPECT_EQ(r.io.err, "");
    }
}

// A gradient entry that is not finite at a new iterate (after phase 1 here)
// ends the solve with inform 10 at the accepted point.
TEST(NotFinite, GradientAtANewIterateEndsWithInform10)
{
    for (double bad : {inf, -inf, nan_v}) {
        int grads = 0;
        std::vector<double> grad_points;
        lambda_problem p;
        p.nparam = 2;
        p.nnl = p.nineq = 1;
        p.x0 = {3, 3};
        p.xlow = {-10, -10};
        p.xupp = {10, 10};
        p.f = [](int, const double *x) { return std::pow(x[0] - 0.2, 4) + std::pow(x[1] - 0.1, 4); };
        p.df = [&](int, const double *x, double *d) {
            grad_points.push_back(x[0]);
            d[0] = 4 * std::pow(x[0] - 0.2, 3);
            d[1] = grads++ >= 2 ? bad : 4 * std::pow(x[1] - 0.1, 3);
        };
        p.g = [](int, const double *x) { return x[0] * x[0] + x[1] * x[1] - 2; };
        p.dg = [](int, const double *x, double *d) {
            d[0] = 2 * x[0];
            d[1] = 2 * x[1];
        };
        lambda_result r = solve(p, 100);
        SCOPED_TRACE(bad);
        EXPECT_EQ(r.inform, 10);
        ASSERT_EQ(grad_points.size(), 3u);
        EXPECT_EQ(r.x[0], grad_points[2]) << "the returned x is the accepted point";
        EXPECT_LE(r.g[0], 0.0);
    }
}

// ------------------------------------------- blending weight, |f| objectives

// min max_j |a_j.x - b_j| subject to |x|^2 <= r2: a convex problem whose
// direction blends d0 and d1 in the absolute-value mode. Before the mirrored
// rows were read the right way round, the blending weight came out
// negative here and every mode ended with inform 4 away from the optimum.
struct abs_fit {
    double a[3][2] = {{-0.72014440925347467, -1.0846691555199399},
                      {0.39946285216333238, -1.0934417468606619},
                      {-0.15877062906367145, -0.81377655732926191}};
    double b[3] = {-0.11130068970243004, -2.6671020539659303, 0.060193149836023828};
    double r2 = 0.6498301139502991;

    double fj(int j, const double *x) const
    {
        return a[j - 1][0] * x[0] + a[j - 1][1] * x[1] - b[j - 1];
    }
    double worst(const double *x) const
    {
        double m = 0;
        for (int j = 1; j <= 3; j++) m = std::max(m, std::fabs(fj(j, x)));
        return m;
    }
};

// Lower bound on the optimum from multipliers w_j (of f_j, signed: the
// row -f_j counts negative) and mu >= 0 of the constraint, by weak duality:
// sum_j w_j f_j(x) <= max_j |f_j(x)| when sum_j |w_j| <= 1, so
// min_x sum_j w_j f_j(x) + mu g(x) bounds the optimum from below; the
// minimiser of that quadratic is x = -c / (2 mu).
double dual_bound(const abs_fit &q, const double *w, double mu)
{
    double s = 0;
    for (int j = 0; j < 3; j++) s += std::fabs(w[j]);
    if (s > 1) return -inf;
    double c[2] = {0, 0}, c0 = 0;
    for (int j = 0; j < 3; j++) {
        c[0] += w[j] * q.a[j][0];
        c[1] += w[j] * q.a[j][1];
        c0 -= w[j] * q.b[j];
    }
    if (mu <= 0) return (c[0] == 0 && c[1] == 0) ? c0 : -inf;
    return c0 - (c[0] * c[0] + c[1] * c[1]) / (4 * mu) - mu * q.r2;
}

TEST(AbsoluteValueMode, BlendedDirectionReachesTheOptimum)
{
    abs_fit q;
    for (int mode : {101, 111, 201, 211}) {
        lambda_problem p;
        p.nparam = 2;
        p.nf = 3;
        p.nnl = p.nineq = 1;
        p.x0 = {0.1, -0.1};
        p.xlow = {-10, -10};
        p.xupp = {10, 10};
        p.eps = 1e-8;
        p.f = [&q](int j, const double *x) { return q.fj(j, x); };
        p.df = [&q](int j, const double *, double *d) {
            d[0] = q.a[j - 1][0];
            d[1] = q.a[j - 1][1];
        };
        p.g = [&q](int, const double *x) { return x[0] * x[0] + x[1] * x[1] - q.r2; };
        p.dg = [](int, const double *x, double *d) {
            d[0] = 2 * x[0];
            d[1] = 2 * x[1];
        };
        lambda_result r = solve(p, mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.inform, 0);
        EXPECT_LE(r.g[0], 0.0);
        // The returned point is feasible, so its value bounds the optimum
        // from above; the returned multipliers bound it from below.
        double upper = q.worst(r.x.data());
        double lower = dual_bound(q, &r.mult[2 + 1], r.mult[2]);
        EXPECT_LE(upper - lower, 1e-9) << "upper " << upper << " lower " << lower;
    }
}

// ------------------------------------------------------ rarer combinations

// min x1^2 + x2^2 subject to x1 + x2 >= 1 (linear, violated at the start)
// and x1 - x2^2 = 0: the optimum is x2 = (sqrt(5) - 1)/2, x1 = x2^2.
TEST(EntryCombinations, StartOutsideLinearConstraintsWithNonlinearEquality)
{
    const double x2s = (std::sqrt(5.0) - 1) / 2;
    for (int mode : monotone_modes) {
        lambda_problem p;
        p.nparam = 2;
        p.nineq = 1;
        p.neqn = p.neq = 1;
        p.x0 = {0, 0};
        p.xlow = {-10, -10};
        p.xupp = {10, 10};
        p.f = [](int, const double *x) { return x[0] * x[0] + x[1] * x[1]; };
        p.df = [](int, const double *x, double *d) {
            d[0] = 2 * x[0];
            d[1] = 2 * x[1];
        };
        p.g = [](int k, const double *x) {
            return k == 1 ? 1 - x[0] - x[1] : x[0] - x[1] * x[1];
        };
        p.dg = [](int k, const double *x, double *d) {
            d[0] = k == 1 ? -1 : 1;
            d[1] = k == 1 ? -1 : -2 * x[1];
        };
        lambda_result r = solve(p, mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.inform, 0);
        EXPECT_LE(1 - r.x[0] - r.x[1], 1e-12) << "the linear inequality holds";
        EXPECT_NEAR(r.x[1], x2s, 1e-6);
        EXPECT_NEAR(r.x[0], x2s * x2s, 1e-6);
    }
}

// A fixed variable (xlow = xupp) stays at its value in a real solve.
TEST(EntryCombinations, FixedVariableStaysFixed)
{
    for (int mode : monotone_modes) {
        lambda_problem p;
        p.nparam = 2;
        p.x0 = {0, 0.5};
        p.xlow = {-10, 0.5};
        p.xupp = {10, 0.5};
        p.f = [](int, const double *x) { return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); };
        p.df = [](int, const double *x, double *d) {
            d[0] = 2 * (x[0] - 1);
            d[1] = 2 * (x[1] - 2);
        };
        lambda_result r = solve(p, mode);
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.inform, 0);
        EXPECT_NEAR(r.x[0], 1.0, 1e-8);
        EXPECT_EQ(r.x[1], 0.5);
    }
}

// ------------------------------------------- start and bounds not finite

// min (x1 - 1)^2 + (x2 - 2)^2 on [-5, 5]^2 (or, with no objective, the
// search for a point of the box): a start or bound that is not a number the
// solver can move from is an argument error, reported before any callback
// runs, with the argument named; nothing but inform is written.
struct bad_argument_case {
    const char *what;
    int arg;  // 0 x, 1 xlow, 2 xupp
    int index;
    double value;
    const char *message;
};

const char *const x_message = "x should hold finite numbers!             ";
const char *const xlow_message = "xlow should not hold NaN or +Inf!         ";
const char *const xupp_message = "xupp should not hold NaN or -Inf!         ";

const bad_argument_case bad_arguments[] = {
    {"x NaN", 0, 0, nan_v, x_message},
    {"x +Inf", 0, 1, inf, x_message},
    {"x -Inf", 0, 0, -inf, x_message},
    {"xlow NaN", 1, 1, nan_v, xlow_message},
    {"xlow +Inf", 1, 0, inf, xlow_message},
    {"xupp NaN", 2, 0, nan_v, xupp_message},
    {"xupp -Inf", 2, 1, -inf, xupp_message},
};

int box_calls = 0;
void box_obj(int, int, double *x, double *f, void *)
{
    box_calls++;
    *f = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
}
void box_objgrad(int, int, double *x, double *g, korva_fun, void *)
{
    box_calls++;
    g[0] = 2 * (x[0] - 1);
    g[1] = 2 * (x[1] - 2);
}

TEST(BadArguments, StartOrBoundNotFiniteIsInform7)
{
    for (const bad_argument_case &c : bad_arguments) {
        for (int nf : {1, 0}) {
            for (int iprint : {0, 1}) {
                SCOPED_TRACE(std::string(c.what) + " nf " + std::to_string(nf) + " iprint " +
                             std::to_string(iprint));
                double arrays[3][2] = {{0.5, 0.5}, {-5, -5}, {5, 5}};
                arrays[c.arg][c.index] = c.value;
                double x[2] = {arrays[0][0], arrays[0][1]};
                double f = -12345, g = -12345, mult[3] = {-12345, -12345, -12345};
                int inform = -1;
                box_calls = 0;
                captured io = capture_streams([&] {
                    korva(2, nf, 0, 0, 0, 0, 0, 0, 0, nullptr, 100, iprint, 50, &inform, 1e10,
                          1e-8, 1e-8, 1e-8, arrays[1], arrays[2], x, &f, &g, mult, box_obj,
                          nullptr, box_objgrad, nullptr, nullptr);
                });
                EXPECT_EQ(inform, 7);
                EXPECT_EQ(box_calls, 0);
                EXPECT_EQ(std::memcmp(x, arrays[0], sizeof x), 0) << "x is left alone";
                EXPECT_EQ(f, -12345);
                EXPECT_EQ(mult[0], -12345);
                const std::string tail = "Error: Input parameters are not consistent.\n";
                if (iprint == 0) {
                    EXPECT_EQ(io.out, tail);
                    EXPECT_EQ(io.err, "");
                } else {
                    EXPECT_EQ(io.err, std::string(c.message) + "\n");
                    ASSERT_GE(io.out.size(), tail.size());
                    EXPECT_EQ(io.out.substr(io.out.size() - tail.size()), tail);
                }
            }
        }
    }
}

// An infinite bound on its own side means no bound.
TEST(BadArguments, InfiniteBoundOnItsOwnSideIsNoBound)
{
    double xlow[2] = {-inf, -5}, xupp[2] = {5, inf}, x[2] = {-3, 4}, f = 0, g = 0, mult[3];
    int inform = -1;
    korva(2, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, 100, 0, 50, &inform, 1e10, 1e-8, 1e-8, 1e-8, xlow,
          xupp, x, &f, &g, mult, box_obj, nullptr, box_objgrad, nullptr, nullptr);
    EXPECT_EQ(inform, 0);
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 2.0, 1e-8);
}

// ------------------------------------------------------ exhausted memory

size_t largest_request = 0;
void *measuring_calloc(size_t n, size_t size)
{
    largest_request = std::max(largest_request, n * size);
    return calloc(n, size);
}

// Counts at the limit of an int are refused before anything is sized by
// them (neqn = INT_MAX once cost a 16 GB vector and an overflowing product).
TEST(BadArguments, ExtremeCountsAreRefusedWithoutLargeAllocations)
{
    const int big = std::numeric_limits<int>::max();
    const int counts[][3] = {{big, 0, 1}, {big, big, 1}, {0, 0, big}};  // neqn, neq, nparam
    for (const auto &c : counts) {
        double xl[2] = {-5, -5}, xu[2] = {5, 5}, x[2] = {0.5, 0.5}, f = 0, g = 0, mult[3];
        int inform = -1;
        largest_request = 0;
        korva_calloc = measuring_calloc;
        captured io = capture_streams([&] {
            korva(c[2], 1, 0, 0, 0, c[0], c[1], 0, 0, nullptr, 100, 0, 50, &inform, 1e10, 1e-8,
                  1e-8, 1e-8, xl, xu, x, &f, &g, mult, box_obj, nullptr, box_objgrad, nullptr,
                  nullptr);
        });
        korva_calloc = calloc;
        EXPECT_EQ(inform, 7) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LT(largest_request, size_t(1) << 20);
    }
}

long allocations = 0;
long fail_at = -1;

void *counting_calloc(size_t n, size_t size)
{
    if (++allocations == fail_at) return nullptr;
    return calloc(n, size);
}

// A solve through the starting-point search, phase 1 and the real problem
// (min x1^2 + x2^2 s.t. x1 + x2 >= 1 and (x1-2)^2 + x2^2 <= 1 from (-3, 3)):
// whichever allocation fails, the solve ends with inform 12, the one line
// of the allocator on standard error, nothing on standard output and
// nothing in the caller's arrays; everything is released (the sanitizer
// build checks for leaks). The process is never ended.
TEST(ExhaustedMemory, EveryAllocationFailureIsInform12)
{
    lambda_problem p;
    p.nparam = 2;
    p.nnl = 1;
    p.nineq = 2;
    p.x0 = {-3, 3};
    p.xlow = {-10, -10};
    p.xupp = {10, 10};
    p.f = [](int, const double *x) { return x[0] * x[0] + x[1] * x[1]; };
    p.df = [](int, const double *x, double *d) {
        d[0] = 2 * x[0];
        d[1] = 2 * x[1];
    };
    p.g = [](int k, const double *x) {
        return k == 1 ? (x[0] - 2) * (x[0] - 2) + x[1] * x[1] - 1 : 1 - x[0] - x[1];
    };
    p.dg = [](int k, const double *x, double *d) {
        d[0] = k == 1 ? 2 * (x[0] - 2) : -1;
        d[1] = k == 1 ? 2 * x[1] : -1;
    };
    korva_calloc = counting_calloc;
    allocations = 0;
    fail_at = -1;
    lambda_result clean = solve(p, 100);
    const long total = allocations;
    ASSERT_EQ(clean.inform, 0);
    ASSERT_GT(total, 10);
    for (long k = 1; k <= total; k++) {
        allocations = 0;
        fail_at = k;
        lambda_result r = solve(p, 100);
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        EXPECT_EQ(r.inform, 12);
        EXPECT_TRUE(r.io.err == "Run-time error in make_dv\n" ||
                    r.io.err == "Run-time error in make_iv\n" ||
                    r.io.err == "Run-time error in make_dm\n")
            << r.io.err;
        EXPECT_EQ(r.io.out, "");
        EXPECT_EQ(r.x, p.x0);
        EXPECT_EQ(r.f[0], -12345.0);
        EXPECT_EQ(r.g[0], -12345.0);
        EXPECT_EQ(r.mult[0], -12345.0);
    }
    korva_calloc = calloc;
    fail_at = -1;
}

// ------------------------------------------------ values at the point

// One variable on [-5, 5], two nonlinear inequalities (x - c_k)^2 - 4 <= 0
// violated at the start (a first phase), one linear-inequality set of 5
// mesh points a_k x - 1 <= 0, and nf objectives (x - 0.3 sin j)^2 - 1. The
// g returned is every constraint's value at the returned x, mesh points
// included (after the first phase the first mesh point used to keep its
// value at a point of that phase).
double stale_g(int k, double x)
{
    if (k <= 2) {
        double c = 0.25 * std::cos(1.0 * k);
        return (x - c) * (x - c) - 4.0;
    }
    return std::cos(0.7 * k) * x - 1.0;
}
void stale_obj(int, int j, double *x, double *f, void *)
{
    *f = (x[0] - 0.3 * std::sin(j)) * (x[0] - 0.3 * std::sin(j)) - 1;
}
void stale_objgrad(int, int j, double *x, double *g, korva_fun, void *)
{
    g[0] = 2 * (x[0] - 0.3 * std::sin(j));
}
void stale_con(int, int j, double *x, double *g, void *) { *g = stale_g(j, x[0]); }
void stale_congrad(int, int j, double *x, double *g, korva_fun, void *)
{
    g[0] = j <= 2 ? 2 * (x[0] - 0.25 * std::cos(1.0 * j)) : std::cos(0.7 * j);
}

TEST(ReturnedValues, BelongToTheReturnedPointAfterAFirstPhase)
{
    for (int nf : {0, 2}) {
        for (int mode : {100, 110, 200, 210}) {
            for (double x0 : {2.0710988213740533, 3.1, -4.0}) {
                SCOPED_TRACE("nf " + std::to_string(nf) + " mode " + std::to_string(mode) +
                             " x0 " + std::to_string(x0));
                int nmesh[1] = {5}, inform = -1;
                double xl = -5, xu = 5, x = x0, f[2] = {0, 0}, g[7], mult[10];
                korva(1, nf, 0, 2, 3, 0, 0, 1, 0, nmesh, mode, 0, 70, &inform, 1e10, 1e-8,
                      1e-7, 1e-7, &xl, &xu, &x, f, g, mult, stale_obj, stale_con,
                      stale_objgrad, stale_congrad, nullptr);
                ASSERT_EQ(inform, 0);
                for (int k = 1; k <= 7; k++) {
                    EXPECT_EQ(g[k - 1], stale_g(k, x)) << "constraint " << k;
                    EXPECT_LE(stale_g(k, x), 0.0) << "constraint " << k;
                }
            }
        }
    }
}

} // namespace
