// The classic problem tables as korva::Problem, and bit-for-bit comparison
// of a korva::Result with the classic entry's outcome. Header-only: only the
// tests of the C++ interface include it.
#ifndef KORVA_TEST_MODERN_TABLES_H
#define KORVA_TEST_MODERN_TABLES_H

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <korva/korva.hpp>

#include "classic_bridge.h"

enum class callback_form { per_index, vector };

// Engine number (1-based, classic numbering) of function 0 of each group,
// minus one.
inline korva::PerGroup<int> classic_offsets(const classic::problem &p)
{
    korva::PerGroup<int> off;
    off.objectives = 0;
    off.nonlinear_inequalities = 0;
    off.linear_inequalities = p.nnl_expanded();
    off.nonlinear_equalities = p.nineq_expanded();
    off.linear_equalities = p.nineq_expanded() + p.neqn;
    return off;
}

// The classic problem as a korva::Problem with the very same callbacks.
// Without gradients the library's forward differences stand in. With calls,
// the callbacks count their calls there (values and gradients per group).
inline korva::Problem modern_problem(const classic::problem &p, callback_form form,
                                     bool gradients = true,
                                     korva::PerGroup<korva::Evaluations> *calls = nullptr)
{
    using korva::Group;
    korva::Problem m(static_cast<std::size_t>(p.nparam));
    const int n = p.nparam;
    const korva::PerGroup<int> off = classic_offsets(p);
    const int *mesh = p.nmesh.data();
    auto add = [&](Group g, int functions, int sets) {
        m.group(g).add_functions(static_cast<std::size_t>(functions));
        for (int s = 0; s < sets; ++s) m.group(g).add_set(static_cast<std::size_t>(*mesh++));
    };
    add(Group::Objectives, p.nf - p.nfsip, p.nfsip);
    add(Group::NonlinearInequalities, p.nnl - p.ncsrn, p.ncsrn);
    add(Group::LinearInequalities, p.nineq - p.nnl - p.ncsrl, p.ncsrl);
    add(Group::NonlinearEqualities, p.neqn, 0);
    add(Group::LinearEqualities, p.neq - p.neqn, 0);
    for (Group g : korva::all_groups) {
        korva::FunctionGroup &fg = m.group(g);
        if (fg.empty()) continue;
        classic::value_fn fun = g == Group::Objectives ? p.objfun : p.confun;
        classic::grad_fn grad = g == Group::Objectives ? p.objgrad : p.congrad;
        int base = off[g];
        void *ud = p.userdata();
        std::shared_ptr<void> keep = p.data;  // the callbacks keep userdata alive
        korva::Evaluations *count = calls ? &(*calls)[g] : nullptr;
        if (form == callback_form::per_index) {
            fg.set_value([=](std::size_t j, const korva::Point &x) {
                (void)keep;
                if (count) count->values++;
                double v;
                fun(n, base + static_cast<int>(j) + 1, const_cast<double *>(x.data()), &v, ud);
                return v;
            });
        } else {
            fg.set_values([=](const korva::Point &x, korva::Span<double> out) {
                (void)keep;
                if (count) count->values++;
                for (std::size_t j = 0; j < out.size(); ++j)
                    fun(n, base + static_cast<int>(j) + 1, const_cast<double *>(x.data()), &out[j],
                        ud);
            });
        }
        if (gradients)
            fg.set_gradient([=](std::size_t j, const korva::Point &x, korva::Span<double> g) {
                (void)keep;
                if (count) count->gradients++;
                grad(n, base + static_cast<int>(j) + 1, const_cast<double *>(x.data()), g.data(),
                     fun, ud);
            });
    }
    std::vector<double> lo = p.xlow, hi = p.xupp;
    for (double &b : lo)
        if (b <= -p.infbnd) b = -korva::infinity;
    for (double &b : hi)
        if (b >= p.infbnd) b = korva::infinity;
    m.set_lower_bounds(lo).set_upper_bounds(hi).set_start(p.x0);
    return m;
}

// Options equivalent to the classic arguments.
inline korva::Options modern_options(const classic::problem &p, const classic::settings &s)
{
    korva::Options o = korva::Options::classic();
    int a = s.mode / 100, b = s.mode / 10 % 10, c = s.mode % 10;
    o.objective = c == 1 ? korva::ObjectiveKind::MaxAbs : korva::ObjectiveKind::Max;
    o.line_search = b == 1 ? korva::LineSearch::Nonmonotone : korva::LineSearch::Monotone;
    o.trial_order = static_cast<korva::TrialOrder>(a);
    o.eps = s.eps > 0 ? s.eps : p.eps;
    o.eqtol = s.eqtol;
    o.fd_step = s.fdstep;
    o.max_iterations = s.maxiter > 0 ? s.maxiter : p.maxiter;
    o.print_level = s.iprint % 10;
    o.print_period = s.iprint - s.iprint % 10 > 1 ? s.iprint - s.iprint % 10 : 1;
    o.penalty_limit = p.infbnd;
    return o;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values of every group equal bit for bit.
inline bool same_values(const korva::PerGroup<korva::GroupValues> &a,
                        const korva::PerGroup<korva::GroupValues> &b)
{
    for (korva::Group g : korva::all_groups) {
        if (a[g].size() != b[g].size()) return false;
        if (a[g].size() && std::memcmp(a[g].begin(), b[g].begin(), a[g].size() * sizeof(double)))
            return false;
    }
    return true;
}

// Everything a result holds, bit for bit.
inline bool same_result(const korva::Result &a, const korva::Result &b)
{
    if (a.status != b.status || a.iterations != b.iterations || a.x != b.x ||
        a.bound_multipliers != b.bound_multipliers || !same_bits(a.d0_norm, b.d0_norm) ||
        !same_bits(a.kt_norm, b.kt_norm))
        return false;
    for (korva::Group g : korva::all_groups)
        if (a.evaluations[g].values != b.evaluations[g].values ||
            a.evaluations[g].gradients != b.evaluations[g].gradients ||
            a.evaluations[g].difference_gradients != b.evaluations[g].difference_gradients)
            return false;
    return same_values(a.values, b.values) && same_values(a.multipliers, b.multipliers);
}

// First difference of two arrays bit for bit, in words; empty when equal.
inline std::string bit_difference(const char *what, const double *a, const double *b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (!same_bits(a[i], b[i])) {
            std::ostringstream s;
            s.precision(17);
            s << what << "[" << i << "]: " << a[i] << " vs " << b[i];
            return s.str();
        }
    }
    return {};
}

// Compares a solve of the C++ interface with the classic entry's outcome:
// status and inform, x, f, g and mult bit for bit. A nonlinear equality is
// compared as the host's h: it must equal h evaluated at the returned point,
// and the classic g must be +h or -h. Returns the first difference, empty
// when there is none.
inline std::string compare_with_classic(const classic::problem &p, const classic::outcome &c,
                                        const korva::Result &r)
{
    using korva::Group;
    if (static_cast<int>(r.status) != c.inform)
        return "status " + std::to_string(static_cast<int>(r.status)) + " vs inform " +
               std::to_string(c.inform);
    const bool written = c.inform == 0 || (c.inform >= 3 && c.inform <= 6) || c.inform == 8 ||
                         c.inform == 9;
    if (!written) return r.has_point() ? "a point is returned although none was written" : "";
    if (r.x.size() != c.x.size()) return "x has another size";
    std::string d = bit_difference("x", r.x.data(), c.x.data(), c.x.size());
    if (!d.empty()) return d;
    if (r.values.objectives.size() != c.f.size()) return "f has another size";
    d = bit_difference("f", r.values.objectives.begin(), c.f.data(), c.f.size());
    if (!d.empty()) return d;
    korva::PerGroup<int> off = classic_offsets(p);
    for (Group g : korva::all_groups) {
        if (g == Group::Objectives) continue;
        const korva::GroupValues &v = r.values[g];
        const double *cg = c.g.data() + off[g];
        if (g != Group::NonlinearEqualities) {
            d = bit_difference(std::string(korva::to_string(g)).c_str(), v.begin(), cg, v.size());
            if (!d.empty()) return d;
            continue;
        }
        for (std::size_t k = 0; k < v.size(); ++k) {
            double h;
            p.confun(p.nparam, off[g] + static_cast<int>(k) + 1, const_cast<double *>(c.x.data()),
                     &h, p.userdata());
            if (!same_bits(v[k], h)) return "nonlinear equality " + std::to_string(k) + " is not h(x)";
            if (!same_bits(v[k], cg[k]) && !same_bits(-v[k], cg[k]))
                return "nonlinear equality " + std::to_string(k) + " is not +-g";
        }
    }
    if (c.inform != 0) return r.has_multipliers() ? "multipliers although not written" : "";
    if (!r.has_multipliers()) return "no multipliers";
    const int n = p.nparam, ncon = p.ncon();
    d = bit_difference("bound multiplier", r.bound_multipliers.data(), c.mult.data(), n);
    if (!d.empty()) return d;
    for (Group g : korva::all_groups) {
        const korva::GroupValues &v = r.multipliers[g];
        const double *cm = c.mult.data() + n + (g == Group::Objectives ? ncon : off[g]);
        d = bit_difference((std::string(korva::to_string(g)) + " multiplier").c_str(), v.begin(),
                           cm, v.size());
        if (!d.empty()) return d;
    }
    return {};
}

#endif
