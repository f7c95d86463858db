// A minimax problem through the C++ interface:
//
//   minimise   max { x1^2 + x2^4,  (2 - x1)^2 + (2 - x2)^2,  2 exp(x2 - x1) }
//   subject to x1^2 + x2^2 <= 2
//
// The objectives are Charalambous and Bandler's CB2; the disc cuts off their
// unconstrained minimax point, and the solution is (1, 1), where all three
// objectives equal 2 and the constraint is active. The objectives come as
// one vector callback; the constraint's gradient is left to the library's
// forward differences. Instead of the library's report, an observer prints
// one line per iteration.
#include <cmath>
#include <cstdio>
#include <string>

#include <korva/korva.hpp>

int main()
{
    korva::Problem p(2);
    p.objectives()
        .add_functions(3)
        .set_values([](const korva::Point &x, korva::Span<double> f) {
            f[0] = x[0] * x[0] + std::pow(x[1], 4.0);
            f[1] = (2.0 - x[0]) * (2.0 - x[0]) + (2.0 - x[1]) * (2.0 - x[1]);
            f[2] = 2.0 * std::exp(x[1] - x[0]);
        })
        .set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
            switch (j) {
            case 0: g[0] = 2.0 * x[0], g[1] = 4.0 * std::pow(x[1], 3.0); break;
            case 1: g[0] = -2.0 * (2.0 - x[0]), g[1] = -2.0 * (2.0 - x[1]); break;
            default: g[0] = -2.0 * std::exp(x[1] - x[0]), g[1] = -g[0]; break;
            }
        });
    p.nonlinear_inequalities().add_functions(1).set_value(
        [](std::size_t, const korva::Point &x) { return x[0] * x[0] + x[1] * x[1] - 2.0; });
    p.set_start({1.0, -0.1});

    korva::Options opt;
    opt.observer = [](const korva::Progress &q) {
        std::printf("iteration %2d: x = (%.8f, %.8f), max f = %.10f, step %g\n", q.iteration,
                    q.x[0], q.x[1], q.max_objective, q.step);
        return korva::Control::Continue;
    };
    korva::Result r = korva::solve(p, opt);

    std::printf("minimax_modern: x = (%.10f, %.10f), objective = %.10f, %s\n", r.x[0], r.x[1],
                r.max_objective(), std::string(r.message()).c_str());
    std::printf("multipliers: objectives (%.6f, %.6f, %.6f), disc %.6f\n",
                r.multipliers.objectives[0], r.multipliers.objectives[1],
                r.multipliers.objectives[2], r.multipliers.nonlinear_inequalities[0]);
    return r.ok() ? 0 : 1;
}
