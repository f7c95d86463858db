/*
 * A C host that finds Korva like any user's program: the C interface of
 * korva.h and the version macros of korva/version.h.
 *
 *   minimise max { x^2, (x - 2)^2 }   over  -10 <= x <= 10
 *
 * The two objectives cross at x = 1, where both equal 1.
 */
#include <stdio.h>

#include <korva.h>
#include <korva/version.h>

static void objfun(int nparam, int j, double *x, double *fj, void *userdata)
{
    (void)nparam;
    (void)userdata;
    double d = j == 1 ? x[0] : x[0] - 2.0;
    *fj = d * d;
}

static void objgrad(int nparam, int j, double *x, double *gradf, korva_fun fun, void *userdata)
{
    (void)nparam;
    (void)fun;
    (void)userdata;
    gradf[0] = j == 1 ? 2.0 * x[0] : 2.0 * (x[0] - 2.0);
}

int main(void)
{
    int nmesh[1] = {0};
    double xlow[1] = {-10.0}, xupp[1] = {10.0}, x[1] = {4.0};
    double f[2], g[1], mult[3];
    int inform = -1;
    korva(1, 2, 0, 0, 0, 0, 0, 0, 0, nmesh, 100, 0, 100, &inform, 1.0e10, 1.0e-8, 0.0, 1.0e-8,
          xlow, xupp, x, f, g, mult, objfun, NULL, objgrad, NULL, NULL);
    double fmax = f[0] > f[1] ? f[0] : f[1];
    printf("korva %s: inform %d, x = %.6f, max f = %.6f, objeps = %g\n", KORVA_VERSION_STRING,
           inform, x[0], fmax, objeps);
    return inform == 0 ? 0 : 1;
}
