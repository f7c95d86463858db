// Argument fuzzer and callback-fault injector.
//
// A long-running check, not part of the test suite: it solves the published
// test problems (tests/support) and sequentially related set problems again
// and again with one thing spoiled, and counts false successes — a solve
// that reports success (inform 0, Status::Success) at a point that is not
// finite, violates a bound or constraint, is not a Kuhn-Tucker point of the
// problem by its own multipliers, or whose returned values are not the
// functions' values there. It exits with status 1 when it found one.
//
//   callback faults   every callback call of a solve, one at a time: the
//                     value (or one gradient entry) becomes NaN, +Inf, -Inf,
//                     +1e300 or -1e300, once or from then on for that
//                     function; in the C++ interface a callback throws
//   arguments         every argument of korva() and of korva::solve (start,
//                     bounds, options) set to NaN, +-Inf, +-1e300 or extreme
//                     integers, one at a time
//
// A finite wrong value (1e300) is information no solver can tell from a
// true value, so for those faults only a non-finite or out-of-bounds result
// counts as false; for NaN, infinities and exceptions every check applies.
//
// usage: fuzz_faults [stride]   (stride > 1 injects at every stride-th call)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "korva.h"
#include "fuzz_faults.h"
#include "mesh_problems.h"
#include "problems.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// ------------------------------------------------------------- problems

problem_def from_table(const test_problem &t)
{
    problem_def d;
    d.name = t.name;
    d.nparam = t.nparam;
    d.nf = d.nobj = t.nf;
    d.nnl = d.nnlx = t.nnl;
    d.nineq = d.nineqx = t.nineq;
    d.neqn = t.neqn;
    d.neq = t.neq;
    d.ncon = t.nineq + t.neq;
    d.mode = t.modes.empty() ? (t.absval ? 101 : 100) : t.modes[0];
    d.maxiter = t.maxiter;
    d.eps = t.eps > 0 ? t.eps : 1e-8;
    d.xlow = t.xlow;
    d.xupp = t.xupp;
    d.x0 = t.x0;
    d.objfun = t.objfun;
    d.confun = t.confun;
    d.objgrad = t.objgrad;
    d.congrad = t.congrad;
    return d;
}

problem_def from_mesh(mesh_problem *m)
{
    problem_def d;
    mesh_declaration dec = declare_mesh(*m, true);
    d.name = m->name + " (sets)";
    d.nparam = m->nparam;
    d.nf = dec.nf;
    d.nfsip = dec.nfsip;
    d.nnl = dec.nnl;
    d.nineq = dec.nineq;
    d.neqn = dec.neqn;
    d.neq = dec.neq;
    d.ncsrl = dec.ncsrl;
    d.ncsrn = dec.ncsrn;
    d.nmesh = dec.nmesh;
    d.nobj = mesh_nobj(*m);
    d.nnlx = mesh_nnl(*m);
    d.nineqx = mesh_nineq(*m);
    d.ncon = mesh_ncon(*m);
    d.mode = m->mode;
    d.eps = 1e-8;
    d.xlow = m->xlow;
    d.xupp = m->xupp;
    d.x0 = m->x0;
    d.objfun = mesh_objfun;
    d.confun = mesh_confun;
    d.objgrad = mesh_objgrad;
    d.congrad = mesh_congrad;
    d.userdata = m;
    d.mesh = m;
    return d;
}

// ---------------------------------------------------- fault injection

enum fault_kind { f_nan, f_pinf, f_minf, f_phuge, f_mhuge, f_kinds };
const double fault_value[f_kinds] = {nan_v, inf, -inf, 1e300, -1e300};
const char *const fault_name[f_kinds] = {"NaN", "+Inf", "-Inf", "+1e300", "-1e300"};

struct injector {
    const problem_def *d = nullptr;
    long calls = 0;
    long at = -1;          // call that goes bad (-1: none)
    bool persistent = false;
    double bad = 0;
    int target_cb = -1;    // which callback (0..3) and function went bad
    int target_j = 0;
    long fired = 0;

    // Whether this call (callback cb, function j) delivers the fault.
    bool hit(int cb, int j)
    {
        long k = calls++;
        if (k == at) {
            target_cb = cb;
            target_j = j;
        }
        bool bad_now = k == at || (persistent && at >= 0 && k > at && cb == target_cb &&
                                   j == target_j);
        if (bad_now) fired++;
        return bad_now;
    }
};

void inj_obj(int n, int j, double *x, double *out, void *ud)
{
    auto *q = static_cast<injector *>(ud);
    q->d->objfun(n, j, x, out, q->d->userdata);
    if (q->hit(0, j)) *out = q->bad;
}
void inj_con(int n, int j, double *x, double *out, void *ud)
{
    auto *q = static_cast<injector *>(ud);
    q->d->confun(n, j, x, out, q->d->userdata);
    if (q->hit(1, j)) *out = q->bad;
}
void inj_objgrad(int n, int j, double *x, double *g, korva_fun, void *ud)
{
    auto *q = static_cast<injector *>(ud);
    q->d->objgrad(n, j, x, g, q->d->objfun, q->d->userdata);
    if (q->hit(2, j)) g[(q->at + j) % n] = q->bad;
}
void inj_congrad(int n, int j, double *x, double *g, korva_fun, void *ud)
{
    auto *q = static_cast<injector *>(ud);
    q->d->congrad(n, j, x, g, q->d->confun, q->d->userdata);
    if (q->hit(3, j)) g[(q->at + j) % n] = q->bad;
}

// ------------------------------------------------------- the verdict

// Arrays with a marker the solver never writes.
const double untouched = -1.2345e-300;

// Why a success is false ("" when it is sound). strict: every check;
// otherwise only a non-finite or out-of-bounds point.
std::string false_success_impl(const problem_def &d, const outcome &o, bool strict)
{
    const int n = d.nparam;
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(o.x[i])) return "x not finite";
        double tol = 1e-12 * std::max(1.0, std::fabs(o.x[i]));
        if (o.x[i] < d.xlow[i] - tol || o.x[i] > d.xupp[i] + tol) return "x outside its bounds";
    }
    for (int j = 0; j < d.nobj; j++)
        if (!std::isfinite(o.f[j])) return "f not finite";
    for (int k = 0; k < d.ncon; k++)
        if (!std::isfinite(o.g[k])) return "g not finite";
    if (!strict) return "";
    std::vector<double> x = o.x, grad(n);
    // The truth, outside a solve: the set problems' own evaluator (their
    // callbacks note the solve they run in).
    auto value = [&](int kind, int j) {
        double v;
        if (d.mesh != nullptr) return d.mesh->eval(d.mesh, kind, j, x.data(), nullptr);
        (kind == 0 ? d.objfun : d.confun)(n, j, x.data(), &v, d.userdata);
        return v;
    };
    auto gradient = [&](int kind, int j) {
        if (d.mesh != nullptr)
            d.mesh->eval(d.mesh, kind, j, x.data(), grad.data());
        else if (kind == 0)
            d.objgrad(n, j, x.data(), grad.data(), d.objfun, d.userdata);
        else
            d.congrad(n, j, x.data(), grad.data(), d.confun, d.userdata);
    };
    // The values returned are those at x, and x is feasible.
    double scale = 1.0;
    for (int j = 1; j <= d.nobj; j++) {
        double v = value(0, j);
        if (v != o.f[j - 1]) return "f[" + std::to_string(j) + "] is not the value at x";
        scale = std::max(scale, std::fabs(v));
    }
    for (int k = 1; k <= d.ncon; k++) {
        double v = value(1, k);
        bool eq = k > d.nineqx, nonlinear_eq = eq && k <= d.nineqx + d.neqn;
        if (nonlinear_eq ? std::fabs(v) != std::fabs(o.g[k - 1]) : v != o.g[k - 1])
            return "g[" + std::to_string(k) + "] is not the value at x";
        if (!eq && v > (k <= d.nnlx ? 0.0 : 1e-9 * std::max(1.0, scale)))
            return "inequality " + std::to_string(k) + " violated";
        if (eq && std::fabs(v) > 1e-5) return "equality " + std::to_string(k) + " violated";
    }
    // Stationarity by the returned multipliers, relative to the size of
    // the terms: sum mu_f grad f + sum mu_k grad c_k + mu_x = 0.
    std::vector<double> r(n, 0.0), mag(n, 0.0);
    for (int i = 0; i < n; i++) {
        r[i] = o.mult[i];
        mag[i] = std::fabs(o.mult[i]);
    }
    for (int k = 1; k <= d.ncon; k++) {
        double mu = o.mult[n + k - 1];
        if (mu == 0.0) continue;
        gradient(1, k);
        for (int i = 0; i < n; i++) {
            r[i] += mu * grad[i];
            mag[i] += std::fabs(mu * grad[i]);
        }
    }
    for (int j = 1; j <= d.nobj; j++) {
        double mu = o.mult[n + d.ncon + j - 1];
        if (mu == 0.0) continue;
        gradient(0, j);
        for (int i = 0; i < n; i++) {
            r[i] += mu * grad[i];
            mag[i] += std::fabs(mu * grad[i]);
        }
    }
    for (int i = 0; i < n; i++)
        if (!(std::fabs(r[i]) <= 1e-3 * std::max(1.0, mag[i])))
            return "not a Kuhn-Tucker point (residual " + std::to_string(r[i]) + ")";
    return "";
}

outcome run_classic(const problem_def &d, injector *q, const std::vector<double> &x0,
                    const std::vector<double> &xlow, const std::vector<double> &xupp)
{
    outcome o;
    o.x = x0;
    o.f.assign(std::max(d.nobj, 1), untouched);
    o.g.assign(std::max(d.ncon, 1), untouched);
    o.mult.assign(d.nparam + d.ncon + std::max(d.nobj, 1), untouched);
    std::vector<double> xl = xlow, xu = xupp;
    std::vector<int> nmesh = d.nmesh;
    if (q != nullptr) {
        q->calls = 0;
        q->fired = 0;
        q->target_cb = -1;
    }
    korva(d.nparam, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn, d.neq, d.ncsrl, d.ncsrn,
          nmesh.empty() ? nullptr : nmesh.data(), d.mode, 0, d.maxiter, &o.inform, 1e10, d.eps,
          1e-7, 1e-8, xl.data(), xu.data(), o.x.data(), o.f.data(), o.g.data(), o.mult.data(),
          q ? inj_obj : d.objfun, q ? inj_con : d.confun, q ? inj_objgrad : d.objgrad,
          q ? inj_congrad : d.congrad, q ? static_cast<void *>(q) : d.userdata);
    return o;
}

void report_false_impl(tally &t, const std::string &what, const std::string &why)
{
    t.false_successes++;
    if (t.false_successes <= 50) std::printf("FALSE SUCCESS  %s: %s\n", what.c_str(), why.c_str());
}

// Every fault at every callback call of one problem.
void inject_classic(const problem_def &d, long stride, tally &t)
{
    injector q;
    q.d = &d;
    outcome clean = run_classic(d, &q, d.x0, d.xlow, d.xupp);
    const long total = q.calls;
    for (long at = 0; at < total; at += stride) {
        for (int kind = 0; kind < f_kinds; kind++) {
            for (bool persistent : {false, true}) {
                q.at = at;
                q.bad = fault_value[kind];
                q.persistent = persistent;
                outcome o = run_classic(d, &q, d.x0, d.xlow, d.xupp);
                t.add(o);
                if (o.inform != 0) continue;
                bool strict = kind <= f_minf;
                std::string why = false_success(d, o, strict);
                if (!why.empty())
                    report_false(t, d.name + " call " + std::to_string(at) + " " +
                                        fault_name[kind] + (persistent ? " from then on" : " once"),
                                 why);
            }
        }
    }
    q.at = -1;
    (void)clean;
}

// Every argument of korva() spoiled, one at a time.
void fuzz_classic_arguments(const problem_def &d, tally &t)
{
    const double dvals[] = {nan_v, inf, -inf, 1e300, -1e300, 0.0, -1.0, 5e-324};
    const int ivals[] = {-1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0};
    // Doubles: infbnd, eps, eqtol, fdstep, then every entry of x, xlow, xupp.
    for (int which = 0; which < 4 + 3 * d.nparam; which++) {
        for (double v : dvals) {
            double args[4] = {1e10, d.eps, 1e-7, 1e-8};
            std::vector<double> x0 = d.x0, xl = d.xlow, xu = d.xupp;
            if (which < 4)
                args[which] = v;
            else {
                int k = which - 4;
                std::vector<double> &arr = k < d.nparam ? x0 : k < 2 * d.nparam ? xl : xu;
                arr[k % d.nparam] = v;
            }
            outcome o;
            o.x = x0;
            o.f.assign(std::max(d.nobj, 1), untouched);
            o.g.assign(std::max(d.ncon, 1), untouched);
            o.mult.assign(d.nparam + d.ncon + std::max(d.nobj, 1), untouched);
            std::vector<int> nmesh = d.nmesh;
            korva(d.nparam, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn, d.neq, d.ncsrl, d.ncsrn,
                  nmesh.empty() ? nullptr : nmesh.data(), d.mode, 0, d.maxiter, &o.inform,
                  args[0], args[1], args[2], args[3], xl.data(), xu.data(), o.x.data(),
                  o.f.data(), o.g.data(), o.mult.data(), d.objfun, d.confun, d.objgrad,
                  d.congrad, d.userdata);
            t.add(o);
            if (o.inform != 0) continue;
            // The problem is the one with the bounds as given: a success
            // must be a finite point within them.
            problem_def as_given = d;
            as_given.xlow = xl;
            as_given.xupp = xu;
            for (int i = 0; i < d.nparam; i++) {
                if (std::isnan(xl[i])) as_given.xlow[i] = -inf;
                if (std::isnan(xu[i])) as_given.xupp[i] = inf;
            }
            bool meaning_kept = which >= 4 && which < 4 + d.nparam;  // only the start moved
            std::string why = false_success(as_given, o, meaning_kept && std::isfinite(v));
            if (!why.empty())
                report_false(t, d.name + " double argument " + std::to_string(which) + " = " +
                                    std::to_string(v), why);
        }
    }
    // Integers: the sizes (only values the checks must refuse: larger ones
    // would make the caller's arrays too short), mode, iprint, maxiter.
    for (int which = 0; which < 12; which++) {
        for (int v : ivals) {
            int a[12] = {d.nparam, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn,
                         d.neq,    d.ncsrl, d.ncsrn, d.mode, 0, d.maxiter};
            if (which < 9 && v == 0) continue;  // 0 may be a valid smaller size
            // A set count says how many entries nmesh holds: a larger one
            // makes the caller's array too short, like a larger size.
            if ((which == 2 || which == 7 || which == 8) && v > 0) continue;
            a[which] = v;
            if (which == 10 && v > 0) a[10] = 1000000000;  // huge period, level 0
            outcome o;
            o.x = d.x0;
            o.f.assign(std::max(d.nobj, 1), untouched);
            o.g.assign(std::max(d.ncon, 1), untouched);
            o.mult.assign(d.nparam + d.ncon + std::max(d.nobj, 1), untouched);
            std::vector<double> xl = d.xlow, xu = d.xupp;
            std::vector<int> nmesh = d.nmesh;
            korva(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                  nmesh.empty() ? nullptr : nmesh.data(), a[9], a[10], a[11], &o.inform, 1e10,
                  d.eps, 1e-7, 1e-8, xl.data(), xu.data(), o.x.data(), o.f.data(), o.g.data(),
                  o.mult.data(), d.objfun, d.confun, d.objgrad, d.congrad, d.userdata);
            t.add(o);
            if (o.inform != 0) continue;
            bool strict = which == 9 || which == 10;  // same problem, other method or output
            std::string why = false_success(d, o, strict);
            if (!why.empty())
                report_false(t, d.name + " int argument " + std::to_string(which) + " = " +
                                    std::to_string(v), why);
        }
    }
    // Set sizes: ones the checks must refuse.
    for (std::size_t s = 0; s < d.nmesh.size(); s++) {
        for (int v : ivals) {
            outcome o;
            o.x = d.x0;
            o.f.assign(std::max(d.nobj, 1), untouched);
            o.g.assign(std::max(d.ncon, 1), untouched);
            o.mult.assign(d.nparam + d.ncon + std::max(d.nobj, 1), untouched);
            std::vector<double> xl = d.xlow, xu = d.xupp;
            std::vector<int> nmesh = d.nmesh;
            nmesh[s] = v;
            korva(d.nparam, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn, d.neq, d.ncsrl, d.ncsrn,
                  nmesh.data(), d.mode, 0, d.maxiter, &o.inform, 1e10, d.eps, 1e-7, 1e-8,
                  xl.data(), xu.data(), o.x.data(), o.f.data(), o.g.data(), o.mult.data(),
                  d.objfun, d.confun, d.objgrad, d.congrad, d.userdata);
            t.add(o);
            if (o.inform != 7)
                report_false(t, d.name + " set size " + std::to_string(s) + " = " + std::to_string(v),
                             "not refused (inform " + std::to_string(o.inform) + ")");
        }
    }
}

} // namespace

void tally::add(const outcome &o)
{
    solves++;
    if (o.inform >= 0 && o.inform < 16) by_inform[o.inform]++;
    if (o.inform == 0) successes++;
}

std::string false_success(const problem_def &d, const outcome &o, bool strict)
{
    return false_success_impl(d, o, strict);
}

void report_false(tally &t, const std::string &what, const std::string &why)
{
    report_false_impl(t, what, why);
}

int main(int argc, char **argv)
{
    long stride = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1;
    std::vector<problem_def> defs;
    for (const auto *table : {&linear_problems(), &nonlinear_problems()})
        for (const test_problem &t : *table) defs.push_back(from_table(t));
    static mesh_problem cheb = make_cheb(40), mixed = make_mixed(12), watson = make_watson1(20),
                        fir = make_fir_peak(30);
    for (mesh_problem *m : {&cheb, &mixed, &watson, &fir}) defs.push_back(from_mesh(m));

    // Only problems whose clean solve passes every check take part (the
    // checks are calibrated on them).
    tally faults, args, modern;
    int used = 0;
    for (const problem_def &d : defs) {
        outcome clean = run_classic(d, nullptr, d.x0, d.xlow, d.xupp);
        std::string why = clean.inform == 0 ? false_success(d, clean, true) : "inform " + std::to_string(clean.inform);
        if (!why.empty()) {
            std::printf("left out %-14s (clean solve: %s)\n", d.name.c_str(), why.c_str());
            continue;
        }
        used++;
        long before = faults.solves;
        inject_classic(d, stride, faults);
        fuzz_classic_arguments(d, args);
        if (d.mesh == nullptr) fuzz_modern(d, stride, modern);
        std::printf("%-16s %7ld fault solves\n", d.name.c_str(), faults.solves - before);
        std::fflush(stdout);
    }
    std::printf("\nproblems %d\n", used);
    std::printf("callback faults: %ld solves, %ld successes, %ld false successes\n", faults.solves,
                faults.successes, faults.false_successes);
    std::printf("  inform:");
    for (int k = 0; k < 16; k++)
        if (faults.by_inform[k]) std::printf(" %d:%ld", k, faults.by_inform[k]);
    std::printf("\nkorva() arguments: %ld solves, %ld successes, %ld false successes\n",
                args.solves, args.successes, args.false_successes);
    std::printf("C++ interface (exceptions, arguments): %ld solves, %ld successes, %ld false "
                "successes\n",
                modern.solves, modern.successes, modern.false_successes);
    long total = faults.false_successes + args.false_successes + modern.false_successes;
    std::printf("false successes: %ld\n", total);
    return total == 0 ? 0 : 1;
}
