// Forward-difference gradients with the signature of the gradient callbacks.
// The unperturbed value comes from the running solve's fdbase, which the
// solver sets before every gradient request.
#include <cmath>
#include <cstdio>

#include "engine_records.h"

// One forward difference per variable; x is restored exactly afterwards.
// print_steps says whether the perturbations are written to the report.
static void forward_diff(solve_state &st, int nparam, int j, double *x, double *grad, korva_fun fun,
                         void *userdata, int print_steps)
{
    for (int i = 0; i < nparam; i++) {
        // Save the coordinate.
        double xi = x[i];
        // Step size: absolute or relative, whichever is larger, signed like x_i.
        double delta = std::fmax(st.set.fdstep,
                                 st.set.sqrteps * std::fmax(1.0, std::fabs(xi)));
        if (xi < 0.0) delta = -delta;
        // Report the perturbation.
        if (print_steps) {
            if (i == 0)
                fprintf(st.set.outfile, "\tdelta(i)\t %22.14f\n", delta);
            else
                fprintf(st.set.outfile, "\t\t\t %22.14f\n", delta);
        }
        // Perturb x_i.
        x[i] = xi + delta;
        mark_new_point();
        // Value at the perturbed point.
        fun(nparam, j, x, &grad[i], userdata);
        // Forward-difference quotient.
        grad[i] = (grad[i] - st.work.fdbase) / delta;
        // Restore x_i.
        x[i] = xi;
        mark_new_point();
    }
}

// The state of the solve that asked for the gradient. Called outside a
// solve, the routines take the function's value at x as the base and the
// relative step alone.
static solve_state *fd_state(solve_state &standalone, int nparam, int j, double *x,
                             korva_fun fun, void *userdata)
{
    solve_state *st = running_solve();
    if (st != nullptr) return st;
    standalone = solve_state{};
    standalone.set.epsmac = std::ldexp(1.0, -51);
    standalone.set.sqrteps = std::sqrt(standalone.set.epsmac);
    standalone.set.outfile = stdout;
    fun(nparam, j, x, &standalone.work.fdbase, userdata);
    return &standalone;
}

KORVA_API void grobfd(int nparam, int j, double *x, double *gradf, korva_fun objfun,
                      void *userdata)
{
    solve_state standalone;
    solve_state &st = *fd_state(standalone, nparam, j, x, objfun, userdata);
    int print_steps = st.flag.fdprinted != 1 && j == 1 && st.set.plevel >= 3;
    forward_diff(st, nparam, j, x, gradf, objfun, userdata, print_steps);
}

KORVA_API void grcnfd(int nparam, int j, double *x, double *gradg, korva_fun confun,
                      void *userdata)
{
    solve_state standalone;
    solve_state &st = *fd_state(standalone, nparam, j, x, confun, userdata);
    int print_steps = j == 1 && st.set.plevel >= 3;
    forward_diff(st, nparam, j, x, gradg, confun, userdata, print_steps);
    if (print_steps && nparam > 0) st.flag.fdprinted = 1;
}
