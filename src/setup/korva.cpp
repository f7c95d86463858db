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

// The loop above depends on nothing but the arithmetic, and its volatile
// steps cost more than a short solve's set-up: it runs once per process
// (the first solve of any thread), every solve reading the same value.
static double machine_epsmac()
{
    static const double epsmac = compute_epsmac();
    return epsmac;
}

// " %s\t %22.14e\n" with a blank label and x_1, then one line per further x_i.
static void print_point(solve_state &st, int nparam, const double *x)
{
    print_vec(st, " %s\t %22.14e\n", "                    ", " \t\t\t %22.14e\n", nparam, x);
}

static void print_banner(solve_state &st)
{
    FILE *out = st.set.outfile;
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
// array and every workspace the solve may ask for must fit an int, the
// products that size them included (the starting-point search's, the
// direction subproblems' with the factorisation they keep, the multiplier
// estimate's).
static bool indexable(long long nparam, long long nobj, long long nnl, long long nineq,
                      long long ncon, long long neqn)
{
    const long long lim = 2147483647LL;
    if (nobj > lim || nnl > lim || nineq > lim || ncon > lim) return false;
    // The workspaces grow with nparam^2 and neqn^2: past this they cannot
    // fit an int, and the products below stay within 64 bits (negative
    // counts, refused by the checks, size nothing here).
    if (nparam > 46340 || neqn > 46340) return false;
    if (nparam < 0) nparam = 0;
    if (neqn < 0) neqn = 0;
    if (nparam + ncon + nobj > lim) return false;
    long long m1 = 2 * nobj > 1 ? 2 * nobj : 1;
    long long n1 = nparam + 1;
    long long rows = m1 + ncon + 1;
    long long start_work = 2 * (nparam * (nparam + 6) + ncon) + 1;
    long long keep = n1 + n1 * n1 + n1 * (n1 + 3) / 2 + n1 + 1;
    long long dir_work = 3 * n1 * n1 + 10 * n1 + 2 * rows + 1 + keep;
    long long est_work = 3 * neqn * neqn + 10 * neqn + 2;
    long long row_block = rows * (nparam + 2);
    return start_work <= lim && dir_work <= lim && est_work <= lim && row_block <= lim;
}

// Arguments the library would dereference must be present; a set size must
// be positive, and the set counts must fit the counts of the groups they
// belong to (otherwise the expanded numbering puts mesh points outside
// their group). Reported like the other argument errors.
struct entry_problem;
static void check_more_args(solve_state &st, const entry_problem &ep);


static void nan_message(solve_state &st)
{
    if (st.set.plevel > 0)
        fprintf(st.set.outfile,
                "\nError: A function returned a value that is not a finite number !!\n\n");
}

// The problem of one call as the entry sees it: the caller's arguments, the
// expanded sizes, and the records and lists the entry owns for the call.
struct entry_problem {
    const korva_args *a;
    // Expanded sizes: every mesh point counts.
    int nobj, nnl, nineq, ncon, nlin;
    int objmesh, nlmesh, linmesh, nsets;
    // Owned for the call.
    var_rec vars;
    con_rec *cs;
    obj_rec *os;      // objective records of the current phase
    int nobj_alloc;   // how many of them
    double *hsign;
    int *ph1_map;
    int *con_list;
    int *mesh;        // 1-based copy of the set sizes
    // From the mode digits.
    int absval, digit_b;
    // Flags of the start: bounds and linear constraints hold; nonlinear
    // inequalities hold; the starting point has been printed.
    int lin_ok, feasible, shown;
};

static void check_more_args(solve_state &st, const entry_problem &ep)
{
    // The caller's arguments and the expanded counts, by their short names.
    const korva_args &a = *ep.a;
    const int nnl = a.nnl, nineq = a.nineq, nfsip = a.nfsip, ncsrn = a.ncsrn, ncsrl = a.ncsrl;
    const int nobj = ep.nobj, ncon = ep.ncon, nsets = ep.nsets;
    const int *const nmesh = a.nmesh;
    const double *const xlow = a.xlow, *const xupp = a.xupp, *const x = a.x, *const f = a.f;
    const double *const g = a.g, *const mult = a.mult;
    const korva_fun objfun = a.objfun, confun = a.confun;
    const korva_grad objgrad = a.objgrad, congrad = a.congrad;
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
        if (st.set.plevel > 0) fprintf(st.set.errfile, "%s\n", it.msg);
        bad = 1;
    }
    if (nmesh != nullptr) {
        for (int l = 0; l < nsets; l++) {
            if (nmesh[l] < 1) {
                if (st.set.plevel > 0)
                    fprintf(st.set.errfile, "mesh sizes in nmesh should be positive!\n");
                bad = 1;
                break;
            }
        }
    }
    if (bad) {
        st.flag.inform = KORVA_BAD_INPUT;
        fprintf(st.set.outfile, "Error: Input parameters are not consistent.\n");
    }
}

// Expands the sets into the counts of individual functions. A problem whose
// counts or workspaces do not fit an int is an argument error, reported
// before anything is sized by them.
static bool expand_sets(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    st.set.nfsip = a.nfsip;
    st.set.ncsrl = a.ncsrl;
    st.set.ncsrn = a.ncsrn;
    st.count.nomega = st.count.nxi = 0;
    const int nfsip = a.nfsip > 0 ? a.nfsip : 0, ncsrn = a.ncsrn > 0 ? a.ncsrn : 0;
    long long objmesh = a.nfsip >= 1 ? mesh_sum(a.nmesh, 0, a.nfsip) : 0;
    long long nlmesh = a.ncsrn >= 1 ? mesh_sum(a.nmesh, nfsip, a.ncsrn) : 0;
    long long linmesh = a.ncsrl >= 1 ? mesh_sum(a.nmesh, nfsip + ncsrn, a.ncsrl) : 0;
    long long nobj = (long long)a.nf - a.nfsip + objmesh;
    long long nnl = (long long)a.nnl - a.ncsrn + nlmesh;
    long long nineq = (long long)a.nineq - a.ncsrl - a.ncsrn + linmesh + nlmesh;
    long long ncon = nineq + a.neq;
    long long nlin = ncon - nnl - a.neqn;
    if (!indexable(a.nparam, nobj, nnl, nineq, ncon, a.neqn) || nlin > 2147483647LL ||
        nlin < -2147483647LL) {
        st.set.plevel = a.iprint % 10;
        if (st.set.plevel > 0) {
            print_banner(st);
            fprintf(st.set.errfile, "the expanded problem is too large: its sizes do not fit an int\n");
        }
        fprintf(st.set.outfile, "Error: Input parameters are not consistent.\n");
        return false;
    }
    ep.objmesh = (int)objmesh;
    ep.nlmesh = (int)nlmesh;
    ep.linmesh = (int)linmesh;
    ep.nsets = nfsip + ncsrn + (a.ncsrl > 0 ? a.ncsrl : 0);
    ep.nobj = (int)nobj;
    ep.nnl = (int)nnl;
    ep.nineq = (int)nineq;
    ep.ncon = (int)ncon;
    ep.nlin = (int)nlin;
    return true;
}

// The constraint records, the variables and the state of the call; the
// banner.
static void set_up(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nparam = a.nparam;
    ep.cs = make_cons(ep.ncon > 0 ? ep.ncon : 0, nparam);
    // x heads one block with the bounds, the multipliers and hsign.
    const int dlen[] = {nparam + 1, nparam, nparam, nparam + 1, a.neqn};
    double **const dvec[] = {&ep.vars.x, &ep.vars.xlow, &ep.vars.xupp, &ep.vars.mult, &ep.hsign};
    make_dv_group(5, dlen, dvec);
    for (int i = 1; i <= nparam; i++) {
        if (a.x != nullptr) ep.vars.x[i] = a.x[i - 1];
        if (a.xlow != nullptr) ep.vars.xlow[i] = a.xlow[i - 1];
        if (a.xupp != nullptr) ep.vars.xupp[i] = a.xupp[i - 1];
    }
    ep.vars.userdata = a.userdata;

    st.count.iter = 0;
    st.flag.iterating = 1;
    st.set.epsmac = machine_epsmac();
    st.set.epsmac100 = 100.0 * st.set.epsmac;
    st.set.sqrteps = std::sqrt(st.set.epsmac);
    st.set.infbnd = a.infbnd;
    st.set.fdstep = a.fdstep;
    st.flag.q_hold = 0;
    st.flag.force_update = 0;
    st.flag.inform = 0;
    st.set.plevel = a.iprint % 10;
    st.set.pfreq = a.iprint - st.set.plevel > 1 ? a.iprint - st.set.plevel : 1;
    st.set.nineq = ep.nineq;

    if (st.set.plevel > 0) print_banner(st);
}

// The argument checks; on success the bounds are clamped to +-infbnd and
// the digits of mode are known.
static bool arguments_ok(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const input_check in{ep.nnl,     a.nparam,  ep.nobj, ep.objmesh, ep.nineq, a.neq,
                         a.neqn,     ep.linmesh, ep.nlmesh, a.mode,   a.eps,    a.infbnd};
    check_input(st, in, &ep.vars, &ep.absval, &ep.digit_b);
    if (st.flag.inform == 0)
        check_more_args(st, ep);
    if (st.flag.inform == KORVA_BAD_INPUT) return false;
    ep.mesh = make_iv(ep.nsets);
    for (int l = 1; l <= ep.nsets; l++) ep.mesh[l] = a.nmesh[l - 1];
    return true;
}

// Whether the start satisfies the bounds and the linear constraints (the
// linear equalities evaluated into the records right behind the linear
// inequalities). Returns false when a value is not finite.
static bool linear_start_values(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    double *x = ep.vars.x;
    con_rec *cs = ep.cs;
    ep.lin_ok = 1;
    for (int i = 1; i <= a.nparam; i++) {
        if (x[i] < ep.vars.xlow[i] || x[i] > ep.vars.xupp[i]) {
            ep.lin_ok = 0;
            break;
        }
    }
    bool finite = true;
    for (int p = 1; p <= ep.nlin; p++) {
        int k = ep.nnl + p;
        if (k <= ep.nineq) {
            a.confun(a.nparam, k, x + 1, &cs[k].value, a.userdata);
            if (cs[k].value > st.set.epsmac) ep.lin_ok = 0;
        } else {
            a.confun(a.nparam, k + a.neqn, x + 1, &cs[k].value, a.userdata);
            if (std::fabs(cs[k].value) > st.set.epsmac) ep.lin_ok = 0;
        }
        if (!std::isfinite(cs[k].value)) finite = false;
    }
    return finite;
}

// Moves the start to the nearest point of the bounds and linear
// constraints; false (inform 1) when there is none.
static bool move_onto_linear_constraints(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nparam = a.nparam, nlin = ep.nlin;
    if (st.set.plevel > 0) {
        fprintf(st.set.outfile, " The given initial point is infeasible for inequality\n");
        fprintf(st.set.outfile, " constraints and linear equality constraints:\n");
        print_point(st, nparam, ep.vars.x);
        ep.shown = 1;
    }
    st.work.qp_ldwork = 2 * (nparam * (nparam + 6) + nlin) + 1;
    int li = 2 * (nlin + 2 * nparam) + 3, lj = 2 * (nlin + nparam) + 6;
    st.work.qp_liwork = li > lj ? li : lj;
    st.work.qp_iwork = make_iv(st.work.qp_liwork);
    st.work.qp_dwork = make_dv(st.work.qp_ldwork);
    const callbacks cb{a.objfun, a.confun, a.objgrad, a.congrad, ep.vars.userdata};
    dims dm{};
    dm.nparam = nparam;
    dm.nnl = ep.nnl;
    dm.neq = a.neq;
    dm.neqn = a.neqn;
    linfeas_start(st, dm, nlin, &ep.vars, ep.cs + ep.nnl, cb);
    free_iv(st.work.qp_iwork);
    free_dv(st.work.qp_dwork);
    st.work.qp_iwork = nullptr;
    st.work.qp_dwork = nullptr;
    return st.flag.inform == 0;
}

// Evaluates the nonlinear inequalities at x; when one is violated their
// records become the objectives of phase 1. Returns false when a value is
// not finite.
static bool choose_phase(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nnl = ep.nnl, nineq = ep.nineq, neqn = a.neqn, ncon = ep.ncon;
    con_rec *cs = ep.cs;
    bool finite = true;
    ep.feasible = 1;
    for (int j = 1; j <= nnl; j++) {
        a.confun(a.nparam, j, ep.vars.x + 1, &cs[j].value, a.userdata);
        if (cs[j].value > 0.0) ep.feasible = 0;
        if (!std::isfinite(cs[j].value)) finite = false;
    }
    st.count.ncallg = nnl;
    if (!finite) return false;
    if (ep.feasible == 0) {
        ep.os = make_objs(nnl, a.nparam);
        ep.nobj_alloc = nnl;
        for (int j = 1; j <= nnl; j++) {
            ep.ph1_map[j] = j;
            ep.os[j].value = cs[j].value;
        }
        int pos = 0;
        for (int k = nnl + 1; k <= nineq; k++) ep.con_list[++pos] = k;
        for (int k = nineq + neqn + 1; k <= ncon; k++) ep.con_list[++pos] = k;
    }
    return true;
}

// The real problem's records: objectives, nonlinear equalities at x and the
// full constraint list. Returns false when a value is not finite.
static bool set_up_real_problem(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nnl = ep.nnl, nineq = ep.nineq, neqn = a.neqn, ncon = ep.ncon;
    con_rec *cs = ep.cs;
    bool finite = true;
    ep.os = make_objs(ep.nobj, a.nparam);
    ep.nobj_alloc = ep.nobj;
    for (int j = 1; j <= nnl; j++) ep.con_list[j] = j;
    for (int k = 1; k <= neqn; k++) {
        a.confun(a.nparam, nineq + k, ep.vars.x + 1, &cs[nineq + k].value, a.userdata);
        ep.con_list[nnl + k] = nineq + k;
        if (!std::isfinite(cs[nineq + k].value)) finite = false;
    }
    int pos = nnl + neqn;
    for (int k = nnl + 1; k <= nineq; k++) ep.con_list[++pos] = k;
    for (int k = nineq + neqn + 1; k <= ncon; k++) ep.con_list[++pos] = k;
    st.count.ncallg += neqn;
    return finite;
}

// The messages about the starting point before a solve (phase tells which
// solve comes: 1 phase 1, 0 the real problem; after_phase1 that phase 1 has
// just ended).
static void print_start_messages(solve_state &st, entry_problem &ep, bool real_problem,
                                 bool after_phase1)
{
    const korva_args &a = *ep.a;
    if (st.set.plevel > 0 && ep.feasible == 1 && ep.shown == 0) {
        fprintf(st.set.outfile, "The given initial point is feasible for inequality\n");
        fprintf(st.set.outfile, "         constraints and linear equality constraints:\n");
        print_point(st, a.nparam, ep.vars.x);
        ep.shown = 1;
    }
    if (real_problem && st.set.plevel > 0) {
        if (after_phase1) {
            fprintf(st.set.outfile, "To generate a feasible point for nonlinear inequality\n");
            fprintf(st.set.outfile, "constraints and linear equality constraints, ");
            fprintf(st.set.outfile, "ncallg = %10d\n", st.count.ncallg);
            fprintf(st.set.outfile, " iteration           %26d\n", st.count.iter);
            st.count.iter = st.count.iter + 1;
        }
        if ((ep.feasible == 1 && ep.lin_ok == 0) || after_phase1) {
            fprintf(st.set.outfile, "Starting from the generated point feasible for\n");
            fprintf(st.set.outfile, "inequality constraints and linear equality constraints:\n");
            print_point(st, a.nparam, ep.vars.x);
        }
    }
    if (real_problem) {
        ep.feasible = 1;
        ep.lin_ok = 1;
    }
    if (a.iprint > 0 && ep.feasible == 0 && ep.shown == 0) {
        fprintf(st.set.outfile, " The given initial point is infeasible for inequality\n");
        fprintf(st.set.outfile, " constraints and linear equality constraints:\n");
        print_point(st, a.nparam, ep.vars.x);
        ep.shown = 1;
    }
}

// One run of the main loop: phase 1 (minimising the largest nonlinear
// inequality, inform -1 as its marker) or the real problem.
static void run_main_loop(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nparam = a.nparam, nnl = ep.nnl, neqn = a.neqn;
    st.set.hist_len = (ep.digit_b == 1 && nnl + neqn == 0) ? 3 : 4;
    problem_recs pr{&ep.vars, ep.cs, ep.os, ep.hsign};
    const callbacks cb{a.objfun, a.confun, a.objgrad, a.congrad, ep.vars.userdata};
    if (ep.feasible == 1) {
        st.flag.inform = 0;
        st.set.nonmono = ep.digit_b;
        st.set.plevel = a.iprint % 10;
        st.set.pfreq = a.iprint - st.set.plevel > 1 ? a.iprint - st.set.plevel : 1;
        for (int k = 1; k <= neqn; k++)
            ep.hsign[k] = ep.cs[ep.nineq + k].value > 0.0 ? -1.0 : 1.0;
        dims dm{};
        dm.nparam = nparam;
        dm.nobj = ep.nobj;
        dm.nobj_rows = ep.absval ? 2 * ep.nobj : ep.nobj;
        dm.objmesh = ep.objmesh;
        dm.nnl = nnl;
        dm.neq = a.neq;
        dm.neqn = neqn;
        dm.linmesh = ep.linmesh;
        dm.nlmesh = ep.nlmesh;
        dm.ncon = ep.ncon;
        dm.feasible = 1;
        dm.maxiter = a.maxiter;
        dm.eps = a.eps;
        dm.eqtol = a.eqtol;
        dm.nmesh = ep.mesh;
        sqp_main(st, dm, pr, cb, ep.ph1_map, ep.con_list);
    } else {
        // Its nonlinear inequality sets are its objective sets.
        st.flag.inform = -1;
        st.set.nonmono = 0;
        dims dm{};
        dm.nparam = nparam;
        dm.nobj = nnl;
        dm.nobj_rows = nnl;
        dm.objmesh = ep.nlmesh;
        dm.nnl = nnl;
        dm.neq = a.neq;
        dm.neqn = neqn;
        dm.linmesh = ep.linmesh;
        dm.nlmesh = 0;
        dm.ncon = ep.ncon;
        dm.feasible = 0;
        dm.maxiter = a.maxiter;
        dm.eps = 1.0e-10;
        dm.eqtol = a.eqtol;
        dm.nmesh = ep.mesh + (a.nfsip > 0 ? a.nfsip : 0);
        sqp_main(st, dm, pr, cb, ep.ph1_map, ep.con_list);
    }
}

// What the caller gets back: the point and the values on every end of the
// real problem, the multipliers on normal termination only.
static void copy_results(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int nparam = a.nparam, ncon = ep.ncon, nobj = ep.nobj;
    for (int i = 1; i <= nparam; i++) a.x[i - 1] = ep.vars.x[i];
    for (int k = 1; k <= ncon; k++) a.g[k - 1] = ep.cs[k].value;
    for (int j = 1; j <= nobj; j++) a.f[j - 1] = ep.os[j].value;
    if (st.flag.inform != 0) return;
    for (int i = 1; i <= nparam; i++) a.mult[i - 1] = ep.vars.mult[i];
    for (int k = 1; k <= ncon; k++) a.mult[nparam + k - 1] = ep.cs[k].mult;
    for (int j = 1; j <= nobj; j++) a.mult[nparam + ncon + j - 1] = ep.os[j].mult;
    if (nobj == 1) a.mult[nparam + ncon] = 1.0;
}

// Robust mode: phase 1 may end within its tolerance of the nonlinear
// inequalities, with some of them still slightly positive. The real problem
// must start where every one is <= 0, so the point is pulled in: along
// p = -sum over the violated k of g_k grad g_k / |grad g_k|^2 (the Newton
// step of each, kept orthogonal to the linear equalities' gradients), taken
// 1, 2, 4, ... times and clipped to the bounds, the first point at which
// every nonlinear and linear inequality holds is taken. Returns 0, or the
// result code of the failure: no such point (inform 2), or a gradient that
// is not finite (inform 10); the records then keep the values at the
// unmoved point.
static int pull_inside(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    const int n = a.nparam, nnl = ep.nnl, nineq = ep.nineq, neqn = a.neqn, ncon = ep.ncon;
    con_rec *cs = ep.cs;
    double *x = ep.vars.x;
    bool violated = false;
    for (int k = 1; k <= nnl; k++)
        if (cs[k].value > 0.0) violated = true;
    if (!violated) return 0;

    double *p = make_dv(n), *y = make_dv(n), *vals = make_dv(ncon);
    bool found = false, finite = true;
    for (int k = 1; k <= nnl && finite; k++) {
        if (!(cs[k].value > 0.0)) continue;
        st.work.fdbase = cs[k].value;
        a.congrad(n, k, x + 1, cs[k].grad + 1, a.confun, a.userdata);
        if (any_not_finite(n, cs[k].grad)) finite = false;
        double gg = dot_dv(n, cs[k].grad, cs[k].grad);
        if (gg > 0.0)
            for (int i = 1; i <= n; i++) p[i] -= cs[k].value / gg * cs[k].grad[i];
    }
    // Off the linear equalities (their gradients are those of phase 1's start).
    for (int k = nineq + neqn + 1; k <= ncon; k++) {
        double gg = dot_dv(n, cs[k].grad, cs[k].grad);
        if (gg > 0.0) {
            double c = dot_dv(n, p, cs[k].grad) / gg;
            for (int i = 1; i <= n; i++) p[i] -= c * cs[k].grad[i];
        }
    }
    for (int m = 0; m <= 40 && finite && !found; m++) {
        double s = std::ldexp(1.0, m);
        for (int i = 1; i <= n; i++) {
            double yi = x[i] + s * p[i];
            y[i] = yi < ep.vars.xlow[i] ? ep.vars.xlow[i] : yi > ep.vars.xupp[i] ? ep.vars.xupp[i] : yi;
        }
        mark_new_point();
        bool ok = true;
        for (int k = 1; k <= nnl && ok; k++) {
            a.confun(n, k, y + 1, &vals[k], a.userdata);
            st.count.ncallg++;
            if (!(vals[k] <= 0.0)) ok = false;
        }
        for (int k = nnl + 1; k <= nineq && ok; k++) {
            a.confun(n, k, y + 1, &vals[k], a.userdata);
            if (!(vals[k] <= 0.0)) ok = false;
        }
        for (int k = nineq + neqn + 1; k <= ncon && ok; k++) {
            a.confun(n, k, y + 1, &vals[k], a.userdata);
            if (!std::isfinite(vals[k])) ok = false;
        }
        if (!ok) continue;
        found = true;
        for (int i = 1; i <= n; i++) x[i] = y[i];
        for (int k = 1; k <= nineq; k++) cs[k].value = vals[k];
        for (int k = nineq + neqn + 1; k <= ncon; k++) cs[k].value = vals[k];
    }
    if (!found) mark_new_point();
    free_dv(p);
    free_dv(y);
    free_dv(vals);
    if (!finite) return KORVA_NOT_FINITE;
    return found ? 0 : KORVA_NONLINEAR_INFEASIBLE;
}

// The steps of one call after the set-up; every end goes back to the
// caller of this routine, which reports and releases.
static void solve_steps(solve_state &st, entry_problem &ep)
{
    const korva_args &a = *ep.a;
    if (!arguments_ok(st, ep)) return;

    // Bounds and linear constraints at the start; the starting-point search
    // when one is violated.
    if (!linear_start_values(st, ep)) {
        st.flag.inform = KORVA_NOT_FINITE;
        return;
    }
    ep.shown = 0;
    ep.feasible = 1;
    if (ep.lin_ok == 0 && !move_onto_linear_constraints(st, ep)) return;

    // The linear equalities stand right behind the linear inequalities; move
    // each value to its own equality's record (the block moves up by neqn
    // places), before either phase, so that phase 1 sees them at their own
    // indices as well.
    for (int e = a.neq - a.neqn; e >= 1; e--)
        ep.cs[ep.nineq + a.neqn + e].value = ep.cs[ep.nineq + e].value;
    ep.ph1_map = make_iv(ep.nobj > ep.ncon ? ep.nobj : ep.ncon);
    ep.con_list = make_iv(ep.ncon);

    // Phase 1 first when a nonlinear inequality is violated, then the real
    // problem.
    if (!choose_phase(st, ep)) {
        st.flag.inform = KORVA_NOT_FINITE;
        return;
    }
    bool after_phase1 = false;
    if (ep.feasible == 0) {
        print_start_messages(st, ep, false, false);
        run_main_loop(st, ep);
        if (st.flag.inform != -1) {
            // Phase 1 failed (unless a value was not finite or the host
            // stopped it).
            if (st.flag.inform == KORVA_NOT_FINITE || st.flag.inform == korva_stopped) return;
            st.flag.inform = KORVA_NONLINEAR_INFEASIBLE;
            fprintf(st.set.outfile, "Error: No feasible point is found for nonlinear inequality\n");
            fprintf(st.set.outfile, "constraints and linear equality constraints\n");
            return;
        }
        // Phase 1 reached a point satisfying the nonlinear inequalities
        // (the robust mode: within its tolerance; then the point is pulled
        // inside, or phase 1 has failed after all).
        for (int j = 1; j <= ep.nnl; j++) ep.cs[j].value = ep.os[j].value;
        free_objs(ep.nobj_alloc, ep.os);
        ep.os = nullptr;
        ep.nobj_alloc = 0;
        int landed = st.set.robust ? pull_inside(st, ep) : 0;
        if (landed == KORVA_NOT_FINITE) {
            st.flag.inform = landed;
            return;
        }
        if (landed != 0) {
            st.flag.inform = KORVA_NONLINEAR_INFEASIBLE;
            fprintf(st.set.outfile, "Error: No feasible point is found for nonlinear inequality\n");
            fprintf(st.set.outfile, "constraints and linear equality constraints\n");
            return;
        }
        after_phase1 = true;
    }
    bool finite = set_up_real_problem(st, ep);
    if (!finite) {
        st.flag.inform = KORVA_NOT_FINITE;
        return;
    }
    print_start_messages(st, ep, true, after_phase1);

    // Nothing to minimise: the feasible point is the answer.
    if (ep.nobj == 0 && a.neqn == 0) {
        st.flag.inform = 0;
        fprintf(st.set.outfile, "current feasible iterate with no objective specified\n");
        // The point the values belong to: it may have been moved onto the
        // bounds and linear constraints, or by phase 1.
        for (int i = 1; i <= a.nparam; i++) a.x[i - 1] = ep.vars.x[i];
        for (int k = 1; k <= ep.ncon; k++) a.g[k - 1] = ep.cs[k].value;
        return;
    }
    run_main_loop(st, ep);
    copy_results(st, ep);
}

// One solve with the classic arguments on a prepared state (sinks,
// tolerances and hooks set by the caller).
static void solve_body(solve_state &st, const korva_args &a, int *inform)
{
    if (inform == nullptr) {
        if (a.iprint % 10 > 0) fprintf(st.set.errfile, "inform must not be a null pointer\n");
        return;
    }
    entry_problem ep{};
    ep.a = &a;
    if (!expand_sets(st, ep)) {
        *inform = KORVA_BAD_INPUT;
        return;
    }
    set_up(st, ep);
    solve_steps(st, ep);
    if (st.flag.inform == KORVA_NOT_FINITE) nan_message(st);
    *inform = st.flag.inform;
    free_objs(ep.nobj_alloc, ep.os);
    free_iv(ep.mesh);
    free_problem(a.nparam, ep.ncon > 0 ? ep.ncon : 0, &ep.vars, ep.hsign, ep.ph1_map,
                 ep.con_list, ep.cs);
}

// ------------------------------------------------------------------ entry

static thread_local solve_state last_state{};

const solve_state &last_solve_state() { return last_state; }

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
    st.set.hooks = &hooks;
    st.set.objeps = hooks.objeps;
    st.set.objrep = hooks.objrep;
    st.set.gLgeps = hooks.gLgeps;
    st.set.robust = hooks.robust;
    st.set.outfile = open_sink(hooks.out, stdout);
    st.set.errfile = open_sink(hooks.err, stderr);

    int status_store = 0;
    int *status = inform != nullptr ? inform : &status_store;
    alloc_arena arena;
    alloc_arena *outer_arena = enter_arena(&arena);
    solve_state *outer_solve = set_running_solve(&st);
    try {
        solve_body(st, a, inform);
    } catch (const alloc_error &e) {
        // Everything the solve allocated is in its arena, released below;
        // nothing is written to the caller's arrays but the status.
        if (hooks.alloc_message) {
            fflush(st.set.outfile);
            fprintf(st.set.errfile, "%s\n", e.msg);
        }
        *status = korva_out_of_memory;
    }
    leave_arena(&arena, outer_arena);
    set_running_solve(outer_solve);
    fflush(st.set.outfile);
    fflush(st.set.errfile);
    close_sink(st.set.outfile, stdout);
    close_sink(st.set.errfile, stderr);
    st.set.outfile = st.set.errfile = nullptr;
    st.work.qp_dwork = nullptr;
    st.work.qp_iwork = nullptr;
    st.set.hooks = nullptr;
    last_state = st;
    if (stats != nullptr) {
        stats->iterations = st.count.iter;
        stats->ncallf = st.count.ncallf;
        stats->ncallg = st.count.ncallg;
        stats->d0norm = st.count.last_d0norm;
        stats->ktnorm = st.count.last_ktnorm;
        stats->sncv = st.count.last_sncv;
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
    hooks.alloc_message = 1;
    korva_solve(a, inform, hooks, nullptr);
}
