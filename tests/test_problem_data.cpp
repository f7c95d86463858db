// Checks the transcription of the test-problem tables independently of the
// solver: the published optimum is the objective at the optimal point, that
// point is feasible, and the gradient callbacks agree with central
// differences of the value callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "problems.h"

namespace {

std::vector<const test_problem *> all_problems()
{
    std::vector<const test_problem *> all;
    for (const auto *table : {&linear_problems(), &nonlinear_problems()})
        for (const test_problem &p : *table) all.push_back(&p);
    return all;
}

class ProblemData : public ::testing::TestWithParam<const test_problem *> {};

TEST_P(ProblemData, SizesAreConsistent)
{
    const test_problem &p = *GetParam();
    EXPECT_GE(p.nparam, 1);
    EXPECT_LE(p.nparam, 10);  // the forward-mode derivative width
    EXPECT_GE(p.nf, 1);
    EXPECT_LE(p.nnl, p.nineq);
    EXPECT_LE(p.neqn, p.neq);
    EXPECT_LT(p.neq - p.neqn, p.nparam);
    EXPECT_EQ((int)p.xlow.size(), p.nparam);
    EXPECT_EQ((int)p.xupp.size(), p.nparam);
    EXPECT_EQ((int)p.x0.size(), p.nparam);
    EXPECT_EQ((int)p.xstar.size(), p.nparam);
    for (int i = 0; i < p.nparam; ++i) EXPECT_LE(p.xlow[i], p.xupp[i]) << "variable " << i + 1;
    EXPECT_FALSE(p.modes.empty());
    // Absolute-value problems run the absolute-value modes only; the others
    // run the plain modes, or all eight when their objectives are positive.
    for (int mode : p.modes) {
        if (p.absval) {
            EXPECT_EQ(mode % 10, 1) << mode;
        } else if (p.modes.size() != 8) {
            EXPECT_EQ(mode % 10, 0) << mode;
        }
    }
    EXPECT_TRUE(std::strlen(p.source) > 0);
}

TEST_P(ProblemData, PublishedOptimumAtOptimalPoint)
{
    const test_problem &p = *GetParam();
    std::vector<double> x = p.xstar, f(p.nf);
    for (int j = 1; j <= p.nf; ++j) p.objfun(p.nparam, j, x.data(), &f[j - 1], nullptr);
    double F = objective_max(p, f.data());
    EXPECT_NEAR(F, p.fstar, p.fstar_prec + 1e-12 * std::fabs(p.fstar)) << p.name;
    // The tolerance of the solve is never tighter than the published digits.
    EXPECT_GE(p.ftol, p.fstar_prec);
}

TEST_P(ProblemData, OptimalPointIsFeasible)
{
    const test_problem &p = *GetParam();
    std::vector<double> x = p.xstar;
    for (int i = 0; i < p.nparam; ++i) {
        EXPECT_GE(x[i], p.xlow[i]) << p.name << " x" << i + 1;
        EXPECT_LE(x[i], p.xupp[i]) << p.name << " x" << i + 1;
    }
    for (int k = 1; k <= ncon_of(p); ++k) {
        double v = 0.0;
        p.confun(p.nparam, k, x.data(), &v, nullptr);
        if (is_equality(p, k))
            EXPECT_NEAR(v, 0.0, 1e-9) << p.name << " constraint " << k;
        else
            EXPECT_LE(v, 1e-9) << p.name << " constraint " << k;
    }
}

// Central differences with step h: error O(h^2) plus rounding O(eps |f| / h).
void expect_gradients(const test_problem &p, const std::vector<double> &at, const char *where)
{
    int n = p.nparam;
    std::vector<double> x = at, grad(n);
    auto check = [&](korva_fun fun, korva_grad gradfun, int j, const char *kind) {
        double f0 = 0.0;
        fun(n, j, x.data(), &f0, nullptr);
        gradfun(n, j, x.data(), grad.data(), fun, nullptr);
        for (int i = 0; i < n; ++i) {
            double h = 1e-6 * std::max(1.0, std::fabs(x[i]));
            double xi = x[i], fp = 0.0, fm = 0.0;
            x[i] = xi + h;
            fun(n, j, x.data(), &fp, nullptr);
            x[i] = xi - h;
            fun(n, j, x.data(), &fm, nullptr);
            x[i] = xi;
            double fd = (fp - fm) / (2.0 * h);
            double tol = 1e-6 * std::max({1.0, std::fabs(grad[i]), std::fabs(f0)});
            EXPECT_NEAR(grad[i], fd, tol)
                << p.name << " " << kind << " " << j << " d/dx" << i + 1 << " at " << where;
        }
    };
    for (int j = 1; j <= p.nf; ++j) check(p.objfun, p.objgrad, j, "objective");
    for (int k = 1; k <= ncon_of(p); ++k) check(p.confun, p.congrad, k, "constraint");
}

TEST_P(ProblemData, GradientsMatchDifferences)
{
    const test_problem &p = *GetParam();
    expect_gradients(p, p.x0, "x0");
    expect_gradients(p, p.xstar, "x*");
}

// Linear constraints must have constant gradients: the library evaluates
// them once.
TEST_P(ProblemData, LinearConstraintsAreLinear)
{
    const test_problem &p = *GetParam();
    int n = p.nparam;
    std::vector<double> g0(n), g1(n), x0 = p.x0, x1 = p.xstar;
    for (int i = 0; i < n; ++i) x1[i] += 0.37 * (i + 1);
    for (int k = 1; k <= ncon_of(p); ++k) {
        if (!is_linear(p, k)) continue;
        p.congrad(n, k, x0.data(), g0.data(), p.confun, nullptr);
        p.congrad(n, k, x1.data(), g1.data(), p.confun, nullptr);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(g0[i], g1[i], 1e-12 * std::max(1.0, std::fabs(g0[i])))
                << p.name << " constraint " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProblemData, ::testing::ValuesIn(all_problems()),
                         [](const ::testing::TestParamInfo<const test_problem *> &info) {
                             return std::string(info.param->name);
                         });

TEST(ProblemTables, NamesAreUnique)
{
    auto all = all_problems();
    for (size_t a = 0; a < all.size(); ++a) {
        EXPECT_EQ(find_problem(all[a]->name), all[a]) << all[a]->name;
    }
    EXPECT_EQ(find_problem("no such problem"), nullptr);
}

} // namespace
