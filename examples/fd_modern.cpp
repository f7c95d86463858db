// Gradients by forward differences through the C++ interface: no gradient
// callbacks at all (the problem of fd_example.c, Rosen and Suzuki's HS43;
// optimum -44 at (0, 1, 2, -1)).
//
//   minimise   x1^2 + x2^2 + 2 x3^2 + x4^2 - 5 x1 - 5 x2 - 21 x3 + 7 x4
//   subject to three convex quadratic inequalities g_k(x) <= 0
//
// The constraints come as one vector callback, evaluated once per point.
#include <cstdio>

#include <korva/korva.hpp>

int main()
{
    korva::Problem p(4);
    p.objectives().add_functions(1).set_value([](std::size_t, const korva::Point &x) {
        return x[0] * x[0] + x[1] * x[1] + 2.0 * x[2] * x[2] + x[3] * x[3] - 5.0 * x[0] -
               5.0 * x[1] - 21.0 * x[2] + 7.0 * x[3];
    });
    p.nonlinear_inequalities().add_functions(3).set_values(
        [](const korva::Point &x, korva::Span<double> g) {
            double s = x[0] * x[0], t = x[1] * x[1], u = x[2] * x[2], v = x[3] * x[3];
            g[0] = s + t + u + v + x[0] - x[1] + x[2] - x[3] - 8.0;
            g[1] = s + 2.0 * t + u + 2.0 * v - x[0] - x[3] - 10.0;
            g[2] = 2.0 * s + t + u + 2.0 * x[0] - x[1] - x[3] - 5.0;
        });

    korva::Options opt;
    opt.eps = 1e-6;
    opt.print_level = 1;
    korva::Result r = korva::solve(p, opt);
    std::printf("fd_modern: x = (%.6f, %.6f, %.6f, %.6f), objective = %.8f, %s\n", r.x[0], r.x[1],
                r.x[2], r.x[3], r.max_objective(),
                std::string(korva::to_string(r.status)).c_str());
    std::printf("fd_modern: %zu objective values, %zu difference gradients\n",
                r.evaluations.objectives.values, r.evaluations.objectives.difference_gradients);
    return r.ok() ? 0 : 1;
}
