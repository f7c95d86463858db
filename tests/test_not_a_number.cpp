// Functions that return NaN after the start: a trial point with a NaN value
// is never accepted, and a NaN gradient at a new iterate ends the solve with
// inform 10 at that (accepted) point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture.h"
#include "korva.h"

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

}  // namespace
