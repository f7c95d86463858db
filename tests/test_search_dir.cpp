// search_dir and lin_max: the linearised maximum in both modes, the
// first-iteration shortening of d0, the stopping test with gLgeps, and the
// signed form of the nonlinear equalities evaluated at x + d.
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "capture.h"
#include "fixtures.h"
#include "korva_internal.h"

namespace {

// ------------------------------------------------------------- lin_max

// lin_max with the sizes and the query spelled out; values are used only
// when usevals is set.
double lin_max(solve_state &st, int feasible, const double *grdpsf, int nparam, int nobj,
               int nobj_rows, int neqn, obj_rec *os, const double *da, const double *db,
               double fref, double factor, int mode, const double *values, int usevals)
{
    dims dm{};
    dm.feasible = feasible;
    dm.nparam = nparam;
    dm.nobj = nobj;
    dm.nobj_rows = nobj_rows;
    dm.neqn = neqn;
    return lin_max(st.set, dm, os, grdpsf,
                   {da, db, fref, factor, mode, usevals != 0 ? values : nullptr});
}

struct lin_case {
    const char *name;
    int feasible, nobj, nobj_rows, neqn, mode, usevals;
    double fref;
    double expect;
};

// Two variables, two objectives: f1 = 1 with gradient (1, 0), f2 = -5 with
// gradient (0, 2); da = (1, 1), grdpsf = (0.5, 0). Along da the linearised
// values are 2 and -3 (so -a2 = 3 leads in the absolute-value mode), and
// grdpsf·da = 0.5. With values = (4, -1) they are 5 and -1.
TEST(LinMax, PredictedChangeMode0)
{
    const lin_case cases[] = {
        {"plain", 1, 2, 2, 1, 0, 0, 0.5, 2.0 - 0.5 - 0.5},
        {"absolute value", 1, 2, 4, 1, 0, 0, 0.5, 3.0 - 0.5 - 0.5},
        {"no penalty slope in phase 1", 0, 2, 2, 1, 0, 0, 0.5, 2.0 - 0.5},
        {"no penalty slope without equalities", 1, 2, 2, 0, 0, 0, 0.5, 2.0 - 0.5},
        {"saved values", 1, 2, 2, 1, 0, 1, 0.5, 5.0 - 0.5 - 0.5},
        {"saved values, absolute value", 1, 2, 4, 1, 0, 1, 0.5, 5.0 - 0.5 - 0.5},
        {"no objective, real problem", 1, 0, 0, 1, 0, 0, 0.5, 0.0 - 0.5 - 0.5},
        {"no objective, phase 1", 0, 0, 0, 1, 0, 0, 0.5, -1.0e10 - 0.5},
    };
    solver_state.set.infbnd = 1.0e10;
    obj_rec *os = make_objs(2, 2);
    os[1].value = 1.0;  os[1].grad[1] = 1.0; os[1].grad[2] = 0.0;
    os[2].value = -5.0; os[2].grad[1] = 0.0; os[2].grad[2] = 2.0;
    double da[3] = {0, 1.0, 1.0}, db[3] = {0, -1.0, 0.5};
    double grdpsf[3] = {0, 0.5, 0.0};
    double values[3] = {0, 4.0, -1.0};
    for (const lin_case &c : cases) {
        double r = lin_max(solver_state, c.feasible, grdpsf, 2, c.nobj, c.nobj_rows, c.neqn,
                           os, da, db, c.fref, 0.2, c.mode, values, c.usevals);
        EXPECT_DOUBLE_EQ(r, c.expect) << c.name;
    }
    free_objs(2, os);
}

// One variable: f1 = 1 with gradient 1, f2 = -1 with gradient -1 at
// fref = 1; da = -1, db = 1, factor 0.2. The linearised maximum along da is
// 0, the target 1 + 0.2·(0 - 1) = 0.8. Objective 1 has w = 2 and bounds the
// weight by (0.8 - 1 + 1)/2 = 0.4; in the absolute-value mode its mirrored
// row adds -(1 + 0.8 - 1)/2 = -0.4. Objective 2 has w = -2 and no bound.
TEST(LinMax, AdmissibleWeightMode1)
{
    solver_state.set.infbnd = 1.0e10;
    obj_rec *os = make_objs(2, 1);
    os[1].value = 1.0;  os[1].grad[1] = 1.0;
    os[2].value = -1.0; os[2].grad[1] = -1.0;
    double da[2] = {0, -1.0}, db[2] = {0, 1.0}, grdpsf[2] = {0, 0.25};
    // usevals changes the maximum (and so the target) only; the bounds use
    // the records' values: with values (2, 0) the maximum is 1 and the
    // target 1, so objective 1 bounds the weight by (1 - 1 + 1)/2 = 0.5.
    double values[3] = {0, 2.0, 0.0};

    EXPECT_DOUBLE_EQ(lin_max(solver_state, 1, grdpsf, 1, 2, 2, 0, os, da, db, 1.0, 0.2, 1,
                             nullptr, 0), 0.4);
    // Absolute-value mode: the mirrored row -f_1 gives only a lower bound
    // (w_1 = 2 > 0); the mirrored row -f_2 (w_2 = -2 < 0) bounds the weight
    // from above by -(f_2 + target + u_2)/w_2 = -(-1 + 0.8 + 1)/(-2) = 0.4.
    // Taking the mirrored bounds for w > 0 gave the negative weight -0.4.
    EXPECT_DOUBLE_EQ(lin_max(solver_state, 1, grdpsf, 1, 2, 4, 0, os, da, db, 1.0, 0.2, 1,
                             nullptr, 0), 0.4);
    EXPECT_DOUBLE_EQ(lin_max(solver_state, 1, grdpsf, 1, 2, 2, 0, os, da, db, 1.0, 0.2, 1,
                             values, 1), 0.5);
    // Penalty slopes q1 = -0.25, q2 = 0.25: target 1 + 0.2·(0 - 1 + 0.25) =
    // 0.85, u = -0.75, w = 1.5, bound (0.85 - 1 + 0.75)/1.5 = 0.4.
    EXPECT_DOUBLE_EQ(lin_max(solver_state, 1, grdpsf, 1, 2, 2, 1, os, da, db, 1.0, 0.2, 1,
                             nullptr, 0), 0.4);
    // No objective gains along db: the weight stays 1.
    double db_down[2] = {0, -1.0};
    os[2].grad[1] = 1.0;
    EXPECT_DOUBLE_EQ(lin_max(solver_state, 1, grdpsf, 1, 2, 2, 0, os, da, db_down, 1.0, 0.2,
                             1, nullptr, 0), 1.0);
    free_objs(2, os);
}

// ------------------------------------------------------------ search_dir

// Calls seen by the callbacks of a fixture problem.
struct calls {
    int nobj_calls = 0;
    int ncon_calls = 0;
    int by_index[4] = {0, 0, 0, 0};
    double lin_shift = 0.0; // of the linear mesh point below
};

// Everything one search_dir call needs, sized as the main loop sizes it.
struct sd_problem {
    int nparam, nobj, nobj_rows, nnl, neq, neqn, nineq, ncon, nclist, nnonlin;
    int feasible = 1;
    double step = 1.0, ktnorm = 0, SNECV = 0, Ck = 0.01, d0norm = 0,
           dir_deriv = 0, fmax4 = 0, merit_ref = 0, fmax = 0, psf = 0;
    int lin_front = 0, linmesh = 0;
    ls_fail_rec ls_fail{0, 0};
    var_rec vars{};
    obj_rec *os;
    con_rec *cs;
    double **hess;
    dir_store qp{};
    double *d, *dtilde, *grdpsf, *P,
        *val_save, *hsign;
    int *ph1_map, *con_list, *eval_list, *lin_list, *val_known;
    calls seen;

    sd_problem(int nparam_, int nobj_, int nnl_, int nlinineq, int neqn_,
               int nleq, int nonmono)
        : nparam(nparam_), nobj(nobj_), nobj_rows(nobj_), nnl(nnl_),
          neq(neqn_ + nleq), neqn(neqn_), nineq(nnl_ + nlinineq)
    {
        ncon = nineq + neq;
        nclist = ncon;
        nnonlin = nnl + neqn;
        int npad = nparam + 1 > neqn ? nparam + 1 : neqn;

        reset_solver_state();
        solver_state.set.nineq = nineq;
        solver_state.set.pfreq = 1;
        solver_state.flag.iterating = 1;
        solver_state.flag.first_iter = 1;
        solver_state.set.nonmono = nonmono;
        solver_state.set.mode_a = 1;
        solver_state.set.hist_len = 4;
        dir_store_init(solver_state, qp, nparam, 1, ncon + nobj, nobj, npad, neqn);

        vars.x = make_dv(nparam + 1);
        vars.xlow = make_dv(nparam);
        vars.xupp = make_dv(nparam);
        vars.mult = make_dv(nparam + 1);
        vars.userdata = &seen;
        for (int i = 1; i <= nparam; i++) {
            vars.xlow[i] = -1.0e10;
            vars.xupp[i] = 1.0e10;
        }
        os = make_objs(nobj, nparam);
        cs = make_cons(ncon, nparam);
        hess = make_dm(nparam, nparam);
        set_diag(nparam, 1.0, hess);
        d = make_dv(nparam + 1);
        dtilde = make_dv(npad);
        grdpsf = make_dv(nparam);
        P = make_dv(neqn);
        val_save = make_dv(nobj + ncon);
        hsign = make_dv(neqn);
        ph1_map = make_iv(nobj > ncon ? nobj : ncon);
        con_list = make_iv(ncon);
        eval_list = make_iv(nobj + nnl + neqn);
        lin_list = make_iv(nineq + 1);
        val_known = make_iv(nobj + nnl);
        // Real-problem order: nonlinear inequalities, nonlinear equalities,
        // linear inequalities, linear equalities.
        int p = 0;
        for (int k = 1; k <= nnl; k++) con_list[++p] = k;
        for (int k = nineq + 1; k <= nineq + neqn; k++) con_list[++p] = k;
        for (int k = nnl + 1; k <= nineq; k++) con_list[++p] = k;
        for (int k = nineq + neqn + 1; k <= ncon; k++) con_list[++p] = k;
        for (int i = 1; i <= nnonlin; i++) eval_list[i] = con_list[i];
        for (int j = 1; j <= nobj; j++) eval_list[nnonlin + j] = j;
    }

    ~sd_problem()
    {
        dir_store_free(solver_state, qp);
        free_dv(vars.x); free_dv(vars.xlow); free_dv(vars.xupp);
        free_dv(vars.mult);
        free_objs(nobj, os);
        free_test_cons(ncon, cs);
        free_dm(nparam, hess);
        for (double *v : {d, dtilde, grdpsf, P,
                          val_save, hsign})
            free_dv(v);
        for (int *v : {ph1_map, con_list, eval_list, lin_list, val_known})
            free_iv(v);
        solver_state.set.gLgeps = -1.0;
    }

    void run(korva_fun objfun, korva_fun confun)
    {
        dims dm{};
        dm.nparam = nparam;
        dm.nobj = nobj;
        dm.nobj_rows = nobj_rows;
        dm.nnl = nnl;
        dm.neq = neq;
        dm.neqn = neqn;
        dm.nnonlin = nnonlin;
        dm.linmesh = linmesh;
        dm.ncon = ncon;
        dm.nclist = nclist;
        dm.feasible = feasible;
        dm.eps = eps;
        dm.eqtol = eqtol;
        problem_recs pr{&vars, cs, os, hsign};
        iterate it{};
        it.x = vars.x;
        it.xtrial = qp.xtrial;
        it.d = d;
        it.dtilde = dtilde;
        it.grdpsf = grdpsf;
        it.P = P;
        it.fmax = fmax;
        it.fmax4 = fmax4;
        it.merit_ref = merit_ref;
        it.psf = psf;
        it.step = step;
        it.d0norm = d0norm;
        it.ktnorm = ktnorm;
        it.dir_deriv = dir_deriv;
        it.SNECV = SNECV;
        it.Ck = Ck;
        eval_lists ev{};
        ev.eval_list = eval_list;
        ev.lin_list = lin_list;
        ev.lin_front = lin_front;
        ev.val_known = val_known;
        ev.con_list = con_list;
        ev.ph1_map = ph1_map;
        ev.front_marks = qp.front_marks;
        ev.val_save = val_save;
        ev.ls_fail = ls_fail;
        hess_work hw{};
        hw.hess = hess;
        const callbacks cbs{objfun, confun, nullptr, nullptr, vars.userdata};
        int outcome = search_dir(solver_state, dm, pr, it, ev, qp, hw, cbs);
        step = it.step;
        ktnorm = it.ktnorm;
        SNECV = it.SNECV;
        d0norm = it.d0norm;
        dir_deriv = it.dir_deriv;
        fmax4 = it.fmax4;
        merit_ref = it.merit_ref;
        fmax = it.fmax;
        psf = it.psf;
        lin_front = ev.lin_front;
        ls_fail = ev.ls_fail;
        // As the main loop does: the routine's outcome becomes inform.
        if (outcome != 0) solver_state.flag.inform = outcome;
    }

    double eps = 1.0e-8, eqtol = 1.0e-8;
};

void no_call(int, int, double *, double *, void *)
{
    ADD_FAILURE() << "no function may be evaluated";
}

// One objective with gradient (3, 4), no constraint, hess = I: d0 = (-3, -4)
// of length 5. Only in the first iteration is it held to max(1, |x|).
TEST(SearchDir, FirstIterationShortensD0)
{
    struct {
        double x1, x2;
        int first_iter;
        double d1, d2, norm;
    } cases[] = {
        {0.0, 0.0, 1, -0.6, -0.8, 1.0},  // held to length 1
        {0.0, 2.0, 1, -1.2, -1.6, 2.0},  // held to |x| = 2
        {6.0, 8.0, 1, -3.0, -4.0, 5.0},  // |x| = 10 > 5: unchanged
        {0.0, 0.0, 0, -3.0, -4.0, 5.0},  // later iterations: unchanged
    };
    for (const auto &c : cases) {
        sd_problem pb(2, 1, 0, 0, 0, 0, 0);
        pb.vars.x[1] = c.x1;
        pb.vars.x[2] = c.x2;
        pb.os[1].value = 2.0;
        pb.os[1].grad[1] = 3.0;
        pb.os[1].grad[2] = 4.0;
        pb.fmax = 2.0;
        pb.dtilde[1] = pb.dtilde[2] = pb.dtilde[3] = 7.0;
        solver_state.flag.first_iter = c.first_iter;
        pb.run(no_call, no_call);

        SCOPED_TRACE(testing::Message() << "x = (" << c.x1 << ", " << c.x2
                                        << "), first_iter " << c.first_iter);
        EXPECT_EQ(solver_state.flag.iterating, 1);
        EXPECT_EQ(solver_state.flag.skip_ls, 0);
        EXPECT_NEAR(pb.d[1], c.d1, 1e-12);
        EXPECT_NEAR(pb.d[2], c.d2, 1e-12);
        EXPECT_NEAR(pb.d0norm, c.norm, 1e-12);
        EXPECT_NEAR(pb.ktnorm, c.norm, 1e-12);          // hess = I
        EXPECT_NEAR(pb.dir_deriv, -c.norm * c.norm, 1e-11);
        for (int i = 1; i <= 3; i++) EXPECT_EQ(pb.dtilde[i], 0.0);
    }
}

// hess = 2I, gradient (3, 4): d0 = (-1.5, -2), d0norm 2.5, ktnorm = |hess·d0|
// = 5. The test on ktnorm is on only while gLgeps > 0; both bounds are
// inclusive.
TEST(SearchDir, StoppingTestWithGLgeps)
{
    struct {
        const char *name;
        double eps, glgeps;
        int feasible;
        int stops, inform;
    } cases[] = {
        {"gLgeps off", 1e-8, -1.0, 1, 0, 0},
        {"gLgeps zero is off", 1e-8, 0.0, 1, 0, 0},
        {"ktnorm = gLgeps stops", 1e-8, 5.0, 1, 1, 0},
        {"ktnorm above gLgeps", 1e-8, 4.999, 1, 0, 0},
        {"d0norm = eps stops", 2.5, -1.0, 1, 1, 0},
        {"phase 1 stop reports 2", 1e-8, 5.0, 0, 1, 2},
    };
    for (const auto &c : cases) {
        sd_problem pb(2, 1, 0, 0, 0, 0, 0);
        set_diag(2, 2.0, pb.hess);
        pb.os[1].value = 2.0;
        pb.os[1].grad[1] = 3.0;
        pb.os[1].grad[2] = 4.0;
        pb.fmax = 2.0;
        pb.eps = c.eps;
        pb.feasible = c.feasible;
        solver_state.flag.first_iter = 0;
        solver_state.flag.inform = c.feasible ? 0 : -1;
        solver_state.set.gLgeps = c.glgeps;
        pb.run(no_call, no_call);

        EXPECT_NEAR(pb.d0norm, 2.5, 1e-12) << c.name;
        EXPECT_NEAR(pb.ktnorm, 5.0, 1e-12) << c.name;
        EXPECT_EQ(solver_state.flag.iterating, c.stops ? 0 : 1) << c.name;
        if (c.stops) {
            EXPECT_EQ(solver_state.flag.inform, c.inform) << c.name;
        }
        EXPECT_EQ(solver_state.flag.force_update, 0) << c.name;
    }
}

// At print level 3 the stop prints the bound multipliers, byte for byte;
// print level 2 prints nothing here.
TEST(SearchDir, StopPrintsMultipliers)
{
    for (int plevel : {2, 3}) {
        sd_problem pb(2, 1, 0, 0, 0, 0, 0);
        pb.os[1].grad[1] = 3.0;
        pb.os[1].grad[2] = 4.0;
        solver_state.flag.first_iter = 0;
        solver_state.set.plevel = plevel;
        solver_state.count.iter = 4;
        solver_state.set.pfreq = 2;
        solver_state.set.gLgeps = 10.0;
        captured out = capture_streams([&] { pb.run(no_call, no_call); });
        EXPECT_EQ(solver_state.flag.iterating, 0);
        EXPECT_EQ(out.err, "");
        const char *expect =
            plevel == 3 ? "\t\t\t multipliers for x   \t   0.00000000000000e+00\n"
                          " \t\t\t\t\t\t   0.00000000000000e+00\n"
                        : "";
        EXPECT_EQ(out.out, expect);
    }
}

// ---- a nonlinear equality evaluated at x + d

// f(x) = x1² + x2²; h(x) = 1 - x1 - x2 - x1², positive at the start, so
// hsign = -1 and the iteration works with -h.
void eq_objfun(int, int, double *x, double *out, void *ud)
{
    static_cast<calls *>(ud)->nobj_calls++;
    *out = x[0] * x[0] + x[1] * x[1];
}
void eq_confun(int, int, double *x, double *out, void *ud)
{
    static_cast<calls *>(ud)->ncon_calls++;
    *out = 1.0 - x[0] - x[1] - x[0] * x[0];
}

// Monotone variant: the correction loop evaluates h at x + d and signs it.
// Nonmonotone variant: the straight-line trial of x + d evaluates (and signs)
// it, is rejected by it (-h(x + d) > 0), and the correction reuses that
// value. Either way the record ends with -h(x + d), signed exactly once, from
// exactly one evaluation.
TEST(SearchDir, EqualityAtTrialPointSignedOnce)
{
    for (int nonmono : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "nonmono " << nonmono);
        sd_problem pb(2, 1, 0, 0, 1, 0, nonmono);
        pb.hsign[1] = -1.0;
        pb.P[1] = 2.0;
        pb.cs[1].value = -1.0;  // -h(0)
        pb.cs[1].grad[1] = 1.0; // -grad h(0)
        pb.cs[1].grad[2] = 1.0;
        pb.grdpsf[1] = pb.grdpsf[2] = 2.0;
        pb.psf = -2.0;
        pb.fmax = pb.fmax4 = 0.0;
        pb.merit_ref = 2.0;
        pb.SNECV = 1.0;
        pb.run(eq_objfun, eq_confun);

        EXPECT_EQ(solver_state.flag.iterating, 1);
        EXPECT_EQ(solver_state.flag.inform, 0);
        EXPECT_EQ(solver_state.flag.sl_accepted, 0);
        EXPECT_EQ(solver_state.flag.skip_ls, 0);
        // d0 = (0.5, 0.5) from the linearised equality -1 + d1 + d2 <= 0.
        EXPECT_NEAR(pb.d0norm, std::sqrt(0.5), 1e-12);
        double y[2] = {pb.vars.x[1] + pb.d[1], pb.vars.x[2] + pb.d[2]};
        double h = 1.0 - y[0] - y[1] - y[0] * y[0];
        if (nonmono == 1) {
            EXPECT_GT(-h, 0.0); // what rejected the trial
        }
        EXPECT_EQ(pb.cs[1].value, -h);
        EXPECT_EQ(pb.seen.ncon_calls, 1);
        EXPECT_EQ(pb.seen.nobj_calls, 0);
        EXPECT_EQ(solver_state.count.ncallg, 1);
        EXPECT_EQ(solver_state.count.ncallf, 0);
    }
}

// ---- a straight-line trial that halved its step

// Constraint 1: a linear inequality mesh point outside the active subset,
// x1 + x2 - shift <= 0 (no row in the direction problems, but tested by the
// straight-line trial). Constraint 2: a nonlinear equality with -h(x) =
// x1 + x2 - 1 + 10·x1² (hsign = -1), violated at x + d and at x + d/2.
void mesh_confun(int, int j, double *x, double *out, void *ud)
{
    calls *c = static_cast<calls *>(ud);
    c->ncon_calls++;
    c->by_index[j]++;
    if (j == 1) *out = x[0] + x[1] - c->lin_shift;
    else *out = 1.0 - x[0] - x[1] - 10.0 * x[0] * x[0];
}

// Nonmonotone variant. The trial of x + d is rejected by the linear mesh
// point, and halved:
//  - shift 0.6: x + d/2 passes it and is rejected by the equality there; the
//    value found at x + d/2 must not stand for the value at x + d, so the
//    equality is evaluated again at x + d;
//  - shift 0: every halving is rejected until the step falls below the
//    machine precision; the rejected trial must not leave inform 4 behind,
//    since the iteration goes on with the correction and the arc search.
TEST(SearchDir, HalvedStraightLineTrialIsNotReused)
{
    for (double shift : {0.6, 0.0}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        sd_problem pb(2, 1, 0, 1, 1, 0, 1);
        pb.linmesh = 1;
        pb.seen.lin_shift = shift;
        pb.hsign[1] = -1.0;
        pb.P[1] = 2.0;
        pb.cs[1].value = -shift;
        pb.cs[1].grad[1] = pb.cs[1].grad[2] = 1.0;
        pb.cs[2].value = -1.0;
        pb.cs[2].grad[1] = pb.cs[2].grad[2] = 1.0;
        pb.grdpsf[1] = pb.grdpsf[2] = 2.0;
        pb.psf = -2.0;
        pb.merit_ref = 2.0;
        pb.SNECV = 1.0;
        pb.run(eq_objfun, mesh_confun);

        EXPECT_EQ(solver_state.flag.iterating, 1);
        EXPECT_EQ(solver_state.flag.inform, 0);
        EXPECT_EQ(solver_state.flag.sl_accepted, 0);
        EXPECT_EQ(solver_state.flag.straight, 0);
        if (shift != 0.0) {
            EXPECT_EQ(pb.step, 0.5);
        } else {
            EXPECT_LT(pb.step, solver_state.set.epsmac);
        }
        double y[2] = {pb.vars.x[1] + pb.d[1], pb.vars.x[2] + pb.d[2]};
        double mh = y[0] + y[1] - 1.0 + 10.0 * y[0] * y[0];
        EXPECT_EQ(pb.cs[2].value, -(1.0 - y[0] - y[1] - 10.0 * y[0] * y[0]));
        EXPECT_GT(mh, 0.0);
        EXPECT_EQ(pb.seen.by_index[2], shift != 0.0 ? 2 : 1);
        EXPECT_EQ(pb.seen.nobj_calls, 0);
    }
}

} // namespace
