// The C++ half of the fault injector: exceptions at every callback call and
// every argument of korva::solve spoiled (see fuzz_faults.cpp).
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <korva/korva.hpp>

#include "fuzz_faults.h"

namespace {

// Repeats a solve through korva::solve with one thing spoiled each time and adds the results to
// the caller's tally. A classic problem definition is wrapped as a korva::Problem whose callbacks
// first run a shared hook; swapping that hook turns the same problem from counting calls, to
// throwing at a chosen call, to plain solving. Successful solves with spoiled arguments are
// converted back to the classic array layout, so that false_success judges both interfaces by the
// same checks.
const double inf = std::numeric_limits<double>::infinity();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// The callbacks keep the hook's address, not a copy, so the caller can change the hook after the
// problem is built; the hook must therefore outlive the problem and its copies. The definition
// itself is captured by value, but its userdata pointer is still shared.
korva::Problem modern_of(const problem_def &d, std::function<void(int, int)> *hook)
{
    korva::Problem p(static_cast<std::size_t>(d.nparam));
    for (int i = 0; i < d.nparam; i++) {
        // A bound at or beyond 1e10 in size means "none" in the classic call, which passes 1e10 as
        // its infinite bound; here that has to become a real infinity.
        double lo = d.xlow[i] <= -1e10 ? -korva::infinity : d.xlow[i];
        double hi = d.xupp[i] >= 1e10 ? korva::infinity : d.xupp[i];
        p.set_bounds(static_cast<std::size_t>(i), lo, hi);
    }
    p.set_start(d.x0);
    const int n = d.nparam;
    auto obj_value = [d, hook, n](std::size_t j, const korva::Point &x) {
        // The hook runs before the callback, so a throw leaves no value behind. Its first argument
        // is the callback kind, numbered as in the classic injector: 0 objective, 1 constraint, 2
        // and 3 their gradients. Indices here start at 0, the classic ones at 1.
        if (*hook) (*hook)(0, static_cast<int>(j) + 1);
        double v;
        d.objfun(n, static_cast<int>(j) + 1, const_cast<double *>(x.data()), &v, d.userdata);
        return v;
    };
    auto obj_grad = [d, hook, n](std::size_t j, const korva::Point &x, korva::Span<double> g) {
        if (*hook) (*hook)(2, static_cast<int>(j) + 1);
        d.objgrad(n, static_cast<int>(j) + 1, const_cast<double *>(x.data()), g.data(),
                  d.objfun, d.userdata);
    };
    if (d.nobj > 0) p.objectives().add_functions(d.nobj).set_value(obj_value).set_gradient(obj_grad);
    // Constraint groups in the engine's numbering.
    struct span_of {
        // With nnlx = 2, nineqx = 3, neqn = 1 and neq = 2 the groups start at 1, 3, 4 and 5 and
        // hold 2, 1, 1 and 1 functions.
        korva::Group g;
        int first, count;
    } groups[] = {{korva::Group::NonlinearInequalities, 1, d.nnlx},
                  {korva::Group::LinearInequalities, d.nnlx + 1, d.nineqx - d.nnlx},
                  {korva::Group::NonlinearEqualities, d.nineqx + 1, d.neqn},
                  {korva::Group::LinearEqualities, d.nineqx + d.neqn + 1, d.neq - d.neqn}};
    for (const span_of &s : groups) {
        if (s.count <= 0) continue;
        int first = s.first;
        p.group(s.g)
            .add_functions(static_cast<std::size_t>(s.count))
            .set_value([d, hook, n, first](std::size_t k, const korva::Point &x) {
                if (*hook) (*hook)(1, first + static_cast<int>(k));
                double v;
                d.confun(n, first + static_cast<int>(k), const_cast<double *>(x.data()), &v,
                         d.userdata);
                return v;
            })
            .set_gradient([d, hook, n, first](std::size_t k, const korva::Point &x,
                                              korva::Span<double> g) {
                if (*hook) (*hook)(3, first + static_cast<int>(k));
                d.congrad(n, first + static_cast<int>(k), const_cast<double *>(x.data()),
                          g.data(), d.confun, d.userdata);
            });
    }
    return p;
}

// A success of korva::solve as a classic outcome, for the same checks.
outcome classic_view(const problem_def &d, const korva::Result &r)
{
    outcome o;
    o.inform = static_cast<int>(r.status);
    o.x = r.x;
    o.f = r.values.objectives.all();
    o.g.clear();
    // false_success indexes one flat array: bound multipliers, then constraints in the order of
    // the groups, then objectives. The loop must visit the groups in the order modern_of numbers
    // them.
    o.mult = r.bound_multipliers;
    for (korva::Group g : {korva::Group::NonlinearInequalities, korva::Group::LinearInequalities,
                           korva::Group::NonlinearEqualities, korva::Group::LinearEqualities}) {
        for (double v : r.values[g]) o.g.push_back(v);
        for (double v : r.multipliers[g]) o.mult.push_back(v);
    }
    for (double v : r.multipliers.objectives) o.mult.push_back(v);
    if (o.f.empty()) o.f.push_back(0.0);
    if (o.g.empty()) o.g.push_back(0.0);
    (void)d;
    return o;
}

// Not derived from std::exception, so a handler for standard exceptions cannot match it.
struct thrown {};

// Exceptions and non-finite values at every callback call, and every
// argument of the C++ interface spoiled.
} // namespace

void fuzz_modern(const problem_def &d, long stride, tally &t)
{
    std::function<void(int, int)> hook;
    korva::Problem p = modern_of(d, &hook);
    korva::Options base;
    base.line_search = korva::LineSearch::Monotone;
    base.eps = d.eps;
    base.eqtol = 1e-7;
    base.max_iterations = d.maxiter;
    base.objective = d.mode % 10 == 1 ? korva::ObjectiveKind::MaxAbs : korva::ObjectiveKind::Max;
    long calls = 0;
    // The undisturbed solve only measures how many callback calls there are to spoil.
    hook = [&](int, int) { calls++; };
    korva::Result clean = korva::solve(p, base);
    const long total = calls;
    // Exceptions: the solve must let them through, nothing else.
    for (long at = 0; at < total; at += stride) {
        long k = 0;
        // k restarts for each solve, so exactly one call throws; with 10 calls and stride 4 these
        // are calls 0, 4 and 8.
        hook = [&](int, int) {
            if (k++ == at) throw thrown{};
        };
        t.solves++;
        try {
            korva::Result r = korva::solve(p, base);
            // Any normal return is reported, whatever its status, because the exception should
            // have reached this caller.
            report_false(t, d.name + " C++ exception at call " + std::to_string(at),
                         "solve returned status " + std::to_string(static_cast<int>(r.status)));
        } catch (const thrown &) {
        }
    }
    // The last hook refers to a loop variable that no longer exists, so it must be cleared before
    // the next solve.
    hook = nullptr;
    // Arguments: start, bounds and the numeric options.
    const double dvals[] = {nan_v, inf, -inf, 1e300, -1e300, 0.0, -1.0};
    const int nopt = 8;
    for (int which = 0; which < 3 * d.nparam + nopt; which++) {
        for (double v : dvals) {
            korva::Problem q = p;
            korva::Options o = base;
            bool meaning_kept = false;
            if (which < d.nparam) {
                std::vector<double> s = d.x0;
                s[which] = v;
                q.set_start(s);
                meaning_kept = std::isfinite(v);
            } else if (which < 3 * d.nparam) {
                // With two variables, which = 3 spoils the lower bound of variable 1 and which = 5
                // its upper bound.
                int i = (which - d.nparam) % d.nparam;
                bool lower = which < 2 * d.nparam;
                double lo = q.lower_bounds()[i], hi = q.upper_bounds()[i];
                q.set_bounds(static_cast<std::size_t>(i), lower ? v : lo, lower ? hi : v);
            } else {
                switch (which - 3 * d.nparam) {
                case 0: o.eps = v; break;
                case 1: o.eqtol = v; break;
                case 2: o.fd_step = v; break;
                case 3: o.penalty_limit = v; break;
                case 4: o.objeps = v; break;
                case 5: o.objrep = v; break;
                case 6: o.gLgeps = v; break;
                default:
                    // Converting NaN or an out-of-range double to int is undefined, so such values
                    // become a large iteration limit; 0 and -1 pass through.
                    o.max_iterations = std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v)
                                                                              : 1000000;
                }
            }
            t.solves++;
            korva::Result r;
            try {
                // Refusing the argument with std::invalid_argument is an acceptable answer,
                // counted as a solve but not as a success.
                r = korva::solve(q, o);
            } catch (const std::invalid_argument &) {
                continue;
            }
            if (r.status != korva::Status::Success) continue;
            t.successes++;
            problem_def as_given = d;
            for (int i = 0; i < d.nparam; i++) {
                // The result is judged against the spoiled bounds, since those define the problem
                // that was solved.
                as_given.xlow[i] = q.lower_bounds()[i];
                as_given.xupp[i] = q.upper_bounds()[i];
            }
            outcome out = classic_view(d, r);
            if (out.x.empty()) {
                report_false(t, d.name + " C++ argument " + std::to_string(which), "success without x");
                continue;
            }
            // The full checks apply only where the problem and its tolerances are unchanged: a
            // finite new start, or option 2, fd_step.
            bool strict = meaning_kept || (which >= 3 * d.nparam && which - 3 * d.nparam == 2);
            // Without objective multipliers the array would be too short for the stationarity
            // check, so only the basic checks run.
            std::string why = false_success(as_given, out, strict && !r.multipliers.objectives.empty());
            if (!why.empty())
                report_false(t, d.name + " C++ argument " + std::to_string(which) + " = " +
                                    std::to_string(v), why);
        }
    }
    (void)clean;
}

