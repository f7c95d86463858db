/*
 * Turns requests for values and gradients of one function group into callback calls, reusing
 * results only when the point matches bit for bit. value() keeps what it computes, and forward
 * differences take their base value from there. Perturbed points are built in work_ and go
 * straight to the callbacks, so the kept point stays the one being differentiated. A per-index
 * callback is called function by function, while one call of a vector callback fills a whole
 * buffer that serves several requests.
 */
#include "evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korva::detail {

namespace {

constexpr std::uint64_t marker_bits = 0x7ff8'6b6f'7276'6121ULL;

} // namespace

double unwritten_marker() noexcept
{
    double v;
    std::memcpy(&v, &marker_bits, sizeof v);
    return v;
}

bool is_unwritten(double v) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Bits are compared because a NaN is unequal even to itself, so v == marker would be false for
    // the marker too.
    return bits == marker_bits;
}

bool same_point(const double *a, const double *b, std::size_t n) noexcept
{
    // Comparing bytes makes 0.0 and -0.0 different points, while a NaN coordinate with the same
    // bits matches itself.
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

bool PointTracker::moved_to(const double *x)
{
    // last_ starts as zeros, so without seen_ a first call at the origin would be reported as an
    // old point.
    if (seen_ && same_point(last_.data(), x, last_.size())) return false;
    std::copy(x, x + last_.size(), last_.begin());
    seen_ = true;
    return true;
}

double fd_relative_step() noexcept
{
    static const double s = std::sqrt(epsmac);
    return s;
}

// The rule of the solver's own difference gradients: at least fdstep, at
// least sqrt(epsmac) relative to x_i, pointing away from zero.
double fd_delta(double xi, double fdstep) noexcept
{
    // With fdstep 1e-8, xi = -100 gives about -2.1e-6 and xi = 0 gives about +2.1e-8; the floor of
    // 1 keeps the step from vanishing at zero.
    double delta = std::fmax(fdstep, fd_relative_step() * std::fmax(1.0, std::fabs(xi)));
    return xi < 0.0 ? -delta : delta;
}

// g and counts are held by reference and must outlive the evaluator. The buffers sized by m_ rely
// on m_ being declared before them.
GroupEvaluator::GroupEvaluator(const FunctionGroup &g, std::size_t nparam, bool differences,
                               double fdstep, Evaluations &counts)
    : g_(g), n_(nparam), m_(g.size()), differences_(differences || !g.has_gradient()),
      fdstep_(fdstep), counts_(counts), value_calls_(nparam), gradient_calls_(nparam),
      kept_x_(nparam), kept_v_(m_), known_(m_), work_(nparam)
{
    if (differences_ && g.values_function()) {
        fd_base_.resize(n_);
        fd_values_.resize(n_ * m_);
        fd_steps_.resize(n_);
    }
}

void GroupEvaluator::keep_point(const double *x)
{
    if (have_kept_ && same_point(kept_x_.data(), x, n_)) return;
    std::copy(x, x + n_, kept_x_.begin());
    // The flags belong to the old point's values. At an unchanged point they survive, so a
    // per-index callback can fill kept_v_ one function at a time.
    std::fill(known_.begin(), known_.end(), 0);
    have_kept_ = true;
}

double GroupEvaluator::value(std::size_t j, const double *x)
{
    if (const auto &f = g_.value_function()) {
        bool fresh = value_calls_.moved_to(x);
        ++counts_.values;
        // Called before keep_point, so an exception leaves the previously kept point and its
        // values in place.
        double v = f(j, Point(x, n_, fresh));
        keep_point(x);
        kept_v_[j] = v;
        known_[j] = 1;
        return v;
    }
    if (have_kept_ && known_[j] && same_point(kept_x_.data(), x, n_)) return kept_v_[j];
    // A new point: all values at once. Entries the callback leaves alone
    // stay NaN, which the solver never accepts.
    keep_point(x);
    std::fill(known_.begin(), known_.end(), 0);
    std::fill(kept_v_.begin(), kept_v_.end(), std::numeric_limits<double>::quiet_NaN());
    bool fresh = value_calls_.moved_to(x);
    ++counts_.values;
    g_.values_function()(Point(x, n_, fresh), Span<double>(kept_v_.data(), m_));
    // Set only once the callback has returned: after an exception the flags stay 0 and the next
    // request calls again instead of returning a half-filled buffer.
    std::fill(known_.begin(), known_.end(), 1);
    return kept_v_[j];
}

bool GroupEvaluator::kept_value(std::size_t j, const double *x, double *v) const
{
    if (!have_kept_ || !known_[j] || !same_point(kept_x_.data(), x, n_)) return false;
    *v = kept_v_[j];
    return true;
}

void GroupEvaluator::gradient(std::size_t j, const double *x, double *grad)
{
    if (differences_) {
        difference_gradient(j, x, grad);
        return;
    }
    // Gradient calls have a tracker of their own, since a point the value callback has seen can
    // still be new to the gradient callback.
    bool fresh = gradient_calls_.moved_to(x);
    // Entries the callback leaves unset stay NaN, which final_check detects with its finiteness
    // test.
    std::fill(grad, grad + n_, std::numeric_limits<double>::quiet_NaN());
    ++counts_.gradients;
    g_.gradient_function()(j, Point(x, n_, fresh), Span<double>(grad, n_));
}

// The unperturbed value of a difference quotient: the solver has asked for
// f_j(x) before its gradient, so it is normally kept.
double GroupEvaluator::base_value(std::size_t j, const double *x)
{
    double v;
    if (kept_value(j, x, &v)) return v;
    return value(j, x);
}

void GroupEvaluator::difference_gradient(std::size_t j, const double *x, double *grad)
{
    // Counts gradients formed, even when the stored table below supplies one without a callback
    // call.
    ++counts_.difference_gradients;
    double fx = base_value(j, x);
    std::copy(x, x + n_, work_.begin());
    if (const auto &f = g_.value_function()) {
        for (std::size_t i = 0; i < n_; ++i) {
            double xi = x[i];
            double delta = fd_delta(xi, fdstep_);
            work_[i] = xi + delta;
            bool fresh = value_calls_.moved_to(work_.data());
            ++counts_.values;
            double v = f(j, Point(work_.data(), n_, fresh));
            grad[i] = (v - fx) / delta;
            // Restoring the saved coordinate is exact, whereas subtracting delta could leave a
            // rounding error for the next variables.
            work_[i] = xi;
        }
        return;
    }
    // Vector callback: one call per variable gives the perturbed values of
    // every function of the group; they serve all gradients at this point.
    if (!have_fd_ || !same_point(fd_base_.data(), x, n_)) {
        // Invalid while being refilled, so an exception midway cannot leave a mix of old and new
        // rows marked as usable.
        have_fd_ = false;
        for (std::size_t i = 0; i < n_; ++i) {
            double xi = x[i];
            double delta = fd_delta(xi, fdstep_);
            fd_steps_[i] = delta;
            work_[i] = xi + delta;
            double *out = fd_values_.data() + i * m_;
            std::fill(out, out + m_, std::numeric_limits<double>::quiet_NaN());
            bool fresh = value_calls_.moved_to(work_.data());
            ++counts_.values;
            g_.values_function()(Point(work_.data(), n_, fresh), Span<double>(out, m_));
            work_[i] = xi;
        }
        std::copy(x, x + n_, fd_base_.begin());
        have_fd_ = true;
    }
    // With m = 10, the derivative of function 4 along variable 2 reads entry 24. The stored steps
    // carry their sign, so backward steps divide correctly.
    for (std::size_t i = 0; i < n_; ++i)
        grad[i] = (fd_values_[i * m_ + j] - fx) / fd_steps_[i];
}

void GroupEvaluator::values_at_work(const std::vector<std::size_t> &rows, double *v)
{
    bool fresh = value_calls_.moved_to(work_.data());
    if (const auto &f = g_.value_function()) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            ++counts_.values;
            // All rows share one point, so at most the first call announces it as new.
            v[r] = f(rows[r], Point(work_.data(), n_, r == 0 && fresh));
        }
        return;
    }
    std::vector<double> all(m_, std::numeric_limits<double>::quiet_NaN());
    ++counts_.values;
    g_.values_function()(Point(work_.data(), n_, fresh), Span<double>(all.data(), m_));
    for (std::size_t r = 0; r < rows.size(); ++r) v[r] = all[rows[r]];
}

// Central differences with the step (2^-51)^(1/3) * max(1, |x_i|), whose
// truncation and rounding errors balance for smooth functions: about
// 1e-10 relative to the function's scale, against 1e-8 for the forward
// differences of the solve.
void GroupEvaluator::central_gradients(const std::vector<std::size_t> &rows, const double *x,
                                       const double *fx, const double *lower,
                                       const double *upper, double *out, double *curvature)
{
    if (rows.empty()) return;
    const std::size_t nr = rows.size();
    counts_.difference_gradients += nr;
    std::vector<double> plus(nr), minus(nr);
    // The cube root of 2^-51 is 2^-17, about 7.6e-6.
    static const double rel = std::cbrt(epsmac);
    std::copy(x, x + n_, work_.begin());
    for (std::size_t i = 0; i < n_; ++i) {
        const double xi = x[i];
        const double h = rel * std::fmax(1.0, std::fabs(xi));
        // One-sided only if exactly one side has room for h and that side also has room for 2h.
        // With bounds [0, 1] and xi = 0 it steps upward; if neither side fits h, or the open side
        // lacks 2h, the central formula is used and evaluates beyond a bound.
        const bool room_below = xi - h >= lower[i], room_above = xi + h <= upper[i];
        if (room_below == room_above || (!room_above && xi - 2 * h < lower[i]) ||
            (!room_below && xi + 2 * h > upper[i])) {
            // Central: (f(x + h) - f(x - h)) / 2h.
            work_[i] = xi + h;
            values_at_work(rows, plus.data());
            work_[i] = xi - h;
            values_at_work(rows, minus.data());
            // The distance between the two points as rounded, which can differ slightly from 2h.
            const double span = (xi + h) - (xi - h);
            for (std::size_t r = 0; r < nr; ++r) {
                out[r * n_ + i] = (plus[r] - minus[r]) / span;
                // fx is indexed by function but plus and minus by row. final_check scales this
                // second difference by half the forward step to estimate the solve's truncation
                // error.
                curvature[r * n_ + i] =
                    std::fabs(plus[r] - 2.0 * fx[rows[r]] + minus[r]) / (h * h);
            }
        } else {
            // One-sided on the side with room: (-3 f(x) + 4 f(x + s) - f(x + 2s)) / 2s.
            const double s = room_above ? h : -h;
            work_[i] = xi + s;
            values_at_work(rows, plus.data());
            work_[i] = xi + 2 * s;
            // In this branch minus holds f(x + 2s). For f = x² at 1 with s = -0.5, the values 1,
            // 0.25 and 0 give (-3 + 1 - 0) / -1 = 2, the exact slope.
            values_at_work(rows, minus.data());
            for (std::size_t r = 0; r < nr; ++r) {
                out[r * n_ + i] = (-3.0 * fx[rows[r]] + 4.0 * plus[r] - minus[r]) / (2.0 * s);
                curvature[r * n_ + i] = std::fabs(fx[rows[r]] - 2.0 * plus[r] + minus[r]) / (h * h);
            }
        }
        work_[i] = xi;
    }
}

} // namespace korva::detail
