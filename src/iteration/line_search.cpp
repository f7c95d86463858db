// Line search of one iteration.
//
// Tries the steps t = 1, 1/2, 1/4, ... along the arc
//     xnew = x + t*d + t^2*dtilde      (arc mode), or
//     xnew = x + t*d                   (straight-line mode, st.flag.straight)
// and accepts the first point at which every constraint the method keeps
// feasible is satisfied and the merit value max_j f_j - psf has decreased by
// at least t*(0.1*dir_deriv) against merit_ref.
//
// Functions are evaluated in a fixed order and a trial is abandoned at the
// first one that rejects it: front list of linear inequalities, linear mesh
// points, nonlinear constraints, objectives (after an objective rejection in
// arc mode with mode_a = 1, the objectives come before the nonlinear
// constraints). The function that rejected a trial moves to the front of its
// part of eval_list, and values already known at the first trial point
// (val_known) are not evaluated again.
//
// Robust mode, sets: a trial point rejected by a mesh point of a set also
// tells where else that set rises above its level there. The first time a
// set rejects a trial point of this call, its whole mesh is looked at that
// point (values already evaluated there are reused), and every mesh point
// that violates (constraints) or exceeds the level (objectives) at a left
// local maximum of the set gets its peak flag, as does every point that
// rejects a trial; the active-subset update of the next iteration takes
// them all. The record values are left as the plain search leaves them:
// the look fills a scratch vector. When the full step of the real problem is
// rejected so and points outside the subsets were flagged, the search ends
// at once with st.flag.exchange_pending set (while st.flag.exchange_left allows), in
// either mode: the main loop then computes the direction again at the same
// iterate with the larger subsets, instead of moving a short way along a
// direction that ignored them.
//
// A value that is not finite (NaN or an infinity) never passes a test: a
// constraint passes only when finite and <= 0, the merit test is
// !(lhs <= rhs), and the running maximum turns a value that is not finite
// into NaN and keeps it.
#include <cmath>

#include "korva_engine.h"
#include "iteration.h"

namespace {

enum phase_result { ph_pass = 0, ph_reject = 1, ph_return = 2 };

// Robust mode: what the look at a whole set at a rejected trial point needs.
struct peak_scan_rec {
    int nparam;
    int nobj;
    int objmesh;
    int nnl;
    int nlmesh;
    int linmesh;
    int absmode;
    int feasible;
    const int *ph1_map;
    const double *xnew;
    con_rec *cs;
    obj_rec *os;
    korva_fun objfun;
    korva_fun confun;
    void *userdata;
    const int *sizes; // the phase's nmesh view of the set sizes
    int *scanned; // sets of the nmesh view already looked at (null: none yet)
    int nsets;
};

// Left local maximiser among its set's values (as in the active-subset
// update): not below the right neighbour, strictly above the left one.
bool left_local_max(const double *w, int i, int m)
{
    if (i < m && !(w[i] >= w[i + 1])) return false;
    if (i > 1 && !(w[i] > w[i - 1])) return false;
    return true;
}

// Robust mode: mesh point j (kind 1 objective, 2 constraint) rejected the
// trial point xnew. Flags it, and, unless its set was looked at before in
// this call, evaluates the rest of the set at xnew and flags every left
// local maximiser above level (objectives: |f| in the absolute-value mode).
// The entries known.list[first..last] (objective or constraint indices, as
// kind) already hold their values at xnew, and so do, when inactive_before
// is set, the points of j's set before j outside the active subset. Returns
// how many of the points it flags (again or for the first time) are outside
// the active subsets: after a straight-line trial of the nonmonotone search
// has flagged them, the arc search's full step still asks for them.
struct known_at_trial {
    const int *list;
    int first;
    int last;
    int inactive_before;
};
int mark_set_peaks(solve_state &st, peak_scan_rec &ps, int kind, int j, double level,
                   const known_at_trial &known)
{
    const int *const list = known.list;
    const int first = known.first, last = known.last, inactive_before = known.inactive_before;
    const int nineq = st.set.nineq;
    const int *sizes = ps.sizes;
    int outside = 0;
    auto flag = [&](int k) {
        int &peak = kind == 1 ? ps.os[k].peak : ps.cs[k].peak;
        int active = kind == 1 ? ps.os[k].active : ps.cs[k].active;
        if (!active) outside++;
        peak = 1;
    };
    flag(j);
    if (sizes == nullptr) return outside;

    // The set of j: its place in the nmesh view and its first point.
    const int obj_sets = ps.feasible ? st.set.nfsip : st.set.ncsrn;
    int set = 0, lo = 0, size = 0, nsets = 0, base = 0;
    if (kind == 1) {
        lo = ps.nobj - ps.objmesh + 1;
        base = 0;
        nsets = obj_sets;
    } else if (j <= ps.nnl) {
        lo = ps.nnl - ps.nlmesh + 1;
        base = st.set.nfsip;
        nsets = st.set.ncsrn;
    } else {
        lo = nineq - ps.linmesh + 1;
        base = ps.feasible ? st.set.nfsip + st.set.ncsrn : st.set.ncsrn;
        nsets = st.set.ncsrl;
    }
    for (int l = 1; l <= nsets; l++) {
        size = sizes[base + l];
        if (j < lo + size) {
            set = base + l;
            break;
        }
        lo += size;
    }
    if (set == 0 || size < 1) return outside;
    if (ps.scanned == nullptr) ps.scanned = make_iv(ps.nsets);
    if (ps.scanned[set]) return outside;
    ps.scanned[set] = 1;

    // The set's values at xnew: those known, then the others.
    double *w = make_dv(size);
    int *have = make_iv(size);
    auto record_value = [&](int k) { return kind == 1 ? ps.os[k].value : ps.cs[k].value; };
    have[j - lo + 1] = 1;
    w[j - lo + 1] = record_value(j);
    for (int k = lo; inactive_before && k < j; k++) {
        if (ps.cs[k].active) continue;
        have[k - lo + 1] = 1;
        w[k - lo + 1] = record_value(k);
    }
    for (int q = first; list != nullptr && q <= last; q++) {
        int k = list[q];
        if (k >= lo && k < lo + size) {
            have[k - lo + 1] = 1;
            w[k - lo + 1] = record_value(k);
        }
    }
    int complete = 1;
    for (int i = 1; i <= size; i++) {
        if (have[i]) continue;
        if (stop_requested(st)) {
            complete = 0;
            break;
        }
        int k = lo + i - 1;
        if (kind == 2) {
            ps.confun(ps.nparam, k, const_cast<double *>(ps.xnew) + 1, &w[i], ps.userdata);
            if (k <= ps.nnl) st.count.ncallg++;
        } else if (ps.feasible) {
            ps.objfun(ps.nparam, k, const_cast<double *>(ps.xnew) + 1, &w[i], ps.userdata);
            st.count.ncallf++;
        } else {
            ps.confun(ps.nparam, ps.ph1_map[k], const_cast<double *>(ps.xnew) + 1, &w[i],
                      ps.userdata);
            st.count.ncallg++;
        }
    }

    // Flag the maxima above the level.
    if (complete) {
        if (kind == 1 && ps.absmode)
            for (int i = 1; i <= size; i++) w[i] = std::fabs(w[i]);
        for (int i = 1; i <= size; i++)
            if (w[i] > level && left_local_max(w, i, size)) flag(lo + i - 1);
    }
    free_iv(have);
    free_dv(w);
    return outside;
}

// Whether a rejection of this trial that flagged points outside the subsets
// ends the search for a new direction at the same iterate: robust mode, the
// real problem, the full step (x + d + dtilde, or x + d in the straight-line
// trial of the nonmonotone search), and re-solves left.
bool exchange_now(const solve_state &st, int trial, int feasible)
{
    return st.set.robust && trial == 1 && feasible == 1 && st.flag.exchange_left > 0;
}

// What the nonlinear-constraint phase needs; shared by the two places that
// run it (before the objectives, or after them).
struct con_phase_rec {
    int nparam;
    int nnl;
    int nnonlin;
    int nlmesh;
    int front0;
    int arc;
    int prn;
    int *eval_list;
    int *val_known;
    int *sl_ncon;
    con_rec *cs;
    double *hsign;
    double *xnew;
    ls_fail_rec *ls_fail;
    korva_fun confun;
    void *userdata;
    peak_scan_rec *peaks; // robust mode (null otherwise)
    int feasible;
    int trial;
    int eq_done;     // nonlinear equalities evaluated and signed at this point
    int cons_passed; // all nonlinear constraints passed at this point
};

// Whether a constraint value rejects the trial point.
bool con_rejects(double v)
{
    return !(std::isfinite(v) && v <= 0.0);
}

// list[pos] goes to list[first]; list[first..pos-1] shift one place back.
void move_to_front(int *list, int first, int pos)
{
    int k = list[pos];
    for (int i = pos; i > first; i--) list[i] = list[i - 1];
    list[first] = k;
}

// One constraint line of the trial block: header form or continuation.
void print_con_line(solve_state &st, int header, int j, double v)
{
    if (header)
        fprintf(st.set.outfile, "\t\t\t trial constraints  %d \t %22.14e\n", j, v);
    else
        fprintf(st.set.outfile, "\t\t\t\t\t %d \t %22.14e\n", j, v);
}

// Nonlinear constraints at the trial point, in eval_list order.
phase_result constraint_phase(solve_state &st, con_phase_rec *c)
{
    int nineq = st.set.nineq;
    for (int p = 1; p <= c->nnonlin; p++) {
        *c->sl_ncon = p;
        int j = c->eval_list[p];
        int is_eq = j > nineq;
        int known = (j <= c->nnl && c->val_known[j] == 1) || (is_eq && c->eq_done);
        if (!known) {
            c->confun(c->nparam, j, c->xnew + 1, &c->cs[j].value, c->userdata);
            if (is_eq) c->cs[j].value = c->hsign[j - nineq] * c->cs[j].value;
            st.count.ncallg++;
        }
        double v = c->cs[j].value;
        if (c->prn) print_con_line(st, p == 1 && c->front0 == 0, j, v);
        if (con_rejects(v)) {
            // Only a nonlinear inequality mesh point is reported as such.
            if (c->nlmesh > 0 && j > c->nnl - c->nlmesh && j <= c->nnl) {
                *c->ls_fail = {2, j};
                if (c->peaks != nullptr &&
                    mark_set_peaks(st, *c->peaks, 2, j, 0.0, {c->eval_list, 1, p, 0}) > 0 &&
                    exchange_now(st, c->trial, c->feasible)) {
                    st.flag.exchange_pending = 1;
                    return ph_return;
                }
            } else {
                *c->ls_fail = {0, 0};
            }
            if (!c->arc) return ph_return;
            move_to_front(c->eval_list, 1, p);
            return ph_reject;
        }
    }
    c->eq_done = 1;
    c->cons_passed = 1;
    if (!c->arc) st.flag.sl_cons_ok = 1;
    return ph_pass;
}

} // namespace

int line_search(solve_state &st, const dims &dm, problem_recs &pr, iterate &it, eval_lists &ev,
                const callbacks &cb)
{
    // The sizes, lists and values this routine works with, by their short
    // names.
    const int nparam = dm.nparam, nobj = dm.nobj, nobj_rows = dm.nobj_rows;
    const int objmesh = dm.objmesh, nnl = dm.nnl, neq = dm.neq, neqn = dm.neqn;
    const int nnonlin = dm.nnonlin, linmesh = dm.linmesh, nlmesh = dm.nlmesh;
    const int nclist = dm.nclist, feasible = dm.feasible;
    int *const ph1_map = ev.ph1_map, *const con_list = ev.con_list;
    int *const eval_list = ev.eval_list, *const lin_list = ev.lin_list;
    int *const lin_front = &ev.lin_front, *const val_known = ev.val_known;
    int *const sl_ncon = &ev.sl_ncon, *const sl_nobj = &ev.sl_nobj;
    ls_fail_rec *const ls_fail = &ev.ls_fail;
    double *const val_save = ev.val_save;
    const double dir_deriv = it.dir_deriv;
    double *const fmax4 = &it.fmax4, *const merit_ref = &it.merit_ref, *const fmax = &it.fmax;
    double *const psf = &it.psf, *const step = &it.step, *const SNECV = &it.SNECV;
    double *const xnew = it.xtrial, *const x = it.x;
    const double *const d = it.d, *const dtilde = it.dtilde;
    obj_rec *const os = pr.os;
    con_rec *const cs = pr.cs;
    double *const hsign = pr.hsign;
    const korva_fun objfun = cb.objfun, confun = cb.confun;
    void *const userdata = cb.userdata;

    FILE *out = st.set.outfile;
    const int nineq = st.set.nineq;
    const int nlin = nineq - nnl;
    const int arc = !st.flag.straight;
    const int prn = print_now(st, 3);
    const int nknown = nnl + nobj;

    int outcome = 0; // the result code a stop calls for
    // Objective maximum at x, the level above which an objective mesh point
    // is flagged (together with the test's own threshold).
    const double fmax_x = *fmax;

    // Start at the full step.
    double t = 1.0;
    if (!arc) st.flag.sl_cons_ok = 0;
    const int front0 = *lin_front;
    // Linear mesh points that stand in the front list are tested there; mark
    // them once so that the mesh scan below skips them in constant time (the
    // marks are cleared again before returning).
    int *in_front = nullptr;
    if (linmesh > 0 && front0 > 0) {
        in_front = ev.front_marks;
        for (int q = 1; q <= front0; q++) {
            int p = lin_list[q] - (st.set.nineq - linmesh);
            if (p >= 1 && p <= linmesh) in_front[p] = 1;
        }
    }

    // Report the directional derivative.
    if (prn) print_scalar(st, "directional deriv   ", dir_deriv);

    // Reference maximum for the objective-change test of the Hessian update.
    st.work.fmax_before_step = *fmax4;

    // Armijo coefficient.
    const double slope = 0.1 * dir_deriv;

    int trial = 1;
    int front_restart = 1;
    int mesh_restart = 1;
    int mesh_done = linmesh == 0;
    int obj_first = 0;
    int obj_passed = 0;
    double t_front = 1.0;
    double fmax_t = 0.0;
    int ph1_clear = 1;

    con_phase_rec cp;
    cp.nparam = nparam;
    cp.nnl = nnl;
    cp.nnonlin = nnonlin;
    cp.nlmesh = nlmesh;
    cp.front0 = front0;
    cp.arc = arc;
    cp.prn = prn;
    cp.eval_list = eval_list;
    cp.val_known = val_known;
    cp.sl_ncon = sl_ncon;
    cp.cs = cs;
    cp.hsign = hsign;
    cp.xnew = xnew;
    cp.ls_fail = ls_fail;
    cp.confun = confun;
    cp.userdata = userdata;
    cp.eq_done = 0;
    cp.cons_passed = 0;

    // Robust mode with sets: the look at a whole set at a rejected trial.
    peak_scan_rec ps;
    ps.nparam = nparam;
    ps.nobj = nobj;
    ps.objmesh = objmesh;
    ps.nnl = nnl;
    ps.nlmesh = nlmesh;
    ps.linmesh = linmesh;
    ps.absmode = nobj_rows != nobj;
    ps.feasible = feasible;
    ps.ph1_map = ph1_map;
    ps.xnew = xnew;
    ps.cs = cs;
    ps.os = os;
    ps.objfun = objfun;
    ps.confun = confun;
    ps.userdata = userdata;
    ps.sizes = dm.nmesh;
    ps.scanned = nullptr;
    ps.nsets = st.set.nfsip + st.set.ncsrn + st.set.ncsrl;
    const bool peaks = st.set.robust && (linmesh > 0 || nlmesh > 0 || objmesh > 0);
    cp.peaks = peaks ? &ps : nullptr;
    cp.feasible = feasible;
    cp.trial = 1;

    for (;;) {
        // A new trial, unless the host asked the solve to stop.
        if (stop_requested(st)) {
            outcome = korva_stopped;
            st.flag.iterating = 0;
            goto finish;
        }
        ph1_clear = 1;
        cp.trial = trial;
        if (prn) fprintf(out, "\t\t\t trial number            %22d\n", trial);

        // Trial point.
        if (arc) {
            for (int i = 1; i <= nparam; i++) xnew[i] = (d[i] * t + x[i]) + dtilde[i] * t * t;
        } else {
            for (int i = 1; i <= nparam; i++) xnew[i] = d[i] * t + x[i];
        }
        if (st.set.trial_lo) {
            for (int i = 1; i <= nparam; i++) {
                if (xnew[i] < st.set.trial_lo[i]) xnew[i] = st.set.trial_lo[i];
                if (xnew[i] > st.set.trial_hi[i]) xnew[i] = st.set.trial_hi[i];
            }
        }
        mark_new_point();

        // Report the trial step and point.
        if (prn) {
            print_scalar(st, "trial step          ", t);
            print_dvec(st, "trial point         ", nparam, xnew);
        }

        // Linear inequalities the direction finder did not look at.
        if (*lin_front > 0) {
            t_front = t;
            int rejected = 0;
            for (int p = front_restart; p <= *lin_front; p++) {
                int j = lin_list[p];
                confun(nparam, j, xnew + 1, &cs[j].value, userdata);
                double v = cs[j].value;
                if (prn) print_con_line(st, p == 1, j, v);
                if (con_rejects(v)) {
                    if (linmesh > 0 && j > nineq - linmesh) {
                        *ls_fail = {2, j};
                        if (peaks && mark_set_peaks(st, ps, 2, j, 0.0, {lin_list, front_restart, p, 0}) > 0 &&
                            exchange_now(st, trial, feasible)) {
                            st.flag.exchange_pending = 1;
                            goto finish;
                        }
                    } else {
                        *ls_fail = {0, 0};
                    }
                    front_restart = p;
                    rejected = 1;
                    break;
                }
            }
            if (rejected) goto reduce;
            *lin_front = 0;
        }

        // Linear mesh points outside the active subsets.
        if (!mesh_done) {
            int rejected = 0;
            for (int p = mesh_restart; p <= linmesh; p++) {
                int j = nineq - linmesh + p;
                if (cs[j].active) continue;
                if (in_front != nullptr && in_front[p]) continue;
                confun(nparam, j, xnew + 1, &cs[j].value, userdata);
                double v = cs[j].value;
                if (prn) print_con_line(st, p == 1, j, v);
                if (con_rejects(v)) {
                    *ls_fail = {2, j};
                    // At the first trial the scan has just evaluated the
                    // inactive points before j here.
                    if (peaks &&
                        mark_set_peaks(st, ps, 2, j, 0.0, {nullptr, 1, 0, trial == 1}) > 0 &&
                        exchange_now(st, trial, feasible)) {
                        st.flag.exchange_pending = 1;
                        goto finish;
                    }
                    mesh_restart = p;
                    rejected = 1;
                    break;
                }
            }
            if (rejected) goto reduce;
            mesh_done = 1;
        }

        // Nonlinear constraints, unless the objectives go first.
        if (!(obj_first && arc)) {
            phase_result r = constraint_phase(st, &cp);
            if (r == ph_return) goto finish;
            if (r == ph_reject) goto reduce;
        }

        // Objectives and the merit test.
        if (!obj_passed) {
            fmax_t = nobj > 0 ? -st.set.infbnd : 0.0;
            for (int p = nobj > 0 ? 1 : 0; p <= nobj; p++) {
                *sl_nobj = p;
                int j = p > 0 ? eval_list[nnonlin + p] : 0;
                double v = 0.0;
                if (feasible == 1) {
                    int fresh = 0;
                    if (!cp.eq_done) {
                        for (int i = 1; i <= neqn; i++)
                            confun(nparam, nineq + i, xnew + 1, &cs[nineq + i].value, userdata);
                        st.count.ncallg += neqn;
                        fresh = 1;
                    }
                    if (neqn > 0)
                        signed_penalty(st, dm, pr, it, fresh ? 10 : 20, 10);
                    if (p > 0) {
                        if (val_known[nnl + j] != 1) {
                            objfun(nparam, j, xnew + 1, &os[j].value, userdata);
                            st.count.ncallf++;
                        }
                        v = os[j].value;
                    }
                    if (prn) {
                        if (p == 0)
                            fprintf(out, "\t\t\t trial penalty term \t %22.14e\n", -*psf);
                        else if (p == 1)
                            fprintf(out, "\t\t\t trial objectives   %d \t %22.14e\n", j, v - *psf);
                        else
                            fprintf(out, "\t\t\t\t\t %d \t %22.14e\n", j, v - *psf);
                    }
                } else {
                    if (p > 0) {
                        if (val_known[j] != 1) {
                            confun(nparam, ph1_map[j], xnew + 1, &os[j].value, userdata);
                            st.count.ncallg++;
                        }
                        v = os[j].value;
                        if (con_rejects(v)) ph1_clear = 0;
                    }
                    if (prn) {
                        if (p == 0)
                            fprintf(out, "\t\t\t trial penalty term \t %22.14e\n", -*psf);
                        else if (p == 1)
                            fprintf(out, "\t\t\t trial objectives   %d \t %22.14e\n", ph1_map[j], v);
                        else
                            fprintf(out, "\t\t\t\t\t %d \t %22.14e\n", ph1_map[j], v);
                    }
                }
                fmax_t = max_finite_or_nan(fmax_t, v);
                if (nobj_rows != nobj) fmax_t = max_finite_or_nan(fmax_t, -v);

                if (feasible == 0 && ph1_clear) continue;
                double lhs = fmax_t - *psf;
                double rhs = *merit_ref + t * slope;
                if (!(lhs <= rhs)) {
                    // The level of a set's peaks: the current maximum, or
                    // the test's threshold when that is lower.
                    if (peaks && objmesh > 0 && j > nobj - objmesh &&
                        mark_set_peaks(st, ps, 1, j, std::fmin(fmax_x, rhs + *psf),
                                       {eval_list, nnonlin + 1, nnonlin + p, 0}) > 0 &&
                        exchange_now(st, trial, feasible)) {
                        st.flag.exchange_pending = 1;
                        goto finish;
                    }
                    if (!arc) goto finish;
                    if (nobj > 0) move_to_front(eval_list, nnonlin + 1, nnonlin + p);
                    obj_first = 1;
                    if (objmesh > 0 && j > nobj - objmesh)
                        *ls_fail = {1, j};
                    else
                        *ls_fail = {0, 0};
                    goto reduce;
                }
            }
            obj_first = 0;
            cp.eq_done = 1;
            obj_passed = 1;
            if (!cp.cons_passed) {
                phase_result r = constraint_phase(st, &cp);
                if (r == ph_return) goto finish;
                if (r == ph_reject) goto reduce;
            }
        }

        // Accepted: linear constraints not yet evaluated at xnew (not
        // counted), equality violation, saved values. A linear
        // constraint whose value is not finite (or a front entry that no
        // longer holds) rejects the trial like any other failing test.
        {
            int bad_lin = 0;
            auto eval_linear = [&](int j) {
                confun(nparam, j, xnew + 1, &cs[j].value, userdata);
                if (!std::isfinite(cs[j].value) && bad_lin == 0) bad_lin = j;
            };
            if (t == t_front && front0 > 0) {
                // The front entries tested at earlier trials of this call
                // have their values there.
                for (int p = 1; p < front_restart; p++) eval_linear(lin_list[p]);
                for (int p = nlin + 1; p >= front0 + 2; p--) eval_linear(lin_list[p]);
                for (int p = nnonlin + nlin + 1; p <= nnonlin + nlin + neq - neqn; p++)
                    eval_linear(con_list[p]);
            } else {
                for (int p = nnonlin + 1; p <= nclist; p++) eval_linear(con_list[p]);
            }
            // The front entries, tested at this point or at an earlier trial
            // of this call, must hold at this point.
            for (int p = 1; p <= front0 && bad_lin == 0; p++)
                if (cs[lin_list[p]].value > 0.0) bad_lin = lin_list[p];
            if (bad_lin != 0) {
                if (linmesh > 0 && bad_lin > nineq - linmesh && bad_lin <= nineq)
                    *ls_fail = {2, bad_lin};
                else
                    *ls_fail = {0, 0};
                if (!arc) goto finish;
                goto reduce;
            }
        }
        // The nonlinear equalities take part only in the real problem; in
        // phase 1 their records hold nothing evaluated at xnew.
        if (feasible == 1) {
            double s = 0.0;
            for (int i = 1; i <= neqn; i++) s += cs[nineq + i].value;
            *SNECV = -s;
        }
        for (int k = 1; k <= nclist; k++) val_save[k] = cs[k].value;
        for (int k = 1; k <= nobj; k++) val_save[nclist + k] = os[k].value;

        // Completion.
        if (feasible == 0 && ph1_clear) {
            for (int i = 1; i <= nparam; i++) x[i] = xnew[i];
            st.flag.iterating = 0;
            goto finish;
        }
        if (!arc) {
            *sl_ncon = nclist;
            st.flag.sl_accepted = 1;
        }
        *fmax4 = fmax_t;
        *merit_ref = fmax_t - *psf;
        *fmax = fmax_t;
        for (int k = 1; k <= nnonlin; k++) eval_list[k] = con_list[k];
        for (int k = 1; k <= nobj; k++) eval_list[nnonlin + k] = k;
        goto finish;

    reduce:
        // Halve the step after a rejection.
        trial++;
        if (st.set.mode_a == 2) obj_first = 0;
        cp.eq_done = 0;
        cp.cons_passed = 0;
        obj_passed = 0;
        if (t >= 1.0)
            for (int k = 1; k <= nknown; k++) val_known[k] = 0;
        t = t * 0.5;
        if (t < st.set.epsmac) {
            outcome = KORVA_STEP_TOO_SMALL;
            st.flag.iterating = 0;
            goto finish;
        }
    }

finish:
    // Known values belong to the first trial point only.
    if (t >= 1.0)
        for (int k = 1; k <= nknown; k++) val_known[k] = 0;
    *step = t;
    if (ps.scanned != nullptr) free_iv(ps.scanned);
    if (in_front != nullptr)
        for (int q = 1; q <= front0; q++) {
            int p = lin_list[q] - (st.set.nineq - linmesh);
            if (p >= 1 && p <= linmesh) in_front[p] = 0;
        }
    return outcome;
}
