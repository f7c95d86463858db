// Active subsets of sequentially related sets: which mesh points join, how
// they are counted, which gradients are refreshed, what is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "korva_internal.h"

namespace {

// Standard output of f; nothing may go to standard error.
std::string capture_stdout(const std::function<void()> &f)
{
    captured c = capture_streams(f);
    EXPECT_EQ(c.err, "");
    return c.out;
}

// Gradient calls seen: kind ('g' constraint callback, 'f' objective
// callback), index and the fdbase in force at the call.
struct Call {
    char kind;
    int index;
    double fdbase;
};
std::vector<Call> calls;

void no_fun(int, int, double *, double *, void *) {}
void congrad_cb(int, int j, double *, double *g, korva_fun, void *)
{
    calls.push_back({'g', j, solver_state.work.fdbase});
    g[0] = 100.0 + j;
}
void objgrad_cb(int, int j, double *, double *g, korva_fun, void *)
{
    calls.push_back({'f', j, solver_state.work.fdbase});
    g[0] = 200.0 + j;
}

// Constraint and objective records with every multiplier non-zero by
// default, so that no gradient is asked for unless a test wants one.
struct Sets : ::testing::Test {
    int nparam = 1;
    con_rec *cs = nullptr;
    obj_rec *os = nullptr;
    int ncon = 0, nobj = 0;
    double x[2] = {0.0, 0.5};
    ls_fail_rec ls_fail = {0, 0};

    void SetUp() override
    {
        memset(&solver_state, 0, sizeof solver_state);
        solver_state.set.outfile = stdout;
        solver_state.set.epsmac = std::ldexp(1.0, -51);
        solver_state.set.pfreq = 1;
        calls.clear();
    }
    void TearDown() override
    {
        free_test_cons(ncon, cs);
        if (os) free_objs(nobj, os);
    }
    void make(int nc, int no)
    {
        ncon = nc;
        nobj = no;
        cs = make_cons(nc, nparam);
        os = make_objs(no, nparam);
    }
    void run(int linmesh, int nlmesh, const int *nmesh, int nnl, int nobj_rows, int objmesh,
             double step, double fmax, int feasible = 1)
    {
        dims dm{};
        dm.nparam = nparam;
        dm.linmesh = linmesh;
        dm.nlmesh = nlmesh;
        dm.nmesh = nmesh;
        dm.nnl = nnl;
        dm.nobj = nobj;
        dm.nobj_rows = nobj_rows;
        dm.objmesh = objmesh;
        dm.feasible = feasible;
        problem_recs pr{nullptr, cs, os, nullptr};
        iterate it{};
        it.x = x;
        it.step = step;
        it.fmax = fmax;
        eval_lists ev{};
        ev.ls_fail = ls_fail;
        const callbacks cbs{no_fun, no_fun, objgrad_cb, congrad_cb, nullptr};
        update_active_sets(solver_state, dm, pr, it, ev, cbs);
        ls_fail = ev.ls_fail;
    }
    std::vector<int> con_active(int first, int last) const
    {
        std::vector<int> a;
        for (int k = first; k <= last; k++) a.push_back(cs[k].active);
        return a;
    }
    std::vector<int> obj_active(int first, int last) const
    {
        std::vector<int> a;
        for (int j = first; j <= last; j++) a.push_back(os[j].active);
        return a;
    }
};

// Left local maximisers above -1.0 and nearly active points, over a
// nonlinear set and, with the same values, a linear set.
TEST_F(Sets, ConstraintRuleLeftLocalMaximiserAndThresholds)
{
    struct Case {
        const char *what;
        std::vector<int> sizes;
        std::vector<double> v;
        std::vector<int> active;
    };
    const double eps = std::ldexp(1.0, -51);
    const std::vector<Case> cases = {
        {"plateau keeps only its first point", {5}, {-3, -0.5, -0.5, -2, -0.8}, {0, 1, 0, 0, 1}},
        {"single point at the threshold", {1}, {-1.0}, {1}},
        {"single point just below", {1}, {-1.0000000001}, {0}},
        {"maximiser below -1 does not count", {2}, {-1.5, -2.0}, {0, 0}},
        {"nearly active point that is no maximiser", {2}, {-eps, -eps / 2}, {1, 1}},
        {"just below nearly active", {2}, {-2 * eps, -eps / 2}, {0, 1}},
        {"neighbours only within a set", {1, 2}, {-0.5, -0.4, -2.0}, {1, 1, 0}},
        {"rising edge: last point", {3}, {-0.9, -0.8, -0.7}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int m = (int)c.v.size();
        int nsets = (int)c.sizes.size();
        // Nonlinear set points 1..m, linear set points m+1..2m.
        make(2 * m, 1);
        solver_state.set.nineq = 2 * m;
        solver_state.set.ncsrn = nsets;
        solver_state.set.ncsrl = nsets;
        std::vector<int> nmesh(1 + 2 * nsets);
        for (int l = 0; l < nsets; l++) nmesh[1 + l] = nmesh[1 + nsets + l] = c.sizes[l];
        for (int k = 1; k <= m; k++) {
            cs[k].value = cs[m + k].value = c.v[k - 1];
            cs[k].mult = cs[m + k].mult = -1.0;  // not positive, not zero
        }
        run(m, m, nmesh.data(), m, 1, 0, 1.0, 0.0);
        EXPECT_EQ(con_active(1, m), c.active);
        EXPECT_EQ(con_active(m + 1, 2 * m), c.active);
        int n = 0;
        for (int a : c.active) n += a;
        EXPECT_EQ(solver_state.count.nxi, 2 * n);
        EXPECT_TRUE(calls.empty());
        TearDown();
        cs = nullptr;
        os = nullptr;
    }
}

// Objectives: threshold fmax - 1, nearly active fmax - epsmac, |f| and the
// larger multiplier magnitude in the absolute-value mode.
TEST_F(Sets, ObjectiveRuleThresholdsAndAbsoluteValueMode)
{
    struct Case {
        const char *what;
        int absmode;
        std::vector<double> v;
        std::vector<double> mult, mult2;
        std::vector<int> active;
    };
    const std::vector<Case> cases = {
        {"maximiser at fmax - 1", 0, {4.0, 3.0}, {1, 0}, {0, 0}, {1, 0}},
        {"maximiser below fmax - 1", 0, {3.9, 3.0}, {0, 0}, {0, 0}, {0, 0}},
        {"non-zero multiplier, any sign", 0, {3.9, 3.0}, {0, -0.5}, {0, 0}, {0, 1}},
        {"plateau", 0, {5.0, 5.0, 5.0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},  // all at fmax
        {"plateau below fmax", 0, {4.5, 4.5, 4.5}, {1e-300, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {"absolute values", 1, {-4.5, 1.0, 4.2}, {0, 0, 0}, {0, 0, 0}, {1, 0, 1}},
        {"second multiplier", 1, {0.0, -1.0, 0.5}, {0, 0, 0}, {0, 0.25, 0}, {0, 1, 0}},
        {"second multiplier ignored outside the mode", 0, {0.0, 1.0, 0.5}, {0, 0, 0},
         {0, 0.25, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int m = (int)c.v.size();
        make(1, m + 1);  // objective 1 ordinary, 2..m+1 one set
        solver_state.set.nfsip = 1;
        int nmesh[2] = {0, m};
        for (int j = 0; j < m; j++) {
            os[j + 2].value = c.v[j];
            os[j + 2].mult = c.mult[j];
            os[j + 2].mult2 = c.mult2[j];
        }
        int nobj_rows = c.absmode ? 2 * (m + 1) : m + 1;
        run(0, 0, nmesh, 0, nobj_rows, m, 1.0, 5.0);
        EXPECT_EQ(obj_active(2, m + 1), c.active);
        int n = 0;
        for (int a : c.active) n += a;
        EXPECT_EQ(solver_state.count.nomega, n);
        EXPECT_EQ(os[1].active, 0);  // ordinary objectives are never marked
        TearDown();
        cs = nullptr;
        os = nullptr;
    }
}

// Multipliers and d1 flags of nonlinear points, and which gradients are
// refreshed: only points taken in with a zero multiplier, with fdbase equal
// to their value.
TEST_F(Sets, MultipliersD1FlagsAndGradients)
{
    make(6, 1);
    solver_state.set.nineq = 6;
    solver_state.set.ncsrn = 1;
    int nmesh[2] = {0, 6};
    // 1: maximiser, mult 0 -> active, gradient.
    // 2: low, mult > 0 and d1 -> active once, no gradient.
    // 3: low, mult 0, d1 -> active, gradient.
    // 4: low, mult < 0, no d1 -> inactive.
    // 5: low, mult 0 -> inactive.
    // 6: maximiser, mult 0.5 -> active, no gradient.
    const double v[7] = {0, -0.25, -3, -3.5, -4, -4.5, -0.5};
    const double mu[7] = {0, 0, 2, 0, -1, 0, 0.5};
    const int d1[7] = {0, 0, 1, 1, 0, 0, 0};
    for (int k = 1; k <= 6; k++) {
        cs[k].value = v[k];
        cs[k].mult = mu[k];
        cs[k].d1_flag = d1[k];
    }
    run(0, 6, nmesh, 6, 1, 0, 1.0, 0.0);
    EXPECT_EQ(con_active(1, 6), (std::vector<int>{1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(solver_state.count.nxi, 4);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, 'g');
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].fdbase, -0.25);
    EXPECT_EQ(calls[1].index, 3);
    EXPECT_EQ(calls[1].fdbase, -3.5);
    EXPECT_EQ(cs[1].grad[1], 101.0);
    for (int k = 1; k <= 6; k++) EXPECT_EQ(cs[k].d1_flag, 0) << k;

    // Activity is rebuilt from scratch: with everything low and no
    // multipliers, nothing stays.
    for (int k = 1; k <= 6; k++) {
        cs[k].value = -10.0 - k;
        cs[k].mult = 0.0;
    }
    cs[1].value = -10.5;  // keep point 1 a maximiser, but below -1
    run(0, 6, nmesh, 6, 1, 0, 1.0, 0.0);
    EXPECT_EQ(con_active(1, 6), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(solver_state.count.nxi, 0);
}

// First iteration: first, largest (first of equal values) and last point of
// every set join; no gradient is evaluated.
TEST_F(Sets, FirstIterationAddsFirstLargestAndLast)
{
    // Nonlinear set 1..5, ordinary linear 6, linear sets 7..9 and 10..10;
    // objectives: 1 ordinary, set 2..5.
    make(10, 5);
    solver_state.set.nineq = 10;
    solver_state.set.nfsip = 1;
    solver_state.set.ncsrn = 1;
    solver_state.set.ncsrl = 2;
    solver_state.flag.first_iter = 1;
    int nmesh[5] = {0, 4, 5, 3, 1};
    const double cv[11] = {0, -5, -3, -2, -2, -4, -7, -6, -8, -9, -20};
    for (int k = 1; k <= 10; k++) cs[k].value = cv[k];
    const double fv[6] = {0, 100, 1, 2, 2, 0};
    for (int j = 1; j <= 5; j++) os[j].value = fv[j];
    run(4, 5, nmesh, 5, 5, 4, 0.0, 10.0);
    EXPECT_EQ(con_active(1, 5), (std::vector<int>{1, 0, 1, 0, 1}));
    EXPECT_EQ(con_active(6, 10), (std::vector<int>{0, 1, 0, 1, 1}));
    EXPECT_EQ(solver_state.count.nxi, 6);
    EXPECT_EQ(obj_active(1, 5), (std::vector<int>{0, 1, 1, 0, 1}));
    EXPECT_EQ(solver_state.count.nomega, 3);
    EXPECT_TRUE(calls.empty());
}

// A point rejected by the last line search joins only after a reduced step;
// it is counted once; ls_fail is always cleared.
TEST_F(Sets, LineSearchFailurePointJoinsAfterReducedStep)
{
    struct Case {
        double step;
        ls_fail_rec fail;
        int con_expect, obj_expect;
        size_t grads;
    };
    // Constraint 2 (nonlinear mesh point), constraint 4 (linear mesh point),
    // objective 3 (objective mesh point); all well below their thresholds.
    const Case cases[] = {
        {1.0, {2, 2}, 0, 0, 0},
        {0.5, {2, 2}, 1, 0, 1},
        {0.5, {2, 4}, 1, 0, 0},
        {1.0, {1, 3}, 0, 0, 0},
        {0.5, {1, 3}, 0, 1, 1},
        {0.5, {0, 0}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        SCOPED_TRACE(c.fail.index);
        make(4, 3);
        calls.clear();
        solver_state.set.nineq = 4;
        solver_state.set.nfsip = 1;
        solver_state.set.ncsrn = 1;
        solver_state.set.ncsrl = 1;
        int nmesh[4] = {0, 2, 2, 2};
        const double cv[5] = {0, -5, -6, -5, -6};
        for (int k = 1; k <= 4; k++) cs[k].value = cv[k];
        os[2].value = 1.0;
        os[3].value = 0.5;
        ls_fail = c.fail;
        run(2, 2, nmesh, 2, 3, 2, c.step, 10.0);
        int n_con = cs[1].active + cs[2].active + cs[3].active + cs[4].active;
        EXPECT_EQ(n_con, c.con_expect);
        EXPECT_EQ(solver_state.count.nxi, c.con_expect);
        EXPECT_EQ(solver_state.count.nomega, c.obj_expect);
        EXPECT_EQ(os[3].active, c.obj_expect);
        if (c.fail.kind == 2 && c.con_expect) {
            EXPECT_EQ(cs[c.fail.index].active, 1);
        }
        // A nonlinear point or objective taken in this way had no gradient
        // update while inactive: it gets one now, with its value as base.
        ASSERT_EQ(calls.size(), c.grads);
        if (c.grads == 1) {
            EXPECT_EQ(calls[0].index, c.fail.index);
        }
        if (c.grads == 1 && c.fail.kind == 1) {
            EXPECT_EQ(calls[0].kind, 'f');
            EXPECT_EQ(calls[0].fdbase, 0.5);
        }
        EXPECT_EQ(ls_fail.kind, 0);
        EXPECT_EQ(ls_fail.index, 0);
        TearDown();
        cs = nullptr;
        os = nullptr;
    }

    // Already active through its multiplier: counted once, no gradient.
    make(4, 3);
    calls.clear();
    solver_state.set.nineq = 4;
    solver_state.set.ncsrn = 1;
    int nmesh[3] = {0, 2, 2};
    cs[1].value = cs[2].value = -5.0;
    cs[1].value = -5.5;
    cs[2].mult = 1.0;
    cs[2].d1_flag = 1;
    ls_fail = {2, 2};
    solver_state.set.nfsip = 0;
    run(0, 2, nmesh, 2, 1, 0, 0.25, 0.0);
    EXPECT_EQ(solver_state.count.nxi, 1);
    EXPECT_TRUE(calls.empty());
}

// Phase 1: the objective sets are the nonlinear sets at the head of the size
// list, the linear sets follow them, gradients go through the constraint
// callback and the nonlinear landmarks are not added.
TEST_F(Sets, PhaseOneLayoutAndPrinting)
{
    make(5, 3);
    solver_state.set.nineq = 5;
    solver_state.set.nfsip = 2;  // objective sets of the real problem: not used here
    solver_state.set.ncsrn = 1;
    solver_state.set.ncsrl = 1;
    solver_state.set.plevel = 2;
    solver_state.count.iter = 4;
    solver_state.set.pfreq = 2;
    // View as passed in phase 1: [nonlinear set size, linear set size].
    int view[3] = {0, 2, 3};
    // Constraints: 1..2 nonlinear (not handled), 3..5 linear set.
    const double cv[6] = {0, 5, 5, -4, -0.5, -3};
    for (int k = 1; k <= 5; k++) cs[k].value = cv[k];
    // Phase-1 objectives: 1 ordinary, 2..3 the nonlinear set.
    os[1].value = 0.0;
    os[2].value = 0.25;
    os[3].value = -3.0;
    std::string out = capture_stdout([&] { run(3, 0, view, 2, 3, 2, 1.0, 0.25, 0); });
    EXPECT_EQ(con_active(3, 5), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(obj_active(1, 3), (std::vector<int>{0, 1, 0}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'g');
    EXPECT_EQ(calls[0].index, 2);
    EXPECT_EQ(calls[0].fdbase, 0.25);
    EXPECT_EQ(out, std::string(" |Xi_k| for g       ") + std::string(25, ' ') + "1\n" +
                       " |Omega_k| for f    " + std::string(25, ' ') + "1\n");

    // Not a printed iteration: silent.
    solver_state.count.iter = 5;
    out = capture_stdout([&] { run(3, 0, view, 2, 3, 2, 1.0, 0.25, 0); });
    EXPECT_EQ(out, "");
}

}  // namespace
