// Hessian and penalty update: damped BFGS against hand computations, the
// reset and skip rules, the equal-iterate failure, the objective-change
// stopping test, the gradients it requests (with fdbase), the penalty update,
// the nonmonotone reference ring and the printout.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture.h"
#include "fixtures.h"
#include "korva_internal.h"

namespace {

using dvec = std::vector<double>;

// Recording side of the callbacks. calls keeps the order of requests and fdbase the value of
// solver_state.work.fdbase at the moment of each gradient request, so a test can check both. A
// test that needs derivatives replaces ograd or cgrad; the default functions write nothing to g.
struct cb_log {
    std::vector<std::string> calls;
    std::vector<double> fdbase;
    // gradient of objective / constraint j at x, written to g[0..nparam-1]
    std::function<void(int, const double *, double *)> ograd = [](int, const double *, double *) {};
    std::function<void(int, const double *, double *)> cgrad = [](int, const double *, double *) {};
};

// Serves as both the objective and the constraint value callback. It logs its call, so a function
// evaluation during the update would break the exact comparisons of calls in the tests.
void no_fun(int, int j, double *, double *out, void *ud)
{
    static_cast<cb_log *>(ud)->calls.push_back("value" + std::to_string(j));
    *out = 0.0;
}

void log_objgrad(int, int j, double *x, double *g, korva_fun, void *ud)
{
    cb_log *l = static_cast<cb_log *>(ud);
    l->calls.push_back("df" + std::to_string(j));
    // Read inside the callback, since the solver sets fdbase anew for each gradient; after run()
    // only the last value would be left.
    l->fdbase.push_back(solver_state.work.fdbase);
    l->ograd(j, x, g);
}

void log_congrad(int, int j, double *x, double *g, korva_fun, void *ud)
{
    cb_log *l = static_cast<cb_log *>(ud);
    l->calls.push_back("dg" + std::to_string(j));
    l->fdbase.push_back(solver_state.work.fdbase);
    l->cgrad(j, x, g);
}

// One update problem. Set the counts, build(), fill in, run().
struct uh_problem {
    // Counts must be set before build(), which sizes the arrays from them, and must then stay as
    // they are, because the destructor frees with the same counts.
    int nparam = 2, nobj = 1, objmesh = 0, nobj_rows = 1;
    int nnl = 0, nineq = 0, neq = 0, neqn = 0, nlmesh = 0;
    int window = 0, hist_count = 1, feasible = 1, nupdate = 0;
    double fmax = 0.0, fmax4 = 0.0, merit_ref = 0.0, psf = 0.0, step = 1.0;
    // First member is the kind of function that cut the step (1 objective, 2 constraint), second
    // its index. {0, 0} names neither.
    ls_fail_rec ls_fail{0, 0};
    dvec xnew, grdpsf, P, eq_hist, w_old, w_eta, w_new, w_hd, hvec, psmu, fmax_hist, hsign;
    dvec est_qmat, est_lam, lag_a, lag_b, lag_e;
    std::vector<int> ph1_map, con_list;
    // These matrices, the vectors in vars and the cs and os records are owned as raw pointers and
    // freed in the destructor, so an uh_problem must not be copied.
    double **hess = nullptr;
    double **work_mat = nullptr;
    int nwork = 0;
    var_rec vars{};
    con_rec *cs = nullptr;
    obj_rec *os = nullptr;
    cb_log cb;

    int ncon() const { return nineq + neq; }
    // While the iterate is infeasible no constraint counts as nonlinear here, and nclist() leaves
    // the nonlinear ones out of the list. With nnl = 2, nineq = 2, neq = neqn = 1, nclist() is 3
    // when feasible and 0 when not.
    int nnonlin() const { return feasible ? nnl + neqn : 0; }
    int nclist() const { return feasible ? ncon() : ncon() - nnl - neqn; }

    void build()
    {
        // One common length for the work vectors, large enough for variables, constraints and
        // objectives together plus a margin. The solver indexes from 1, so slot 0 is spare.
        int n = nparam + neqn + ncon() + nobj + 4;
        est_qmat.assign(neqn * neqn + 1, 0.0);
        est_lam.assign(2 * neqn + 1, 0.0);
        for (dvec *v : {&lag_a, &lag_b, &lag_e}) v->assign(nparam + 1, 0.0);
        for (dvec *v : {&xnew, &grdpsf, &w_old, &w_eta, &w_new, &w_hd, &hvec, &psmu})
            v->assign(n, 0.0);
        // Penalty parameters start at 2. The expected values in PenaltyUpdate are worked out from
        // this start.
        P.assign(neqn + 2, 2.0);
        hsign.assign(neqn + 2, 1.0);
        eq_hist.assign(4 * neqn + 2, 0.0);
        fmax_hist.assign(6, 0.0);
        ph1_map.assign(nobj + 2, 0);
        for (int j = 1; j <= nobj; j++) ph1_map[j] = j;
        con_list = master_con_order(nnl, nineq, neqn, neq, feasible);
        hess = make_dm(nparam, nparam);
        set_diag(nparam, 1.0, hess);
        // Kept as a member because the destructor must free work_mat with the size used here. It
        // is the larger of nparam + 1 and neqn.
        nwork = nparam + 1 > neqn ? nparam + 1 : neqn;
        work_mat = make_dm(nwork, nwork);
        vars.x = make_dv(nparam + 1);
        vars.xlow = make_dv(nparam);
        vars.xupp = make_dv(nparam);
        vars.mult = make_dv(nparam + 1);
        // The callbacks get their log through this pointer, which points into the object itself;
        // the object has to stay where it is after build().
        vars.userdata = &cb;
        cs = make_cons(ncon(), nparam);
        os = make_objs(nobj, nparam);
    }

    // Packs the fields into the argument records, calls update_hess once and copies the scalar
    // results back. It may be called repeatedly on one problem, as NonmonotoneRing does, because
    // the counters and the ring carry over in the fields.
    void run()
    {
        solver_state.set.nineq = nineq;
        dims dm{};
        dm.nparam = nparam;
        dm.nobj = nobj;
        dm.nobj_rows = nobj_rows;
        dm.objmesh = objmesh;
        dm.nnl = nnl;
        dm.neq = neq;
        dm.neqn = neqn;
        dm.nnonlin = nnonlin();
        dm.nlmesh = nlmesh;
        dm.ncon = ncon();
        dm.nclist = nclist();
        dm.feasible = feasible;
        problem_recs pr{&vars, cs, os, hsign.data()};
        iterate it{};
        it.xtrial = xnew.data();
        // Passed as a pointer, so a move of the iterate shows up directly in vars.x. The same goes
        // for the vectors, the penalties and the Hessian.
        it.x = vars.x;
        it.grdpsf = grdpsf.data();
        it.P = P.data();
        it.fmax = fmax;
        it.fmax4 = fmax4;
        it.merit_ref = merit_ref;
        it.psf = psf;
        it.step = step;
        eval_lists ev{};
        ev.ph1_map = ph1_map.data();
        ev.con_list = con_list.data();
        ev.ls_fail = ls_fail;
        hess_work hw{};
        hw.hess = hess;
        hw.nupdate = nupdate;
        hw.window = window;
        hw.hist_count = hist_count;
        hw.fmax_hist = fmax_hist.data();
        hw.eq_hist = eq_hist.data();
        hw.w_old = w_old.data();
        hw.w_eta = w_eta.data();
        hw.w_new = w_new.data();
        hw.w_hd = w_hd.data();
        hw.hvec = hvec.data();
        hw.psmu = psmu.data();
        hw.est_mat = work_mat;
        hw.est_qmat = est_qmat.data();
        hw.est_lam = est_lam.data();
        hw.lag_a = lag_a.data();
        hw.lag_b = lag_b.data();
        hw.lag_e = lag_e.data();
        const callbacks cbs{no_fun, no_fun, log_objgrad, log_congrad, vars.userdata};
        int outcome = update_hess(solver_state, dm, pr, it, ev, hw, cbs);
        // The records are local to run(), so scalars the routine changes have to be copied back by
        // hand. Those held by pointer need no copy.
        fmax4 = it.fmax4;
        merit_ref = it.merit_ref;
        psf = it.psf;
        nupdate = hw.nupdate;
        hist_count = hw.hist_count;
        // As the main loop does: the routine's outcome becomes inform.
        if (outcome != 0) solver_state.flag.inform = outcome;
    }

    ~uh_problem()
    {
        free_dm(nparam, hess);
        free_dm(nwork, work_mat);
        free_dv(vars.x);
        free_dv(vars.xlow);
        free_dv(vars.xupp);
        free_dv(vars.mult);
        free_test_cons(ncon(), cs);
        free_objs(nobj, os);
    }
};

// Sets the global solver state so that a plain update runs to its end: the stopping tests are off,
// and flags the routine should change start at the opposite value.
class UpdateHess : public ::testing::Test {
protected:
    // Also called at the start of each case of a table.
    void SetUp() override
    {
        // too small for a QP: the multiplier estimate brings its own
        start_iteration_state(4);
        // Starts at 1 so that a test can see the update clear it; x_is_new starts at 0 for the
        // same reason.
        solver_state.flag.fdprinted = 1;
        // Together with the negative tolerances below, this keeps the objective-change test from
        // ending a run before the Hessian is touched.
        solver_state.work.fmax_before_step = 1.0e6; // previous maximum far away
        solver_state.set.objeps = -1.0;
        solver_state.set.objrep = -1.0;
        x_is_new = 0;
    }
    void TearDown() override
    {
        // The tolerances are global, so they are put back to their disabled value for whichever
        // test runs next.
        free_state_dwork();
        solver_state.set.objeps = -1.0;
        solver_state.set.objrep = -1.0;
    }
};

// One objective, two variables: gamma is the change of its gradient.
void setup_bfgs(uh_problem &pb, dvec x, dvec xnew, dvec g_old, dvec g_new, dvec H)
{
    // Has to come first, since it allocates the arrays filled below and sets hess to the identity.
    pb.build();
    for (int i = 1; i <= 2; i++) {
        pb.vars.x[i] = x[i - 1];
        pb.xnew[i] = xnew[i - 1];
        pb.os[1].grad[i] = g_old[i - 1];
    }
    pb.hess[1][1] = H[0];
    // Both triangles are set, as the matrix is stored in full.
    pb.hess[1][2] = pb.hess[2][1] = H[1];
    pb.hess[2][2] = H[2];
    // An arbitrary value that can be recognised later as the fdbase of the gradient request.
    pb.os[1].value = 0.75;
    // g_new is captured by copy because the callback runs after this function has returned. The
    // callback's g counts from 0, while the stored grad counts from 1.
    pb.cb.ograd = [g_new](int, const double *, double *g) {
        g[0] = g_new[0];
        g[1] = g_new[1];
    };
}

// With w = H delta, sBs = delta.w and sy = delta.gamma, the step is damped when sy < 0.2 sBs:
// theta = 0.8 sBs / (sBs - sy) and eta = theta gamma + (1 - theta) w. The new matrix is H - w
// w'/sBs + eta eta'/seta, with seta = delta.eta. For sy = 0 this gives h22 = 1 - 0 + 0.64/0.2 =
// 4.2.
TEST_F(UpdateHess, DampedBfgsAgainstHandComputation)
{
    struct tc {
        const char *name;
        dvec x, xnew, g_old, g_new, H0, H1; // H as {h11, h12, h22}
    };
    // In the general case 4 exceeds 0.2 * 3, so eta = gamma, and h11 = 2 - 4/3 + 9/4 = 35/12, h12
    // = 0 - 2/3 + 3/4 = 1/12, h22 = 1 - 1/3 + 1/4 = 11/12.
    const tc cases[] = {
        // sy = 0.2 sBs exactly: plain BFGS, theta = 1
        {"sy == 0.2 sBs", {0, 0}, {1, 0}, {0, 0}, {0.2, 0.3}, {1, 0, 1}, {0.2, 0.3, 1.45}},
        // sy = 0: theta = 0.8, eta = (0.2, 0.8), seta = 0.2
        {"sy == 0", {0, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 0, 1}, {0.2, 0.8, 4.2}},
        // sy = -1: theta = 0.4, eta = (0.2, 0), seta = 0.2
        {"sy < 0", {0, 0}, {1, 0}, {0, 0}, {-1, 0}, {1, 0, 1}, {0.2, 0.0, 1.0}},
        // H = diag(2,1), delta = (1,1), w = (2,1), sBs = 3, gamma = (3,1), sy = 4
        {"general", {1, 1}, {2, 2}, {1, 1}, {4, 2}, {2, 0, 1}, {35.0 / 12, 1.0 / 12, 11.0 / 12}},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uh_problem pb;
        setup_bfgs(pb, c.x, c.xnew, c.g_old, c.g_new, c.H0);
        pb.run();
        EXPECT_NEAR(pb.hess[1][1], c.H1[0], 1e-14);
        EXPECT_NEAR(pb.hess[1][2], c.H1[1], 1e-14);
        // Compared exactly, without a tolerance: the two triangles must hold the same number, not
        // merely close ones.
        EXPECT_EQ(pb.hess[2][1], pb.hess[1][2]);
        EXPECT_NEAR(pb.hess[2][2], c.H1[2], 1e-14);
        EXPECT_EQ(pb.nupdate, 1);
        EXPECT_EQ(pb.vars.x[1], c.xnew[0]);
        EXPECT_EQ(pb.vars.x[2], c.xnew[1]);
        EXPECT_EQ(x_is_new, 1);
        EXPECT_EQ(solver_state.flag.fdprinted, 0);
        EXPECT_EQ(pb.cb.calls, (std::vector<std::string>{"df1"}));
        // The base value for finite differences must be the objective's own value, here the 0.75
        // from setup_bfgs, already in place when the gradient is requested.
        EXPECT_EQ(pb.cb.fdbase, (dvec{0.75}));
        EXPECT_EQ(solver_state.flag.iterating, 1);
        TearDown();
    }
}

// The restart needs both conditions at once: at least 5*nparam updates (10 for two variables) and
// a step of at most 0.1. Each of the last two cases misses just one of them by the smallest
// amount.
TEST_F(UpdateHess, ResetAfterManyUpdatesWithShortSteps)
{
    struct tc {
        int nupdate;
        double step;
        bool reset;
        int nupdate_after;
    };
    const tc cases[] = {
        {10, 0.1, true, 0},                         // 5*nparam updates, step 0.1
        {10, std::nextafter(0.1, 1.0), false, 11},  // step just above 0.1
        {9, 0.1, false, 10},                        // one update short
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.nupdate);
        SetUp();
        uh_problem pb;
        // Starting from 3 times the identity separates a reset, which gives the identity, from a
        // matrix left alone. An update would make h12 = 0.6 * 0.8 / 0.6 = 0.8, so a nonzero h12
        // proves that it took place.
        setup_bfgs(pb, {0, 0}, {1, 0}, {0, 0}, {0, 1}, {3, 0, 3});
        pb.nupdate = c.nupdate;
        pb.step = c.step;
        pb.run();
        EXPECT_EQ(pb.nupdate, c.nupdate_after);
        if (c.reset) {
            EXPECT_EQ(pb.hess[1][1], 1.0);
            EXPECT_EQ(pb.hess[1][2], 0.0);
            EXPECT_EQ(pb.hess[2][1], 0.0);
            EXPECT_EQ(pb.hess[2][2], 1.0);
        } else {
            EXPECT_NE(pb.hess[1][2], 0.0);
        }
        // The iterate moves whether or not the matrix was reset.
        EXPECT_EQ(pb.vars.x[1], 1.0);
    }
}

// A reduced step caused by a mesh point outside its active subset leaves
// hess alone; the iterate still moves.
TEST_F(UpdateHess, SkipRuleForInactiveMeshPoint)
{
    struct tc {
        const char *name;
        int kind, active;
        double step;
        bool kept;
    };
    // Square root of 2^-51, about 2.1e-8, the limit the rule compares the step with. The
    // comparison is strict: a step exactly equal to it still updates, as the last case shows.
    const double tiny = std::sqrt(std::ldexp(1.0, -51));
    const tc cases[] = {
        {"inactive objective", 1, 0, tiny / 2, true},
        {"active objective", 1, 1, tiny / 2, false},
        {"inactive constraint", 2, 0, tiny / 2, true},
        {"step == sqrteps", 1, 0, tiny, false},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uh_problem pb;
        pb.nobj = 2;
        pb.nobj_rows = 2;
        pb.objmesh = 2;
        pb.nineq = 1;
        pb.build();
        pb.xnew[1] = 1.0;
        pb.os[1].mult = 1.0;
        // The gradient of objective 1 becomes (0, 1) while the step is (1, 0), so an update would
        // leave h12 nonzero. That makes h12 == 0 a test for a kept matrix.
        pb.cb.ograd = [](int j, const double *, double *g) { g[1] = j == 1 ? 1.0 : 0.0; };
        pb.step = c.step;
        // Names objective 2 or constraint 1 as the cause of the short step. The same record's
        // active flag, set below, decides whether the rule applies.
        pb.ls_fail = {c.kind, c.kind == 1 ? 2 : 1};
        if (c.kind == 1)
            pb.os[2].active = c.active;
        else
            pb.cs[1].active = c.active;
        pb.run();
        EXPECT_EQ(pb.nupdate, c.kept ? 0 : 1);
        // An equality of two truth values, so it checks both directions: zero when kept, nonzero
        // when updated.
        EXPECT_EQ(pb.hess[1][2] == 0.0, c.kept);
        EXPECT_EQ(pb.vars.x[1], 1.0);
        // the mesh objective 2 has zero multipliers: its gradient is not asked for
        EXPECT_EQ(pb.cb.calls, (std::vector<std::string>{"df1"}));
    }
}

// When the new point does not differ enough from the old one, the routine reports 8, stops the
// iteration and leaves both x and hess untouched.
TEST_F(UpdateHess, NewIterateEqualToOld)
{
    struct tc {
        double dx;
        int inform;
    };
    // The old point is 0, so dx is the exact difference. A change of 2^-51 still counts as equal,
    // while twice that is a real step.
    const tc cases[] = {{std::ldexp(1.0, -51), 8}, {std::ldexp(1.0, -50), 0}};
    for (const tc &c : cases) {
        SCOPED_TRACE(c.dx);
        SetUp();
        uh_problem pb;
        setup_bfgs(pb, {0, 0}, {c.dx, 0}, {0, 0}, {1, 1}, {1, 0, 1});
        pb.run();
        EXPECT_EQ(solver_state.flag.inform, c.inform);
        EXPECT_EQ(solver_state.flag.iterating, c.inform == 8 ? 0 : 1);
        EXPECT_EQ(pb.vars.x[1], c.inform == 8 ? 0.0 : c.dx);
        if (c.inform == 8) {
            EXPECT_EQ(pb.hess[1][1], 1.0);
            EXPECT_EQ(pb.hess[1][2], 0.0);
        }
    }
}

// The test runs after the iterate has moved but before any gradient is requested, so a stop leaves
// x at the new point and hess unchanged. It is a normal end, hence inform stays 0.
TEST_F(UpdateHess, ObjectiveChangeStoppingTest)
{
    struct tc {
        const char *name;
        double eps, rep, fmax_prev, fmax;
        bool stop;
    };
    // The relative change is measured against the previous maximum: from 100 to 99 is 1, just
    // within 0.01 * 100, while 98.99 gives 1.01 and goes on. Negative tolerances switch the test
    // off, except that two zero maxima still stop.
    const tc cases[] = {
        {"objeps 0, equal maxima", 0.0, -1.0, 1.5, 1.5, true},
        {"objeps 0, different maxima", 0.0, -1.0, 1.5, std::nextafter(1.5, 2.0), false},
        {"objrep 1%, change 1%", -1.0, 0.01, 100.0, 99.0, true},
        {"objrep 1%, change above 1%", -1.0, 0.01, 100.0, 98.99, false},
        {"defaults, both maxima 0", -1.0, -1.0, 0.0, 0.0, true},
        {"defaults, both maxima 1", -1.0, -1.0, 1.0, 1.0, false},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solver_state.set.objeps = c.eps;
        solver_state.set.objrep = c.rep;
        uh_problem pb;
        setup_bfgs(pb, {0, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 0, 1});
        // Must follow SetUp(), which puts a far-away value here.
        solver_state.work.fmax_before_step = c.fmax_prev;
        pb.fmax = c.fmax;
        pb.run();
        EXPECT_EQ(solver_state.flag.iterating, c.stop ? 0 : 1);
        EXPECT_EQ(solver_state.flag.inform, 0);
        EXPECT_EQ(pb.vars.x[1], 1.0);
        EXPECT_EQ(x_is_new, 1);
        EXPECT_EQ(pb.cb.calls.size(), c.stop ? 0u : 1u);
        EXPECT_EQ(pb.hess[1][2] == 0.0, c.stop);
    }
}

// Which gradients are refreshed, with which fdbase; signs of the equality
// gradients; the penalty gradient.
TEST_F(UpdateHess, GradientsAtNewPoint)
{
    uh_problem pb;
    pb.nparam = 1;
    pb.nnl = 2;
    pb.nlmesh = 1;
    pb.nineq = 2;
    pb.neq = 1;
    pb.neqn = 1;
    pb.nobj = 3;
    pb.nobj_rows = 3;
    pb.objmesh = 2;
    pb.build();
    pb.xnew[1] = 1.0;
    // A sign of -1 means the solver works with the negated equality. Its stored value is -0.3, so
    // the routine has to undo the sign to get the raw 0.3 for fdbase.
    pb.hsign[1] = -1.0;
    pb.cs[1].value = -0.25;
    pb.cs[1].mult = 0.5;
    pb.cs[2].value = -0.125; // mesh point with zero multiplier: skipped
    pb.cs[3].value = -0.3;   // signed value of the equality, raw 0.3
    pb.os[1].value = 1.0;
    pb.os[2].value = 2.0; // mesh point, both multipliers 0: skipped
    pb.os[3].value = 3.0;
    // Only mult2 is nonzero, which is enough for the gradient to be needed; looking at mult alone
    // would wrongly skip this objective.
    pb.os[3].mult2 = 0.5;
    pb.cb.cgrad = [](int j, const double *, double *g) { g[0] = j == 3 ? 4.0 : 1.0; };
    pb.cb.ograd = [](int j, const double *, double *g) { g[0] = 10.0 * j; };
    pb.run();
    // Constraints come before objectives, each in index order, and the order of fdbase below has
    // to match.
    EXPECT_EQ(pb.cb.calls, (std::vector<std::string>{"dg1", "dg3", "df1", "df3"}));
    EXPECT_EQ(pb.cb.fdbase, (dvec{-0.25, 0.3, 1.0, 3.0}));
    EXPECT_EQ(pb.cs[3].grad[1], -4.0);
    // The penalty gradient is built from the signed gradient just stored, not from the raw 4 that
    // the callback returned.
    EXPECT_EQ(pb.grdpsf[1], pb.P[1] * -4.0);
    EXPECT_EQ(pb.vars.x[1], 1.0);
}

// Penalty parameters from the multiplier estimate. One variable, one
// objective, one nonlinear equality with hsign -1 and raw gradient 1, so the
// estimate is psmu = (objective gradient at xnew).
TEST_F(UpdateHess, PenaltyUpdate)
{
    struct tc {
        const char *name;
        double gf;
        int skip_ls, force, window;
        double infbnd;
        double P, merit_ref;
        int inform;
    };
    // P starts at 2 and stays if psmu >= 1 - P = -1; otherwise it becomes the larger of 1 - psmu
    // and 2 P. For psmu = -1.5 that is max(2.5, 4) = 4, for -5 it is max(6, 4) = 6, and for -4.5
    // it is 5.5, which exceeds infbnd = 5 and ends with inform 9.
    const tc cases[] = {
        {"psmu >= 1 - P: unchanged", 1.0, 0, 0, 0, 1e10, 2.0, 0.0, 0},
        {"doubling enough", -1.5, 0, 0, 0, 1e10, 4.0, 0.0, 0},
        {"1 - psmu larger", -5.0, 0, 0, 0, 1e10, 6.0, 0.0, 0},
        {"skipped line search doubles", 1.0, 1, 0, 0, 1e10, 4.0, 0.0, 0},
        {"above infbnd", -4.5, 0, 0, 0, 5.0, 5.5, 0.0, 9},
        // slot 2 of the ring; both slots weighted with the new P = 4
        {"nonmonotone reference", -1.5, 0, 0, 4, 1e10, 4.0, 3.0, 0},
        // converged in the first iteration: estimate only, nothing else moves
        {"forced update", -5.0, 1, 1, 4, 1e10, 2.0, 0.0, 0},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solver_state.set.infbnd = c.infbnd;
        solver_state.flag.skip_ls = c.skip_ls;
        solver_state.flag.force_update = c.force;
        if (c.force) solver_state.flag.iterating = 0;
        solver_state.set.objeps = 0.0; // never applied with nonlinear equalities
        uh_problem pb;
        pb.nparam = 1;
        pb.neq = 1;
        pb.neqn = 1;
        pb.window = c.window;
        pb.build();
        pb.xnew[1] = 0.5;
        pb.hsign[1] = -1.0;
        pb.cs[1].value = -0.3;
        pb.cs[1].grad[1] = -1.0; // signed gradient at x
        pb.os[1].grad[1] = c.gf;  // gradient at x (used as such when the line search was skipped)
        pb.fmax = 0.8;
        pb.fmax4 = 0.8;
        pb.fmax_hist[1] = 1.0;
        pb.eq_hist[1] = -0.5;
        // Equal to fmax, so with objeps = 0 the objective-change test would stop the run if it
        // were applied. The check that iterating stays 1 relies on this.
        solver_state.work.fmax_before_step = 0.8;
        double gf = c.gf;
        pb.cb.cgrad = [](int, const double *, double *g) { g[0] = 1.0; };
        pb.cb.ograd = [gf](int, const double *, double *g) { g[0] = gf; };
        // A marker value that no case computes; in the forced case it must survive unchanged.
        pb.psf = 7.0;
        pb.merit_ref = 7.0;
        pb.run();
        EXPECT_DOUBLE_EQ(pb.psmu[1], c.gf);
        EXPECT_DOUBLE_EQ(pb.P[1], c.P);
        EXPECT_EQ(solver_state.flag.inform, c.inform);
        EXPECT_EQ(solver_state.flag.iterating, (c.inform == 9 || c.force) ? 0 : 1);
        // After a skipped line search there is no new point to accept, so x stays at 0 although
        // xnew is 0.5.
        EXPECT_EQ(pb.vars.x[1], c.skip_ls ? 0.0 : 0.5);
        if (c.force) {
            EXPECT_EQ(pb.psf, 7.0);
            EXPECT_EQ(pb.merit_ref, 7.0);
            EXPECT_EQ(pb.hist_count, 1);
        }
        // The checks below assume a completed penalty update, which neither of these two cases is.
        if (c.inform == 9 || c.force) continue;
        // psf is the penalty times the signed equality value, recomputed with the new P: for P = 4
        // it is -1.2, and the monotone reference is then 0.8 + 1.2 = 2.
        EXPECT_DOUBLE_EQ(pb.psf, pb.P[1] * -0.3);
        EXPECT_DOUBLE_EQ(pb.grdpsf[1], -pb.P[1]);
        if (c.window == 0) {
            EXPECT_DOUBLE_EQ(pb.merit_ref, 0.8 - pb.psf);
        } else {
            EXPECT_EQ(pb.hist_count, 2);
            EXPECT_EQ(pb.fmax_hist[2], 0.8);
            EXPECT_EQ(pb.eq_hist[2], -0.3);
            // The largest objective maximum in the ring, 1.0 from slot 1 against 0.8 now. It is
            // kept apart from merit_ref, which also weighs in the equalities.
            EXPECT_EQ(pb.fmax4, 1.0);
            EXPECT_DOUBLE_EQ(pb.merit_ref, c.merit_ref); // max(1 + 4*0.5, 0.8 + 4*0.3)
        }
    }
}

// Nonmonotone reference over a ring of four slots; slot 1 holds the start.
TEST_F(UpdateHess, NonmonotoneRing)
{
    uh_problem pb;
    pb.window = 4;
    pb.build();
    solver_state.flag.skip_ls = 1; // no gradients needed for the ring
    // negative maxima, so that unfilled slots would show
    pb.fmax_hist[1] = -10.0;
    // Slots 2 to 4 fill first, so -10 in slot 1 rules until the fourth run overwrites it with -19
    // and leaves -13 as the largest. The sixth run overwrites -13, and -17 takes over.
    const double fmax_seq[] = {-15.0, -13.0, -17.0, -19.0, -18.0, -19.5};
    const double fmax4_seq[] = {-10.0, -10.0, -10.0, -13.0, -13.0, -17.0};
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        pb.fmax = fmax_seq[k];
        pb.run();
        // The counter keeps growing past the window of 4; only the slot it selects wraps around.
        EXPECT_EQ(pb.hist_count, k + 2);
        EXPECT_EQ(pb.fmax4, fmax4_seq[k]);
        // There are no equalities, so the penalty part is zero and the reference equals the plain
        // maximum.
        EXPECT_EQ(pb.merit_ref, fmax4_seq[k]);
    }
    EXPECT_EQ(pb.cb.calls.size(), 0u);
}

// Fixes the exact text, tabs and leading blanks included. With one objective the gradient is
// headed gradf(j) and no objective multipliers are printed; with two, each gradient carries its
// index and the section for f appears.
TEST_F(UpdateHess, PrintoutAtLevel3)
{
    struct tc {
        int nobj;
        std::string expected;
    };
    const tc cases[] = {
        {1,
         "\t\t\t gradf(j)            \t   2.00000000000000e-01\n"
         " \t\t\t\t\t\t   3.00000000000000e-01\n"
         "\t\t\t gradg(j,     1 )\t   1.00000000000000e+00\n"
         "\t\t\t\t\t\t  -1.00000000000000e+00\n"
         "\t\t\t multipliers for x   \t   0.00000000000000e+00\n"
         " \t\t\t\t\t\t   5.00000000000000e-01\n"
         "\t\t\t             for g   \t   2.50000000000000e-01\n"
         "\t\t\t hess (j,     1 )\t   1.00000000000000e+00\n"
         "\t\t\t\t\t\t   2.00000000000000e+00\n"
         "\t\t\t hess (j,     2 )\t   2.00000000000000e+00\n"
         "\t\t\t\t\t\t   3.00000000000000e+00\n"},
        {2,
         "\t\t\t gradf(j,     1 )\t   2.00000000000000e-01\n"
         "\t\t\t\t\t\t   3.00000000000000e-01\n"
         "\t\t\t gradf(j,     2 )\t   4.00000000000000e-01\n"
         "\t\t\t\t\t\t   6.00000000000000e-01\n"
         "\t\t\t gradg(j,     1 )\t   1.00000000000000e+00\n"
         "\t\t\t\t\t\t  -1.00000000000000e+00\n"
         "\t\t\t multipliers for x   \t   0.00000000000000e+00\n"
         " \t\t\t\t\t\t   5.00000000000000e-01\n"
         "\t\t\t             for g   \t   2.50000000000000e-01\n"
         "\t\t\t             for f   \t   7.50000000000000e-01\n"
         " \t\t\t\t\t\t   1.25000000000000e+00\n"
         "\t\t\t hess (j,     1 )\t   1.00000000000000e+00\n"
         "\t\t\t\t\t\t   2.00000000000000e+00\n"
         "\t\t\t hess (j,     2 )\t   2.00000000000000e+00\n"
         "\t\t\t\t\t\t   3.00000000000000e+00\n"},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.nobj);
        SetUp();
        solver_state.set.plevel = 3;
        solver_state.flag.skip_ls = 1; // hess and x stay as set
        uh_problem pb;
        pb.nobj = c.nobj;
        pb.nobj_rows = c.nobj;
        pb.nineq = 1;
        pb.build();
        for (int j = 1; j <= c.nobj; j++) {
            pb.os[j].grad[1] = 0.2 * j;
            pb.os[j].grad[2] = 0.3 * j;
            // Gives 0.75 and 1.25, so that swapped multipliers would show in the output.
            pb.os[j].mult = 0.75 * (j == 1 ? 1.0 : 5.0 / 3.0);
        }
        pb.cs[1].grad[1] = 1.0;
        pb.cs[1].grad[2] = -1.0;
        pb.cs[1].mult = 0.25;
        pb.vars.mult[2] = 0.5;
        // Off-diagonal values differ from the diagonal ones, and h11 keeps the 1 from build(), so
        // a misplaced entry would be visible.
        pb.hess[1][2] = pb.hess[2][1] = 2.0;
        pb.hess[2][2] = 3.0;
        captured out = capture_streams([&] { pb.run(); });
        EXPECT_EQ(out.out, c.expected);
        EXPECT_EQ(out.err, "");
    }
}

// Robust mode: two line searches in a row that took a step of at most 1e-3
// restart the Hessian estimate from the solve's starting diagonal instead
// of updating it; one short step, or a longer second one, updates it.
TEST_F(UpdateHess, RobustRestartAfterTwoShortSteps)
{
    struct tc {
        const char *name;
        double second_step;
        bool restarts;
    };
    const tc cases[] = {
        {"two steps of 1e-3", 1.0e-3, true},
        {"then a step of 2e-3", 2.0e-3, false},
    };
    // Starting diagonal, indexed from 1. It differs from the identity, which tells this restart
    // from the ordinary reset.
    double h0[3] = {0.0, 4.0, 9.0};
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solver_state.set.robust = 1;
        solver_state.work.hess0 = h0;
        solver_state.count.short_steps = 0;
        for (int k = 0; k < 2; k++) {
            // Each pass uses a new problem, so the only link between the two line searches is
            // short_steps in the global state.
            uh_problem pb;
            // sy == 0: the damped update gives {0.2, 0.8, 4.2} from I.
            setup_bfgs(pb, {0, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 0, 1});
            pb.step = k == 0 ? 1.0e-3 : c.second_step;
            // Well below the 10 updates that would trigger the ordinary reset, since both steps
            // are under 0.1.
            pb.nupdate = 3;
            pb.run();
            if (k == 1 && c.restarts) {
                EXPECT_EQ(pb.hess[1][1], 4.0);
                EXPECT_EQ(pb.hess[1][2], 0.0);
                EXPECT_EQ(pb.hess[2][1], 0.0);
                EXPECT_EQ(pb.hess[2][2], 9.0);
                EXPECT_EQ(pb.nupdate, 0);
                // The counter is cleared by the restart, so two more short steps are needed before
                // the next one.
                EXPECT_EQ(solver_state.count.short_steps, 0);
            } else {
                EXPECT_NEAR(pb.hess[1][1], 0.2, 1e-14);
                EXPECT_NEAR(pb.hess[1][2], 0.8, 1e-14);
                EXPECT_NEAR(pb.hess[2][2], 4.2, 1e-14);
                EXPECT_EQ(pb.nupdate, 4);
                // After the first pass one short step has been counted. In the second case the
                // longer step sets the count back to 0, so only consecutive short steps add up.
                EXPECT_EQ(solver_state.count.short_steps, k == 0 || c.restarts ? 1 : 0);
            }
        }
        solver_state.set.robust = 0;
        // hess0 points to the local array h0, so the global pointer must be cleared before the
        // test returns.
        solver_state.work.hess0 = nullptr;
    }
}

} // namespace
