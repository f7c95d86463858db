#include "final_check.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qp_solve.h"

namespace korva::detail {

namespace {

struct Residual {
    double value = 0.0;
    double objective_gradient = 0.0;  // ‖Σ μ_j ∇f_j‖∞
    double difference_error = 0.0;    // CheckOutcome::difference_error
};

// One row of the check's subproblem: a function of a group, with the sign
// it enters with (-1 for the second row of a MaxAbs objective).
struct Row {
    Group group;
    std::size_t index;
    double sign;
    const double *grad;  // ∇f of the function (without the sign)
};

bool is_equality(Group g)
{
    return g == Group::NonlinearEqualities || g == Group::LinearEqualities;
}

// Functions of group g the check includes: every ordinary function, and the
// points of a set whose value is within `margin` of `level` (objectives:
// value >= level - margin; inequalities: value >= -margin). A mesh point
// further away gets a zero multiplier, which keeps the residual a valid
// bound; only the work of the check depends on the choice.
std::vector<std::size_t> selected(const FunctionGroup &fg, const double *v, bool max_abs,
                                  double level, double margin)
{
    std::vector<std::size_t> rows;
    for (std::size_t j = 0; j < fg.size(); ++j) {
        if (j < fg.functions()) {
            rows.push_back(j);
            continue;
        }
        double s = max_abs ? std::fabs(v[j]) : v[j];
        if (s >= level - margin) rows.push_back(j);
    }
    return rows;
}

// The residual of the multipliers m at x: the largest of ‖∇L‖∞,
// μ_j·(F − f_j) (|μ_j|·(F − |f_j|) with MaxAbs), λ_k·(−g_k), |μ_x,i| times
// the distance to its bound, and the amounts by which m breaks its sign
// conditions (μ_j >= 0 with Max, λ_k >= 0, Σ_j μ_j = 1 with Max). A function
// outside `picked` must have a zero multiplier (otherwise the residual is
// infinite: its gradient is not known here).
Residual residual_of(const CheckInput &in, double F, const PerGroup<std::vector<std::size_t>> &picked,
                     const PerGroup<std::vector<double>> &grads,
                     const PerGroup<std::vector<double>> &curv, const Multipliers &m)
{
    const Problem &p = *in.problem;
    const std::size_t n = p.num_variables();
    constexpr double inf = std::numeric_limits<double>::infinity();
    Residual res;
    if (m.bounds.size() != n) return {inf, 0.0};
    std::vector<double> gradL(m.bounds), gradF(n, 0.0), fderr(n, 0.0), delta(n);
    for (std::size_t i = 0; i < n; ++i) delta[i] = std::fabs(fd_delta(in.x[i], in.fd_step));
    double worst = 0.0;
    for (Group g : all_groups) {
        const std::vector<double> &mg = m.functions[g];
        const std::size_t size = p.group(g).size();
        if (mg.size() != size) return {inf, 0.0};
        const double *v = in.values[g];
        double msum = 0.0;
        std::vector<unsigned char> known(size, 0);
        for (std::size_t r = 0; r < picked[g].size(); ++r) {
            const std::size_t j = picked[g][r];
            known[j] = 1;
            const double mu = mg[j];
            if (mu == 0.0) continue;
            const double *gr = grads[g].data() + r * n;
            for (std::size_t i = 0; i < n; ++i) {
                gradL[i] += mu * gr[i];
                if (g == Group::Objectives) gradF[i] += mu * gr[i];
            }
            if (!curv[g].empty()) {
                const double *cr = curv[g].data() + r * n;
                for (std::size_t i = 0; i < n; ++i)
                    fderr[i] += std::fabs(mu) * (0.5 * delta[i] * cr[i] +
                                                 2.0 * epsmac * std::fabs(v[j]) / delta[i]);
            }
        }
        for (std::size_t j = 0; j < size; ++j) {
            const double mu = mg[j];
            if (mu == 0.0) continue;
            if (!known[j] || !std::isfinite(mu)) return {inf, 0.0};
            if (g == Group::Objectives) {
                if (in.max_abs) {
                    worst = std::fmax(worst, std::fabs(mu) * (F - std::fabs(v[j])));
                    msum += std::fabs(mu);
                } else {
                    worst = std::fmax(worst, std::fmax(mu, 0.0) * (F - v[j]));
                    worst = std::fmax(worst, -mu);
                    msum += mu;
                }
            } else if (!is_equality(g)) {
                worst = std::fmax(worst, std::fmax(mu, 0.0) * std::fmax(0.0, -v[j]));
                worst = std::fmax(worst, -mu);
            }
        }
        if (g == Group::Objectives && size > 0) worst = std::fmax(worst, std::fabs(msum - 1.0));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double b = m.bounds[i];
        if (b == 0.0) continue;
        const double gap = b < 0 ? in.x[i] - in.lower[i] : in.upper[i] - in.x[i];
        worst = std::fmax(worst, std::fabs(b) * std::fabs(gap));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(gradL[i])) return {inf, 0.0};
        worst = std::fmax(worst, std::fabs(gradL[i]));
        res.objective_gradient = std::fmax(res.objective_gradient, std::fabs(gradF[i]));
        res.difference_error = std::fmax(res.difference_error, fderr[i]);
    }
    res.value = worst;
    return res;
}

} // namespace

double constraint_violation(const CheckInput &in)
{
    const Problem &p = *in.problem;
    const std::size_t n = p.num_variables();
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        worst = std::fmax(worst, std::fmax(in.lower[i] - in.x[i], in.x[i] - in.upper[i]));
    for (Group g : all_groups) {
        if (g == Group::Objectives) continue;
        const double *v = in.values[g];
        for (std::size_t k = 0; k < p.group(g).size(); ++k) {
            double e = is_equality(g) ? std::fabs(v[k]) : v[k];
            if (std::isnan(e)) return e;
            worst = std::fmax(worst, e);
        }
    }
    return worst;
}

CheckOutcome final_check(const CheckInput &in)
{
    const Problem &p = *in.problem;
    const std::size_t n = p.num_variables();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    CheckOutcome out;
    out.violation = constraint_violation(in);
    for (std::size_t k = 0; k < p.nonlinear_equalities().size(); ++k)
        out.equality_sum += std::fabs(in.values.nonlinear_equalities[k]);

    // The largest objective F.
    const double *fv = in.values.objectives;
    const std::size_t nobj = p.objectives().size();
    double F = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < nobj; ++j) F = std::fmax(F, in.max_abs ? std::fabs(fv[j]) : fv[j]);

    // Which functions enter, and their gradients at x.
    PerGroup<std::vector<std::size_t>> picked;
    PerGroup<std::vector<double>> grads, curv;
    for (Group g : all_groups) {
        const FunctionGroup &fg = p.group(g);
        if (fg.empty()) continue;
        const double *v = in.values[g];
        // Mesh points within a thousandth of the spread of their group's
        // values from the active level: the points of each peak.
        if (g == Group::Objectives) {
            double low = F;
            for (std::size_t j = 0; j < fg.size(); ++j)
                low = std::fmin(low, in.max_abs ? std::fabs(v[j]) : v[j]);
            picked[g] = selected(fg, v, in.max_abs, F, 1.0e-3 * (F - low));
        } else if (is_equality(g)) {
            picked[g] = selected(fg, v, false, 0.0, std::numeric_limits<double>::infinity());
        } else {
            double scale = 0.0;
            for (std::size_t k = 0; k < fg.size(); ++k) scale = std::fmax(scale, std::fabs(v[k]));
            picked[g] = selected(fg, v, false, 0.0, 1.0e-3 * scale);
        }
        if (in.engine_multipliers && in.engine_multipliers->functions[g].size() == fg.size()) {
            const std::vector<double> &em = in.engine_multipliers->functions[g];
            std::vector<std::size_t> &pg = picked[g];
            for (std::size_t j = 0; j < fg.size(); ++j)
                if (em[j] != 0.0 && !std::binary_search(pg.begin(), pg.end(), j))
                    pg.insert(std::upper_bound(pg.begin(), pg.end(), j), j);
        }
        std::vector<double> &G = grads[g];
        G.assign(picked[g].size() * n, nan);
        GroupEvaluator &e = *in.eval[static_cast<int>(g)];
        if (e.uses_differences()) {
            curv[g].assign(G.size(), 0.0);
            e.central_gradients(picked[g], in.x, v, in.lower, in.upper, G.data(), curv[g].data());
        } else {
            for (std::size_t r = 0; r < picked[g].size(); ++r)
                e.gradient(picked[g][r], in.x, G.data() + r * n);
        }
        // A gradient that is not finite leaves nothing to certify.
        for (double e : G)
            if (!std::isfinite(e)) {
                out.residual = nan;
                return out;
            }
    }

    // Rows of the subproblem: equalities first (the QP solver's order),
    // then inequalities, then objectives (both signs with MaxAbs).
    std::vector<Row> rows;
    for (Group g : {Group::NonlinearEqualities, Group::LinearEqualities, Group::NonlinearInequalities,
                    Group::LinearInequalities, Group::Objectives}) {
        for (std::size_t r = 0; r < picked[g].size(); ++r) {
            const double *gr = grads[g].data() + r * n;
            rows.push_back({g, picked[g][r], 1.0, gr});
            if (g == Group::Objectives && in.max_abs) rows.push_back({g, picked[g][r], -1.0, gr});
        }
    }
    std::size_t neqrows = picked.nonlinear_equalities.size() + picked.linear_equalities.size();

    // The least-distance subproblem in (d, t):
    //     minimise ½‖d‖² + t
    //     subject to h_k + ∇h_k·d = 0, g_k + ∇g_k·d <= 0,
    //                s·f_j − F + s·∇f_j·d <= t, the bounds on x + d.
    // Its optimality conditions give d = −∇L for its multipliers, which
    // satisfy the signs and Σ μ_j = 1 and weigh stationarity against
    // complementarity. Whatever the subproblem returns, the residual below
    // is computed from the multipliers themselves (after projection onto
    // their signs), so it is a bound that does not rely on the subproblem.
    int nrows = static_cast<int>(rows.size()), neq = static_cast<int>(neqrows);
    int nv = static_cast<int>(n) + 1, ldrows = std::max(nrows, 1), ldq = nv;
    int nmults = nrows + 2 * nv;
    int ldwork = (3 * ldq * ldq) / 2 + 10 * ldq + nrows + ldrows + 1;
    int liwork = nv;
    std::vector<double> qmat(std::size_t(ldq) * ldq, 0.0), qlin(nv, 0.0);
    std::vector<double> rowmat(std::size_t(ldrows) * nv, 0.0), rowcst(ldrows, 0.0);
    std::vector<double> lo(nv), hi(nv), sol(nv, 0.0), lam(nmults, 0.0), dwork(ldwork, 0.0);
    std::vector<int> iwork(std::max(liwork, 1), 0);
    for (std::size_t i = 0; i < n; ++i) {
        qmat[i + i * ldq] = 1.0;
        lo[i] = in.engine_lower[i] - in.x[i];
        hi[i] = in.engine_upper[i] - in.x[i];
    }
    qlin[n] = 1.0;
    lo[n] = -in.infbnd;
    hi[n] = in.infbnd;
    for (int j = 0; j < nrows; ++j) {
        const Row &r = rows[j];
        const double value = in.values[r.group][r.index];
        for (std::size_t i = 0; i < n; ++i) {
            double a = r.grad[i];
            if (r.group == Group::Objectives) a = -r.sign * a;
            else if (!is_equality(r.group)) a = -a;
            rowmat[j + i * ldrows] = a;
        }
        if (r.group == Group::Objectives) {
            rowmat[j + n * ldrows] = 1.0;
            rowcst[j] = F - r.sign * value;
        } else {
            rowcst[j] = is_equality(r.group) ? value : -value;
        }
    }
    int qpstat = 0;
    double qptol = epsmac;
    iwork[0] = 1;
    qp_solve(&nrows, &neq, &ldrows, &nv, &ldq, &nmults, qmat.data(), qlin.data(), rowmat.data(),
             rowcst.data(), lo.data(), hi.data(), sol.data(), lam.data(), &qpstat, dwork.data(),
             &ldwork, iwork.data(), &liwork, &qptol);
    if (qpstat == qp_nospace) lam.assign(lam.size(), 0.0);

    // The subproblem's multipliers in the layout of Result: μ_j >= 0 and
    // summing to 1 (with MaxAbs, λ(f_j) − λ(−f_j)), λ_k >= 0 for
    // inequalities, ν_k = −(row multiplier) for equalities (the row is
    // h + ∇h·d = 0, read as >= 0 by the solver), μ_x,i = upper − lower.
    std::vector<double> w(rows.size());
    double msum = 0.0;
    std::size_t best = rows.size();
    double best_level = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < rows.size(); ++j) {
        double l = std::isfinite(lam[j]) ? lam[j] : 0.0;
        const Row &r = rows[j];
        if (is_equality(r.group)) {
            w[j] = -l;
        } else {
            w[j] = std::fmax(l, 0.0);
            if (r.group == Group::Objectives) {
                msum += w[j];
                double level = r.sign * in.values[r.group][r.index];
                if (level > best_level) {
                    best_level = level;
                    best = j;
                }
            }
        }
    }
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (rows[j].group != Group::Objectives) continue;
        if (msum > 0.0) w[j] /= msum;
        else w[j] = j == best ? 1.0 : 0.0;
    }
    Multipliers mine;
    mine.bounds.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        double l = std::isfinite(in.lower[i]) ? std::fmax(lam[nrows + i], 0.0) : 0.0;
        double u = std::isfinite(in.upper[i]) ? std::fmax(lam[nrows + nv + i], 0.0) : 0.0;
        if (!std::isfinite(l)) l = 0.0;
        if (!std::isfinite(u)) u = 0.0;
        mine.bounds[i] = u - l;
    }
    for (Group g : all_groups) mine.functions[g].assign(p.group(g).size(), 0.0);
    for (std::size_t j = 0; j < rows.size(); ++j)
        mine.functions[rows[j].group][rows[j].index] += rows[j].sign * w[j];

    Residual own = residual_of(in, F, picked, grads, curv, mine);
    out.residual = own.value;
    out.objective_gradient = own.objective_gradient;
    out.difference_error = own.difference_error;
    out.bound_multipliers = std::move(mine.bounds);
    out.multipliers = std::move(mine.functions);
    if (in.engine_multipliers) {
        Residual theirs = residual_of(in, F, picked, grads, curv, *in.engine_multipliers);
        if (theirs.value <= out.residual) {
            out.residual = theirs.value;
            out.objective_gradient = theirs.objective_gradient;
            out.difference_error = theirs.difference_error;
            out.engine_multipliers_used = true;
        }
    }
    return out;
}

} // namespace korva::detail
