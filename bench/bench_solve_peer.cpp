// Solves against a peer: every problem of the published tables
// (tests/support/problems.h) through korva (the problem's first mode) and
// through NLopt's SLSQP on the epigraph form
//
//     minimise t  over (x, t)
//     subject to f_j(x) - t <= 0           for every objective j
//                (and -f_j(x) - t <= 0     for the max |f_j| problems)
//                the problem's bounds, inequality and equality constraints,
//
// started from the published point (clamped into the bounds) with
// t = the objective there. Each solve is repeated in-process until about
// min_ms milliseconds have passed; the time per solve reported is the fastest
// repetition with the time spent inside the problem's callbacks taken out
// (for SLSQP the whole epigraph callbacks count as callback time), and with
// the benchmark's own timing of each callback taken out too: the part of the
// two clock reads around a callback that falls outside the measured window,
// calibrated at the start, times the number of timed callbacks. korva calls
// one function at a time and SLSQP all of them at once, so without this the
// timer itself would count as korva's time several times as often.
//
// Per problem: iterations (korva only; NLopt does not report SLSQP's),
// function values and gradients computed, points evaluated (SLSQP: every
// evaluation computes all values and gradients), final objective max f_j
// (or max |f_j|) at the returned point, whether it is within the problem's
// tolerance of the published optimum (SLSQP: also feasible to 1e-7), and the
// time ratio korva / SLSQP. Then, per family (linear HS problems, nonlinear
// HS problems, minimax problems: more than one objective or |f| form), the
// median ratio over the problems both solvers solved.
//
// With --mesh, also the mesh problems of tests/support/mesh_problems.h at
// the sizes of the tests, declared to korva as sets, each mesh point its own
// epigraph row for SLSQP; their optimum is the independent reference.
//
// With --default, the korva column runs the C++ interface with its default
// options (robust variant, nonmonotone line search, final check; the
// objective kind and trial order of the problem's mode) instead of the
// classic entry in the problem's mode.
//
// Usage: bench_solve_peer [min_ms_per_problem] [--mesh] [--default]   (default 10)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlopt.h>

#include "default_caller.h"
#include "harness.h"
#include "korva_internal.h"
#include "mesh_problems.h"
#include "problems.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds a timed callback scope costs outside its own measured window
// (calibrated in main).
double scope_cost = 0.0;

// The entry of the korva column: null for the classic entry korva().
int (*korva_entry)(const korva_args &) = nullptr;

// Time of one solve outside the callbacks and outside their timing.
double library_seconds(double seconds, double callback_seconds, long scopes)
{
    return std::max(0.0, seconds - callback_seconds - (double)scopes * scope_cost);
}

// The fastest library time of a solve repeated until min_seconds have
// passed (at least three solves, the first one given), with the timing of
// its callbacks taken out (lib) and left in (raw). scopes(result) is the
// number of timed callbacks of a solve.
struct fastest_times {
    double lib, raw;
};

template <class Result, class Solve, class Scopes>
fastest_times fastest(const Result &first, Solve solve, Scopes scopes, double min_seconds)
{
    fastest_times t{library_seconds(first.seconds, first.callback_seconds, scopes(first)),
                    library_seconds(first.seconds, first.callback_seconds, 0)};
    double spent = first.seconds;
    for (int reps = 1; (spent < min_seconds || reps < 3) && reps < 100000; reps++) {
        Result r = solve();
        spent += r.seconds;
        t.lib = std::min(t.lib, library_seconds(r.seconds, r.callback_seconds, scopes(r)));
        t.raw = std::min(t.raw, library_seconds(r.seconds, r.callback_seconds, 0));
    }
    return t;
}

// Calibration: an empty timed scope repeated; the time it takes in all, less
// the time its own window measures. The smallest of several rounds.
__attribute__((noinline)) void empty_scope(clock_type::duration *inside)
{
    clock_type::time_point t0 = clock_type::now();
    *inside += clock_type::now() - t0;
}

double calibrate_scope_cost()
{
    const int n = 1000000;
    double best = HUGE_VAL;
    for (int round = 0; round < 7; round++) {
        clock_type::duration inside{};
        auto t0 = clock_type::now();
        for (int i = 0; i < n; i++) empty_scope(&inside);
        double total = std::chrono::duration<double>(clock_type::now() - t0).count();
        best = std::min(best, (total - std::chrono::duration<double>(inside).count()) / n);
    }
    return std::max(0.0, best);
}

// What a timed solve counts: points, function values and gradients
// computed, timed callbacks, and the time spent inside them.
struct callback_clock {
    long points = 0;        // evaluations of the epigraph objective t (one per point)
    long values = 0;        // problem function values computed
    long gradients = 0;     // problem gradients computed
    long scopes = 0;        // timed callbacks
    clock_type::duration in_callbacks{};
};

// Times one callback into its clock.
struct timed {
    callback_clock *c;
    clock_type::time_point t0;
    explicit timed(callback_clock *c_) : c(c_), t0(clock_type::now()) { ++c->scopes; }
    ~timed() { c->in_callbacks += clock_type::now() - t0; }
};

// The epigraph objective t, the last variable; data is the callback_clock.
double epi_objective(unsigned n, const double *z, double *grad, void *data)
{
    callback_clock *c = static_cast<callback_clock *>(data);
    timed t(c);
    ++c->points;
    if (grad) {
        for (unsigned i = 0; i + 1 < n; i++) grad[i] = 0.0;
        grad[n - 1] = 1.0;
    }
    return z[n - 1];
}

// The epigraph rows of objective j (value v, gradient g over the np
// problem variables, level t = z[np]): f_j - t, and -f_j - t as well when
// rows is 2; n is the number of NLopt variables.
void put_objective_rows(int j, int rows, int np, unsigned n, double v, const double *g, double t,
                        double *result, double *grad)
{
    for (int r = 0; r < rows; r++) {
        unsigned row = (unsigned)((j - 1) * rows + r);
        double sign = r == 0 ? 1.0 : -1.0;
        result[row] = sign * v - t;
        if (grad) {
            for (int i = 0; i < np; i++) grad[row * n + i] = sign * g[i];
            grad[row * n + np] = -1.0;
        }
    }
}

// The epigraph problem handed to NLopt, with its counters.
struct epigraph : callback_clock {
    const test_problem *p = nullptr;
    std::vector<double> x, g;  // scratch: x without t, one gradient
};

// f_j(x) - t (and -f_j(x) - t) for every objective.
void epi_objectives(unsigned m, double *result, unsigned n, const double *z, double *grad,
                    void *data)
{
    epigraph *e = static_cast<epigraph *>(data);
    timed t(e);
    const test_problem &p = *e->p;
    int np = p.nparam;
    e->x.assign(z, z + np);
    double tt = z[np];
    int rows = p.absval ? 2 : 1;
    for (int j = 1; j <= p.nf; j++) {
        double v = 0.0;
        p.objfun(np, j, e->x.data(), &v, nullptr);
        ++e->values;
        if (grad) {
            p.objgrad(np, j, e->x.data(), e->g.data(), p.objfun, nullptr);
            ++e->gradients;
        }
        put_objective_rows(j, rows, np, n, v, e->g.data(), tt, result, grad);
    }
    (void)m;
}

// Constraints first..last of the problem (callback numbering), as they are.
struct con_range {
    epigraph *e;
    int first, last;
};

void epi_constraints(unsigned m, double *result, unsigned n, const double *z, double *grad,
                     void *data)
{
    con_range *c = static_cast<con_range *>(data);
    epigraph *e = c->e;
    timed t(e);
    const test_problem &p = *e->p;
    int np = p.nparam;
    e->x.assign(z, z + np);
    for (int k = c->first; k <= c->last; k++) {
        unsigned row = (unsigned)(k - c->first);
        p.confun(np, k, e->x.data(), &result[row], nullptr);
        ++e->values;
        if (grad) {
            p.congrad(np, k, e->x.data(), e->g.data(), p.confun, nullptr);
            ++e->gradients;
            for (int i = 0; i < np; i++) grad[row * n + i] = e->g[i];
            grad[row * n + np] = 0.0;
        }
    }
    (void)m;
}

struct peer_result {
    int code = 0;
    double fmax = 0.0, violation = 0.0;
    long points = 0, values = 0, gradients = 0, scopes = 0;
    double seconds = 0.0, callback_seconds = 0.0;
};

// Runs the prepared SLSQP problem from z (which it overwrites with the
// result) and releases it; the counts come from the problem's clock. The
// stop is on the step alone: a relative objective test (even 1e-14) lets
// SLSQP stop at the start of some minimax problems (Wong1).
peer_result run_slsqp(nlopt_opt opt, std::vector<double> &z, const callback_clock &c)
{
    nlopt_set_xtol_rel(opt, 1e-12);
    nlopt_set_maxeval(opt, 20000);
    peer_result r;
    double minf = 0.0;
    auto t0 = clock_type::now();
    r.code = nlopt_optimize(opt, z.data(), &minf);
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    r.callback_seconds = std::chrono::duration<double>(c.in_callbacks).count();
    r.points = c.points;
    r.values = c.values;
    r.gradients = c.gradients;
    r.scopes = c.scopes;
    nlopt_destroy(opt);
    return r;
}

// One SLSQP solve of the epigraph form of p.
peer_result slsqp_solve(const test_problem &p)
{
    int np = p.nparam;
    unsigned nz = (unsigned)np + 1;
    epigraph e;
    e.p = &p;
    e.x.resize(np);
    e.g.resize(np);
    nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, nz);
    std::vector<double> lb(nz, -HUGE_VAL), ub(nz, HUGE_VAL), z(nz);
    for (int i = 0; i < np; i++) {
        if (p.xlow[i] > -test_infbnd) lb[i] = p.xlow[i];
        if (p.xupp[i] < test_infbnd) ub[i] = p.xupp[i];
        z[i] = std::min(std::max(p.x0[i], lb[i]), ub[i]);
    }
    std::vector<double> f(p.nf);
    for (int j = 1; j <= p.nf; j++) p.objfun(np, j, z.data(), &f[j - 1], nullptr);
    z[np] = objective_max(p, f.data());
    nlopt_set_lower_bounds(opt, lb.data());
    nlopt_set_upper_bounds(opt, ub.data());
    nlopt_set_min_objective(opt, epi_objective, static_cast<callback_clock *>(&e));
    unsigned nobj = (unsigned)(p.nf * (p.absval ? 2 : 1));
    std::vector<double> tol_obj(nobj, 1e-10);
    nlopt_add_inequality_mconstraint(opt, nobj, epi_objectives, &e, tol_obj.data());
    con_range ineq{&e, 1, p.nineq}, eq{&e, p.nineq + 1, p.nineq + p.neq};
    std::vector<double> tol_con(std::max(p.nineq, p.neq) + 1, 1e-8);
    if (p.nineq > 0)
        nlopt_add_inequality_mconstraint(opt, (unsigned)p.nineq, epi_constraints, &ineq,
                                         tol_con.data());
    if (p.neq > 0)
        nlopt_add_equality_mconstraint(opt, (unsigned)p.neq, epi_constraints, &eq,
                                       tol_con.data());
    peer_result r = run_slsqp(opt, z, e);

    // The objective and the constraint violation at the returned x.
    for (int j = 1; j <= p.nf; j++) p.objfun(np, j, z.data(), &f[j - 1], nullptr);
    r.fmax = objective_max(p, f.data());
    for (int i = 0; i < np; i++)
        r.violation = std::max({r.violation, p.xlow[i] - z[i], z[i] - p.xupp[i]});
    for (int k = 1; k <= ncon_of(p); k++) {
        double v = 0.0;
        p.confun(np, k, z.data(), &v, nullptr);
        r.violation = std::max(r.violation, is_equality(p, k) ? std::fabs(v) : v);
        if (std::isnan(v)) r.violation = HUGE_VAL;
    }
    return r;
}

struct row {
    std::string family;
    bool both = false;
    double ratio = 0.0;
    double raw_ratio = 0.0;  // with the timing of the callbacks left in
    double korva_us = 0.0, slsqp_us = 0.0;  // the times of the ratio
};

const char *family_of(const test_problem &p, bool nonlinear_table)
{
    if (p.nf > 1 || p.absval) return "minimax";
    return nonlinear_table ? "nonlinear HS" : "linear HS";
}

void bench_table(const std::vector<test_problem> &table, bool nonlinear_table, double min_seconds,
                 std::vector<row> &rows)
{
    run_options first;
    first.check = false;    // feasibility checks would count as library time
    first.recount = false;  // no second solve at print level 1
    first.caller = korva_entry;
    run_options again = first;
    again.capture = false;
    for (const test_problem &p : table) {
        int mode = p.modes.empty() ? (p.absval ? 101 : 100) : p.modes[0];

        // korva: the first solve gives the counts, the fastest one the time.
        run_result k = run_problem(p, mode, first);
        if (korva_entry) k.iterations = default_iterations();
        // One timed scope per callback (the gradients are analytic).
        fastest_times kt = fastest(
            k, [&] { return run_problem(p, mode, again); },
            [](const run_result &r) { return r.nobjfun + r.nconfun + r.nobjgrad + r.ncongrad; },
            min_seconds);
        double k_lib = kt.lib, k_raw = kt.raw;
        bool k_ok = k.inform == 0 && std::fabs(k.fmax - p.fstar) <= p.ftol;

        peer_result s = slsqp_solve(p);
        fastest_times st = fastest(
            s, [&] { return slsqp_solve(p); }, [](const peer_result &r) { return r.scopes; },
            min_seconds);
        double s_lib = st.lib, s_raw = st.raw;
        bool s_ok = s.code > 0 && std::fabs(s.fmax - p.fstar) <= p.ftol && s.violation <= 1e-7;

        double ratio = s_lib > 0.0 ? k_lib / s_lib : 0.0;
        double raw_ratio = s_raw > 0.0 ? k_raw / s_raw : 0.0;
        std::printf("%-15s %-12s %4d %4d %6ld %6ld %9.2f %19.11e %-3s | %3d %6ld %6ld %6ld %9.2f "
                    "%19.11e %-3s | %6.2f\n",
                    p.name, family_of(p, nonlinear_table), mode, k.iterations,
                    k.nobjfun + k.nconfun, k.nobjgrad + k.ncongrad, k_lib * 1e6, k.fmax,
                    k_ok ? "yes" : "NO", s.code, s.points, s.values, s.gradients, s_lib * 1e6,
                    s.fmax, s_ok ? "yes" : "NO", ratio);
        rows.push_back({family_of(p, nonlinear_table), k_ok && s_ok, ratio, raw_ratio,
                        k_lib * 1e6, s_lib * 1e6});
    }
}

// ---------------------------------------------------------------- mesh

// korva's callbacks for a mesh problem, timed.
struct mesh_watch : callback_clock {
    mesh_problem *p = nullptr;
};

void mw_objfun(int n, int j, double *x, double *out, void *ud)
{
    mesh_watch *w = static_cast<mesh_watch *>(ud);
    timed t(w);
    mesh_objfun(n, j, x, out, w->p);
}

void mw_confun(int n, int j, double *x, double *out, void *ud)
{
    mesh_watch *w = static_cast<mesh_watch *>(ud);
    timed t(w);
    mesh_confun(n, j, x, out, w->p);
}

void mw_objgrad(int n, int j, double *x, double *grad, korva_fun, void *ud)
{
    mesh_watch *w = static_cast<mesh_watch *>(ud);
    timed t(w);
    mesh_objgrad(n, j, x, grad, mesh_objfun, w->p);
}

void mw_congrad(int n, int j, double *x, double *grad, korva_fun, void *ud)
{
    mesh_watch *w = static_cast<mesh_watch *>(ud);
    timed t(w);
    mesh_congrad(n, j, x, grad, mesh_confun, w->p);
}

struct mesh_run {
    int inform = -1, iterations = 0;
    long values = 0, gradients = 0, scopes = 0;
    double objective = 0.0, max_con = 0.0, seconds = 0.0, callback_seconds = 0.0;
};

bool abs_mode(const mesh_problem &p) { return p.mode % 10 == 1; }

// One korva solve of p, its sampled functions declared as sets.
mesh_run korva_mesh(mesh_problem &p)
{
    p.obj_vals = p.con_vals = p.obj_grads = p.con_grads = 0;
    p.grads_at.clear();
    p.nomega_at.clear();
    p.nxi_at.clear();
    mesh_declaration d = declare_mesh(p, true);
    int nobj = mesh_nobj(p), ncon = mesh_ncon(p), n = p.nparam;
    std::vector<double> x = p.x0, f(std::max(nobj, 1)), g(std::max(ncon, 1)),
        mult(n + ncon + nobj), xlow = p.xlow, xupp = p.xupp;
    mesh_watch w;
    w.p = &p;
    mesh_run r;
    auto t0 = clock_type::now();
    if (korva_entry) {
        korva_args a;
        a.nparam = n;
        a.nf = d.nf;
        a.nfsip = d.nfsip;
        a.nnl = d.nnl;
        a.nineq = d.nineq;
        a.neqn = d.neqn;
        a.neq = d.neq;
        a.ncsrl = d.ncsrl;
        a.ncsrn = d.ncsrn;
        a.nmesh = d.nmesh.data();
        a.mode = p.mode;
        a.iprint = 0;
        a.maxiter = 500;
        a.infbnd = 1e10;
        a.eps = 1e-10;
        a.eqtol = 1e-8;
        a.fdstep = 1e-8;
        a.xlow = xlow.data();
        a.xupp = xupp.data();
        a.x = x.data();
        a.f = f.data();
        a.g = g.data();
        a.mult = mult.data();
        a.objfun = mw_objfun;
        a.confun = mw_confun;
        a.objgrad = mw_objgrad;
        a.congrad = mw_congrad;
        a.userdata = &w;
        r.inform = korva_entry(a);
    } else {
        korva(n, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn, d.neq, d.ncsrl, d.ncsrn, d.nmesh.data(),
              p.mode, 0, 500, &r.inform, 1e10, 1e-10, 1e-8, 1e-8, xlow.data(), xupp.data(),
              x.data(), f.data(), g.data(), mult.data(), mw_objfun, mw_confun, mw_objgrad,
              mw_congrad, &w);
    }
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    r.callback_seconds = std::chrono::duration<double>(w.in_callbacks).count();
    r.scopes = w.scopes;
    r.iterations = korva_entry ? default_iterations() : last_solve_state().count.iter;
    r.values = p.obj_vals + p.con_vals;
    r.gradients = p.obj_grads + p.con_grads;
    r.objective = -HUGE_VAL;
    for (int j = 0; j < nobj; j++) r.objective = std::max(r.objective, abs_mode(p) ? std::fabs(f[j]) : f[j]);
    r.max_con = ncon > 0 ? -HUGE_VAL : 0.0;
    for (int k = 0; k < ncon; k++) r.max_con = std::max(r.max_con, g[k]);
    return r;
}

// The epigraph form of a mesh problem for NLopt: every mesh point is its own
// objective row (two for the |f| mode) or constraint.
struct mesh_epi : callback_clock {
    const mesh_problem *p = nullptr;
    std::vector<double> g;
};

void mesh_epi_objectives(unsigned, double *result, unsigned n, const double *z, double *grad,
                         void *data)
{
    mesh_epi *e = static_cast<mesh_epi *>(data);
    timed t(e);
    const mesh_problem &p = *e->p;
    int np = p.nparam, rows = abs_mode(p) ? 2 : 1;
    for (int j = 1; j <= mesh_nobj(p); j++) {
        double v = p.eval(&p, 0, j, z, grad ? e->g.data() : nullptr);
        ++e->values;
        if (grad) ++e->gradients;
        put_objective_rows(j, rows, np, n, v, e->g.data(), z[np], result, grad);
    }
}

void mesh_epi_constraints(unsigned, double *result, unsigned n, const double *z, double *grad,
                          void *data)
{
    mesh_epi *e = static_cast<mesh_epi *>(data);
    timed t(e);
    const mesh_problem &p = *e->p;
    int np = p.nparam;
    for (int k = 1; k <= mesh_ncon(p); k++) {
        unsigned row = (unsigned)(k - 1);
        result[row] = p.eval(&p, 1, k, z, grad ? e->g.data() : nullptr);
        ++e->values;
        if (grad) {
            ++e->gradients;
            for (int i = 0; i < np; i++) grad[row * n + i] = e->g[i];
            grad[row * n + np] = 0.0;
        }
    }
}

peer_result slsqp_mesh(const mesh_problem &p)
{
    int np = p.nparam;
    unsigned nz = (unsigned)np + 1;
    mesh_epi e;
    e.p = &p;
    e.g.resize(np);
    nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, nz);
    std::vector<double> lb(nz, -HUGE_VAL), ub(nz, HUGE_VAL), z(nz);
    for (int i = 0; i < np; i++) {
        if (p.xlow[i] > -1e10) lb[i] = p.xlow[i];
        if (p.xupp[i] < 1e10) ub[i] = p.xupp[i];
        z[i] = std::min(std::max(p.x0[i], lb[i]), ub[i]);
    }
    int nobj = mesh_nobj(p), ncon = mesh_ncon(p);
    auto objective_at = [&](const double *x) {
        double m = -HUGE_VAL;
        for (int j = 1; j <= nobj; j++) {
            double v = p.eval(&p, 0, j, x, nullptr);
            m = std::max(m, abs_mode(p) ? std::fabs(v) : v);
        }
        return m;
    };
    z[np] = objective_at(z.data());
    nlopt_set_lower_bounds(opt, lb.data());
    nlopt_set_upper_bounds(opt, ub.data());
    nlopt_set_min_objective(opt, epi_objective, static_cast<callback_clock *>(&e));
    unsigned nrows = (unsigned)(nobj * (abs_mode(p) ? 2 : 1));
    std::vector<double> tol_obj(nrows, 1e-10), tol_con(ncon + 1, 1e-8);
    nlopt_add_inequality_mconstraint(opt, nrows, mesh_epi_objectives, &e, tol_obj.data());
    if (ncon > 0)
        nlopt_add_inequality_mconstraint(opt, (unsigned)ncon, mesh_epi_constraints, &e,
                                         tol_con.data());
    peer_result r = run_slsqp(opt, z, e);
    r.fmax = objective_at(z.data());
    for (int i = 0; i < np; i++)
        r.violation = std::max({r.violation, p.xlow[i] - z[i], z[i] - p.xupp[i]});
    for (int k = 1; k <= ncon; k++) {
        double v = p.eval(&p, 1, k, z.data(), nullptr);
        r.violation = std::max(r.violation, std::isnan(v) ? HUGE_VAL : v);
    }
    return r;
}

struct mesh_case {
    const char *name;
    mesh_problem (*make)(int);
    int m;
};

// The mesh problems at the sizes of the tests; optimum: the independent
// reference, to 1e-6 relative.
void bench_mesh(double min_seconds, std::vector<row> &rows)
{
    const mesh_case cases[] = {
        {"cheb", make_cheb, 300},         {"fir", make_fir, 400},
        {"fir_peak", make_fir_peak, 400}, {"tan", make_tan, 200},
        {"watson1", make_watson1, 200},   {"watson2", make_watson2, 200},
        {"mixed", make_mixed, 200},
    };
    for (const mesh_case &c : cases) {
        mesh_problem p = c.make(c.m);
        mesh_reference ref = reference_for(p);
        double tol = 1e-6 * std::max(1e-300, std::fabs(ref.value));
        char name[32];
        std::snprintf(name, sizeof name, "%s/%d", c.name, c.m);

        mesh_run k = korva_mesh(p);
        fastest_times kt = fastest(
            k, [&] { return korva_mesh(p); }, [](const mesh_run &r) { return r.scopes; },
            min_seconds);
        double k_lib = kt.lib, k_raw = kt.raw;
        bool k_ok = ref.ok && k.inform == 0 && std::fabs(k.objective - ref.value) <= tol &&
                    k.max_con <= 1e-9;

        peer_result s = slsqp_mesh(p);
        fastest_times st = fastest(
            s, [&] { return slsqp_mesh(p); }, [](const peer_result &r) { return r.scopes; },
            min_seconds);
        double s_lib = st.lib, s_raw = st.raw;
        bool s_ok = ref.ok && s.code > 0 && std::fabs(s.fmax - ref.value) <= tol &&
                    s.violation <= 1e-7;

        double ratio = s_lib > 0.0 ? k_lib / s_lib : 0.0;
        double raw_ratio = s_raw > 0.0 ? k_raw / s_raw : 0.0;
        std::printf("%-15s %-12s %4d %4d %6ld %6ld %9.2f %19.11e %-3s | %3d %6ld %6ld %6ld %9.2f "
                    "%19.11e %-3s | %6.2f\n",
                    name, "mesh", p.mode, k.iterations, k.values, k.gradients, k_lib * 1e6,
                    k.objective, k_ok ? "yes" : "NO", s.code, s.points, s.values, s.gradients,
                    s_lib * 1e6, s.fmax, s_ok ? "yes" : "NO", ratio);
        rows.push_back({"mesh", k_ok && s_ok, ratio, raw_ratio, k_lib * 1e6, s_lib * 1e6});
    }
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

}  // namespace

int main(int argc, char **argv)
{
    bool with_mesh = false;
    while (argc > 1 && (std::strcmp(argv[argc - 1], "--mesh") == 0 ||
                        std::strcmp(argv[argc - 1], "--default") == 0)) {
        if (std::strcmp(argv[argc - 1], "--mesh") == 0) with_mesh = true;
        else korva_entry = call_default;
        --argc;
    }
    double min_seconds = (argc > 1 ? std::atof(argv[1]) : 10.0) * 1e-3;
    scope_cost = calibrate_scope_cost();
    std::printf(korva_entry ? "korva (C++ interface, default options) against NLopt SLSQP on the "
                              "epigraph form.\n"
                            : "korva (first mode of each problem) against NLopt SLSQP on the "
                              "epigraph form.\n");
    std::printf(
                "us: fastest solve, time inside the problem's callbacks and the timing of each\n"
                "callback (%.1f ns outside its window) taken out.\n"
                "korva: iter, values (objective + constraint calls), gradients; SLSQP: result "
                "code, points, values, gradients.\n"
                "opt: objective within the problem's tolerance of the published optimum "
                "(SLSQP: and feasible to 1e-7).\n\n",
                scope_cost * 1e9);
    std::printf("%-15s %-12s %4s %4s %6s %6s %9s %19s %-3s | %3s %6s %6s %6s %9s %19s %-3s | %6s\n",
                "problem", "family", "mode", "iter", "values", "grads", "us", "objective", "opt",
                "rc", "points", "values", "grads", "us", "objective", "opt", "k/S");
    std::vector<row> rows;
    bench_table(linear_problems(), false, min_seconds, rows);
    bench_table(nonlinear_problems(), true, min_seconds, rows);
    if (with_mesh) bench_mesh(min_seconds, rows);

    std::printf("\nOver the problems both solved: median of the time ratios korva / SLSQP (raw:\n"
                "with the timing of the callbacks left in), and the median times themselves:\n");
    for (const char *fam : {"linear HS", "nonlinear HS", "minimax", "mesh"}) {
        if (!with_mesh && std::strcmp(fam, "mesh") == 0) continue;
        std::vector<double> r, raw, kt, st;
        int total = 0;
        for (const row &x : rows) {
            if (x.family != fam) continue;
            ++total;
            if (x.both) {
                r.push_back(x.ratio);
                raw.push_back(x.raw_ratio);
                kt.push_back(x.korva_us);
                st.push_back(x.slsqp_us);
            }
        }
        std::printf("  %-13s %6.3f   raw %6.3f   median us: korva %8.2f, SLSQP %8.2f   "
                    "(%zu of %d solved by both)\n",
                    fam, median(r), median(raw), median(kt), median(st), r.size(), total);
    }
    return 0;
}
