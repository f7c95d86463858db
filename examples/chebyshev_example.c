/*
 * Best uniform approximation on a fine grid, declared as a sequentially
 * related set: one function sampled on many mesh points.
 *
 *   minimise over c   max_i | c0 + c1 t_i + ... + c4 t_i^4 - exp(t_i) |
 *
 * with t_i, i = 1..m, evenly spaced on [-1, 1]. The m errors form one
 * objective set (nf = nfsip = 1, nmesh[0] = m) and mode 101 asks for the
 * maximum of their absolute values. Each iteration works only on the mesh
 * points near the current maxima; the report shows how many (|Omega_k|).
 */
#include <math.h>
#include <stdio.h>

#include "korva.h"

#define DEGREE 4
#define MESH 2001

static double mesh_point(int i) { return -1.0 + 2.0 * (i - 1) / (MESH - 1); }

static void objfun(int nparam, int j, double *c, double *err, void *userdata)
{
    (void)userdata;
    double t = mesh_point(j), p = 0.0;
    for (int k = nparam - 1; k >= 0; k--) p = p * t + c[k];
    *err = p - exp(t);
}

static void objgrad(int nparam, int j, double *c, double *grad, korva_fun objfun,
                    void *userdata)
{
    (void)c;
    (void)objfun;
    (void)userdata;
    double t = mesh_point(j), tk = 1.0;
    for (int k = 0; k < nparam; k++) {
        grad[k] = tk;
        tk *= t;
    }
}

/* No constraints: the constraint callbacks are never called. */
static void confun(int nparam, int j, double *c, double *g, void *userdata)
{
    (void)nparam; (void)j; (void)c; (void)userdata;
    *g = 0.0;
}

static void congrad(int nparam, int j, double *c, double *grad, korva_fun confun,
                    void *userdata)
{
    (void)j; (void)c; (void)confun; (void)userdata;
    for (int k = 0; k < nparam; k++) grad[k] = 0.0;
}

int main(void)
{
    int nparam = DEGREE + 1, nmesh[1] = {MESH}, inform = -1;
    double c[DEGREE + 1] = {1.0, 1.0, 0.0, 0.0, 0.0}; /* start: Taylor's 1 + t */
    double lo[DEGREE + 1], hi[DEGREE + 1];
    static double f[MESH], mult[DEGREE + 1 + MESH + 1];
    double g[1];
    for (int k = 0; k < nparam; k++) {
        lo[k] = -1e10;
        hi[k] = 1e10;
    }
    korva(nparam, 1, 1, 0, 0, 0, 0, 0, 0, nmesh, 101, 1, 100, &inform, 1e10, 1e-10, 1e-10,
          1e-8, lo, hi, c, f, g, mult, objfun, confun, objgrad, congrad, NULL);
    double emax = 0.0;
    for (int i = 0; i < MESH; i++)
        if (fabs(f[i]) > emax) emax = fabs(f[i]);
    printf("chebyshev_example: inform = %d, max error = %.10e, c = (", inform, emax);
    for (int k = 0; k < nparam; k++) printf("%s%.10f", k ? ", " : "", c[k]);
    printf(")\n");
    return inform == 0 ? 0 : 1;
}
