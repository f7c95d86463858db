// Small problems for the tests of the C++ interface. Header-only.
#ifndef KORVA_TEST_MODERN_FIXTURES_H
#define KORVA_TEST_MODERN_FIXTURES_H

#include <cmath>
#include <cstddef>

#include <korva/korva.hpp>

// Charalambous and Bandler's three objectives on the disc x1^2 + x2^2 <= 2:
// the solution is (1, 1), where all objectives equal 2 and the disc is
// active.
//   f1 = x1^2 + x2^4, f2 = (2 - x1)^2 + (2 - x2)^2, f3 = 2 exp(x2 - x1)
inline double cb2_value(std::size_t j, const double *x)
{
    switch (j) {
    case 0: return x[0] * x[0] + std::pow(x[1], 4.0);
    case 1: return (2.0 - x[0]) * (2.0 - x[0]) + (2.0 - x[1]) * (2.0 - x[1]);
    default: return 2.0 * std::exp(x[1] - x[0]);
    }
}

inline void cb2_gradient(std::size_t j, const double *x, double *g)
{
    switch (j) {
    case 0:
        g[0] = 2.0 * x[0];
        g[1] = 4.0 * std::pow(x[1], 3.0);
        break;
    case 1:
        g[0] = -2.0 * (2.0 - x[0]);
        g[1] = -2.0 * (2.0 - x[1]);
        break;
    default:
        g[0] = -2.0 * std::exp(x[1] - x[0]);
        g[1] = 2.0 * std::exp(x[1] - x[0]);
        break;
    }
}

inline double disc_value(const double *x) { return x[0] * x[0] + x[1] * x[1] - 2.0; }

// The problem with plain per-index callbacks, started at `start`.
inline korva::Problem cb2_on_disc(double x1 = 1.0, double x2 = -0.1)
{
    korva::Problem p(2);
    p.objectives()
        .add_functions(3)
        .set_value([](std::size_t j, const korva::Point &x) { return cb2_value(j, x.data()); })
        .set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
            cb2_gradient(j, x.data(), g.data());
        });
    p.nonlinear_inequalities()
        .add_functions(1)
        .set_value([](std::size_t, const korva::Point &x) { return disc_value(x.data()); })
        .set_gradient([](std::size_t, const korva::Point &x, korva::Span<double> g) {
            g[0] = 2.0 * x[0];
            g[1] = 2.0 * x[1];
        });
    p.set_start({x1, x2});
    return p;
}

#endif
