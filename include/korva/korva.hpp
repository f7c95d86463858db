// The C++ interface of Korva: constrained minimax optimisation by a feasible
// SQP method.
//
//     minimise   max_j f_j(x)              (or max_j |f_j(x)|)
//     subject to lower <= x <= upper,
//                g_k(x) <= 0               (nonlinear and linear inequalities)
//                h_k(x)  = 0               (nonlinear and linear equalities)
//
// A Problem holds the number of variables, five groups of functions
// (objectives, nonlinear inequalities, linear inequalities, nonlinear
// equalities, linear equalities), the bounds and the starting point. Each
// group consists of ordinary functions followed by sequentially related sets
// (one function sampled on the points of a mesh); its callbacks are any
// callables. solve() returns a Result; check_gradients() compares the
// gradient callbacks with central differences.
//
// Indices are 0-based throughout: function j of a group counts its ordinary
// functions first, then the points of each set in the order they were
// added. docs/modern.md is the full reference for this header.
//
// This header needs C++17. It must not be combined with the C header
// korva.h in one translation unit: the C function korva() and namespace
// korva cannot both be declared there.
#ifndef KORVA_KORVA_HPP
#define KORVA_KORVA_HPP

#ifdef KORVA_H
#error "korva/korva.hpp cannot be included where korva.h is: the C function korva() and namespace korva cannot be declared in one translation unit"
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <korva/export.h>
#include <korva/version.h>

namespace korva {

// An absent bound: lower = -infinity, upper = +infinity.
inline constexpr double infinity = std::numeric_limits<double>::infinity();

// ------------------------------------------------------------------ views

// A view of contiguous doubles (the library's own, valid only during the
// call that hands it out).
template <class T>
class Span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using iterator = T *;

    constexpr Span() noexcept = default;
    constexpr Span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <class A>
    Span(std::vector<value_type, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
    template <class A, class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
    Span(const std::vector<value_type, A> &v) noexcept : data_(v.data()), size_(v.size()) {}
    // A view of doubles is also a view of const doubles.
    template <class U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    constexpr Span(const Span<U> &other) noexcept : data_(other.data()), size_(other.size()) {}

    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }
    std::vector<value_type> to_vector() const { return {data_, data_ + size_}; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

// The point a callback is asked about: the values of the variables, and
// whether they differ from the point at which this same callback was called
// last (true on its first call). Each callback keeps its own flag, so a
// value callback and a gradient callback of one group both see is_new() at
// their first call at a point.
class Point : public Span<const double> {
public:
    Point(const double *x, std::size_t n, bool is_new) noexcept
        : Span<const double>(x, n), is_new_(is_new) {}
    bool is_new() const noexcept { return is_new_; }

private:
    bool is_new_;
};

// ---------------------------------------------------------------- domains

// The continuous domain of a set: an interval [a, b] (one pair) or a box
// [a1, b1] x ... x [ad, bd] (d >= 2 pairs). Every bound is finite and
// a < b; anything else throws std::invalid_argument.
class Domain {
public:
    Domain(std::initializer_list<std::pair<double, double>> bounds)
        : Domain(std::vector<std::pair<double, double>>(bounds))
    {}
    explicit Domain(std::vector<std::pair<double, double>> bounds) : bounds_(std::move(bounds))
    {
        if (bounds_.empty()) throw std::invalid_argument("korva: a domain needs a dimension");
        for (const auto &[a, b] : bounds_)
            if (!std::isfinite(a) || !std::isfinite(b) || !(a < b))
                throw std::invalid_argument(
                    "korva: a domain needs finite bounds with lower < upper in every dimension");
    }

    std::size_t dimension() const noexcept { return bounds_.size(); }
    double lower(std::size_t i) const { return bounds_.at(i).first; }
    double upper(std::size_t i) const { return bounds_.at(i).second; }
    const std::vector<std::pair<double, double>> &bounds() const noexcept { return bounds_; }

private:
    std::vector<std::pair<double, double>> bounds_;
};

// Value of a set function at the variables x and the domain point t
// (t.size() == dimension of the domain).
using DomainValueFunction = std::function<double(const Point &x, Span<const double> t)>;
// Derivatives of a set function at (x, t): in x (gradient.size() == number
// of variables) or in t (gradient.size() == dimension). The buffer holds
// NaN on entry.
using DomainGradientFunction =
    std::function<void(const Point &x, Span<const double> t, Span<double> gradient)>;

// A set on a continuous domain: one function f(x, t) for every t of the
// domain. The library chooses the mesh on which the solver samples it
// (docs/modern.md, "Sets on a continuous domain").
class DomainSet {
public:
    explicit DomainSet(Domain d) : domain_(std::move(d)) {}

    DomainSet &set_value(DomainValueFunction f)
    {
        value_ = std::move(f);
        return *this;
    }
    // Gradient in x; without one the library uses forward differences.
    DomainSet &set_gradient(DomainGradientFunction f)
    {
        gradient_ = std::move(f);
        return *this;
    }
    // Gradient in t, used by the search for maxima in a box; central
    // differences without one.
    DomainSet &set_t_gradient(DomainGradientFunction f)
    {
        t_gradient_ = std::move(f);
        return *this;
    }
    // How far the continuous maximum may exceed the maximum on the mesh
    // (absolute; Options::domains.tolerance when unset). Positive.
    DomainSet &set_tolerance(double tol)
    {
        if (!(tol > 0.0) || std::isinf(tol))
            throw std::invalid_argument("korva: a set's tolerance must be positive and finite");
        tolerance_ = tol;
        return *this;
    }
    // Points per dimension of the initial (evenly spaced) mesh, at least 2;
    // Options::domains.initial_points when unset.
    DomainSet &set_initial_points(std::size_t per_dimension)
    {
        if (per_dimension < 2)
            throw std::invalid_argument("korva: an initial mesh needs at least 2 points per dimension");
        initial_points_ = per_dimension;
        return *this;
    }

    const Domain &domain() const noexcept { return domain_; }
    const DomainValueFunction &value_function() const noexcept { return value_; }
    const DomainGradientFunction &gradient_function() const noexcept { return gradient_; }
    const DomainGradientFunction &t_gradient_function() const noexcept { return t_gradient_; }
    std::optional<double> tolerance() const noexcept { return tolerance_; }
    std::optional<std::size_t> initial_points() const noexcept { return initial_points_; }

private:
    Domain domain_;
    DomainValueFunction value_;
    DomainGradientFunction gradient_, t_gradient_;
    std::optional<double> tolerance_;
    std::optional<std::size_t> initial_points_;
};

// ----------------------------------------------------------------- groups

enum class Group {
    Objectives = 0,
    NonlinearInequalities = 1,  // g(x) <= 0
    LinearInequalities = 2,     // g(x) <= 0, g affine
    NonlinearEqualities = 3,    // h(x) = 0
    LinearEqualities = 4,       // h(x) = 0, h affine
};

inline constexpr std::size_t group_count = 5;
inline constexpr Group all_groups[group_count] = {
    Group::Objectives, Group::NonlinearInequalities, Group::LinearInequalities,
    Group::NonlinearEqualities, Group::LinearEqualities};

// "objectives", "nonlinear inequalities", ...
KORVA_CPP_API std::string_view to_string(Group g) noexcept;

// One value per group, by name or by Group.
template <class T>
struct PerGroup {
    T objectives{};
    T nonlinear_inequalities{};
    T linear_inequalities{};
    T nonlinear_equalities{};
    T linear_equalities{};

    T &operator[](Group g) noexcept { return const_cast<T &>(std::as_const(*this)[g]); }
    const T &operator[](Group g) const noexcept
    {
        switch (g) {
        case Group::Objectives: return objectives;
        case Group::NonlinearInequalities: return nonlinear_inequalities;
        case Group::LinearInequalities: return linear_inequalities;
        case Group::NonlinearEqualities: return nonlinear_equalities;
        default: return linear_equalities;
        }
    }
};

// Value of function j of the group at x.
using ValueFunction = std::function<double(std::size_t j, const Point &x)>;
// Values of all functions of the group at x: values[j] for every j (the
// group's size). Called once per point; the library keeps the values.
using VectorFunction = std::function<void(const Point &x, Span<double> values)>;
// Gradient of function j at x: gradient[i] = d f_j / d x_i for every i. The
// buffer holds NaN on entry: an entry left unwritten makes the solve stop
// with Status::NotFinite.
using GradientFunction =
    std::function<void(std::size_t j, const Point &x, Span<double> gradient)>;

// The functions of one group and their callbacks.
class FunctionGroup {
public:
    explicit FunctionGroup(Group g) noexcept : group_(g) {}

    Group group() const noexcept { return group_; }
    // Only objectives and inequalities can have sets.
    bool allows_sets() const noexcept
    {
        return group_ == Group::Objectives || group_ == Group::NonlinearInequalities ||
               group_ == Group::LinearInequalities;
    }

    // Adds count ordinary functions. They are numbered before every set. A
    // group holds at most INT_MAX functions (std::length_error beyond).
    FunctionGroup &add_functions(std::size_t count = 1)
    {
        check_room(count);
        functions_ += count;
        return *this;
    }
    // Adds a set of mesh_points functions (one function sampled on a mesh),
    // numbered after the ordinary functions and the sets added before it.
    FunctionGroup &add_set(std::size_t mesh_points)
    {
        if (!allows_sets())
            throw std::invalid_argument("korva: equality constraints cannot form sets");
        if (mesh_points == 0) throw std::invalid_argument("korva: a set needs at least one point");
        check_room(mesh_points);
        sets_.push_back(mesh_points);
        return *this;
    }
    // Adds a set on a continuous domain, numbered after every set on a mesh
    // (in results, its mesh points follow theirs). The reference stays valid
    // while the group lives: chain its set_value() and the rest.
    DomainSet &add_set(Domain domain)
    {
        if (!allows_sets())
            throw std::invalid_argument("korva: equality constraints cannot form sets");
        return domain_sets_.emplace_back(std::move(domain));
    }

    // Per-index value callback; replaces a vector callback.
    FunctionGroup &set_value(ValueFunction f)
    {
        value_ = std::move(f);
        values_ = nullptr;
        return *this;
    }
    // Whole-vector value callback; replaces a per-index callback.
    FunctionGroup &set_values(VectorFunction f)
    {
        values_ = std::move(f);
        value_ = nullptr;
        return *this;
    }
    // Gradient callback; without one the library uses forward differences.
    FunctionGroup &set_gradient(GradientFunction f)
    {
        gradient_ = std::move(f);
        return *this;
    }

    std::size_t functions() const noexcept { return functions_; }          // ordinary ones
    const std::vector<std::size_t> &sets() const noexcept { return sets_; } // set sizes
    // Index of the first point of set s.
    std::size_t set_begin(std::size_t s) const
    {
        std::size_t k = functions_;
        for (std::size_t i = 0; i < s && i < sets_.size(); ++i) k += sets_[i];
        if (s >= sets_.size()) throw std::out_of_range("korva: no such set");
        return k;
    }
    // Sets on a continuous domain, in the order they were added.
    const std::deque<DomainSet> &domain_sets() const noexcept { return domain_sets_; }
    std::deque<DomainSet> &domain_sets() noexcept { return domain_sets_; }
    // All functions: the ordinary ones plus every point of every set on a
    // mesh (sets on a domain have no fixed size).
    std::size_t size() const noexcept
    {
        std::size_t k = functions_;
        for (std::size_t m : sets_) k += m;
        return k;
    }
    bool empty() const noexcept { return size() == 0; }

    const ValueFunction &value_function() const noexcept { return value_; }
    const VectorFunction &values_function() const noexcept { return values_; }
    const GradientFunction &gradient_function() const noexcept { return gradient_; }
    bool has_value() const noexcept { return value_ || values_; }
    bool has_gradient() const noexcept { return static_cast<bool>(gradient_); }

private:
    // Refuses count more functions when the group would then hold more than
    // the solver can number.
    void check_room(std::size_t count) const
    {
        const std::size_t limit = static_cast<std::size_t>(INT_MAX);
        if (count > limit || size() > limit - count)
            throw std::length_error("korva: a group holds at most INT_MAX functions");
    }

    Group group_;
    std::size_t functions_ = 0;
    std::vector<std::size_t> sets_;
    std::deque<DomainSet> domain_sets_;
    ValueFunction value_;
    VectorFunction values_;
    GradientFunction gradient_;
};

// ---------------------------------------------------------------- problem

class Problem {
public:
    // num_variables >= 1. Bounds start absent, the starting point at 0.
    explicit Problem(std::size_t num_variables)
        : n_(num_variables), lower_(num_variables, -infinity), upper_(num_variables, infinity),
          start_(num_variables, 0.0)
    {
        if (num_variables == 0) throw std::invalid_argument("korva: a problem needs a variable");
    }

    std::size_t num_variables() const noexcept { return n_; }

    FunctionGroup &objectives() noexcept { return groups_.objectives; }
    FunctionGroup &nonlinear_inequalities() noexcept { return groups_.nonlinear_inequalities; }
    FunctionGroup &linear_inequalities() noexcept { return groups_.linear_inequalities; }
    FunctionGroup &nonlinear_equalities() noexcept { return groups_.nonlinear_equalities; }
    FunctionGroup &linear_equalities() noexcept { return groups_.linear_equalities; }
    FunctionGroup &group(Group g) noexcept { return groups_[g]; }
    const FunctionGroup &objectives() const noexcept { return groups_.objectives; }
    const FunctionGroup &nonlinear_inequalities() const noexcept { return groups_.nonlinear_inequalities; }
    const FunctionGroup &linear_inequalities() const noexcept { return groups_.linear_inequalities; }
    const FunctionGroup &nonlinear_equalities() const noexcept { return groups_.nonlinear_equalities; }
    const FunctionGroup &linear_equalities() const noexcept { return groups_.linear_equalities; }
    const FunctionGroup &group(Group g) const noexcept { return groups_[g]; }

    // Bounds of variable i; -infinity / +infinity for none.
    Problem &set_bounds(std::size_t i, double lower, double upper)
    {
        lower_.at(i) = lower;
        upper_.at(i) = upper;
        return *this;
    }
    Problem &set_lower_bounds(std::vector<double> lower)
    {
        check_size(lower, "lower bounds");
        lower_ = std::move(lower);
        return *this;
    }
    Problem &set_upper_bounds(std::vector<double> upper)
    {
        check_size(upper, "upper bounds");
        upper_ = std::move(upper);
        return *this;
    }
    Problem &set_start(std::vector<double> x)
    {
        check_size(x, "starting point");
        start_ = std::move(x);
        return *this;
    }
    const std::vector<double> &lower_bounds() const noexcept { return lower_; }
    const std::vector<double> &upper_bounds() const noexcept { return upper_; }
    const std::vector<double> &start() const noexcept { return start_; }

private:
    void check_size(const std::vector<double> &v, const char *what) const
    {
        if (v.size() != n_)
            throw std::invalid_argument(std::string("korva: ") + what +
                                        " must have one entry per variable");
    }

    std::size_t n_;
    PerGroup<FunctionGroup> groups_{FunctionGroup(Group::Objectives),
                                    FunctionGroup(Group::NonlinearInequalities),
                                    FunctionGroup(Group::LinearInequalities),
                                    FunctionGroup(Group::NonlinearEqualities),
                                    FunctionGroup(Group::LinearEqualities)};
    std::vector<double> lower_, upper_, start_;
};

// ---------------------------------------------------------------- options

// Where text goes: the process's standard stream (the default), a
// std::ostream, a function receiving each piece of text, or nowhere.
class Sink {
public:
    using Function = std::function<void(std::string_view)>;

    Sink() noexcept = default;
    Sink(std::ostream *stream) noexcept : stream_(stream) {} // null: the standard stream
    Sink(std::ostream &stream) noexcept : stream_(&stream) {}
    template <class F,
              std::enable_if_t<std::is_invocable_v<F &, std::string_view> &&
                                   !std::is_convertible_v<F, std::ostream *> &&
                                   !std::is_same_v<std::decay_t<F>, Sink>,
                               int> = 0>
    Sink(F f) : function_(std::move(f))
    {}
    static Sink discard()
    {
        Sink s;
        s.discard_ = true;
        return s;
    }

    std::ostream *stream() const noexcept { return stream_; }
    const Function &function() const noexcept { return function_; }
    bool discards() const noexcept { return discard_; }
    bool is_standard() const noexcept { return !stream_ && !function_ && !discard_; }

private:
    std::ostream *stream_ = nullptr;
    Function function_;
    bool discard_ = false;
};

enum class ObjectiveKind {
    Max,     // minimise max_j f_j
    MaxAbs,  // minimise max_j |f_j|
};

enum class LineSearch {
    Monotone,     // a step must lower the largest objective
    Nonmonotone,  // compared with the largest of the last 4 maxima (3 without nonlinear constraints)
};

// Which values a line-search trial point evaluates first.
enum class TrialOrder {
    // After a trial failed on the objectives, the next one evaluates the
    // objectives before the nonlinear constraints.
    ObjectivesFirstAfterFailure = 1,
    ConstraintsFirst = 2,  // the nonlinear constraints always first
};

// What the observer sees after every iteration.
struct Progress {
    int iteration = 0;          // the iteration just completed, from 1 (first phase included)
    bool phase1 = false;        // still looking for a point feasible for the nonlinear inequalities
    Span<const double> x;       // the current iterate
    double max_objective = 0.0; // largest objective (of |f| with ObjectiveKind::MaxAbs)
    double violation = 0.0;     // largest constraint violation at x (0 when feasible)
    double step = 0.0;          // step of the last line search
    double d0_norm = 0.0;       // norm of the last direction d0
};

enum class Control { Continue, Stop };

using Observer = std::function<Control(const Progress &)>;

// How sets on a continuous domain are refined (docs/modern.md, "Sets on a
// continuous domain").
struct DomainOptions {
    // How far the continuous maximum of a set may exceed its mesh maximum
    // (objectives: the largest objective on the meshes; constraints: 0).
    double tolerance = 1.0e-8;
    // Points per dimension of the initial mesh: 0 chooses 33 on an interval
    // and 7 per dimension in a box.
    std::size_t initial_points = 0;
    // Extra points evaluated inside every mesh interval (on an interval) or
    // per grid cell and dimension (in a box) before each search for maxima:
    // more starting points, fewer narrow peaks missed, more evaluations.
    std::size_t scan_points = 0;
    // Solves (rounds of refinement) at most; Status::SetNotResolved beyond.
    int max_rounds = 30;
    // A point the refinement added is dropped after this many consecutive
    // rounds far below the set's active level.
    int drop_after = 3;
};

// The defaults select the robust variant of the method with the nonmonotone
// line search and the final optimality check (docs/modern.md, "Default
// method"); Options::classic() gives the classic method of the C entry
// korva(), bit for bit.
struct Options {
    ObjectiveKind objective = ObjectiveKind::Max;
    LineSearch line_search = LineSearch::Nonmonotone;
    TrialOrder trial_order = TrialOrder::ObjectivesFirstAfterFailure;
    // Final tolerance on the Euclidean norm of the direction d0 (units of x);
    // must exceed 2^-51. Not used when tol is given.
    double eps = 1.0e-8;
    // Tolerance on the optimality residual (Result::residual, in the units
    // of the objectives), in place of eps: when given, the method stops once
    // its Kuhn-Tucker norm is at most tol / 10, and the solve ends in Success
    // only when the final check finds residual <= tol (NotOptimal when it
    // refutes the method's stop). Positive and finite; needs final_check.
    std::optional<double> tol;
    // With nonlinear equalities, convergence also needs sum |h_k| <= eqtol.
    double eqtol = 1.0e-8;
    // Iteration limit (Status::MaxIterations); first-phase iterations count.
    int max_iterations = 500;
    // 0 nothing but a few unconditional lines, 1 banner, start and final
    // report, 2 a summary per printed iteration, 3 full detail.
    int print_level = 0;
    // Iterations are printed when their number is a multiple of the period:
    // 1, or a multiple of 10.
    int print_period = 1;
    // Optional stopping tests of this solve (Status::Success when they hold):
    // objeps: the largest objective changes by at most objeps between iterates;
    // objrep: ... by at most objrep * |previous largest objective|;
    // gLgeps: the Kuhn-Tucker norm is at most gLgeps.
    std::optional<double> objeps, objrep, gLgeps;
    // Forward differences for a group even when it has a gradient callback
    // (a group without one always uses them).
    PerGroup<bool> finite_differences{};
    // Smallest magnitude of a finite-difference step.
    double fd_step = 1.0e-8;
    // Largest penalty parameter of the nonlinear equalities
    // (Status::PenaltyTooLarge beyond it); raised to twice the largest finite
    // bound magnitude when a bound reaches it.
    double penalty_limit = 1.0e10;
    // The robust variant of the method (the default; docs/modern.md,
    // "Robust mode"): margins of nonlinear inequalities measured as
    // distances relative to their gradient norms, and a first phase that
    // restarts its Hessian rather than give up far from feasibility and ends
    // within a feasibility tolerance relative to the constraints' scale.
    // Every accepted iterate of the real problem still satisfies the
    // nonlinear inequalities exactly.
    bool robust = true;
    // The final optimality check at the returned point (docs/modern.md,
    // "Final check"): fresh gradients (central differences for a group
    // without gradient callback), multipliers from a least-distance
    // subproblem, Result::residual and Result::violation. A solve that ends
    // with StepTooSmall, NoProgress or MaxIterations at a point the check
    // certifies ends in Success with the check's multipliers; with
    // difference gradients the check is also tried during the solve, and a
    // normal termination far from optimality becomes NotOptimal. Off:
    // residual is NaN and the callbacks see exactly the calls of the
    // classic method.
    bool final_check = true;
    DomainOptions domains;
    Sink output;  // the report
    Sink errors;  // messages about rejected arguments
    Observer observer;

    // The classic method of the C entry korva(): monotone line search, no
    // robust variant, no final check. A solve with these options returns
    // the point, values, multipliers and counts of the C entry bit for bit.
    static Options classic()
    {
        Options o;
        o.line_search = LineSearch::Monotone;
        o.robust = false;
        o.final_check = false;
        return o;
    }
};

// ----------------------------------------------------------------- result

enum class Status {
    Success = 0,              // normal termination
    LinearInfeasible = 1,     // no point satisfies the bounds and linear constraints
    NonlinearInfeasible = 2,  // no point satisfying the nonlinear inequalities was found
    MaxIterations = 3,
    StepTooSmall = 4,         // the line-search step fell below machine precision
    D0Failed = 5,             // the QP subproblem for d0 failed
    D1Failed = 6,             // the QP subproblem for d1 failed
    BadInput = 7,             // arguments rejected (messages on Options::output/errors)
    NoProgress = 8,           // the new iterate equals the previous one
    PenaltyTooLarge = 9,      // the nonlinear equalities cannot be satisfied
    NotFinite = 10,           // a function returned a value that is not finite
    Stopped = 11,             // the observer asked to stop
    OutOfMemory = 12,         // memory ran out; everything was released
    // The method's stopping test held with difference gradients (or, with
    // tol, its Kuhn-Tucker test), but the final check finds the optimality
    // residual too large at x: no solution.
    NotOptimal = 13,
    SetNotResolved = 14,      // a set on a domain still exceeds its mesh maximum by more
                              // than its tolerance (a constraint may be violated)
};

// The message of a status as the final report prints it, without the blank
// lines around it.
KORVA_CPP_API std::string_view to_string(Status s) noexcept;

// Values of the functions of one group, with their place in its sets.
class GroupValues {
public:
    GroupValues() = default;
    GroupValues(std::vector<double> values, std::size_t functions, std::vector<std::size_t> sets)
        : values_(std::move(values)), functions_(functions), sets_(std::move(sets))
    {}

    const std::vector<double> &all() const noexcept { return values_; }
    std::size_t size() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    double operator[](std::size_t j) const noexcept { return values_[j]; }
    const double *begin() const noexcept { return values_.data(); }
    const double *end() const noexcept { return values_.data() + values_.size(); }

    // The ordinary functions.
    Span<const double> functions() const
    {
        check(functions_);
        return {values_.data(), functions_};
    }
    std::size_t set_count() const noexcept { return sets_.size(); }
    // The points of set s.
    Span<const double> set(std::size_t s) const
    {
        if (s >= sets_.size()) throw std::out_of_range("korva: no such set");
        std::size_t k = functions_;
        for (std::size_t i = 0; i < s; ++i) k += sets_[i];
        check(k + sets_[s]);
        return {values_.data() + k, sets_[s]};
    }

private:
    void check(std::size_t end) const
    {
        if (end > values_.size()) throw std::out_of_range("korva: no values were returned");
    }

    std::vector<double> values_;
    std::size_t functions_ = 0;
    std::vector<std::size_t> sets_;
};

// Calls of the callbacks of one group during a solve.
struct Evaluations {
    std::size_t values = 0;                // calls of the value callback, those for differences included
    std::size_t gradients = 0;             // calls of the gradient callback
    std::size_t difference_gradients = 0;  // gradients formed by forward differences
};

// The outcome of one set on a continuous domain.
struct DomainSetResult {
    Group group = Group::Objectives;
    std::size_t set = 0;        // index among the domain sets of its group
    std::size_t dimension = 1;
    // The final mesh: point k is mesh[k*dimension .. k*dimension+dimension-1].
    std::vector<double> mesh;
    // The largest value on the mesh at x and the largest value the last
    // search for maxima found over the domain (of |f| for objectives with
    // ObjectiveKind::MaxAbs).
    double mesh_maximum = 0.0;
    double continuous_maximum = 0.0;
    // Constraints: max(0, continuous_maximum). Objectives: by how much
    // continuous_maximum exceeds the largest objective on the meshes.
    double violation = 0.0;
    double tolerance = 0.0;
    bool resolved = false;         // violation <= tolerance
    std::size_t evaluations = 0;   // calls of the value function, searches included
    std::size_t gradients = 0;     // calls of the gradient function (in x)

    std::size_t points() const noexcept { return dimension ? mesh.size() / dimension : 0; }
};

struct Result {
    Status status = Status::BadInput;
    // The final point: empty when none is returned (LinearInfeasible,
    // NonlinearInfeasible, BadInput, OutOfMemory, and NotFinite or Stopped
    // before the first values at a usable point).
    std::vector<double> x;
    // Function values at x, by group (empty when x is). A nonlinear equality
    // holds the plain h(x).
    PerGroup<GroupValues> values;
    // Multipliers, on Status::Success only (empty otherwise): of the bounds
    // (< 0 lower active, > 0 upper active), and of each function by group.
    std::vector<double> bound_multipliers;
    PerGroup<GroupValues> multipliers;
    // Iterations completed, first phase included: the count the final
    // report prints (after a first phase the report counts the switch to
    // the real problem as one iteration more).
    int iterations = 0;
    PerGroup<Evaluations> evaluations;
    double d0_norm = 0.0;             // norm of the last direction d0
    double kt_norm = 0.0;             // norm of the last Kuhn-Tucker vector
    double equality_violation = 0.0;  // sum |h_k| over the nonlinear equalities
    // Optimality residual at x found by the final check (units of the
    // objectives; docs/modern.md, "Final check"): the largest of the
    // max-norm of the Lagrangian gradient, the complementarity products and
    // the multipliers' sign errors, for the better of the check's and the
    // method's multipliers (the returned ones on Success). NaN without point
    // or final check, and for Stopped and NotFinite; 0 without objectives.
    double residual = std::numeric_limits<double>::quiet_NaN();
    // Largest constraint violation at x in the functions' own units: of the
    // bounds, max(g_k, 0) and |h_k|. NaN without point.
    double violation = std::numeric_limits<double>::quiet_NaN();
    // Sets on a continuous domain: objectives' first, then the nonlinear and
    // the linear inequalities', each group's in the order they were added.
    std::vector<DomainSetResult> domain_sets;
    int rounds = 0;  // solves run (1 without sets on a domain)

    bool ok() const noexcept { return status == Status::Success; }
    bool has_point() const noexcept { return !x.empty(); }
    bool has_multipliers() const noexcept { return !bound_multipliers.empty(); }
    std::string_view message() const noexcept { return to_string(status); }
    // Largest objective value at x (of |f_j| when abs is true); -infinity
    // without objectives or point.
    double max_objective(bool abs = false) const noexcept
    {
        double m = -infinity;
        for (double f : values.objectives) m = std::max(m, abs && f < 0 ? -f : f);
        return m;
    }
};

// One solve. Throws std::invalid_argument for a problem or options the
// engine cannot be given (sizes, missing callbacks, NaN bounds, print
// settings), and rethrows an exception a callback, the observer or an output
// function threw, after the solve has released everything. Any other outcome
// is a Status. Solves in different threads are independent.
KORVA_CPP_API Result solve(const Problem &problem, const Options &options = Options());

// ------------------------------------------------------ derivative checker

// The worst gradient entry of one function.
struct GradientEntryCheck {
    Group group = Group::Objectives;
    std::size_t function = 0;       // index in the group
    std::size_t variable = 0;       // index of the worst entry
    double given = 0.0;             // the callback's value there
    double difference = 0.0;        // the central difference there
    double abs_error = 0.0;         // |given - difference|
    double rel_error = 0.0;         // abs_error / max(1, |difference|)
    std::vector<std::size_t> unwritten;  // entries the callback did not write
};

struct GradientCheck {
    // One entry per function of every group that has a gradient callback.
    std::vector<GradientEntryCheck> functions;

    // The entry with the largest relative error (unwritten entries count as
    // infinite); null when nothing was checked.
    const GradientEntryCheck *worst() const noexcept
    {
        const GradientEntryCheck *w = nullptr;
        for (const auto &e : functions)
            if (!w || e.rel_error > w->rel_error) w = &e;
        return w;
    }
    std::size_t unwritten() const noexcept
    {
        std::size_t k = 0;
        for (const auto &e : functions) k += e.unwritten.size();
        return k;
    }
    bool passed(double tolerance = 1.0e-6) const noexcept
    {
        for (const auto &e : functions)
            if (!e.unwritten.empty() || !(e.rel_error <= tolerance)) return false;
        return true;
    }
};

struct GradientCheckOptions {
    // Central-difference step of x_i: step * max(1, |x_i|); 0 chooses
    // (2^-52)^(1/3).
    double step = 0.0;
};

// Compares every gradient callback of the problem with central differences
// of its value callback at x. Exceptions of the callbacks propagate.
KORVA_CPP_API GradientCheck check_gradients(const Problem &problem, const std::vector<double> &x,
                                            const GradientCheckOptions &options = {});

} // namespace korva

#endif
