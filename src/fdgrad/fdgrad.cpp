// Forward-difference gradients with the signature of the gradient callbacks.
// The unperturbed value comes from solver_state.fdbase, which the solver sets
// before every gradient request.
#include <cmath>
#include <cstdio>

#include "korva_internal.h"

// One forward difference per variable; x is restored exactly afterwards.
// print_steps says whether the perturbations are written to the report.
static void forward_diff(int nparam, int j, double *x, double *grad, korva_fun fun,
                         void *userdata, int print_steps)
{
    for (int i = 0; i < nparam; i++) {
        // 1.
        double xi = x[i];
        // 2.
        double delta = std::fmax(solver_state.fdstep,
                                 solver_state.sqrteps * std::fmax(1.0, std::fabs(xi)));
        if (xi < 0.0) delta = -delta;
        // 3.
        if (print_steps) {
            if (i == 0)
                fprintf(solver_state.outfile, "\tdelta(i)\t %22.14f\n", delta);
            else
                fprintf(solver_state.outfile, "\t\t\t %22.14f\n", delta);
        }
        // 4.
        x[i] = xi + delta;
        x_is_new = 1;
        // 5.
        fun(nparam, j, x, &grad[i], userdata);
        // 6.
        grad[i] = (grad[i] - solver_state.fdbase) / delta;
        // 7.
        x[i] = xi;
        x_is_new = 1;
    }
}

KORVA_API void grobfd(int nparam, int j, double *x, double *gradf, korva_fun objfun,
                      void *userdata)
{
    int print_steps = solver_state.fdprinted != 1 && j == 1 && solver_state.plevel >= 3;
    forward_diff(nparam, j, x, gradf, objfun, userdata, print_steps);
}

KORVA_API void grcnfd(int nparam, int j, double *x, double *gradg, korva_fun confun,
                      void *userdata)
{
    int print_steps = j == 1 && solver_state.plevel >= 3;
    forward_diff(nparam, j, x, gradg, confun, userdata, print_steps);
    if (print_steps && nparam > 0) solver_state.fdprinted = 1;
}
