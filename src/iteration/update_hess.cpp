// Closing part of an iteration: stopping test on the change of the objective
// maximum, gradients at the accepted point, damped BFGS update of hess, move
// of the iterate, penalty parameters of the nonlinear equalities, the
// reference values of the nonmonotone line search, and the printout.
//
// Work vectors lent by the main loop:
//   w_old  Lagrangian gradient at x, then delta = xnew - x, then the linear
//          term of the multiplier estimate
//   w_eta  eta of the damped update
//   w_new  Lagrangian gradient at xnew, then gamma = L_new - L_old
//   w_hd   hess*delta, then the lower bounds of the multiplier estimate
//   hvec   Lagrangian gradient without the nonlinear equality terms
//   lag_a, lag_b, lag_e  the objective, inequality and equality parts of
//          the Lagrangian gradient
#include <cmath>

#include "iteration.h"
#include "qp_lanes.h"

namespace {

// Parts of the Lagrangian gradient: objectives (A), nonlinear inequalities
// (B) and signed nonlinear equalities (E), each element summed from 0 in
// ascending record order. Only records with a non-zero multiplier add a
// term (a zero one would add nothing), so a set of many mesh points costs
// only its few active ones.
struct lag_parts {
    double *a;
    double *b;
    double *e;
};

void add_weighted(int nparam, double m, const double *grad, double *sum)
{
    for (int k = 1; k <= nparam; k++) sum[k] += m * grad[k];
}

void lagrangian_parts(solve_state &st, const dims &dm, const obj_rec *os, const con_rec *cs,
                      lag_parts q)
{
    const int nparam = dm.nparam, nobj = dm.nobj, nobj_rows = dm.nobj_rows, nnl = dm.nnl;
    const int neqn = dm.neqn, feasible = dm.feasible;
    const int nineq = st.set.nineq;
    for (int k = 1; k <= nparam; k++) q.a[k] = q.b[k] = q.e[k] = 0.0;
    if (nobj_rows > 1) {
        for (int j = 1; j <= nobj; j++)
            if (os[j].mult != 0.0) add_weighted(nparam, os[j].mult, os[j].grad, q.a);
    } else if (nobj_rows == 1) {
        for (int k = 1; k <= nparam; k++) q.a[k] = os[1].grad[k];
    }
    if (feasible == 1) {
        for (int j = 1; j <= nnl; j++)
            if (cs[j].mult != 0.0) add_weighted(nparam, cs[j].mult, cs[j].grad, q.b);
        for (int i = 1; i <= neqn; i++)
            if (cs[nineq + i].mult != 0.0)
                add_weighted(nparam, cs[nineq + i].mult, cs[nineq + i].grad, q.e);
    }
}

// L = A + B - grdpsf + E for every element.
void lagrangian_grad(solve_state &st, const dims &dm, const obj_rec *os, const con_rec *cs,
                     const double *grdpsf, double *L, lag_parts q)
{
    lagrangian_parts(st, dm, os, cs, q);
    for (int k = 1; k <= dm.nparam; k++) L[k] = q.a[k] + q.b[k] - grdpsf[k] + q.e[k];
}

// Sum of P_i times the signed equality values of one slot of the ring.
double weighted_eq(int neqn, const double *P, const double *eq_hist, int slot)
{
    double s = 0.0;
    for (int i = 1; i <= neqn; i++) s += P[i] * eq_hist[(slot - 1) * neqn + i];
    return s;
}

} // namespace

int update_hess(solve_state &st, const dims &dm, problem_recs &pr, iterate &it,
                const eval_lists &ev, hess_work &hw, const callbacks &cb)
{
    // The sizes, values and storage this routine works with, by their short
    // names.
    const int nparam = dm.nparam, nobj = dm.nobj, objmesh = dm.objmesh;
    const int nobj_rows = dm.nobj_rows, nnl = dm.nnl, neq = dm.neq, neqn = dm.neqn;
    const int nnonlin = dm.nnonlin, nlmesh = dm.nlmesh, nclist = dm.nclist;
    const int feasible = dm.feasible;
    const int window = hw.window;
    int *const hist_count = &hw.hist_count, *const nupdate = &hw.nupdate;
    double *const xnew = it.xtrial;
    var_rec *const vars = pr.vars;
    obj_rec *const os = pr.os;
    con_rec *const cs = pr.cs;
    double *const hsign = pr.hsign;
    const double fmax = it.fmax, step = it.step;
    double *const fmax4 = &it.fmax4, *const merit_ref = &it.merit_ref, *const psf = &it.psf;
    double *const grdpsf = it.grdpsf, *const P = it.P;
    const int *const ph1_map = ev.ph1_map, *const con_list = ev.con_list;
    const ls_fail_rec *const ls_fail = &ev.ls_fail;
    double **const hess = hw.hess;
    double *const w_old = hw.w_old, *const w_eta = hw.w_eta, *const w_new = hw.w_new;
    double *const w_hd = hw.w_hd, *const hvec = hw.hvec, *const psmu = hw.psmu;
    double *const eq_hist = hw.eq_hist, *const fmax_hist = hw.fmax_hist;
    double *const lag_a = hw.lag_a, *const lag_b = hw.lag_b, *const lag_e = hw.lag_e;
    const korva_fun objfun = cb.objfun, confun = cb.confun;
    const korva_grad objgrad = cb.objgrad, congrad = cb.congrad;
    void *const userdata = cb.userdata;

    const int nineq = st.set.nineq;
    double *x = vars->x;

    // Stopping test on the change of the objective maximum.
    if (!st.flag.force_update) {
        if (feasible == 1 && st.flag.iterating == 1 && neqn == 0) {
            double fmax_prev = st.work.fmax_before_step;
            double D = std::fabs(fmax_prev - fmax);
            if (st.set.objeps >= D || st.set.objrep * std::fabs(fmax_prev) >= D) st.flag.iterating = 0;
        }
        if (st.flag.iterating == 0) {
            for (int i = 1; i <= nparam; i++) x[i] = xnew[i];
            mark_new_point();
            return 0;
        }
    }

    // Lagrangian gradient with the gradients at x ...
    st.flag.fdprinted = 0;
    lag_parts parts{lag_a, lag_b, lag_e};
    lagrangian_grad(st, dm, os, cs, grdpsf, w_old, parts);

    // ... new gradients at xnew ...
    int nan_grad = 0;
    if (!st.flag.skip_ls) {
        for (int w = 1; w <= nnonlin; w++) {
            int j = con_list[w];
            if (feasible == 1 && w > nnl - nlmesh && w <= nnl && cs[j].mult == 0.0) continue;
            if (j > nineq)
                st.work.fdbase = hsign[j - nineq] * cs[j].value;
            else
                st.work.fdbase = cs[j].value;
            congrad(nparam, j, xnew + 1, cs[j].grad + 1, confun, userdata);
            nan_grad |= any_not_finite(nparam, cs[j].grad);
        }
        if (nnonlin > 0) signed_penalty(st, dm, pr, it, 11, 11);
        for (int j = 1; j <= nobj; j++) {
            if (j > nobj - objmesh && os[j].mult == 0.0 && os[j].mult2 == 0.0) continue;
            st.work.fdbase = os[j].value;
            if (feasible == 1)
                objgrad(nparam, j, xnew + 1, os[j].grad + 1, objfun, userdata);
            else
                congrad(nparam, ph1_map[j], xnew + 1, os[j].grad + 1, confun, userdata);
            nan_grad |= any_not_finite(nparam, os[j].grad);
        }
    }

    // A gradient that is not finite leaves nothing to build the next
    // direction from: stop at the accepted point.
    if (nan_grad) {
        for (int i = 1; i <= nparam; i++) x[i] = xnew[i];
        mark_new_point();
        st.flag.iterating = 0;
        return KORVA_NOT_FINITE;
    }

    // ... and with the gradients now in the records.
    lagrangian_parts(st, dm, os, cs, parts);
    for (int k = 1; k <= nparam; k++) {
        w_new[k] = lag_a[k] + lag_b[k] - grdpsf[k] + lag_e[k];
        hvec[k] = vars->mult[k] + lag_a[k] + lag_b[k];
    }

    // Quasi-Newton update and move of the iterate.
    if (!st.flag.skip_ls) {
        int keep = 0;

        // A reduced step caused by a mesh point outside its active subset
        // says nothing reliable about the curvature.
        if (feasible == 1 && step < st.set.sqrteps) {
            if (ls_fail->kind == 1 && os[ls_fail->index].active == 0) keep = 1;
            if (ls_fail->kind == 2 && cs[ls_fail->index].active == 0) keep = 1;
        }

        // Robust mode: two line searches in a row that could take no more
        // than a thousandth of the step say the estimate no longer models
        // the curvature; start it afresh.
        if (st.set.robust && feasible == 1) {
            st.count.short_steps = step <= 1.0e-3 ? st.count.short_steps + 1 : 0;
            if (!keep && st.count.short_steps >= 2) {
                st.count.short_steps = 0;
                *nupdate = 0;
                start_hessian(st, nparam, hess);
                keep = 1;
            }
        }

        // Periodic reset after many updates with short steps.
        if (!keep) {
            if (*nupdate >= 5 * nparam && step <= 0.1) {
                *nupdate = 0;
                start_hessian(st, nparam, hess);
                keep = 1;
            } else {
                *nupdate = *nupdate + 1;
            }
        }

        if (!keep) {
            // delta, gamma, hess*delta.
            for (int i = 1; i <= nparam; i++) {
                w_new[i] = w_new[i] - w_old[i];
                w_old[i] = xnew[i] - x[i];
            }
            double *delta = w_old;
            double *gamma = w_new;
            double *w = w_hd;
            mat_vec(nparam, nparam, hess, delta, w);
            double sBs = dot_dv(nparam, delta, w);
            if (std::sqrt(dot_dv(nparam, delta, delta)) <= st.set.epsmac) {
                st.flag.iterating = 0;
                return KORVA_NO_PROGRESS;
            }

            // Damped BFGS (Powell): keeps hess positive definite.
            double sy = dot_dv(nparam, delta, gamma);
            double theta = 1.0;
            if (!(sy >= 0.2 * sBs)) theta = 0.8 * sBs / (sBs - sy);
            double *eta = w_eta;
            for (int i = 1; i <= nparam; i++) eta[i] = (1.0 - theta) * w[i] + theta * gamma[i];
            double seta = (1.0 - theta) * sBs + theta * sy;
            // Two elements of a row at a time, one per lane of a vector;
            // each lane evaluates the very expression of the plain loop.
            for (int i = 1; i <= nparam; i++) {
                double *hrow = hess[i];
                const double wi = w[i], ei = eta[i];
                int j = i;
                for (; j + 1 <= nparam; j += 2) {
                    qp_v2 h = qp_load2(hrow + j) - qp_load2(w + j) * wi / sBs +
                               qp_load2(eta + j) * ei / seta;
                    qp_store2(hrow + j, h);
                    hess[j][i] = h[0];
                    hess[j + 1][i] = h[1];
                }
                for (; j <= nparam; j++) {
                    double h = hrow[j] - w[j] * wi / sBs + eta[j] * ei / seta;
                    hrow[j] = h;
                    hess[j][i] = h;
                }
            }
        }

        // xnew becomes the iterate.
        for (int i = 1; i <= nparam; i++) x[i] = xnew[i];
        mark_new_point();
    }

    // Penalty parameters of the nonlinear equalities.
    if (neqn > 0 && feasible == 1) {
        // Linear inequality and linear equality terms of the Lagrangian.
        for (int k = 1; k <= nparam; k++) {
            double s_ineq = 0.0;
            for (int j = nnl + 1; j <= nineq; j++) s_ineq += cs[j].mult * cs[j].grad[k];
            double s_eq = 0.0;
            for (int i = neqn + 1; i <= neq; i++) s_eq += cs[nineq + i].mult * cs[nineq + i].grad[k];
            hvec[k] = hvec[k] + s_ineq + s_eq;
        }

        // Multiplier estimate (xnew is free from here on).
        est_mult_call em{w_old, w_hd, xnew, 0};
        est_mult(st, dm, cs, hw, em);
        const int qpfail = em.qpfail;

        // A forced update ends with the multiplier estimate.
        if (st.flag.force_update) return 0;

        // Raise the penalties that the estimates call for.
        for (int i = 1; i <= neqn; i++) {
            if (qpfail != 0 || st.flag.skip_ls) {
                P[i] = 2.0 * P[i];
            } else if (P[i] + psmu[i] < 1.0) {
                double grown = 2.0 * P[i];
                double need = 1.0 - psmu[i];
                P[i] = grown >= need ? grown : need;
            }
            if (P[i] > st.set.infbnd) {
                st.flag.iterating = 0;
                return KORVA_PENALTY_TOO_LARGE;
            }
        }

        // Penalty term and its gradient with the new P.
        signed_penalty(st, dm, pr, it, 20, 12);
        *merit_ref = *fmax4 - *psf;
    }

    // Reference values of the nonmonotone line search.
    if (window > 0) {
        *hist_count = *hist_count + 1;
        int s = *hist_count;
        while (s > window) s -= window;
        fmax_hist[s] = fmax;
        for (int i = 1; i <= neqn; i++) eq_hist[(s - 1) * neqn + i] = cs[nineq + i].value;
        *fmax4 = fmax_hist[1];
        *merit_ref = fmax_hist[1] - weighted_eq(neqn, P, eq_hist, 1);
        int nslots = *hist_count < window ? *hist_count : window;
        for (s = 2; s <= nslots; s++) {
            if (fmax_hist[s] > *fmax4) *fmax4 = fmax_hist[s];
            double m = fmax_hist[s] - weighted_eq(neqn, P, eq_hist, s);
            if (m > *merit_ref) *merit_ref = m;
        }
    }

    // Printout.
    if (print_now(st, 3)) {
        for (int j = 1; j <= nobj; j++) {
            if (feasible == 0)
                print_ivec(st, "gradg(j,", ph1_map[j], nparam, os[j].grad);
            else if (nobj > 1)
                print_ivec(st, "gradf(j,", j, nparam, os[j].grad);
            else
                print_dvec(st, "gradf(j)            ", nparam, os[j].grad);
        }
        if (nclist > 0) {
            for (int w = 1; w <= nclist; w++) {
                int j = con_list[w];
                print_ivec(st, "gradg(j,", j, nparam, cs[j].grad);
            }
            if (neqn > 0) {
                print_dvec(st, "grdpsf(j)           ", nparam, grdpsf);
                print_dvec(st, "P                   ", neqn, P);
                print_dvec(st, "psmu                ", neqn, psmu);
            }
        }
        print_dvec(st, "multipliers for x   ", nparam, vars->mult);
        if (nclist > 0) {
            double *m = make_dv(nclist);
            for (int k = 1; k <= nclist; k++) m[k] = cs[k].mult;
            print_dvec(st, "            for g   ", nclist, m);
            free_dv(m);
        }
        if (nobj_rows > 1) {
            double *m = make_dv(nobj);
            for (int k = 1; k <= nobj; k++) m[k] = os[k].mult;
            print_dvec(st, "            for f   ", nobj, m);
            free_dv(m);
        }
        for (int j = 1; j <= nparam; j++) {
            double *col = column_dv(j, hess, nparam);
            print_ivec(st, "hess (j,", j, nparam, col);
            free_dv(col);
        }
    }
    return 0;
}
