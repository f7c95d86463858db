// korva::solve: translates a Problem and its Options into one engine solve
// and the engine's arrays back into a Result.
//
// The engine calls plain functions; the ones here find the solve's context
// through the userdata pointer and hand each request to the evaluator of its
// group. No exception may pass through the engine: a trampoline that catches
// one keeps it, raises the engine's stop flag and, from then on, answers
// every request with NaN without calling user code. solve() rethrows the
// exception once the engine has returned and released its storage.
#include <cfloat>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <korva/korva.hpp>

#include "evaluator.h"
#include "korva_engine.h"

namespace korva {

namespace {

using detail::GroupEvaluator;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

struct SolveContext;

// One output destination of the engine.
struct SinkBinding {
    SolveContext *ctx;
    const Sink *sink;
};

struct SolveContext {
    std::size_t n = 0;
    // Expanded counts: constraint numbers of the engine are 1..nnl nonlinear
    // inequalities, ..nineq linear inequalities, ..nineq+neqn nonlinear
    // equalities, then the linear equalities.
    int nnl = 0, nineq = 0, neqn = 0;
    std::unique_ptr<GroupEvaluator> eval[group_count];
    const Options *options = nullptr;
    PerGroup<Evaluations> counts;
    SinkBinding out{}, err{};

    volatile int stop = 0;
    std::exception_ptr error;

    bool failed() const { return error != nullptr; }
    void fail(std::exception_ptr e)
    {
        if (!error) error = std::move(e);
        stop = 1;
    }
    GroupEvaluator &group(Group g) { return *eval[static_cast<int>(g)]; }

    // Group and index in the group of the engine's constraint number j.
    std::pair<Group, std::size_t> locate_constraint(int j) const
    {
        if (j <= nnl) return {Group::NonlinearInequalities, std::size_t(j - 1)};
        if (j <= nineq) return {Group::LinearInequalities, std::size_t(j - nnl - 1)};
        if (j <= nineq + neqn) return {Group::NonlinearEqualities, std::size_t(j - nineq - 1)};
        return {Group::LinearEqualities, std::size_t(j - nineq - neqn - 1)};
    }
};

SolveContext &context_of(void *userdata) { return *static_cast<SolveContext *>(userdata); }

extern "C" {

static void objective_value(int, int j, double *x, double *out, void *userdata)
{
    SolveContext &c = context_of(userdata);
    *out = nan_value;
    if (c.failed()) return;
    try {
        *out = c.group(Group::Objectives).value(std::size_t(j - 1), x);
    } catch (...) {
        c.fail(std::current_exception());
        *out = nan_value;
    }
}

static void constraint_value(int, int j, double *x, double *out, void *userdata)
{
    SolveContext &c = context_of(userdata);
    *out = nan_value;
    if (c.failed()) return;
    try {
        auto [g, k] = c.locate_constraint(j);
        *out = c.group(g).value(k, x);
    } catch (...) {
        c.fail(std::current_exception());
        *out = nan_value;
    }
}

static void objective_gradient(int, int j, double *x, double *grad, korva_fun, void *userdata)
{
    SolveContext &c = context_of(userdata);
    if (!c.failed()) {
        try {
            c.group(Group::Objectives).gradient(std::size_t(j - 1), x, grad);
            return;
        } catch (...) {
            c.fail(std::current_exception());
        }
    }
    std::fill(grad, grad + c.n, nan_value);
}

static void constraint_gradient(int, int j, double *x, double *grad, korva_fun, void *userdata)
{
    SolveContext &c = context_of(userdata);
    if (!c.failed()) {
        try {
            auto [g, k] = c.locate_constraint(j);
            c.group(g).gradient(k, x, grad);
            return;
        } catch (...) {
            c.fail(std::current_exception());
        }
    }
    std::fill(grad, grad + c.n, nan_value);
}

static void write_text(void *ctx, const char *text, std::size_t len)
{
    auto *b = static_cast<SinkBinding *>(ctx);
    if (b->ctx->failed()) return;
    try {
        if (std::ostream *os = b->sink->stream())
            os->write(text, static_cast<std::streamsize>(len));
        else if (b->sink->function())
            b->sink->function()(std::string_view(text, len));
    } catch (...) {
        b->ctx->fail(std::current_exception());
    }
}

static void discard_text(void *, const char *, std::size_t) {}

static int observe(void *ctx, const korva_progress &p)
{
    SolveContext &c = context_of(ctx);
    if (c.failed()) return 1;
    try {
        Progress q;
        q.iteration = p.iteration;
        q.phase1 = p.phase1 != 0;
        q.x = Span<const double>(p.x, static_cast<std::size_t>(p.nparam));
        q.max_objective = p.fmax;
        q.violation = p.violation;
        q.step = p.step;
        q.d0_norm = p.d0norm;
        if (c.options->observer(q) != Control::Stop) return 0;
        // Kept as the stop flag as well, so that a request the engine cannot
        // act on at once (the last iteration of a phase) is not lost.
        c.stop = 1;
        return 1;
    } catch (...) {
        c.fail(std::current_exception());
        return 1;
    }
}

} // extern "C"

korva_sink bind_sink(SinkBinding &b)
{
    korva_sink s;
    if (b.sink->discards()) {
        s.write = discard_text;
    } else if (!b.sink->is_standard()) {
        s.write = write_text;
        s.ctx = &b;
    }
    return s;
}

void invalid(const std::string &what) { throw std::invalid_argument("korva: " + what); }

int to_int(std::size_t v, const char *what)
{
    if (v > static_cast<std::size_t>(INT_MAX)) invalid(std::string(what) + " too large");
    return static_cast<int>(v);
}

void check_problem(const Problem &p, const Options &o)
{
    const std::size_t n = p.num_variables();
    if (p.start().size() != n || p.lower_bounds().size() != n || p.upper_bounds().size() != n)
        invalid("the starting point and the bounds must have one entry per variable");
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(p.start()[i]))
            invalid("the starting point x[" + std::to_string(i) + "] is not finite");
        const double lo = p.lower_bounds()[i], hi = p.upper_bounds()[i];
        if (std::isnan(lo) || std::isnan(hi)) invalid("a bound is NaN");
        if (lo == HUGE_VAL) invalid("a lower bound is +inf");
        if (hi == -HUGE_VAL) invalid("an upper bound is -inf");
    }
    for (Group g : all_groups) {
        const FunctionGroup &fg = p.group(g);
        if (!fg.empty() && !fg.has_value())
            invalid("the " + std::string(to_string(g)) + " have no value callback");
    }
    if (o.print_level < 0 || o.print_level > 3) invalid("print_level must be 0, 1, 2 or 3");
    if (o.print_period != 1 && (o.print_period < 10 || o.print_period % 10 != 0 ||
                                o.print_period > INT_MAX - 3))
        invalid("print_period must be 1 or a multiple of 10");
    if (!(o.penalty_limit > 0.0) || std::isinf(o.penalty_limit))
        invalid("penalty_limit must be positive and finite");
}

// The engine's "infinity": above every finite bound, at least the penalty
// limit. Absent bounds are handed over as -infbnd / +infbnd.
double choose_infbnd(const Problem &p, double penalty_limit)
{
    double largest = 0.0;
    for (const auto *v : {&p.lower_bounds(), &p.upper_bounds()})
        for (double b : *v)
            if (std::isfinite(b)) largest = std::fmax(largest, std::fabs(b));
    if (largest < penalty_limit) return penalty_limit;
    double twice = 2.0 * largest;
    return std::isfinite(twice) ? twice : DBL_MAX;
}

double engine_bound(double b, double infbnd)
{
    if (std::isinf(b)) return b < 0 ? -infbnd : infbnd;
    return b;
}

GroupValues group_values(const FunctionGroup &g, const double *v)
{
    return GroupValues(std::vector<double>(v, v + g.size()), g.functions(), g.sets());
}

bool any_written(const std::vector<double> &v)
{
    for (double e : v)
        if (!detail::is_unwritten(e)) return true;
    return false;
}

// Everything the engine is given and writes, owned here.
struct EngineArrays {
    std::vector<int> nmesh;
    std::vector<double> xlow, xupp, x, f, g, mult;
};

// The Result of a solve from the engine's status, statistics and arrays.
void assemble_result(Result &r, int code, const korva_stats &stats, const Problem &problem,
                     SolveContext &c, EngineArrays &arr)
{
    const std::size_t n = problem.num_variables();
    const FunctionGroup &obj = problem.objectives();
    const FunctionGroup &nle = problem.nonlinear_equalities();
    const std::size_t nobj = obj.size();
    r.status = code >= 0 && code <= static_cast<int>(Status::OutOfMemory) ? static_cast<Status>(code)
                                                                           : Status::BadInput;
    r.iterations = stats.iterations;
    r.d0_norm = stats.d0norm;
    r.kt_norm = stats.ktnorm;
    r.equality_violation = stats.sncv;

    bool have_values = false;
    switch (r.status) {
    case Status::Success:
    case Status::MaxIterations:
    case Status::StepTooSmall:
    case Status::D0Failed:
    case Status::D1Failed:
    case Status::NoProgress:
    case Status::PenaltyTooLarge:
        have_values = true;
        break;
    case Status::NotFinite:
    case Status::Stopped:
        // Written when the solve got as far as a point of the real problem.
        have_values = any_written(arr.f) || any_written(arr.g);
        break;
    default:
        break;
    }
    // Without objectives and nonlinear equalities the engine returns as soon
    // as it has a point satisfying the constraints, without multipliers.
    const bool feasibility_only = nobj == 0 && nle.size() == 0;

    if (have_values) {
        r.x = arr.x;
        // The engine keeps a nonlinear equality as hsign * h with a sign
        // fixed at the start of the real problem; h at the returned point
        // gives the sign back.
        double *eq = arr.g.data() + c.nineq;
        GroupEvaluator &h = c.group(Group::NonlinearEqualities);
        for (std::size_t k = 0; k < nle.size(); ++k) {
            double hk;
            if (!h.kept_value(k, r.x.data(), &hk)) hk = h.value(k, r.x.data());
            if (std::isnan(hk)) continue;
            if (std::fabs(hk) == std::fabs(eq[k]))
                eq[k] = hk;  // the host's own value, the sign of a zero included
            else if ((hk < 0) != (eq[k] < 0))
                eq[k] = -eq[k];
        }
        r.values.objectives = group_values(obj, arr.f.data());
        const double *gv = arr.g.data();
        for (Group g : all_groups) {
            if (g == Group::Objectives) continue;
            r.values[g] = group_values(problem.group(g), gv);
            gv += problem.group(g).size();
        }
    }
    if (r.status == Status::Success && !feasibility_only) {
        r.bound_multipliers.assign(arr.mult.begin(), arr.mult.begin() + n);
        const double *mv = arr.mult.data() + n;
        for (Group g : all_groups) {
            if (g == Group::Objectives) continue;
            r.multipliers[g] = group_values(problem.group(g), mv);
            mv += problem.group(g).size();
        }
        r.multipliers.objectives = group_values(obj, mv);
    }
    r.evaluations = c.counts;
}

} // namespace

Result solve(const Problem &problem, const Options &options)
{
    check_problem(problem, options);
    const std::size_t n = problem.num_variables();
    const FunctionGroup &obj = problem.objectives();
    const FunctionGroup &nli = problem.nonlinear_inequalities();
    const FunctionGroup &li = problem.linear_inequalities();
    const FunctionGroup &nle = problem.nonlinear_equalities();
    const FunctionGroup &le = problem.linear_equalities();

    std::size_t nobj = obj.size(), ncon = 0;
    for (Group g : all_groups)
        if (g != Group::Objectives) ncon += problem.group(g).size();
    to_int(n + nobj + ncon, "the problem is");

    korva_args a;
    a.nparam = to_int(n, "nparam");
    a.nfsip = static_cast<int>(obj.sets().size());
    a.nf = to_int(obj.functions() + obj.sets().size(), "the objective count");
    a.ncsrn = static_cast<int>(nli.sets().size());
    a.nnl = to_int(nli.functions() + nli.sets().size(), "the nonlinear inequality count");
    a.ncsrl = static_cast<int>(li.sets().size());
    a.nineq = to_int(nli.functions() + nli.sets().size() + li.functions() + li.sets().size(),
                     "the inequality count");
    a.neqn = static_cast<int>(nle.size());
    a.neq = static_cast<int>(nle.size() + le.size());
    a.mode = 100 * static_cast<int>(options.trial_order) +
             10 * (options.line_search == LineSearch::Nonmonotone ? 1 : 0) +
             (options.objective == ObjectiveKind::MaxAbs ? 1 : 0);
    a.iprint = options.print_level + (options.print_period > 1 ? options.print_period : 0);
    a.maxiter = options.max_iterations;
    a.infbnd = choose_infbnd(problem, options.penalty_limit);
    a.eps = options.eps;
    a.eqtol = options.eqtol;
    a.fdstep = options.fd_step;

    Result r;
    SolveContext c;
    EngineArrays arr;
    try {
        for (const FunctionGroup *g : {&obj, &nli, &li})
            for (std::size_t m : g->sets()) arr.nmesh.push_back(to_int(m, "a set"));
        arr.xlow.resize(n);
        arr.xupp.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            arr.xlow[i] = engine_bound(problem.lower_bounds()[i], a.infbnd);
            arr.xupp[i] = engine_bound(problem.upper_bounds()[i], a.infbnd);
        }
        arr.x = problem.start();
        arr.f.assign(nobj, detail::unwritten_marker());
        arr.g.assign(ncon, detail::unwritten_marker());
        arr.mult.assign(n + ncon + nobj, detail::unwritten_marker());

        c.n = n;
        c.nnl = static_cast<int>(nli.size());
        c.nineq = static_cast<int>(nli.size() + li.size());
        c.neqn = a.neqn;
        c.options = &options;
        for (Group g : all_groups)
            c.eval[static_cast<int>(g)] = std::make_unique<GroupEvaluator>(
                problem.group(g), n, options.finite_differences[g], options.fd_step, c.counts[g]);
    } catch (const std::bad_alloc &) {
        r.status = Status::OutOfMemory;
        return r;
    }

    a.nmesh = arr.nmesh.empty() ? nullptr : arr.nmesh.data();
    a.xlow = arr.xlow.data();
    a.xupp = arr.xupp.data();
    a.x = arr.x.data();
    a.f = arr.f.data();
    a.g = arr.g.data();
    a.mult = arr.mult.data();
    a.objfun = objective_value;
    a.confun = constraint_value;
    a.objgrad = objective_gradient;
    a.congrad = constraint_gradient;
    a.userdata = &c;

    korva_hooks hooks;
    c.out = {&c, &options.output};
    c.err = {&c, &options.errors};
    hooks.out = bind_sink(c.out);
    hooks.err = bind_sink(c.err);
    if (options.observer) {
        hooks.observe = observe;
        hooks.observe_ctx = &c;
    }
    hooks.stop_flag = &c.stop;
    hooks.objeps = options.objeps.value_or(-1.0);
    hooks.objrep = options.objrep.value_or(-1.0);
    hooks.gLgeps = options.gLgeps.value_or(-1.0);
    hooks.robust = options.robust ? 1 : 0;

    korva_stats stats;
    int inform = -1;
    int code = korva_solve(a, &inform, hooks, &stats);
    if (c.error) std::rethrow_exception(c.error);

    // The Result is assembled in memory of its own: when that runs out, the
    // status says so and nothing else is returned.
    try {
        assemble_result(r, code, stats, problem, c, arr);
    } catch (const std::bad_alloc &) {
        Result oom;
        oom.status = Status::OutOfMemory;
        oom.evaluations = c.counts;
        return oom;
    }
    return r;
}


} // namespace korva
