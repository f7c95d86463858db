// Three objectives, bounds and one linear constraint through the C++
// interface (the problem of linear_example.c):
//
//   minimise   max { x1^2 + x2^2 + x1 x2 - 1,  sin x1,  -cos x2 }
//   subject to -2 <= x1, x2 <= 2,   x1 + x2 >= 0.5
//
// The start (1, 3) lies outside the bounds; the solver first moves it to the
// nearest point that satisfies the bounds and the linear constraint.
#include <cmath>
#include <cstdio>

#include <korva/korva.hpp>

int main()
{
    korva::Problem p(2);
    p.objectives()
        .add_functions(3)
        .set_value([](std::size_t j, const korva::Point &x) {
            switch (j) {
            case 0: return x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 1.0;
            case 1: return std::sin(x[0]);
            default: return -std::cos(x[1]);
            }
        })
        .set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
            switch (j) {
            case 0: g[0] = 2.0 * x[0] + x[1], g[1] = 2.0 * x[1] + x[0]; break;
            case 1: g[0] = std::cos(x[0]), g[1] = 0.0; break;
            default: g[0] = 0.0, g[1] = std::sin(x[1]); break;
            }
        });
    // g(x) <= 0 form: 0.5 - x1 - x2 <= 0.
    p.linear_inequalities()
        .add_functions(1)
        .set_value([](std::size_t, const korva::Point &x) { return 0.5 - x[0] - x[1]; })
        .set_gradient([](std::size_t, const korva::Point &, korva::Span<double> g) {
            g[0] = g[1] = -1.0;
        });
    p.set_bounds(0, -2.0, 2.0).set_bounds(1, -2.0, 2.0).set_start({1.0, 3.0});

    korva::Options opt;
    opt.line_search = korva::LineSearch::Nonmonotone;
    opt.print_level = 1;
    korva::Result r = korva::solve(p, opt);
    std::printf("linear_modern: x = (%.10f, %.10f), objective = %.10f, %s\n", r.x[0], r.x[1],
                r.max_objective(), std::string(korva::to_string(r.status)).c_str());
    return r.ok() ? 0 : 1;
}
