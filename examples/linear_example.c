/*
 * A minimax problem with bounds and a linear constraint.
 *
 *   minimise   max { x1^2 + x2^2 + x1 x2 - 1,  sin x1,  -cos x2 }
 *   subject to x1 + x2 >= 0.5,   -2 <= x1, x2 <= 2
 *
 * (Problem MAD1 of Luksan and Vlcek's collection; optimum -0.38965952.)
 * The starting point (1, 3) lies outside the bounds, so the library first
 * moves it to the nearest point that satisfies the bounds and the linear
 * constraint.
 */
#include <math.h>
#include <stdio.h>

#include "korva.h"

static void objfun(int nparam, int j, double *x, double *fj, void *userdata)
{
    (void)nparam;
    (void)userdata;
    switch (j) {
    case 1: *fj = x[0] * x[0] + x[1] * x[1] + x[0] * x[1] - 1.0; break;
    case 2: *fj = sin(x[0]); break;
    default: *fj = -cos(x[1]); break;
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
        gradf[0] = 2.0 * x[0] + x[1];
        gradf[1] = 2.0 * x[1] + x[0];
        break;
    case 2:
        gradf[0] = cos(x[0]);
        gradf[1] = 0.0;
        break;
    default:
        gradf[0] = 0.0;
        gradf[1] = sin(x[1]);
        break;
    }
}

/* The linear inequality, written as g(x) <= 0: 0.5 - x1 - x2 <= 0. */
static void confun(int nparam, int j, double *x, double *gj, void *userdata)
{
    (void)nparam;
    (void)j;
    (void)userdata;
    *gj = 0.5 - x[0] - x[1];
}

static void congrad(int nparam, int j, double *x, double *gradg, korva_fun confun,
                    void *userdata)
{
    (void)nparam;
    (void)j;
    (void)x;
    (void)confun;
    (void)userdata;
    gradg[0] = -1.0;
    gradg[1] = -1.0;
}

int main(void)
{
    enum { nparam = 2, nf = 3, nineq = 1, neq = 0 };
    int nmesh[1] = {0};
    double xlow[nparam] = {-2.0, -2.0};
    double xupp[nparam] = {2.0, 2.0};
    double x[nparam] = {1.0, 3.0};
    double f[nf], g[nineq + neq], mult[nparam + nf + nineq + neq];
    int inform = 0;

    korva(nparam, nf, 0, /* nnl */ 0, nineq, /* neqn */ 0, neq, 0, 0, nmesh,
          /* mode */ 110, /* iprint */ 1, /* maxiter */ 100, &inform, /* infbnd */ 1.0e10,
          /* eps */ 1.0e-8, /* eqtol */ 0.0, /* fdstep */ 1.0e-8, xlow, xupp, x, f, g, mult,
          objfun, confun, objgrad, congrad, NULL);

    double fmax = f[0];
    for (int j = 1; j < nf; ++j)
        if (f[j] > fmax) fmax = f[j];
    printf("linear_example: x = (%.10f, %.10f), objective = %.10f, inform = %d\n", x[0], x[1],
           fmax, inform);
    return inform == 0 ? 0 : 1;
}
