// The SQP iteration of one solve (phase 1 or the real problem): work arrays,
// evaluations at the starting point, the loop over the iteration's routines
// and the restore of the last accepted values.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "korva_engine.h"
#include "korva_internal.h"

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
static void print_start(solve_state &st, int nparam, int nobj, int neqn, int ncon, int nclist,
                        int feasible, const int *ph1_map, const int *con_list,
                        con_rec *cs, obj_rec *os, double *grdpsf, double *P,
                        double **hess)
{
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
        if (nparam != 0) print_dvec(st, "grdpsf(j)           ", nparam, grdpsf);
        print_dvec(st, "P                   ", neqn, P);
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
        if (k > st.nineq) c = std::fabs(c);
        if (c > v) v = c;
    }
    return v;
}

// Hands the iteration to the front end's observer and applies a stop the
// observer or the host asked for: the solve ends at the last accepted
// iterate with korva_stopped. A stop at the iteration that ends phase 1
// ends the solve there.
static void observe_iteration(solve_state &st, int nparam, int nclist, const int *con_list,
                              const double *x, const con_rec *cs, const obj_rec *os,
                              int nobj, double fmax, double step, double d0norm,
                              int feasible)
{
    const korva_hooks *h = st.hooks;
    if (h == nullptr) return;
    const bool phase1_done = !feasible && st.iterating == 0 && st.inform == -1;
    int stop = stop_requested(st);
    if (h->observe != nullptr && !stop) {
        korva_progress p;
        p.iteration = st.iter;
        p.phase1 = feasible ? 0 : 1;
        p.nparam = nparam;
        p.x = x + 1;
        if (phase1_done) {
            // The line search has just accepted a point that satisfies every
            // nonlinear inequality; the records hold the values there.
            double m = -st.infbnd;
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
        fflush(st.outfile);
        stop = h->observe(h->observe_ctx, p) != 0;
    }
    if (stop && st.iterating == 1) {
        st.iterating = 0;
        st.inform = korva_stopped;
    }
    // Asked at the iteration that ends phase 1: the solve ends there, like
    // any stop in phase 1, and no callback is called after it.
    if (stop && phase1_done) st.inform = korva_stopped;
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
        if (lo > -st.infbnd && hi < st.infbnd && hi - lo < s) s = hi - lo;
        if (!(s >= 1.0)) s = 1.0;
        // Past 1e100 the square would leave no curvature at all.
        if (s > 1.0e100) s = 1.0e100;
        h0[i] = 1.0 / (s * s);
    }
    return h0;
}

void sqp_main(solve_state &st, int nparam, int maxiter, int nobj, int nobj_rows, int objmesh,
              int nnl, int neq, int neqn, int linmesh, int nlmesh,
              const int *nmesh, int ncon,
              int feasible, double eps, double eqtol, int *ph1_map,
              int *con_list, var_rec *vars, con_rec *cs, obj_rec *os,
              double *hsign, korva_fun objfun, korva_fun confun,
              korva_grad objgrad, korva_grad congrad)
{
    void *userdata = vars->userdata;
    const int nineq = st.nineq;
    const int nnonlin = feasible ? nnl + neqn : 0;
    const int nclist = feasible ? ncon : ncon - nnl - neqn;
    const int npad = imax(nparam + 1, neqn);

    // Work arrays, allocated once for the whole solve; the vectors of each
    // type share one block (d and eval_list head them and release them).
    double **hess = make_dm(nparam, nparam);
    double *d, *dtilde, *eq_hist, *grdpsf, *P, *psmu, *fmax_hist, *val_save;
    int *eval_list, *lin_list, *val_known;
    // The Hessian update's vectors and the multiplier estimate's.
    double *w_old, *w_eta, *w_new, *w_hd, *hvec, *est_qmat, *est_lam, *lag_a, *lag_b, *lag_e;
    {
        const int dlen[] = {nparam + 1, nparam + 1, 4 * neqn, nparam,    neqn,   neqn,
                            4,          nobj + ncon, npad,    nparam + 1, nparam + 1, npad,
                            nparam + 1, neqn * neqn, 2 * neqn, nparam,   nparam, nparam};
        double **const dvec[] = {&d,     &dtilde, &eq_hist, &grdpsf, &P,        &psmu,
                                 &fmax_hist, &val_save, &w_old, &w_eta, &w_new,    &w_hd,
                                 &hvec,  &est_qmat, &est_lam, &lag_a, &lag_b,     &lag_e};
        static_assert(sizeof dlen / sizeof dlen[0] == sizeof dvec / sizeof dvec[0]);
        make_dv_group((int)(sizeof dlen / sizeof dlen[0]), dlen, dvec);
        const int ilen[] = {nobj + nnl + neqn, nineq + 1, nobj + nnl};
        int **const ivec[] = {&eval_list, &lin_list, &val_known};
        make_iv_group(3, ilen, ivec);
    }
    double **est_mat = make_dm(neqn, neqn);
    // The subproblems' storage, first sized for the rows they can have
    // without the sets' mesh points (plus a few of those), grown on demand.
    dir_store qp;
    dir_store_init(st, qp, nparam,
                   initial_rows(nparam, nobj, nobj_rows, objmesh, nclist, linmesh, nlmesh),
                   nclist + nobj + 1, nobj, npad, neqn);

    // Start values. The matrix is freshly allocated, so every solve starts
    // from the identity.
    double step = 0.0, ktnorm = 0.0, d0norm = 0.0;
    double dir_deriv = 0.0;
    int lin_front = 0, sl_ncon = 0, sl_nobj = 0;
    ls_fail_rec ls_fail = {0, 0};
    int nupdate = 0;
    st.init_report = 1;
    st.first_iter = 1;
    st.fdprinted = 0;
    if (feasible && st.iter > 0) st.iter--;
    st.hess0 = st.robust ? typical_scale_hessian(st, nparam, vars) : nullptr;
    st.short_steps = 0;
    st.trial_lo = st.robust ? vars->xlow : nullptr;
    st.trial_hi = st.robust ? vars->xupp : nullptr;
    st.mesh_sizes = nmesh;
    st.exchange_pending = 0;
    st.exchange_resolves = 0;
    start_hessian(st, nparam, hess);
    double Ck = 0.01;
    int hist_count = 1;
    st.ncallf = 0;
    st.iterating = 1;
    const int window = (feasible && st.nonmono == 1) ? st.hist_len : 0;
    double SNECV = 0.0;

    // Gradients of the constraints at the start; their values come from
    // the entry point.
    for (int i = 1; i <= nclist; i++) {
        int k = con_list[i];
        st.fdbase = cs[k].value;
        if (feasible) {
            // Kept as the iteration holds them: equalities in signed form.
            int e = i - nnl;
            val_save[k] = (i > nnl && i <= nnonlin) ? hsign[e] * cs[k].value : cs[k].value;
            if (i > nnl && i <= nnonlin) {
                eq_hist[e] = hsign[e] * cs[k].value;
                SNECV += std::fabs(cs[k].value);
            }
            if (i <= nnonlin) {
                eval_list[i] = k;
                if (i <= nnl)
                    val_known[i] = 0;
                else
                    P[i - nnl] = 2.0;
            }
        }
        congrad(nparam, k, vars->x + 1, cs[k].grad + 1, confun, userdata);
    }

    // Penalty term of the nonlinear equalities.
    for (int i = 1; i <= nparam; i++) grdpsf[i] = 0.0;
    double psf = 0.0;
    if (feasible && neqn > 0) signed_penalty(st, nparam, neqn, hsign, &psf, P, cs, 12, 12, grdpsf);

    // Objectives at the start.
    double fmax = -st.infbnd;
    for (int j = 1; j <= nobj; j++) {
        if (!feasible) {
            st.fdbase = os[j].value;
            eval_list[j] = j;
            val_known[j] = 0;
            congrad(nparam, ph1_map[j], vars->x + 1, os[j].grad + 1, confun, userdata);
        } else {
            eval_list[nnonlin + j] = j;
            val_known[nnl + j] = 0;
            objfun(nparam, j, vars->x + 1, &os[j].value, userdata);
            st.fdbase = os[j].value;
            val_save[nclist + j] = os[j].value;
            objgrad(nparam, j, vars->x + 1, os[j].grad + 1, objfun, userdata);
            st.ncallf++;
            if (nobj_rows != nobj && -os[j].value >= fmax) fmax = -os[j].value;
        }
        if (os[j].value >= fmax) fmax = os[j].value;
    }
    if (feasible && nobj == 0) fmax = 0.0;
    double fmax4 = fmax;
    double merit_ref = fmax - psf;
    fmax_hist[1] = fmax;

    // A function that is not finite at the start leaves nothing to iterate
    // on: the solve ends at once.
    if (start_not_finite(nparam, nobj, nclist, con_list, cs, os)) {
        st.inform = KORVA_NOT_FINITE;
        st.iterating = 0;
        goto restore;
    }

    // Start printout.
    if (st.plevel >= 3)
        print_start(st, nparam, nobj, neqn, ncon, nclist, feasible, ph1_map, con_list, cs, os,
                    grdpsf, P, hess);

    // First report.
    st.iterating = 1;
    report(st, maxiter, nparam, nobj, nobj_rows, objmesh, nnonlin, nnl, nclist, linmesh, nlmesh,
           nmesh, vars->x, cs, os, fmax, fmax, 0.0, 0.0, 0.0, feasible);

    // Iterations, until a routine clears iterating.
    while (st.iterating == 1) {
        if (!feasible && st.plevel == 0) st.iter++;
        // Robust mode: re-solves of this iteration's direction after a full
        // step that mesh points outside the subsets rejected.
        st.exchange_left = kExchangeResolves;
        double step_before = step, psf_before = psf;
    resolve:
        int outcome = 0;
        if (linmesh + nlmesh != 0 || objmesh != 0)
            outcome = update_active_sets(st, nparam, linmesh, nlmesh, nmesh, nnl, nobj, nobj_rows,
                                         objmesh, step, fmax, cs, os, vars->x, &ls_fail, confun,
                                         objfun, objgrad, congrad, userdata, feasible);
        if (outcome != 0) {
            // A newcomer's gradient is not finite: stop at this iterate.
            st.inform = outcome;
            st.iterating = 0;
        } else
            outcome = search_dir(st, nparam, nobj, nobj_rows, objmesh, nnl, neq, neqn, nnonlin, linmesh, nlmesh,
                   nclist, feasible, &step, eps, eqtol, &ktnorm, &SNECV, Ck, &d0norm,
                   &dir_deriv, ph1_map, con_list, eval_list, &lin_front, lin_list, val_known,
                   vars, d, dtilde, cs, os, &fmax4, &merit_ref, &fmax, &psf, grdpsf, P,
                   qp, hess, val_save, hsign, &ls_fail, objfun, confun);
        if (outcome != 0) st.inform = outcome;
        // The straight-line trial of the nonmonotone search asked for it.
        if (st.exchange_pending) {
            if (st.iterating == 1 && st.sl_accepted == 0) goto exchange;
            st.exchange_pending = 0;
        }
        if (st.iterating == 1 || st.force_update == 1) {
            st.first_iter = 0;
            int searched_ok = 1;
            if (st.sl_accepted == 0 && st.skip_ls == 0) {
                outcome = line_search(st, nparam, nobj, nobj_rows, objmesh, nnl, neq, neqn, nnonlin, linmesh,
                            nlmesh, nclist, &sl_ncon, &sl_nobj, ph1_map, con_list, eval_list,
                            &lin_front, lin_list, val_known, feasible, dir_deriv, os, &fmax4,
                            &merit_ref, &fmax, &psf, P, &step, &SNECV, qp.xtrial, vars->x, d, dtilde,
                            cs, val_save, hsign, &ls_fail, objfun, confun, userdata,
                            qp.front_marks);
                if (outcome != 0) st.inform = outcome;
                if (st.iterating == 0) searched_ok = 0;
                if (st.exchange_pending && st.iterating == 1) goto exchange;
                st.exchange_pending = 0;
            }
            if (searched_ok) {
                outcome = update_hess(st, nparam, nobj, objmesh, nobj_rows, nnl, neq, neqn, nnonlin, nlmesh,
                            nclist, window, &hist_count, feasible, qp.xtrial, vars, os, fmax,
                            &fmax4, &merit_ref, &psf, grdpsf, P, cs, eq_hist, ph1_map,
                            con_list, w_old, w_eta, w_new, hess, w_hd, step, &nupdate, hsign,
                            fmax_hist, objfun, confun, objgrad, congrad, est_mat, hvec,
                            psmu, &ls_fail, est_qmat, est_lam, lag_a, lag_b, lag_e);
                if (outcome != 0) st.inform = outcome;
                if (st.iterating == 1 && st.nonmono == 1) {
                    if (d0norm > 5.0) {
                        Ck = std::fmax(Ck * 0.5, 0.01);
                    } else if (d0norm <= 5.0 && st.sl_cons_ok == 0 && st.q_hold == 0) {
                        Ck = 10.0 * Ck;
                    }
                }
            }
        }
        report(st, maxiter, nparam, nobj, nobj_rows, objmesh, nnonlin, nnl, nclist, linmesh,
               nlmesh, nmesh, vars->x, cs, os, fmax4, fmax, step, ktnorm, d0norm, feasible);
        observe_iteration(st, nparam, nclist, con_list, vars->x, cs, os, nobj, fmax, step,
                          d0norm, feasible);
        continue;

    exchange:
        // Back to the values at x, and a new direction with the points the
        // line search flagged in the subsets.
        st.exchange_pending = 0;
        st.exchange_left--;
        st.exchange_resolves++;
        for (int k = 1; k <= nclist; k++) cs[k].value = val_save[k];
        for (int j = 1; j <= nobj; j++) os[j].value = val_save[nclist + j];
        for (int k = 1; k <= nobj + nnl; k++) val_known[k] = 0;
        step = step_before;
        psf = psf_before;
        mark_new_point();
        goto resolve;
    }
    st.last_d0norm = d0norm;
    st.last_ktnorm = ktnorm;
    st.last_sncv = SNECV;

restore:
    // Values of the last accepted iterate back into the records.
    if (feasible) {
        for (int k = 1; k <= nclist; k++) cs[k].value = val_save[k];
        for (int j = 1; j <= nobj; j++) os[j].value = val_save[nclist + j];
        for (int e = 1; e <= neqn; e++) cs[nineq + e].mult = hsign[e] * psmu[e];
    }

    // Release the work arrays.
    dir_store_free(st, qp);
    free_dv(d);          // the whole group of double vectors
    free_iv(eval_list);  // and of int vectors
    free_dm(nparam, hess);
    free_dm(neqn, est_mat);
}
