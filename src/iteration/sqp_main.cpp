// The SQP iteration of one solve (phase 1 or the real problem): work arrays,
// evaluations at the starting point, the loop over the iteration's routines
// and the restore of the last accepted values.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "korva_engine.h"
#include "iteration.h"

static int imax(int a, int b) { return a > b ? a : b; }

// Robust mode: how many times one iteration may compute its direction again
// after its full step was rejected by mesh points outside the subsets.
static const int kExchangeResolves = 8;

// Whether a value or gradient element taken at the starting point is not
// finite: the constraints handled and all objectives.
static int start_not_finite(int nparam, int nobj, int nclist, const int *con_list,
                         const con_rec *cs, const obj_rec *os)
{
    for (int i = 1; i <= nclist; i++) {
        int k = con_list[i];
        if (!std::isfinite(cs[k].value) || any_not_finite(nparam, cs[k].grad)) return 1;
    }
    for (int j = 1; j <= nobj; j++)
        if (!std::isfinite(os[j].value) || any_not_finite(nparam, os[j].grad)) return 1;
    return 0;
}

// Gradients, penalty data and the Hessian at the starting point.
static void print_start(solve_state &st, const dims &dm, const problem_recs &pr,
                        const iterate &it, const eval_lists &ev, double **hess)
{
    const int nparam = dm.nparam, nobj = dm.nobj, neqn = dm.neqn, ncon = dm.ncon;
    const int nclist = dm.nclist, feasible = dm.feasible;
    const int *const ph1_map = ev.ph1_map, *const con_list = ev.con_list;
    const con_rec *const cs = pr.cs;
    const obj_rec *const os = pr.os;
    for (int j = 1; j <= nobj; j++) {
        if (!feasible)
            print_ivec(st, "gradg(j,", ph1_map[j], nparam, os[j].grad);
        else if (nobj > 1)
            print_ivec(st, "gradf(j,", j, nparam, os[j].grad);
        else
            print_dvec(st, "gradf(j)            ", nparam, os[j].grad);
    }
    if (ncon != 0) {
        for (int i = 1; i <= nclist; i++) {
            int k = con_list[i];
            print_ivec(st, "gradg(j,", k, nparam, cs[k].grad);
        }
    }
    if (neqn != 0) {
        if (nparam != 0) print_dvec(st, "grdpsf(j)           ", nparam, it.grdpsf);
        print_dvec(st, "P                   ", neqn, it.P);
    }
    for (int c = 1; c <= nparam; c++) {
        double *col = column_dv(c, hess, nparam);
        print_ivec(st, "hess (j,", c, nparam, col);
        free_dv(col);
    }
}

// Largest violation of the constraints handled, at the records' values
// (inequalities and signed equalities alike count when positive, equalities
// also when negative).
static double violation(const solve_state &st, int nclist, const int *con_list,
                        const con_rec *cs)
{
    double v = 0.0;
    for (int i = 1; i <= nclist; i++) {
        int k = con_list[i];
        double c = cs[k].value;
        if (k > st.set.nineq) c = std::fabs(c);
        if (c > v) v = c;
    }
    return v;
}

// Hands the iteration to the front end's observer and applies a stop the
// observer or the host asked for: the solve ends at the last accepted
// iterate with korva_stopped. A stop at the iteration that ends phase 1
// ends the solve there.
static void observe_iteration(solve_state &st, const dims &dm, const problem_recs &pr,
                              const iterate &it, const int *con_list)
{
    const int nparam = dm.nparam, nclist = dm.nclist, nobj = dm.nobj, feasible = dm.feasible;
    const double *const x = it.x;
    const con_rec *const cs = pr.cs;
    const obj_rec *const os = pr.os;
    const double fmax = it.fmax, step = it.step, d0norm = it.d0norm;
    const korva_hooks *h = st.set.hooks;
    if (h == nullptr) return;
    const bool phase1_done = !feasible && st.flag.iterating == 0 && st.flag.inform == -1;
    int stop = stop_requested(st);
    if (h->observe != nullptr && !stop) {
        korva_progress p;
        p.iteration = st.count.iter;
        p.phase1 = feasible ? 0 : 1;
        p.nparam = nparam;
        p.x = x + 1;
        if (phase1_done) {
            // The line search has just accepted a point that satisfies every
            // nonlinear inequality; the records hold the values there.
            double m = -st.set.infbnd;
            for (int j = 1; j <= nobj; j++)
                if (os[j].value > m) m = os[j].value;
            p.fmax = m;
            p.violation = 0.0;
        } else {
            p.fmax = fmax;
            p.violation =
                feasible ? violation(st, nclist, con_list, cs) : (fmax > 0.0 ? fmax : 0.0);
        }
        p.step = step;
        p.d0norm = d0norm;
        // The report so far goes out before the observer speaks.
        fflush(st.set.outfile);
        stop = h->observe(h->observe_ctx, p) != 0;
    }
    if (stop && st.flag.iterating == 1) {
        st.flag.iterating = 0;
        st.flag.inform = korva_stopped;
    }
    // Asked at the iteration that ends phase 1: the solve ends there, like
    // any stop in phase 1, and no callback is called after it.
    if (stop && phase1_done) st.flag.inform = korva_stopped;
}

// Rows the subproblems can take without the mesh points of the sets, plus
// room for a few of those per set; the storage grows when more are active.
static int initial_rows(int nparam, int nobj, int nobj_rows, int objmesh, int nclist,
                        int linmesh, int nlmesh)
{
    const int per_sets = 4 * (nparam + 2);
    const int conmesh = linmesh + nlmesh;
    int rows = nclist - conmesh + (conmesh < per_sets ? conmesh : per_sets);
    int objs = nobj - objmesh + (objmesh < per_sets ? objmesh : per_sets);
    rows += (nobj_rows > nobj ? 2 : 1) * objs + 1;
    return rows;
}

// Robust mode: the diagonal of the starting Hessian estimate, 1/s_i^2 with
// s_i the typical size of variable i: its magnitude at the point the phase
// starts from, at most the width of its bounds when both are finite, at
// least 1 and at most 1e100. Starting from it is starting from the
// identity in the variables x_i / s_i, so a variable in the thousands and
// one of order one take first steps of comparable relative size.
static double *typical_scale_hessian(const solve_state &st, int nparam, const var_rec *vars)
{
    double *h0 = make_dv(nparam);
    for (int i = 1; i <= nparam; i++) {
        double s = std::fabs(vars->x[i]);
        double lo = vars->xlow[i], hi = vars->xupp[i];
        if (lo > -st.set.infbnd && hi < st.set.infbnd && hi - lo < s) s = hi - lo;
        if (!(s >= 1.0)) s = 1.0;
        // Past 1e100 the square would leave no curvature at all.
        if (s > 1.0e100) s = 1.0e100;
        h0[i] = 1.0 / (s * s);
    }
    return h0;
}

void sqp_main(solve_state &st, const dims &phase, problem_recs &pr, const callbacks &cb,
              int *ph1_map, int *con_list)
{
    // The phase's sizes, with the nonlinear constraints it keeps and the
    // constraints it handles.
    dims dm = phase;
    dm.nnonlin = dm.feasible ? dm.nnl + dm.neqn : 0;
    dm.nclist = dm.feasible ? dm.ncon : dm.ncon - dm.nnl - dm.neqn;
    const int nparam = dm.nparam, nobj = dm.nobj, nobj_rows = dm.nobj_rows, nnl = dm.nnl;
    const int neqn = dm.neqn, ncon = dm.ncon, nnonlin = dm.nnonlin, nclist = dm.nclist;
    const int feasible = dm.feasible;
    var_rec *const vars = pr.vars;
    con_rec *const cs = pr.cs;
    obj_rec *const os = pr.os;
    double *const hsign = pr.hsign;
    void *const userdata = cb.userdata;
    const int nineq = st.set.nineq;
    const int npad = imax(nparam + 1, neqn);

    // Work arrays, allocated once for the whole solve; the vectors of each
    // type share one block (d and eval_list head them and release them).
    iterate it{};
    eval_lists ev{};
    hess_work hw{};
    hw.hess = make_dm(nparam, nparam);
    {
        const int dlen[] = {nparam + 1, nparam + 1, 4 * neqn, nparam,    neqn,   neqn,
                            4,          nobj + ncon, npad,    nparam + 1, nparam + 1, npad,
                            nparam + 1, neqn * neqn, 2 * neqn, nparam,   nparam, nparam};
        double **const dvec[] = {&it.d,     &it.dtilde, &hw.eq_hist, &it.grdpsf, &it.P,  &hw.psmu,
                                 &hw.fmax_hist, &ev.val_save, &hw.w_old, &hw.w_eta, &hw.w_new, &hw.w_hd,
                                 &hw.hvec,  &hw.est_qmat, &hw.est_lam, &hw.lag_a, &hw.lag_b, &hw.lag_e};
        static_assert(sizeof dlen / sizeof dlen[0] == sizeof dvec / sizeof dvec[0]);
        make_dv_group((int)(sizeof dlen / sizeof dlen[0]), dlen, dvec);
        const int ilen[] = {nobj + nnl + neqn, nineq + 1, nobj + nnl};
        int **const ivec[] = {&ev.eval_list, &ev.lin_list, &ev.val_known};
        make_iv_group(3, ilen, ivec);
    }
    hw.est_mat = make_dm(neqn, neqn);
    // The subproblems' storage, first sized for the rows they can have
    // without the sets' mesh points (plus a few of those), grown on demand.
    dir_store qp;
    dir_store_init(st, qp, nparam,
                   initial_rows(nparam, nobj, nobj_rows, dm.objmesh, nclist, dm.linmesh,
                                dm.nlmesh),
                   nclist + nobj + 1, nobj, npad, neqn);
    it.x = vars->x;
    it.xtrial = qp.xtrial;
    ev.con_list = con_list;
    ev.ph1_map = ph1_map;
    ev.front_marks = qp.front_marks;
    double *const grdpsf = it.grdpsf, *const P = it.P, *const val_save = ev.val_save;
    double *const eq_hist = hw.eq_hist;
    int *const eval_list = ev.eval_list, *const val_known = ev.val_known;

    // Start values. The matrix is freshly allocated, so every solve starts
    // from the identity.
    it.step = 0.0;
    it.ktnorm = 0.0;
    it.d0norm = 0.0;
    it.dir_deriv = 0.0;
    ev.lin_front = 0;
    ev.sl_ncon = 0;
    ev.sl_nobj = 0;
    ev.ls_fail = {0, 0};
    hw.nupdate = 0;
    st.flag.init_report = 1;
    st.flag.first_iter = 1;
    st.flag.fdprinted = 0;
    if (feasible && st.count.iter > 0) st.count.iter--;
    st.work.hess0 = st.set.robust ? typical_scale_hessian(st, nparam, vars) : nullptr;
    st.count.short_steps = 0;
    st.set.trial_lo = st.set.robust ? vars->xlow : nullptr;
    st.set.trial_hi = st.set.robust ? vars->xupp : nullptr;
    st.flag.exchange_pending = 0;
    st.count.exchange_resolves = 0;
    start_hessian(st, nparam, hw.hess);
    it.Ck = 0.01;
    hw.hist_count = 1;
    st.count.ncallf = 0;
    st.flag.iterating = 1;
    hw.window = (feasible && st.set.nonmono == 1) ? st.set.hist_len : 0;
    it.SNECV = 0.0;

    // Gradients of the constraints at the start; their values come from
    // the entry point.
    for (int i = 1; i <= nclist; i++) {
        int k = con_list[i];
        st.work.fdbase = cs[k].value;
        if (feasible) {
            // Kept as the iteration holds them: equalities in signed form.
            int e = i - nnl;
            val_save[k] = (i > nnl && i <= nnonlin) ? hsign[e] * cs[k].value : cs[k].value;
            if (i > nnl && i <= nnonlin) {
                eq_hist[e] = hsign[e] * cs[k].value;
                it.SNECV += std::fabs(cs[k].value);
            }
            if (i <= nnonlin) {
                eval_list[i] = k;
                if (i <= nnl)
                    val_known[i] = 0;
                else
                    P[i - nnl] = 2.0;
            }
        }
        cb.congrad(nparam, k, vars->x + 1, cs[k].grad + 1, cb.confun, userdata);
    }

    // Penalty term of the nonlinear equalities.
    for (int i = 1; i <= nparam; i++) grdpsf[i] = 0.0;
    it.psf = 0.0;
    if (feasible && neqn > 0) signed_penalty(st, dm, pr, it, 12, 12);

    // Objectives at the start.
    double fmax = -st.set.infbnd;
    for (int j = 1; j <= nobj; j++) {
        if (!feasible) {
            st.work.fdbase = os[j].value;
            eval_list[j] = j;
            val_known[j] = 0;
            cb.congrad(nparam, ph1_map[j], vars->x + 1, os[j].grad + 1, cb.confun, userdata);
        } else {
            eval_list[nnonlin + j] = j;
            val_known[nnl + j] = 0;
            cb.objfun(nparam, j, vars->x + 1, &os[j].value, userdata);
            st.work.fdbase = os[j].value;
            val_save[nclist + j] = os[j].value;
            cb.objgrad(nparam, j, vars->x + 1, os[j].grad + 1, cb.objfun, userdata);
            st.count.ncallf++;
            if (nobj_rows != nobj && -os[j].value >= fmax) fmax = -os[j].value;
        }
        if (os[j].value >= fmax) fmax = os[j].value;
    }
    if (feasible && nobj == 0) fmax = 0.0;
    it.fmax = fmax;
    it.fmax4 = fmax;
    it.merit_ref = fmax - it.psf;
    hw.fmax_hist[1] = fmax;

    // A function that is not finite at the start leaves nothing to iterate
    // on: the solve ends at once.
    if (start_not_finite(nparam, nobj, nclist, con_list, cs, os)) {
        st.flag.inform = KORVA_NOT_FINITE;
        st.flag.iterating = 0;
        goto restore;
    }

    // Start printout.
    if (st.set.plevel >= 3) print_start(st, dm, pr, it, ev, hw.hess);

    // First report (the iterate's step and norms are still zero).
    st.flag.iterating = 1;
    report(st, dm, pr, it);

    // Iterations, until a routine clears iterating.
    while (st.flag.iterating == 1) {
        if (!feasible && st.set.plevel == 0) st.count.iter++;
        // Robust mode: re-solves of this iteration's direction after a full
        // step that mesh points outside the subsets rejected.
        st.flag.exchange_left = kExchangeResolves;
        double step_before = it.step, psf_before = it.psf;
    resolve:
        int outcome = 0;
        if (dm.linmesh + dm.nlmesh != 0 || dm.objmesh != 0)
            outcome = update_active_sets(st, dm, pr, it, ev, cb);
        if (outcome != 0) {
            // A newcomer's gradient is not finite: stop at this iterate.
            st.flag.inform = outcome;
            st.flag.iterating = 0;
        } else
            outcome = search_dir(st, dm, pr, it, ev, qp, hw, cb);
        if (outcome != 0) st.flag.inform = outcome;
        // The straight-line trial of the nonmonotone search asked for it.
        if (st.flag.exchange_pending) {
            if (st.flag.iterating == 1 && st.flag.sl_accepted == 0) goto exchange;
            st.flag.exchange_pending = 0;
        }
        if (st.flag.iterating == 1 || st.flag.force_update == 1) {
            st.flag.first_iter = 0;
            int searched_ok = 1;
            if (st.flag.sl_accepted == 0 && st.flag.skip_ls == 0) {
                outcome = line_search(st, dm, pr, it, ev, cb);
                if (outcome != 0) st.flag.inform = outcome;
                if (st.flag.iterating == 0) searched_ok = 0;
                if (st.flag.exchange_pending && st.flag.iterating == 1) goto exchange;
                st.flag.exchange_pending = 0;
            }
            if (searched_ok) {
                outcome = update_hess(st, dm, pr, it, ev, hw, cb);
                if (outcome != 0) st.flag.inform = outcome;
                if (st.flag.iterating == 1 && st.set.nonmono == 1) {
                    if (it.d0norm > 5.0) {
                        it.Ck = std::fmax(it.Ck * 0.5, 0.01);
                    } else if (it.d0norm <= 5.0 && st.flag.sl_cons_ok == 0 && st.flag.q_hold == 0) {
                        it.Ck = 10.0 * it.Ck;
                    }
                }
            }
        }
        report(st, dm, pr, it);
        observe_iteration(st, dm, pr, it, con_list);
        continue;

    exchange:
        // Back to the values at x, and a new direction with the points the
        // line search flagged in the subsets.
        st.flag.exchange_pending = 0;
        st.flag.exchange_left--;
        st.count.exchange_resolves++;
        for (int k = 1; k <= nclist; k++) cs[k].value = val_save[k];
        for (int j = 1; j <= nobj; j++) os[j].value = val_save[nclist + j];
        for (int k = 1; k <= nobj + nnl; k++) val_known[k] = 0;
        it.step = step_before;
        it.psf = psf_before;
        mark_new_point();
        goto resolve;
    }
    st.count.last_d0norm = it.d0norm;
    st.count.last_ktnorm = it.ktnorm;
    st.count.last_sncv = it.SNECV;

restore:
    // Values of the last accepted iterate back into the records.
    if (feasible) {
        for (int k = 1; k <= nclist; k++) cs[k].value = val_save[k];
        for (int j = 1; j <= nobj; j++) os[j].value = val_save[nclist + j];
        for (int e = 1; e <= neqn; e++) cs[nineq + e].mult = hsign[e] * hw.psmu[e];
    }

    // Release the work arrays.
    dir_store_free(st, qp);
    free_dv(it.d);          // the whole group of double vectors
    free_iv(ev.eval_list);  // and of int vectors
    free_dm(nparam, hw.hess);
    free_dm(neqn, hw.est_mat);
}
