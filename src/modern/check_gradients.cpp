// korva::check_gradients: the gradient callbacks against central
// differences of the value callbacks.
#include <cmath>
#include <limits>
#include <stdexcept>

#include <korva/korva.hpp>

#include "evaluator.h"

namespace korva {

namespace {

using detail::PointTracker;

// Compares each gradient callback with central differences of the value callbacks at one point and
// keeps, per function, the variable with the largest relative error. For a group that has a
// gradient, the whole difference table is built first, then the gradients are called one function
// at a time and matched against it. Value and gradient calls each have their own point tracker.
// The infinity below is the error given to elements that cannot be compared.
constexpr double inf = std::numeric_limits<double>::infinity();

// Central differences of every function of the group, variable by variable:
// column i of the result holds d f_j / d x_i at fd[i * m + j].
std::vector<double> central_differences(const FunctionGroup &g, const std::vector<double> &x,
                                        double step, PointTracker &calls)
{
    const std::size_t n = x.size(), m = g.size();
    std::vector<double> fd(n * m);
    std::vector<double> xp = x, xm = x, vp(m), vm(m);
    for (std::size_t i = 0; i < n; ++i) {
        // The step grows with the variable but never drops below step itself: with step 0.001, x =
        // 500 gives h = 0.5 and x = 0.2 gives h = 0.001.
        double h = step * std::fmax(1.0, std::fabs(x[i]));
        xp[i] = x[i] + h;
        xm[i] = x[i] - h;
        // Rounding can make x + h and x - h differ by something other than 2h, so the quotient
        // uses the distance really taken.
        double width = xp[i] - xm[i];
        if (const auto &f = g.value_function()) {
            for (std::size_t j = 0; j < m; ++j) {
                double fp = f(j, Point(xp.data(), n, calls.moved_to(xp.data())));
                double fm = f(j, Point(xm.data(), n, calls.moved_to(xm.data())));
                fd[i * m + j] = (fp - fm) / width;
            }
        } else {
            g.values_function()(Point(xp.data(), n, calls.moved_to(xp.data())),
                                Span<double>(vp.data(), m));
            g.values_function()(Point(xm.data(), n, calls.moved_to(xm.data())),
                                Span<double>(vm.data(), m));
            for (std::size_t j = 0; j < m; ++j) fd[i * m + j] = (vp[j] - vm[j]) / width;
        }
        // Both points return to x here, so the next pass moves a single variable.
        xp[i] = x[i];
        xm[i] = x[i];
    }
    return fd;
}

} // namespace

GradientCheck check_gradients(const Problem &problem, const std::vector<double> &x,
                              const GradientCheckOptions &options)
{
    const std::size_t n = problem.num_variables();
    if (x.size() != n) throw std::invalid_argument("korva: the point must have one entry per variable");
    // A zero, negative or NaN step selects the default, about 6e-6, which balances truncation
    // error (order h squared) against rounding error (order epsilon / h).
    double step = options.step > 0.0 ? options.step : std::cbrt(0x1p-52);

    GradientCheck report;
    std::vector<double> grad(n);
    for (Group grp : all_groups) {
        const FunctionGroup &g = problem.group(grp);
        if (g.empty() || !g.has_gradient()) continue;
        if (!g.has_value())
            throw std::invalid_argument("korva: the " + std::string(to_string(grp)) +
                                        " have no value callback");
        PointTracker value_calls(n), gradient_calls(n);
        std::vector<double> fd = central_differences(g, x, step, value_calls);
        const std::size_t m = g.size();
        for (std::size_t j = 0; j < m; ++j) {
            // Refilled for each function; otherwise elements left from the previous one would pass
            // as written.
            std::fill(grad.begin(), grad.end(), detail::unwritten_marker());
            g.gradient_function()(j, Point(x.data(), n, gradient_calls.moved_to(x.data())),
                                  Span<double>(grad.data(), n));
            GradientEntryCheck e;
            e.group = grp;
            e.function = j;
            // Below any real error, so the first variable is recorded even when its error is 0.
            e.rel_error = -1.0;
            for (std::size_t i = 0; i < n; ++i) {
                double given = grad[i], diff = fd[i * m + j];
                double abs_err, rel_err;
                if (detail::is_unwritten(given)) {
                    e.unwritten.push_back(i);
                    abs_err = rel_err = inf;
                } else {
                    abs_err = std::fabs(given - diff);
                    // Relative for large derivatives, absolute below 1: 201 against 200 gives
                    // 0.005.
                    rel_err = abs_err / std::fmax(1.0, std::fabs(diff));
                    // A NaN would lose the comparison below and go unreported.
                    if (std::isnan(abs_err)) abs_err = rel_err = inf;
                }
                if (rel_err > e.rel_error) {
                    e.variable = i;
                    e.given = given;
                    e.difference = diff;
                    e.abs_error = abs_err;
                    e.rel_error = rel_err;
                }
            }
            report.functions.push_back(std::move(e));
        }
    }
    return report;
}

} // namespace korva
