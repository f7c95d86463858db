// The engine behind the front ends: running out of memory at any allocation
// of a solve releases everything and returns korva_out_of_memory (the leak
// checker of the sanitizer build watches the release); the observer sees
// every iteration and can stop the solve at the last accepted iterate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korva_engine.h"
#include "korva_internal.h"
#include "more_problems.h"
#include "problems.h"
#include "table_solve.h"

namespace {

long allocations = 0;
long fail_at = -1;

void *counting_calloc(size_t n, size_t size)
{
    if (++allocations == fail_at) return nullptr;
    return calloc(n, size);
}

TEST(Engine, OutOfMemoryAtEveryAllocationIsAStatus)
{
    // HS71 runs through phase-free set-up, the iteration and its QPs.
    const test_problem *p = find_problem("HS71");
    ASSERT_NE(p, nullptr);
    korva_hooks hooks;
    korva_calloc = counting_calloc;
    allocations = 0;
    fail_at = -1;
    {
        table_solve s(*p);
        int inform = -1;
        EXPECT_EQ(korva_solve(s.a, &inform, hooks, nullptr), korva_ok);
    }
    const long total = allocations;
    ASSERT_GT(total, 10);
    for (long k = 1; k <= total; k += (k < 40 ? 1 : 7)) {
        table_solve s(*p);
        allocations = 0;
        fail_at = k;
        int inform = -1;
        int status = korva_solve(s.a, &inform, hooks, nullptr);
        EXPECT_EQ(status, korva_out_of_memory) << "failing allocation " << k;
        EXPECT_EQ(inform, korva_out_of_memory);
    }
    korva_calloc = calloc;
    fail_at = -1;
    // The thread is left without a solve of its own.
    EXPECT_EQ(running_solve(), nullptr);
}

struct watch {
    std::vector<int> iterations;
    int stop_after = -1;
};

int observe(void *ctx, const korva_progress &pr)
{
    watch *w = static_cast<watch *>(ctx);
    w->iterations.push_back(pr.iteration);
    return w->stop_after >= 0 && (int)w->iterations.size() >= w->stop_after;
}

TEST(Engine, ObserverSeesEveryIterationAndCanStop)
{
    const test_problem *p = find_problem("HS100");
    ASSERT_NE(p, nullptr);
    watch w;
    korva_hooks hooks;
    hooks.observe = observe;
    hooks.observe_ctx = &w;
    korva_stats stats;
    table_solve full(*p);
    int inform = -1;
    ASSERT_EQ(korva_solve(full.a, &inform, hooks, &stats), korva_ok);
    ASSERT_FALSE(w.iterations.empty());
    EXPECT_EQ(w.iterations.back(), stats.iterations);

    // Stopped after the third iteration: the point returned is the third
    // accepted iterate, feasible, with its own values.
    watch w3;
    w3.stop_after = 3;
    hooks.observe_ctx = &w3;
    table_solve part(*p);
    EXPECT_EQ(korva_solve(part.a, &inform, hooks, &stats), korva_stopped);
    EXPECT_EQ(w3.iterations.size(), 3u);
    double f0 = 0;
    p->objfun(p->nparam, 1, part.x.data(), &f0, nullptr);
    EXPECT_EQ(part.f[0], f0);
    for (int k = 1; k <= p->nineq; k++) {
        double gk = 0;
        p->confun(p->nparam, k, part.x.data(), &gk, nullptr);
        EXPECT_LE(gk, 0.0) << "constraint " << k;
    }
}

// Allocation count at every iteration of a solve, by phase.
struct alloc_watch {
    std::vector<std::pair<int, long>> seen; // (phase1, allocations so far)
};

int note_allocations(void *ctx, const korva_progress &pr)
{
    static_cast<alloc_watch *>(ctx)->seen.emplace_back(pr.phase1, allocations);
    return 0;
}

// Everything an iteration needs is allocated before the first one: the
// count of allocations does not move from one iteration to the next.
TEST(Engine, NoAllocationInsideTheIterationLoop)
{
    korva_calloc = counting_calloc;
    fail_at = -1;
    int checked = 0;
    for (const auto *table : {&linear_problems(), &nonlinear_problems()}) {
        for (const test_problem &p : *table) {
            alloc_watch w;
            korva_hooks hooks;
            hooks.observe = note_allocations;
            hooks.observe_ctx = &w;
            table_solve s(p);
            allocations = 0;
            int inform = -1;
            korva_solve(s.a, &inform, hooks, nullptr);
            for (size_t i = 1; i < w.seen.size(); i++) {
                if (w.seen[i].first != w.seen[i - 1].first) continue; // a new phase
                EXPECT_EQ(w.seen[i].second, w.seen[i - 1].second)
                    << p.name << ": allocation in iteration " << i + 1;
                checked++;
            }
        }
    }
    korva_calloc = calloc;
    EXPECT_GT(checked, 500);
}

// Robust mode: every point at which the objective's gradient is asked for
// (the accepted iterates of the real problem, its starting point included)
// satisfies every nonlinear inequality exactly, and the badly scaled HS64
// no longer crawls.
struct robust_watch {
    const test_problem *p;
    int points = 0;
    int violations = 0;
};

void watched_objgrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    robust_watch *w = static_cast<robust_watch *>(ud);
    if (j == 1) {
        ++w->points;
        for (int k = 1; k <= w->p->nnl; k++) {
            double v = 0.0;
            w->p->confun(n, k, x, &v, nullptr);
            if (!(v <= 0.0)) ++w->violations;
        }
    }
    w->p->objgrad(n, j, x, g, f, nullptr);
}

void plain_objfun(int n, int j, double *x, double *out, void *ud)
{
    static_cast<robust_watch *>(ud)->p->objfun(n, j, x, out, nullptr);
}
void plain_confun(int n, int j, double *x, double *out, void *ud)
{
    static_cast<robust_watch *>(ud)->p->confun(n, j, x, out, nullptr);
}
void plain_congrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    static_cast<robust_watch *>(ud)->p->congrad(n, j, x, g, f, nullptr);
}

// A table solve whose callbacks go through the watch, so that every point
// where the first objective's gradient is asked for is checked.
void watch_callbacks(table_solve &s, robust_watch &w, int mode, int maxiter)
{
    s.a.mode = mode;
    s.a.maxiter = maxiter;
    s.a.objfun = plain_objfun;
    s.a.confun = plain_confun;
    s.a.objgrad = watched_objgrad;
    s.a.congrad = plain_congrad;
    s.a.userdata = &w;
}

TEST(Engine, RobustModeKeepsEveryAcceptedIterateFeasible)
{
    int solved = 0, total = 0;
    for (const test_problem &p : nonlinear_problems()) {
        if (p.nnl == 0) continue;
        for (int mode : {100, 110}) {
            robust_watch w{&p};
            table_solve s(p);
            watch_callbacks(s, w, mode, 1000);
            korva_hooks hooks;
            hooks.robust = 1;
            // HS64 is counted as the report counts (at print level 0 the first
            // phase advances the count twice per iteration); its report is
            // dropped.
            if (std::string(p.name) == "HS64") {
                s.a.iprint = 1;
                hooks.out.write = [](void *, const char *, std::size_t) {};
            }
            korva_stats stats;
            int inform = -1;
            korva_solve(s.a, &inform, hooks, &stats);
            ++total;
            if (inform == 0 && std::fabs(objective_max(p, s.f.data()) - p.fstar) <= p.ftol) ++solved;
            EXPECT_EQ(w.violations, 0) << p.name << " mode " << mode;
            EXPECT_GT(w.points, 0) << p.name;
            if (std::string(p.name) == "HS64") {
                EXPECT_EQ(inform, 0);
                EXPECT_LT(stats.iterations, 60) << "mode " << mode;
            }
        }
    }
    // Every problem of the table (all solved by the classic method) is
    // solved in the robust mode too.
    EXPECT_EQ(solved, total);
}

// Problems of the robustness table that the classic method leaves at its
// iteration limit (or, HS15, at a worse local minimum): the robust mode
// reaches the published optimum, ends normally, keeps every accepted
// iterate inside the nonlinear inequalities and returns a point that
// satisfies the equalities.
TEST(Engine, RobustModeSolvesTableProblemsTheClassicMethodMisses)
{
    struct run_case {
        const char *name;
        int mode;
    };
    const run_case cases[] = {
        {"HS46", 110},  {"HS111", 100}, {"HS111", 110}, {"HS114", 110},
        {"HS72", 100},  {"HS72", 110},  {"HS15", 100},  {"HS15", 110},
    };
    for (const run_case &c : cases) {
        const test_problem *p = nullptr;
        for (const test_problem &q : robust_table())
            if (std::string(q.name) == c.name) p = &q;
        ASSERT_NE(p, nullptr) << c.name;
        robust_watch w{p};
        table_solve s(*p);
        watch_callbacks(s, w, c.mode, 500);
        korva_hooks hooks;
        hooks.robust = 1;
        int inform = -1;
        korva_solve(s.a, &inform, hooks, nullptr);
        EXPECT_EQ(inform, 0) << c.name << " mode " << c.mode;
        EXPECT_NEAR(objective_max(*p, s.f.data()), p->fstar, p->ftol) << c.name << " mode " << c.mode;
        EXPECT_EQ(w.violations, 0) << c.name << " mode " << c.mode;
        for (int k = p->nineq + 1; k <= p->nineq + p->neq; k++) {
            double h = 0.0;
            p->confun(p->nparam, k, s.x.data(), &h, nullptr);
            EXPECT_LE(std::fabs(h), 1.0e-6) << c.name << " mode " << c.mode << " equality " << k;
        }
    }
}

// Robust mode: the Hessian estimate starts from diag(1 / s_i^2), s_i the
// size of variable i at the start, at most the width of its bounds when
// both are finite, at least 1. The printout of the start (level 3) shows it.
void diag_obj(int n, int, double *x, double *f, void *)
{
    *f = 0;
    for (int i = 0; i < n; i++) *f += (x[i] - 1000.5) * (x[i] - 1000.5);
}
void diag_grad(int n, int, double *x, double *g, korva_fun, void *)
{
    for (int i = 0; i < n; i++) g[i] = 2 * (x[i] - 1000.5);
}
void append_text(void *ctx, const char *text, std::size_t len)
{
    static_cast<std::string *>(ctx)->append(text, len);
}

TEST(Engine, RobustStartingDiagonalFromSizesAndBounds)
{
    // x0, lower, upper, expected diagonal entry
    const double cases[][4] = {
        {1000, 999, 1003, 1.0 / 16},   // width 4 below |x0|
        {1000, -1e10, 1003, 1e-6},     // one bound absent: |x0|
        {1000, 0, 1e6, 1e-6},          // width above |x0|
        {0.5, 0, 1, 1.0},              // at least 1
        {-3000, -3001, -2999.5, 1.0 / 2.25},
    };
    const int n = 5;
    std::vector<double> x(n), xl(n), xu(n), f(1), mult(n + 1);
    for (int i = 0; i < n; i++) {
        x[i] = cases[i][0];
        xl[i] = cases[i][1];
        xu[i] = cases[i][2];
    }
    korva_args a;
    a.nparam = n;
    a.nf = 1;
    a.iprint = 3;
    a.maxiter = 0;
    a.xlow = xl.data();
    a.xupp = xu.data();
    a.x = x.data();
    a.f = f.data();
    a.mult = mult.data();
    a.objfun = diag_obj;
    a.objgrad = diag_grad;
    std::string report;
    korva_hooks hooks;
    hooks.robust = 1;
    hooks.out.write = append_text;
    hooks.out.ctx = &report;
    int inform = -1;
    korva_solve(a, &inform, hooks, nullptr);
    EXPECT_EQ(inform, korva_max_iterations);
    std::string expected;
    char line[160];
    for (int c = 1; c <= n; c++) {
        std::snprintf(line, sizeof line, "\t\t\t %8s %5d %1s\t %22.14e\n", "hess (j,", c, ")",
                      c == 1 ? cases[0][3] : 0.0);
        expected += line;
        for (int r = 2; r <= n; r++) {
            std::snprintf(line, sizeof line, "\t\t\t\t\t\t %22.14e\n", r == c ? cases[r - 1][3] : 0.0);
            expected += line;
        }
    }
    EXPECT_NE(report.find(expected), std::string::npos) << report;
}


// Robust mode: a first phase whose least violation 0 is reached only in the
// limit (x^2 <= 0, or two discs touching at the origin) ends within its
// tolerance; the real problem then starts from a point pulled inside, where
// the inequalities hold exactly, or the solve reports that it found none.
struct touching {
    int discs;  // 1: x1^2 + x2^2 <= 0 alone; 2: the two unit discs at (+-1, 0)
    std::vector<std::vector<double>> grad_points;
    double con(int k, const double *x) const
    {
        if (discs == 1) return x[0] * x[0] + x[1] * x[1];
        double c = k == 1 ? 1.0 : -1.0;
        return (x[0] - c) * (x[0] - c) + x[1] * x[1] - 1.0;
    }
};
void touch_obj(int, int, double *x, double *f, void *)
{
    *f = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
}
void touch_objgrad(int, int, double *x, double *g, korva_fun, void *ud)
{
    static_cast<touching *>(ud)->grad_points.push_back({x[0], x[1]});
    g[0] = 2 * (x[0] - 1);
    g[1] = 2 * (x[1] - 2);
}
void touch_con(int, int k, double *x, double *g, void *ud)
{
    *g = static_cast<touching *>(ud)->con(k, x);
}
void touch_congrad(int, int k, double *x, double *g, korva_fun, void *ud)
{
    const touching *t = static_cast<touching *>(ud);
    double c = t->discs == 1 ? 0.0 : (k == 1 ? 1.0 : -1.0);
    g[0] = 2 * (x[0] - c);
    g[1] = 2 * x[1];
}

TEST(Engine, RobustFirstPhaseEndingWithinTolerancePullsInside)
{
    for (int discs : {1, 2}) {
        for (int mode : {100, 110}) {
            SCOPED_TRACE("discs " + std::to_string(discs) + " mode " + std::to_string(mode));
            touching t{discs, {}};
            std::vector<double> x{0.7, 0.4}, xl{-5, -5}, xu{5, 5}, f(1), g(2), mult(5);
            korva_args a;
            a.nparam = 2;
            a.nf = 1;
            a.nnl = a.nineq = discs;
            a.mode = mode;
            a.maxiter = 200;
            a.xlow = xl.data();
            a.xupp = xu.data();
            a.x = x.data();
            a.f = f.data();
            a.g = g.data();
            a.mult = mult.data();
            a.objfun = touch_obj;
            a.confun = touch_con;
            a.objgrad = touch_objgrad;
            a.congrad = touch_congrad;
            a.userdata = &t;
            korva_hooks hooks;
            hooks.robust = 1;
            int inform = -1;
            korva_solve(a, &inform, hooks, nullptr);
            if (inform == korva_nonlinear_infeasible) {
                // x^2 <= 0 alone: the pulled point (the origin) is found.
                EXPECT_EQ(discs, 2);
                EXPECT_TRUE(t.grad_points.empty()) << "the real problem never started";
                continue;
            }
            ASSERT_FALSE(t.grad_points.empty());
            for (const std::vector<double> &p : t.grad_points)
                for (int k = 1; k <= discs; k++)
                    EXPECT_LE(t.con(k, p.data()), 0.0) << "at (" << p[0] << ", " << p[1] << ")";
        }
    }
}

} // namespace
