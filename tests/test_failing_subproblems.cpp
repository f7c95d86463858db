// A direction subproblem that fails ends the solve: inform 5 for d0 and 6
// for d1 in the real problem, 2 in phase 1. The QP builders are replaced in
// this executable by versions that report a solver failure, which the
// solver's own builders only do on pathological data.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "inform_run.h"
#include "korva_internal.h"

namespace {
int fail_d0 = 0;  // the d0 builder fails when set; the d1 builder always fails
}

void qp_d0(solve_state &, const dims &, problem_recs &, const iterate &, dir_store &, double **,
           qp_d0_call &c)
{
    c.dout[1] = -1.0;  // a direction that does not stop the solve
    c.qpfail = fail_d0 ? 1 : 0;
}

void qp_d1(solve_state &, const dims &, problem_recs &, const iterate &, dir_store &, double *,
           int *qpfail)
{
    *qpfail = 2;
}

namespace {

// min x s.t. x^2 - 4 <= 0 (nonlinear): d1 is needed in every iteration.
void o(int, int, double *x, double *f, void *) { *f = x[0]; }
void og(int, int, double *, double *g, korva_fun, void *) { g[0] = 1; }
void c(int, int, double *x, double *g, void *) { *g = x[0] * x[0] - 4; }
void cg(int, int, double *x, double *g, korva_fun, void *) { g[0] = 2 * x[0]; }

small_problem circle(double x0)
{
    small_problem p;
    p.x0 = {x0};
    p.nnl = p.nineq = 1;
    p.objfun = o;
    p.objgrad = og;
    p.confun = c;
    p.congrad = cg;
    p.iprint = 1;
    return p;
}

TEST(FailingSubproblems, D1FailureGivesInform6)
{
    fail_d0 = 0;
    small_result r = run_small(circle(1.0));
    EXPECT_EQ(r.inform, 6);
    EXPECT_EQ(r.x[0], 1.0);
    EXPECT_EQ(r.f[0], 1.0);
    EXPECT_EQ(r.g[0], -3.0);
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\n\nError: Failure in constructing d1 !!\n\n\n"));
}

TEST(FailingSubproblems, D0FailureGivesInform5)
{
    fail_d0 = 1;
    small_result r = run_small(circle(1.0));
    EXPECT_EQ(r.inform, 5);
    EXPECT_EQ(r.x[0], 1.0);
    EXPECT_EQ(r.f[0], 1.0);
    EXPECT_TRUE(untouched(r.mult));
    EXPECT_TRUE(ends_with(r.io.out, "\n\nError: Failure in constructing d0 !!\n\n\n"));
}

TEST(FailingSubproblems, PhaseOneFailureGivesInform2)
{
    fail_d0 = 1;
    small_result r = run_small(circle(3.0));  // 3^2 - 4 > 0: phase 1 first
    EXPECT_EQ(r.inform, 2);
    EXPECT_EQ(r.x[0], 3.0);
    EXPECT_TRUE(untouched(r.f));
    EXPECT_TRUE(ends_with(r.io.out, "Error: No feasible point is found for nonlinear inequality\n"
                                    "constraints and linear equality constraints\n"));
}

}  // namespace
