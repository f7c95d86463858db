// The robust variant's exchange rule for sequentially related sets: every
// mesh point that violates a constraint set (or exceeds the level of an
// objective set) at a left local maximum of its set at a rejected trial
// point joins the next active subset, not only the point that rejected it.
//
// First on one line search and the subset update after it, with the points
// that must join; then on whole solves, where the rule decides how many
// iterations a set needs against the same rows given as ordinary functions,
// every accepted iterate must be feasible on the whole mesh, and the optimum
// must be the independent reference's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "korva_internal.h"
#include "mesh_problems.h"

namespace {

// ------------------------------------------------------- one line search

// One variable x and a linear set of nine points g_i(x) = b_i + a_i x,
// searched from x = 0 along d = 1 with the objective f = -x. At x = 0 and
// at the accepted step 1/4 the set decreases along the mesh, so its only
// left local maximum is point 1. At the full step its values are
//   -0.1 0.15 0.4 0.2 0.0 0.25 0.5 0.3 0.1
// with violating local maxima at points 3 and 7; point 2 rejects that trial
// (the first violated point of the scan) and point 3 the next one (t = 1/2).
const double set_b[10] = {0, -0.1, -0.2, -0.3, -0.4, -0.5, -0.6, -0.7, -0.8, -0.9};
const double set_a[10] = {0, 0.0, 0.35, 0.7, 0.6, 0.5, 0.85, 1.2, 1.1, 1.0};

struct exchange_log {
    int confun_calls = 0;
};

void set_confun(int, int j, double *x, double *out, void *ud)
{
    static_cast<exchange_log *>(ud)->confun_calls++;
    *out = set_b[j] + set_a[j] * x[0];
}
void set_objfun(int, int, double *x, double *out, void *) { *out = -x[0]; }
void no_grad(int, int, double *, double *g, korva_fun, void *) { g[0] = 0.0; }

struct one_search {
    static constexpr int m = 9;
    solve_state st{};
    con_rec *cs = make_cons(m, 1);
    obj_rec *os = make_objs(1, 1);
    int nmesh[2] = {0, m};
    exchange_log log;
    double step = 0.0;

    explicit one_search(int robust)
    {
        st.set.robust = robust;
        st.set.nineq = m;
        st.set.ncsrl = 1;
        st.set.mode_a = 1;
        st.set.plevel = 0;
        st.set.pfreq = 1;
        st.set.epsmac = std::ldexp(1.0, -51);
        st.set.infbnd = 1e10;
        st.set.outfile = stdout;
        for (int k = 1; k <= m; k++) cs[k].value = set_b[k];
        os[1].value = 0.0;
    }
    ~one_search()
    {
        free_cons(m, cs);
        free_objs(1, os);
    }

    // The line search, then (unless it asks for a new direction at x) the
    // active subsets of the next iteration.
    void run()
    {
        int nclist = m, sl_ncon = 0, sl_nobj = 0, lin_front = 0;
        std::vector<int> con_list(m + 2), lin_list(m + 2), eval_list(3, 0), val_known(3, 0),
            ph1_map(3, 1), marks(m + 2, 0);
        for (int k = 1; k <= m; k++) {
            con_list[k] = k;
            lin_list[m + 2 - k] = k;
        }
        eval_list[1] = 1;
        double fmax4 = 0.0, merit_ref = 0.0, fmax = 0.0, psf = 0.0, SNECV = 0.0;
        std::vector<double> xnew(3, 0.0), x(3, 0.0), d(3, 0.0), dtilde(3, 0.0),
            val_save(m + 3, 0.0), P(2, 0.0), hsign(2, 1.0);
        d[1] = 1.0;
        ls_fail_rec ls_fail{0, 0};
        // One variable, one objective, the m linear inequalities of one set.
        dims dm{};
        dm.nparam = 1;
        dm.nobj = 1;
        dm.nobj_rows = 1;
        dm.linmesh = m;
        dm.ncon = m;
        dm.nclist = nclist;
        dm.feasible = 1;
        dm.nmesh = nmesh;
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
        it.dir_deriv = -1.0;
        it.SNECV = SNECV;
        eval_lists ev{};
        ev.eval_list = eval_list.data();
        ev.lin_list = lin_list.data();
        ev.lin_front = lin_front;
        ev.val_known = val_known.data();
        ev.con_list = con_list.data();
        ev.ph1_map = ph1_map.data();
        ev.front_marks = marks.data();
        ev.val_save = val_save.data();
        ev.sl_ncon = sl_ncon;
        ev.sl_nobj = sl_nobj;
        ev.ls_fail = ls_fail;
        const callbacks cb{set_objfun, set_confun, no_grad, no_grad, &log};
        int outcome = line_search(st, dm, pr, it, ev, cb);
        step = it.step;
        ASSERT_EQ(outcome, 0);
        if (st.flag.exchange_pending) return;
        x[1] = xnew[1];
        update_active_sets(st, dm, pr, it, ev, cb);
    }

    std::vector<int> active() const
    {
        std::vector<int> a;
        for (int k = 1; k <= m; k++)
            if (cs[k].active) a.push_back(k);
        return a;
    }
};

TEST(SetExchange, ViolatingLocalMaximaOfARejectedTrialJoinTheSubset)
{
    one_search classic(0), robust(1);
    classic.run();
    robust.run();
    // Both accept the same point, t = 1/4, where the set is feasible.
    EXPECT_EQ(classic.step, 0.25);
    EXPECT_EQ(robust.step, 0.25);
    for (int k = 1; k <= one_search::m; k++) EXPECT_LE(robust.cs[k].value, 0.0) << k;
    // Classic: the local maximum at the new point and the point that
    // rejected the last trial.
    EXPECT_EQ(classic.active(), (std::vector<int>{1, 3}));
    // Robust: also both points that rejected a trial (2 and 3) and the
    // violating local maxima of the full step (3 and 7); point 5, a local
    // maximum there that does not violate, stays out.
    EXPECT_EQ(robust.active(), (std::vector<int>{1, 2, 3, 7}));
    EXPECT_EQ(robust.st.count.nxi, 4);
    for (int k = 1; k <= one_search::m; k++) EXPECT_EQ(robust.cs[k].peak, 0) << k;
    // The look at the whole set costs one evaluation of each point not
    // evaluated at the full step: points 3..9 (the scan stopped at 2).
    EXPECT_EQ(robust.log.confun_calls, classic.log.confun_calls + 7);
}

// With a re-solve left in the iteration, the rejected full step ends the
// search at once: no step is taken, and the flagged points wait for the
// direction computed again at x.
TEST(SetExchange, RejectedFullStepAsksForTheDirectionAgain)
{
    one_search robust(1);
    robust.st.flag.exchange_left = 1;
    robust.run();
    EXPECT_EQ(robust.st.flag.exchange_pending, 1);
    EXPECT_EQ(robust.step, 1.0);
    std::vector<int> flagged;
    for (int k = 1; k <= one_search::m; k++)
        if (robust.cs[k].peak) flagged.push_back(k);
    EXPECT_EQ(flagged, (std::vector<int>{2, 3, 7}));
    // The point 2 that rejected, the rest of the set once: nothing else.
    EXPECT_EQ(robust.log.confun_calls, one_search::m);

    // None left: the search halves the step as the classic one does.
    one_search spent(1);
    spent.run();
    EXPECT_EQ(spent.st.flag.exchange_pending, 0);
    EXPECT_EQ(spent.step, 0.25);
}

// ------------------------------------------------------------ whole solves

// Largest constraint value of every iterate of the real problem, on the
// whole mesh (not only the subset the solver looked at).
void track_feasibility(mesh_problem &p, const double *x, bool phase1)
{
    if (phase1) return;
    double worst = -INFINITY;
    for (int j = 1; j <= mesh_ncon(p); j++) worst = std::max(worst, p.eval(&p, 1, j, x, nullptr));
    p.probe.push_back(worst);
}

struct solve_case {
    const char *name;
    mesh_problem (*make)(int);
    int m;
    int nonmono;     // middle digit of mode
    double ratio;    // iterations of the sets at most ratio * those of the rows
};

const solve_case solve_cases[] = {
    // A linear set (the case that crawled), and the same rows declared as a
    // nonlinear set, held to the linear rows' count (with the monotone line
    // search that one still needs several times as many).
    {"tan", make_tan, 5000, 0, 2.0},
    {"tan", make_tan, 5000, 1, 2.0},
    {"tan_nl", make_tan_nonlinear, 5000, 1, 2.5},
    {"watson2", make_watson2, 1000, 0, 2.0},
    // Objective sets, and an objective set with linear constraint sets.
    {"cheb", make_cheb, 1000, 0, 2.5},
    {"fir", make_fir, 1000, 1, 2.0},
    {"fir_peak", make_fir_peak, 1000, 0, 2.5},
    {"fir_peak", make_fir_peak, 1000, 1, 2.5},
};

TEST(SetExchange, SetsConvergeNearTheRowsCountFeasibleAtEveryIterate)
{
    for (const solve_case &c : solve_cases) {
        SCOPED_TRACE(std::string(c.name) + " nonmonotone " + std::to_string(c.nonmono));
        mesh_problem p = c.make(c.m);
        p.mode = p.mode / 100 * 100 + 10 * c.nonmono + p.mode % 10;
        mesh_reference ref = reference_for(p);
        ASSERT_TRUE(ref.ok);

        // The rows: the linear rows for tan_nl, whose nonlinear rows the
        // method treats as a much harder problem.
        mesh_problem rows_p = std::string(c.name) == "tan_nl" ? make_tan(c.m) : c.make(c.m);
        rows_p.mode = p.mode;
        mesh_outcome rows = solve_mesh(rows_p, false, 2000, 1e-10, 0, true);
        ASSERT_EQ(rows.inform, 0);

        p.observe = track_feasibility;
        mesh_outcome sets = solve_mesh(p, true, 2000, 1e-10, 0, true);
        ASSERT_EQ(sets.inform, 0);
        EXPECT_LE(sets.iterations, c.ratio * rows.iterations)
            << "sets " << sets.iterations << " rows " << rows.iterations;
        double tol = 1e-9 * std::max(1.0, std::fabs(ref.value));
        EXPECT_NEAR(sets.objective, ref.value, tol);
        EXPECT_LE(sets.max_con, 1e-12);
        // Feasible up to rounding: the points of the subset hold their rows
        // of the subproblem, whose solution meets them to a few ulps.
        ASSERT_FALSE(p.probe.empty());
        EXPECT_LE(*std::max_element(p.probe.begin(), p.probe.end()), 1e-12);
    }
}

// Without the rule the linear set crawls: one mesh point per rejected trial.
TEST(SetExchange, TheClassicMethodCrawlsOnTheSameLinearSet)
{
    mesh_problem a = make_tan(3000), b = make_tan(3000);
    mesh_outcome classic = solve_mesh(a, true, 3000, 1e-10, 0, false);
    EXPECT_EQ(last_solve_state().count.exchange_resolves, 0);
    mesh_outcome robust = solve_mesh(b, true, 3000, 1e-10, 0, true);
    // The robust solve computed directions again after rejected full steps.
    EXPECT_GT(last_solve_state().count.exchange_resolves, 0);
    ASSERT_EQ(classic.inform, 0);
    ASSERT_EQ(robust.inform, 0);
    EXPECT_NEAR(classic.objective, robust.objective, 1e-12);
    EXPECT_GT(classic.iterations, 5 * robust.iterations)
        << "classic " << classic.iterations << " robust " << robust.iterations;
}

} // namespace
