/*
 * Korva: constrained minimax optimisation by a feasible SQP method.
 *
 * One call of korva() solves
 *
 *     minimise   max_j f_j(x)          (or max_j |f_j(x)|)
 *     subject to xlow <= x <= xupp,
 *                g_k(x) <= 0           (nonlinear and linear inequalities)
 *                h_k(x)  = 0           (nonlinear and linear equalities)
 *
 * Arrays passed to and from the library are plain C arrays whose first
 * element (index 0) is element 1 of the documentation. Usable from C and C++.
 */
#ifndef KORVA_H
#define KORVA_H

#if defined(KORVA_BUILDING_LIBRARY)
#define KORVA_API __attribute__((visibility("default")))
#else
#define KORVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Value of objective or constraint j (1-based index) at x; stored in *out. */
typedef void (*korva_fun)(int nparam, int j, double *x, double *out,
                          void *userdata);

/* Gradient of objective or constraint j at x into grad[0..nparam-1]. fun is
 * the matching value callback, so that grobfd/grcnfd can stand in. */
typedef void (*korva_grad)(int nparam, int j, double *x, double *grad,
                           korva_fun fun, void *userdata);

/*
 * inform on return:
 *   0 normal termination            1 no point satisfies bounds/linear constraints
 *   2 no feasible point for the nonlinear inequalities
 *   3 iteration limit reached       4 step size below machine precision
 *   5 QP for d0 failed              6 QP for d1 failed
 *   7 inconsistent arguments        8 new iterate equals the previous one
 *   9 penalty parameter too large (nonlinear equalities not satisfiable)
 *  10 a callback returned a value that is not a number
 */
KORVA_API void korva(int nparam, int nf, int nfsip, int nnl, int nineq,
                     int neqn, int neq, int ncsrl, int ncsrn, int *nmesh,
                     int mode, int iprint, int maxiter, int *inform,
                     double infbnd, double eps, double eqtol, double fdstep,
                     double *xlow, double *xupp, double *x, double *f,
                     double *g, double *mult, korva_fun objfun,
                     korva_fun confun, korva_grad objgrad, korva_grad congrad,
                     void *userdata);

/* Forward-difference gradients; pass them as objgrad / congrad. */
KORVA_API void grobfd(int nparam, int j, double *x, double *gradf,
                      korva_fun objfun, void *userdata);
KORVA_API void grcnfd(int nparam, int j, double *x, double *gradg,
                      korva_fun confun, void *userdata);

/* Optional stopping tolerances (off while negative) and the new-point flag. */
KORVA_API extern double objeps;
KORVA_API extern double objrep;
KORVA_API extern double gLgeps;
KORVA_API extern int x_is_new;

#ifdef __cplusplus
}
#endif

#endif
