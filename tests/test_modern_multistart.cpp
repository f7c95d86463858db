// korva::multistart: solves from many starts find the global minima that a
// solve from the published start misses, lose nothing the single solve
// finds, skip starts near solutions already found, and give the same result
// bit for bit on any number of threads. The tests that run several threads
// belong to the thread-sanitizer suite (ModernMultistartThreads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/multistart.hpp>

#include "global_tables.h"
#include "modern_fixtures.h"
#include "modern_tables.h"

namespace {

bool same_outcome(const korva::MultistartResult &a, const korva::MultistartResult &b)
{
    if (!same_result(a.best, b.best) || a.best_start != b.best_start || a.solves != b.solves ||
        a.skipped != b.skipped || a.solved != b.solved || a.solutions.size() != b.solutions.size())
        return false;
    for (std::size_t k = 0; k < a.solutions.size(); ++k) {
        const korva::LocalSolution &s = a.solutions[k], &t = b.solutions[k];
        if (s.x != t.x || !same_bits(s.objective, t.objective) || s.status != t.status ||
            s.start != t.start || s.hits != t.hits)
            return false;
    }
    return true;
}

struct table_case {
    classic::known_problem k;
    korva::Problem problem;
    korva::Options options;
};

table_case table_entry(const std::string &name)
{
    classic::known_problem k = classic::known(name);
    korva::Problem p = modern_problem(k.p, callback_form::per_index);
    korva::Options o = modern_options(k.p, classic::settings{.mode = k.p.modes.front()});
    return {k, std::move(p), o};
}

// Bounds and every constraint at x, evaluated here: nonlinear inequalities
// exactly (the method keeps them), the others within tol.
std::string infeasibility(const classic::known_problem &k, const std::vector<double> &x,
                          double tol = 1.0e-6)
{
    const classic::problem &p = k.p;
    // The bounds within rounding (the solver may return -1e-17 for a bound
    // 0 that is active).
    for (int i = 0; i < p.nparam; ++i)
        if (x[i] < p.xlow[i] - 1e-14 * (1 + std::fabs(p.xlow[i])) ||
            x[i] > p.xupp[i] + 1e-14 * (1 + std::fabs(p.xupp[i])))
            return "bound " + std::to_string(i) + " at " + std::to_string(x[i]);
    for (int j = 1; j <= p.ncon(); ++j) {
        double v;
        p.confun(p.nparam, j, const_cast<double *>(x.data()), &v, p.userdata());
        const bool equality = j > p.nineq_expanded();
        const double allowed = j <= p.nnl_expanded() ? 0.0 : tol;
        if (equality ? !(std::fabs(v) <= tol) : !(v <= allowed))
            return "constraint " + std::to_string(j) + " = " + std::to_string(v);
    }
    return {};
}

// From the published start a solve ends at a local minimum; 16 starts find
// the optimum, at a point checked here, and keep the local minimum of the
// single solve among the solutions.
TEST(ModernMultistart, FindsGlobalMinimaTheSingleSolveMisses)
{
    for (const char *name : {"HS15", "HS33", "HS59", "HS97"}) {
        SCOPED_TRACE(name);
        table_case c = table_entry(name);
        korva::Result single = korva::solve(c.problem, c.options);
        ASSERT_TRUE(single.ok());
        const double f1 = single.max_objective();
        ASSERT_GT(f1 - c.k.fstar, c.k.ftol) << "the published start is not a trap";

        korva::MultistartOptions m;
        m.starts = 16;
        m.seed = 1;
        m.threads = 2;
        korva::MultistartResult r = korva::multistart(c.problem, c.options, m);
        ASSERT_TRUE(r.best.ok());
        EXPECT_NEAR(r.best.max_objective(), c.k.fstar, c.k.ftol);
        EXPECT_EQ(infeasibility(c.k, r.best.x), "");
        EXPECT_NE(r.best_start, 0u);
        EXPECT_EQ(r.best.x, r.solutions.front().x);
        EXPECT_EQ(r.best_start, r.solutions.front().start);
        EXPECT_EQ(r.solves + r.skipped, m.starts);
        // The single solve's local minimum is among the solutions: as
        // start 0's own point, or as a point at least as good that another
        // start reached within same_point of it.
        bool kept = false;
        for (const korva::LocalSolution &s : r.solutions)
            kept = kept || (s.start == 0 ? s.x == single.x && same_bits(s.objective, f1)
                                         : s.objective <= f1 && f1 - s.objective <= 1e-6 * (1 + std::fabs(f1)));
        EXPECT_TRUE(kept);
        // Successful solutions come first, ordered by objective.
        for (std::size_t k = 1; k < r.solutions.size(); ++k)
            if (r.solutions[k].status == korva::Status::Success) {
                EXPECT_LE(r.solutions[k - 1].objective, r.solutions[k].objective);
            }
    }
}

// With the problem's own start alone, multistart is solve(), bit for bit, on
// every table problem.
TEST(ModernMultistart, OneStartIsTheSingleSolve)
{
    korva::MultistartOptions m;
    m.starts = 1;
    m.threads = 1;
    for (const classic::known_problem &k : classic::all_known_problems()) {
        korva::Problem p = modern_problem(k.p, callback_form::vector);
        korva::Options o = modern_options(k.p, classic::settings{.mode = k.p.modes.front()});
        o.output = korva::Sink::discard();
        korva::MultistartResult r = korva::multistart(p, o, m);
        EXPECT_TRUE(same_result(r.best, korva::solve(p, o))) << k.p.name;
        EXPECT_EQ(r.solves, 1u);
        EXPECT_EQ(r.best_start, 0u);
    }
}

TEST(ModernMultistart, StartsAreDrawnInTheBoxFromTheSeed)
{
    korva::Problem p(3);
    p.set_lower_bounds({-1.0, 2.0, -korva::infinity});
    p.set_upper_bounds({1.0, korva::infinity, korva::infinity});
    p.set_start({5.0, -3.0, 40.0});  // outside the bounds in x1 and x2
    korva::MultistartOptions m;
    m.starts = 200;
    m.seed = 7;
    m.box_width = 0.5;
    const auto pts = korva::multistart_points(p, m);
    ASSERT_EQ(pts.size(), 200u);
    EXPECT_EQ(pts[0], p.start());  // the problem's own start, as given
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (std::size_t k = 1; k < pts.size(); ++k)
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], pts[k][i]);
            hi[i] = std::max(hi[i], pts[k][i]);
        }
    // x1 between its bounds; x2 from its bound 2 (the start taken into the
    // bounds) to 2 + 0.5 * 2; x3 within 40 -+ 0.5 * 40. Each box is filled.
    const double want_lo[3] = {-1.0, 2.0, 20.0}, want_hi[3] = {1.0, 3.0, 60.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(lo[i], want_lo[i]) << i;
        EXPECT_LE(hi[i], want_hi[i]) << i;
        EXPECT_LT(lo[i], want_lo[i] + 0.05 * (want_hi[i] - want_lo[i])) << i;
        EXPECT_GT(hi[i], want_hi[i] - 0.05 * (want_hi[i] - want_lo[i])) << i;
    }
    EXPECT_EQ(korva::multistart_points(p, m), pts);
    // SplitMix64 from seed 0 (the Python module draws the same points): its
    // first output is 0xE220A8397B1DCDAF.
    korva::Problem unit(1);
    unit.set_bounds(0, 0.0, 1.0);
    korva::MultistartOptions zero;
    zero.starts = 2;
    zero.seed = 0;
    EXPECT_EQ(korva::multistart_points(unit, zero)[1][0],
              static_cast<double>(0xE220A8397B1DCDAFull >> 11) * 0x1.0p-53);
    m.seed = 8;
    EXPECT_NE(korva::multistart_points(p, m)[1], pts[1]);
}

TEST(ModernMultistart, RejectsBadSettings)
{
    korva::Problem p = cb2_on_disc();
    auto rejects = [&](auto change) {
        korva::MultistartOptions m;
        change(m);
        EXPECT_THROW(korva::multistart(p, korva::Options(), m), std::invalid_argument);
    };
    rejects([](auto &m) { m.starts = 0; });
    rejects([](auto &m) { m.round_size = 0; });
    rejects([](auto &m) { m.box_width = 0.0; });
    rejects([](auto &m) { m.box_width = korva::infinity; });
    rejects([](auto &m) { m.radius = std::nan(""); });
    rejects([](auto &m) { m.same_point = -1.0; });
}

// The skip rule: a start within the radius of a solution found in an earlier
// round is not solved, and every start solved is outside the radius of the
// solutions of the rounds before its own.
TEST(ModernMultistartThreads, SkipsStartsNearSolutionsOfEarlierRounds)
{
    table_case c = table_entry("HS33");
    korva::MultistartOptions m;
    m.starts = 24;
    m.seed = 3;
    m.threads = 2;
    m.round_size = 4;
    m.radius = 0.0;
    korva::MultistartResult all = korva::multistart(c.problem, c.options, m);
    EXPECT_EQ(all.solves, 24u);
    EXPECT_EQ(all.skipped, 0u);

    m.radius = 0.5;
    korva::MultistartResult r = korva::multistart(c.problem, c.options, m);
    EXPECT_GT(r.skipped, 0u);
    EXPECT_EQ(r.solves + r.skipped, 24u);
    EXPECT_NEAR(r.best.max_objective(), c.k.fstar, c.k.ftol);
    // The same starts; each skipped one lies within the radius of a
    // solution reached from an earlier start (a solution is represented by
    // its best point, which moves by at most same_point).
    EXPECT_EQ(r.start_points, all.start_points);
    // The box: x1 and x2 (no upper bound) in [0, 1] around the start 0, x3
    // between its bounds 0 and 5.
    const double width[3] = {1.0, 1.0, 5.0};
    for (std::size_t k = 0; k < 24; ++k) {
        if (r.solved[k]) continue;
        bool near = false;
        for (const korva::LocalSolution &s : r.solutions) {
            double d = 0.0;
            for (int i = 0; i < 3; ++i)
                d = std::max(d, std::fabs(r.start_points[k][i] - s.x[i]) / width[i]);
            near = near || (s.status == korva::Status::Success && s.start < k &&
                            d <= m.radius + m.same_point);
        }
        EXPECT_TRUE(near) << "start " << k;
    }
}

TEST(ModernMultistartThreads, SameResultWithAnyNumberOfThreads)
{
    for (const char *name : {"HS33", "HS59", "CB2"}) {
        SCOPED_TRACE(name);
        table_case c = table_entry(name);
        korva::MultistartOptions m;
        m.starts = 12;
        m.seed = 11;
        m.round_size = 5;
        m.radius = 0.1;
        m.threads = 1;
        const korva::MultistartResult one = korva::multistart(c.problem, c.options, m);
        for (unsigned t : {2u, 3u, 8u}) {
            m.threads = t;
            EXPECT_TRUE(same_outcome(korva::multistart(c.problem, c.options, m), one)) << t;
        }
    }
}

// A callback that throws in a solve on another thread: the exception
// reaches the caller, and the other solves stop.
TEST(ModernMultistartThreads, CallbackExceptionReachesTheCaller)
{
    korva::Problem p = cb2_on_disc();
    auto value = p.nonlinear_inequalities().value_function();
    p.nonlinear_inequalities().set_value([value](std::size_t j, const korva::Point &x) {
        if (x[0] < -1.5) throw std::runtime_error("constraint undefined left of -1.5");
        return value(j, x);
    });
    p.set_bounds(0, -2.0, 2.0).set_bounds(1, -2.0, 2.0);
    korva::MultistartOptions m;
    m.starts = 16;
    m.threads = 4;
    try {
        korva::multistart(p, korva::Options(), m);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "constraint undefined left of -1.5");
    }
    // The same with a single thread.
    m.threads = 1;
    EXPECT_THROW(korva::multistart(p, korva::Options(), m), std::runtime_error);
}

} // namespace
