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
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <korva/korva.hpp>

#include "domains.h"
#include "evaluator.h"
#include "final_check.h"
#include "korva_engine.h"

namespace korva {

namespace {

using detail::GroupEvaluator;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Without tol, the final check certifies a point whose residual is at most
// this fraction of the largest objective gradient ‖Σ μ_j ∇f_j‖∞ (at least
// of 1), or within difference_margin times the estimated error of the
// forward differences: well above the error of the check's central
// differences (about 1e-10 relative) and below what a point short of
// optimality shows.
constexpr double certify_fraction = 1.0e-6;
// A point whose residual is within this multiple of the estimated error of
// the solve's forward differences is as optimal as they can tell.
constexpr double difference_margin = 10.0;
// Without tol, a normal termination with difference gradients is refuted
// when the residual exceeds this fraction (and ten times the difference
// margin): a hundred times the certifying bar, so that a point the method
// reached within its own accuracy is never refuted.
constexpr double refute_fraction = 1.0e-4;

// The engine's eps when tol takes its place: just above the smallest it
// accepts, so that the Kuhn-Tucker test decides.
constexpr double eps_under_tol = 0x1p-49;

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
    // Iterations completed, those of a first phase included. Counted here,
    // where the engine reports each one, rather than taken from the
    // engine's report counter, which runs one ahead of the iterations done
    // and depends on the print level across a first phase.
    int iterations = 0;

    // The final check during the solve, for gradients from differences
    // (try_certify): what it needs, and the point it certified.
    bool watch = false;
    const Problem *problem = nullptr;
    const double *engine_lower = nullptr, *engine_upper = nullptr;
    double infbnd = 0.0;
    int next_attempt = 0, attempt_gap = 5;
    double last_fmax = std::numeric_limits<double>::quiet_NaN();
    bool early_certified = false;
    // The check during the solve ran out of memory: the solve stopped there.
    bool out_of_memory = false;
    std::vector<double> early_x;
    detail::CheckOutcome early;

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

bool try_certify(SolveContext &c, const korva_progress &p);

// The check during the solve needs memory of its own; when that runs out,
// the solve stops there and ends with Status::OutOfMemory.
static bool certify_guarded(SolveContext &c, const korva_progress &p)
{
    try {
        return try_certify(c, p);
    } catch (const std::bad_alloc &) {
        c.out_of_memory = true;
        return true;
    }
}

static int observe(void *ctx, const korva_progress &p)
{
    SolveContext &c = context_of(ctx);
    if (c.failed()) return 1;
    ++c.iterations;
    try {
        if (!c.options->observer) {
            if (!certify_guarded(c, p)) return 0;
            c.stop = 1;
            return 1;
        }
        Progress q;
        q.iteration = c.iterations;
        q.phase1 = p.phase1 != 0;
        q.x = Span<const double>(p.x, static_cast<std::size_t>(p.nparam));
        q.max_objective = p.fmax;
        q.violation = p.violation;
        q.step = p.step;
        q.d0_norm = p.d0norm;
        if (c.options->observer(q) != Control::Stop) {
            if (!certify_guarded(c, p)) return 0;
        }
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

// The threshold below which the final check certifies a point: tol, or
// certify_fraction of the objective gradients' scale.
double certify_threshold(const Options &o, const detail::CheckOutcome &check);

// With gradients from differences, the method's stopping test on d0 can be
// out of reach: near a solution the differences' error dominates d0, and
// the iterates wander within that noise (the nonmonotone line search
// accepts such steps) until the iteration limit. So, while d0 is small
// (at most 1e-4 max(1, ‖x‖∞)) or the largest objective stagnates (changes
// by at most 1e-8 max(1, |F|)) at a point satisfying the constraints, the
// final check is tried at the current iterate: after a failed try not
// again for 5 iterations, then 10, 20, at most 40. When it certifies the
// point to the accuracy of the differences (or tol), the solve stops there
// and ends in Success (solve() turns the stop into it).
bool try_certify(SolveContext &c, const korva_progress &p)
{
    if (!c.watch || p.phase1) return false;
    const Options &o = *c.options;
    if (!(p.violation <= o.eqtol)) return false;
    const std::size_t n = c.n;
    double xmax = 1.0;
    for (std::size_t i = 0; i < n; ++i) xmax = std::fmax(xmax, std::fabs(p.x[i]));
    const bool stagnant =
        std::fabs(p.fmax - c.last_fmax) <= 1.0e-8 * std::fmax(1.0, std::fabs(p.fmax));
    c.last_fmax = p.fmax;
    if (!(p.d0norm <= 1.0e-4 * xmax) && !stagnant) return false;
    if (p.iteration < c.next_attempt) return false;
    c.next_attempt = p.iteration + c.attempt_gap;
    c.attempt_gap = std::min(2 * c.attempt_gap, 40);

    const Problem &problem = *c.problem;
    PerGroup<std::vector<double>> values;
    detail::CheckInput in;
    for (Group g : all_groups) {
        const std::size_t m = problem.group(g).size();
        values[g].resize(m);
        for (std::size_t j = 0; j < m; ++j) {
            double v = c.group(g).value(j, p.x);
            if (!std::isfinite(v)) return false;
            values[g][j] = v;
        }
        in.values[g] = values[g].data();
        in.eval[static_cast<int>(g)] = &c.group(g);
    }
    in.problem = &problem;
    in.max_abs = o.objective == ObjectiveKind::MaxAbs;
    in.x = p.x;
    in.lower = problem.lower_bounds().data();
    in.upper = problem.upper_bounds().data();
    in.engine_lower = c.engine_lower;
    in.engine_upper = c.engine_upper;
    in.infbnd = c.infbnd;
    in.fd_step = o.fd_step;
    detail::CheckOutcome out = detail::final_check(in);
    const bool feasible = out.violation <= o.eqtol &&
                          (problem.nonlinear_equalities().empty() || out.equality_sum <= o.eqtol);
    // Stopping early asks for the accuracy the differences allow, not just
    // the looser scale-relative test of a final stall.
    const double threshold = o.tol ? *o.tol : difference_margin * out.difference_error;
    if (!(out.residual <= threshold) || !feasible) return false;
    c.early = std::move(out);
    c.early_x.assign(p.x, p.x + n);
    c.early_certified = true;
    return true;
}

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

// Text written by the front end itself (not by the engine).
void write_sink(const Sink &sink, const std::string &text)
{
    if (sink.discards()) return;
    if (std::ostream *os = sink.stream()) os->write(text.data(), static_cast<std::streamsize>(text.size()));
    else if (sink.function()) sink.function()(text);
    else std::fwrite(text.data(), 1, text.size(), stdout);
}

// The final check's line in the report (print level 1 and above): the
// residual it found, and whether the solve ends in normal termination.
static void report_final_check(const Options &options, double residual, bool solved)
{
    if (options.print_level < 1) return;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Final check: the optimality residual is %.3e at this point; %s\n", residual,
                  solved ? "the solve ends in normal termination." : "no solution was obtained.");
    write_sink(options.output, line);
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
    if (o.tol && !(*o.tol > 0.0 && std::isfinite(*o.tol)))
        invalid("tol must be positive and finite");
    if (o.tol && !o.final_check) invalid("tol needs the final check (final_check = true)");
}



// The engine's "infinity": above every finite bound, at least the penalty
// limit. Absent bounds are handed over as -infbnd / +infbnd.
double certify_threshold(const Options &o, const detail::CheckOutcome &check)
{
    if (o.tol) return *o.tol;
    return std::fmax(certify_fraction * std::fmax(1.0, check.objective_gradient),
                     difference_margin * check.difference_error);
}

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

} // namespace

Result solve(const Problem &problem, const Options &options)
{
    // Sets on a continuous domain: a sequence of solves on meshes the
    // library refines.
    if (detail::has_domain_sets(problem)) return detail::solve_domains(problem, options);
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
    a.eps = options.tol ? eps_under_tol : options.eps;
    a.eqtol = options.eqtol;
    a.fdstep = options.fd_step;

    Result r;
    r.rounds = 1;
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
    // The check during the solve, with differences for some group.
    for (Group g : all_groups)
        c.watch = c.watch || (!problem.group(g).empty() && c.group(g).uses_differences());
    c.watch = c.watch && options.final_check && nobj > 0;
    c.problem = &problem;
    c.engine_lower = arr.xlow.data();
    c.engine_upper = arr.xupp.data();
    c.infbnd = a.infbnd;
    // Observed always: the hook counts the iterations, passes them on to
    // the caller's observer when there is one, and runs the check during
    // the solve when it is watched.
    hooks.observe = observe;
    hooks.observe_ctx = &c;
    hooks.stop_flag = &c.stop;
    hooks.objeps = options.objeps.value_or(-1.0);
    hooks.objrep = options.objrep.value_or(-1.0);
    hooks.gLgeps = options.gLgeps.value_or(-1.0);
    if (options.tol) {
        // The engine's Kuhn-Tucker norm is the 2-norm of H·d0 for its
        // quasi-Newton H; a tenth of tol leaves room for the check's own
        // measure of the same point.
        double kt = 0.1 * *options.tol;
        hooks.gLgeps = hooks.gLgeps > 0.0 ? std::fmin(hooks.gLgeps, kt) : kt;
    }
    hooks.robust = options.robust ? 1 : 0;

    korva_stats stats;
    int inform = -1;
    int code = korva_solve(a, &inform, hooks, &stats);
    if (c.error) std::rethrow_exception(c.error);
    if (c.out_of_memory) {
        Result oom;
        oom.status = Status::OutOfMemory;
        oom.evaluations = c.counts;
        return oom;
    }

    // The Result is assembled in memory of its own: when that runs out, the
    // status says so and nothing else is returned.
    try {
        r.status = code >= 0 && code <= static_cast<int>(Status::OutOfMemory) ? static_cast<Status>(code)
                                                                               : Status::BadInput;
        r.iterations = c.iterations;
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
        // The method's multipliers, on its normal termination.
        detail::Multipliers engine_mult;
        const bool engine_success = r.status == Status::Success && !feasibility_only;
        if (engine_success) {
            engine_mult.bounds.assign(arr.mult.begin(), arr.mult.begin() + n);
            const double *mv = arr.mult.data() + n;
            for (Group g : all_groups) {
                if (g == Group::Objectives) continue;
                engine_mult.functions[g].assign(mv, mv + problem.group(g).size());
                mv += problem.group(g).size();
            }
            engine_mult.functions.objectives.assign(mv, mv + nobj);
        }

        // The final check: residual and violation at the returned point, and
        // Success for a point where the method stalled (StepTooSmall,
        // NoProgress) that satisfies the optimality conditions to the check's
        // accuracy. The multipliers returned are those the residual was found
        // with.
        bool use_check_multipliers = false, engine_refuted = false;
        detail::CheckOutcome check;
        if (have_values) {
            detail::CheckInput in;
            in.problem = &problem;
            in.max_abs = options.objective == ObjectiveKind::MaxAbs;
            in.x = r.x.data();
            in.lower = problem.lower_bounds().data();
            in.upper = problem.upper_bounds().data();
            in.engine_lower = arr.xlow.data();
            in.engine_upper = arr.xupp.data();
            in.infbnd = a.infbnd;
            in.fd_step = options.fd_step;
            in.engine_multipliers = engine_success ? &engine_mult : nullptr;
            const double *gv = arr.g.data();
            for (Group g : all_groups) {
                if (g == Group::Objectives) {
                    in.values[g] = arr.f.data();
                    continue;
                }
                in.values[g] = gv;
                gv += problem.group(g).size();
            }
            for (Group g : all_groups) in.eval[static_cast<int>(g)] = &c.group(g);
            r.violation = detail::constraint_violation(in);
            // A stop of try_certify that the engine could act on only later is
            // checked at the point where it stopped.
            const bool own_stop = c.early_certified && r.status == Status::Stopped;
            const bool checkable =
                (r.status != Status::Stopped || own_stop) && r.status != Status::NotFinite;
            if (c.early_certified && r.status == Status::Stopped && r.x == c.early_x) {
                // Stopped by try_certify at a point the check certified.
                r.status = Status::Success;
                check = std::move(c.early);
                r.residual = check.residual;
                use_check_multipliers = true;
                report_final_check(options, r.residual, true);
            } else if (options.final_check && checkable && nobj == 0) {
                r.residual = 0.0;
            } else if (options.final_check && checkable) {
                check = detail::final_check(in);
                r.residual = check.residual;
                use_check_multipliers = engine_success && !check.engine_multipliers_used &&
                                        std::isfinite(check.residual);
                const double threshold = certify_threshold(options, check);
                const bool feasible = check.violation <= options.eqtol &&
                                      (nle.size() == 0 || check.equality_sum <= options.eqtol);
                // A normal termination the check contradicts: with tol, a residual
                // above it; with difference gradients, one far above what the
                // differences can explain (their noise can meet the method's
                // stopping test anywhere).
                bool differences = false;
                for (Group g : all_groups)
                    differences = differences || (!problem.group(g).empty() && c.group(g).uses_differences());
                const double refute =
                    options.tol ? *options.tol
                                : std::fmax(refute_fraction * std::fmax(1.0, check.objective_gradient),
                                            10.0 * difference_margin * check.difference_error);
                if (r.status == Status::Success && (options.tol || differences) &&
                    !(r.residual <= refute)) {
                    r.status = Status::NotOptimal;
                    use_check_multipliers = false;
                    engine_refuted = true;
                    report_final_check(options, r.residual, false);
                }
                if ((r.status == Status::StepTooSmall || r.status == Status::NoProgress ||
                     r.status == Status::MaxIterations || own_stop) &&
                    r.residual <= threshold && feasible) {
                    r.status = Status::Success;
                    use_check_multipliers = true;
                    report_final_check(options, r.residual, true);
                }
            }
        }
        if (use_check_multipliers) {
            r.bound_multipliers = check.bound_multipliers;
            for (Group g : all_groups)
                r.multipliers[g] = GroupValues(check.multipliers[g], problem.group(g).functions(),
                                               problem.group(g).sets());
        } else if (engine_success && !engine_refuted) {
            r.bound_multipliers = engine_mult.bounds;
            for (Group g : all_groups)
                r.multipliers[g] = GroupValues(std::move(engine_mult.functions[g]),
                                               problem.group(g).functions(), problem.group(g).sets());
        }
        r.evaluations = c.counts;
    } catch (const std::bad_alloc &) {
        Result oom;
        oom.status = Status::OutOfMemory;
        oom.evaluations = c.counts;
        return oom;
    }
    return r;
}


} // namespace korva
