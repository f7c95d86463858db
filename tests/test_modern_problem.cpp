// From a korva::Problem to the engine and back: argument errors, infinite
// bounds, nonlinear equalities as the host's own h, problems without
// objectives, and the options of one solve.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/korva.hpp>

#include "modern_fixtures.h"

namespace {

korva::Problem one_objective(std::function<double(const korva::Point &)> f,
                             std::function<void(const korva::Point &, korva::Span<double>)> g)
{
    korva::Problem p(2);
    p.objectives()
        .add_functions(1)
        .set_value([f](std::size_t, const korva::Point &x) { return f(x); })
        .set_gradient([g](std::size_t, const korva::Point &x, korva::Span<double> out) { g(x, out); });
    return p;
}

TEST(ModernProblem, InterfaceMisuseThrowsInvalidArgument)
{
    EXPECT_THROW(korva::Problem(0), std::invalid_argument);
    korva::Problem p = cb2_on_disc();
    EXPECT_THROW(p.nonlinear_equalities().add_set(3), std::invalid_argument);
    EXPECT_THROW(p.linear_equalities().add_set(3), std::invalid_argument);
    EXPECT_THROW(p.objectives().add_set(0), std::invalid_argument);
    EXPECT_THROW(p.set_start({1.0}), std::invalid_argument);
    EXPECT_THROW(p.set_lower_bounds({1.0, 2.0, 3.0}), std::invalid_argument);
    EXPECT_THROW(p.set_bounds(2, 0.0, 1.0), std::out_of_range);

    struct bad_case {
        const char *what;
        std::function<void(korva::Problem &, korva::Options &)> spoil;
    };
    const bad_case cases[] = {
        {"NaN bound", [](korva::Problem &q, korva::Options &) { q.set_bounds(0, std::nan(""), 1.0); }},
        {"NaN start", [](korva::Problem &q, korva::Options &) { q.set_start({std::nan(""), 0.0}); }},
        {"+inf start", [](korva::Problem &q, korva::Options &) { q.set_start({0.0, korva::infinity}); }},
        {"-inf start", [](korva::Problem &q, korva::Options &) { q.set_start({-korva::infinity, 0.0}); }},
        {"+inf lower bound", [](korva::Problem &q, korva::Options &) { q.set_bounds(1, korva::infinity, korva::infinity); }},
        {"-inf upper bound", [](korva::Problem &q, korva::Options &) { q.set_bounds(0, -korva::infinity, -korva::infinity); }},
        {"no value callback", [](korva::Problem &q, korva::Options &) { q.linear_equalities().add_functions(1); }},
        {"print level 4", [](korva::Problem &, korva::Options &o) { o.print_level = 4; }},
        {"print period 5", [](korva::Problem &, korva::Options &o) { o.print_period = 5; }},
        {"penalty limit 0", [](korva::Problem &, korva::Options &o) { o.penalty_limit = 0.0; }},
    };
    for (const bad_case &c : cases) {
        korva::Problem q = cb2_on_disc();
        korva::Options o;
        c.spoil(q, o);
        EXPECT_THROW(korva::solve(q, o), std::invalid_argument) << c.what;
    }
}

// A search for a point of the box from a NaN start (no objective) is
// refused too, before any callback: it used to succeed at x = NaN.
TEST(ModernProblem, NotFiniteStartWithoutObjectiveThrows)
{
    korva::Problem p(1);
    p.set_bounds(0, -5, 5).set_start({std::nan("")});
    EXPECT_THROW(korva::solve(p), std::invalid_argument);
    bool called = false;
    p.linear_equalities().add_functions(1).set_value([&](std::size_t, const korva::Point &x) {
        called = true;
        return x[0] - 0.05;
    });
    EXPECT_THROW(korva::solve(p), std::invalid_argument);
    EXPECT_FALSE(called);
}

// The values of a Result belong to its x, linear mesh points after a first
// phase included (two nonlinear inequalities violated at the start, one
// linear-inequality set).
TEST(ModernProblem, ValuesAfterAFirstPhaseBelongToX)
{
    korva::Problem q(1);
    q.nonlinear_inequalities().add_functions(2)
        .set_value([](std::size_t k, const korva::Point &x) {
            double c = 0.25 * std::cos(double(k + 1));
            return (x[0] - c) * (x[0] - c) - 4.0;
        })
        .set_gradient([](std::size_t k, const korva::Point &x, korva::Span<double> g) {
            g[0] = 2 * (x[0] - 0.25 * std::cos(double(k + 1)));
        });
    q.linear_inequalities().add_set(5)
        .set_value([](std::size_t i, const korva::Point &x) { return std::cos(0.7 * double(i + 3)) * x[0] - 1.0; })
        .set_gradient([](std::size_t i, const korva::Point &, korva::Span<double> g) { g[0] = std::cos(0.7 * double(i + 3)); });
    q.set_bounds(0, -5, 5).set_start({2.0710988213740533});
    korva::Options o;
    o.line_search = korva::LineSearch::Monotone;
    korva::Result r = korva::solve(q, o);
    ASSERT_TRUE(r.ok()) << r.message();
    for (std::size_t i = 0; i < 5; i++)
        EXPECT_EQ(r.values.linear_inequalities[i], std::cos(0.7 * double(i + 3)) * r.x[0] - 1.0) << i;
}

// What the engine's own checks reject is a status, with nothing returned.
TEST(ModernProblem, EngineChecksGiveBadInput)
{
    korva::Options o;
    o.eps = 0.0;
    o.output = korva::Sink::discard();
    korva::Result r = korva::solve(cb2_on_disc(), o);
    EXPECT_EQ(r.status, korva::Status::BadInput);
    EXPECT_FALSE(r.has_point());
    EXPECT_EQ(r.message(), "Error: Input parameters are not consistent.");

    korva::Problem p = cb2_on_disc();  // two linear equalities fix both variables: too many
    p.linear_equalities().add_functions(2).set_value(
        [](std::size_t j, const korva::Point &x) { return x[j] - 1.0; });
    o.eps = 1e-8;
    r = korva::solve(p, o);
    EXPECT_EQ(r.status, korva::Status::BadInput);
}

TEST(ModernProblem, InconsistentLinearConstraintsReturnNoPoint)
{
    korva::Problem p = cb2_on_disc();
    p.linear_inequalities().add_functions(2).set_value(
        [](std::size_t j, const korva::Point &x) { return j == 0 ? x[0] + 1.0 : 1.0 - x[0]; });
    korva::Result r = korva::solve(p);
    EXPECT_EQ(r.status, korva::Status::LinearInfeasible);
    EXPECT_FALSE(r.has_point());
    EXPECT_TRUE(r.values.linear_inequalities.empty());
}

// Bounds of any finite magnitude are bounds, also beyond the penalty limit
// that is the engine's usual "infinity".
TEST(ModernProblem, LargeFiniteBoundsAreKept)
{
    // minimise x2 - x1 subject to x1 <= 1e12, x2 >= -2e11
    korva::Problem p = one_objective([](const korva::Point &x) { return x[1] - x[0]; },
                                     [](const korva::Point &, korva::Span<double> g) {
                                         g[0] = -1.0;
                                         g[1] = 1.0;
                                     });
    p.set_bounds(0, -korva::infinity, 1e12).set_bounds(1, -2e11, korva::infinity);
    korva::Result r = korva::solve(p);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.x[0], 1e12);
    EXPECT_EQ(r.x[1], -2e11);
    EXPECT_GT(r.bound_multipliers[0], 0.0);  // upper bound active
    EXPECT_LT(r.bound_multipliers[1], 0.0);  // lower bound active

}

// h(x) = x1 + x2^2 - 1 = 0 while minimising x1^2 + x2^2, from a start
// where h > 0 (the engine then works with -h) and one where h < 0.
TEST(ModernProblem, NonlinearEqualityIsTheHostsOwnH)
{
    auto h = [](const double *x) { return x[0] + x[1] * x[1] - 1.0; };
    for (double x1 : {3.0, -2.0}) {
        SCOPED_TRACE("start x1 = " + std::to_string(x1));
        korva::Problem p = one_objective(
            [](const korva::Point &x) { return x[0] * x[0] + x[1] * x[1]; },
            [](const korva::Point &x, korva::Span<double> g) {
                g[0] = 2.0 * x[0];
                g[1] = 2.0 * x[1];
            });
        p.nonlinear_equalities()
            .add_functions(1)
            .set_value([h](std::size_t, const korva::Point &x) { return h(x.data()); })
            .set_gradient([](std::size_t, const korva::Point &x, korva::Span<double> g) {
                g[0] = 1.0;
                g[1] = 2.0 * x[1];
            });
        p.set_start({x1, 0.5});
        korva::Options o;
        o.eps = 1e-6;  // loose enough to leave h(x) != 0, so that its sign shows
        o.eqtol = 1e-6;
        korva::Result r = korva::solve(p, o);
        ASSERT_TRUE(r.ok()) << r.message();
        const double *x = r.x.data();
        double hx = h(x);
        EXPECT_NE(hx, 0.0);
        EXPECT_EQ(r.values.nonlinear_equalities[0], hx);
        EXPECT_EQ(r.equality_violation, std::fabs(hx));
        // Optimum: x2^2 = 1/2, x1 = 1/2.
        EXPECT_NEAR(x[0], 0.5, 1e-6);
        EXPECT_NEAR(std::fabs(x[1]), std::sqrt(0.5), 1e-6);
        // Stationarity with the host's h: grad f + mu grad h = 0 gives
        // mu = -2 x1 = -1, whatever sign the engine worked with.
        double mu = r.multipliers.nonlinear_equalities[0];
        EXPECT_NEAR(r.multipliers.objectives[0], 1.0, 0.0);
        EXPECT_NEAR(2.0 * x[0] + mu * 1.0 + r.bound_multipliers[0], 0.0, 1e-6);
        EXPECT_NEAR(2.0 * x[1] + mu * 2.0 * x[1] + r.bound_multipliers[1], 0.0, 1e-6);
        EXPECT_NEAR(mu, -1.0, 1e-6);
    }
}

// Without objectives the solve finds a point satisfying the constraints;
// values are those at that point, there are no multipliers.
TEST(ModernProblem, ConstraintsOnlyReturnThePointFound)
{
    korva::Problem p(2);
    p.linear_inequalities().add_functions(1).set_value(
        [](std::size_t, const korva::Point &x) { return 1.0 - x[0] - x[1]; });  // x1 + x2 >= 1
    p.nonlinear_inequalities().add_functions(1).set_value(
        [](std::size_t, const korva::Point &x) { return disc_value(x.data()); });
    p.set_start({-3.0, -3.0});
    korva::Options o;
    o.output = korva::Sink::discard();
    korva::Result r = korva::solve(p, o);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(r.has_point());
    EXPECT_FALSE(r.has_multipliers());
    EXPECT_NE(r.x, p.start());
    EXPECT_EQ(r.values.linear_inequalities[0], 1.0 - r.x[0] - r.x[1]);
    EXPECT_EQ(r.values.nonlinear_inequalities[0], disc_value(r.x.data()));
    EXPECT_LE(r.values.nonlinear_inequalities[0], 0.0);
    EXPECT_LE(r.values.linear_inequalities[0], 1e-15);
}

// The stopping tolerances belong to one solve.
TEST(ModernProblem, StoppingTolerancesApplyToTheirSolveOnly)
{
    korva::Result plain = korva::solve(cb2_on_disc());
    korva::Options o;
    o.objeps = 10.0;  // any change of the maximum is small enough
    korva::Result early = korva::solve(cb2_on_disc(), o);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(early.ok());
    EXPECT_LT(early.iterations, plain.iterations);
    korva::Result again = korva::solve(cb2_on_disc());
    EXPECT_EQ(again.x, plain.x);
    EXPECT_EQ(again.iterations, plain.iterations);

    korva::Options k;
    k.gLgeps = 1e-2;
    korva::Result kt = korva::solve(cb2_on_disc(), k);
    ASSERT_TRUE(kt.ok());
    EXPECT_LE(kt.kt_norm, 1e-2);
    EXPECT_LT(kt.iterations, plain.iterations);
}

} // namespace
