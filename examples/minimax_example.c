/*
 * A classic minimax problem solved through the shared library.
 *
 *   minimise   max { x1^2 + x2^4,  (2 - x1)^2 + (2 - x2)^2,  2 exp(x2 - x1) }
 *   subject to x1^2 + x2^2 <= 2
 *
 * The three objectives are those of Charalambous and Bandler's CB2 problem.
 * The disc cuts off their unconstrained minimax point (near (1.139, 0.900));
 * the solution is (1, 1), where all three objectives equal 2 and the
 * constraint is active. The library prints its report at print level 1; the
 * program then prints one line of its own.
 */
#include <math.h>
#include <stdio.h>

#include "korva.h"

static void objfun(int nparam, int j, double *x, double *fj, void *userdata)
{
    (void)nparam;
    (void)userdata;
    switch (j) {
    case 1: *fj = x[0] * x[0] + pow(x[1], 4.0); break;
    case 2: *fj = (2.0 - x[0]) * (2.0 - x[0]) + (2.0 - x[1]) * (2.0 - x[1]); break;
    default: *fj = 2.0 * exp(x[1] - x[0]); break;
    }
}

static void objgrad(int nparam, int j, double *x, double *gradf, korva_fun objfun,
                    void *userdata)
{
    (void)nparam;
    (void)objfun;
    (void)userdata;
    switch (j) {
    case 1:
        gradf[0] = 2.0 * x[0];
        gradf[1] = 4.0 * pow(x[1], 3.0);
        break;
    case 2:
        gradf[0] = -2.0 * (2.0 - x[0]);
        gradf[1] = -2.0 * (2.0 - x[1]);
        break;
    default:
        gradf[0] = -2.0 * exp(x[1] - x[0]);
        gradf[1] = 2.0 * exp(x[1] - x[0]);
        break;
    }
}

static void confun(int nparam, int j, double *x, double *gj, void *userdata)
{
    (void)nparam;
    (void)j;
    (void)userdata;
    *gj = x[0] * x[0] + x[1] * x[1] - 2.0;
}

static void congrad(int nparam, int j, double *x, double *gradg, korva_fun confun,
                    void *userdata)
{
    (void)nparam;
    (void)j;
    (void)confun;
    (void)userdata;
    gradg[0] = 2.0 * x[0];
    gradg[1] = 2.0 * x[1];
}

int main(void)
{
    enum { nparam = 2, nf = 3, nineq = 1, neq = 0 };
    int nmesh[1] = {0};
    double bigbnd = 1.0e10;
    double xlow[nparam] = {-bigbnd, -bigbnd};
    double xupp[nparam] = {bigbnd, bigbnd};
    double x[nparam] = {1.0, -0.1};
    double f[nf], g[nineq + neq], mult[nparam + nf + nineq + neq];
    int inform = 0;

    korva(nparam, nf, 0, /* nnl */ 1, nineq, /* neqn */ 0, neq, 0, 0, nmesh,
          /* mode */ 100, /* iprint */ 1, /* maxiter */ 100, &inform, bigbnd,
          /* eps */ 1.0e-8, /* eqtol */ 0.0, /* fdstep */ 1.0e-8, xlow, xupp, x, f, g, mult,
          objfun, confun, objgrad, congrad, NULL);

    double fmax = f[0];
    for (int j = 1; j < nf; ++j)
        if (f[j] > fmax) fmax = f[j];
    printf("minimax_example: x = (%.10f, %.10f), objective = %.10f, inform = %d\n", x[0], x[1],
           fmax, inform);
    return inform == 0 ? 0 : 1;
}
