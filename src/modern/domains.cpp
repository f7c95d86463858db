// Sets on a continuous domain.
//
// A set declared on a domain is solved as a set on a mesh the library
// chooses. Each round solves the problem with the current meshes (from the
// point the previous round ended at), then searches each set function for
// its maxima over the domain near the peaks of its mesh values: Brent's
// safeguarded parabolic search between the neighbours of each discrete
// maximum on an interval, a projected Newton search with a trust region
// from each discrete maximum in a box. The maxima found join the mesh,
// points the refinement added that stayed far from active for a few rounds
// leave it, and the next round starts. The rounds end when no set's
// continuous maximum exceeds its level by more than its tolerance: the
// largest objective on the meshes for objective sets, zero for constraint
// sets.
#include "domains.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "evaluator.h"

namespace korva::detail {

namespace {

constexpr double golden_section = 0.3819660112501051;  // (3 - sqrt(5)) / 2
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// One set on a domain and its current mesh.
struct SetState {
    Group group;
    std::size_t index;  // among the domain sets of its group
    const DomainSet *declared;
    std::size_t d;
    std::vector<double> lo, width;
    std::size_t per_dimension;
    double tol;
    std::vector<double> mesh;             // point k at mesh[k*d ..]
    std::vector<unsigned char> initial;   // point of the initial mesh (never dropped)
    std::vector<int> idle;                // rounds far below the active level
    std::size_t evaluations = 0, gradients = 0;
    PointTracker value_calls, gradient_calls, t_gradient_calls;

    SetState(Group g, std::size_t i, const DomainSet &s, std::size_t n, std::size_t points, double t)
        : group(g), index(i), declared(&s), d(s.domain().dimension()), per_dimension(points), tol(t),
          value_calls(n), gradient_calls(n), t_gradient_calls(n)
    {
        for (std::size_t k = 0; k < d; ++k) {
            lo.push_back(s.domain().lower(k));
            width.push_back(s.domain().upper(k) - s.domain().lower(k));
        }
    }
    std::size_t points() const noexcept { return mesh.size() / d; }
};

// The original callbacks of one group, called on behalf of the solves of
// the rounds.
struct GroupCalls {
    explicit GroupCalls(std::size_t n) : value_calls(n), gradient_calls(n), kept_x(n) {}
    PointTracker value_calls, gradient_calls;
    std::vector<double> kept_x, kept_values;  // a vector callback's last values
    bool have_kept = false;
    std::vector<SetState *> sets;
};

struct Context {
    const Problem &problem;
    const Options &options;
    std::size_t n;
    std::deque<SetState> sets;
    std::vector<GroupCalls> groups;
    PerGroup<Evaluations> counts;
    std::vector<double> work;  // a perturbed x

    Context(const Problem &p, const Options &o)
        : problem(p), options(o), n(p.num_variables()), groups(group_count, GroupCalls(n)),
          work(n)
    {}

    double set_value(SetState &s, const double *x, const double *t)
    {
        bool fresh = s.value_calls.moved_to(x);
        ++s.evaluations;
        ++counts[s.group].values;
        return s.declared->value_function()(Point(x, n, fresh), Span<const double>(t, s.d));
    }

    double group_value(Group g, std::size_t j, const double *x)
    {
        const FunctionGroup &fg = problem.group(g);
        GroupCalls &gc = groups[static_cast<int>(g)];
        if (const auto &f = fg.value_function()) {
            bool fresh = gc.value_calls.moved_to(x);
            ++counts[g].values;
            return f(j, Point(x, n, fresh));
        }
        if (!gc.have_kept || !same_point(gc.kept_x.data(), x, n)) {
            gc.kept_values.assign(fg.size(), nan_value);
            bool fresh = gc.value_calls.moved_to(x);
            ++counts[g].values;
            fg.values_function()(Point(x, n, fresh), Span<double>(gc.kept_values));
            std::copy(x, x + n, gc.kept_x.begin());
            gc.have_kept = true;
        }
        return gc.kept_values[j];
    }

    // Function j of the solver's group g: the group's own functions, then
    // the mesh points of its domain sets.
    template <class Own, class OfSet>
    auto dispatch(Group g, std::size_t j, Own own, OfSet of_set)
    {
        std::size_t base = problem.group(g).size();
        if (j < base) return own();
        j -= base;
        for (SetState *s : groups[static_cast<int>(g)].sets) {
            if (j < s->points()) return of_set(*s, j);
            j -= s->points();
        }
        throw std::logic_error("korva: a set function out of range");
    }

    double value(Group g, std::size_t j, const double *x)
    {
        return dispatch(
            g, j, [&] { return group_value(g, j, x); },
            [&](SetState &s, std::size_t k) { return set_value(s, x, &s.mesh[k * s.d]); });
    }

    template <class F>
    void difference_gradient(Group g, const double *x, double *grad, F f)
    {
        ++counts[g].difference_gradients;
        double fx = f(x);
        std::copy(x, x + n, work.begin());
        for (std::size_t i = 0; i < n; ++i) {
            double delta = fd_delta(x[i], options.fd_step);
            work[i] = x[i] + delta;
            grad[i] = (f(work.data()) - fx) / delta;
            work[i] = x[i];
        }
    }

    void gradient(Group g, std::size_t j, const double *x, double *grad)
    {
        const FunctionGroup &fg = problem.group(g);
        GroupCalls &gc = groups[static_cast<int>(g)];
        dispatch(
            g, j,
            [&] {
                if (fg.has_gradient()) {
                    bool fresh = gc.gradient_calls.moved_to(x);
                    ++counts[g].gradients;
                    fg.gradient_function()(j, Point(x, n, fresh), Span<double>(grad, n));
                } else {
                    difference_gradient(g, x, grad,
                                        [&](const double *y) { return group_value(g, j, y); });
                }
                return 0;
            },
            [&](SetState &s, std::size_t k) {
                const double *t = &s.mesh[k * s.d];
                if (const auto &gf = s.declared->gradient_function()) {
                    bool fresh = s.gradient_calls.moved_to(x);
                    ++s.gradients;
                    ++counts[g].gradients;
                    gf(Point(x, n, fresh), Span<const double>(t, s.d), Span<double>(grad, n));
                } else {
                    difference_gradient(g, x, grad,
                                        [&](const double *y) { return set_value(s, y, t); });
                }
                return 0;
            });
    }
};

// ------------------------------------------------------------ initial mesh

void initial_mesh(SetState &s)
{
    const std::size_t p = s.per_dimension;
    std::size_t total = 1;
    for (std::size_t k = 0; k < s.d; ++k) total *= p;
    s.mesh.resize(total * s.d);
    for (std::size_t m = 0; m < total; ++m) {
        std::size_t rest = m;
        for (std::size_t k = 0; k < s.d; ++k) {
            std::size_t i = rest % p;
            rest /= p;
            // The last point is the upper bound exactly.
            s.mesh[m * s.d + k] = i + 1 == p ? s.lo[k] + s.width[k]
                                             : s.lo[k] + s.width[k] * double(i) / double(p - 1);
        }
    }
    s.initial.assign(total, 1);
    s.idle.assign(total, 0);
}

// -------------------------------------------------------- search for maxima

// A maximum found in t, with the value it started from (a mesh point's
// or, for from_mesh false, a scan point's).
struct Peak {
    std::vector<double> t;
    double value;
    double start_value;
    bool from_mesh;
};

// The function of t the search maximises at the fixed x.
struct SetFunction {
    Context &c;
    SetState &s;
    const double *x;
    bool absolute;  // |f| (objectives with ObjectiveKind::MaxAbs)
    bool not_finite = false;

    double operator()(const double *t)
    {
        double v = c.set_value(s, x, t);
        if (!std::isfinite(v)) {
            not_finite = true;
            return -std::numeric_limits<double>::infinity();
        }
        return absolute ? std::fabs(v) : v;
    }
    double at_unit(const std::vector<double> &u, std::vector<double> &t)
    {
        for (std::size_t k = 0; k < s.d; ++k)
            t[k] = std::clamp(s.lo[k] + s.width[k] * u[k], s.lo[k], s.lo[k] + s.width[k]);
        return (*this)(t.data());
    }
};

// Brent's safeguarded parabolic search for a maximum of phi on [a, b],
// starting at x with value fx (a < x < b).
double brent_maximise(SetFunction &phi, double a, double b, double &x, double fx, double tol_abs)
{
    const double sqrt_eps = std::sqrt(std::numeric_limits<double>::epsilon());
    // Minimises the negated function.
    double fxm = -fx, v = x, w = x, fv = fxm, fw = fxm, d = 0.0, e = 0.0;
    for (int it = 0; it < 200; ++it) {
        double m = 0.5 * (a + b);
        double tol = sqrt_eps * std::fabs(x) + tol_abs / 3.0;
        double t2 = 2.0 * tol;
        if (std::fabs(x - m) <= t2 - 0.5 * (b - a)) break;
        bool parabolic = false;
        if (std::fabs(e) > tol) {
            double r = (x - w) * (fxm - fv);
            double q = (x - v) * (fxm - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            else q = -q;
            r = e;
            e = d;
            if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
                d = p / q;
                double u = x + d;
                if (u - a < t2 || b - u < t2) d = x < m ? tol : -tol;
                parabolic = true;
            }
        }
        if (!parabolic) {
            e = (x < m ? b : a) - x;
            d = golden_section * e;
        }
        double u = x + (std::fabs(d) >= tol ? d : (d > 0.0 ? tol : -tol));
        double fu = -phi(&u);
        if (phi.not_finite) break;
        if (fu <= fxm) {
            if (u < x) b = x;
            else a = x;
            v = w, fv = fw, w = x, fw = fxm, x = u, fxm = fu;
        } else {
            if (u < x) a = u;
            else b = u;
            if (fu <= fw || w == x) {
                v = w, fv = fw, w = u, fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u, fv = fu;
            }
        }
    }
    return -fxm;
}

// Maxima on an interval: one search between the neighbours of every
// discrete maximum at or above thr.
void search_interval(SetFunction &phi, const std::vector<double> &values, double thr,
                     std::size_t scan, std::vector<Peak> &peaks)
{
    SetState &s = phi.s;
    std::size_t m = s.points();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto i, auto j) { return s.mesh[i] < s.mesh[j]; });
    std::vector<double> ts, vs;
    std::vector<unsigned char> on_mesh;
    for (std::size_t r = 0; r < m; ++r) {
        std::size_t i = order[r];
        // Between two mesh points of which one is near the level, the
        // midpoint too: a bulge between two active points shows there.
        std::size_t between = scan;
        if (scan == 0 && r > 0 && std::fmax(vs.back(), values[i]) >= thr) between = 1;
        if (r > 0 && between > 0) {
            double a = ts.back(), b = s.mesh[i];
            for (std::size_t q = 1; q <= between; ++q) {
                double t = a + (b - a) * double(q) / double(between + 1);
                ts.push_back(t);
                vs.push_back(phi(&t));
                on_mesh.push_back(0);
            }
        }
        ts.push_back(s.mesh[i]);
        vs.push_back(values[i]);
        on_mesh.push_back(1);
    }
    const double tol_abs = 1.0e-10 * s.width[0];
    const std::size_t last = ts.size() - 1;
    for (std::size_t k = 0; k <= last && !phi.not_finite; ++k) {
        if (vs[k] < thr) continue;
        if (k > 0 && vs[k] < vs[k - 1]) continue;
        if (k < last && vs[k] < vs[k + 1]) continue;
        if (k > 0 && vs[k] == vs[k - 1]) continue;  // a plateau is searched once
        double a = ts[k == 0 ? 0 : k - 1], b = ts[k == last ? last : k + 1];
        if (!(a < b)) continue;
        double x = ts[k], fx = vs[k];
        if (!(a < x && x < b)) {
            x = a + golden_section * (b - a);
            if (k == last) x = b - golden_section * (b - a);
            fx = phi(&x);
        }
        double best = brent_maximise(phi, a, b, x, fx, tol_abs);
        if (best > vs[k]) peaks.push_back({{x}, best, vs[k], on_mesh[k] != 0});
    }
}

// Cholesky solve of A p = g for a symmetric positive definite A (size r,
// row-major); false when A is not positive definite.
bool cholesky_solve(std::vector<double> A, std::size_t r, std::vector<double> &p)
{
    for (std::size_t j = 0; j < r; ++j) {
        double dj = A[j * r + j];
        for (std::size_t k = 0; k < j; ++k) dj -= A[j * r + k] * A[j * r + k];
        if (!(dj > 0.0)) return false;
        dj = std::sqrt(dj);
        A[j * r + j] = dj;
        for (std::size_t i = j + 1; i < r; ++i) {
            double v = A[i * r + j];
            for (std::size_t k = 0; k < j; ++k) v -= A[i * r + k] * A[j * r + k];
            A[i * r + j] = v / dj;
        }
    }
    for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t k = 0; k < i; ++k) p[i] -= A[i * r + k] * p[k];
        p[i] /= A[i * r + i];
    }
    for (std::size_t i = r; i-- > 0;) {
        for (std::size_t k = i + 1; k < r; ++k) p[i] -= A[k * r + i] * p[k];
        p[i] /= A[i * r + i];
    }
    return true;
}

// Projected Newton search for a maximum in the unit box (the domain scaled
// to [0, 1]^d) from u with value fu, inside a trust region of the given
// radius. Derivatives come from central differences of the values (or the
// t-gradient callback) on a stencil kept inside the box.
double newton_maximise(SetFunction &phi, std::vector<double> &u, double fu, double radius,
                       const Point &xp)
{
    SetState &s = phi.s;
    const std::size_t d = s.d;
    const double h = 1.0e-4;
    std::vector<double> t(d), c(d), y(d), g(d), H(d * d), p(d), trial(d);
    std::vector<std::size_t> free;
    for (int it = 0; it < 60 && !phi.not_finite; ++it) {
        // Derivatives at the stencil's centre c, moved inside the box.
        for (std::size_t i = 0; i < d; ++i) c[i] = std::clamp(u[i], h, 1.0 - h);
        y = c;
        double fc = phi.at_unit(y, t);
        std::vector<double> fp(d), fm(d);
        for (std::size_t i = 0; i < d; ++i) {
            y[i] = c[i] + h;
            fp[i] = phi.at_unit(y, t);
            y[i] = c[i] - h;
            fm[i] = phi.at_unit(y, t);
            y[i] = c[i];
            g[i] = (fp[i] - fm[i]) / (2.0 * h);
            H[i * d + i] = (fp[i] - 2.0 * fc + fm[i]) / (h * h);
        }
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = i + 1; j < d; ++j) {
                double f4[4];
                int q = 0;
                for (double si : {1.0, -1.0})
                    for (double sj : {1.0, -1.0}) {
                        y[i] = c[i] + si * h;
                        y[j] = c[j] + sj * h;
                        f4[q++] = phi.at_unit(y, t);
                    }
                y[i] = c[i];
                y[j] = c[j];
                H[i * d + j] = H[j * d + i] = (f4[0] - f4[1] - f4[2] + f4[3]) / (4.0 * h * h);
            }
        if (const auto &gt = s.declared->t_gradient_function(); gt && !phi.absolute) {
            for (std::size_t i = 0; i < d; ++i) t[i] = s.lo[i] + s.width[i] * c[i];
            bool fresh = s.t_gradient_calls.moved_to(xp.data());
            std::vector<double> gt_v(d, nan_value);
            gt(Point(xp.data(), xp.size(), fresh), Span<const double>(t), Span<double>(gt_v));
            bool finite = true;
            for (double v : gt_v) finite = finite && std::isfinite(v);
            if (finite)
                for (std::size_t i = 0; i < d; ++i) g[i] = gt_v[i] * s.width[i];
        }
        if (phi.not_finite) break;
        // The gradient at u from the one at c.
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j < d; ++j) g[i] += H[i * d + j] * (u[j] - c[j]);
        // Coordinates held at a face the gradient points out of stay there.
        free.clear();
        for (std::size_t i = 0; i < d; ++i)
            if (!((u[i] <= 0.0 && g[i] < 0.0) || (u[i] >= 1.0 && g[i] > 0.0))) free.push_back(i);
        if (free.empty()) break;
        const std::size_t r = free.size();
        std::vector<double> A(r * r), q(r);
        for (std::size_t a = 0; a < r; ++a) {
            q[a] = g[free[a]];
            for (std::size_t b = 0; b < r; ++b) A[a * r + b] = -H[free[a] * d + free[b]];
        }
        if (!cholesky_solve(A, r, q)) {
            // Not concave here: a steepest ascent step to the trust radius.
            double gn = 0.0;
            for (std::size_t a = 0; a < r; ++a) gn += g[free[a]] * g[free[a]];
            gn = std::sqrt(gn);
            if (!(gn > 0.0)) break;
            for (std::size_t a = 0; a < r; ++a) q[a] = g[free[a]] * radius / gn;
        }
        std::fill(p.begin(), p.end(), 0.0);
        double pn = 0.0;
        for (std::size_t a = 0; a < r; ++a) {
            p[free[a]] = q[a];
            pn = std::fmax(pn, std::fabs(q[a]));
        }
        if (pn > radius)
            for (double &v : p) v *= radius / pn;
        double moved = 0.0;
        for (std::size_t i = 0; i < d; ++i) {
            trial[i] = std::clamp(u[i] + p[i], 0.0, 1.0);
            moved = std::fmax(moved, std::fabs(trial[i] - u[i]));
        }
        if (moved < 1.0e-11) break;
        double ft = phi.at_unit(trial, t);
        if (ft > fu) {
            u = trial;
            fu = ft;
            radius = std::fmin(0.5, std::fmax(radius, 2.0 * moved));
            if (moved < 1.0e-10) break;
        } else {
            radius = 0.25 * moved;
            if (radius < 1.0e-11) break;
        }
    }
    return fu;
}

// Maxima in a box: one Newton search from every mesh (or scan) point at or
// above thr that no point within one grid spacing exceeds.
void search_box(SetFunction &phi, const std::vector<double> &values, double thr, std::size_t scan,
                const Point &xp, std::vector<Peak> &peaks)
{
    SetState &s = phi.s;
    const std::size_t d = s.d;
    std::vector<std::vector<double>> pool;
    std::vector<double> pv;
    std::vector<double> t(d), u(d);
    for (std::size_t k = 0; k < s.points(); ++k) {
        for (std::size_t i = 0; i < d; ++i) u[i] = (s.mesh[k * d + i] - s.lo[i]) / s.width[i];
        pool.push_back(u);
        pv.push_back(values[k]);
    }
    std::size_t q = s.per_dimension;
    if (scan > 0) {
        // A finer grid, its points off the initial grid evaluated.
        std::size_t fine = (s.per_dimension - 1) * (scan + 1) + 1, total = 1;
        for (std::size_t i = 0; i < d; ++i) total *= fine;
        for (std::size_t m = 0; m < total && !phi.not_finite; ++m) {
            std::size_t rest = m;
            bool on_coarse = true;
            for (std::size_t i = 0; i < d; ++i) {
                std::size_t idx = rest % fine;
                rest /= fine;
                on_coarse = on_coarse && idx % (scan + 1) == 0;
                u[i] = double(idx) / double(fine - 1);
            }
            if (on_coarse) continue;
            pool.push_back(u);
            pv.push_back(phi.at_unit(u, t));
        }
        q = fine;
    }
    const double spacing = 1.0 / double(q - 1), reach = 1.0001 * spacing;
    for (std::size_t k = 0; k < pool.size() && !phi.not_finite; ++k) {
        if (pv[k] < thr) continue;
        bool top = true;
        for (std::size_t j = 0; j < pool.size() && top; ++j) {
            if (j == k) continue;
            double dist = 0.0;
            for (std::size_t i = 0; i < d; ++i) dist = std::fmax(dist, std::fabs(pool[j][i] - pool[k][i]));
            if (dist <= reach && (pv[j] > pv[k] || (pv[j] == pv[k] && j < k))) top = false;
        }
        if (!top) continue;
        u = pool[k];
        double best = newton_maximise(phi, u, pv[k], spacing, xp);
        if (best > pv[k]) {
            for (std::size_t i = 0; i < d; ++i)
                t[i] = std::clamp(s.lo[i] + s.width[i] * u[i], s.lo[i], s.lo[i] + s.width[i]);
            peaks.push_back({t, best, pv[k], k < s.points()});
        }
    }
}

// -------------------------------------------------------------- the rounds

struct SetSearch {
    std::vector<double> values;  // at the mesh points (|f| for MaxAbs objectives)
    std::vector<Peak> peaks;
    double mesh_max = -std::numeric_limits<double>::infinity();
    double continuous_max = -std::numeric_limits<double>::infinity();
    double level = 0.0, gap = 0.0;
};

Problem round_problem(Context &c, const std::vector<double> &x)
{
    const Problem &p = c.problem;
    Problem inner(p.num_variables());
    inner.set_lower_bounds(p.lower_bounds());
    inner.set_upper_bounds(p.upper_bounds());
    inner.set_start(x);
    for (Group g : all_groups) {
        const FunctionGroup &fg = p.group(g);
        auto &gc = c.groups[static_cast<int>(g)];
        if (gc.sets.empty()) {
            inner.group(g) = fg;
            continue;
        }
        FunctionGroup &ig = inner.group(g);
        ig.add_functions(fg.functions());
        for (std::size_t m : fg.sets()) ig.add_set(m);
        bool gradient = fg.size() == 0 || fg.has_gradient();
        bool some_gradient = fg.size() > 0 && fg.has_gradient();
        for (SetState *s : gc.sets) {
            ig.add_set(s->points());
            gradient = gradient && s->declared->gradient_function();
            some_gradient = some_gradient || s->declared->gradient_function();
        }
        Context *cp = &c;
        ig.set_value([cp, g](std::size_t j, const Point &xp) { return cp->value(g, j, xp.data()); });
        // Gradients through the callbacks given, differences for the rest;
        // differences of the solver itself when none is given.
        if ((gradient || some_gradient) && !c.options.finite_differences[g])
            ig.set_gradient([cp, g](std::size_t j, const Point &xp, Span<double> grad) {
                cp->gradient(g, j, xp.data(), grad.data());
            });
    }
    return inner;
}

void check_domain_problem(const Problem &p, const Options &o)
{
    const DomainOptions &d = o.domains;
    if (!(d.tolerance > 0.0) || std::isinf(d.tolerance))
        throw std::invalid_argument("korva: domains.tolerance must be positive and finite");
    if (d.initial_points == 1)
        throw std::invalid_argument("korva: domains.initial_points must be 0 or at least 2");
    if (d.max_rounds < 1) throw std::invalid_argument("korva: domains.max_rounds must be positive");
    if (d.drop_after < 1) throw std::invalid_argument("korva: domains.drop_after must be positive");
    for (Group g : all_groups) {
        const FunctionGroup &fg = p.group(g);
        for (const DomainSet &s : fg.domain_sets())
            if (!s.value_function())
                throw std::invalid_argument("korva: a set on a domain of the " +
                                            std::string(to_string(g)) + " has no value callback");
        if (!fg.empty() && !fg.has_value())
            throw std::invalid_argument("korva: the " + std::string(to_string(g)) +
                                        " have no value callback");
    }
}

// Values of the domain sets' mesh points in a round's result.
Span<const double> mesh_values(const Result &r, const Context &c, const SetState &s)
{
    const FunctionGroup &fg = c.problem.group(s.group);
    return r.values[s.group].set(fg.sets().size() + s.index);
}

bool near_mesh(const SetState &s, const std::vector<double> &t)
{
    for (std::size_t k = 0; k < s.points(); ++k) {
        double dist = 0.0;
        for (std::size_t i = 0; i < s.d; ++i)
            dist = std::fmax(dist, std::fabs(s.mesh[k * s.d + i] - t[i]) / s.width[i]);
        if (dist <= 1.0e-9) return true;
    }
    return false;
}

// The next mesh: the peaks found join it; points the refinement added drop
// out after drop_after rounds far below the level.
void refine(SetState &s, const SetSearch &ss, int drop_after)
{
    const double thr = ss.level - ss.gap;
    std::vector<double> mesh;
    std::vector<unsigned char> initial;
    std::vector<int> idle;
    for (std::size_t k = 0; k < s.points(); ++k) {
        int quiet = ss.values[k] < thr ? s.idle[k] + 1 : 0;
        if (!s.initial[k] && quiet >= drop_after) continue;
        mesh.insert(mesh.end(), s.mesh.begin() + k * s.d, s.mesh.begin() + (k + 1) * s.d);
        initial.push_back(s.initial[k]);
        idle.push_back(quiet);
    }
    s.mesh = std::move(mesh);
    s.initial = std::move(initial);
    s.idle = std::move(idle);
    for (const Peak &pk : ss.peaks) {
        // A search from a mesh point that gained next to nothing leaves
        // the mesh as it is.
        if (pk.value < thr || (pk.from_mesh && !(pk.value > pk.start_value + 0.1 * s.tol))) continue;
        if (near_mesh(s, pk.t)) continue;
        s.mesh.insert(s.mesh.end(), pk.t.begin(), pk.t.end());
        s.initial.push_back(0);
        s.idle.push_back(0);
    }
}

} // namespace

bool has_domain_sets(const Problem &problem) noexcept
{
    for (Group g : all_groups)
        if (!problem.group(g).domain_sets().empty()) return true;
    return false;
}

Result solve_domains(const Problem &problem, const Options &options)
{
    check_domain_problem(problem, options);
    Context c(problem, options);
    const DomainOptions &dopt = options.domains;
    for (Group g : {Group::Objectives, Group::NonlinearInequalities, Group::LinearInequalities}) {
        std::size_t i = 0;
        for (const DomainSet &ds : problem.group(g).domain_sets()) {
            std::size_t d = ds.domain().dimension();
            std::size_t points =
                ds.initial_points().value_or(dopt.initial_points ? dopt.initial_points
                                                                 : (d == 1 ? 33 : 7));
            SetState &s = c.sets.emplace_back(g, i++, ds, c.n, points,
                                              ds.tolerance().value_or(dopt.tolerance));
            initial_mesh(s);
            c.groups[static_cast<int>(g)].sets.push_back(&s);
        }
    }
    const bool absolute = options.objective == ObjectiveKind::MaxAbs;

    std::vector<double> x = problem.start();
    int iterations = 0;
    PerGroup<std::size_t> inner_differences{};
    PerGroup<Evaluations> plain_counts{};  // groups without domain sets
    Result r;
    for (int round = 1;; ++round) {
        Problem inner = round_problem(c, x);
        Options o = options;
        o.max_iterations = std::max(1, options.max_iterations - iterations);
        r = solve(inner, o);
        iterations += r.iterations;
        for (Group g : all_groups) {
            if (c.groups[static_cast<int>(g)].sets.empty()) {
                plain_counts[g].values += r.evaluations[g].values;
                plain_counts[g].gradients += r.evaluations[g].gradients;
                plain_counts[g].difference_gradients += r.evaluations[g].difference_gradients;
            } else {
                inner_differences[g] += r.evaluations[g].difference_gradients;
            }
        }
        r.rounds = round;

        // The search for maxima over the domains at the round's point.
        std::vector<SetSearch> searches(c.sets.size());
        bool resolved = true, not_finite = false;
        if (r.has_point()) {
            x = r.x;
            Point xp(x.data(), x.size(), true);
            double fmax = r.max_objective(absolute);
            for (std::size_t k = 0; k < c.sets.size(); ++k) {
                SetState &s = c.sets[k];
                SetSearch &ss = searches[k];
                const bool objective = s.group == Group::Objectives;
                for (double v : mesh_values(r, c, s)) {
                    double w = objective && absolute ? std::fabs(v) : v;
                    ss.values.push_back(w);
                    ss.mesh_max = std::fmax(ss.mesh_max, w);
                }
                double lowest = *std::min_element(ss.values.begin(), ss.values.end());
                ss.level = objective ? fmax : 0.0;
                ss.gap = std::fmax(10.0 * s.tol, 0.5 * (ss.level - lowest));
                SetFunction phi{c, s, x.data(), objective && absolute};
                if (s.d == 1)
                    search_interval(phi, ss.values, ss.level - ss.gap, dopt.scan_points, ss.peaks);
                else
                    search_box(phi, ss.values, ss.level - ss.gap, dopt.scan_points, xp, ss.peaks);
                not_finite = not_finite || phi.not_finite;
                ss.continuous_max = ss.mesh_max;
                for (const Peak &pk : ss.peaks) ss.continuous_max = std::fmax(ss.continuous_max, pk.value);
                if (ss.continuous_max - ss.level > s.tol) resolved = false;
            }
        } else {
            resolved = false;
        }

        bool last = resolved || not_finite || r.status != Status::Success ||
                    round >= dopt.max_rounds || iterations >= options.max_iterations;
        if (!last) {
            for (std::size_t k = 0; k < c.sets.size(); ++k)
                refine(c.sets[k], searches[k], dopt.drop_after);
            continue;
        }

        // The result: the last round's, with the sets' reports and the
        // counts of every round.
        for (std::size_t k = 0; k < c.sets.size(); ++k) {
            const SetState &s = c.sets[k];
            const SetSearch &ss = searches[k];
            DomainSetResult dr;
            dr.group = s.group;
            dr.set = s.index;
            dr.dimension = s.d;
            dr.mesh = s.mesh;
            dr.tolerance = s.tol;
            dr.evaluations = s.evaluations;
            dr.gradients = s.gradients;
            if (r.has_point()) {
                dr.mesh_maximum = ss.mesh_max;
                dr.continuous_maximum = ss.continuous_max;
                dr.violation = std::fmax(0.0, ss.continuous_max - ss.level);
                dr.resolved = !not_finite && dr.violation <= s.tol;
            } else {
                dr.mesh_maximum = dr.continuous_maximum = dr.violation = nan_value;
            }
            r.domain_sets.push_back(std::move(dr));
        }
        for (Group g : all_groups) {
            if (c.groups[static_cast<int>(g)].sets.empty()) {
                r.evaluations[g] = plain_counts[g];
            } else {
                r.evaluations[g] = c.counts[g];
                r.evaluations[g].difference_gradients += inner_differences[g];
            }
        }
        r.iterations = iterations;
        Status final_status = r.status;
        if (not_finite && r.has_point()) final_status = Status::NotFinite;
        else if (r.status == Status::Success && !resolved)
            final_status = iterations >= options.max_iterations ? Status::MaxIterations
                                                                : Status::SetNotResolved;
        if (final_status != Status::Success) {
            r.bound_multipliers.clear();
            r.multipliers = PerGroup<GroupValues>{};
        }
        r.status = final_status;
        return r;
    }
}

} // namespace korva::detail
