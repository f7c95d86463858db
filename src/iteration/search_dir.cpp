// Search direction of one SQP iteration: the direction d0 with its
// multipliers, the stopping test, the feasible direction d1 and the combined
// direction d, the optional straight-line trial of x + d (nonmonotone
// variant), and the second-order correction dtilde at x + d.
//
// lin_max gives the linearised maximum of the objectives along a direction,
// as a predicted change (mode 0) or as the largest admissible weight of a
// second direction (mode 1).
#include <cmath>

#include "iteration.h"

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

// The abandon test of the correction: the running maximum is out of range
// (or not a number).
static bool out_of_range(solve_state &st, double fm)
{
    return !(std::fabs(fm) <= st.set.infbnd);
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
    const int nineq = st.set.nineq;
    for (int j = from; j <= to; j++) {
        int k = eval_list[j];
        if (k > nineq) cs[k].value = hsign[k - nineq] * cs[k].value;
    }
}

double lin_max(const solve_settings &set, const dims &dm, const obj_rec *os,
               const double *grdpsf, const lin_max_query &q)
{
    // The sizes and the query by their short names.
    const int feasible = dm.feasible, nparam = dm.nparam, nobj = dm.nobj;
    const int nobj_rows = dm.nobj_rows, neqn = dm.neqn;
    const double *const da = q.da, *const db = q.db, *const values = q.values;
    const double fref = q.fref, factor = q.factor;
    const int mode = q.mode;

    // Start of the maximum.
    double M = -set.infbnd;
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
                   (values != nullptr ? values[j] : os[j].value);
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

// The unit a margin on constraint k is measured in: 1 in the classic method;
// in the robust mode a nonlinear inequality's margin is a distance in x,
// measured by its gradient norm.
static double margin_scale(const solve_state &st, int nparam, int nnl, int k, const con_rec *cs)
{
    if (!st.set.robust || k > nnl) return 1.0;
    double gn = norm_dv(nparam, cs[k].grad);
    return gn < 1.0 ? gn : 1.0;
}

// Robust mode: whether every phase-1 objective (a nonlinear inequality) is
// within its feasibility tolerance, 1e-10 times its gradient norm (at least
// 1e-10): a first-order distance of 1e-10 to its boundary.
static bool phase1_within_tolerance(int nparam, int nobj, const obj_rec *os)
{
    for (int j = 1; j <= nobj; j++) {
        double gn = norm_dv(nparam, os[j].grad);
        if (!(os[j].value <= 1.0e-10 * (gn > 1.0 ? gn : 1.0))) return false;
    }
    return true;
}

// The working fields of one search_dir call, all set by search_dir before
// use. The empty constructor leaves them unset, so that building a dir_call
// costs no block fill of the whole record each iteration.
struct dir_work {
    dir_work() {}
    int nineq;
    int nlin;
    bool absval;
    bool prn;
    double *x;
    double *d1;
    int qpfail;
    int nvars;
    int rows;
    double f_front;
    double dnorm;
    double rhol;
    double rhog;
    bool sl_ran;
    double *hd0;
};

// The parts of the search direction share one record: the records of
// search_dir, their fields by their short names, and (in the base) what one
// part hands to the next.
struct dir_call : dir_work {
    const dims &dm;
    problem_recs &pr;
    iterate &it;
    eval_lists &ev;
    const callbacks &cb;
    int nparam;
    int nobj;
    int nobj_rows;
    int objmesh;
    int nnl;
    int neq;
    int neqn;
    int nnonlin;
    int linmesh;
    int nlmesh;
    int nclist;
    int feasible;
    double *step;
    double eps;
    double eqtol;
    double *ktnorm;
    double *SNECV;
    double Ck;
    double *d0norm;
    double *dir_deriv;
    int *ph1_map;
    int *con_list;
    int *eval_list;
    int *lin_front;
    int *lin_list;
    int *val_known;
    var_rec *vars;
    double *d;
    double *dtilde;
    con_rec *cs;
    obj_rec *os;
    double *fmax;
    double *grdpsf;
    double *P;
    dir_store &qp;
    double **hess;
    double *hsign;
    korva_fun objfun;
    korva_fun confun;
};

// What a part returns when the next part is to go on.
constexpr int dir_go_on = -1;

// d0 and its multipliers, the order of the records for the line search, the
// norms, the stopping test, and the test for equalities that stall.
static int direction_d0(solve_state &st, dir_call &dc)
{
    // Set-up.
    *dc.lin_front = 0;
    st.flag.straight = 0;
    st.flag.sl_accepted = 0;
    st.flag.q_hold = 0;

    // Lists for d0: constraints in index order, then the objectives.
    for (int i = 1; i <= dc.nclist; i++) {
        if (dc.feasible) {
            dc.qp.list[i] = i;
            if (dc.nnl < i && i <= dc.nineq) dc.lin_list[dc.nineq - i + 2] = i;
        } else if (i <= dc.nlin) {
            dc.qp.list[i] = dc.nnl + i;
            dc.lin_list[dc.nlin + 2 - i] = dc.nnl + i;
        } else {
            dc.qp.list[i] = dc.nnl + dc.neqn + i;
        }
    }
    for (int j = 1; j <= dc.nobj; j++) dc.qp.list[dc.nclist + j] = j;
    for (int i = 1; i <= dc.nparam; i++) dc.qp.lin[i] = 0.0;
    st.flag.skip_ls = 0;

    // d0 and the multipliers.
    qp_d0_call d0c{dc.nvars, dc.nobj, dc.nobj_rows, dc.nnl, dc.nclist, dc.nvars + dc.rows,
                   *dc.fmax, 0.0, 0, nullptr, dc.d, 0};
    qp_d0(st, dc.dm, dc.pr, dc.it, dc.qp, dc.hess, d0c);
    dc.qpfail = d0c.qpfail;
    if (dc.qpfail != 0) {
        st.flag.iterating = 0;
        return dc.feasible ? KORVA_D0_FAILED : KORVA_NONLINEAR_INFEASIBLE;
    }

    // Records with a non-zero multiplier go to the front of their part
    // of eval_list (decreasing index), the others behind them (increasing
    // index).
    if (dc.nnonlin > 1) {
        int front = 1, back = dc.nnonlin;
        for (int i = dc.nnonlin; i >= 1; i--) {
            int k = dc.con_list[i];
            if (std::fabs(dc.cs[k].mult) > st.set.epsmac100)
                dc.eval_list[front++] = k;
            else
                dc.eval_list[back--] = k;
        }
    }
    if (dc.nobj_rows > 1) {
        int front = dc.nnonlin + 1, back = dc.nnonlin + dc.nobj;
        for (int j = dc.nobj; j >= 1; j--) {
            bool nonzero = std::fabs(dc.os[j].mult) > st.set.epsmac100 ||
                           (dc.absval && std::fabs(dc.os[j].mult2) > st.set.epsmac100);
            if (nonzero)
                dc.eval_list[front++] = j;
            else
                dc.eval_list[back--] = j;
        }
    }
    if (dc.nobj > 0) dc.f_front = dc.os[dc.eval_list[dc.nnonlin + 1]].value;

    // Norms; in the first iteration of an unconstrained single-objective
    // problem d0 is held to the length max(1, |x|).
    *dc.d0norm = norm_dv(dc.nparam, dc.d);
    if (st.flag.first_iter == 1 && dc.rows == 0) {
        double s = norm_dv(dc.nparam, dc.x);
        if (s < 1.0) s = 1.0;
        if (s < *dc.d0norm) {
            for (int i = 1; i <= dc.nparam; i++) dc.d[i] = dc.d[i] * s / *dc.d0norm;
            *dc.d0norm = s;
        }
    }
    mat_vec(dc.nparam, dc.nparam, dc.hess, dc.d, dc.hd0);
    if (dc.nnonlin == 0) *dc.dir_deriv = -dot_dv(dc.nparam, dc.hd0, dc.d);
    *dc.ktnorm = norm_dv(dc.nparam, dc.hd0);

    // Stopping test.
    if ((*dc.d0norm <= dc.eps || (st.set.gLgeps > 0.0 && *dc.ktnorm <= st.set.gLgeps)) &&
        (dc.neqn == 0 || *dc.SNECV <= dc.eqtol)) {
        // Robust mode, phase 1: a point within the feasibility tolerance
        // ends phase 1 successfully; far from feasibility the Hessian is
        // restarted (a few times in a row at most) instead of giving up.
        if (!dc.feasible && st.set.robust) {
            if (phase1_within_tolerance(dc.nparam, dc.nobj, dc.os)) {
                st.flag.iterating = 0;
                return 0;
            }
            if (st.count.ph1_restarts < 3) {
                st.count.ph1_restarts++;
                start_hessian(st, dc.nparam, dc.hess);
                st.flag.skip_ls = 1;
                return 0;
            }
        }
        st.flag.iterating = 0;
        if (dc.feasible && st.flag.first_iter == 1 && dc.neqn != 0) {
            st.flag.force_update = 1;
            st.flag.skip_ls = 1;
        }
        if (dc.prn) {
            print_dvec(st, "multipliers for x   ", dc.nparam, dc.vars->mult);
            if (dc.nclist != 0) print_con_mults(st, "           for g    ", dc.nclist, dc.cs);
            if (dc.nobj_rows > 1) print_obj_mults(st, "           for f    ", dc.nobj, dc.os);
        }
        // In phase 1 a vanishing d0 away from feasibility is a failure.
        return dc.feasible ? 0 : KORVA_NONLINEAR_INFEASIBLE;
    }

    st.count.ph1_restarts = 0;

    // Report d0 and its norms.
    if (dc.prn) {
        print_dvec(st, "d0                  ", dc.nparam, dc.d);
        print_scalar(st, "d0norm              ", *dc.d0norm);
        print_scalar(st, "ktnorm              ", *dc.ktnorm);
    }

    // Equalities still violated while d0 has vanished: no line search.
    if (dc.neqn != 0 && *dc.d0norm <= std::fmin(0.01 * st.set.sqrteps, 0.5 * dc.eps) &&
        *dc.SNECV > dc.eqtol) {
        st.flag.skip_ls = 1;
        return 0;
    }
    return dir_go_on;
}

// The feasible direction d1 and the weight that blends it into d (d = d0
// when there is no nonlinear constraint).
static int combine_with_d1(solve_state &st, dir_call &dc)
{
    if (dc.nnonlin == 0) {
        // No nonlinear constraint: d = d0.
        if (dc.nobj_rows <= 1) {
            zero_dtilde(dc.nparam, dc.dtilde);
            return 0;
        }
        dc.dnorm = *dc.d0norm;
    } else {
        // Predicted change along d0; in the nonmonotone variant d1 is
        // needed only when d0 violates some linearised nonlinear
        // constraint with the margin rhol.
        *dc.dir_deriv = lin_max(st.set, dc.dm, dc.os, dc.grdpsf,
                                {dc.d, dc.dtilde, *dc.fmax, 0.0, 0, nullptr});
        double dd0 = *dc.dir_deriv;
        bool need_d1 = true;
        double d1norm = 0.0;
        if (st.set.nonmono == 1) {
            dc.rhol = std::fmin(*dc.d0norm, dc.Ck * *dc.d0norm * *dc.d0norm);
            need_d1 = false;
            for (int i = 1; i <= dc.nnonlin; i++) {
                int k = dc.con_list[i];
                double margin = dc.rhol * margin_scale(st, dc.nparam, dc.nnl, k, dc.cs);
                if (dc.cs[k].value + dot_dv(dc.nparam, dc.cs[k].grad, dc.d) + margin > 0.0) {
                    need_d1 = true;
                    break;
                }
            }
            if (!need_d1) {
                zero_dtilde(dc.nparam, dc.d1);
                d1norm = 0.0;
            }
        }

        // d1.
        if (need_d1) {
            qp_d1(st, dc.dm, dc.pr, dc.it, dc.qp, dc.d1, &dc.qpfail);
            if (dc.qpfail != 0) {
                st.flag.iterating = 0;
                return dc.feasible ? KORVA_D1_FAILED : KORVA_NONLINEAR_INFEASIBLE;
            }
            d1norm = norm_dv(dc.nparam, dc.d1);
            if (dc.prn) {
                print_dvec(st, "d1                  ", dc.nparam, dc.d1);
                print_scalar(st, "d1norm              ", d1norm);
            }
        }

        if (st.set.nonmono == 0) {
            // Monotone variant: a fixed blend of d0 and d1.
            // d1norm^2.5 only counts above 0.5; up to d1norm = 0.75 it stays
            // below 0.49, and the power is not computed.
            double a = std::pow(*dc.d0norm, 2.1);
            double b = d1norm <= 0.75 ? 0.0 : std::pow(d1norm, 2.5);
            double rho = a / (a + (b > 0.5 ? b : 0.5));
            blend(dc.nparam, rho, dc.d, dc.d1, dc.d);
            dc.dnorm = norm_dv(dc.nparam, dc.d);
            dc.rhol = dc.rhog = rho;
            if (dc.prn) {
                print_scalar(st, "rho                 ", rho);
                print_dvec(st, "d                   ", dc.nparam, dc.d);
                print_scalar(st, "dnorm               ", dc.dnorm);
            }
        } else {
            // Nonmonotone weights.
            // Smallest weight of d1 that satisfies every linearised
            // nonlinear constraint with the margin rhol.
            double rho_req = 0.0;
            if (need_d1) {
                for (int i = 1; i <= dc.nnonlin; i++) {
                    int k = dc.con_list[i];
                    double gd0 = dot_dv(dc.nparam, dc.cs[k].grad, dc.d);
                    double v =
                        dc.cs[k].value + gd0 + dc.rhol * margin_scale(st, dc.nparam, dc.nnl, k, dc.cs);
                    double w = dot_dv(dc.nparam, dc.cs[k].grad, dc.d1) - gd0;
                    if (v <= 0.0) continue;
                    if (std::fabs(w) < st.set.epsmac) {
                        rho_req = 1.0;
                        st.flag.q_hold = 1;
                        break;
                    }
                    double r = -v / w;
                    if (r > rho_req) rho_req = r;
                    if (w >= 0.0 || rho_req >= 1.0) {
                        rho_req = 1.0;
                        st.flag.q_hold = 1;
                        break;
                    }
                }
            }
            if (rho_req == 0.0) {
                // d0 itself.
                dc.rhol = dc.rhog = 0.0;
                dc.dnorm = *dc.d0norm;
            } else {
                // Weight limited by the objectives.
                if (dc.nobj_rows > 1) {
                    double r = lin_max(st.set, dc.dm, dc.os, dc.grdpsf,
                                       {dc.d, dc.d1, *dc.fmax, 0.2, 1, nullptr});
                    dc.rhog = std::fmin(rho_req, r);
                } else {
                    double g1 = dc.nobj == 1 ? dot_dv(dc.nparam, dc.os[1].grad, dc.d1) : 0.0;
                    double den = g1 - dot_dv(dc.nparam, dc.grdpsf, dc.d1) - dd0;
                    double r1 = -0.8 * dd0 / den;
                    dc.rhog = den > 0.0 ? std::fmin(rho_req, r1) : rho_req;
                }
                // Weight of the straight-line trial: rhog, or the required weight
                // when that is below 0.5 and the last step was a full one.
                dc.rhol = dc.rhog;
                if (*dc.step == 1.0 && rho_req < 0.5) dc.rhol = rho_req;
                // Keep d0 for a later blend with rhog when the weights differ.
                if (dc.rhol != dc.rhog)
                    for (int i = 1; i <= dc.nparam; i++) dc.qp.d0copy[i] = dc.d[i];
                blend(dc.nparam, dc.rhol, dc.d, dc.d1, dc.d);
                dc.dnorm = norm_dv(dc.nparam, dc.d);
            }
        }
    }
    return dir_go_on;
}

// The nonmonotone variant's trial of x + d along a straight line; when it is
// accepted the iteration needs no arc search.
static int straight_line_trial(solve_state &st, dir_call &dc)
{
    // Objective values at x, kept for the predicted change along the final d.
    for (int j = 1; j <= dc.nobj; j++) dc.qp.fval_x[j] = dc.os[j].value;

    // Straight-line trial of x + d (nonmonotone variant).
    if (dc.rhol != 1.0) {
        if (st.set.nonmono == 1 && dc.nnonlin != 0 && dc.prn) {
            print_scalar(st, "Ck                  ", dc.Ck);
            print_scalar(st, "rhol                ", dc.rhol);
            print_dvec(st, "dl                  ", dc.nparam, dc.d);
            print_scalar(st, "dlnorm              ", dc.dnorm);
        }
        if (st.set.nonmono == 1) {
            // A rejected trial is not a failure of the iteration: what its
            // own halving of the step reports is not this iteration's
            // outcome.
            st.flag.straight = 1;
            line_search(st, dc.dm, dc.pr, dc.it, dc.ev, dc.cb);
            if (st.flag.sl_accepted == 1) return 0;
            dc.sl_ran = true;
            st.flag.iterating = 1;
            st.flag.straight = 0;
            if (dc.rhog != dc.rhol && dc.nnonlin != 0) {
                blend(dc.nparam, dc.rhog, dc.qp.d0copy, dc.d1, dc.d);
                dc.dnorm = norm_dv(dc.nparam, dc.d);
            }
        }
    }
    return dir_go_on;
}

// The predicted change along the final d, the trial point x + d, and the
// second-order correction dtilde from the constraints and objectives close
// to active there.
static int second_order_correction(solve_state &st, dir_call &dc)
{
    // Report the weight and direction of the arc search.
    if (st.set.nonmono != 0 && dc.nnonlin != 0 && dc.prn) {
        print_scalar(st, "rhog                ", dc.rhog);
        print_dvec(st, "dg                  ", dc.nparam, dc.d);
        print_scalar(st, "dgnorm              ", dc.dnorm);
    }

    // Predicted change along the final d, from the values at x.
    if (dc.rhol != 0.0)
        *dc.dir_deriv = lin_max(st.set, dc.dm, dc.os, dc.grdpsf,
                                {dc.d, dc.dtilde, *dc.fmax, 0.0, 0, dc.qp.fval_x});

    // Trial point x + d. The values of the straight-line trial are
    // reused only when that trial was made at this very point: same
    // weight, and not moved off x + d by halvings of its step.
    bool sl_here = dc.sl_ran && dc.rhog == dc.rhol;
    if (sl_here)
        for (int i = 1; i <= dc.nparam; i++)
            if (dc.qp.xtrial[i] != dc.x[i] + dc.d[i]) sl_here = false;
    if (!sl_here)
        for (int i = 1; i <= dc.nparam; i++) dc.qp.xtrial[i] = dc.x[i] + dc.d[i];
    mark_new_point();
    if (!sl_here) {
        dc.ev.sl_ncon = 0;
        dc.ev.sl_nobj = 0;
    }

    // Constraints of the correction problem: those close to active at
    // x (non-zero multiplier, or value within 0.2·|grad|·|d| of zero),
    // evaluated at x + d.
    double fm = -st.set.infbnd;
    int c = dc.ev.sl_ncon;
    int nl_last = dc.ev.sl_ncon;
    int pos = dc.nlin + 1;
    double *xd = dc.qp.xtrial + 1; // the trial point as a plain array
    for (int j = dc.ev.sl_ncon + 1; j <= dc.nclist; j++) {
        int k = j <= dc.nnonlin ? dc.eval_list[j] : dc.con_list[j];
        bool linear_ineq = dc.nnl < k && k <= dc.nineq;
        // A linear inequality goes provisionally to the back of lin_list.
        if (linear_ineq) dc.lin_list[pos--] = k;
        // Close-to-active test (a value that is not a number is taken).
        bool taken = true;
        if (k <= dc.nineq) {
            double gn = norm_dv(dc.nparam, dc.cs[k].grad) * dc.dnorm;
            double mu = dc.cs[k].mult;
            taken = mu != 0.0 || !(dc.cs[k].value < -0.2 * gn);
        }
        if (!taken) {
            // Not taken: a linear inequality joins the front list the line search tests.
            if (linear_ineq) {
                *dc.lin_front += 1;
                dc.lin_list[*dc.lin_front] = k;
                pos++;
            }
            continue;
        }
        // Taken: evaluate at x + d; stop when the maximum is out of range.
        c++;
        dc.qp.list[c] = k;
        if (dc.feasible && k <= dc.nnl) dc.val_known[k] = 1;
        dc.confun(dc.nparam, k, xd, &dc.cs[k].value, dc.cb.userdata);
        if (dc.feasible && k <= dc.nineq + dc.neqn) {
            if (k <= dc.nnl) nl_last = c;
            fm = max_finite_or_nan(fm, dc.cs[k].value);
            if (k <= dc.nnl || k > dc.nineq) st.count.ncallg++;
            if (out_of_range(st, fm)) {
                if (dc.neqn != 0)
                    sign_new_equalities(st, dc.ev.sl_ncon + 1, j < dc.nnonlin ? j : dc.nnonlin,
                                        dc.eval_list, dc.cs, dc.hsign);
                zero_dtilde(dc.nparam, dc.dtilde);
                // The linear inequalities not reached are in neither part
                // of lin_list: no front list, so that the line search
                // evaluates every linear constraint at the point it accepts.
                *dc.lin_front = 0;
                st.flag.iterating = 1;
                return 0;
            }
        }
    }
    // Signed form of the nonlinear equalities evaluated above.
    if (dc.neqn != 0 && dc.feasible)
        sign_new_equalities(st, dc.ev.sl_ncon + 1, dc.nnonlin, dc.eval_list, dc.cs, dc.hsign);
    // Entries the straight-line trial evaluated at x + d.
    for (int j = 1; j <= dc.ev.sl_ncon; j++) {
        int k = dc.eval_list[j];
        dc.qp.list[j] = k;
        if (k <= dc.nnl) dc.val_known[k] = 1;
        fm = max_finite_or_nan(fm, dc.cs[k].value);
        if (out_of_range(st, fm)) {
            zero_dtilde(dc.nparam, dc.dtilde);
            st.flag.iterating = 1;
            return 0;
        }
    }

    // Objectives of the correction problem.
    int nobj_c = 0;
    double fref = 0.0;
    if (dc.nobj_rows <= 1) {
        dc.qp.list[c + 1] = 1;
        nobj_c = dc.nobj;
        fref = fm;
    } else {
        fm = -st.set.infbnd;
        int r = dc.eval_list[dc.nnonlin + 1];
        double sigma = dc.os[r].mult < 0.0 ? -1.0 : 1.0;
        double *gd = dc.qp.gdiff;
        nobj_c = dc.ev.sl_nobj;
        for (int j = dc.ev.sl_nobj + 1; j <= dc.nobj; j++) {
            int k = dc.eval_list[dc.nnonlin + j];
            // Gap to the front objective and its scale.
            for (int i = 1; i <= dc.nparam; i++)
                gd[i] = sigma * dc.os[r].grad[i] - dc.os[k].grad[i];
            double diff = std::fabs(dc.os[k].value - sigma * dc.f_front);
            double gn = norm_dv(dc.nparam, gd) * dc.dnorm;
            // Taken when close to the front objective or with a non-zero multiplier.
            bool taken = diff == 0.0 || gn == 0.0 || dc.os[k].mult != 0.0 || !(diff / gn > 0.2);
            if (!taken) continue;
            // Taken: evaluate at x + d; stop when the maximum is out of range.
            nobj_c++;
            dc.qp.list[c + nobj_c] = k;
            if (dc.feasible) {
                dc.val_known[dc.nnl + k] = 1;
                dc.objfun(dc.nparam, k, xd, &dc.os[k].value, dc.cb.userdata);
                st.count.ncallf++;
                if (dc.absval) fm = max_finite_or_nan(fm, -dc.os[k].value);
            } else {
                dc.val_known[k] = 1;
                dc.confun(dc.nparam, dc.ph1_map[k], xd, &dc.os[k].value, dc.cb.userdata);
                st.count.ncallg++;
            }
            fm = max_finite_or_nan(fm, dc.os[k].value);
            if (out_of_range(st, fm)) {
                zero_dtilde(dc.nparam, dc.dtilde);
                st.flag.iterating = 1;
                return 0;
            }
        }
        // Entries the straight-line trial evaluated at x + d.
        for (int j = 1; j <= dc.ev.sl_nobj; j++) {
            int k = dc.eval_list[dc.nnonlin + j];
            dc.qp.list[c + j] = k;
            dc.val_known[dc.nnl + k] = 1;
            fm = max_finite_or_nan(fm, dc.os[k].value);
            if (dc.absval) fm = max_finite_or_nan(fm, -dc.os[k].value);
            if (out_of_range(st, fm)) {
                zero_dtilde(dc.nparam, dc.dtilde);
                st.flag.iterating = 1;
                return 0;
            }
        }
        fref = fm;
    }

    // Correction.
    mat_vec(dc.nparam, dc.nparam, dc.hess, dc.d, dc.qp.lin);
    // From dnorm = 0.05 on, dnorm^2.5 exceeds 0.01 dnorm by a tenth at
    // least: the smaller term is then 0.01 dnorm, without the power.
    double margin = dc.dnorm >= 0.05 ? -(0.01 * dc.dnorm)
                                     : -std::fmin(0.01 * dc.dnorm, std::pow(dc.dnorm, 2.5));
    // Robust mode: on a nonlinear equality the margin pushes the arc inside
    // h <= 0 and so raises the merit function by P_i times the margin; all
    // the equalities together may spend a tenth of the predicted decrease.
    eq_margin_cap eq_cap{0.1 * std::fabs(*dc.dir_deriv) / (dc.neqn > 0 ? dc.neqn : 1), dc.P};
    bool cap_eq = st.set.robust && dc.neqn > 0 && dc.feasible == 1 && eq_cap.budget > 0.0;
    int nf_rows_c = dc.absval ? 2 * nobj_c : nobj_c;
    int nvars_c = nf_rows_c > 1 ? dc.nparam + 1 : dc.nparam;
    int rows_c = nf_rows_c > 1 ? c + nf_rows_c : c;
    st.flag.iterating = 1;
    qp_d0_call corr{nvars_c, nobj_c, nf_rows_c, nl_last, c, nvars_c + rows_c,
                    fref, margin, 1, cap_eq ? &eq_cap : nullptr, dc.dtilde, 0};
    qp_d0(st, dc.dm, dc.pr, dc.it, dc.qp, dc.hess, corr);
    dc.qpfail = corr.qpfail;
    double dtnorm = norm_dv(dc.nparam, dc.dtilde);
    // A correction longer than d (or not a number) is discarded.
    if (dc.qpfail != 0 || !(dtnorm <= dc.dnorm)) {
        zero_dtilde(dc.nparam, dc.dtilde);
        st.flag.iterating = 1;
        return 0;
    }
    if (dtnorm != 0.0)
        for (int i = 1; i <= dc.nobj + dc.nnl; i++) dc.val_known[i] = 0;
    if (dc.prn) {
        print_dvec(st, "dtilde              ", dc.nparam, dc.dtilde);
        print_scalar(st, "dtnorm              ", dtnorm);
    }
    return 0;
}

int search_dir(solve_state &st, const dims &dm, problem_recs &pr, iterate &it, eval_lists &ev,
               dir_store &qp, hess_work &hw, const callbacks &cb)
{
    const int nparam = dm.nparam, nobj_rows = dm.nobj_rows, nnl = dm.nnl, nclist = dm.nclist;
    dir_call dc{{},          dm,           pr,          it,          ev,
                cb,          nparam,       dm.nobj,     nobj_rows,   dm.objmesh,
                nnl,         dm.neq,       dm.neqn,     dm.nnonlin,  dm.linmesh,
                dm.nlmesh,   nclist,       dm.feasible, &it.step,    dm.eps,
                dm.eqtol,    &it.ktnorm,   &it.SNECV,   it.Ck,       &it.d0norm,
                &it.dir_deriv, ev.ph1_map, ev.con_list, ev.eval_list, &ev.lin_front,
                ev.lin_list, ev.val_known, pr.vars,     it.d,        it.dtilde,
                pr.cs,       pr.os,        &it.fmax,    it.grdpsf,   it.P,
                qp,          hw.hess,      pr.hsign,    cb.objfun,   cb.confun};
    dc.nineq = st.set.nineq;
    dc.nlin = dc.nineq - nnl;
    dc.absval = nobj_rows != dm.nobj;
    dc.prn = print_now(st, 3);
    dc.x = it.x;
    dc.d1 = it.dtilde; // dtilde holds d1 until the correction is built
    dc.qpfail = 0;
    dc.ev.sl_ncon = dc.ev.sl_nobj = 0;
    dc.nvars = nobj_rows > 1 ? nparam + 1 : nparam;
    dc.rows = nobj_rows > 1 ? nobj_rows + nclist : nclist;
    dc.f_front = 0.0;
    dc.hd0 = qp.hd0;
    dc.dnorm = dc.rhol = dc.rhog = 0.0;
    dc.sl_ran = false;

    int outcome = direction_d0(st, dc);
    if (outcome == dir_go_on) outcome = combine_with_d1(st, dc);
    if (outcome == dir_go_on) outcome = straight_line_trial(st, dc);
    if (outcome == dir_go_on) outcome = second_order_correction(st, dc);
    return outcome;
}
