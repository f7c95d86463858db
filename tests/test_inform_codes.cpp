// Each way a solve can end, reached by a real problem through korva, with the
// results that inform writes (x, f, g always for 3, 4, 8, 9; mult only for 0;
// nothing for 2) and its message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures.h"
#include "inform_run.h"

namespace {

// Rosenbrock's function.
void rosen(int, int, double *x, double *f, void *)
{
    *f = 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
}
// Analytic gradient of rosen. At the start (-1.2, 1) the inner term x[1] - x[0]^2 is -0.44, so g
// is about (-215.6, -88). The objective index is ignored because there is a single objective.
void rosen_grad(int, int, double *x, double *g, korva_fun, void *)
{
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
}
// A gradient of the wrong sign: every direction goes uphill.
void rosen_bad_grad(int n, int j, double *x, double *g, korva_fun f, void *u)
{
    rosen_grad(n, j, x, g, f, u);
    // Both components are flipped, so the start reports about (215.6, 88). A direction that
    // descends by this gradient climbs the real function, and the line search can only keep
    // shortening its step.
    g[0] = -g[0];
    g[1] = -g[1];
}
void none_con(int, int, double *, double *g, void *) { *g = 0; }
// Writes two entries, so it fits only problems with nparam = 2; one_congrad below is the
// one-variable counterpart.
void none_congrad(int, int, double *, double *g, korva_fun, void *) { g[0] = g[1] = 0; }

// Shared base problem: f is about 24.2 at the start and has its minimum 0 at (1, 1). Each test
// changes only the fields it needs in its own copy.
small_problem rosenbrock()
{
    small_problem p;
    p.nparam = 2;
    p.x0 = {-1.2, 1.0};
    p.objfun = rosen;
    p.objgrad = rosen_grad;
    p.confun = none_con;
    p.congrad = none_congrad;
    return p;
}

TEST(InformCodes, IterationLimitWritesPointAndValues)
{
    small_problem p = rosenbrock();
    // Three iterations are too few to get from (-1.2, 1) to the minimum, so the limit is what ends
    // the solve.
    p.maxiter = 3;
    p.iprint = 1;
    small_result r = run_small(p);
    EXPECT_EQ(r.inform, 3);
    EXPECT_NE(r.x[0], -1.2);
    double f;
    rosen(2, 1, r.x.data(), &f, nullptr);
    // Exact comparison is sound because rosen is recomputed from the very doubles returned; a
    // value left over from another point would show up here.
    EXPECT_EQ(r.f[0], f) << "f is the value at the returned x";
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\nWarning: Maximum iterations have been reached before\n"
                                    "obtaining a solution !!\n\n\n"));
    EXPECT_NE(r.io.out.find(" iteration                                    3\n"), std::string::npos);
}

TEST(InformCodes, StepTooSmall)
{
    small_problem p = rosenbrock();
    p.objgrad = rosen_bad_grad;
    p.iprint = 1;
    small_result r = run_small(p);
    EXPECT_EQ(r.inform, 4);
    EXPECT_EQ(r.x[0], -1.2) << "no step was accepted";
    EXPECT_EQ(r.x[1], 1.0);
    double f0;
    rosen(2, 1, p.x0.data(), &f0, nullptr);
    // Rejected trials have evaluated f elsewhere by now, so this fails if the last trial's value
    // is returned in place of the one belonging to x.
    EXPECT_EQ(r.f[0], f0) << "the value at the start, restored";
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\nError : Step size has been smaller than the computed\n"
                                    "machine precision !!\n\n\n"));
}

// f(x) = x, except that it jumps to 2 more than 5e-16 below 1, and its
// gradient claims a slope of 2^-50. From x = 1 the full step 1 - 2^-50 is
// rejected and the half step 1 - 2^-51 accepted: a move of exactly epsmac.
void step_fun(int, int, double *x, double *f, void *) { *f = x[0] >= 1 - 5e-16 ? x[0] : 2.0; }
// The slope 2^-50 is about 8.9e-16, beyond the 5e-16 drop-off in step_fun, while half of it, about
// 4.4e-16, is within it. Changing either constant alone can break the reject-then-accept sequence.
void step_grad(int, int, double *, double *g, korva_fun, void *) { g[0] = std::ldexp(1.0, -50); }
void one_con(int, int, double *, double *g, void *) { *g = 0; }
void one_congrad(int, int, double *, double *g, korva_fun, void *) { g[0] = 0; }

TEST(InformCodes, IterateNumericallyUnchanged)
{
    small_problem p;
    p.x0 = {1.0};
    p.objfun = step_fun;
    p.objgrad = step_grad;
    p.confun = one_con;
    p.congrad = one_congrad;
    // Kept below the gradient size of about 8.9e-16, so that the starting point does not already
    // pass as a solution and end the solve normally.
    p.eps = 5e-16;
    p.iprint = 1;
    small_result r = run_small(p);
    EXPECT_EQ(r.inform, 8);
    EXPECT_EQ(r.x[0], 1.0) << "the iterate is not moved";
    // Here f and x deliberately disagree: f comes from the accepted trial point, x from the
    // iterate before it. The value 1 - 2^-51 is exactly representable, so no tolerance is needed.
    EXPECT_EQ(r.f[0], 1 - std::ldexp(1.0, -51)) << "the accepted value";
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\nError: The new iterate is numerically equivalent to the\n"
                                    "previous iterate, though the stopping criterion is not \n"
                                    "satisfied\n\n"));
}

// Nonlinear inequality x^2 + 1 <= 0 can never hold: phase 1 fails.
void sq_obj(int, int, double *x, double *f, void *) { *f = x[0]; }
void sq_objgrad(int, int, double *, double *g, korva_fun, void *) { g[0] = 1; }
// Smallest value is 1, at x = 0, so neither <= 0 nor = 0 is attainable. The same function serves
// as an inequality and as an equality in the two tests below.
void sq_con(int, int, double *x, double *g, void *) { *g = x[0] * x[0] + 1; }
void sq_congrad(int, int, double *x, double *g, korva_fun, void *) { g[0] = 2 * x[0]; }

TEST(InformCodes, NoFeasiblePointForNonlinearInequalities)
{
    for (int iprint : {0, 1}) {
        small_problem p;
        p.x0 = {3.0};
        // The nonlinear inequalities are counted within nineq as well, so both counts must be set.
        // At x = 3 the constraint is 10, which makes the start infeasible.
        p.nnl = p.nineq = 1;
        p.objfun = sq_obj;
        p.objgrad = sq_objgrad;
        p.confun = sq_con;
        p.congrad = sq_congrad;
        p.iprint = iprint;
        small_result r = run_small(p);
        EXPECT_EQ(r.inform, 2);
        EXPECT_EQ(r.x[0], 3.0);
        EXPECT_TRUE(untouched(r.f));
        EXPECT_TRUE(untouched(r.g));
        EXPECT_TRUE(untouched(r.mult));
        std::string lines = "Error: No feasible point is found for nonlinear inequality\n"
                            "constraints and linear equality constraints\n";
        // With iprint 0 the message must be the entire output; with 1 other printout may precede
        // it, so only the ending is compared.
        if (iprint == 0)
            EXPECT_EQ(r.io.out, lines);
        else
            EXPECT_TRUE(ends_with(r.io.out, lines));
    }
}

// Nonlinear equality x^2 + 1 = 0 can never hold: the penalty parameter grows
// past infbnd.
TEST(InformCodes, PenaltyParameterTooLarge)
{
    small_problem p;
    p.x0 = {3.0};
    p.neqn = p.neq = 1;
    p.objfun = sq_obj;
    p.objgrad = sq_objgrad;
    p.confun = sq_con;
    p.congrad = sq_congrad;
    // A low bound lets the growing penalty parameter pass it early.
    p.infbnd = 1e3;
    p.iprint = 1;
    small_result r = run_small(p);
    EXPECT_EQ(r.inform, 9);
    // The final x is not known in advance, so f and g are checked against formulas in the returned
    // x; sq_obj is simply x.
    EXPECT_EQ(r.f[0], r.x[0]);
    // The equality comes back with its sign reversed: at x = 3, for instance, sq_con gives 10 and
    // g would hold -10.
    EXPECT_EQ(r.g[0], -(r.x[0] * r.x[0] + 1)) << "the signed equality value";
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\nError: Could not satisfy nonlinear equality constraints -\n"
                                    "       Penalty parameter too large\n\n"));
}

TEST(InformCodes, NormalTerminationWritesMultipliers)
{
    small_problem p = rosenbrock();
    small_result r = run_small(p);
    EXPECT_EQ(r.inform, 0);
    EXPECT_NEAR(r.x[0], 1.0, 1e-6);
    EXPECT_NEAR(r.x[1], 1.0, 1e-6);
    // The two variables take the first entries, zero here, and the objective's multiplier follows
    // at index 2 since there are no constraints in between.
    EXPECT_EQ(r.mult[0], 0.0);
    EXPECT_EQ(r.mult[1], 0.0);
    EXPECT_EQ(r.mult[2], 1.0) << "single objective multiplier";
}

}  // namespace
