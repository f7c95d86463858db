// Active subsets of the sequentially related sets of objectives and
// inequality constraints, rebuilt at the start of every iteration.
#include <cmath>
#include <cstdio>

#include "iteration.h"

// Mesh point with value v, left neighbour vprev and right neighbour vnext
// (within its own set): a left local maximiser is not below its right
// neighbour and strictly above its left one.
static int left_local_max(double v, int has_prev, double vprev, int has_next,
                          double vnext)
{
    if (has_next && !(v >= vnext)) return 0;
    if (has_prev && !(v > vprev)) return 0;
    return 1;
}

// Marks a point active and counts it, once. Returns 1 when it was not active.
static int activate(int *active, int *count)
{
    if (*active) return 0;
    *active = 1;
    (*count)++;
    return 1;
}

// Gradient of constraint j at x, with its value as the unperturbed base.
// Returns 1 when an entry of it is not finite.
static int con_gradient(solve_state &st, int nparam, int j, double *x, con_rec *cs,
                        const callbacks &cb)
{
    st.work.fdbase = cs[j].value;
    cb.congrad(nparam, j, x + 1, cs[j].grad + 1, cb.confun, cb.userdata);
    return any_not_finite(nparam, cs[j].grad) ? 1 : 0;
}

// Gradient of objective j at x; in phase 1 objective j is nonlinear
// inequality j and is differentiated through the constraint callbacks.
// Returns 1 when an entry of it is not finite.
static int obj_gradient(solve_state &st, const dims &dm, int j, double *x, obj_rec *os,
                        const callbacks &cb)
{
    st.work.fdbase = os[j].value;
    if (dm.feasible)
        cb.objgrad(dm.nparam, j, x + 1, os[j].grad + 1, cb.objfun, cb.userdata);
    else
        cb.congrad(dm.nparam, j, x + 1, os[j].grad + 1, cb.confun, cb.userdata);
    return any_not_finite(dm.nparam, os[j].grad) ? 1 : 0;
}

// Value of objective j as compared in the rules: |f| in the absolute-value
// mode.
static double obj_level(const obj_rec *os, int j, int absmode)
{
    return absmode ? std::fabs(os[j].value) : os[j].value;
}

// Multiplier of objective j as seen by the rules.
static double obj_weight(const obj_rec *os, int j, int absmode)
{
    if (!absmode) return os[j].mult;
    return std::fmax(std::fabs(os[j].mult), std::fabs(os[j].mult2));
}

// First, largest (first of equal values) and last point of the constraint
// set first..first+size-1.
static void add_con_landmarks(con_rec *cs, int first, int size, int *count)
{
    if (size < 1) return;
    int last = first + size - 1;
    int big = first;
    for (int k = first + 1; k <= last; k++)
        if (cs[k].value > cs[big].value) big = k;
    activate(&cs[first].active, count);
    activate(&cs[big].active, count);
    activate(&cs[last].active, count);
}

int update_active_sets(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
                       eval_lists &ev, const callbacks &cb)
{
    // The sizes, records and values this routine works with, by their short
    // names.
    const int nparam = dm.nparam, linmesh = dm.linmesh, nlmesh = dm.nlmesh, nnl = dm.nnl;
    const int nobj = dm.nobj, nobj_rows = dm.nobj_rows, objmesh = dm.objmesh;
    const int feasible = dm.feasible;
    const int *const nmesh = dm.nmesh;
    const double step = it.step, fmax = it.fmax;
    double *const x = it.x;
    con_rec *const cs = pr.cs;
    obj_rec *const os = pr.os;
    ls_fail_rec *const ls_fail = &ev.ls_fail;

    const int nineq = st.set.nineq;
    const int nfsip = st.set.nfsip;
    const int ncsrn = st.set.ncsrn;
    const int ncsrl = st.set.ncsrl;
    const int first_iter = st.flag.first_iter;
    const double epsmac = st.set.epsmac;
    const int nl_first = nnl - nlmesh + 1;       // first nonlinear mesh point
    const int lin_first = nineq - linmesh + 1;   // first linear mesh point
    const int obj_first = nobj - objmesh + 1;    // first objective mesh point
    const int obj_sets = feasible ? nfsip : ncsrn;
    const int lin_off = feasible ? nfsip + ncsrn : ncsrn;  // linear sizes follow
    const int absmode = nobj_rows > nobj;
    const int prn = print_now(st, 2);
    // A gradient of a newcomer that is not finite.
    int bad_grad = 0;

    // Start from empty subsets.
    st.count.nxi = 0;
    st.count.nomega = 0;
    if (nlmesh > 0)
        for (int k = nl_first; k <= nnl; k++) cs[k].active = 0;
    if (linmesh > 0)
        for (int k = lin_first; k <= nineq; k++) cs[k].active = 0;
    if (objmesh > 0)
        for (int j = obj_first; j <= nobj; j++) os[j].active = 0;

    // Nonlinear constraint sets.
    if (nlmesh > 0) {
        int first = nl_first;
        for (int l = 1; l <= ncsrn; l++) {
            int size = nmesh[nfsip + l];
            int last = first + size - 1;
            for (int j = first; j <= last; j++) {
                double v = cs[j].value;
                int llm = left_local_max(v, j > first, j > first ? cs[j - 1].value : 0.0,
                                         j < last, j < last ? cs[j + 1].value : 0.0);
                if ((llm && v >= -1.0) || v >= -epsmac) {
                    activate(&cs[j].active, &st.count.nxi);
                    if (cs[j].mult == 0.0 && !first_iter)
                        bad_grad |= con_gradient(st, nparam, j, x, cs, cb);
                } else {
                    if (cs[j].mult > 0.0) activate(&cs[j].active, &st.count.nxi);
                    if (cs[j].d1_flag) {
                        activate(&cs[j].active, &st.count.nxi);
                        if (cs[j].mult == 0.0 && !first_iter)
                            bad_grad |= con_gradient(st, nparam, j, x, cs, cb);
                    }
                }
            }
            first += size;
        }
    }

    // Linear constraint sets; their gradients are constant.
    if (linmesh > 0) {
        int first = lin_first;
        for (int l = 1; l <= ncsrl; l++) {
            int size = nmesh[lin_off + l];
            int last = first + size - 1;
            for (int j = first; j <= last; j++) {
                double v = cs[j].value;
                int llm = left_local_max(v, j > first, j > first ? cs[j - 1].value : 0.0,
                                         j < last, j < last ? cs[j + 1].value : 0.0);
                if ((llm && v >= -1.0) || v >= -epsmac || cs[j].mult > 0.0 || cs[j].d1_flag)
                    activate(&cs[j].active, &st.count.nxi);
            }
            first += size;
        }
    }

    // First iteration: first, largest and last point of every set.
    if (first_iter) {
        if (feasible && nlmesh > 0) {
            int first = nl_first;
            for (int l = 1; l <= ncsrn; l++) {
                int size = nmesh[nfsip + l];
                add_con_landmarks(cs, first, size, &st.count.nxi);
                first += size;
            }
        }
        if (linmesh > 0) {
            int first = lin_first;
            for (int l = 1; l <= ncsrl; l++) {
                int size = nmesh[lin_off + l];
                add_con_landmarks(cs, first, size, &st.count.nxi);
                first += size;
            }
        }
    }

    // The constraint mesh point that cut the last step short. A nonlinear
    // point whose multiplier is zero has had no gradient update since it left
    // the subset, so it gets its gradient here like any other newcomer.
    if (step < 1.0 && ls_fail->kind == 2) {
        int j = ls_fail->index;
        if (activate(&cs[j].active, &st.count.nxi) && j <= nnl && cs[j].mult == 0.0 && !first_iter)
            bad_grad |= con_gradient(st, nparam, j, x, cs, cb);
    }

    // Robust mode: the constraint mesh points flagged by the line search at
    // its rejected trial points, newcomers with their gradients like the
    // point above.
    if (st.set.robust) {
        auto take_peaks = [&](int from, int to) {
            for (int j = from; j <= to; j++) {
                if (!cs[j].peak) continue;
                cs[j].peak = 0;
                if (activate(&cs[j].active, &st.count.nxi) && j <= nnl && cs[j].mult == 0.0 &&
                    !first_iter)
                    bad_grad |= con_gradient(st, nparam, j, x, cs, cb);
            }
        };
        if (nlmesh > 0) take_peaks(nl_first, nnl);
        if (linmesh > 0) take_peaks(lin_first, nineq);
    }

    // Report the size of the constraint subsets.
    if (prn) fprintf(st.set.outfile, " |Xi_k| for g       %26d\n", st.count.nxi);

    // The d1 flags have served their iteration.
    if (nlmesh > 0)
        for (int k = nl_first; k <= nnl; k++) cs[k].d1_flag = 0;
    if (linmesh > 0)
        for (int k = lin_first; k <= nineq; k++) cs[k].d1_flag = 0;

    // Objective sets.
    if (objmesh > 0) {
        int first = obj_first;
        for (int l = 1; l <= obj_sets; l++) {
            int size = nmesh[l];
            int last = first + size - 1;
            for (int j = first; j <= last; j++) {
                double v = obj_level(os, j, absmode);
                double u = obj_weight(os, j, absmode);
                int llm = left_local_max(v, j > first, j > first ? obj_level(os, j - 1, absmode) : 0.0,
                                         j < last, j < last ? obj_level(os, j + 1, absmode) : 0.0);
                if ((llm && v >= fmax - 1.0) || v >= fmax - epsmac) {
                    activate(&os[j].active, &st.count.nomega);
                    if (u == 0.0 && !first_iter)
                        bad_grad |= obj_gradient(st, dm, j, x, os, cb);
                } else if (u != 0.0) {
                    activate(&os[j].active, &st.count.nomega);
                }
            }
            first += size;
        }
        if (first_iter) {
            first = obj_first;
            for (int l = 1; l <= obj_sets; l++) {
                int size = nmesh[l];
                if (size >= 1) {
                    int last = first + size - 1;
                    int big = first;
                    for (int j = first + 1; j <= last; j++)
                        if (obj_level(os, j, absmode) > obj_level(os, big, absmode)) big = j;
                    activate(&os[first].active, &st.count.nomega);
                    activate(&os[big].active, &st.count.nomega);
                    activate(&os[last].active, &st.count.nomega);
                }
                first += size;
            }
        }
        if (step < 1.0 && ls_fail->kind == 1) {
            int j = ls_fail->index;
            if (activate(&os[j].active, &st.count.nomega) && obj_weight(os, j, absmode) == 0.0 &&
                !first_iter)
                bad_grad |= obj_gradient(st, dm, j, x, os, cb);
        }
        if (st.set.robust) {
            for (int j = obj_first; j <= nobj; j++) {
                if (!os[j].peak) continue;
                os[j].peak = 0;
                if (activate(&os[j].active, &st.count.nomega) && obj_weight(os, j, absmode) == 0.0 &&
                    !first_iter)
                    bad_grad |= obj_gradient(st, dm, j, x, os, cb);
            }
        }
        if (prn) fprintf(st.set.outfile, " |Omega_k| for f    %26d\n", st.count.nomega);
    }

    // So has the record of the point that cut the step short.
    ls_fail->kind = 0;
    ls_fail->index = 0;

    // A gradient that is not finite leaves nothing to build the direction
    // from: the solve ends at the current iterate.
    return bad_grad ? KORVA_NOT_FINITE : 0;
}
