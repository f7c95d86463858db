// Sets on a continuous domain: every solution is checked against the
// problem itself (dense evaluation of the set functions at the returned
// point, alternation and multiplier conditions), never against the solver's
// own report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <korva/korva.hpp>

namespace {

using korva::Domain;
using korva::Point;
using korva::Span;

constexpr double pi = 3.14159265358979323846;

// Largest value of f over [a, b] on a dense grid.
template <class F>
double dense_max(F f, double a, double b, int points = 200001)
{
    double m = -korva::infinity;
    for (int i = 0; i < points; ++i) m = std::fmax(m, f(a + (b - a) * i / (points - 1)));
    return m;
}

// min_x max_{t in [0,1]} |exp(t) - (x0 + x1 t + x2 t^2)|.
korva::Problem chebyshev_exp()
{
    korva::Problem p(3);
    p.objectives()
        .add_set(Domain{{0.0, 1.0}})
        .set_value([](const Point &x, Span<const double> t) {
            return std::exp(t[0]) - (x[0] + x[1] * t[0] + x[2] * t[0] * t[0]);
        })
        .set_gradient([](const Point &, Span<const double> t, Span<double> g) {
            g[0] = -1.0, g[1] = -t[0], g[2] = -t[0] * t[0];
        });
    return p;
}

TEST(ModernDomains, ChebyshevApproximationOnAnIntervalEquioscillates)
{
    korva::Options o;
    o.objective = korva::ObjectiveKind::MaxAbs;
    korva::Result r = korva::solve(chebyshev_exp(), o);
    ASSERT_EQ(r.status, korva::Status::Success) << r.message();
    const auto &x = r.x;
    auto err = [&](double t) { return std::exp(t) - (x[0] + x[1] * t + x[2] * t * t); };
    double E = dense_max([&](double t) { return std::fabs(err(t)); }, 0.0, 1.0);
    ASSERT_EQ(r.domain_sets.size(), 1u);
    const auto &ds = r.domain_sets[0];
    EXPECT_TRUE(ds.resolved);
    // The reported continuous maximum is the dense one, and the objective
    // on the mesh reaches it.
    EXPECT_NEAR(ds.continuous_maximum, E, 1e-10);
    EXPECT_NEAR(r.max_objective(true), E, 1e-8);
    // Optimality, independently of the solver: the error alternates in
    // sign at 4 points (degree 2 + 2) with magnitude E (de la Vallee
    // Poussin: no quadratic does better than the smallest of them).
    std::vector<double> alternation;
    const int N = 200001;
    int last_sign = 0;
    for (int i = 0; i < N; ++i) {
        double t = double(i) / (N - 1), e = err(t);
        if (std::fabs(e) >= E * (1 - 1e-6)) {
            int s = e > 0 ? 1 : -1;
            if (s != last_sign) alternation.push_back(e), last_sign = s;
        }
    }
    EXPECT_GE(alternation.size(), 4u);
    // The mesh the library chose is far smaller than a dense grid.
    EXPECT_LT(ds.points(), 60u);
    EXPECT_EQ(r.evaluations.objectives.values, ds.evaluations);
}

// Hettich's linear semi-infinite program: minimise sum_i x_i / i subject to
// tan(t) - sum_i x_i t^(i-1) <= 0 on [0, 1] (a polynomial majorant of tan
// with the least integral).
korva::Problem hettich(std::size_t n, std::size_t initial_points)
{
    korva::Problem p(n);
    p.objectives().add_functions(1).set_value([n](std::size_t, const Point &x) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += x[i] / double(i + 1);
        return s;
    });
    p.linear_inequalities()
        .add_set(Domain{{0.0, 1.0}})
        .set_initial_points(initial_points)
        .set_value([n](const Point &x, Span<const double> t) {
            double poly = 0.0, tk = 1.0;
            for (std::size_t i = 0; i < n; ++i) poly += x[i] * tk, tk *= t[0];
            return std::tan(t[0]) - poly;
        });
    std::vector<double> x0(n, 0.0);
    x0[0] = 2.0;  // tan(1) < 1.56: feasible
    p.set_start(x0);
    return p;
}

double hettich_violation(const std::vector<double> &x)
{
    return dense_max(
        [&](double t) {
            double poly = 0.0, tk = 1.0;
            for (double xi : x) poly += xi * tk, tk *= t;
            return std::tan(t) - poly;
        },
        0.0, 1.0);
}

TEST(ModernDomains, RefinementMakesACoarseMeshSolutionFeasibleOnTheInterval)
{
    const std::size_t n = 4;
    // The same problem on its fixed coarse mesh: the solution of the
    // sampled problem violates the constraint between the mesh points.
    korva::Problem coarse(n);
    std::vector<double> mesh = {0.0, 0.5, 1.0};
    coarse.objectives() = hettich(n, 3).objectives();
    coarse.linear_inequalities().add_set(mesh.size()).set_value([&](std::size_t j, const Point &x) {
        double poly = 0.0, tk = 1.0;
        for (std::size_t i = 0; i < n; ++i) poly += x[i] * tk, tk *= mesh[j];
        return std::tan(mesh[j]) - poly;
    });
    coarse.set_start(hettich(n, 3).start());
    korva::Result rc = korva::solve(coarse);
    ASSERT_EQ(rc.status, korva::Status::Success);
    EXPECT_GT(hettich_violation(rc.x), 1e-3);

    korva::Result r = korva::solve(hettich(n, 3));
    ASSERT_EQ(r.status, korva::Status::Success) << r.message();
    EXPECT_GT(r.rounds, 1);
    EXPECT_LE(hettich_violation(r.x), 1e-8);
    const auto &ds = r.domain_sets.at(0);
    EXPECT_TRUE(ds.resolved);
    EXPECT_LE(ds.violation, 1e-8);
    EXPECT_NEAR(ds.continuous_maximum, hettich_violation(r.x), 1e-9);
    EXPECT_GT(ds.points(), 3u);
    // Optimality: c = sum_k mu_k a(t_k) with mu >= 0 over the final mesh
    // (c_i = 1/i, a(t) = (1, t, t^2, ...)), the gradient of the constraint
    // being -a(t).
    auto mu = r.multipliers.linear_inequalities.set(0);
    ASSERT_EQ(mu.size(), ds.points());
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k < mu.size(); ++k) {
            EXPECT_GE(mu[k], -1e-12);
            s += mu[k] * std::pow(ds.mesh[k], double(i));
        }
        EXPECT_NEAR(s, 1.0 / double(i + 1), 1e-7) << "variable " << i;
    }
    // Too few rounds: the result says the constraint is not resolved and
    // gives no multipliers.
    korva::Options o;
    o.domains.max_rounds = 1;
    korva::Result r1 = korva::solve(hettich(n, 3), o);
    EXPECT_EQ(r1.status, korva::Status::SetNotResolved);
    EXPECT_FALSE(r1.ok());
    EXPECT_FALSE(r1.has_multipliers());
    EXPECT_FALSE(r1.domain_sets.at(0).resolved);
    EXPECT_NEAR(r1.domain_sets.at(0).violation, hettich_violation(r1.x), 1e-9);
    EXPECT_GT(r1.domain_sets.at(0).violation, 1e-3);
}

// A point the refinement added and that then stayed far below the level
// leaves the mesh after drop_after rounds; the result stays feasible.
TEST(ModernDomains, PointsFarFromActiveAreDropped)
{
    auto has_point_near = [](const korva::DomainSetResult &d, double t) {
        for (double m : d.mesh)
            if (std::fabs(m - t) < 1e-3) return true;
        return false;
    };
    // On this problem the second round adds a point near 0.2405 that is
    // far from active afterwards (see the refinement test's problem).
    korva::Options keep;
    keep.domains.drop_after = 1000;
    korva::Result kept = korva::solve(hettich(4, 3), keep);
    korva::Result dropped = korva::solve(hettich(4, 3));
    ASSERT_EQ(kept.status, korva::Status::Success);
    ASSERT_EQ(dropped.status, korva::Status::Success);
    EXPECT_TRUE(has_point_near(kept.domain_sets[0], 0.2405));
    EXPECT_FALSE(has_point_near(dropped.domain_sets[0], 0.2405));
    EXPECT_LT(dropped.domain_sets[0].points(), kept.domain_sets[0].points());
    EXPECT_LE(hettich_violation(dropped.x), 1e-8);
    EXPECT_LE(hettich_violation(kept.x), 1e-8);
}

// Smallest sphere about an ellipsoid with semi-axes 1, 1.5, 2, parametrised
// on a box of two dimensions: radius 2, centre 0.
class EnclosingSphere : public ::testing::TestWithParam<bool> {};

TEST_P(EnclosingSphere, OnABoxWithOrWithoutTheGradientInT)
{
    korva::Problem p(4);  // centre c, radius r
    p.objectives().add_functions(1).set_value([](std::size_t, const Point &x) { return x[3]; });
    auto surface = [](Span<const double> t, double *e) {
        e[0] = 1.0 * std::sin(t[0]) * std::cos(t[1]);
        e[1] = 1.5 * std::sin(t[0]) * std::sin(t[1]);
        e[2] = 2.0 * std::cos(t[0]);
    };
    p.nonlinear_inequalities()
        .add_set(Domain{{0.0, pi}, {0.0, 2 * pi}})
        .set_value([surface](const Point &x, Span<const double> t) {
            double e[3], s = 0.0;
            surface(t, e);
            for (int i = 0; i < 3; ++i) s += (x[i] - e[i]) * (x[i] - e[i]);
            return s - x[3] * x[3];
        });
    if (GetParam())
        p.nonlinear_inequalities().domain_sets()[0].set_t_gradient(
            [](const Point &x, Span<const double> t, Span<double> g) {
                double st = std::sin(t[0]), ct = std::cos(t[0]), sp = std::sin(t[1]),
                       cp = std::cos(t[1]);
                double e[3] = {st * cp, 1.5 * st * sp, 2.0 * ct};
                double de0[3] = {ct * cp, 1.5 * ct * sp, -2.0 * st};
                double de1[3] = {-st * sp, 1.5 * st * cp, 0.0};
                g[0] = g[1] = 0.0;
                for (int i = 0; i < 3; ++i) {
                    g[0] += -2.0 * (x[i] - e[i]) * de0[i];
                    g[1] += -2.0 * (x[i] - e[i]) * de1[i];
                }
            });
    p.set_start({0.3, -0.2, 0.4, 5.0});
    p.set_bounds(3, 0.0, korva::infinity);
    korva::Result r = korva::solve(p);
    ASSERT_EQ(r.status, korva::Status::Success) << r.message();
    EXPECT_NEAR(r.x[3], 2.0, 2e-4);
    // Dense check of the constraint over the box.
    double worst = -korva::infinity;
    for (int i = 0; i <= 600; ++i)
        for (int j = 0; j <= 600; ++j) {
            double t[2] = {pi * i / 600, 2 * pi * j / 600}, e[3], s = 0.0;
            surface(Span<const double>(t, 2), e);
            for (int k = 0; k < 3; ++k) s += (r.x[k] - e[k]) * (r.x[k] - e[k]);
            worst = std::fmax(worst, s - r.x[3] * r.x[3]);
        }
    EXPECT_LE(worst, 1e-8);
    EXPECT_TRUE(r.domain_sets.at(0).resolved);
    EXPECT_EQ(r.domain_sets.at(0).dimension, 2u);
}

INSTANTIATE_TEST_SUITE_P(ModernDomains, EnclosingSphere, ::testing::Bool());

// A narrow peak between coarse mesh points is what the local search cannot
// see; scan points find it.
TEST(ModernDomains, ScanPointsFindANarrowPeakTheCoarseMeshMisses)
{
    auto bump = [](double t) {
        return 0.5 - (t - 0.2) * (t - 0.2) + std::exp(-std::pow((t - 0.51) / 0.002, 2));
    };
    korva::Problem p(1);
    p.objectives().add_functions(1).set_value([](std::size_t, const Point &x) { return x[0]; });
    p.nonlinear_inequalities().add_set(Domain{{0.0, 1.0}}).set_value(
        [bump](const Point &x, Span<const double> t) { return bump(t[0]) - x[0]; });
    p.set_start({3.0});
    korva::Result plain = korva::solve(p);
    ASSERT_EQ(plain.status, korva::Status::Success);
    EXPECT_NEAR(plain.x[0], 0.5, 1e-7);  // the peak at 0.51 is missed
    korva::Options o;
    o.domains.scan_points = 31;
    korva::Result scanned = korva::solve(p, o);
    ASSERT_EQ(scanned.status, korva::Status::Success);
    double peak = dense_max(bump, 0.0, 1.0, 2000001);
    EXPECT_NEAR(scanned.x[0], peak, 1e-7);
    EXPECT_GT(peak, 1.4);
}

TEST(ModernDomains, BadDomainsAndSettingsAreRejected)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(Domain({{1.0, 0.0}}), std::invalid_argument);
    EXPECT_THROW(Domain({{0.0, 0.0}}), std::invalid_argument);
    EXPECT_THROW(Domain({{0.0, korva::infinity}}), std::invalid_argument);
    EXPECT_THROW(Domain({{nan, 1.0}}), std::invalid_argument);
    EXPECT_THROW(Domain({{0.0, 1.0}, {2.0, -2.0}}), std::invalid_argument);
    EXPECT_THROW(Domain(std::vector<std::pair<double, double>>{}), std::invalid_argument);
    korva::Problem p(1);
    EXPECT_THROW(p.nonlinear_equalities().add_set(Domain{{0.0, 1.0}}), std::invalid_argument);
    auto &s = p.nonlinear_inequalities().add_set(Domain{{0.0, 1.0}});
    EXPECT_THROW(s.set_tolerance(0.0), std::invalid_argument);
    EXPECT_THROW(s.set_tolerance(nan), std::invalid_argument);
    EXPECT_THROW(s.set_initial_points(1), std::invalid_argument);
    // No value function.
    EXPECT_THROW(korva::solve(p), std::invalid_argument);
    s.set_value([](const Point &x, Span<const double> t) { return t[0] - x[0]; });
    korva::Options o;
    o.domains.tolerance = -1.0;
    EXPECT_THROW(korva::solve(p, o), std::invalid_argument);
}

// A value that is not finite between the mesh points ends the solve with
// NotFinite, never with success.
TEST(ModernDomains, NonFiniteValueFoundBySearchIsNotSuccess)
{
    korva::Problem p(1);
    p.objectives().add_functions(1).set_value([](std::size_t, const Point &x) { return x[0]; });
    p.nonlinear_inequalities().add_set(Domain{{0.0, 1.0}}).set_value(
        [](const Point &x, Span<const double> t) {
            double k = t[0] * 32.0;
            if (k != std::floor(k)) return std::numeric_limits<double>::quiet_NaN();
            return std::sin(3.0 * t[0]) - x[0];
        });
    p.set_start({2.0});
    korva::Result r = korva::solve(p);
    EXPECT_EQ(r.status, korva::Status::NotFinite);
    EXPECT_FALSE(r.domain_sets.at(0).resolved);
}

} // namespace
