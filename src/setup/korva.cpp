// The solver entry point: expands the sequentially related sets, checks the
// arguments, finds a starting point for the bounds and linear constraints,
// runs phase 1 when a nonlinear inequality is violated, then the real
// problem, and copies the results back to the caller.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korva_engine.h"
#include "korva_internal.h"
#include "korva/version.h"

// Machine precision as the library uses it: 4 x the first power of two that
// no longer changes 1 when added to it.
static double compute_epsmac()
{
    volatile double X = 1.0;
    volatile double one_plus;
    do {
        X = X * 0.5;
        one_plus = 1.0 + X;
    } while (one_plus > 1.0);
    return X * 2.0 * 2.0;
}

// " %s\t %22.14e\n" with a blank label and x_1, then one line per further x_i.
static void print_point(solve_state &st, int nparam, const double *x)
{
    print_vec(st, " %s\t %22.14e\n", "                    ", " \t\t\t %22.14e\n", nparam, x);
}

static void print_banner(solve_state &st)
{
    FILE *out = st.outfile;
    fprintf(out, "\n\n  KORVA Version " KORVA_VERSION_STRING " (Released " KORVA_RELEASE_DATE ") \n");
    fprintf(out, "                 Korva constrained minimax optimiser\n");
    fprintf(out, "           feasible sequential quadratic programming with\n");
    fprintf(out, "          dense convex QP subproblems and damped BFGS updates\n");
    fprintf(out, "              Copyright (c) The Korva developers\n");
}

// Sum of the set sizes nmesh[first..first+count-1] (0-based caller array),
// in 64 bits: the caller's sizes may add up past what an int holds.
static long long mesh_sum(const int *nmesh, int first, int count)
{
    long long s = 0;
    if (nmesh == nullptr) return 0;
    for (int l = 0; l < count; l++) s += nmesh[first + l];
    return s;
}

// Whether the expanded problem can be indexed: every count, the multiplier
// array and the largest QP workspace the solve will ask for must fit an int.
static bool indexable(long long nparam, long long nobj, long long nnl, long long nineq,
                      long long ncon)
{
    const long long lim = 2147483647LL;
    if (nobj > lim || nnl > lim || nineq > lim || ncon > lim) return false;
    if (nparam + ncon + nobj > lim) return false;
    long long m1 = 2 * nobj > 1 ? 2 * nobj : 1;
    long long n1 = nparam + 1;
    long long ldwork = 2 * (3 * (m1 + ncon + 1) + n1 * (nparam + 6));
    long long qp_need = (3 * n1 * n1) / 2 + 10 * n1 + 2 * (m1 + ncon) + 1;
    long long liwork = 2 * (m1 + nparam + 1 + ncon) + 6;
    long long row_block = (m1 + ncon + 1) * (nparam + 2);
    return ldwork <= lim && qp_need <= lim && liwork <= lim && row_block <= lim;
}

// Arguments the library would dereference must be present; a set size must
// be positive, and the set counts must fit the counts of the groups they
// belong to (otherwise the expanded numbering puts mesh points outside
// their group). Reported like the other argument errors.
static void check_more_args(solve_state &st, int nnl, int nineq, int nfsip, int ncsrn, int ncsrl, int nobj,
                           int ncon, int nsets, const int *nmesh, const double *xlow,
                           const double *xupp, const double *x, const double *f,
                           const double *g, const double *mult, korva_fun objfun,
                           korva_fun confun, korva_grad objgrad, korva_grad congrad)
{
    struct item {
        int missing;
        const char *msg;
    } items[] = {
        {nnl < 0, "nnl should not be negative!"},
        {nfsip < 0 || ncsrn < 0 || ncsrl < 0, "nfsip, ncsrn and ncsrl should not be negative!"},
        {nnl >= 0 && ncsrn > nnl, "ncsrn should not be larger than nnl"},
        {nnl >= 0 && ncsrl > nineq - nnl, "ncsrl should not be larger than nineq-nnl"},
        {nsets > 0 && nmesh == nullptr, "nmesh must not be a null pointer"},
        {xlow == nullptr, "xlow must not be a null pointer"},
        {xupp == nullptr, "xupp must not be a null pointer"},
        {x == nullptr, "x must not be a null pointer"},
        {nobj > 0 && f == nullptr, "f must not be a null pointer"},
        {ncon > 0 && g == nullptr, "g must not be a null pointer"},
        {mult == nullptr, "mult must not be a null pointer"},
        {nobj > 0 && objfun == nullptr, "objfun must not be a null pointer"},
        {ncon > 0 && confun == nullptr, "confun must not be a null pointer"},
        {nobj > 0 && objgrad == nullptr, "objgrad must not be a null pointer"},
        {ncon > 0 && congrad == nullptr, "congrad must not be a null pointer"},
    };
    int bad = 0;
    for (const item &it : items) {
        if (!it.missing) continue;
        if (st.plevel > 0) fprintf(st.errfile, "%s\n", it.msg);
        bad = 1;
    }
    if (nmesh != nullptr) {
        for (int l = 0; l < nsets; l++) {
            if (nmesh[l] < 1) {
                if (st.plevel > 0)
                    fprintf(st.errfile, "mesh sizes in nmesh should be positive!\n");
                bad = 1;
                break;
            }
        }
    }
    if (bad) {
        st.inform = KORVA_BAD_INPUT;
        fprintf(st.outfile, "Error: Input parameters are not consistent.\n");
    }
}

static void nan_message(solve_state &st)
{
    if (st.plevel > 0)
        fprintf(st.outfile,
                "\nError: A function returned a value that is not a finite number !!\n\n");
}

// One solve with the classic arguments on a prepared state (sinks,
// tolerances and hooks set by the caller).
static void solve_body(solve_state &st, int nparam, int nf, int nfsip, int nnl, int nineq,
                       int neqn, int neq, int ncsrl, int ncsrn, int *nmesh, int mode,
                       int iprint, int maxiter, int *inform, double infbnd, double eps,
                       double eqtol, double fdstep, double *xlow, double *xupp, double *x,
                       double *f, double *g, double *mult, korva_fun objfun,
                       korva_fun confun, korva_grad objgrad, korva_grad congrad,
                       void *userdata)
{
    if (inform == nullptr) {
        if (iprint % 10 > 0) fprintf(st.errfile, "inform must not be a null pointer\n");
        return;
    }

    // Expand the sets.
    st.nfsip = nfsip;
    st.ncsrl = ncsrl;
    st.ncsrn = ncsrn;
    st.nomega = st.nxi = 0;
    const int nnl_arg = nnl, nineq_arg = nineq;
    long long objmesh_l = nfsip >= 1 ? mesh_sum(nmesh, 0, nfsip) : 0;
    long long nlmesh_l = ncsrn >= 1 ? mesh_sum(nmesh, nfsip > 0 ? nfsip : 0, ncsrn) : 0;
    long long linmesh_l =
        ncsrl >= 1 ? mesh_sum(nmesh, (nfsip > 0 ? nfsip : 0) + (ncsrn > 0 ? ncsrn : 0), ncsrl)
                   : 0;
    int nsets = (nfsip > 0 ? nfsip : 0) + (ncsrn > 0 ? ncsrn : 0) + (ncsrl > 0 ? ncsrl : 0);
    long long nobj_l = (long long)nf - nfsip + objmesh_l;
    long long nnl_l = (long long)nnl - ncsrn + nlmesh_l;
    long long nineq_l = (long long)nineq - ncsrl - ncsrn + linmesh_l + nlmesh_l;
    long long ncon_l = nineq_l + neq;
    // A problem too large to index is an argument error, reported before
    // anything is sized by the overflowing counts.
    if (!indexable(nparam, nobj_l, nnl_l, nineq_l, ncon_l)) {
        st.plevel = iprint % 10;
        if (st.plevel > 0) {
            print_banner(st);
            fprintf(st.errfile, "the expanded problem is too large: its sizes do not fit an int\n");
        }
        fprintf(st.outfile, "Error: Input parameters are not consistent.\n");
        *inform = KORVA_BAD_INPUT;
        return;
    }
    int objmesh = (int)objmesh_l, nlmesh = (int)nlmesh_l, linmesh = (int)linmesh_l;
    int nobj = (int)nobj_l;
    nnl = (int)nnl_l;
    nineq = (int)nineq_l;
    int ncon = (int)ncon_l;
    int nlin = ncon - nnl - neqn;
    int ncon_alloc = ncon > 0 ? ncon : 0;
    con_rec *cs = make_cons(ncon_alloc, nparam);

    // Variables.
    var_rec vars;
    vars.x = make_dv(nparam + 1);
    vars.xlow = make_dv(nparam);
    vars.xupp = make_dv(nparam);
    vars.mult = make_dv(nparam + 1);
    for (int i = 1; i <= nparam; i++) {
        if (x != nullptr) vars.x[i] = x[i - 1];
        if (xlow != nullptr) vars.xlow[i] = xlow[i - 1];
        if (xupp != nullptr) vars.xupp[i] = xupp[i - 1];
    }
    vars.userdata = userdata;

    // State.
    st.iter = 0;
    st.iterating = 1;
    st.epsmac = compute_epsmac();
    st.epsmac100 = 100.0 * st.epsmac;
    st.sqrteps = std::sqrt(st.epsmac);
    st.infbnd = infbnd;
    st.fdstep = fdstep;
    st.q_hold = 0;
    st.force_update = 0;
    double *hsign = make_dv(neqn);
    st.inform = 0;
    st.plevel = iprint % 10;
    st.pfreq = iprint - st.plevel > 1 ? iprint - st.plevel : 1;
    st.nineq = nineq;

    int *ph1_map = nullptr;
    int *con_list = nullptr;
    int *mesh = nullptr;
    obj_rec *os = nullptr;
    int nobj_alloc = 0;

    // Banner.
    if (st.plevel > 0) print_banner(st);

    // Check the arguments.
    int absval = 0, digit_b = 0;
    check_input(st, nnl, nparam, nobj, objmesh, nineq, neq, neqn, linmesh, nlmesh, mode, eps,
                infbnd, &vars, &absval, &digit_b);
    if (st.inform == 0)
        check_more_args(st, nnl_arg, nineq_arg, nfsip, ncsrn, ncsrl, nobj, ncon, nsets, nmesh, xlow,
                       xupp, x, f, g, mult, objfun, confun, objgrad, congrad);
    if (st.inform == KORVA_BAD_INPUT) {
        *inform = KORVA_BAD_INPUT;
        free_problem(nparam, ncon_alloc, &vars, hsign, ph1_map, con_list, cs);
        return;
    }

    // 1-based copy of the set sizes; views into it start at the first set a
    // solve treats as an objective set.
    mesh = make_iv(nsets);
    for (int l = 1; l <= nsets; l++) mesh[l] = nmesh[l - 1];

    // Bounds and linear constraints at the start.
    int lin_ok = 1, not_finite_seen = 0;
    for (int i = 1; i <= nparam; i++) {
        if (vars.x[i] < vars.xlow[i] || vars.x[i] > vars.xupp[i]) {
            lin_ok = 0;
            break;
        }
    }
    for (int p = 1; p <= nlin; p++) {
        int k = nnl + p;
        if (k <= nineq) {
            confun(nparam, k, vars.x + 1, &cs[k].value, userdata);
            if (cs[k].value > st.epsmac) lin_ok = 0;
        } else {
            confun(nparam, k + neqn, vars.x + 1, &cs[k].value, userdata);
            if (std::fabs(cs[k].value) > st.epsmac) lin_ok = 0;
        }
        if (!std::isfinite(cs[k].value)) not_finite_seen = 1;
    }
    int shown = 0, feasible = 1;
    if (not_finite_seen) {
        st.inform = KORVA_NOT_FINITE;
        goto finish;
    }

    // Starting-point search.
    if (lin_ok == 0) {
        if (st.plevel > 0) {
            fprintf(st.outfile, " The given initial point is infeasible for inequality\n");
            fprintf(st.outfile, " constraints and linear equality constraints:\n");
            print_point(st, nparam, vars.x);
            shown = 1;
        }
        st.qp_ldwork = 2 * (nparam * (nparam + 6) + nlin) + 1;
        int a = 2 * (nlin + 2 * nparam) + 3, b = 2 * (nlin + nparam) + 6;
        st.qp_liwork = a > b ? a : b;
        st.qp_iwork = make_iv(st.qp_liwork);
        st.qp_dwork = make_dv(st.qp_ldwork);
        linfeas_start(st, nparam, nnl, neq, neqn, nlin, nlin > 1 ? nlin : 1, &vars, cs + nnl,
                      confun, congrad);
        free_iv(st.qp_iwork);
        free_dv(st.qp_dwork);
        st.qp_iwork = nullptr;
        st.qp_dwork = nullptr;
        if (st.inform != 0) goto finish;
    }

    // The linear equalities were evaluated into the records right behind the
    // linear inequalities; move each value to its own equality's record (the
    // block moves up by neqn places). Done once, before either phase, so that
    // phase 1 sees them at their own indices as well.
    for (int e = neq - neqn; e >= 1; e--) cs[nineq + neqn + e].value = cs[nineq + e].value;

    // Phase 1 objective map and the constraint list.
    ph1_map = make_iv(nobj > ncon ? nobj : ncon);
    con_list = make_iv(ncon);

    // Phase selection: phase 1 first when needed, then the real problem.
    for (;;) {
        int nobj_h = 0;
        int after_phase1 = st.inform == -1;
        if (!after_phase1) {
            // Nonlinear inequalities at x; any violation makes them the phase 1 objectives.
            feasible = 1;
            for (int j = 1; j <= nnl; j++) {
                confun(nparam, j, vars.x + 1, &cs[j].value, userdata);
                if (cs[j].value > 0.0) feasible = 0;
                if (!std::isfinite(cs[j].value)) not_finite_seen = 1;
            }
            st.ncallg = nnl;
            if (not_finite_seen) {
                st.inform = KORVA_NOT_FINITE;
                goto finish;
            }
            if (feasible == 0) {
                os = make_objs(nnl, nparam);
                nobj_alloc = nnl;
                for (int j = 1; j <= nnl; j++) {
                    ph1_map[j] = j;
                    os[j].value = cs[j].value;
                }
                int pos = 0;
                for (int k = nnl + 1; k <= nineq; k++) con_list[++pos] = k;
                for (int k = nineq + neqn + 1; k <= ncon; k++) con_list[++pos] = k;
                nobj_h = nnl;
            }
        }
        if (feasible == 1 || after_phase1) {
            // The real problem: nonlinear equalities at x and the full constraint list.
            os = make_objs(nobj, nparam);
            nobj_alloc = nobj;
            for (int j = 1; j <= nnl; j++) con_list[j] = j;
            for (int k = 1; k <= neqn; k++) {
                confun(nparam, nineq + k, vars.x + 1, &cs[nineq + k].value, userdata);
                con_list[nnl + k] = nineq + k;
                if (!std::isfinite(cs[nineq + k].value)) not_finite_seen = 1;
            }
            int pos = nnl + neqn;
            for (int k = nnl + 1; k <= nineq; k++) con_list[++pos] = k;
            for (int k = nineq + neqn + 1; k <= ncon; k++) con_list[++pos] = k;
            st.ncallg += neqn;
            nobj_h = 0;
            if (not_finite_seen) {
                st.inform = KORVA_NOT_FINITE;
                goto finish;
            }
        }

        // Printing and flags.
        if (st.plevel > 0 && feasible == 1 && shown == 0) {
            fprintf(st.outfile, "The given initial point is feasible for inequality\n");
            fprintf(st.outfile, "         constraints and linear equality constraints:\n");
            print_point(st, nparam, vars.x);
            shown = 1;
        }
        if (nobj_h == 0 && st.plevel > 0) {
            if (st.inform == -1) {
                fprintf(st.outfile, "To generate a feasible point for nonlinear inequality\n");
                fprintf(st.outfile, "constraints and linear equality constraints, ");
                fprintf(st.outfile, "ncallg = %10d\n", st.ncallg);
                fprintf(st.outfile, " iteration           %26d\n", st.iter);
                st.iter = st.iter + 1;
            }
            if ((feasible == 1 && lin_ok == 0) || st.inform == -1) {
                fprintf(st.outfile, "Starting from the generated point feasible for\n");
                fprintf(st.outfile, "inequality constraints and linear equality constraints:\n");
                print_point(st, nparam, vars.x);
            }
        }
        if (nobj_h == 0) {
            feasible = 1;
            lin_ok = 1;
        }
        if (iprint > 0 && feasible == 0 && shown == 0) {
            fprintf(st.outfile, " The given initial point is infeasible for inequality\n");
            fprintf(st.outfile, " constraints and linear equality constraints:\n");
            print_point(st, nparam, vars.x);
            shown = 1;
        }

        // Settings for the coming solve.
        int nobj_rows;
        double eps_solve;
        if (feasible == 1) {
            st.inform = 0;
            nobj_rows = absval ? 2 * nobj : nobj;
            eps_solve = eps;
            st.nonmono = digit_b;
            st.plevel = iprint % 10;
            st.pfreq = iprint - st.plevel > 1 ? iprint - st.plevel : 1;
        } else {
            st.inform = -1;
            nobj_rows = nnl;
            eps_solve = 1.0e-10;
            st.nonmono = 0;
        }

        // Nothing to minimise.
        if (feasible == 1 && nobj == 0 && neqn == 0) {
            fprintf(st.outfile, "current feasible iterate with no objective specified\n");
            *inform = st.inform;
            // The point the values belong to: it may have been moved onto the
            // bounds and linear constraints, or by phase 1.
            for (int i = 1; i <= nparam; i++) x[i - 1] = vars.x[i];
            for (int k = 1; k <= ncon; k++) g[k - 1] = cs[k].value;
            free_objs(nobj_alloc, os);
            free_iv(mesh);
            free_problem(nparam, ncon_alloc, &vars, hsign, ph1_map, con_list, cs);
            return;
        }

        // The solve; it sizes its own subproblem storage.
        st.hist_len = (digit_b == 1 && nnl + neqn == 0) ? 3 : 4;
        if (feasible == 1)
            for (int k = 1; k <= neqn; k++) hsign[k] = cs[nineq + k].value > 0.0 ? -1.0 : 1.0;
        if (feasible == 1)
            sqp_main(st, nparam, maxiter, nobj, nobj_rows, objmesh, nnl, neq, neqn, linmesh,
                     nlmesh, mesh, ncon, 1, eps, eqtol, ph1_map, con_list, &vars, cs, os, hsign,
                     objfun, confun, objgrad, congrad);
        else
            sqp_main(st, nparam, maxiter, nnl, nnl, nlmesh, nnl, neq, neqn, linmesh, 0,
                     mesh + (nfsip > 0 ? nfsip : 0), ncon, 0, eps_solve, eqtol, ph1_map,
                     con_list, &vars, cs, os, hsign, objfun, confun, objgrad, congrad);

        // After the solve.
        if (st.inform == -1) {
            // Phase 1 reached a point satisfying the nonlinear inequalities.
            for (int j = 1; j <= nnl; j++) cs[j].value = os[j].value;
            free_objs(nobj_alloc, os);
            os = nullptr;
            nobj_alloc = 0;
            continue;
        }
        if (st.inform != 0 && feasible == 0) {
            // Phase 1 failed.
            if (st.inform == KORVA_NOT_FINITE || st.inform == korva_stopped) goto finish;
            st.inform = KORVA_NONLINEAR_INFEASIBLE;
            fprintf(st.outfile, "Error: No feasible point is found for nonlinear inequality\n");
            fprintf(st.outfile, "constraints and linear equality constraints\n");
            goto finish;
        }
        if (st.inform != 0) {
            // Abnormal end of the real problem: return the last point and values.
            for (int i = 1; i <= nparam; i++) x[i - 1] = vars.x[i];
            for (int k = 1; k <= ncon; k++) g[k - 1] = cs[k].value;
            for (int j = 1; j <= nobj; j++) f[j - 1] = os[j].value;
            goto finish;
        }
        // Normal termination.
        for (int i = 1; i <= nparam; i++) {
            x[i - 1] = vars.x[i];
            mult[i - 1] = vars.mult[i];
        }
        for (int k = 1; k <= ncon; k++) {
            g[k - 1] = cs[k].value;
            mult[nparam + k - 1] = cs[k].mult;
        }
        for (int j = 1; j <= nobj; j++) {
            f[j - 1] = os[j].value;
            mult[nparam + ncon + j - 1] = os[j].mult;
        }
        if (nobj == 1) mult[nparam + ncon] = 1.0;
        goto finish;
    }

finish:
    if (st.inform == KORVA_NOT_FINITE) nan_message(st);
    *inform = st.inform;
    free_objs(nobj_alloc, os);
    free_iv(mesh);
    free_problem(nparam, ncon_alloc, &vars, hsign, ph1_map, con_list, cs);
}

// ------------------------------------------------------------------ entry

static thread_local solve_state *running = nullptr;
static thread_local solve_state last_state{};

solve_state *running_solve() { return running; }

solve_state *set_running_solve(solve_state *st)
{
    solve_state *prev = running;
    running = st;
    return prev;
}

const solve_state &last_solve_state() { return last_state; }

bool stop_requested(const solve_state &st)
{
    return st.hooks != nullptr && st.hooks->stop_flag != nullptr && *st.hooks->stop_flag != 0;
}

// A stdio stream that hands everything written to it to a sink, so that the
// report is written the same way whatever its destination.
static ssize_t sink_write(void *cookie, const char *buf, size_t len)
{
    const korva_sink *s = static_cast<const korva_sink *>(cookie);
    s->write(s->ctx, buf, len);
    return (ssize_t)len;
}

static FILE *open_sink(const korva_sink &s, FILE *standard)
{
    if (s.write == nullptr) return standard;
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, nullptr};
    FILE *fp = fopencookie(const_cast<korva_sink *>(&s), "w", io);
    if (fp == nullptr) return standard;
    setvbuf(fp, nullptr, _IOFBF, 4096);
    return fp;
}

static void close_sink(FILE *fp, FILE *standard)
{
    if (fp != standard) fclose(fp);
}

int korva_solve(const korva_args &a, int *inform, const korva_hooks &hooks, korva_stats *stats)
{
    solve_state st{};
    st.hooks = &hooks;
    st.objeps = hooks.objeps;
    st.objrep = hooks.objrep;
    st.gLgeps = hooks.gLgeps;
    st.outfile = open_sink(hooks.out, stdout);
    st.errfile = open_sink(hooks.err, stderr);

    int status_store = 0;
    int *status = inform != nullptr ? inform : &status_store;
    alloc_arena arena;
    alloc_arena *outer_arena = enter_arena(&arena);
    solve_state *outer_solve = set_running_solve(&st);
    try {
        solve_body(st, a.nparam, a.nf, a.nfsip, a.nnl, a.nineq, a.neqn, a.neq, a.ncsrl, a.ncsrn,
                   a.nmesh, a.mode, a.iprint, a.maxiter, inform, a.infbnd, a.eps, a.eqtol,
                   a.fdstep, a.xlow, a.xupp, a.x, a.f, a.g, a.mult, a.objfun, a.confun,
                   a.objgrad, a.congrad, a.userdata);
    } catch (const alloc_error &e) {
        // Everything the solve allocated is in its arena, released below.
        if (hooks.exit_on_alloc_failure) {
            leave_arena(&arena, outer_arena);
            fflush(st.outfile);
            fputs(e.msg, stderr);
            fflush(stderr);
            exit(1);
        }
        *status = korva_out_of_memory;
    }
    leave_arena(&arena, outer_arena);
    set_running_solve(outer_solve);
    fflush(st.outfile);
    fflush(st.errfile);
    close_sink(st.outfile, stdout);
    close_sink(st.errfile, stderr);
    st.outfile = st.errfile = nullptr;
    st.qp_dwork = nullptr;
    st.qp_iwork = nullptr;
    st.hooks = nullptr;
    last_state = st;
    if (stats != nullptr) {
        stats->iterations = st.iter;
        stats->ncallf = st.ncallf;
        stats->ncallg = st.ncallg;
        stats->d0norm = st.last_d0norm;
        stats->ktnorm = st.last_ktnorm;
        stats->sncv = st.last_sncv;
    }
    return *status;
}

KORVA_API void korva(int nparam, int nf, int nfsip, int nnl, int nineq, int neqn, int neq,
                     int ncsrl, int ncsrn, int *nmesh, int mode, int iprint, int maxiter,
                     int *inform, double infbnd, double eps, double eqtol, double fdstep,
                     double *xlow, double *xupp, double *x, double *f, double *g,
                     double *mult, korva_fun objfun, korva_fun confun, korva_grad objgrad,
                     korva_grad congrad, void *userdata)
{
    korva_args a;
    a.nparam = nparam;
    a.nf = nf;
    a.nfsip = nfsip;
    a.nnl = nnl;
    a.nineq = nineq;
    a.neqn = neqn;
    a.neq = neq;
    a.ncsrl = ncsrl;
    a.ncsrn = ncsrn;
    a.nmesh = nmesh;
    a.mode = mode;
    a.iprint = iprint;
    a.maxiter = maxiter;
    a.infbnd = infbnd;
    a.eps = eps;
    a.eqtol = eqtol;
    a.fdstep = fdstep;
    a.xlow = xlow;
    a.xupp = xupp;
    a.x = x;
    a.f = f;
    a.g = g;
    a.mult = mult;
    a.objfun = objfun;
    a.confun = confun;
    a.objgrad = objgrad;
    a.congrad = congrad;
    a.userdata = userdata;
    // The exported tolerances are read once, here.
    korva_hooks hooks;
    hooks.objeps = objeps;
    hooks.objrep = objrep;
    hooks.gLgeps = gLgeps;
    korva_solve(a, inform, hooks, nullptr);
}
