// Line search: evaluation order and counts, acceptance boundaries, NaN,
// step-size failure, straight-line mode, phase 1 and the trial printout.
//
// The iterate is x = 0 and the direction d = e_1 with no correction, so the
// trial point of step t has x_1 = t and the test functions are functions of t.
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

const double NaN = std::nan("");

struct cb_log {
    std::vector<std::string> calls;
    std::function<double(int, double)> con = [](int, double) { return -1.0; };
    std::function<double(int, double)> obj = [](int, double) { return 0.0; };
};

void log_confun(int, int j, double *x, double *out, void *ud)
{
    cb_log *l = static_cast<cb_log *>(ud);
    l->calls.push_back("g" + std::to_string(j));
    *out = l->con(j, x[0]);
}

void log_objfun(int, int j, double *x, double *out, void *ud)
{
    cb_log *l = static_cast<cb_log *>(ud);
    l->calls.push_back("f" + std::to_string(j));
    *out = l->obj(j, x[0]);
}

using calls_t = std::vector<std::string>;

// One line-search problem. Set the counts, call build(), adjust the lists and
// values, then run().
struct ls_problem {
    int nparam = 1, nobj = 1, nobj_rows = 1, objmesh = 0;
    int nnl = 0, nineq = 0, neq = 0, neqn = 0, linmesh = 0, nlmesh = 0;
    int feasible = 1;
    int sl_ncon = 0, sl_nobj = 0, lin_front = 0;
    double dir_deriv = -1.0, fmax4 = 0.0, merit_ref = 0.0, fmax = 0.0, psf = 0.0;
    double step = 0.0, SNECV = 0.0;
    ls_fail_rec ls_fail{9, 9};
    std::vector<int> ph1_map, con_list, eval_list, lin_list, val_known;
    std::vector<double> P, hsign, xnew, x, d, dtilde, val_save;
    con_rec *cs = nullptr;
    obj_rec *os = nullptr;
    cb_log cb;

    int ncon() const { return nineq + neq; }
    int nnonlin() const { return feasible ? nnl + neqn : 0; }
    int nclist() const { return feasible ? ncon() : ncon() - nnl - neqn; }
    int nlin() const { return nineq - nnl; }

    void build()
    {
        cs = make_cons(ncon(), nparam);
        os = make_objs(nobj, nparam);
        // master order of the constraints
        con_list = master_con_order(nnl, nineq, neqn, neq, feasible);
        eval_list.assign(1, 0);
        for (int k = 1; k <= nnonlin(); k++) eval_list.push_back(con_list[k]);
        for (int k = 1; k <= nobj; k++) eval_list.push_back(k);
        eval_list.resize(nobj + nnl + neqn + 2, 0);
        lin_list.assign(nineq + 2, 0);
        for (int p = 1; p <= nlin(); p++) lin_list[nlin() + 2 - p] = nnl + p;
        val_known.assign(nobj + nnl + 2, 0);
        ph1_map.assign(nobj + 2, 0);
        for (int j = 1; j <= nobj; j++) ph1_map[j] = j;
        P.assign(neqn + 2, 2.0);
        hsign.assign(neqn + 2, 1.0);
        xnew.assign(nparam + 2, 0.0);
        x.assign(nparam + 2, 0.0);
        d.assign(nparam + 2, 0.0);
        d[1] = 1.0;
        dtilde.assign(nparam + 2, 0.0);
        val_save.assign(nobj + ncon() + 2, 0.0);
    }

    std::vector<int> front_marks;

    void run()
    {
        solver_state.set.nineq = nineq;
        front_marks.assign(linmesh + 1, 0);
        dims dm{};
        dm.nparam = nparam;
        dm.nobj = nobj;
        dm.nobj_rows = nobj_rows;
        dm.objmesh = objmesh;
        dm.nnl = nnl;
        dm.neq = neq;
        dm.neqn = neqn;
        dm.nnonlin = nnonlin();
        dm.linmesh = linmesh;
        dm.nlmesh = nlmesh;
        dm.ncon = ncon();
        dm.nclist = nclist();
        dm.feasible = feasible;
        problem_recs pr{nullptr, cs, os, hsign.data()};
        iterate it{};
        it.x = x.data();
        it.xtrial = xnew.data();
        it.d = d.data();
        it.dtilde = dtilde.data();
        it.P = P.data();
        it.fmax = fmax;
        it.fmax4 = fmax4;
        it.merit_ref = merit_ref;
        it.psf = psf;
        it.step = step;
        it.dir_deriv = dir_deriv;
        it.SNECV = SNECV;
        eval_lists ev{};
        ev.eval_list = eval_list.data();
        ev.lin_list = lin_list.data();
        ev.lin_front = lin_front;
        ev.val_known = val_known.data();
        ev.con_list = con_list.data();
        ev.ph1_map = ph1_map.data();
        ev.front_marks = front_marks.data();
        ev.val_save = val_save.data();
        ev.sl_ncon = sl_ncon;
        ev.sl_nobj = sl_nobj;
        ev.ls_fail = ls_fail;
        const callbacks cbs{log_objfun, log_confun, nullptr, nullptr, &cb};
        int outcome = line_search(solver_state, dm, pr, it, ev, cbs);
        fmax = it.fmax;
        fmax4 = it.fmax4;
        merit_ref = it.merit_ref;
        psf = it.psf;
        step = it.step;
        SNECV = it.SNECV;
        lin_front = ev.lin_front;
        sl_ncon = ev.sl_ncon;
        sl_nobj = ev.sl_nobj;
        ls_fail = ev.ls_fail;
        // As the main loop does: the routine's outcome becomes inform.
        if (outcome != 0) solver_state.flag.inform = outcome;
    }

    bool val_known_clear() const
    {
        for (int k = 1; k <= nobj + nnl; k++)
            if (val_known[k] != 0) return false;
        return true;
    }

    ~ls_problem()
    {
        free_test_cons(ncon(), cs);
        free_objs(nobj, os);
    }
};

class LineSearch : public ::testing::Test {
protected:
    // Also called at the start of each case of a table.
    void SetUp() override
    {
        start_iteration_state(4);
        solver_state.set.mode_a = 1;
    }
    void TearDown() override { free_state_dwork(); }
};

// Two nonlinear inequalities, one linear inequality, one objective. The
// first trial is rejected by g1, whose value at the first trial point is not
// known; g2's is, so it is not evaluated there.
void setup_reject_then_half(ls_problem &pb)
{
    pb.nnl = 2;
    pb.nineq = 3;
    pb.build();
    pb.eval_list[1] = 2;
    pb.eval_list[2] = 1;
    pb.val_known[2] = 1;
    pb.cs[2].value = -1.0;
    pb.fmax4 = 1.0;
    pb.merit_ref = 1.0;
    pb.dir_deriv = -2.0;
    pb.cb.con = [](int j, double t) { return j == 1 ? t - 0.75 : j == 2 ? -1.0 : t - 10.0; };
    pb.cb.obj = [](int, double t) { return (t - 1.0) * (t - 1.0); };
}

TEST_F(LineSearch, RejectingConstraintThenAcceptedAtHalfStep)
{
    ls_problem pb;
    setup_reject_then_half(pb);
    pb.run();

    // g1 rejects t = 1 and moves to the front; at t = 1/2 the known value of
    // g2 is no longer valid. The linear g3 is evaluated only at acceptance.
    EXPECT_EQ(pb.cb.calls, (calls_t{"g1", "g1", "g2", "f1", "g3"}));
    EXPECT_EQ(solver_state.count.ncallg, 3);
    EXPECT_EQ(solver_state.count.ncallf, 1);
    EXPECT_EQ(pb.step, 0.5);
    EXPECT_EQ(pb.xnew[1], 0.5);
    EXPECT_EQ(pb.x[1], 0.0);
    EXPECT_EQ(pb.fmax, 0.25);
    EXPECT_EQ(pb.fmax4, 0.25);
    EXPECT_EQ(pb.merit_ref, 0.25);
    EXPECT_EQ(solver_state.work.fmax_before_step, 1.0);
    EXPECT_EQ(pb.val_save[1], -0.25);
    EXPECT_EQ(pb.val_save[2], -1.0);
    EXPECT_EQ(pb.val_save[3], -9.5);
    EXPECT_EQ(pb.val_save[4], 0.25);
    EXPECT_EQ(pb.eval_list[1], 1);
    EXPECT_EQ(pb.eval_list[2], 2);
    EXPECT_EQ(pb.eval_list[3], 1);
    EXPECT_TRUE(pb.val_known_clear());
    EXPECT_EQ(pb.ls_fail.kind, 0);
    EXPECT_EQ(pb.ls_fail.index, 0);
    EXPECT_EQ(solver_state.flag.iterating, 1);
    EXPECT_EQ(solver_state.flag.inform, 0);
    EXPECT_EQ(x_is_new, 1);
}

TEST_F(LineSearch, TrialBlockPrintedAtLevel3)
{
    ls_problem pb;
    pb.nparam = 2;
    setup_reject_then_half(pb);
    solver_state.set.plevel = 3;
    solver_state.count.iter = 4;
    solver_state.set.pfreq = 2;
    captured c = capture_streams([&] { pb.run(); });
    const std::string expected =
        "\t\t\t directional deriv   \t  -2.00000000000000e+00\n"
        "\t\t\t trial number                                 1\n"
        "\t\t\t trial step          \t   1.00000000000000e+00\n"
        "\t\t\t trial point         \t   1.00000000000000e+00\n"
        " \t\t\t\t\t\t   0.00000000000000e+00\n"
        "\t\t\t trial constraints  2 \t  -1.00000000000000e+00\n"
        "\t\t\t\t\t 1 \t   2.50000000000000e-01\n"
        "\t\t\t trial number                                 2\n"
        "\t\t\t trial step          \t   5.00000000000000e-01\n"
        "\t\t\t trial point         \t   5.00000000000000e-01\n"
        " \t\t\t\t\t\t   0.00000000000000e+00\n"
        "\t\t\t trial constraints  1 \t  -2.50000000000000e-01\n"
        "\t\t\t\t\t 2 \t  -1.00000000000000e+00\n"
        "\t\t\t trial objectives   1 \t   2.50000000000000e-01\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "");

    // Not a printed iteration, or level 2: silent.
    for (int lv : {2, 3}) {
        ls_problem q;
        setup_reject_then_half(q);
        solver_state.set.plevel = lv;
        solver_state.count.iter = lv == 3 ? 3 : 4;
        EXPECT_EQ(capture_streams([&] { q.run(); }).out, "");
    }
}

TEST_F(LineSearch, PenaltyTermAloneWithoutObjectives)
{
    ls_problem pb;
    pb.nobj = 0;
    pb.neq = 1;
    pb.neqn = 1;
    pb.build();
    pb.hsign[1] = -1.0;
    pb.merit_ref = 1.0;
    pb.cb.con = [](int, double) { return 0.1; };
    solver_state.set.plevel = 3;
    captured c = capture_streams([&] { pb.run(); });
    EXPECT_EQ(c.out,
              "\t\t\t directional deriv   \t  -1.00000000000000e+00\n"
              "\t\t\t trial number                                 1\n"
              "\t\t\t trial step          \t   1.00000000000000e+00\n"
              "\t\t\t trial point         \t   1.00000000000000e+00\n"
              "\t\t\t trial constraints  1 \t  -1.00000000000000e-01\n"
              "\t\t\t trial penalty term \t   2.00000000000000e-01\n");
    EXPECT_EQ(pb.step, 1.0);
    EXPECT_EQ(pb.cs[1].value, -0.1);
    EXPECT_EQ(pb.psf, -0.2);
    EXPECT_EQ(pb.SNECV, 0.1);
    EXPECT_EQ(pb.fmax, 0.0);
    EXPECT_EQ(pb.merit_ref, 0.2);
    EXPECT_EQ(solver_state.count.ncallg, 1);
}

// Exact boundaries at t = 1: a constraint value of 0 and lhs == rhs pass;
// anything above, and NaN, is rejected (then t = 1/2 is accepted).
TEST_F(LineSearch, AcceptanceBoundariesAndNaN)
{
    struct tc {
        const char *name;
        double g_at_1, f_at_1, step;
    };
    const tc cases[] = {
        {"zero constraint, lhs == rhs", 0.0, 1.0, 1.0},
        {"NaN constraint", NaN, 1.0, 0.5},
        {"lhs just above rhs", 0.0, std::nextafter(1.0, 2.0), 0.5},
        {"NaN objective", 0.0, NaN, 0.5},
        {"positive constraint", 1e-300, 1.0, 0.5},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ls_problem pb;
        pb.nnl = 1;
        pb.nineq = 1;
        pb.build();
        pb.dir_deriv = -10.0; // 0.1 * dir_deriv = -1 exactly
        pb.merit_ref = 2.0;
        double g1 = c.g_at_1, f1 = c.f_at_1;
        pb.cb.con = [g1](int, double t) { return t == 1.0 ? g1 : -1.0; };
        pb.cb.obj = [f1](int, double t) { return t == 1.0 ? f1 : -100.0; };
        pb.run();
        EXPECT_EQ(pb.step, c.step);
        EXPECT_EQ(pb.fmax, c.step == 1.0 ? 1.0 : -100.0);
        EXPECT_EQ(solver_state.flag.iterating, 1);
        TearDown();
    }
}

// An objective that never decreases: the trial with t = 2^-51 is the last
// one, after which t = 2^-52 < epsmac ends the run with inform 4.
TEST_F(LineSearch, StepBelowMachinePrecision)
{
    ls_problem pb;
    pb.build();
    pb.fmax4 = 0.0;
    pb.merit_ref = 0.0;
    pb.cb.obj = [](int, double) { return 1.0; };
    pb.run();
    EXPECT_EQ(solver_state.count.ncallf, 52);
    EXPECT_EQ(pb.cb.calls.size(), 52u);
    EXPECT_EQ(pb.xnew[1], std::ldexp(1.0, -51));
    EXPECT_EQ(pb.step, std::ldexp(1.0, -52));
    EXPECT_EQ(solver_state.flag.inform, 4);
    EXPECT_EQ(solver_state.flag.iterating, 0);
    EXPECT_EQ(pb.x[1], 0.0);
    EXPECT_TRUE(pb.val_known_clear());
}

// Front list of linear inequalities: tested once, restarted at the
// rejecting position; at acceptance the linear constraints without a value
// at xnew are evaluated, the front entries tested at an earlier trial
// included, and a front entry that no longer holds there rejects the point.
TEST_F(LineSearch, FrontListOfLinearInequalities)
{
    struct tc {
        const char *name;
        bool g2_rejects; // else the objective rejects t = 1
        bool g1_fails_at_half;
        calls_t calls;
        double step;
    };
    const tc cases[] = {
        {"front rejects", true, false, {"g1", "g2", "g2", "f1", "g1", "g3"}, 0.5},
        {"objective rejects", false, false, {"g1", "g2", "f1", "f1", "g1", "g2", "g3"}, 0.5},
        {"earlier front entry fails at acceptance", true, true,
         {"g1", "g2", "g2", "f1", "g1", "g3", "f1", "g1", "g2", "g3"}, 0.25},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ls_problem pb;
        pb.nineq = 3;
        pb.build();
        // g1, g2 were left out of the correction problem; g3 was not.
        pb.lin_front = 2;
        pb.lin_list = {0, 1, 2, 0, 3, 0};
        pb.merit_ref = 1.0;
        bool g2r = c.g2_rejects, g1f = c.g1_fails_at_half;
        pb.cb.con = [g2r, g1f](int j, double t) {
            if (j == 1 && g1f && t == 0.5) return 1.0;
            return (j == 2 && g2r) ? t - 0.75 : -1.0;
        };
        pb.cb.obj = [g2r](int, double t) { return (!g2r && t == 1.0) ? 5.0 : 0.0; };
        pb.run();
        EXPECT_EQ(pb.cb.calls, c.calls);
        EXPECT_EQ(pb.step, c.step);
        EXPECT_EQ(pb.lin_front, 0);
        EXPECT_EQ(solver_state.count.ncallg, 0);
        EXPECT_EQ(solver_state.count.ncallf, (g2r ? 1 : 2) + (g1f ? 1 : 0));
        EXPECT_EQ(pb.val_save[1], -1.0);
        EXPECT_EQ(pb.val_save[3], -1.0);
        TearDown();
    }
}

// Linear mesh points: active ones and those of the front list are skipped;
// a rejecting one is reported and the scan restarts there.
TEST_F(LineSearch, LinearMeshPoints)
{
    ls_problem pb;
    pb.nineq = 3;
    pb.linmesh = 3;
    pb.build();
    pb.cs[1].active = 1;
    pb.lin_front = 1;
    pb.lin_list = {0, 2, 0, 3, 1, 0};
    pb.merit_ref = 1.0;
    pb.cb.con = [](int j, double t) { return j == 3 ? t - 0.75 : -1.0; };
    pb.run();
    EXPECT_EQ(pb.cb.calls, (calls_t{"g2", "g3", "g3", "f1", "g1", "g2", "g3"}));
    EXPECT_EQ(pb.ls_fail.kind, 2);
    EXPECT_EQ(pb.ls_fail.index, 3);
    EXPECT_EQ(pb.step, 0.5);
}

// After an objective rejection the objectives come first with mode_a = 1
// (the equalities then being evaluated for every objective position), and
// constraints first again with mode_a = 2.
TEST_F(LineSearch, ObjectivesFirstAfterObjectiveRejection)
{
    struct tc {
        int mode_a;
        calls_t calls;
        int ncallg;
    };
    const tc cases[] = {
        {1, {"g1", "g2", "f1", "f2", "g2", "f2", "g2", "f1", "g1"}, 5},
        {2, {"g1", "g2", "f1", "f2", "g1", "g2", "f2", "f1"}, 4},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.mode_a);
        SetUp();
        solver_state.set.mode_a = c.mode_a;
        ls_problem pb;
        pb.nnl = 1;
        pb.nineq = 1;
        pb.neq = 1;
        pb.neqn = 1;
        pb.nobj = 2;
        pb.nobj_rows = 2;
        pb.build();
        pb.hsign[1] = -1.0;
        pb.merit_ref = 1.0;
        pb.cb.con = [](int j, double) { return j == 2 ? 0.1 : -1.0; };
        pb.cb.obj = [](int j, double t) { return (j == 2 && t == 1.0) ? 5.0 : 0.0; };
        pb.run();
        EXPECT_EQ(pb.cb.calls, c.calls);
        EXPECT_EQ(solver_state.count.ncallg, c.ncallg);
        EXPECT_EQ(solver_state.count.ncallf, 4);
        EXPECT_EQ(pb.step, 0.5);
        EXPECT_EQ(pb.cs[2].value, -0.1);
        EXPECT_EQ(pb.psf, -0.2);
        EXPECT_EQ(pb.SNECV, 0.1);
        EXPECT_EQ(pb.fmax, 0.0);
        EXPECT_EQ(pb.merit_ref, 0.2);
        EXPECT_EQ(pb.eval_list, (std::vector<int>{0, 1, 2, 1, 2, 0}));
        TearDown();
    }
}

// Straight-line mode: nonlinear and merit rejections return at once.
TEST_F(LineSearch, StraightLineMode)
{
    struct tc {
        const char *name;
        int reject; // 0 none, 1 constraint g2, 2 objective
        calls_t calls;
        int sl_ncon, sl_nobj, sl_cons_ok, sl_accepted, fail_kind;
    };
    const tc cases[] = {
        {"constraint rejects", 1, {"g2"}, 1, 0, 0, 0, 2},
        {"objective rejects", 2, {"g2", "g1", "f1"}, 2, 1, 1, 0, 9},
        {"accepted", 0, {"g2", "g1", "f1"}, 2, 1, 1, 1, 9},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solver_state.flag.straight = 1;
        solver_state.flag.sl_cons_ok = 1;
        ls_problem pb;
        pb.nnl = 2;
        pb.nineq = 2;
        pb.nlmesh = 2;
        pb.build();
        pb.eval_list[1] = 2;
        pb.eval_list[2] = 1;
        pb.merit_ref = 1.0;
        int r = c.reject;
        pb.cb.con = [r](int j, double) { return (r == 1 && j == 2) ? 1.0 : -1.0; };
        pb.cb.obj = [r](int, double) { return r == 2 ? 5.0 : 0.0; };
        pb.run();
        EXPECT_EQ(pb.cb.calls, c.calls);
        EXPECT_EQ(pb.step, 1.0);
        EXPECT_EQ(pb.sl_ncon, c.sl_ncon);
        EXPECT_EQ(pb.sl_nobj, c.sl_nobj);
        EXPECT_EQ(solver_state.flag.sl_cons_ok, c.sl_cons_ok);
        EXPECT_EQ(solver_state.flag.sl_accepted, c.sl_accepted);
        EXPECT_EQ(pb.ls_fail.kind, c.fail_kind);
        if (c.reject != 0) {
            EXPECT_EQ(pb.eval_list[1], 2); // no reordering
        }
        EXPECT_TRUE(pb.val_known_clear());
        TearDown();
    }
}

// Phase 1: the nonlinear inequalities are the objectives. A point where all
// of them are <= 0 ends phase 1 without a merit test; NaN counts as positive.
TEST_F(LineSearch, PhaseOne)
{
    struct tc {
        const char *name;
        double g1_at_1;
        double step;
        int iterating;
        calls_t calls;
    };
    const tc cases[] = {
        {"all satisfied", 0.0, 1.0, 0, {"g1", "g2"}},
        {"violated, merit passes", 0.5, 1.0, 1, {"g1", "g2"}},
        {"violated, merit fails", 2.0, 0.5, 0, {"g1", "g1", "g2"}},
        {"NaN", NaN, 0.5, 0, {"g1", "g1", "g2"}},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        solver_state.flag.inform = -1;
        ls_problem pb;
        pb.feasible = 0;
        pb.nnl = 2;
        pb.nineq = 2;
        pb.nobj = 2;
        pb.nobj_rows = 2;
        pb.build();
        pb.merit_ref = 1.0; // rhs at t = 1 is 0.9
        pb.fmax = 77.0;
        double g1 = c.g1_at_1;
        pb.cb.con = [g1](int j, double t) { return (j == 1 && t == 1.0) ? g1 : -1.0; };
        pb.run();
        EXPECT_EQ(pb.cb.calls, c.calls);
        EXPECT_EQ(solver_state.count.ncallg, (int)c.calls.size());
        EXPECT_EQ(pb.step, c.step);
        EXPECT_EQ(solver_state.flag.iterating, c.iterating);
        EXPECT_EQ(solver_state.flag.inform, -1);
        // phase 1 ends with x moved to the accepted point; otherwise x stays
        EXPECT_EQ(pb.x[1], c.iterating == 0 ? c.step : 0.0);
        EXPECT_EQ(pb.fmax, c.iterating == 0 ? 77.0 : 0.5);
        TearDown();
    }
}

// ls_fail names only mesh points of sequentially related sets.
TEST_F(LineSearch, FailingMeshPointReported)
{
    struct tc {
        const char *name;
        int reject; // confun index, or -j for objective j
        int kind, index;
    };
    const tc cases[] = {
        {"ordinary inequality", 1, 0, 0},
        {"inequality mesh point", 2, 2, 2},
        {"nonlinear equality", 3, 0, 0},
        {"ordinary objective", -1, 0, 0},
        {"objective mesh point", -2, 1, 2},
    };
    for (const tc &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ls_problem pb;
        pb.nnl = 2;
        pb.nlmesh = 1;
        pb.nineq = 2;
        pb.neq = 1;
        pb.neqn = 1;
        pb.nobj = 2;
        pb.nobj_rows = 2;
        pb.objmesh = 1;
        pb.build();
        pb.merit_ref = 10.0;
        int r = c.reject;
        // equality 3 keeps the signed value -0.5 except at the rejected trial
        pb.cb.con = [r](int j, double t) {
            if (j == r && t == 1.0) return 1.0;
            return j == 3 ? -0.5 : -1.0;
        };
        pb.cb.obj = [r](int j, double t) { return (-j == r && t == 1.0) ? 50.0 : 0.0; };
        pb.run();
        EXPECT_EQ(pb.step, 0.5);
        EXPECT_EQ(pb.ls_fail.kind, c.kind);
        EXPECT_EQ(pb.ls_fail.index, c.index);
        TearDown();
    }
}

} // namespace
