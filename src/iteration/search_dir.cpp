// Search direction of one SQP iteration: the direction d0 with its
// multipliers, the stopping test, the feasible direction d1 and the combined
// direction d, the optional straight-line trial of x + d (nonmonotone
// variant), and the second-order correction dtilde at x + d.
//
// lin_max gives the linearised maximum of the objectives along a direction,
// as a predicted change (mode 0) or as the largest admissible weight of a
// second direction (mode 1).
#include <cmath>

#include "korva_internal.h"

// Square root of dot_dv(n, v, v).
static double norm_dv(int n, const double *v)
{
    return std::sqrt(dot_dv(n, v, v));
}

// out[i] := (1 - w)·a[i] + w·b[i], i = 1..n; out may be a.
static void blend(int n, double w, const double *a, const double *b,
                  double *out)
{
    for (int i = 1; i <= n; i++) out[i] = (1.0 - w) * a[i] + w * b[i];
}

// Running maximum that lets a value that is not finite through as NaN, so
// that it is never hidden behind a finite maximum.
static double max_keep_nan(double m, double v)
{
    if (!std::isfinite(v)) return std::nan("");
    return v > m ? v : m; // a NaN maximum stays NaN
}

// The abandon test of the correction: the running maximum is out of range
// (or not a number).
static bool out_of_range(solve_state &st, double fm)
{
    return !(std::fabs(fm) <= st.infbnd);
}

// dtilde := 0 in elements 1..nparam+1 (the level variable included).
static void zero_dtilde(int nparam, double *dtilde)
{
    for (int i = 1; i <= nparam + 1; i++) dtilde[i] = 0.0;
}

// Multiplier of constraint records 1..n, or objective records 1..n, printed
// as one labelled vector.
static void print_con_mults(solve_state &st, const char *label, int n, const con_rec *cs)
{
    if (n < 1) return;
    double *v = make_dv(n);
    for (int i = 1; i <= n; i++) v[i] = cs[i].mult;
    print_dvec(st, label, n, v);
    free_dv(v);
}

static void print_obj_mults(solve_state &st, const char *label, int n, const obj_rec *os)
{
    if (n < 1) return;
    double *v = make_dv(n);
    for (int i = 1; i <= n; i++) v[i] = os[i].mult;
    print_dvec(st, label, n, v);
    free_dv(v);
}

// Brings the nonlinear equalities evaluated at the trial point by the
// correction loop into their signed form. They are the equality entries of
// eval_list at positions from..to (the positions after those the
// straight-line trial evaluated, which it has signed already); each is
// multiplied by its hsign exactly once.
static void sign_new_equalities(solve_state &st, int from, int to, const int *eval_list,
                                con_rec *cs, const double *hsign)
{
    const int nineq = st.nineq;
    for (int j = from; j <= to; j++) {
        int k = eval_list[j];
        if (k > nineq) cs[k].value = hsign[k - nineq] * cs[k].value;
    }
}

double lin_max(solve_state &st, int feasible, const double *grdpsf, int nparam, int nobj,
               int nobj_rows, int neqn, obj_rec *os, const double *da,
               const double *db, double fref, double factor, int mode,
               const double *values, int usevals)
{
    // Start of the maximum.
    double M = -st.infbnd;
    if (feasible != 0 && nobj == 0) M = 0.0;

    // Slopes of the penalty term.
    double q1 = 0.0, q2 = 0.0;
    if (neqn != 0 && feasible != 0) {
        q1 = dot_dv(nparam, grdpsf, da);
        q2 = dot_dv(nparam, grdpsf, db);
    }

    // Linearised maximum along da.
    const bool absval = nobj_rows != nobj;
    for (int j = 1; j <= nobj; j++) {
        double a = dot_dv(nparam, os[j].grad, da) +
                   (usevals != 0 ? values[j] : os[j].value);
        if (a > M) M = a;
        if (absval && -a > M) M = -a;
    }

    // Predicted change of the maximum.
    if (mode == 0) return M - fref - q1;

    // Largest weight of db that keeps every linearised objective below
    // the target.
    double target = fref + factor * (M - fref - q1);
    double R = 1.0;
    for (int j = 1; j <= nobj; j++) {
        double fj = os[j].value;
        double u = dot_dv(nparam, os[j].grad, da) - q1;
        double w = (dot_dv(nparam, os[j].grad, db) - q2) - u;
        // Row f_j: f_j + u + R*w <= target bounds R from above when w > 0.
        if (w > 0.0) {
            double r = (target - fj - u) / w;
            if (r < R) R = r;
        }
        // Mirrored row -f_j: -f_j - u - R*w <= target bounds R from above
        // only when w < 0 (for w > 0 it is a lower bound, which the weight
        // never needs).
        if (absval && w < 0.0) {
            double r = -(fj + target + u) / w;
            if (r < R) R = r;
        }
    }
    // A weight is never negative: at worst d stays d0.
    return R > 0.0 ? R : 0.0;
}

// Robust mode: whether every phase-1 objective (a nonlinear inequality) is
// within its feasibility tolerance, 1e-10 times its gradient norm (at least
// 1e-10): a first-order distance of 1e-10 to its boundary.
static bool phase1_within_tolerance(solve_state &st, int nparam, int nobj, const obj_rec *os)
{
    (void)st;
    for (int j = 1; j <= nobj; j++) {
        double gn = norm_dv(nparam, os[j].grad);
        if (!(os[j].value <= 1.0e-10 * (gn > 1.0 ? gn : 1.0))) return false;
    }
    return true;
}

int search_dir(solve_state &st, int nparam, int nobj, int nobj_rows, int objmesh, int nnl,
                int neq, int neqn, int nnonlin, int linmesh, int nlmesh,
                int nclist, int feasible, double *step, double eps,
                double eqtol, double *ktnorm, double *SNECV, double Ck,
                double *d0norm, double *dir_deriv, int *ph1_map,
                int *con_list, int *eval_list, int *lin_front, int *lin_list,
                int *val_known, var_rec *vars, double *d, double *dtilde,
                con_rec *cs, obj_rec *os, double *fmax4, double *merit_ref,
                double *fmax, double *psf, double *grdpsf, double *P,
                dir_store &qp, double **hess,
                double **hess_pad, double *val_save, double *hsign,
                ls_fail_rec *ls_fail, korva_fun objfun, korva_fun confun)
{
    const int nineq = st.nineq;
    const int nlin = nineq - nnl;
    const bool absval = nobj_rows != nobj;
    const bool prn = print_now(st, 3);
    double *x = vars->x;
    double *d1 = dtilde; // dtilde holds d1 until the correction is built
    int qpfail = 0;

    // Set-up.
    *lin_front = 0;
    st.straight = 0;
    st.sl_accepted = 0;
    st.q_hold = 0;
    int sl_ncon = 0, sl_nobj = 0;
    const int nvars = nobj_rows > 1 ? nparam + 1 : nparam;
    const int rows = nobj_rows > 1 ? nobj_rows + nclist : nclist;

    // Lists for d0: constraints in index order, then the objectives.
    for (int i = 1; i <= nclist; i++) {
        if (feasible) {
            qp.list[i] = i;
            if (nnl < i && i <= nineq) lin_list[nineq - i + 2] = i;
        } else if (i <= nlin) {
            qp.list[i] = nnl + i;
            lin_list[nlin + 2 - i] = nnl + i;
        } else {
            qp.list[i] = nnl + neqn + i;
        }
    }
    for (int j = 1; j <= nobj; j++) qp.list[nclist + j] = j;
    for (int i = 1; i <= nparam; i++) qp.lin[i] = 0.0;
    st.skip_ls = 0;

    // d0 and the multipliers.
    qp_d0(st, nparam, nvars, nobj, nobj_rows, objmesh, nnl, neq, neqn, linmesh,
          nlmesh, nclist, nvars + rows, nnl, &qpfail, vars, d, feasible, os, *fmax,
          grdpsf, cs, qp, hess, hess_pad, d, 0.0, 0);
    if (qpfail != 0) {
        st.iterating = 0;
        return feasible ? KORVA_D0_FAILED : KORVA_NONLINEAR_INFEASIBLE;
    }

    // Records with a non-zero multiplier go to the front of their part
    // of eval_list (decreasing index), the others behind them (increasing
    // index).
    if (nnonlin > 1) {
        int front = 1, back = nnonlin;
        for (int i = nnonlin; i >= 1; i--) {
            int k = con_list[i];
            if (std::fabs(cs[k].mult) > st.epsmac100) eval_list[front++] = k;
            else eval_list[back--] = k;
        }
    }
    if (nobj_rows > 1) {
        int front = nnonlin + 1, back = nnonlin + nobj;
        for (int j = nobj; j >= 1; j--) {
            bool nonzero = std::fabs(os[j].mult) > st.epsmac100 ||
                           (absval && std::fabs(os[j].mult2) > st.epsmac100);
            if (nonzero) eval_list[front++] = j;
            else eval_list[back--] = j;
        }
    }
    double f_front = 0.0;
    if (nobj > 0) f_front = os[eval_list[nnonlin + 1]].value;

    // Norms; in the first iteration of an unconstrained single-objective
    // problem d0 is held to the length max(1, |x|).
    double *hd0 = qp.hd0;
    *d0norm = norm_dv(nparam, d);
    if (st.first_iter == 1 && rows == 0) {
        double s = norm_dv(nparam, x);
        if (s < 1.0) s = 1.0;
        if (s < *d0norm) {
            for (int i = 1; i <= nparam; i++) d[i] = d[i] * s / *d0norm;
            *d0norm = s;
        }
    }
    mat_vec(nparam, nparam, hess, d, hd0);
    if (nnonlin == 0) *dir_deriv = -dot_dv(nparam, hd0, d);
    *ktnorm = norm_dv(nparam, hd0);

    // Stopping test.
    if ((*d0norm <= eps || (st.gLgeps > 0.0 && *ktnorm <= st.gLgeps)) &&
        (neqn == 0 || *SNECV <= eqtol)) {
        // Robust mode, phase 1: a point within the feasibility tolerance
        // ends phase 1 successfully; far from feasibility the Hessian is
        // restarted (a few times in a row at most) instead of giving up.
        if (!feasible && st.robust) {
            if (phase1_within_tolerance(st, nparam, nobj, os)) {
                st.iterating = 0;
                return 0;
            }
            if (st.ph1_restarts < 3) {
                st.ph1_restarts++;
                set_diag(nparam, 1.0, hess);
                st.skip_ls = 1;
                return 0;
            }
        }
        st.iterating = 0;
        if (feasible && st.first_iter == 1 && neqn != 0) {
            st.force_update = 1;
            st.skip_ls = 1;
        }
        if (prn) {
            print_dvec(st, "multipliers for x   ", nparam, vars->mult);
            if (nclist != 0) print_con_mults(st, "           for g    ", nclist, cs);
            if (nobj_rows > 1) print_obj_mults(st, "           for f    ", nobj, os);
        }
        // In phase 1 a vanishing d0 away from feasibility is a failure.
        return feasible ? 0 : KORVA_NONLINEAR_INFEASIBLE;
    }

    st.ph1_restarts = 0;

    // Report d0 and its norms.
    if (prn) {
        print_dvec(st, "d0                  ", nparam, d);
        print_scalar(st, "d0norm              ", *d0norm);
        print_scalar(st, "ktnorm              ", *ktnorm);
    }

    // Equalities still violated while d0 has vanished: no line search.
    if (neqn != 0 && *d0norm <= std::fmin(0.01 * st.sqrteps, 0.5 * eps) &&
        *SNECV > eqtol) {
        st.skip_ls = 1;
        return 0;
    }

    double dnorm = 0.0, rhol = 0.0, rhog = 0.0;

    if (nnonlin == 0) {
        // No nonlinear constraint: d = d0.
        if (nobj_rows <= 1) {
            zero_dtilde(nparam, dtilde);
            return 0;
        }
        dnorm = *d0norm;
    } else {
        // Predicted change along d0; in the nonmonotone variant d1 is
        // needed only when d0 violates some linearised nonlinear
        // constraint with the margin rhol.
        *dir_deriv = lin_max(st, feasible, grdpsf, nparam, nobj, nobj_rows, neqn,
                             os, d, dtilde, *fmax, 0.0, 0, nullptr, 0);
        double dd0 = *dir_deriv;
        bool need_d1 = true;
        double d1norm = 0.0;
        if (st.nonmono == 1) {
            rhol = std::fmin(*d0norm, Ck * *d0norm * *d0norm);
            need_d1 = false;
            for (int i = 1; i <= nnonlin; i++) {
                int k = con_list[i];
                if (cs[k].value + dot_dv(nparam, cs[k].grad, d) + rhol > 0.0) {
                    need_d1 = true;
                    break;
                }
            }
            if (!need_d1) {
                zero_dtilde(nparam, d1);
                d1norm = 0.0;
            }
        }

        // d1.
        if (need_d1) {
            qp_d1(st, nparam, nobj, nobj_rows, objmesh, nnl, neq, neqn, nclist,
                  linmesh, nlmesh, &qpfail, st.nonmono, vars, d, os, *fmax, grdpsf,
                  cs, qp, hess_pad, d1);
            if (qpfail != 0) {
                st.iterating = 0;
                return feasible ? KORVA_D1_FAILED : KORVA_NONLINEAR_INFEASIBLE;
            }
            d1norm = norm_dv(nparam, d1);
            if (prn) {
                print_dvec(st, "d1                  ", nparam, d1);
                print_scalar(st, "d1norm              ", d1norm);
            }
        }

        if (st.nonmono == 0) {
            // Monotone variant: a fixed blend of d0 and d1.
            double a = std::pow(*d0norm, 2.1);
            double b = std::pow(d1norm, 2.5);
            double rho = a / (a + (b > 0.5 ? b : 0.5));
            blend(nparam, rho, d, d1, d);
            dnorm = norm_dv(nparam, d);
            rhol = rhog = rho;
            if (prn) {
                print_scalar(st, "rho                 ", rho);
                print_dvec(st, "d                   ", nparam, d);
                print_scalar(st, "dnorm               ", dnorm);
            }
        } else {
            // Nonmonotone weights.
            // Smallest weight of d1 that satisfies every linearised
            // nonlinear constraint with the margin rhol.
            double rho_req = 0.0;
            if (need_d1) {
                for (int i = 1; i <= nnonlin; i++) {
                    int k = con_list[i];
                    double gd0 = dot_dv(nparam, cs[k].grad, d);
                    double v = cs[k].value + gd0 + rhol;
                    double w = dot_dv(nparam, cs[k].grad, d1) - gd0;
                    if (v <= 0.0) continue;
                    if (std::fabs(w) < st.epsmac) {
                        rho_req = 1.0;
                        st.q_hold = 1;
                        break;
                    }
                    double r = -v / w;
                    if (r > rho_req) rho_req = r;
                    if (w >= 0.0 || rho_req >= 1.0) {
                        rho_req = 1.0;
                        st.q_hold = 1;
                        break;
                    }
                }
            }
            if (rho_req == 0.0) {
                // d0 itself.
                rhol = rhog = 0.0;
                dnorm = *d0norm;
            } else {
                // Weight limited by the objectives.
                if (nobj_rows > 1) {
                    double r = lin_max(st, feasible, grdpsf, nparam, nobj,
                                       nobj_rows, neqn, os, d, d1, *fmax, 0.2,
                                       1, nullptr, 0);
                    rhog = std::fmin(rho_req, r);
                } else {
                    double g1 = nobj == 1 ? dot_dv(nparam, os[1].grad, d1) : 0.0;
                    double den = g1 - dot_dv(nparam, grdpsf, d1) - dd0;
                    double r1 = -0.8 * dd0 / den;
                    rhog = den > 0.0 ? std::fmin(rho_req, r1) : rho_req;
                }
                // Weight of the straight-line trial: rhog, or the required weight
                // when that is below 0.5 and the last step was a full one.
                rhol = rhog;
                if (*step == 1.0 && rho_req < 0.5) rhol = rho_req;
                // Keep d0 for a later blend with rhog when the weights differ.
                if (rhol != rhog)
                    for (int i = 1; i <= nparam; i++) qp.d0copy[i] = d[i];
                blend(nparam, rhol, d, d1, d);
                dnorm = norm_dv(nparam, d);
            }
        }
    }

    // Objective values at x, kept for the predicted change along the final d.
    for (int j = 1; j <= nobj; j++) qp.fval_x[j] = os[j].value;

    // Straight-line trial of x + d (nonmonotone variant).
    bool sl_ran = false;
    if (rhol != 1.0) {
        if (st.nonmono == 1 && nnonlin != 0 && prn) {
            print_scalar(st, "Ck                  ", Ck);
            print_scalar(st, "rhol                ", rhol);
            print_dvec(st, "dl                  ", nparam, d);
            print_scalar(st, "dlnorm              ", dnorm);
        }
        if (st.nonmono == 1) {
            // A rejected trial is not a failure of the iteration: what its
            // own halving of the step reports is not this iteration's
            // outcome.
            st.straight = 1;
            line_search(st, nparam, nobj, nobj_rows, objmesh, nnl, neq, neqn,
                        nnonlin, linmesh, nlmesh, nclist, &sl_ncon, &sl_nobj,
                        ph1_map, con_list, eval_list, lin_front, lin_list,
                        val_known, feasible, *dir_deriv, os, fmax4,
                        merit_ref, fmax, psf, P, step, SNECV, qp.xtrial, x, d,
                        dtilde, cs, val_save, hsign, ls_fail, objfun, confun,
                        vars->userdata, qp.front_marks);
            if (st.sl_accepted == 1) return 0;
            sl_ran = true;
            st.iterating = 1;
            st.straight = 0;
            if (rhog != rhol && nnonlin != 0) {
                blend(nparam, rhog, qp.d0copy, d1, d);
                dnorm = norm_dv(nparam, d);
            }
        }
    }

    // Report the weight and direction of the arc search.
    if (st.nonmono != 0 && nnonlin != 0 && prn) {
        print_scalar(st, "rhog                ", rhog);
        print_dvec(st, "dg                  ", nparam, d);
        print_scalar(st, "dgnorm              ", dnorm);
    }

    // Predicted change along the final d, from the values at x.
    if (rhol != 0.0)
        *dir_deriv = lin_max(st, feasible, grdpsf, nparam, nobj, nobj_rows, neqn,
                             os, d, dtilde, *fmax, 0.0, 0, qp.fval_x, 1);

    // Trial point x + d. The values of the straight-line trial are
    // reused only when that trial was made at this very point: same
    // weight, and not moved off x + d by halvings of its step.
    bool sl_here = sl_ran && rhog == rhol;
    if (sl_here)
        for (int i = 1; i <= nparam; i++)
            if (qp.xtrial[i] != x[i] + d[i]) sl_here = false;
    if (!sl_here)
        for (int i = 1; i <= nparam; i++) qp.xtrial[i] = x[i] + d[i];
    mark_new_point();
    if (!sl_here) {
        sl_ncon = 0;
        sl_nobj = 0;
    }

    // Constraints of the correction problem: those close to active at
    // x (non-zero multiplier, or value within 0.2·|grad|·|d| of zero),
    // evaluated at x + d.
    double fm = -st.infbnd;
    int c = sl_ncon;
    int nl_last = sl_ncon;
    int pos = nlin + 1;
    double *xd = qp.xtrial + 1; // the trial point as a plain array
    for (int j = sl_ncon + 1; j <= nclist; j++) {
        int k = j <= nnonlin ? eval_list[j] : con_list[j];
        bool linear_ineq = nnl < k && k <= nineq;
        // A linear inequality goes provisionally to the back of lin_list.
        if (linear_ineq) lin_list[pos--] = k;
        // Close-to-active test (a value that is not a number is taken).
        bool taken = true;
        if (k <= nineq) {
            double gn = norm_dv(nparam, cs[k].grad) * dnorm;
            double mu = cs[k].mult;
            taken = mu != 0.0 || !(cs[k].value < -0.2 * gn);
        }
        if (!taken) {
            // Not taken: a linear inequality joins the front list the line search tests.
            if (linear_ineq) {
                *lin_front += 1;
                lin_list[*lin_front] = k;
                pos++;
            }
            continue;
        }
        // Taken: evaluate at x + d; stop when the maximum is out of range.
        c++;
        qp.list[c] = k;
        if (feasible && k <= nnl) val_known[k] = 1;
        confun(nparam, k, xd, &cs[k].value,
               vars->userdata);
        if (feasible && k <= nineq + neqn) {
            if (k <= nnl) nl_last = c;
            fm = max_keep_nan(fm, cs[k].value);
            if (k <= nnl || k > nineq) st.ncallg++;
            if (out_of_range(st, fm)) {
                if (neqn != 0)
                    sign_new_equalities(st, sl_ncon + 1, j < nnonlin ? j : nnonlin,
                                        eval_list, cs, hsign);
                zero_dtilde(nparam, dtilde);
                st.iterating = 1;
                return 0;
            }
        }
    }
    // Signed form of the nonlinear equalities evaluated above.
    if (neqn != 0 && feasible)
        sign_new_equalities(st, sl_ncon + 1, nnonlin, eval_list, cs, hsign);
    // Entries the straight-line trial evaluated at x + d.
    for (int j = 1; j <= sl_ncon; j++) {
        int k = eval_list[j];
        qp.list[j] = k;
        if (k <= nnl) val_known[k] = 1;
        fm = max_keep_nan(fm, cs[k].value);
        if (out_of_range(st, fm)) {
            zero_dtilde(nparam, dtilde);
            st.iterating = 1;
            return 0;
        }
    }

    // Objectives of the correction problem.
    int nobj_c = 0;
    double fref = 0.0;
    if (nobj_rows <= 1) {
        qp.list[c + 1] = 1;
        nobj_c = nobj;
        fref = fm;
    } else {
        fm = -st.infbnd;
        int r = eval_list[nnonlin + 1];
        double sigma = os[r].mult < 0.0 ? -1.0 : 1.0;
        double *gd = qp.gdiff;
        nobj_c = sl_nobj;
        for (int j = sl_nobj + 1; j <= nobj; j++) {
            int k = eval_list[nnonlin + j];
            // Gap to the front objective and its scale.
            for (int i = 1; i <= nparam; i++)
                gd[i] = sigma * os[r].grad[i] - os[k].grad[i];
            double diff = std::fabs(os[k].value - sigma * f_front);
            double gn = norm_dv(nparam, gd) * dnorm;
            // Taken when close to the front objective or with a non-zero multiplier.
            bool taken = diff == 0.0 || gn == 0.0 || os[k].mult != 0.0 ||
                         !(diff / gn > 0.2);
            if (!taken) continue;
            // Taken: evaluate at x + d; stop when the maximum is out of range.
            nobj_c++;
            qp.list[c + nobj_c] = k;
            if (feasible) {
                val_known[nnl + k] = 1;
                objfun(nparam, k, xd, &os[k].value,
                       vars->userdata);
                st.ncallf++;
                if (absval) fm = max_keep_nan(fm, -os[k].value);
            } else {
                val_known[k] = 1;
                confun(nparam, ph1_map[k], xd,
                       &os[k].value, vars->userdata);
                st.ncallg++;
            }
            fm = max_keep_nan(fm, os[k].value);
            if (out_of_range(st, fm)) {
                zero_dtilde(nparam, dtilde);
                st.iterating = 1;
                return 0;
            }
        }
        // Entries the straight-line trial evaluated at x + d.
        for (int j = 1; j <= sl_nobj; j++) {
            int k = eval_list[nnonlin + j];
            qp.list[c + j] = k;
            val_known[nnl + k] = 1;
            fm = max_keep_nan(fm, os[k].value);
            if (absval) fm = max_keep_nan(fm, -os[k].value);
            if (out_of_range(st, fm)) {
                zero_dtilde(nparam, dtilde);
                st.iterating = 1;
                return 0;
            }
        }
        fref = fm;
    }

    // Correction.
    mat_vec(nparam, nparam, hess, d, qp.lin);
    double margin = -std::fmin(0.01 * dnorm, std::pow(dnorm, 2.5));
    int nf_rows_c = absval ? 2 * nobj_c : nobj_c;
    int nvars_c = nf_rows_c > 1 ? nparam + 1 : nparam;
    int rows_c = nf_rows_c > 1 ? c + nf_rows_c : c;
    st.iterating = 1;
    qp_d0(st, nparam, nvars_c, nobj_c, nf_rows_c, objmesh, nl_last, neq, neqn,
          linmesh, nlmesh, c, nvars_c + rows_c, nnl, &qpfail, vars, d, feasible, os,
          fref, grdpsf, cs, qp, hess, hess_pad, dtilde, margin, 1);
    double dtnorm = norm_dv(nparam, dtilde);
    // A correction longer than d (or not a number) is discarded.
    if (qpfail != 0 || !(dtnorm <= dnorm)) {
        zero_dtilde(nparam, dtilde);
        st.iterating = 1;
        return 0;
    }
    if (dtnorm != 0.0)
        for (int i = 1; i <= nobj + nnl; i++) val_known[i] = 0;
    if (prn) {
        print_dvec(st, "dtilde              ", nparam, dtilde);
        print_scalar(st, "dtnorm              ", dtnorm);
    }
    return 0;
}
