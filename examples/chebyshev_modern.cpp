// Best uniform approximation of exp(t) on a grid of [-1, 1] by a polynomial
// of degree 4, through the C++ interface:
//
//   minimise over c   max_i | c0 + c1 t_i + ... + c4 t_i^4 - exp(t_i) |
//
// The errors at the MESH grid points form one objective set; the solver
// works on the points near the current maxima only.
#include <cmath>
#include <cstdio>

#include <korva/korva.hpp>

int main()
{
    constexpr int degree = 4, mesh = 2001;
    auto t = [](std::size_t i) { return -1.0 + 2.0 * static_cast<double>(i) / (mesh - 1); };

    korva::Problem p(degree + 1);
    p.objectives()
        .add_set(mesh)
        .set_value([&](std::size_t i, const korva::Point &c) {
            double s = 0.0;
            for (std::size_t k = c.size(); k-- > 0;) s = s * t(i) + c[k];
            return s - std::exp(t(i));
        })
        .set_gradient([&](std::size_t i, const korva::Point &, korva::Span<double> g) {
            double tk = 1.0;
            for (double &gk : g) gk = tk, tk *= t(i);
        });
    p.set_start({1.0, 1.0, 0.0, 0.0, 0.0});  // Taylor's 1 + t

    korva::Options opt;
    opt.objective = korva::ObjectiveKind::MaxAbs;
    opt.eps = opt.eqtol = 1e-10;
    opt.max_iterations = 100;
    opt.print_level = 1;
    korva::Result r = korva::solve(p, opt);

    std::printf("chebyshev_modern: %s, max error = %.10e, c = (", r.ok() ? "solved" : "failed",
                r.max_objective(true));
    for (std::size_t k = 0; k < r.x.size(); ++k) std::printf("%s%.10f", k ? ", " : "", r.x[k]);
    std::printf(")\n");
    return r.ok() ? 0 : 1;
}
