// korva::multistart: local solves from many starting points on a pool of
// threads.
//
// The result must not depend on the number of threads. So every starting
// point is drawn up front from the seed; the starts are solved in rounds of
// a fixed size, each round's starts chosen before it runs from the solutions
// of the rounds before it; and every result is kept at its start's index, so
// that what is merged, compared and chosen is always taken in start order,
// whichever thread finished first.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <korva/multistart.hpp>

namespace korva {

namespace {

// SplitMix64: a small generator whose sequence is fixed by its definition,
// so that a seed draws the same points with every compiler and library
// (the distributions of <random> are not specified bit for bit).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) noexcept : state_(seed) {}
    std::uint64_t next() noexcept
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1): the top 53 bits as a fraction.
    double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// The box the starts of one variable are drawn from.
struct Interval {
    double lo, hi;
};

void check_settings(const MultistartOptions &o)
{
    auto bad = [](const char *what) { throw std::invalid_argument(std::string("korva: ") + what); };
    if (o.starts < 1) bad("multistart needs at least one start");
    if (o.round_size < 1) bad("the multistart round size must be at least 1");
    if (!(o.box_width > 0.0) || std::isinf(o.box_width))
        bad("the multistart box width must be positive and finite");
    if (!(o.radius >= 0.0) || std::isinf(o.radius))
        bad("the multistart radius must be non-negative and finite");
    if (!(o.same_point >= 0.0) || std::isinf(o.same_point))
        bad("the multistart same-point tolerance must be non-negative and finite");
}

// Per variable: between its bounds when both are finite; otherwise a box of
// half-width box_width * max(1, |s|) around its start s (taken into the
// bounds first), clipped to the finite bound.
std::vector<Interval> draw_box(const Problem &p, double box_width)
{
    const std::size_t n = p.num_variables();
    std::vector<Interval> box(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = p.lower_bounds()[i], hi = p.upper_bounds()[i];
        if (std::isfinite(lo) && std::isfinite(hi)) {
            box[i] = {lo, hi};
            continue;
        }
        double s = p.start()[i];
        if (!std::isfinite(s)) s = 0.0;
        s = std::min(std::max(s, lo), hi);
        const double w = box_width * std::max(1.0, std::fabs(s));
        box[i] = {std::max(lo, s - w), std::min(hi, s + w)};
    }
    return box;
}

std::vector<std::vector<double>> draw_points(const Problem &p, const std::vector<Interval> &box,
                                             const MultistartOptions &o)
{
    std::vector<std::vector<double>> pts;
    pts.reserve(o.starts);
    pts.push_back(p.start());
    SplitMix64 rng(o.seed);
    for (std::size_t k = 1; k < o.starts; ++k) {
        std::vector<double> x(p.num_variables());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double u = rng.uniform();
            // Inside [lo, hi] even where rounding would carry lo + u (hi - lo)
            // past hi.
            x[i] = std::min(box[i].lo + u * (box[i].hi - box[i].lo), box[i].hi);
        }
        pts.push_back(std::move(x));
    }
    return pts;
}

// Largest coordinate difference of two points in the box scaled to the unit
// cube; a variable whose box is a single point does not count.
double scaled_distance(const std::vector<double> &a, const std::vector<double> &b,
                       const std::vector<Interval> &box)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double w = box[i].hi - box[i].lo;
        if (!(w > 0.0)) continue;
        const double e = std::fabs(a[i] - b[i]) / w;
        if (!(e <= d)) d = e;  // a NaN difference is as far as can be
    }
    return d;
}

// a is a lower objective than b (NaN ranks last).
bool better(double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

// Runs job(k) for k = 0..count-1 on `threads` threads (the caller's among
// them), each taking the next index in turn. Every exception is kept at its
// index; once one is thrown, jobs not yet begun are not begun and `abort`
// is raised for those running.
void run_round(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &job,
               std::vector<std::exception_ptr> &errors, std::atomic<bool> &abort)
{
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= count || abort.load()) return;
            try {
                job(k);
            } catch (...) {
                errors[k] = std::current_exception();
                abort.store(true);
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    } catch (...) {
        // No further thread could be started: those that run (and this one)
        // share the work.
    }
    work();
    for (std::thread &t : pool) t.join();
}

} // namespace

std::vector<std::vector<double>> multistart_points(const Problem &problem,
                                                   const MultistartOptions &opts)
{
    check_settings(opts);
    return draw_points(problem, draw_box(problem, opts.box_width), opts);
}

MultistartResult multistart(const Problem &problem, const Options &options,
                            const MultistartOptions &opts)
{
    check_settings(opts);
    const std::vector<Interval> box = draw_box(problem, opts.box_width);
    MultistartResult out;
    out.start_points = draw_points(problem, box, opts);
    const std::size_t starts = out.start_points.size();
    out.solved.assign(starts, false);
    unsigned threads = opts.threads ? opts.threads : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    const bool abs = options.objective == ObjectiveKind::MaxAbs;

    // Each solve gets the caller's options with an observer that also stops
    // it once another solve has thrown.
    std::atomic<bool> abort{false};
    Options solve_options = options;
    solve_options.observer = [&abort, user = options.observer](const Progress &p) {
        if (abort.load()) return Control::Stop;
        return user ? user(p) : Control::Continue;
    };

    std::vector<std::optional<Result>> results(starts);
    // The successful solves' distinct points, in the order found (start
    // order): the skip rule compares the starts of a round with these.
    std::vector<LocalSolution> found;
    auto merge = [&](std::vector<LocalSolution> &into, const Result &r, std::size_t k) {
        const double f = r.max_objective(abs);
        for (LocalSolution &s : into) {
            if (s.status == r.status && scaled_distance(s.x, r.x, box) <= opts.same_point) {
                ++s.hits;
                // Represented by its best point (the earliest on a tie).
                if (better(f, s.objective)) {
                    s.x = r.x;
                    s.objective = f;
                    s.start = k;
                }
                return;
            }
        }
        into.push_back({r.x, f, r.status, k, 1});
    };

    std::size_t cursor = 0;  // next start not yet solved or skipped
    while (cursor < starts) {
        // The round: the next round_size starts not near a solution found
        // in an earlier round.
        std::vector<std::size_t> round;
        for (; cursor < starts && round.size() < opts.round_size; ++cursor) {
            bool near = false;
            for (const LocalSolution &s : found)
                if (scaled_distance(out.start_points[cursor], s.x, box) <= opts.radius) {
                    near = true;
                    break;
                }
            if (near)
                ++out.skipped;
            else
                round.push_back(cursor);
        }
        if (round.empty()) break;

        std::vector<std::exception_ptr> errors(round.size());
        run_round(
            round.size(), threads,
            [&](std::size_t j) {
                const std::size_t k = round[j];
                // A copy with this start (the callables are copied; what they
                // refer to is shared).
                Problem p = problem;
                p.set_start(out.start_points[k]);
                results[k] = solve(p, solve_options);
            },
            errors, abort);
        for (const std::exception_ptr &e : errors)
            if (e) std::rethrow_exception(e);

        for (std::size_t k : round) {
            out.solved[k] = true;
            ++out.solves;
            const Result &r = *results[k];
            if (r.ok() && r.has_point()) merge(found, r, k);
        }
    }

    // Every returned point, successful ones first, each by objective and
    // then by start.
    std::vector<LocalSolution> others;
    for (std::size_t k = 0; k < starts; ++k)
        if (results[k] && !results[k]->ok() && results[k]->has_point())
            merge(others, *results[k], k);
    auto order = [](const LocalSolution &a, const LocalSolution &b) {
        if (better(a.objective, b.objective)) return true;
        if (better(b.objective, a.objective)) return false;
        return a.start < b.start;
    };
    std::stable_sort(found.begin(), found.end(), order);
    std::stable_sort(others.begin(), others.end(), order);
    out.best_start = 0;
    bool any_ok = false;
    for (std::size_t k = 0; k < starts; ++k) {
        if (!results[k] || !results[k]->ok()) continue;
        if (!any_ok || better(results[k]->max_objective(abs),
                              results[out.best_start]->max_objective(abs)))
            out.best_start = k;
        any_ok = true;
    }
    out.best = std::move(*results[out.best_start]);
    out.solutions = std::move(found);
    out.solutions.insert(out.solutions.end(), others.begin(), others.end());
    return out;
}

} // namespace korva
