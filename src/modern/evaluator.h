// Evaluation of one group of a Problem on behalf of the solver: calls the
// group's callbacks, tells each callback whether its point is new, keeps the
// values at the last point the solver asked about, forms forward-difference
// gradients and counts every call.
#ifndef KORVA_MODERN_EVALUATOR_H
#define KORVA_MODERN_EVALUATOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <korva/korva.hpp>

namespace korva::detail {

// A quiet NaN with a payload of its own: stored in buffers before a
// callback or the solver fills them, so that untouched entries can be told
// apart from any value a function computes.
double unwritten_marker() noexcept;
bool is_unwritten(double v) noexcept;

// Remembers the point a callback was called at last.
class PointTracker {
public:
    explicit PointTracker(std::size_t n) : last_(n) {}
    // Whether x differs (bit for bit) from the previous point; x becomes the
    // previous point.
    bool moved_to(const double *x);

private:
    std::vector<double> last_;
    bool seen_ = false;
};

bool same_point(const double *a, const double *b, std::size_t n) noexcept;

// Machine precision as the solver uses it, and the relative step of its
// forward differences.
inline constexpr double epsmac = 0x1p-51;
double fd_relative_step() noexcept;
// Forward-difference step for the value xi.
double fd_delta(double xi, double fdstep) noexcept;

class GroupEvaluator {
public:
    // differences: form gradients by forward differences even when the group
    // has a gradient callback.
    GroupEvaluator(const FunctionGroup &g, std::size_t nparam, bool differences, double fdstep,
                   Evaluations &counts);

    std::size_t size() const noexcept { return m_; }

    // Value of function j at x, for the solver: one call of a per-index
    // callback, or the kept value of a vector callback when x is the point
    // of its last call.
    double value(std::size_t j, const double *x);
    // Gradient of function j at x into grad[0..nparam-1].
    void gradient(std::size_t j, const double *x, double *grad);

    // Whether gradients of this group come from differences.
    bool uses_differences() const noexcept { return differences_; }
    // Gradients of the functions rows[0..] at x by central differences, into
    // out[r*nparam .. r*nparam+nparam-1] for rows[r]. fx holds the values of
    // the group at x (all of them, by function index); lower and upper are
    // the bounds of the variables: near a finite bound the one-sided
    // three-point formula on the inner side takes the central one's place.
    // Every call counts in values, every row in difference_gradients.
    // curvature (same layout) receives |second difference| along each axis.
    void central_gradients(const std::vector<std::size_t> &rows, const double *x,
                           const double *fx, const double *lower, const double *upper,
                           double *out, double *curvature);

    // The value of function j at x, when it is kept from the solver's last
    // request at x.
    bool kept_value(std::size_t j, const double *x, double *v) const;
    // The point of the last value the solver asked for (null before any).
    const double *kept_point() const noexcept { return have_kept_ ? kept_x_.data() : nullptr; }

private:
    void keep_point(const double *x);
    double base_value(std::size_t j, const double *x);
    void difference_gradient(std::size_t j, const double *x, double *grad);
    // Values of the functions rows[0..] at the point work_ into v[0..].
    void values_at_work(const std::vector<std::size_t> &rows, double *v);

    const FunctionGroup &g_;
    std::size_t n_, m_;
    bool differences_;
    double fdstep_;
    Evaluations &counts_;

    PointTracker value_calls_, gradient_calls_;

    // Values at the solver's last point.
    std::vector<double> kept_x_, kept_v_;
    std::vector<unsigned char> known_;
    bool have_kept_ = false;

    // Vector callbacks with differences: all perturbed value vectors around
    // one base point, perturbation i at fd_values_[i*m .. i*m+m-1].
    std::vector<double> fd_base_, fd_values_, fd_steps_;
    bool have_fd_ = false;

    std::vector<double> work_;  // perturbed point
};

} // namespace korva::detail

#endif
