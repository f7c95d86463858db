// The derivative checker, the per-callback "new point" flags, and the
// library's forward differences seen from the callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/korva.hpp>

#include "modern_fixtures.h"

namespace {

const std::vector<double> check_point{0.7, -1.3};

TEST(ModernGradientCheck, CorrectGradientsPass)
{
    korva::GradientCheck c = korva::check_gradients(cb2_on_disc(), check_point);
    ASSERT_EQ(c.functions.size(), 4u);  // three objectives, one constraint
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(c.functions[j].group, korva::Group::Objectives);
        EXPECT_EQ(c.functions[j].function, j);
    }
    EXPECT_EQ(c.functions[3].group, korva::Group::NonlinearInequalities);
    EXPECT_EQ(c.unwritten(), 0u);
    EXPECT_TRUE(c.passed(1e-8));
    ASSERT_NE(c.worst(), nullptr);
    EXPECT_LT(c.worst()->rel_error, 1e-8);
}

TEST(ModernGradientCheck, FindsTheWrongEntry)
{
    korva::Problem p = cb2_on_disc();
    // d f1 / d x2 = 4 x2^3 written as 3 x2^2.
    p.objectives().set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
        cb2_gradient(j, x.data(), g.data());
        if (j == 0) g[1] = 3.0 * x[1] * x[1];
    });
    korva::GradientCheck c = korva::check_gradients(p, check_point);
    EXPECT_FALSE(c.passed());
    const korva::GradientEntryCheck *w = c.worst();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->group, korva::Group::Objectives);
    EXPECT_EQ(w->function, 0u);
    EXPECT_EQ(w->variable, 1u);
    const double x2 = check_point[1];
    EXPECT_EQ(w->given, 3.0 * x2 * x2);
    EXPECT_NEAR(w->difference, 4.0 * x2 * x2 * x2, 1e-8);
    EXPECT_EQ(w->abs_error, std::fabs(w->given - w->difference));
    EXPECT_EQ(w->rel_error, w->abs_error / std::fabs(w->difference));
    EXPECT_TRUE(w->unwritten.empty());
    // Every other function is fine.
    for (const korva::GradientEntryCheck &e : c.functions)
        if (&e != w) {
            EXPECT_LT(e.rel_error, 1e-8) << korva::to_string(e.group) << " " << e.function;
        }
}

TEST(ModernGradientCheck, ReportsUnwrittenEntries)
{
    korva::Problem p = cb2_on_disc();
    p.nonlinear_inequalities().set_gradient(
        [](std::size_t, const korva::Point &, korva::Span<double>) {});  // writes nothing
    p.objectives().set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
        double full[2];
        cb2_gradient(j, x.data(), full);
        g[0] = full[0];
        if (j != 2) g[1] = full[1];  // objective 2 leaves entry 1
    });
    korva::GradientCheck c = korva::check_gradients(p, check_point);
    EXPECT_FALSE(c.passed());
    EXPECT_EQ(c.unwritten(), 3u);
    EXPECT_EQ(c.functions[2].unwritten, std::vector<std::size_t>{1});
    EXPECT_EQ(c.functions[2].variable, 1u);
    EXPECT_TRUE(std::isinf(c.functions[2].rel_error));
    EXPECT_EQ(c.functions[3].unwritten, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(c.functions[0].unwritten.empty());
    EXPECT_LT(c.functions[0].rel_error, 1e-8);
    // A NaN the callback does write is an error, not an unwritten entry.
    p.nonlinear_inequalities().set_gradient([](std::size_t, const korva::Point &, korva::Span<double> g) {
        g[0] = g[1] = std::numeric_limits<double>::quiet_NaN();
    });
    c = korva::check_gradients(p, check_point);
    EXPECT_TRUE(c.functions[3].unwritten.empty());
    EXPECT_TRUE(std::isinf(c.functions[3].rel_error));
}

// Vector value callbacks give the same report; groups without a gradient
// callback are not checked.
TEST(ModernGradientCheck, VectorCallbacksAndGroupsWithoutGradients)
{
    korva::Problem p = cb2_on_disc();
    korva::GradientCheck per_index = korva::check_gradients(p, check_point);
    p.objectives().set_values([](const korva::Point &x, korva::Span<double> out) {
        for (std::size_t j = 0; j < out.size(); ++j) out[j] = cb2_value(j, x.data());
    });
    korva::GradientCheck vector = korva::check_gradients(p, check_point);
    ASSERT_EQ(vector.functions.size(), per_index.functions.size());
    for (std::size_t k = 0; k < vector.functions.size(); ++k) {
        EXPECT_EQ(vector.functions[k].difference, per_index.functions[k].difference);
        EXPECT_EQ(vector.functions[k].rel_error, per_index.functions[k].rel_error);
    }
    p.objectives().set_gradient(nullptr);
    EXPECT_EQ(korva::check_gradients(p, check_point).functions.size(), 1u);
    EXPECT_THROW(korva::check_gradients(p, {1.0}), std::invalid_argument);
}

// ---------------------------------------------------- new-point flags

// Every call of one callback, with its point and flag.
struct call_log {
    std::vector<std::vector<double>> points;
    std::vector<bool> flags;
    void add(const korva::Point &x)
    {
        points.push_back(x.to_vector());
        flags.push_back(x.is_new());
    }
    // Whether each flag says "differs from this callback's previous point".
    ::testing::AssertionResult consistent() const
    {
        for (std::size_t k = 0; k < points.size(); ++k) {
            bool moved = k == 0 || points[k] != points[k - 1];
            if (flags[k] != moved)
                return ::testing::AssertionFailure() << "call " << k << " flagged " << flags[k];
        }
        return ::testing::AssertionSuccess();
    }
    std::size_t fresh() const
    {
        std::size_t k = 0;
        for (bool f : flags) k += f;
        return k;
    }
};

TEST(ModernPointFlags, EachCallbackComparesWithItsOwnLastPoint)
{
    std::map<std::string, call_log> logs;
    korva::Problem p(2);
    p.objectives()
        .add_functions(3)
        .set_value([&](std::size_t j, const korva::Point &x) {
            logs["objective value"].add(x);
            return cb2_value(j, x.data());
        })
        .set_gradient([&](std::size_t j, const korva::Point &x, korva::Span<double> g) {
            logs["objective gradient"].add(x);
            cb2_gradient(j, x.data(), g.data());
        });
    p.nonlinear_inequalities()  // differences: values at perturbed points
        .add_functions(1)
        .set_value([&](std::size_t, const korva::Point &x) {
            logs["constraint value"].add(x);
            return disc_value(x.data());
        });
    p.linear_inequalities()  // x1 + x2 <= 3, vector form
        .add_functions(1)
        .set_values([&](const korva::Point &x, korva::Span<double> out) {
            logs["linear values"].add(x);
            out[0] = x[0] + x[1] - 3.0;
        });
    p.set_start({1.0, -0.1});
    korva::Result r = korva::solve(p);
    ASSERT_TRUE(r.ok()) << r.message();
    for (const auto &[name, log] : logs) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(log.points.empty());
        EXPECT_TRUE(log.consistent());
    }
    // Three objectives per point: one new point per three value calls at
    // most, and the gradients share their points the same way.
    EXPECT_LT(logs["objective value"].fresh(), logs["objective value"].points.size());
    EXPECT_LT(logs["objective gradient"].fresh(), logs["objective gradient"].points.size());
    // A vector callback is called once per point.
    EXPECT_EQ(logs["linear values"].fresh(), logs["linear values"].points.size());
}

// Forward differences of a per-index callback: one value per variable, at
// x + delta e_i with the solver's step rule, after the value at x.
TEST(ModernDifferences, StepsFollowTheSolverRule)
{
    std::vector<std::vector<double>> points;
    korva::Problem p(2);
    p.objectives().add_functions(1).set_value([&](std::size_t, const korva::Point &x) {
        points.push_back(x.to_vector());
        return (x[0] - 3.0) * (x[0] - 3.0) + (x[1] + 2.0) * (x[1] + 2.0);
    });
    p.set_start({-2.5e3, 0.25});
    korva::Options o;
    o.max_iterations = 1;
    o.fd_step = 1e-6;
    korva::Result r = korva::solve(p, o);
    ASSERT_GE(r.evaluations.objectives.difference_gradients, 1u);
    EXPECT_EQ(r.evaluations.objectives.values, points.size());
    ASSERT_GE(points.size(), 3u);
    const double x1 = -2.5e3, x2 = 0.25;
    EXPECT_EQ(points[0], (std::vector<double>{x1, x2}));
    // |x1| large: the relative step sqrt(2^-51)*|x1|, negated as x1 < 0.
    EXPECT_EQ(points[1], (std::vector<double>{x1 - std::sqrt(0x1p-51) * 2.5e3, x2}));
    // |x2| small: fd_step rules.
    EXPECT_EQ(points[2], (std::vector<double>{x1, x2 + 1e-6}));
}

// A vector value callback without gradients: one call per variable at a
// point gives the perturbed values of every function of the group, so the
// gradients of all three objectives at the start cost two calls, not six.
TEST(ModernGradients, VectorCallbackDifferencesCostOneCallPerVariable)
{
    korva::Problem p(2);
    std::vector<std::vector<double>> points;
    p.objectives().add_functions(3).set_values([&](const korva::Point &x, korva::Span<double> out) {
        points.push_back(x.to_vector());
        out[0] = x[0] * x[0] + x[1] * x[1];
        out[1] = (x[0] - 2) * (x[0] - 2) + x[1] * x[1];
        out[2] = x[0] + 3 * x[1];
    });
    p.set_start({0.5, 0.25});
    // The classic method: no final check adds its central differences.
    korva::Options o = korva::Options::classic();
    o.max_iterations = 0;
    korva::Result r = korva::solve(p, o);
    EXPECT_EQ(r.status, korva::Status::MaxIterations);
    // The value at the start, then x + delta_1 e_1 and x + delta_2 e_2.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(points[1][1], 0.25);
    EXPECT_GT(points[1][0], 0.5);
    EXPECT_EQ(points[2][0], 0.5);
    EXPECT_GT(points[2][1], 0.25);
    EXPECT_EQ(r.evaluations.objectives.values, 3u);
    EXPECT_EQ(r.evaluations.objectives.difference_gradients, 3u);
    EXPECT_EQ(r.evaluations.objectives.gradients, 0u);
}

} // namespace
