// Iteration limit, iteration counter and the printed progress and final
// report of one solve.
#include <cmath>
#include <cstdio>

#include "iteration.h"

// Report formats: a labelled vector is its first element on the labelled
// line and one continuation line for each further element.
static const char *const vec_first = " %s\t %22.14e\n";
static const char *const vec_cont = " \t\t\t %22.14e\n";

static void put_vector(solve_state &st, const char *label, int n, const double *v)
{
    // The labelled line already takes one element of v, so the caller asks for a vector only when
    // n is above 0.
    print_vec(st, vec_first, label, vec_cont, n, v);
}

static void put_scalar(solve_state &st, const char *label, double value)
{
    fprintf(st.set.outfile, vec_first, label, value);
}

static void put_value(solve_state &st, double value)
{
    // Uses the continuation format, so values line up in the number column under a heading such as
    // " objectives" that the caller has printed.
    fprintf(st.set.outfile, vec_cont, value);
}

static void put_counter(solve_state &st, const char *fmt, int value)
{
    // fmt must hold exactly one conversion, for an int, because value is the only argument passed
    // with it.
    fprintf(st.set.outfile, fmt, value);
}

// Largest of the values of constraints first..first+size-1.
static double con_set_max(const con_rec *cs, int first, int size)
{
    // Starting from the first member rather than from 0 keeps a set of satisfied constraints
    // negative: values -3, -1, -2 give -1. The set needs at least one member, which the callers
    // ensure by skipping sizes below 1.
    double m = cs[first].value;
    for (int k = first + 1; k < first + size; k++)
        if (cs[k].value > m) m = cs[k].value;
    return m;
}

// Objective value as printed: |f| in the absolute-value mode.
static double obj_shown(const obj_rec *os, int j, int absmode)
{
    return absmode ? std::fabs(os[j].value) : os[j].value;
}

// Objective values: the ordinary objectives one by one, then one line with
// the largest value of each sequentially related set.
static void put_objectives(solve_state &st, int nobj, int nobj_rows, int objmesh,
                           const int *nmesh, const obj_rec *os, int feasible)
{
    // The mode is inferred from the row counts: mirrored rows make nobj_rows differ from nobj.
    int absmode = nobj_rows != nobj;
    for (int j = 1; j <= nobj - objmesh; j++) put_value(st, obj_shown(os, j, absmode));
    if (objmesh <= 0) return;
    // The leading entries of nmesh hold the sizes of the objective sets: nfsip of them when
    // feasible is set, ncsrn otherwise.
    int nsets = feasible ? st.set.nfsip : st.set.ncsrn;
    // The sets lie back to back at the end of the objectives. With nobj = 10, objmesh = 6 and
    // sizes 4 and 2, the first set covers 5 to 8 and the second 9 to 10.
    int first = nobj - objmesh + 1;
    for (int l = 1; l <= nsets; l++) {
        int size = nmesh[l];
        // An empty set prints no line and leaves first where it is; reading os[first] for it would
        // pick up a member of the next set or run past the last one.
        if (size < 1) continue;
        double m = obj_shown(os, first, absmode);
        for (int j = first + 1; j < first + size; j++) {
            double v = obj_shown(os, j, absmode);
            if (v > m) m = v;
        }
        put_value(st, m);
        first += size;
    }
}

// Constraint values: ordinary nonlinear inequalities, one maximum per
// nonlinear set, ordinary linear inequalities, one maximum per linear set,
// then the equalities up to nclist.
static void put_constraints(solve_state &st, int nnl, int nclist, int linmesh, int nlmesh,
                            const int *nmesh, const con_rec *cs, int feasible)
{
    int nineq = st.set.nineq;
    int nfsip = st.set.nfsip;
    int ncsrn = st.set.ncsrn;
    int ncsrl = st.set.ncsrl;
    for (int k = 1; k <= nnl - nlmesh; k++) put_value(st, cs[k].value);
    if (nlmesh > 0) {
        int first = nnl - nlmesh + 1;
        for (int l = 1; l <= ncsrn; l++) {
            int size = nmesh[nfsip + l];
            if (size < 1) continue;
            put_value(st, con_set_max(cs, first, size));
            first += size;
        }
    }
    for (int k = nnl + 1; k <= nineq - linmesh; k++) put_value(st, cs[k].value);
    if (linmesh > 0) {
        // Sizes of the linear sets come after those of the other sets in nmesh. With nfsip = 2 and
        // ncsrn = 3, the first linear set is nmesh[6] when feasible is set and nmesh[4] otherwise.
        int off = feasible ? nfsip + ncsrn : ncsrn;
        int first = nineq - linmesh + 1;
        for (int l = 1; l <= ncsrl; l++) {
            int size = nmesh[off + l];
            if (size < 1) continue;
            put_value(st, con_set_max(cs, first, size));
            first += size;
        }
    }
    for (int k = nineq + 1; k <= nclist; k++) put_value(st, cs[k].value);
}

static void put_message(solve_state &st, int inform, double ktnorm)
{
    FILE *out = st.set.outfile;
    switch (inform) {
    case 0:
        fprintf(out, "\nNormal termination: You have obtained a solution !!\n");
        // A large norm only adds this warning; inform stays 0.
        if (ktnorm > 0.1) fprintf(out, "Warning: Norm of Kuhn-Tucker vector is large !!\n");
        break;
    case 3:
        fprintf(out, "\nWarning: Maximum iterations have been reached before\n");
        fprintf(out, "obtaining a solution !!\n\n");
        break;
    case 4:
        fprintf(out, "\nError : Step size has been smaller than the computed\n");
        fprintf(out, "machine precision !!\n\n");
        break;
    case 5:
        fprintf(out, "\nError: Failure in constructing d0 !!\n\n");
        break;
    case 6:
        fprintf(out, "\nError: Failure in constructing d1 !!\n\n");
        break;
    case 8:
        fprintf(out, "\nError: The new iterate is numerically equivalent to the\n");
        fprintf(out, "previous iterate, though the stopping criterion is not \n");
        fprintf(out, "satisfied\n");
        break;
    case 9:
        fprintf(out, "\nError: Could not satisfy nonlinear equality constraints -\n");
        fprintf(out, "       Penalty parameter too large\n");
        break;
    default:
        // Infeasible starts and bad input (1, 2, 7) are announced where they
        // are set; nothing else to say.
        break;
    }
}

// The whole report except the clearing of init_report, which every return
// of report(st) does.
static void report_body(solve_state &st, const dims &dm, const problem_recs &pr,
                        const iterate &it)
{
    // The sizes and values this report shows, by their short names.
    const int maxiter = dm.maxiter, nparam = dm.nparam, nobj = dm.nobj;
    const int nobj_rows = dm.nobj_rows, objmesh = dm.objmesh, nnonlin = dm.nnonlin;
    const int nnl = dm.nnl, nclist = dm.nclist, linmesh = dm.linmesh, nlmesh = dm.nlmesh;
    const int feasible = dm.feasible;
    const int *const nmesh = dm.nmesh;
    const double *const x = it.x;
    const con_rec *const cs = pr.cs;
    const obj_rec *const os = pr.os;
    const double fmax4 = it.fmax4, fmax = it.fmax, step = it.step, ktnorm = it.ktnorm;
    const double d0norm = it.d0norm;

    FILE *out = st.set.outfile;
    int plevel = st.set.plevel;

    // Iteration limit, silent level, failures announced elsewhere.
    if (st.count.iter >= maxiter && st.flag.iterating == 1) {
        // Clearing iterating turns this call into the final one, so the tests below print the
        // closing summary. Both flags are set before the silent level returns, so the caller sees
        // the stop even when nothing is printed.
        st.flag.inform = KORVA_MAX_ITERATIONS;
        st.flag.iterating = 0;
        if (plevel == 0) return;
    } else {
        if (plevel == 0) {
            // The silent level never reaches the increment further down, so it counts here. The
            // count stops at maxiter, which lets the next call that is still iterating take the
            // limit branch above.
            if (st.count.iter < maxiter) st.count.iter++;
            return;
        }
        if (st.flag.inform == KORVA_LINEAR_INFEASIBLE || st.flag.inform == KORVA_NONLINEAR_INFEASIBLE || st.flag.inform == KORVA_BAD_INPUT) {
            // With one of these codes set, a call that is still iterating neither prints nor
            // counts; once iterating is 0, only the closing message is written.
            if (st.flag.iterating == 1) return;
            goto message_block;
        }
    }

    // Level 1 prints only the first state and the final summary.
    if (plevel == 1) {
        if (st.flag.iterating == 1) {
            // Every iterating call at level 1 counts, but only the first one prints, because
            // report clears init_report afterwards.
            st.count.iter++;
            if (st.flag.init_report) {
                // Initial block.
                if (feasible && nobj > 0) {
                    fprintf(out, " objectives\n");
                    put_objectives(st, nobj, nobj_rows, objmesh, nmesh, os, feasible);
                }
                if (st.set.nonmono == 1 && st.count.iter > 1 && feasible)
                    put_scalar(st, "objective max4      ", fmax4);
                if (nobj > 1) put_scalar(st, "objmax              ", fmax);
                if (nclist > 0) {
                    fprintf(out, " constraints\n");
                    put_constraints(st, nnl, nclist, linmesh, nlmesh, nmesh, cs, feasible);
                    fprintf(out, "\n");
                } else {
                    fprintf(out, "\n");
                }
            }
            return;
        }
        put_counter(st, " iteration           %26d\n", st.count.iter);
    }

    // Summary head.
    if (plevel <= 2 && st.flag.iterating == 0) put_counter(st, " inform              %26d\n", st.flag.inform);
    if (plevel == 1 && st.flag.iterating == 0) {
        if (linmesh + nlmesh > 0) put_counter(st, " |Xi_k|              %26d\n", st.count.nxi);
        if (objmesh > 0) put_counter(st, " |Omega_k|           %26d\n", st.count.nomega);
    }

    // Advance the counter.
    st.count.iter++;
    {
        // Tested after the increment, so pfreq = 5 shows counts 5, 10 and so on, plus the final
        // state whatever its count. pfreq must not be 0. The enclosing braces keep show out of the
        // scope of message_block, since a goto may not jump past its initialisation.
        int show = st.count.iter % st.set.pfreq == 0 || st.flag.iterating == 0;
        // The counter has already moved on, so the values shown belong to iter - 1. With pfreq = 1
        // this heading was printed at the end of the previous call.
        if (st.set.pfreq != 1 && show) put_counter(st, "\n iteration           %26d\n", st.count.iter - 1);

        // Values.
        if (show) {
            if (!st.flag.init_report && nparam > 0) put_vector(st, "x                   ", nparam, x);
            if (nobj > 0) {
                fprintf(out, " objectives\n");
                put_objectives(st, nobj, nobj_rows, objmesh, nmesh, os, feasible);
            }
            if (st.set.nonmono == 1 && st.count.iter > 1) put_scalar(st, "objective max4      ", fmax4);
            if (nobj > 1) put_scalar(st, "objmax              ", fmax);
            if (nclist > 0) {
                fprintf(out, " constraints\n");
                put_constraints(st, nnl, nclist, linmesh, nlmesh, nmesh, cs, feasible);
                if (feasible) {
                    // The nonlinear equalities directly follow the inequalities, and linear ones
                    // come after them. With nineq = 6, nnonlin = 5 and nnl = 3, the sum takes
                    // records 7 and 8; values 0.5 and -0.25 give 0.75, as absolute values cannot
                    // cancel.
                    int neqn = nnonlin - nnl;
                    double snecv = 0.0;
                    for (int k = st.set.nineq + 1; k <= st.set.nineq + neqn; k++)
                        snecv += std::fabs(cs[k].value);
                    if (!st.flag.init_report && neqn > 0) put_scalar(st, "SNECV               ", snecv);
                }
            }
        }

        // First state of a solve.
        if (st.count.iter <= 1 && show) {
            fprintf(out, " \n");
            // Returning after this heading keeps the pfreq = 1 heading below from printing it a
            // second time.
            put_counter(st, " iteration           %26d\n", st.count.iter);
            return;
        }

        // Tail.
        if (!st.flag.init_report && show) {
            if (plevel >= 2) put_scalar(st, "step                ", step);
            // From level 3 on, the norms are left out here while the solve is running with inform
            // 0; level 2 prints them with each shown iteration.
            if (st.flag.iterating == 0 || st.flag.inform != 0 || plevel == 2) {
                put_scalar(st, "d0norm              ", d0norm);
                put_scalar(st, "ktnorm              ", ktnorm);
            }
            if (feasible) put_counter(st, " ncallf              %26d\n", st.count.ncallf);
            if (nnonlin > 0 || !feasible) put_counter(st, " ncallg              %26d\n", st.count.ncallg);
        }
        // Names the iteration about to start, unlike the heading above: at count 10 with pfreq =
        // 5, that one says 9 and this one 10.
        if (plevel >= 3 && st.set.pfreq != 1 && st.flag.iterating == 1 && st.count.iter % st.set.pfreq == 0)
            fprintf(out, "\n The following was calculated during iteration %5d:\n", st.count.iter);
        if (st.flag.iterating == 1 && st.set.pfreq == 1)
            put_counter(st, "\n iteration           %26d\n", st.count.iter);
        // Only a finished solve goes on to the closing message.
        if (st.flag.iterating == 1) return;
    }

message_block:
    // Final message.
    fprintf(out, "\n");
    // Levels 1 and 2 print the code in the summary head instead, so it does not appear twice.
    if (plevel >= 3) put_counter(st, " inform              %26d\n", st.flag.inform);
    put_message(st, st.flag.inform, ktnorm);
    fprintf(out, "\n");
}

void report(solve_state &st, const dims &dm, const problem_recs &pr, const iterate &it)
{
    report_body(st, dm, pr, it);
    // Cleared only after the body has run, since the body tests the flag in several places to tell
    // the first report from later ones.
    st.flag.init_report = 0;
}
