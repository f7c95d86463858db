/*
 * Translates one classic argument block into a korva::Problem, solves it and copies the result
 * back into the caller's arrays. The classic counts take a set as one function, while callbacks
 * and results are numbered by mesh point, so the counts are expanded before the groups are added.
 * The groups share one cursor into the mesh sizes, which fixes the order of the add_group calls.
 * The iteration count is kept per thread for default_iterations().
 */
#include "default_caller.h"

#include <algorithm>
#include <cstddef>

#include <korva/korva.hpp>

namespace {

// Adds `functions` ordinary functions and `sets` sets (sizes from *mesh) to
// group g; the callbacks see the engine's numbers base + 1, base + 2, ...
void add_group(korva::Problem &p, korva::Group g, int functions, int sets, const int *&mesh,
               int base, korva_fun fun, korva_grad grad, void *ud)
{
    korva::FunctionGroup &fg = p.group(g);
    fg.add_functions(static_cast<std::size_t>(functions));
    for (int s = 0; s < sets; ++s) fg.add_set(static_cast<std::size_t>(*mesh++));
    if (fg.empty()) return;
    const int n = static_cast<int>(p.num_variables());
    // Captures by value, since the solve calls this after add_group has returned. j counts from 0
    // within the group: with base 202, j = 0 calls fun with number 203. The const_cast only fits
    // the classic signature; fun must not write to x.
    fg.set_value([=](std::size_t j, const korva::Point &x) {
        double v = 0.0;
        fun(n, base + static_cast<int>(j) + 1, const_cast<double *>(x.data()), &v, ud);
        return v;
    });
    if (grad)
        fg.set_gradient([=](std::size_t j, const korva::Point &x, korva::Span<double> out) {
            grad(n, base + static_cast<int>(j) + 1, const_cast<double *>(x.data()), out.data(),
                 fun, ud);
        });
}

thread_local int last_iterations = 0;

} // namespace

int default_iterations() { return last_iterations; }

int call_default(const korva_args &a)
{
    using korva::Group;
    korva::Problem p(static_cast<std::size_t>(a.nparam));
    const int *mesh = a.nmesh;
    int mesh_total[3] = {0, 0, 0};  // points of the objective, nonlinear and linear sets
    {
        // Walks the sizes with its own pointer, because mesh must still be at the start for
        // add_group.
        const int *m = a.nmesh;
        for (int s = 0; s < a.nfsip; ++s) mesh_total[0] += *m++;
        for (int s = 0; s < a.ncsrn; ++s) mesh_total[1] += *m++;
        for (int s = 0; s < a.ncsrl; ++s) mesh_total[2] += *m++;
    }
    // Each set leaves the count as one function and returns as its points: nnl = 3 with one set of
    // 200 points gives 3 - 1 + 200 = 202, so linear inequalities start at 203.
    const int nnl = a.nnl - a.ncsrn + mesh_total[1];
    const int nineq = nnl + (a.nineq - a.nnl) - a.ncsrl + mesh_total[2];
    add_group(p, Group::Objectives, a.nf - a.nfsip, a.nfsip, mesh, 0, a.objfun, a.objgrad,
              a.userdata);
    add_group(p, Group::NonlinearInequalities, a.nnl - a.ncsrn, a.ncsrn, mesh, 0, a.confun,
              a.congrad, a.userdata);
    add_group(p, Group::LinearInequalities, a.nineq - a.nnl - a.ncsrl, a.ncsrl, mesh, nnl,
              a.confun, a.congrad, a.userdata);
    // Never dereferenced, as both equality groups have no sets.
    const int *none = nullptr;
    add_group(p, Group::NonlinearEqualities, a.neqn, 0, none, nineq, a.confun, a.congrad,
              a.userdata);
    add_group(p, Group::LinearEqualities, a.neq - a.neqn, 0, none, nineq + a.neqn, a.confun,
              a.congrad, a.userdata);
    const std::size_t n = static_cast<std::size_t>(a.nparam);
    std::vector<double> lo(a.xlow, a.xlow + n), hi(a.xupp, a.xupp + n);
    for (double &b : lo)
        if (b <= -a.infbnd) b = -korva::infinity;
    for (double &b : hi)
        if (b >= a.infbnd) b = korva::infinity;
    p.set_lower_bounds(lo).set_upper_bounds(hi).set_start(std::vector<double>(a.x, a.x + n));

    korva::Options o;
    o.objective = a.mode % 10 == 1 ? korva::ObjectiveKind::MaxAbs : korva::ObjectiveKind::Max;
    o.trial_order = static_cast<korva::TrialOrder>(a.mode / 100 == 2 ? 2 : 1);
    o.max_iterations = a.maxiter;
    o.eps = a.eps;
    o.eqtol = a.eqtol;
    o.fd_step = a.fdstep;
    o.print_level = a.iprint % 10;
    // iprint 23 gives level 3 and period 20; below 10 the period is 1.
    o.print_period = a.iprint >= 10 ? a.iprint - a.iprint % 10 : 1;
    o.penalty_limit = a.infbnd;
    korva::Result r = korva::solve(p, o);
    last_iterations = r.iterations;

    // Without a point, x, f and g keep the caller's values.
    if (r.has_point()) {
        std::copy(r.x.begin(), r.x.end(), a.x);
        std::copy(r.values.objectives.begin(), r.values.objectives.end(), a.f);
        double *g = a.g;
        for (Group grp : korva::all_groups) {
            if (grp == Group::Objectives) continue;
            g = std::copy(r.values[grp].begin(), r.values[grp].end(), g);
        }
    }
    if (r.has_multipliers()) {
        // Layout: bounds, then constraints in all_groups order, objectives last.
        double *m = std::copy(r.bound_multipliers.begin(), r.bound_multipliers.end(), a.mult);
        for (Group grp : korva::all_groups) {
            if (grp == Group::Objectives) continue;
            m = std::copy(r.multipliers[grp].begin(), r.multipliers[grp].end(), m);
        }
        std::copy(r.multipliers.objectives.begin(), r.multipliers.objectives.end(), m);
    }
    return static_cast<int>(r.status);
}
