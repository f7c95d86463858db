// The final optimality check of a solve of the C++ interface: at the point
// the solve returns, fresh gradients (central differences for a group whose
// gradients come from differences), multipliers from a least-distance
// subproblem, and from them the optimality residual and the constraint
// violation in the units of the problem's own functions.
#ifndef KORVA_MODERN_FINAL_CHECK_H
#define KORVA_MODERN_FINAL_CHECK_H

#include <cstddef>
#include <vector>

#include <korva/korva.hpp>

#include "evaluator.h"

namespace korva::detail {

// Multipliers in the layout of Result: of the bounds, and of every function
// by group.
struct Multipliers {
    std::vector<double> bounds;
    PerGroup<std::vector<double>> functions;
};

struct CheckInput {
    const Problem *problem = nullptr;
    bool max_abs = false;
    const double *x = nullptr;
    // The bounds of the variables as the user gave them (infinite when
    // absent) and as the engine got them (absent ones as -/+infbnd).
    const double *lower = nullptr, *upper = nullptr;
    const double *engine_lower = nullptr, *engine_upper = nullptr;
    double infbnd = 1.0e10;
    double fd_step = 1.0e-8;  // Options::fd_step: the solve's forward differences
    // The plain values of every function of each group at x.
    PerGroup<const double *> values{};
    GroupEvaluator *eval[group_count] = {};
    // The method's own multipliers at x (on its normal termination), whose
    // residual is computed as well; null when there are none.
    const Multipliers *engine_multipliers = nullptr;
};

struct CheckOutcome {
    // max(‖∇L‖∞, μ_j (F − f_j), λ_k (−g_k), |μ_x,i| · distance to its bound)
    // for the better of the check's multipliers and the method's.
    double residual = 0.0;
    bool engine_multipliers_used = false;
    // Largest of the bound violations, max(g_k, 0) and |h_k|.
    double violation = 0.0;
    // Σ|h_k| over the nonlinear equalities.
    double equality_sum = 0.0;
    // ‖Σ μ_j ∇f_j‖∞, the scale of the default certification threshold.
    double objective_gradient = 0.0;
    // The error of the solve's forward differences in ∇L, estimated from
    // the check's second differences: ‖Σ |m_r| e_r‖∞ over the functions
    // whose gradients come from differences, e_r,i = δ_i |∂²f_r/∂x_i²| / 2
    // + 2^-50 |f_r| / δ_i for the forward step δ_i. 0 without differences.
    double difference_error = 0.0;
    // The check's own multipliers, in the layout of Result (bounds; every
    // function by group, 0 where none).
    std::vector<double> bound_multipliers;
    PerGroup<std::vector<double>> multipliers;
};

// Largest constraint violation at x from the values alone.
double constraint_violation(const CheckInput &in);

// The whole check. Needs objectives (without them every feasible point is
// optimal). The callbacks' exceptions propagate.
CheckOutcome final_check(const CheckInput &in);

} // namespace korva::detail

#endif
