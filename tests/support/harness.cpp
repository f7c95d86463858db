/*
 * Solves a table problem through wrapped callbacks and judges the outcome. run_problem calls
 * solve_once, which passes korva the w_ functions with a watch as userdata; these count, time and
 * check, then forward to the problem's own callbacks. A second solve at print level 1 can follow,
 * to confirm that printing does not change the path. run_ok turns the result into a verdict, which
 * print_rows applies again to the rows stored by record_row.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "capture.h"
#include "korva_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Everything the wrapping callbacks need; passed to korva as userdata.
struct watch {
    // All three pointers are borrowed; the watch lives on solve_once's stack for the duration of
    // one solve.
    const test_problem *p;
    const run_options *opt;
    run_result *r;
    bool past_phase1;   // objective 1 has had its gradient taken
    clock_type::duration in_callbacks;
};

// Adds the time from construction to scope exit to the watch. Two of these alive at once would
// count the same time twice, so wrappers that call back into other wrappers must not hold one.
struct timed {
    watch *w;
    clock_type::time_point t0;
    explicit timed(watch *w_) : w(w_), t0(clock_type::now()) {}
    ~timed() { w->in_callbacks += clock_type::now() - t0; }
};

void note_violation(watch *w, double amount, const char *fmt, ...)
{
    run_result &r = *w->r;
    // Only the first violation is put into words; later ones just raise the count and the maximum.
    if (r.violations == 0) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        r.violation_note = buf;
    }
    ++r.violations;
    r.worst_violation = std::max(r.worst_violation, amount);
}

// Allowed violation of a linear constraint at x: rounding of its terms.
double linear_tol(const test_problem &p, int k, const double *x, double value, double rel)
{
    // Since the constraint is linear, value - lin is its constant term. For x1 + x2 - 0.5 at (3,
    // 4) the terms sum to 7 and the constant adds 0.5, so scale is 7.5 and rel = 1e-9 allows
    // 7.5e-9.
    std::vector<double> grad(p.nparam);
    p.congrad(p.nparam, k, const_cast<double *>(x), grad.data(), p.confun, nullptr);
    double scale = 0.0, lin = 0.0;
    for (int i = 0; i < p.nparam; ++i) {
        scale += std::fabs(grad[i] * x[i]);
        lin += grad[i] * x[i];
    }
    scale += std::fabs(value - lin);
    return rel * std::max(1.0, scale);
}

// Feasibility of x for the bounds and linear constraints, and for the
// nonlinear inequalities when nonlinear is set. The problem's own callbacks
// are called directly, so nothing here is counted or timed.
void check_point(watch *w, const double *x, bool nonlinear, const char *where)
{
    const test_problem &p = *w->p;
    ++w->r->checked_points;
    for (int i = 0; i < p.nparam; ++i) {
        // Relative for large bounds, absolute for small ones: a bound of 75 allows 7.5e-8, a bound
        // of 0 allows 1e-9.
        double tol_lo = 1.0e-9 * std::max(1.0, std::fabs(p.xlow[i]));
        double tol_hi = 1.0e-9 * std::max(1.0, std::fabs(p.xupp[i]));
        if (x[i] < p.xlow[i] - tol_lo)
            note_violation(w, p.xlow[i] - x[i], "%s: x[%d] = %.17g below its bound %.17g", where,
                           i + 1, x[i], p.xlow[i]);
        if (x[i] > p.xupp[i] + tol_hi)
            note_violation(w, x[i] - p.xupp[i], "%s: x[%d] = %.17g above its bound %.17g", where,
                           i + 1, x[i], p.xupp[i]);
    }
    for (int k = 1; k <= ncon_of(p); ++k) {
        bool lin = is_linear(p, k);
        // Nonlinear equalities are skipped even when nonlinear is set; solve_once measures them
        // separately, as eq_residual at the returned point.
        if (!lin && (is_equality(p, k) || !nonlinear)) continue;
        double v = 0.0;
        p.confun(p.nparam, k, const_cast<double *>(x), &v, nullptr);
        double tol = lin ? linear_tol(p, k, x, v, w->opt->lin_tol) : 1.0e-9;
        double excess = is_equality(p, k) ? std::fabs(v) - tol : v - tol;
        // A NaN makes excess > 0.0 false, so it needs its own test and is recorded as an infinite
        // violation. Unlike for the bounds, the amount recorded here is what exceeds the
        // tolerance.
        if (excess > 0.0 || std::isnan(v))
            note_violation(w, std::isnan(v) ? HUGE_VAL : excess,
                           "%s: constraint %d = %.6e violated (iteration %d)", where, k, v,
                           running_solve()->count.iter);
    }
}

void w_objfun(int n, int j, double *x, double *out, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->nobjfun;
    timed t(w);
    // The table callbacks ignore userdata, so they get null; ud is the harness's own watch.
    w->p->objfun(n, j, x, out, nullptr);
}

void w_confun(int n, int j, double *x, double *out, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->nconfun;
    timed t(w);
    w->p->confun(n, j, x, out, nullptr);
}

void w_objgrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->nobjgrad;
    // Marks the end of phase 1 for w_congrad even when checking is off. The check runs before the
    // timer starts, so its cost stays out of callback_seconds.
    if (j == 1) {
        w->past_phase1 = true;
        if (w->opt->check) check_point(w, x, true, "iterate");
    }
    // No timer on this path: the value calls made by the differencing time themselves in w_objfun,
    // and an outer timer would count them twice.
    if (w->opt->fd_gradients) {
        grobfd(n, j, x, grad, fun, ud);  // value calls come back through w_objfun
        return;
    }
    timed t(w);
    w->p->objgrad(n, j, x, grad, fun, nullptr);
}

void w_congrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    watch *w = static_cast<watch *>(ud);
    ++w->r->ncongrad;
    // Nonlinear constraints may still be violated in phase 1, hence the false. Without nnl >= 1,
    // constraint 1 would not be a nonlinear inequality; after phase 1, w_objgrad does the
    // checking.
    if (j == 1 && w->p->nnl >= 1 && !w->past_phase1 && w->opt->check)
        check_point(w, x, false, "phase-1 iterate");
    if (w->opt->fd_gradients) {
        grcnfd(n, j, x, grad, fun, ud);
        return;
    }
    timed t(w);
    w->p->congrad(n, j, x, grad, fun, nullptr);
}

// Holds the problem and variant by pointer, so both must outlive the call to print_rows.
struct row {
    const test_problem *p;
    int mode;
    const char *variant;
    run_result r;
};
std::vector<row> &rows()
{
    static std::vector<row> all;
    return all;
}

// One call of korva on p; the result's counters and captured streams are
// filled in, the point and values left in r.x, r.f, r.g, r.mult.
void solve_once(const test_problem &p, int mode, const run_options &opt, int iprint,
                run_result &r)
{
    int nobj = p.nf, ncon = ncon_of(p);
    // x is both the start and the result, so every solve begins from a new copy of x0.
    r.x = p.x0;
    // At least one element, so that data() points to real storage even without objectives or
    // constraints.
    r.f.assign(std::max(nobj, 1), 0.0);
    r.g.assign(std::max(ncon, 1), 0.0);
    r.mult.assign(p.nparam + ncon + nobj + 1, 0.0);
    std::vector<double> xlow = p.xlow, xupp = p.xupp;
    watch w{&p, &opt, &r, false, clock_type::duration::zero()};
    double eps = opt.eps > 0.0 ? opt.eps : p.eps;
    int maxiter = opt.maxiter > 0 ? opt.maxiter : p.maxiter;

    // Both branches have to pass the same problem and settings, otherwise runs through opt.caller
    // cannot be compared with runs through korva.
    auto call = [&] {
        int inform = -1;
        auto t0 = clock_type::now();
        if (opt.caller) {
            korva_args a;
            a.nparam = p.nparam;
            a.nf = p.nf;
            a.nnl = p.nnl;
            a.nineq = p.nineq;
            a.neqn = p.neqn;
            a.neq = p.neq;
            a.mode = mode;
            a.iprint = iprint;
            a.maxiter = maxiter;
            a.infbnd = test_infbnd;
            a.eps = eps;
            a.eqtol = opt.eqtol;
            a.fdstep = opt.fdstep;
            a.xlow = xlow.data();
            a.xupp = xupp.data();
            a.x = r.x.data();
            a.f = r.f.data();
            a.g = r.g.data();
            a.mult = r.mult.data();
            a.objfun = w_objfun;
            a.confun = w_confun;
            a.objgrad = w_objgrad;
            a.congrad = w_congrad;
            a.userdata = &w;
            inform = opt.caller(a);
        } else {
            korva(p.nparam, p.nf, 0, p.nnl, p.nineq, p.neqn, p.neq, 0, 0, nullptr, mode, iprint,
                  maxiter, &inform, test_infbnd, eps, opt.eqtol, opt.fdstep, xlow.data(),
                  xupp.data(), r.x.data(), r.f.data(), r.g.data(), r.mult.data(), w_objfun,
                  w_confun, w_objgrad, w_congrad, &w);
        }
        r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
        r.inform = inform;
    };
    if (opt.capture) {
        captured c = capture_streams(call);
        r.out = std::move(c.out);
        r.err = std::move(c.err);
    } else {
        call();
    }
    r.callback_seconds = std::chrono::duration<double>(w.in_callbacks).count();
    // Read straight after the call, before another solve can replace the state. run_problem
    // overwrites iterations with the printed number when it recounts.
    r.iterations = last_solve_state().count.iter;
    r.ncallf = last_solve_state().count.ncallf;
    r.ncallg = last_solve_state().count.ncallg;

    // Check the returned point and values when the library returned a point.
    if (opt.check && r.inform != 1 && r.inform != 2 && r.inform != 7) {
        check_point(&w, r.x.data(), true, "returned point");
        for (int j = 1; j <= nobj; ++j) {
            double v = 0.0;
            p.objfun(p.nparam, j, r.x.data(), &v, nullptr);
            double d = std::fabs(v - r.f[j - 1]);
            // std::max(a, NaN) returns a, so a NaN would vanish from the maximum; HUGE_VAL makes
            // it count.
            r.f_mismatch = std::max(r.f_mismatch, std::isnan(d) ? HUGE_VAL : d);
        }
        for (int k = p.nineq + 1; k <= ncon; ++k) {
            double v = 0.0;
            p.confun(p.nparam, k, r.x.data(), &v, nullptr);
            r.eq_residual = std::max(r.eq_residual, std::isnan(v) ? HUGE_VAL : std::fabs(v));
        }
    }
    if (r.inform != 1 && r.inform != 2 && r.inform != 7) r.fmax = objective_max(p, r.f.data());
}

// The last " iteration  N" line of a print-level-1 report, or -1.
int last_printed_iteration(const std::string &out)
{
    const std::string tag = " iteration           ";
    // The newline ties the match to the start of a line and rfind picks the last one. The + 1
    // below skips that newline, and atoi skips the padding before the number.
    size_t at = out.rfind("\n" + tag);
    if (at == std::string::npos) return -1;
    return std::atoi(out.c_str() + at + 1 + tag.size());
}

} // namespace

run_result run_problem(const test_problem &p, int mode, const run_options &opt)
{
    run_result r;
    solve_once(p, mode, opt, opt.iprint, r);
    // Needs capture because the iteration count is parsed from the captured report. Without a
    // recount same_at_print_level_1 keeps its initial true.
    if (opt.recount && opt.capture) {
        run_options quiet = opt;
        // The checks call the problem directly and are not counted, so leaving them out does not
        // disturb the comparison of counts.
        quiet.check = false;
        run_result r1;
        solve_once(p, mode, quiet, 1, r1);
        r.iterations = last_printed_iteration(r1.out);
        // Vector equality is exact, with no tolerance, and a NaN in x makes it false.
        r.same_at_print_level_1 = r1.inform == r.inform && r1.x == r.x &&
                                  r1.ncallf == r.ncallf && r1.ncallg == r.ncallg &&
                                  r1.nobjfun == r.nobjfun && r1.nconfun == r.nconfun &&
                                  r1.nobjgrad == r.nobjgrad && r1.ncongrad == r.ncongrad;
    }
    return r;
}

// The tests form one chain, so only the first failure is reported, and an empty buffer means
// success. Writing them as !(value <= limit) makes a NaN fail.
bool run_ok(const test_problem &p, const run_result &r, std::string *why)
{
    char buf[512];
    buf[0] = '\0';
    double err = std::fabs(r.fmax - p.fstar);
    if (r.inform != 0)
        snprintf(buf, sizeof buf, "inform %d (objective %.12g, published %.12g)", r.inform,
                 r.fmax, p.fstar);
    else if (!(err <= p.ftol))
        snprintf(buf, sizeof buf, "objective %.12g, published %.12g, off by %.3g > %.3g", r.fmax,
                 p.fstar, err, p.ftol);
    else if (r.violations != 0)
        snprintf(buf, sizeof buf, "%d feasibility violations, first: %s", r.violations,
                 r.violation_note.c_str());
    else if (!(r.eq_residual <= 1.0e-6))
        snprintf(buf, sizeof buf, "equality residual %.3g at the returned point", r.eq_residual);
    else if (!(r.f_mismatch <= 1.0e-12 * std::max(1.0, std::fabs(r.fmax))))
        snprintf(buf, sizeof buf, "returned f differs from f(returned x) by %.3g", r.f_mismatch);
    else if (!r.same_at_print_level_1)
        snprintf(buf, sizeof buf, "the solve takes another path at print level 1");
    if (why) *why = buf;
    return buf[0] == '\0';
}

void record_row(const test_problem &p, int mode, const run_result &r, const char *variant)
{
    row e{&p, mode, variant, r};
    // Only the stored copy loses its streams, which the table does not use; the caller's result
    // stays whole.
    e.r.out.clear();
    e.r.err.clear();
    rows().push_back(std::move(e));
}

void print_rows(FILE *out)
{
    if (rows().empty()) return;
    fprintf(out, "\niter: iterations as the final report prints them; ncallf, ncallg: the "
                 "library's counters;\nngrad: gradient callback calls; mode suffix fd: "
                 "difference gradients (grobfd, grcnfd).");
    fprintf(out, "\n%-15s %-7s %6s %6s %6s %6s %7s %20s %20s %10s\n", "problem", "mode", "inform",
            "iter", "ncallf", "ncallg", "ngrad", "objective", "published", "error");
    int bad = 0;
    for (const row &e : rows()) {
        std::string why;
        bool ok = run_ok(*e.p, e.r, &why);
        if (!ok) ++bad;
        char mode[16];
        // Joins the two without a space: mode 100 with variant "fd" prints as 100fd.
        snprintf(mode, sizeof mode, "%d%s", e.mode, e.variant);
        fprintf(out, "%-15s %-7s %6d %6d %6d %6d %7ld %20.12g %20.12g %10.2e%s\n", e.p->name, mode,
                e.r.inform, e.r.iterations, e.r.ncallf, e.r.ncallg, e.r.nobjgrad + e.r.ncongrad,
                e.r.fmax, e.p->fstar, e.r.fmax - e.p->fstar, ok ? "" : "  FAIL");
    }
    fprintf(out, "%zu runs, %d not solved to the published optimum\n", rows().size(), bad);
    fflush(out);
}
