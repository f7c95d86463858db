// Robustness benchmark: every problem of robust_table() (published problems
// with nonlinear constraints, with their starts and optima) solved in one run
// by the library's classic entry in modes 100 and 110 and by IPOPT, side by
// side.
//
// Before the solves the table checks itself: at the published optimum the
// objective must match the published value and the point must be feasible,
// and the analytic gradients must agree with central differences at the
// start and at the optimum.
//
// A run counts as solved when the solver ended normally, the objective is
// within the problem's tolerance of the published optimum and the final
// point is feasible. For the library the callbacks are wrapped as in the
// test harness: every point at which the gradient of objective 1 is asked
// for (an accepted iterate) must satisfy the bounds, the linear constraints
// and all nonlinear inequalities; a single violation makes the run unsolved.
//
// IPOPT runs with a limited-memory Hessian; a minimax problem is handed to
// it in epigraph form (minimise t subject to f_j(x) - t <= 0).
//
// Usage: bench_robust [--points] [--ipopt-log] [name ...]
//   no names: the whole table; --points: for every run the solver's own
//   evaluation counts, the time and the final point to full precision;
//   --ipopt-log: IPOPT's iteration log (print level 5).
//
// A further library column, for example a solver option, is one more entry
// in columns() below: a function that makes one engine call from the
// classic arguments (see call_classic and the robust-mode slot).
#include <IpStdCInterface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "default_caller.h"
#include "korva.h"
#include "korva_engine.h"
#include "korva_internal.h"
#include "more_problems.h"
#include "table_solve.h"

namespace {

using clock_type = std::chrono::steady_clock;

// ------------------------------------------------------------ one result

struct column_result {
    bool solved = false;
    int status = 0;          // inform of the library, ApplicationReturnStatus of IPOPT
    int iterations = 0;
    long points = 0;         // points at which function values were evaluated
    long nfun = 0;           // objective evaluations in the solver's own unit (the
    long ncon = 0;           // library: single functions; IPOPT: whole vectors)
    long ngrad = 0;          // gradient (or Jacobian) callback calls
    double fmax = NAN;       // objective at the final point
    double seconds = 0.0;
    std::string why;         // why the run does not count as solved
    std::vector<double> x;   // final point
};

std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ------------------------------------------------------ feasibility tests

// Scale of constraint k at x: the sizes of the terms of its linearisation.
double con_scale(const test_problem &p, int k, const double *x, double value)
{
    std::vector<double> grad(p.nparam);
    p.congrad(p.nparam, k, const_cast<double *>(x), grad.data(), p.confun, nullptr);
    double s = std::fabs(value);
    for (int i = 0; i < p.nparam; ++i) s += std::fabs(grad[i] * x[i]);
    return std::max(1.0, s);
}

// Largest violation of the bounds and constraints at x, each measured
// against its tolerance (a positive result means infeasible); what failed is
// put into *what. The nonlinear inequalities get the absolute tolerance
// nl_tol plus nl_rel relative to their scale, the linear constraints lin_rel
// relative to theirs, the nonlinear equalities eq_rel relative to theirs.
// A negative nl_tol leaves out the nonlinear inequalities, a negative eq_rel
// the nonlinear equalities.
double worst_excess(const test_problem &p, const double *x, double nl_tol, double nl_rel,
                    double lin_rel, double eq_rel, std::string *what)
{
    double worst = -HUGE_VAL;
    auto note = [&](double excess, const std::string &text) {
        if (std::isnan(excess)) excess = HUGE_VAL;
        if (excess > worst) {
            worst = excess;
            if (what && excess > 0.0) *what = text;
        }
    };
    for (int i = 0; i < p.nparam; ++i) {
        double tl = 1.0e-9 * std::max(1.0, std::fabs(p.xlow[i]));
        double tu = 1.0e-9 * std::max(1.0, std::fabs(p.xupp[i]));
        note(p.xlow[i] - x[i] - tl, format("x[%d] = %.17g below %.17g", i + 1, x[i], p.xlow[i]));
        note(x[i] - p.xupp[i] - tu, format("x[%d] = %.17g above %.17g", i + 1, x[i], p.xupp[i]));
    }
    for (int k = 1; k <= ncon_of(p); ++k) {
        bool eq = is_equality(p, k), lin = is_linear(p, k);
        if (!lin && (eq ? eq_rel < 0.0 : nl_tol < 0.0)) continue;
        double v = 0.0;
        p.confun(p.nparam, k, const_cast<double *>(x), &v, nullptr);
        double scale = con_scale(p, k, x, v);
        double tol = lin ? lin_rel * scale : eq ? eq_rel * scale : nl_tol + nl_rel * scale;
        note((eq ? std::fabs(v) : v) - tol, format("constraint %d = %.6e", k, v));
    }
    return worst;
}

double objective_at(const test_problem &p, const double *x)
{
    std::vector<double> f(std::max(p.nf, 1));
    for (int j = 1; j <= p.nf; ++j)
        p.objfun(p.nparam, j, const_cast<double *>(x), &f[j - 1], nullptr);
    return objective_max(p, f.data());
}

// ------------------------------------------------------- table self-check

// Largest gradient error of one function at x against central differences,
// relative to what differences of that function can resolve.
double gradient_error(const test_problem &p, bool objective, int j, const std::vector<double> &x)
{
    korva_fun fun = objective ? p.objfun : p.confun;
    korva_grad grad = objective ? p.objgrad : p.congrad;
    int n = p.nparam;
    std::vector<double> xx = x, g(n);
    grad(n, j, xx.data(), g.data(), fun, nullptr);
    double f0 = 0.0;
    fun(n, j, xx.data(), &f0, nullptr);
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        double s = std::max(1.0, std::fabs(x[i]));
        double h = 1.0e-6 * s;
        // Stay inside the bounds where the functions may not be defined
        // beyond them (logarithms, powers, quotients).
        double lo = std::max(x[i] - h, p.xlow[i]), hi = std::min(x[i] + h, p.xupp[i]);
        if (hi - lo < h) { lo = x[i] - h; hi = x[i] + h; }
        double fl = 0.0, fh = 0.0;
        xx[i] = lo;
        fun(n, j, xx.data(), &fl, nullptr);
        xx[i] = hi;
        fun(n, j, xx.data(), &fh, nullptr);
        xx[i] = x[i];
        double fd = (fh - fl) / (hi - lo);
        double tol = 1.0e-5 * std::max(1.0, std::fabs(g[i])) + 1.0e-8 * std::fabs(f0) / h;
        worst = std::max(worst, std::fabs(fd - g[i]) / tol);
    }
    return worst;
}

// Problems of the table whose published data do not hold together; each
// complaint is printed.
int self_check(const std::vector<const test_problem *> &probs)
{
    int bad = 0;
    for (const test_problem *pp : probs) {
        const test_problem &p = *pp;
        std::vector<std::string> complaints;
        if ((int)p.x0.size() != p.nparam || (int)p.xstar.size() != p.nparam ||
            (int)p.xlow.size() != p.nparam || (int)p.xupp.size() != p.nparam) {
            printf("%s: vector sizes do not match nparam\n", p.name);
            ++bad;
            continue;
        }
        double fx = objective_at(p, p.xstar.data());
        if (!(std::fabs(fx - p.fstar) <= p.ftol))
            complaints.push_back(format("objective at the optimum %.12g, published %.12g",
                                        fx, p.fstar));
        std::string what;
        if (worst_excess(p, p.xstar.data(), 0.0, 1.0e-8, 1.0e-9, 1.0e-8, &what) > 0.0)
            complaints.push_back("optimum infeasible: " + what);
        for (const std::vector<double> *x : {&p.x0, &p.xstar}) {
            const char *where = x == &p.x0 ? "start" : "optimum";
            for (int j = 1; j <= p.nf; ++j) {
                double e = gradient_error(p, true, j, *x);
                if (!(e <= 1.0))
                    complaints.push_back(format("gradient of objective %d at the %s off "
                                                "(%.3g tolerances)", j, where, e));
            }
            for (int k = 1; k <= ncon_of(p); ++k) {
                double e = gradient_error(p, false, k, *x);
                if (!(e <= 1.0))
                    complaints.push_back(format("gradient of constraint %d at the %s off "
                                                "(%.3g tolerances)", k, where, e));
            }
        }
        for (const std::string &c : complaints) printf("self-check %s: %s\n", p.name, c.c_str());
        if (!complaints.empty()) ++bad;
    }
    return bad;
}

// --------------------------------------------------------- library column

// Passed to the library as userdata: counts the calls, checks every
// accepted iterate.
struct watch {
    const test_problem *p;
    column_result *r;
    bool past_phase1 = false;   // objective 1 has had its gradient taken
    std::vector<double> last;   // last point at which a value was asked for
    int violations = 0;
    std::string first_violation;
};

void count_point(watch *w, const double *x)
{
    if (w->last.empty() || !std::equal(w->last.begin(), w->last.end(), x)) {
        w->last.assign(x, x + w->p->nparam);
        ++w->r->points;
    }
}

// Bounds and linear constraints always; the nonlinear inequalities once
// phase 1 is over.
void check_iterate(watch *w, const double *x, bool nonlinear)
{
    const test_problem &p = *w->p;
    std::string what;
    double excess = worst_excess(p, x, nonlinear ? 1.0e-9 : -1.0, 0.0, 1.0e-9, -1.0, &what);
    if (excess > 0.0 || std::isnan(excess)) {
        if (w->violations == 0)
            w->first_violation = format("iteration %d: %s", running_solve()->count.iter, what.c_str());
        ++w->violations;
    }
}

void w_objfun(int n, int j, double *x, double *out, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    count_point(w, x);
    w->p->objfun(n, j, x, out, nullptr);
}

void w_confun(int n, int j, double *x, double *out, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    count_point(w, x);
    w->p->confun(n, j, x, out, nullptr);
}

void w_objgrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->ngrad;
    if (j == 1) {
        w->past_phase1 = true;
        check_iterate(w, x, true);
    }
    w->p->objgrad(n, j, x, grad, fun, nullptr);
}

void w_congrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->ngrad;
    if (j == 1 && w->p->nnl >= 1 && !w->past_phase1) check_iterate(w, x, false);
    w->p->congrad(n, j, x, grad, fun, nullptr);
}

// The count of the last " iteration" line of a print-level-1 report, or
// fallback when there is none.
int last_printed_iteration(const std::string &out, int fallback)
{
    const std::string tag = "\n iteration           ";
    size_t at = out.rfind(tag);
    if (at == std::string::npos) return fallback;
    return std::atoi(out.c_str() + at + tag.size());
}

// The first error message of a report, quoted, or nothing.
std::string error_line(const std::string &out)
{
    size_t at = out.find("Error");
    if (at == std::string::npos) return "";
    return " (\"" + out.substr(at, out.find('\n', at) - at) + "\")";
}

// One engine call from the classic arguments; returns the inform value.
using korva_caller = int (*)(const korva_args &a);

int call_classic(const korva_args &a)
{
    int inform = -1;
    korva(a.nparam, a.nf, a.nfsip, a.nnl, a.nineq, a.neqn, a.neq, a.ncsrl, a.ncsrn, a.nmesh,
          a.mode, a.iprint, a.maxiter, &inform, a.infbnd, a.eps, a.eqtol, a.fdstep, a.xlow,
          a.xupp, a.x, a.f, a.g, a.mult, a.objfun, a.confun, a.objgrad, a.congrad, a.userdata);
    return inform;
}

// The robust mode: the same arguments through the engine with the robust
// option switched on.
int call_robust(const korva_args &a)
{
    korva_hooks hooks;
    hooks.robust = 1;
    int inform = -1;
    korva_solve(a, &inform, hooks, nullptr);
    return inform;
}

// Iteration limit of the library columns: generous, so that a run that
// converges slowly still shows how many iterations it needs.
constexpr int korva_maxiter = 2000;

// Print level of the library columns' reports written to stderr
// (--report K); 0 keeps them out of the output.
int report_level = 0;

column_result run_korva(const test_problem &p, int mode, korva_caller call)
{
    column_result r;
    watch w{&p, &r, false, {}, 0, {}};
    table_solve s(p);
    korva_args &a = s.a;
    a.mode = mode;
    // Print level 1: the final report gives the iteration count as the
    // library reports it, the count the test tables use.
    a.iprint = report_level > 0 ? report_level : 1;
    a.maxiter = korva_maxiter;
    a.objfun = w_objfun;
    a.confun = w_confun;
    a.objgrad = w_objgrad;
    a.congrad = w_congrad;
    a.userdata = &w;

    auto t0 = clock_type::now();
    // The report is kept out of the table.
    captured text = capture_streams([&] { r.status = call(a); });
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (report_level > 0)
        fprintf(stderr, "==== %s, mode %d\n%s%s", p.name, mode, text.out.c_str(),
                text.err.c_str());
    r.x = s.x;
    const solve_state &st = last_solve_state();
    r.iterations = last_printed_iteration(text.out, st.count.iter);
    r.nfun = st.count.ncallf;
    r.ncon = st.count.ncallg;

    if (r.status == 1 || r.status == 2 || r.status == 7) {
        r.why = format("inform %d", r.status);
        r.why += error_line(text.out);
        return r;
    }
    r.fmax = objective_at(p, s.x.data());
    std::string what;
    double excess = worst_excess(p, s.x.data(), 1.0e-9, 0.0, 1.0e-9, 1.0e-6, &what);
    if (r.status != 0)
        r.why = format("inform %d, objective %.10g", r.status, r.fmax);
    else if (!(std::fabs(r.fmax - p.fstar) <= p.ftol))
        r.why = format("objective %.10g", r.fmax);
    else if (w.violations > 0)
        r.why = format("%d infeasible iterates, first at %s", w.violations,
                       w.first_violation.c_str());
    else if (excess > 0.0)
        r.why = "final point infeasible: " + what;
    r.solved = r.why.empty();
    if (!r.solved) r.why += error_line(text.out);
    if (!r.solved && w.violations > 0 && r.why.find("infeasible iterates") == std::string::npos)
        r.why += format("; %d infeasible iterates", w.violations);
    return r;
}

column_result classic_100(const test_problem &p) { return run_korva(p, 100, call_classic); }
column_result classic_110(const test_problem &p) { return run_korva(p, 110, call_classic); }
column_result robust_100(const test_problem &p) { return run_korva(p, 100, call_robust); }
column_result robust_110(const test_problem &p) { return run_korva(p, 110, call_robust); }
// The C++ interface with its default options: the robust mode 110 plus the
// final check (call_default ignores the line-search digit of the mode).
column_result default_method(const test_problem &p) { return run_korva(p, 110, call_default); }

// ----------------------------------------------------------- IPOPT column
//
// Variables x (and t, last, for a minimax problem); constraints: the
// problem's own in callback order, then for a minimax problem f_j - t <= 0
// (and -f_j - t <= 0 for an absolute-value problem).

struct ipopt_data {
    const test_problem *p;
    bool epigraph;
    int m;                  // constraints handed to IPOPT
    column_result *r;
    std::vector<double> last;
    int last_iter = 0;
};

void ipopt_point(ipopt_data *d, const double *x)
{
    if (d->last.empty() || !std::equal(d->last.begin(), d->last.end(), x)) {
        d->last.assign(x, x + d->p->nparam);
        ++d->r->points;
    }
}

Bool ip_f(Index, Number *x, Bool, Number *obj, UserDataPtr ud)
{
    ipopt_data *d = static_cast<ipopt_data *>(ud);
    const test_problem &p = *d->p;
    ++d->r->nfun;
    if (d->epigraph) {
        *obj = x[p.nparam];
        return TRUE;
    }
    ipopt_point(d, x);
    p.objfun(p.nparam, 1, x, obj, nullptr);
    return std::isfinite(*obj) ? TRUE : FALSE;
}

Bool ip_grad_f(Index n, Number *x, Bool, Number *grad, UserDataPtr ud)
{
    ipopt_data *d = static_cast<ipopt_data *>(ud);
    const test_problem &p = *d->p;
    ++d->r->ngrad;
    if (d->epigraph) {
        std::fill(grad, grad + n, 0.0);
        grad[p.nparam] = 1.0;
        return TRUE;
    }
    p.objgrad(p.nparam, 1, x, grad, p.objfun, nullptr);
    return TRUE;
}

Bool ip_g(Index, Number *x, Bool, Index, Number *g, UserDataPtr ud)
{
    ipopt_data *d = static_cast<ipopt_data *>(ud);
    const test_problem &p = *d->p;
    ++d->r->ncon;
    ipopt_point(d, x);
    int nc = ncon_of(p);
    for (int k = 1; k <= nc; ++k) p.confun(p.nparam, k, x, &g[k - 1], nullptr);
    if (d->epigraph) {
        double t = x[p.nparam];
        for (int j = 1; j <= p.nf; ++j) {
            double v = 0.0;
            p.objfun(p.nparam, j, x, &v, nullptr);
            g[nc + j - 1] = v - t;
            if (p.absval) g[nc + p.nf + j - 1] = -v - t;
        }
    }
    for (int i = 0; i < d->m; ++i)
        if (!std::isfinite(g[i])) return FALSE;
    return TRUE;
}

Bool ip_jac(Index n, Number *x, Bool, Index m, Index, Index *irow, Index *jcol, Number *values,
            UserDataPtr ud)
{
    ipopt_data *d = static_cast<ipopt_data *>(ud);
    const test_problem &p = *d->p;
    if (!values) {   // dense structure, row by row
        for (int i = 0; i < m; ++i)
            for (int k = 0; k < n; ++k) {
                irow[i * n + k] = i;
                jcol[i * n + k] = k;
            }
        return TRUE;
    }
    ++d->r->ngrad;
    int nc = ncon_of(p), np = p.nparam;
    std::vector<double> grad(np);
    for (int k = 1; k <= nc; ++k) {
        p.congrad(np, k, x, grad.data(), p.confun, nullptr);
        double *row = values + (k - 1) * n;
        std::copy(grad.begin(), grad.end(), row);
        if (d->epigraph) row[np] = 0.0;
    }
    if (d->epigraph) {
        for (int j = 1; j <= p.nf; ++j) {
            p.objgrad(np, j, x, grad.data(), p.objfun, nullptr);
            double *row = values + (nc + j - 1) * n;
            std::copy(grad.begin(), grad.end(), row);
            row[np] = -1.0;
            if (p.absval) {
                row = values + (nc + p.nf + j - 1) * n;
                for (int i = 0; i < np; ++i) row[i] = -grad[i];
                row[np] = -1.0;
            }
        }
    }
    return TRUE;
}

// Never called with the limited-memory Hessian, but the C interface
// insists on a Hessian callback.
Bool ip_hess(Index, Number *, Bool, Number, Index, Number *, Bool, Index, Index *, Index *,
             Number *, UserDataPtr)
{
    return FALSE;
}

Bool ip_intermediate(Index, Index iter, Number, Number, Number, Number, Number, Number, Number,
                     Number, Index, UserDataPtr ud)
{
    static_cast<ipopt_data *>(ud)->last_iter = iter;
    return TRUE;
}

constexpr int ipopt_maxiter = 3000;
int ipopt_print_level = 0;   // 5 with --ipopt-log

column_result run_ipopt(const test_problem &p)
{
    column_result r;
    bool epigraph = p.nf > 1 || p.absval;
    int np = p.nparam, n = np + (epigraph ? 1 : 0);
    int nc = ncon_of(p);
    int m = nc + (epigraph ? p.nf * (p.absval ? 2 : 1) : 0);
    ipopt_data d{&p, epigraph, m, &r, {}, 0};

    std::vector<double> xl(n), xu(n), gl(std::max(m, 1)), gu(std::max(m, 1));
    for (int i = 0; i < np; ++i) {
        xl[i] = p.xlow[i] <= -test_infbnd ? -1.0e19 : p.xlow[i];
        xu[i] = p.xupp[i] >= test_infbnd ? 1.0e19 : p.xupp[i];
    }
    if (epigraph) {
        xl[np] = -1.0e19;
        xu[np] = 1.0e19;
    }
    for (int k = 0; k < m; ++k) {
        bool eq = k < nc && is_equality(p, k + 1);
        gl[k] = eq ? 0.0 : -1.0e19;
        gu[k] = 0.0;
    }
    IpoptProblem prob = CreateIpoptProblem(n, xl.data(), xu.data(), m, gl.data(), gu.data(),
                                           m * n, 0, 0, ip_f, ip_g, ip_grad_f, ip_jac, ip_hess);
    AddIpoptStrOption(prob, const_cast<char *>("hessian_approximation"),
                      const_cast<char *>("limited-memory"));
    AddIpoptIntOption(prob, const_cast<char *>("print_level"), ipopt_print_level);
    AddIpoptStrOption(prob, const_cast<char *>("sb"), const_cast<char *>("yes"));
    AddIpoptIntOption(prob, const_cast<char *>("max_iter"), ipopt_maxiter);
    SetIntermediateCallback(prob, ip_intermediate);

    std::vector<double> x(n);
    std::copy(p.x0.begin(), p.x0.end(), x.begin());
    if (epigraph) x[np] = objective_at(p, p.x0.data());
    std::vector<double> g(std::max(m, 1));
    double obj = 0.0;
    auto t0 = clock_type::now();
    r.status = IpoptSolve(prob, x.data(), g.data(), &obj, nullptr, nullptr, nullptr, &d);
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    FreeIpoptProblem(prob);
    r.iterations = d.last_iter;
    r.x.assign(x.begin(), x.begin() + np);

    r.fmax = objective_at(p, x.data());
    std::string what;
    // An interior-point method meets the constraints up to its own
    // tolerance only, which it applies to scaled constraints: each one is
    // allowed 1e-6 relative to its scale.
    double excess = worst_excess(p, x.data(), 0.0, 1.0e-6, 1.0e-6, 1.0e-6, &what);
    bool normal = r.status == Solve_Succeeded || r.status == Solved_To_Acceptable_Level;
    if (!normal)
        r.why = format("status %d, objective %.10g", r.status, r.fmax);
    else if (!(std::fabs(r.fmax - p.fstar) <= p.ftol))
        r.why = format("objective %.10g", r.fmax);
    else if (excess > 0.0)
        r.why = "final point infeasible: " + what;
    r.solved = r.why.empty();
    return r;
}

// ------------------------------------------------------------ the columns

struct column {
    const char *name;
    column_result (*run)(const test_problem &);
};

const std::vector<column> &columns()
{
    static const std::vector<column> all{
        {"classic 100", classic_100},
        {"classic 110", classic_110},
        {"robust 100", robust_100},
        {"robust 110", robust_110},
        {"default (C++)", default_method},
        {"IPOPT", run_ipopt},
    };
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    bool print_points = false;
    std::vector<const char *> names;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--points") == 0)
            print_points = true;
        else if (std::strcmp(argv[a], "--ipopt-log") == 0)
            ipopt_print_level = 5;
        else if (std::strcmp(argv[a], "--report") == 0 && a + 1 < argc)
            report_level = std::atoi(argv[++a]);
        else
            names.push_back(argv[a]);
    }
    std::vector<const test_problem *> probs;
    for (const test_problem &p : robust_table()) {
        bool wanted = names.empty();
        for (const char *n : names)
            if (std::strcmp(n, p.name) == 0) wanted = true;
        if (wanted) probs.push_back(&p);
    }
    if (probs.empty()) {
        fprintf(stderr, "bench_robust: no such problem\n");
        return 2;
    }

    int bad_data = self_check(probs);
    printf("Self-check: %zu problems, %d with inconsistent data\n\n", probs.size(), bad_data);

    const std::vector<column> &cols = columns();
    printf("ok: solved (normal end, published optimum within tolerance, feasible; for the\n"
           "library also every accepted iterate feasible). it: iterations. pts: points at\n"
           "which function values were evaluated. Library: iteration limit %d; IPOPT:\n"
           "limited-memory Hessian, iteration limit %d, epigraph form for minimax.\n\n",
           korva_maxiter, ipopt_maxiter);
    printf("%-14s %3s %3s %6s %6s", "problem", "n", "nf", "nineq", "neq");
    for (const column &c : cols) printf(" | %-17s", c.name);
    printf("\n%-14s %3s %3s %6s %6s", "", "", "", "(nl)", "(nl)");
    for (size_t c = 0; c < cols.size(); ++c) printf(" | %-3s %5s %7s", "ok", "it", "pts");
    printf("\n");

    std::vector<int> solved(cols.size(), 0);
    std::vector<long> total_pts(cols.size(), 0);
    std::vector<std::string> notes, points;
    for (const test_problem *pp : probs) {
        const test_problem &p = *pp;
        char nin[16], neq[16];
        snprintf(nin, sizeof nin, "%d(%d)", p.nineq, p.nnl);
        snprintf(neq, sizeof neq, "%d(%d)", p.neq, p.neqn);
        printf("%-14s %3d %3d %6s %6s", p.name, p.nparam, p.nf, nin, neq);
        for (size_t c = 0; c < cols.size(); ++c) {
            column_result r = cols[c].run(p);
            printf(" | %-3s %5d %7ld", r.solved ? "ok" : "--", r.iterations, r.points);
            if (r.solved) ++solved[c];
            total_pts[c] += r.points;
            if (!r.solved)
                notes.push_back(format("%s, %s: %s", p.name, cols[c].name, r.why.c_str()));
            if (print_points) {
                std::string line = format("  %s, %s: %ld objective and %ld constraint evaluations, "
                                          "%ld gradient calls, %.3f s; F %.17g at x =",
                                          p.name, cols[c].name, r.nfun, r.ncon, r.ngrad,
                                          r.seconds, r.fmax);
                for (double v : r.x) line += format(" %.17g", v);
                points.push_back(line);
            }
        }
        printf("\n");
        fflush(stdout);
    }
    printf("\nSolved of %zu:", probs.size());
    for (size_t c = 0; c < cols.size(); ++c) printf("  %s %d", cols[c].name, solved[c]);
    printf("\n");
    if (!points.empty()) {
        printf("\nFinal points:\n");
        for (const std::string &l : points) printf("%s\n", l.c_str());
    }
    if (!notes.empty()) {
        printf("\nNot solved:\n");
        for (const std::string &n : notes) printf("  %s\n", n.c_str());
    }
    return bad_data == 0 ? 0 : 1;
}
