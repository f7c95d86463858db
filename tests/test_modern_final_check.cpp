// The default method of the C++ interface and its final check: the robust
// nonmonotone method by default, Options::classic() for the classic one;
// difference gradients that end in success at a point satisfying the
// optimality conditions and never elsewhere; tol, residual and violation.
//
// Every success is verified here independently of the library: the
// problems' analytic gradients, the returned multipliers, and the
// optimality conditions evaluated from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/korva.hpp>

#include "classic_bridge.h"
#include "modern_fixtures.h"
#include "modern_tables.h"

namespace {

using korva::Group;

// The optimality conditions at r.x with r's multipliers, from the
// problem's analytic gradients: the largest of ‖∇L‖∞, the complementarity
// products and the multipliers' sign errors (the residual's definition).
double independent_residual(const classic::problem &p, const korva::Result &r, bool max_abs)
{
    const int n = p.nparam;
    std::vector<double> x = r.x, gradL(r.bound_multipliers), grad(n);
    const korva::PerGroup<int> off = classic_offsets(p);
    double F = r.max_objective(max_abs), worst = 0.0, msum = 0.0;
    const korva::GroupValues &mf = r.multipliers.objectives;
    for (std::size_t j = 0; j < mf.size(); ++j) {
        p.objgrad(n, static_cast<int>(j) + 1, x.data(), grad.data(), p.objfun, p.userdata());
        for (int i = 0; i < n; ++i) gradL[i] += mf[j] * grad[i];
        double f = r.values.objectives[j];
        worst = std::max(worst, std::fabs(mf[j]) * (F - (max_abs ? std::fabs(f) : f)));
        if (!max_abs) worst = std::max(worst, -mf[j]);
        msum += max_abs ? std::fabs(mf[j]) : mf[j];
    }
    worst = std::max(worst, std::fabs(msum - 1.0));
    for (Group g : korva::all_groups) {
        if (g == Group::Objectives) continue;
        const korva::GroupValues &m = r.multipliers[g];
        for (std::size_t k = 0; k < m.size(); ++k) {
            p.congrad(n, off[g] + static_cast<int>(k) + 1, x.data(), grad.data(), p.confun,
                      p.userdata());
            for (int i = 0; i < n; ++i) gradL[i] += m[k] * grad[i];
            if (g == Group::NonlinearInequalities || g == Group::LinearInequalities) {
                worst = std::max(worst, m[k] * std::max(0.0, -r.values[g][k]));
                worst = std::max(worst, -m[k]);
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        double b = r.bound_multipliers[i];
        if (b < 0) worst = std::max(worst, -b * (x[i] - p.xlow[i]));
        if (b > 0) worst = std::max(worst, b * (p.xupp[i] - x[i]));
        worst = std::max(worst, std::fabs(gradL[i]));
    }
    return worst;
}

// The largest violation at r.x, from the values the result reports and the
// problem's bounds.
double independent_violation(const classic::problem &p, const korva::Result &r)
{
    double v = 0.0;
    for (int i = 0; i < p.nparam; ++i) {
        if (std::fabs(p.xlow[i]) < p.infbnd) v = std::max(v, p.xlow[i] - r.x[i]);
        if (std::fabs(p.xupp[i]) < p.infbnd) v = std::max(v, r.x[i] - p.xupp[i]);
    }
    for (Group g : korva::all_groups) {
        if (g == Group::Objectives) continue;
        bool eq = g == Group::NonlinearEqualities || g == Group::LinearEqualities;
        for (double c : r.values[g]) v = std::max(v, eq ? std::fabs(c) : c);
    }
    return v;
}

// Scale of the objective gradients at r.x, for relative tolerances.
double gradient_scale(const classic::problem &p, const korva::Result &r)
{
    std::vector<double> x = r.x, grad(p.nparam);
    double s = 1.0;
    for (int j = 1; j <= p.nobj(); ++j) {
        p.objgrad(p.nparam, j, x.data(), grad.data(), p.objfun, p.userdata());
        for (double e : grad) s = std::max(s, std::fabs(e));
    }
    return s;
}

TEST(ModernDefaults, ClassicOptionsGiveTheClassicEntryBitForBit)
{
    // Also with difference gradients, where the default method's final
    // check would change status and counts.
    int compared = 0;
    for (const classic::problem &p : classic::published_problems()) {
        for (bool gradients : {true, false}) {
            SCOPED_TRACE(p.name + (gradients ? "" : ", differences"));
            classic::settings s{.mode = p.modes.front(), .iprint = 1, .differences = !gradients,
                                .capture = true};
            classic::outcome c = classic::run(p, s);
            std::string out;
            korva::Options o = modern_options(p, s);
            o.output = korva::Sink([&out](std::string_view t) { out.append(t); });
            korva::Result r = korva::solve(modern_problem(p, callback_form::per_index, gradients), o);
            EXPECT_EQ(compare_with_classic(p, c, r), "");
            EXPECT_EQ(out, c.out);  // the report, iteration counts included
            EXPECT_TRUE(std::isnan(r.residual));
            ++compared;
        }
    }
    EXPECT_GT(compared, 20);
}

// The default method on every published problem, with analytic gradients
// and with differences: each success satisfies the optimality conditions
// (checked from the analytic gradients and the returned multipliers), the
// reported residual is that of the returned multipliers, the reported
// violation is the largest one at x, and it solves at least as many
// problems as the classic method.
TEST(ModernDefaults, EverySuccessIsAVerifiedKktPoint)
{
    int solved = 0, classic_solved = 0, runs = 0;
    for (const classic::problem &p : classic::published_problems()) {
        for (bool gradients : {true, false}) {
            SCOPED_TRACE(p.name + (gradients ? "" : ", differences"));
            classic::settings s{.mode = p.modes.front(), .differences = !gradients};
            const bool max_abs = s.mode % 10 == 1;
            korva::Options o = modern_options(p, s);
            o.line_search = korva::LineSearch::Nonmonotone;
            o.robust = true;
            o.final_check = true;
            korva::Result r = korva::solve(modern_problem(p, callback_form::vector, gradients), o);
            classic_solved += classic::run(p, s).inform == 0;
            ++runs;
            if (!r.has_point()) continue;
            EXPECT_DOUBLE_EQ(r.violation, independent_violation(p, r));
            if (!r.ok()) continue;
            ++solved;
            if (p.nobj() == 0) continue;
            double scale = gradient_scale(p, r);
            double mine = independent_residual(p, r, max_abs);
            EXPECT_LE(mine, 1e-5 * scale);
            EXPECT_LE(r.violation, 1e-8);
            // With analytic gradients the residual is computed from the same
            // numbers; with differences up to their accuracy.
            EXPECT_NEAR(r.residual, mine, (gradients ? 1e-12 : 1e-7) * scale);
        }
    }
    EXPECT_GE(solved, classic_solved);
    EXPECT_GT(runs, 40);
}

// min x·x from (1, 2, 3) with forward differences: the classic method
// stalls at about 1e-9, where difference noise outweighs the gradient. The
// final check certifies the point: Success, with the point unchanged.
korva::Problem sum_of_squares(double scale = 1.0)
{
    korva::Problem p(3);
    p.objectives().add_functions(1).set_value([scale](std::size_t, const korva::Point &x) {
        return scale * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) + (scale == 1.0 ? 0.0 : 1.0);
    });
    p.set_start({1.0, 2.0, 3.0});
    return p;
}

korva::Options classic_with_check()
{
    korva::Options o = korva::Options::classic();
    o.final_check = true;
    return o;
}

TEST(ModernFinalCheck, StalledDifferenceSolveAtTheOptimumSucceeds)
{
    korva::Options o = classic_with_check();
    korva::Options off = o;
    off.final_check = false;
    korva::Result stalled = korva::solve(sum_of_squares(), off);
    ASSERT_TRUE(stalled.status == korva::Status::StepTooSmall ||
                stalled.status == korva::Status::NoProgress)
        << korva::to_string(stalled.status);
    EXPECT_FALSE(stalled.has_multipliers());

    // The check, tried during the solve once f stagnates, stops it at a
    // point it certifies, before the stall.
    korva::Result r = korva::solve(sum_of_squares(), o);
    ASSERT_EQ(r.status, korva::Status::Success);
    EXPECT_LE(r.iterations, stalled.iterations);
    // Independently: ∇f = 2x, multiplier 1, no bounds.
    double g = 0.0;
    for (double xi : r.x) g = std::max(g, std::fabs(2.0 * xi));
    EXPECT_LE(g, 1e-6);
    ASSERT_TRUE(r.has_multipliers());
    EXPECT_EQ(r.multipliers.objectives[0], 1.0);
    EXPECT_EQ(r.bound_multipliers, std::vector<double>(3, 0.0));
    EXPECT_NEAR(r.residual, g, 1e-9);
    EXPECT_EQ(r.violation, 0.0);
}

// 1e4 x·x + 1 with the default method and forward differences: their error
// (about 1e-4 in the gradient) keeps d0 above eps, and the nonmonotone
// iterates wander near 0 to the iteration limit. The check during the solve
// stops them as soon as the residual is within the differences' accuracy.
TEST(ModernFinalCheck, DefaultMethodStopsWhereDifferencesCanTellNoMore)
{
    const std::vector<std::vector<double>> starts{
        {1.0, 2.0, 3.0}, {3.0, 1.0, -2.0}, {0.5, -1.0, 2.0}, {-2.0, -1.0, 1.5},
        {2.0, 2.0, -3.0}, {-0.3, 2.5, 0.7}, {1.7, -2.2, -0.4}, {-1.0, 0.2, -2.6}};
    int fired = 0;
    for (const auto &x0 : starts) {
        SCOPED_TRACE(x0[0]);
        korva::Problem p = sum_of_squares(1e4);
        p.set_start(x0);
        korva::Options off;
        off.final_check = false;
        korva::Result wandering = korva::solve(p, off);
        korva::Result r = korva::solve(p);
        ASSERT_EQ(r.status, korva::Status::Success);
        if (wandering.status != korva::Status::Success) {
            ++fired;
            EXPECT_LT(r.iterations, wandering.iterations);
        }
        double g = 0.0;
        for (double xi : r.x) g = std::max(g, std::fabs(2e4 * xi));
        // Ten times the forward differences' error 1.5e-8 · 2e4 / 2.
        EXPECT_LE(g, 1.5e-3);
        EXPECT_NEAR(r.residual, g, 1e-9);
        EXPECT_LE(r.max_objective() - 1.0, 1e-10);
        EXPECT_EQ(r.multipliers.objectives[0], 1.0);
    }
    EXPECT_GE(fired, 1);
}

// The check prints one line after the report, at print level 1.
TEST(ModernFinalCheck, SaysSoInTheReport)
{
    korva::Options o = classic_with_check();
    o.print_level = 1;
    std::string out;
    o.output = korva::Sink([&out](std::string_view t) { out.append(t); });
    korva::Result r = korva::solve(sum_of_squares(), o);
    ASSERT_EQ(r.status, korva::Status::Success);
    const std::string tail = "; the solve ends in normal termination.\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_NE(out.find("\nFinal check: the optimality residual is "), std::string::npos);
}

// A stop far from any optimum is no success: f = (x - 3)² + 10·[x > 1]
// from 0, whose infimum is approached at x -> 1 from below with slope -4.
// With differences, the forward difference across the jump meets the
// method's stopping test there: the check refutes it (NotOptimal). With
// the analytic derivative the method stalls, and the check does not
// certify the stall.
TEST(ModernFinalCheck, StopFarFromOptimumIsNoSuccess)
{
    for (bool gradients : {false, true}) {
        SCOPED_TRACE(gradients ? "analytic gradients" : "differences");
        korva::Problem p(1);
        p.objectives().add_functions(1).set_value([](std::size_t, const korva::Point &x) {
            return (x[0] - 3.0) * (x[0] - 3.0) + (x[0] > 1.0 ? 10.0 : 0.0);
        });
        if (gradients)
            p.objectives().set_gradient(
                [](std::size_t, const korva::Point &x, korva::Span<double> g) { g[0] = 2.0 * (x[0] - 3.0); });
        p.set_start({0.0});
        korva::Options off;
        off.final_check = false;
        korva::Result unchecked = korva::solve(p, off);
        korva::Result r = korva::solve(p);
        EXPECT_EQ(r.x, unchecked.x);
        if (gradients) {
            EXPECT_TRUE(unchecked.status == korva::Status::StepTooSmall ||
                        unchecked.status == korva::Status::NoProgress);
            EXPECT_EQ(r.status, unchecked.status);
        } else {
            EXPECT_EQ(unchecked.status, korva::Status::Success);
            EXPECT_EQ(r.status, korva::Status::NotOptimal);
        }
        EXPECT_FALSE(r.has_multipliers());
        ASSERT_TRUE(r.has_point());
        EXPECT_LE(r.x[0], 1.0);
        EXPECT_GT(r.x[0], 0.9);
        EXPECT_GT(r.residual, 1.0);
    }
}

// Charalambous-Bandler on the disc with differences, from starts around it:
// every success satisfies the conditions with the analytic gradients.
TEST(ModernFinalCheck, ConstrainedDifferenceSolvesSucceedAtKktPoints)
{
    int ok = 0, total = 0;
    for (double a : {-1.5, -0.5, 0.5, 1.2})
        for (double b : {-1.0, 0.3, 1.1}) {
            korva::Problem p = cb2_on_disc(a, b);
            p.objectives().set_gradient(nullptr);
            p.nonlinear_inequalities().set_gradient(nullptr);
            korva::Result r = korva::solve(p);
            ++total;
            if (!r.ok()) continue;
            ++ok;
            double mu[3] = {r.multipliers.objectives[0], r.multipliers.objectives[1],
                            r.multipliers.objectives[2]};
            double lam = r.multipliers.nonlinear_inequalities[0];
            double g[2] = {lam * 2 * r.x[0], lam * 2 * r.x[1]};
            double gf[2];
            for (std::size_t j = 0; j < 3; ++j) {
                cb2_gradient(j, r.x.data(), gf);
                g[0] += mu[j] * gf[0];
                g[1] += mu[j] * gf[1];
                EXPECT_GE(mu[j], 0.0);
            }
            EXPECT_LE(std::max(std::fabs(g[0]), std::fabs(g[1])), 1e-5);
            EXPECT_NEAR(r.x[0], 1.0, 1e-5);
            EXPECT_NEAR(r.x[1], 1.0, 1e-5);
            EXPECT_NEAR(r.max_objective(), 2.0, 1e-8);
        }
    EXPECT_EQ(ok, total);
}

// tol in the objectives' units: a looser tol stops earlier, each ends with
// residual <= tol, and the residual is that of the returned multipliers.
TEST(ModernTolerance, LooserTolStopsEarlierWithinIt)
{
    int previous = -1;
    for (double tol : {1e-1, 1e-3, 1e-6, 1e-9}) {
        SCOPED_TRACE(tol);
        korva::Options o;
        o.tol = tol;
        korva::Result r = korva::solve(cb2_on_disc(), o);
        ASSERT_EQ(r.status, korva::Status::Success);
        EXPECT_LE(r.residual, tol);
        EXPECT_GE(r.iterations, previous);
        previous = r.iterations;
        // Independently from the analytic gradients and r's multipliers.
        double lam = r.multipliers.nonlinear_inequalities[0];
        double g[2] = {lam * 2 * r.x[0] + r.bound_multipliers[0],
                       lam * 2 * r.x[1] + r.bound_multipliers[1]};
        double comp = lam * std::max(0.0, -disc_value(r.x.data()));
        double F = r.max_objective(), msum = 0.0, gf[2];
        for (std::size_t j = 0; j < 3; ++j) {
            double mu = r.multipliers.objectives[j];
            cb2_gradient(j, r.x.data(), gf);
            g[0] += mu * gf[0];
            g[1] += mu * gf[1];
            comp = std::max(comp, mu * (F - r.values.objectives[j]));
            msum += mu;
        }
        double mine = std::max({std::fabs(g[0]), std::fabs(g[1]), comp, std::fabs(msum - 1.0)});
        EXPECT_NEAR(r.residual, mine, 1e-13);
        EXPECT_EQ(r.violation, std::max(0.0, disc_value(r.x.data())));
        if (tol == 1e-1) {
            EXPECT_GT(mine, 1e-6);  // a real early stop
        }
    }
    korva::Options tight;
    tight.tol = 1e-9;
    korva::Options loose;
    loose.tol = 1e-1;
    EXPECT_LT(korva::solve(cb2_on_disc(), loose).iterations,
              korva::solve(cb2_on_disc(), tight).iterations);
}

TEST(ModernTolerance, RejectsBadTol)
{
    for (double t : {0.0, -1.0, std::nan(""), korva::infinity}) {
        korva::Options o;
        o.tol = t;
        EXPECT_THROW(korva::solve(cb2_on_disc(), o), std::invalid_argument) << t;
    }
    korva::Options c = korva::Options::classic();
    c.tol = 1e-6;
    EXPECT_THROW(korva::solve(cb2_on_disc(), c), std::invalid_argument);
}

} // namespace
