/*
 * Gradients by forward differences: the host supplies only function values
 * and passes the library's grobfd and grcnfd as gradient callbacks.
 *
 *   minimise   x1^2 + x2^2 + 2 x3^2 + x4^2 - 5 x1 - 5 x2 - 21 x3 + 7 x4
 *   subject to three convex quadratic inequalities
 *
 * (Rosen and Suzuki's problem, HS43; optimum -44 at (0, 1, 2, -1).)
 */
#include <stdio.h>

#include "korva.h"

static void objfun(int nparam, int j, double *x, double *fj, void *userdata)
{
    (void)nparam;
    (void)j;
    (void)userdata;
    *fj = x[0] * x[0] + x[1] * x[1] + 2.0 * x[2] * x[2] + x[3] * x[3] - 5.0 * x[0] - 5.0 * x[1] -
          21.0 * x[2] + 7.0 * x[3];
}

static void confun(int nparam, int j, double *x, double *gj, void *userdata)
{
    (void)nparam;
    (void)userdata;
    double s = x[0] * x[0], t = x[1] * x[1], u = x[2] * x[2], v = x[3] * x[3];
    switch (j) {
    case 1: *gj = s + t + u + v + x[0] - x[1] + x[2] - x[3] - 8.0; break;
    case 2: *gj = s + 2.0 * t + u + 2.0 * v - x[0] - x[3] - 10.0; break;
    default: *gj = 2.0 * s + t + u + 2.0 * x[0] - x[1] - x[3] - 5.0; break;
    }
}

int main(void)
{
    enum { nparam = 4, nf = 1, nineq = 3, neq = 0 };
    int nmesh[1] = {0};
    double bigbnd = 1.0e10;
    double xlow[nparam] = {-bigbnd, -bigbnd, -bigbnd, -bigbnd};
    double xupp[nparam] = {bigbnd, bigbnd, bigbnd, bigbnd};
    double x[nparam] = {0.0, 0.0, 0.0, 0.0};
    double f[nf], g[nineq + neq], mult[nparam + nf + nineq + neq];
    int inform = 0;

    korva(nparam, nf, 0, /* nnl */ 3, nineq, /* neqn */ 0, neq, 0, 0, nmesh,
          /* mode */ 100, /* iprint */ 1, /* maxiter */ 200, &inform, bigbnd,
          /* eps */ 1.0e-6, /* eqtol */ 0.0, /* fdstep */ 0.0, xlow, xupp, x, f, g, mult,
          objfun, confun, grobfd, grcnfd, NULL);

    printf("fd_example: x = (%.6f, %.6f, %.6f, %.6f), objective = %.8f, inform = %d\n", x[0],
           x[1], x[2], x[3], f[0], inform);
    return inform == 0 ? 0 : 1;
}
