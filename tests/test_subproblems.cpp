// The direction subproblems (d0 and its correction, d1) and the least-squares
// multiplier estimate of the nonlinear equalities, on small hand-built
// problems whose solutions and multipliers are derived by hand from the KKT
// conditions of each quadratic program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures.h"
#include "korva_internal.h"

namespace {

// est_mult with its storage spelled out.
void est_mult(solve_state &st, int nparam, int neqn, int *qpfail, double infbnd,
              double **work_mat, double *c, con_rec *cs, double *hvec, double *lo, double *hi,
              double *psmu, double *qmat, double *lam)
{
    dims dm{};
    dm.nparam = nparam;
    dm.neqn = neqn;
    st.set.infbnd = infbnd;
    hess_work hw{};
    hw.est_mat = work_mat;
    hw.hvec = hvec;
    hw.psmu = psmu;
    hw.est_qmat = qmat;
    hw.est_lam = lam;
    est_mult_call e{c, lo, hi, *qpfail};
    ::est_mult(st, dm, cs, hw, e);
    *qpfail = e.qpfail;
}

constexpr double kTol = 1e-10;

// Work arrays and records of one small problem, sized as the main loop and
// the entry point size them.
struct Problem {
    int np, nobj, ncon;
    var_rec vars{};
    obj_rec *os;
    con_rec *cs;
    double **hess;
    dir_store qp{};
    double *dout, *d, *grdpsf;

    Problem(int np_, int nobj_, int nobj_rows, int ncon_, int nineq)
        : np(np_), nobj(nobj_), ncon(ncon_)
    {
        reset_solver_state();
        solver_state.set.nineq = nineq;
        // One row to start with: the subproblems grow the storage.
        (void)nobj_rows;
        dir_store_init(solver_state, qp, np, 1, ncon + nobj, nobj, std::max(np + 1, ncon), ncon);
        hess = make_dm(np, np);
        set_diag(np, 1.0, hess);
        dout = make_dv(np + 1);
        d = make_dv(np + 1);
        grdpsf = make_dv(np);

        vars.x = make_dv(np + 1);
        vars.xlow = make_dv(np);
        vars.xupp = make_dv(np);
        vars.mult = make_dv(np + 1);
        for (int i = 1; i <= np; i++) {
            vars.xlow[i] = -10.0;
            vars.xupp[i] = 10.0;
        }
        os = make_objs(nobj, np);
        cs = make_cons(ncon, np);
    }
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;
    ~Problem()
    {
        free_objs(nobj, os);
        free_test_cons(ncon, cs);
        free_dv(vars.x);
        free_dv(vars.xlow);
        free_dv(vars.xupp);
        free_dv(vars.mult);
        free_dm(np, hess);
        for (double *v : {dout, d, grdpsf}) free_dv(v);
        dir_store_free(solver_state, qp);
    }

    void obj(int k, double value, std::vector<double> g)
    {
        os[k].value = value;
        for (int i = 1; i <= np; i++) os[k].grad[i] = g[i - 1];
    }
    void con(int k, double value, std::vector<double> g)
    {
        cs[k].value = value;
        for (int i = 1; i <= np; i++) cs[k].grad[i] = g[i - 1];
    }
    // The QP list: constraint indices, then objective indices.
    void list(std::vector<int> cons, std::vector<int> objs)
    {
        int p = 1;
        for (int k : cons) qp.list[p++] = k;
        for (int k : objs) qp.list[p++] = k;
    }
    void sentinels(double v)
    {
        for (int k = 1; k <= nobj; k++) os[k].mult = os[k].mult2 = v;
        for (int k = 1; k <= ncon; k++) cs[k].mult = v;
        for (int i = 1; i <= np + 1; i++) vars.mult[i] = v;
    }

    // qp_d0 with the sizes the search direction derives from the list.
    int d0(int nf_list, int nf_rows, int ng_list, int nnl, int neq, int neqn,
           double fref, int objmesh = 0, int linmesh = 0, int nlmesh = 0,
           int nl_last = -1, int feasible = 1, double margin = 0.0,
           int corr = 0)
    {
        int nvars = nf_rows > 1 ? np + 1 : np;
        int rows = nf_rows > 1 ? nf_rows + ng_list : ng_list;
        if (nl_last < 0) nl_last = nnl;
        dims dm{};
        dm.nparam = np;
        dm.objmesh = objmesh;
        dm.neq = neq;
        dm.neqn = neqn;
        dm.linmesh = linmesh;
        dm.nlmesh = nlmesh;
        dm.nnl = nnl;
        dm.feasible = feasible;
        problem_recs pr{&vars, cs, os, nullptr};
        iterate it{};
        it.d = d;
        it.grdpsf = grdpsf;
        qp_d0_call c{nvars, nf_list, nf_rows, nl_last, ng_list, nvars + rows,
                     fref, margin, corr, nullptr, dout, -1};
        qp_d0(solver_state, dm, pr, it, qp, hess, c);
        return c.qpfail;
    }
};

// Stationarity of the d0 program in the sign conventions of the read-back:
//   hess*delta + c - grdpsf + sum_k mult_k grad f_k + sum_k mult_k grad g_k
//   + var mult = 0,
// with c the caller's linear term, and for the level variable
//   sum_k (mult_k + 2 mult2_k) = 1 (absolute-value mode: lambda+ + lambda-).
void expect_d0_stationary(const Problem &p, const std::vector<double> &c_in,
                          int nf_rows, bool absval,
                          const std::vector<int> &objs,
                          const std::vector<int> &cons)
{
    for (int i = 1; i <= p.np; i++) {
        double r = c_in[i - 1] - p.grdpsf[i] + p.vars.mult[i];
        for (int j = 1; j <= p.np; j++) r += p.hess[i][j] * p.dout[j];
        if (nf_rows == 1) r += p.os[1].grad[i];
        for (int k : objs) r += p.os[k].mult * p.os[k].grad[i];
        for (int k : cons) r += p.cs[k].mult * p.cs[k].grad[i];
        EXPECT_NEAR(r, 0.0, 1e-9) << "component " << i;
    }
    if (nf_rows > 1) {
        double s = 0.0;
        for (int k : objs) s += p.os[k].mult + (absval ? 2.0 * p.os[k].mult2 : 0.0);
        EXPECT_NEAR(s, 1.0, 1e-9);
        EXPECT_EQ(p.vars.mult[p.np + 1], 0.0);
    }
}

// --------------------------------------------------------------- qp_d0

// min 1/2|delta|^2 + t,  t >= delta1 + delta2,  t >= -delta1 + delta2,
// t >= -3, -1 + delta1 <= 0, delta2 >= -0.6.
// Solution delta = (0, -0.6), t = -0.6, objective multipliers 1/2, 1/2,
// lower bound of delta2 with multiplier 0.4 (reported as -0.4).
TEST(QpD0, MinimaxSplitMultipliersAndLowerBound)
{
    Problem p(2, 3, 3, 1, 1);
    p.obj(1, 0.0, {1.0, 1.0});
    p.obj(2, 0.0, {-1.0, 1.0});
    p.obj(3, -3.0, {0.0, 0.0});
    p.con(1, -1.0, {1.0, 0.0});
    p.vars.xlow[2] = -0.6;
    p.list({1}, {1, 2, 3});
    p.sentinels(7.0);

    ASSERT_EQ(p.d0(3, 3, 1, 0, 0, 0, 0.0), 0);
    EXPECT_NEAR(p.dout[1], 0.0, kTol);
    EXPECT_NEAR(p.dout[2], -0.6, kTol);
    EXPECT_NEAR(p.dout[3], -0.6, kTol);
    EXPECT_NEAR(p.os[1].mult, 0.5, kTol);
    EXPECT_NEAR(p.os[2].mult, 0.5, kTol);
    EXPECT_EQ(p.os[3].mult, 0.0);
    EXPECT_EQ(p.cs[1].mult, 0.0);
    EXPECT_EQ(p.vars.mult[1], 0.0);
    EXPECT_NEAR(p.vars.mult[2], -0.4, kTol);  // lower bound: negative
    EXPECT_EQ(p.vars.mult[3], 0.0);
    // mult2 is written only in the absolute-value mode.
    EXPECT_EQ(p.os[1].mult2, 7.0);
    expect_d0_stationary(p, {0.0, 0.0}, 3, false, {1, 2, 3}, {1});
    // Full linear term handed back: -grdpsf, and 1 for the level.
    EXPECT_EQ(p.qp.lin[1], 0.0);
    EXPECT_EQ(p.qp.lin[3], 1.0);
    // Bounds of the program.
    EXPECT_EQ(p.qp.lo[2], -0.6);
    EXPECT_EQ(p.qp.hi[1], 10.0);
    EXPECT_EQ(p.qp.lo[3], -1.0e10);
    EXPECT_EQ(p.qp.hi[3], 1.0e10);
}

// hess = diag(2, 1), x = (1, 2) with the upper bound of x2 at 2.3:
// min delta1^2 + 1/2 delta2^2 + t,  t >= delta1 - 0.5,  t >= -delta2,
// 0.1 - delta1 <= 0,  delta2 <= 0.3   (fref = 0.5).
// Solution delta = (0.1, 0.3), t = -0.3; objective 2 alone (multiplier 1),
// constraint multiplier 0.2, upper bound of delta2 with 0.7 (positive).
TEST(QpD0, ActiveConstraintAndUpperBound)
{
    Problem p(2, 2, 2, 1, 1);
    p.hess[1][1] = 2.0;
    p.vars.x[1] = 1.0;
    p.vars.x[2] = 2.0;
    p.vars.xupp[2] = 2.3;
    p.obj(1, 0.0, {1.0, 0.0});
    p.obj(2, 0.5, {0.0, -1.0});
    p.con(1, 0.1, {-1.0, 0.0});
    p.list({1}, {1, 2});

    ASSERT_EQ(p.d0(2, 2, 1, 0, 0, 0, 0.5), 0);
    EXPECT_NEAR(p.dout[1], 0.1, kTol);
    EXPECT_NEAR(p.dout[2], 0.3, kTol);
    EXPECT_NEAR(p.dout[3], -0.3, kTol);
    EXPECT_NEAR(p.os[1].mult, 0.0, kTol);
    EXPECT_NEAR(p.os[2].mult, 1.0, kTol);
    EXPECT_NEAR(p.cs[1].mult, 0.2, kTol);
    EXPECT_EQ(p.vars.mult[1], 0.0);
    EXPECT_NEAR(p.vars.mult[2], 0.7, kTol);  // upper bound: positive
    expect_d0_stationary(p, {0.0, 0.0}, 2, false, {1, 2}, {1});
    // The bounds of the step are taken relative to x.
    EXPECT_NEAR(p.qp.hi[2], 0.3, 1e-15);
    EXPECT_EQ(p.qp.lo[1], -11.0);
}

// Absolute-value mode, one objective f = -1 with gradient (1, 0), fref = |f|:
// hess = diag(0.5, 1): min 1/4 delta1^2 + 1/2 delta2^2 + t,
// t >= -2 + delta1 (row f), t >= -delta1 (row -f), 0.3 - delta2 <= 0,
// -5 + delta1 + delta2 <= 0. Solution delta = (1, 0.3), t = -1, with
// lambda+ = 0.25 and lambda- = 0.75, so mult = -0.5 and mult2 = 0.75; the
// constraint 0.3 - delta2 <= 0 holds with multiplier 0.3.
TEST(QpD0, AbsoluteValueModeMultipliers)
{
    Problem p(2, 1, 2, 2, 2);
    p.hess[1][1] = 0.5;
    p.obj(1, -1.0, {1.0, 0.0});
    p.con(1, -5.0, {1.0, 1.0});
    p.con(2, 0.3, {0.0, -1.0});
    p.list({1, 2}, {1});

    ASSERT_EQ(p.d0(1, 2, 2, 0, 0, 0, 1.0), 0);
    EXPECT_NEAR(p.dout[1], 1.0, kTol);
    EXPECT_NEAR(p.dout[2], 0.3, kTol);
    EXPECT_NEAR(p.dout[3], -1.0, kTol);
    EXPECT_NEAR(p.os[1].mult, -0.5, kTol);
    EXPECT_NEAR(p.os[1].mult2, 0.75, kTol);
    EXPECT_EQ(p.cs[1].mult, 0.0);
    EXPECT_NEAR(p.cs[2].mult, 0.3, kTol);
    expect_d0_stationary(p, {0.0, 0.0}, 2, true, {1}, {1, 2});
}

// One objective without absolute values: no level variable, no objective
// row, the gradient joins the linear term, no objective multiplier written.
// The penalty gradient is subtracted from the linear term.
TEST(QpD0, SingleObjectiveGoesIntoTheLinearTerm)
{
    Problem p(2, 1, 1, 0, 0);
    p.obj(1, 3.0, {1.0, -2.0});
    p.grdpsf[1] = 0.5;
    p.qp.lin[2] = 0.25;  // caller's part of the linear term
    p.list({}, {1});
    p.sentinels(7.0);

    ASSERT_EQ(p.d0(1, 1, 0, 0, 0, 0, 3.0), 0);
    // c = (0, 0.25) - (0.5, 0) + (1, -2) = (0.5, -1.75), delta = -c.
    EXPECT_NEAR(p.dout[1], -0.5, kTol);
    EXPECT_NEAR(p.dout[2], 1.75, kTol);
    EXPECT_EQ(p.qp.lin[1], 0.5);
    EXPECT_EQ(p.qp.lin[2], -1.75);
    EXPECT_EQ(p.os[1].mult, 7.0);
    EXPECT_EQ(p.os[1].mult2, 7.0);
    EXPECT_EQ(p.vars.mult[1], 0.0);
    EXPECT_EQ(p.vars.mult[2], 0.0);
    EXPECT_EQ(p.vars.mult[3], 7.0);  // only 1..nvars are written
}

// Margin placement. Five constraints, each bounding its own variable from
// above (gradient e_k, value 0), and a linear term -1 in every variable, so
// that delta_k equals the right-hand side sigma of row k, or 1 when the row
// is left out. Records: 1 nonlinear inequality, 2..3 linear inequalities,
// 4 nonlinear equality, 5 linear equality; the list 1..5 is read backwards,
// so list position j (from the end) is record 6 - j.
TEST(QpD0, MarginPlacement)
{
    struct Case {
        const char *what;
        int feasible, nl_last, corr;
        std::vector<double> delta;
    };
    const double mg = -0.25;
    const Case cases[] = {
        // j = 2 (nonlinear equality) and j > ng_list - nl_last = 4 (record 1)
        {"d0 program", 1, 1, 0, {mg, 0, 0, mg, 0}},
        {"correction", 1, 1, 1, {mg, 0, 0, mg, 0}},
        // nl_last = 3 extends the margin to positions 3..5
        {"nl_last 3", 1, 3, 1, {mg, mg, mg, mg, 0}},
        // nl_last = 0: positions neq < j <= 5 get none
        {"nl_last 0", 1, 0, 1, {0, 0, 0, mg, 0}},
        // phase 1: no margin at all
        {"phase 1", 0, 3, 1, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Problem p(5, 0, 0, 5, 3);
        for (int k = 1; k <= 5; k++) {
            std::vector<double> g(5, 0.0);
            g[k - 1] = 1.0;
            p.con(k, 0.0, g);
            p.grdpsf[k] = 1.0;
        }
        p.list({1, 2, 3, 4, 5}, {});
        p.sentinels(7.0);
        ASSERT_EQ(p.d0(0, 0, 5, 1, 2, 1, 0.0, 0, 0, 0, c.nl_last, c.feasible,
                       mg, c.corr),
                  0);
        for (int k = 1; k <= 5; k++) EXPECT_NEAR(p.dout[k], c.delta[k - 1], kTol) << k;
        if (c.corr == 1) {
            // the correction reads nothing back
            for (int k = 1; k <= 5; k++) EXPECT_EQ(p.cs[k].mult, 7.0);
            for (int i = 1; i <= 6; i++) EXPECT_EQ(p.vars.mult[i], 7.0);
        } else {
            // multiplier of row k is 1 - delta_k (stationarity)
            for (int k = 1; k <= 5; k++)
                EXPECT_NEAR(p.cs[k].mult, 1.0 - c.delta[k - 1], kTol) << k;
            for (int i = 1; i <= 5; i++) EXPECT_EQ(p.vars.mult[i], 0.0);
        }
    }
}

// Robust mode: the margin of a nonlinear inequality is a distance in x, so
// its row asks for margin * min(1, |grad g|); other rows and the classic
// method ask for the margin itself. One nonlinear inequality (record 1,
// gradient scale * e_1) pulled against by grdpsf: delta_1 = sigma / scale.
TEST(QpD0, RobustMarginIsScaledByTheGradientNorm)
{
    struct Case {
        double scale;
        int robust;
        double delta1;
    };
    const double mg = -0.25;
    const Case cases[] = {
        {0.1, 1, mg},          // sigma = mg * 0.1
        {0.1, 0, mg / 0.1},    // sigma = mg
        {10.0, 1, mg / 10.0},  // sigma = mg * min(1, 10)
        {10.0, 0, mg / 10.0},
        {1.0, 1, mg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " robust " + std::to_string(c.robust));
        Problem p(2, 0, 0, 1, 1);
        solver_state.set.robust = c.robust;
        p.con(1, 0.0, {c.scale, 0.0});
        p.grdpsf[1] = 10.0;
        p.list({1}, {});
        ASSERT_EQ(p.d0(0, 0, 1, 1, 0, 0, 0.0, 0, 0, 0, 1, 1, mg, 1), 0);
        EXPECT_NEAR(p.dout[1], c.delta1, 1e-12);
        EXPECT_NEAR(p.dout[2], 0.0, 1e-12);
        solver_state.set.robust = 0;
    }
}

// The correction: bounds shifted by d, the caller's linear term kept, no
// multiplier written anywhere.
TEST(QpD0, CorrectionShiftsBoundsAndWritesNoMultipliers)
{
    Problem p(2, 2, 2, 1, 1);
    p.obj(1, 0.0, {1.0, 0.0});
    p.obj(2, 0.0, {-1.0, 0.0});
    p.con(1, -1.0, {0.0, 1.0});
    p.vars.xupp[2] = 0.5;
    p.d[1] = 0.2;
    p.d[2] = 0.4;
    p.qp.lin[2] = -3.0;  // pulls delta2 up against its shifted bound 0.1
    p.list({1}, {1, 2});
    p.sentinels(7.0);

    ASSERT_EQ(p.d0(2, 2, 1, 0, 0, 0, 0.0, 0, 0, 0, -1, 1, 0.0, 1), 0);
    EXPECT_DOUBLE_EQ(p.qp.lo[1], -10.2);
    EXPECT_EQ(p.qp.hi[2], 0.5 - 0.4);
    EXPECT_NEAR(p.dout[1], 0.0, kTol);
    EXPECT_NEAR(p.dout[2], 0.1, kTol);
    EXPECT_NEAR(p.dout[3], 0.0, kTol);
    for (int k = 1; k <= 2; k++) {
        EXPECT_EQ(p.os[k].mult, 7.0);
        EXPECT_EQ(p.os[k].mult2, 7.0);
    }
    EXPECT_EQ(p.cs[1].mult, 7.0);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(p.vars.mult[i], 7.0);
}

// Sequentially related sets: inactive mesh points get no row, and the
// multipliers of constraint records 1..ng_list and objective records
// 1..nf_list are cleared first; without sets, unselected records keep theirs.
TEST(QpD0, MeshPointsAndMultiplierClearing)
{
    // Constraint 2 is a linear mesh point (nineq = 2, linmesh = 1) and
    // objective 3 an objective mesh point (objmesh = 1). Both would be
    // violated by the step if they had rows: con 2 is an all-zero row with a
    // positive value (no step satisfies it), objective 3 sits far above.
    for (int active : {0, 1}) {
        SCOPED_TRACE(active ? "mesh points active" : "mesh points inactive");
        Problem p(2, 3, 3, 2, 2);
        p.obj(1, 0.0, {1.0, 1.0});
        p.obj(2, 0.0, {-1.0, 1.0});
        p.obj(3, 5.0, {0.0, 0.0});
        p.con(1, -1.0, {1.0, 0.0});
        p.con(2, active ? -2.0 : 1.0, {0.0, active ? 1.0 : 0.0});
        p.cs[2].active = active;
        p.os[3].active = active;
        solver_state.count.nomega = active;
        solver_state.count.nxi = active;
        p.vars.xlow[2] = -0.6;
        p.list({1, 2}, {1, 2, 3});
        p.sentinels(7.0);
        ASSERT_EQ(p.d0(3, 3, 2, 0, 0, 0, 0.0, 1, 1, 0), 0);
        EXPECT_EQ(p.cs[2].mult, 0.0);
        if (active) {
            // t >= 5 - fref: objective 3 alone decides the level.
            EXPECT_NEAR(p.dout[3], 5.0, kTol);
            EXPECT_NEAR(p.os[3].mult, 1.0, kTol);
            EXPECT_NEAR(p.dout[2], 0.0, kTol);
        } else {
            EXPECT_NEAR(p.dout[2], -0.6, kTol);
            EXPECT_NEAR(p.dout[3], -0.6, kTol);
            EXPECT_EQ(p.os[3].mult, 0.0);
            EXPECT_EQ(p.os[3].mult2, 0.0);
            EXPECT_NEAR(p.os[1].mult, 0.5, kTol);
        }
        EXPECT_EQ(p.cs[1].mult, 0.0);
    }
    {
        // No sets: constraint 2 is not in the list and keeps its multiplier.
        Problem p(2, 2, 2, 2, 2);
        p.obj(1, 0.0, {1.0, 0.0});
        p.obj(2, 0.0, {-1.0, 0.0});
        p.con(1, -1.0, {1.0, 0.0});
        p.list({1}, {1, 2});
        p.sentinels(7.0);
        ASSERT_EQ(p.d0(2, 2, 1, 0, 0, 0, 0.0), 0);
        EXPECT_EQ(p.cs[1].mult, 0.0);
        EXPECT_EQ(p.cs[2].mult, 7.0);
        EXPECT_NEAR(p.os[1].mult + p.os[2].mult, 1.0, kTol);
    }
}

// Correction in the absolute-value mode with an objective set: the list
// holds the ordinary objective 1 (never flagged active) and the active mesh
// point 2. Both get rows, so both must get their mirrored rows p = 2 rows
// below. With hess = 4I: min 2|delta|^2 + t, t >= |-0.5 + delta1|,
// t >= |0.3 + delta2| has the solution t = 0.275, delta = (0.225, -0.025)
// (the row -f1 and the row f2 active). Without the row -f1 the answer would
// be delta = (0, -0.25).
TEST(QpD0, CorrectionAbsoluteValueWithObjectiveSet)
{
    Problem p(2, 2, 4, 0, 0);
    set_diag(2, 4.0, p.hess);
    p.obj(1, -0.5, {1.0, 0.0});
    p.obj(2, 0.3, {0.0, 1.0});
    p.os[2].active = 1;
    p.list({}, {1, 2});
    ASSERT_EQ(p.d0(2, 4, 0, 0, 0, 0, 0.0, 1, 0, 0, -1, 1, 0.0, 1), 0);
    EXPECT_NEAR(p.dout[1], 0.225, kTol);
    EXPECT_NEAR(p.dout[2], -0.025, kTol);
    EXPECT_NEAR(p.dout[3], 0.275, kTol);
}

// A failing solve changes no record.
TEST(QpD0, FailureWritesNoMultipliers)
{
    Problem p(1, 2, 2, 2, 2);
    p.obj(1, 0.0, {1.0});
    p.obj(2, 0.0, {-1.0});
    p.con(1, 1.0, {0.0});  // 1 <= 0 with a zero gradient: inconsistent
    p.con(2, -1.0, {1.0});
    p.list({1, 2}, {1, 2});
    p.sentinels(7.0);
    int qpfail = p.d0(2, 2, 2, 0, 0, 0, 0.0);
    EXPECT_GE(qpfail, 10);
    EXPECT_EQ(p.cs[1].mult, 7.0);
    EXPECT_EQ(p.os[1].mult, 7.0);
    EXPECT_EQ(p.vars.mult[1], 7.0);
}

// --------------------------------------------------------------- qp_d1

struct D1Case {
    int nobj, nobj_rows, nnl, neq, neqn, nclist, linmesh, nlmesh, nonmono;
};

int run_d1(Problem &p, const D1Case &c, double fmax)
{
    int qpfail = -1;
    dims dm{};
    dm.nparam = p.np;
    dm.nobj = c.nobj;
    dm.nobj_rows = c.nobj_rows;
    dm.nnl = c.nnl;
    dm.neq = c.neq;
    dm.neqn = c.neqn;
    dm.nclist = c.nclist;
    dm.linmesh = c.linmesh;
    dm.nlmesh = c.nlmesh;
    problem_recs pr{&p.vars, p.cs, p.os, nullptr};
    iterate it{};
    it.d = p.d;
    it.grdpsf = p.grdpsf;
    it.fmax = fmax;
    solver_state.set.nonmono = c.nonmono;
    qp_d1(solver_state, dm, pr, it, p.qp, p.dout, &qpfail);
    return qpfail;
}

// Nonmonotone variant: min 1.5|delta|^2 + gamma, nonlinear 0 - delta1 <=
// gamma, linear -0.1 + delta1 <= 0 (no gamma). Solution delta = (0.1, 0),
// gamma = -0.1; multipliers 1 (nonlinear) and 0.7 (linear). Records are
// handled in descending order, so row 1 is the linear one.
TEST(QpD1, GammaOnlyInNonlinearRows)
{
    Problem p(2, 1, 1, 2, 2);
    p.obj(1, 100.0, {50.0, 50.0});  // plays no part in this variant
    p.con(1, 0.0, {-1.0, 0.0});
    p.con(2, -0.1, {1.0, 0.0});
    p.d[1] = 5.0;  // d0, not used either
    ASSERT_EQ(run_d1(p, {1, 1, 1, 0, 0, 2, 0, 0, 1}, 100.0), 0);
    EXPECT_NEAR(p.dout[1], 0.1, kTol);
    EXPECT_NEAR(p.dout[2], 0.0, kTol);
    EXPECT_NEAR(p.dout[3], -0.1, kTol);
    EXPECT_NEAR(p.qp.lam[1], 0.7, kTol);
    EXPECT_NEAR(p.qp.lam[2], 1.0, kTol);
    EXPECT_EQ(p.qp.lin[1], 0.0);
    EXPECT_EQ(p.qp.lin[3], 1.0);
    EXPECT_EQ(p.qp.qmat[1], 3.0);  // the quadratic term's (1,1) element
    // no mesh points: no d1_flag is touched despite positive multipliers
    EXPECT_EQ(p.cs[1].d1_flag, 0);
    EXPECT_EQ(p.cs[2].d1_flag, 0);
}

// Monotone variant with a linear and a nonlinear equality (records 2 and 1):
// min 0.05|delta|^2 - 0.1 d0'delta + gamma with d0 = (0, 5):
//   linear equality  0.2 - delta2 = 0                 (equality row, first)
//   nonlinear eq.   -1 + delta1 <= gamma
//   objective        0 + (grad f - grdpsf)'delta - 0 <= gamma, with
//                    grad f = (-0.5, 0), grdpsf = (0.5, 0): -delta1 <= gamma.
// Solution delta = (0.5, 0.2), gamma = -0.5; multipliers 0.475 (nonlinear
// equality) and 0.525 (objective row). As an inequality the linear equality
// would let delta2 run to 5.
TEST(QpD1, MonotoneEqualitiesAndObjectiveRow)
{
    Problem p(2, 1, 1, 2, 0);
    p.obj(1, 0.0, {-0.5, 0.0});
    p.grdpsf[1] = 0.5;
    p.con(1, -1.0, {1.0, 0.0});
    p.con(2, 0.2, {0.0, -1.0});
    p.d[2] = 5.0;
    ASSERT_EQ(run_d1(p, {1, 1, 0, 2, 1, 2, 0, 0, 0}, 0.0), 0);
    EXPECT_NEAR(p.dout[1], 0.5, kTol);
    EXPECT_NEAR(p.dout[2], 0.2, kTol);
    EXPECT_NEAR(p.dout[3], -0.5, kTol);
    EXPECT_NEAR(p.qp.lam[2], 0.475, kTol);
    EXPECT_NEAR(p.qp.lam[3], 0.525, kTol);
    EXPECT_NEAR(p.qp.lam[1], 0.1 * 0.2 - 0.1 * 5.0, kTol);  // equality row: either sign
    EXPECT_EQ(p.qp.lin[2], -0.5);
}

// Monotone variant, objective rows in the absolute-value mode and the single
// row of the case without objectives.
TEST(QpD1, AbsoluteValueAndNoObjective)
{
    {
        // f = -0.3, grad (1, 0), fmax = 0.3: gamma >= -0.6 + delta1 and
        // gamma >= -delta1: delta1 = 0.3, gamma = -0.3, lambda+ = 0.485,
        // lambda- = 0.515.
        Problem p(2, 1, 2, 0, 0);
        p.obj(1, -0.3, {1.0, 0.0});
        ASSERT_EQ(run_d1(p, {1, 2, 0, 0, 0, 0, 0, 0, 0}, 0.3), 0);
        EXPECT_NEAR(p.dout[1], 0.3, kTol);
        EXPECT_NEAR(p.dout[2], 0.0, kTol);
        EXPECT_NEAR(p.dout[3], -0.3, kTol);
        EXPECT_NEAR(p.qp.lam[1], 0.485, kTol);
        EXPECT_NEAR(p.qp.lam[2], 0.515, kTol);
    }
    {
        // No objective: grdpsf'delta + gamma + fmax >= 0 with grdpsf = (1, 0),
        // fmax = 2: delta1 = 10, gamma = -12.
        Problem p(2, 0, 0, 0, 0);
        p.grdpsf[1] = 1.0;
        ASSERT_EQ(run_d1(p, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2.0), 0);
        EXPECT_NEAR(p.dout[1], 10.0, 1e-9);
        EXPECT_NEAR(p.dout[2], 0.0, kTol);
        EXPECT_NEAR(p.dout[3], -12.0, 1e-9);
        EXPECT_NEAR(p.qp.lam[1], 1.0, kTol);
    }
}

// d1_flag with constraint mesh points: record 1 is a nonlinear mesh point,
// records 3..5 linear mesh points (nineq = 5, linmesh = 3). Record 5 is
// inactive and its row (all zero, value 1) could not be satisfied, so the
// solve succeeds only when it is left out. Flags are set for rows with a
// strictly positive multiplier (records 1 and 2), never cleared (record 4).
// A count nxi that disagrees with the flags (0 here) must not shrink the
// row matrix below the rows the flags select.
TEST(QpD1, D1FlagsOfMeshPoints)
{
    for (int nxi : {3, 0}) {
        SCOPED_TRACE(nxi);
        Problem p(2, 1, 1, 5, 5);
        p.con(1, 0.0, {-1.0, 0.0});
        p.con(2, -0.1, {1.0, 0.0});
        p.con(3, -5.0, {0.0, 1.0});
        p.con(4, -5.0, {0.0, -1.0});
        p.con(5, 1.0, {0.0, 0.0});
        p.cs[1].active = p.cs[3].active = p.cs[4].active = 1;
        p.cs[4].d1_flag = 1;
        solver_state.count.nxi = nxi;
        ASSERT_EQ(run_d1(p, {1, 1, 1, 0, 0, 5, 3, 1, 1}, 0.0), 0);
        EXPECT_NEAR(p.dout[1], 0.1, kTol);
        EXPECT_NEAR(p.dout[3], -0.1, kTol);
        EXPECT_EQ(p.cs[1].d1_flag, 1);
        EXPECT_EQ(p.cs[2].d1_flag, 1);
        EXPECT_EQ(p.cs[3].d1_flag, 0);
        EXPECT_EQ(p.cs[4].d1_flag, 1);
        EXPECT_EQ(p.cs[5].d1_flag, 0);
    }
}

// ------------------------------------------------------------- est_mult

// mu minimises |hvec + mu1 a1 + mu2 a2|.
TEST(EstMult, LeastSquaresMultipliers)
{
    struct Case {
        const char *what;
        std::vector<double> a1, a2, hvec, mu;
    };
    const Case cases[] = {
        // exact fit: (1 + mu1 + mu2, 2 + mu2, 3) -> mu = (1, -2)
        {"exact", {1, 0, 0}, {1, 1, 0}, {1, 2, 3}, {1.0, -2.0}},
        // G = [[2,1],[1,2]], c = (3, 5): mu = -G^-1 c = (-1/3, -7/3)
        {"residual", {1, 1, 0}, {0, 1, 1}, {1, 2, 3}, {-1.0 / 3.0, -7.0 / 3.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Problem p(3, 0, 0, 3, 1);  // record 1 an inequality, 2..3 the equalities
        p.con(2, 0.0, c.a1);
        p.con(3, 0.0, c.a2);
        double **work = make_dm(2, 2);
        double *lin = make_dv(2), *lo = make_dv(2), *hi = make_dv(2), *psmu = make_dv(2);
        double *hvec = make_dv(3), *qmat = make_dv(4), *lam = make_dv(4);
        for (int i = 1; i <= 3; i++) hvec[i] = c.hvec[i - 1];
        psmu[1] = psmu[2] = 99.0;
        int qpfail = -1;
        est_mult(solver_state, 3, 2, &qpfail, solver_state.set.infbnd, work, lin, p.cs, hvec, lo, hi, psmu,
                 qmat, lam);
        EXPECT_EQ(qpfail, 0);
        EXPECT_NEAR(psmu[1], c.mu[0], 1e-10);
        EXPECT_NEAR(psmu[2], c.mu[1], 1e-10);
        // residual orthogonal to both gradients
        for (const std::vector<double> *a : {&c.a1, &c.a2}) {
            double s = 0.0;
            for (int i = 0; i < 3; i++)
                s += (*a)[i] * (c.hvec[i] + psmu[1] * c.a1[i] + psmu[2] * c.a2[i]);
            EXPECT_NEAR(s, 0.0, 1e-10);
        }
        EXPECT_EQ(lo[1], -1.0e10);
        EXPECT_EQ(hi[2], 1.0e10);
        EXPECT_EQ(work[1][2], work[2][1]);
        free_dm(2, work);
        for (double *v : {lin, lo, hi, psmu, hvec, qmat, lam}) free_dv(v);
    }
}

// The shared workspaces are sized for the direction subproblems; when they
// are too short for the estimate (more nonlinear equalities than the
// variables leave room for), the estimate runs on workspaces of its own and
// leaves the shared ones alone.
TEST(EstMult, SharedWorkspaceTooShort)
{
    Problem p(3, 0, 0, 3, 1);
    p.con(2, 0.0, {1.0, 0.0, 0.0});
    p.con(3, 0.0, {1.0, 1.0, 0.0});
    solver_state.work.qp_ldwork = 20;  // the solve needs 28
    solver_state.work.qp_liwork = 1;   // and 2
    for (int i = 1; i <= 20; i++) solver_state.work.qp_dwork[i] = 42.0;
    double **work = make_dm(2, 2);
    double *lin = make_dv(2), *lo = make_dv(2), *hi = make_dv(2), *psmu = make_dv(2);
    double *hvec = make_dv(3), *qmat = make_dv(4), *lam = make_dv(4);
    hvec[1] = 1.0;
    hvec[2] = 2.0;
    hvec[3] = 3.0;
    int qpfail = -1;
    est_mult(solver_state, 3, 2, &qpfail, solver_state.set.infbnd, work, lin, p.cs, hvec, lo, hi, psmu,
                 qmat, lam);
    EXPECT_EQ(qpfail, 0);
    EXPECT_NEAR(psmu[1], 1.0, 1e-10);
    EXPECT_NEAR(psmu[2], -2.0, 1e-10);
    for (int i = 1; i <= 20; i++) EXPECT_EQ(solver_state.work.qp_dwork[i], 42.0);
    free_dm(2, work);
    for (double *v : {lin, lo, hi, psmu, hvec, qmat, lam}) free_dv(v);
}

}  // namespace
