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
 * docs/classic.md is the full reference for this header.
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

/* Value of objective or constraint j (1-based, expanded numbering) at x;
 * store it in *out. Constraints give their plain value g_j(x) or h_j(x).
 * x holds nparam values owned by the library: read it, do not change it. */
typedef void (*korva_fun)(int nparam, int j, double *x, double *out,
                          void *userdata);

/* Gradient of objective or constraint j at x: grad[i-1] = d(fun_j)/dx_i for
 * i = 1..nparam. fun is the matching value callback (objfun or confun), so
 * that grobfd/grcnfd can stand in. */
typedef void (*korva_grad)(int nparam, int j, double *x, double *grad,
                           korva_fun fun, void *userdata);

/*
 * Sequentially related sets: a set is one function sampled at nmesh[s] mesh
 * points. It counts once in nf, nnl or nineq but expands to nmesh[s]
 * consecutive functions. Expanded counts:
 *   nobj  = nf - nfsip + (sizes of the objective sets)
 *   nnl'  = nnl - ncsrn + (sizes of the nonlinear inequality sets)
 *   nineq'= nineq - ncsrn - ncsrl + (sizes of all inequality sets)
 *   ncon  = nineq' + neq
 * Numbering seen by callbacks and in f, g, mult (in each group the ordinary
 * functions first, then the sets in nmesh order):
 *   objectives 1..nobj;
 *   constraints 1..nnl' nonlinear inequalities, ..nineq' linear
 *   inequalities, ..nineq'+neqn nonlinear equalities, ..ncon linear
 *   equalities.
 *
 * Arguments (in = read only, out = written only):
 *   nparam   in   number of variables, >= 1 and > neq - neqn
 *   nf       in   objectives, a set counted once (>= nfsip; 0: feasibility)
 *   nfsip    in   how many of nf are sets
 *   nnl      in   nonlinear inequalities, a set counted once (>= ncsrn)
 *   nineq    in   all inequalities, nonlinear ones first (>= nnl)
 *   neqn     in   nonlinear equalities
 *   neq      in   all equalities, nonlinear ones first (>= neqn)
 *   ncsrl    in   how many linear inequalities are sets
 *   ncsrn    in   how many nonlinear inequalities are sets
 *   nmesh    in   [nfsip+ncsrn+ncsrl] set sizes (>= 1): objective sets,
 *                 then nonlinear, then linear sets; NULL allowed if none
 *   mode     in   100*A + 10*B + C: C=1 minimise max |f_j|; B=1 nonmonotone
 *                 line search; A (1 or 2) order of tests at a trial point
 *   iprint   in   print level (iprint % 10, 0..3) + print period (the rest)
 *   maxiter  in   iteration limit, first-phase iterations included
 *   inform   out  result code (below); must not be NULL
 *   infbnd   in   > 0 (0, negative, NaN: inform 7); bounds of magnitude
 *                 >= infbnd mean "no bound"; also caps the equality penalty
 *   eps      in   final tolerance on the norm of d0; must exceed 2^-51
 *   eqtol    in   tolerance on sum |h_k| over the nonlinear equalities
 *   fdstep   in   smallest finite-difference step of grobfd/grcnfd
 *   xlow     in   [nparam] lower bounds (xlow[i] <= xupp[i]); -Inf means
 *                 no bound; NaN or +Inf: inform 7
 *   xupp     in   [nparam] upper bounds; +Inf means no bound; NaN or -Inf:
 *                 inform 7
 *   x        in/out [nparam] starting point, finite (NaN, +-Inf: inform 7);
 *                 on return the final point
 *   f        out  [nobj] objective values f_j (signed also when C=1)
 *   g        out  [ncon] constraint values; a nonlinear equality holds
 *                 hsign*h, hsign fixed at the start of the real problem so
 *                 that hsign*h starts <= 0
 *   mult     out  [nparam+ncon+nobj], written on inform 0 only: bounds
 *                 (< 0 lower, > 0 upper active), then constraints in the
 *                 numbering above (nonlinear equality: for the caller's h),
 *                 then objectives (C=1: lambda(f_j) - lambda(-f_j);
 *                 nobj = 1: 1.0); inactive mesh points get 0
 *   objfun, confun, objgrad, congrad   callbacks; objective ones may be
 *                 NULL when nobj = 0, constraint ones when ncon = 0
 *   userdata in   passed unchanged to every callback
 * On inform 0, x, f, g and mult are written; on 3-6, 8, 9 all but mult;
 * on 1, 2, 7, 12 nothing; on 10 see docs/classic.md.
 *
 * inform on return:
 *   0 normal termination            1 no point satisfies bounds/linear constraints
 *   2 no feasible point for the nonlinear inequalities
 *   3 iteration limit reached       4 step size below machine precision
 *   5 QP for d0 failed              6 QP for d1 failed
 *   7 inconsistent arguments        8 new iterate equals the previous one
 *   9 penalty parameter too large (nonlinear equalities not satisfiable)
 *  10 a function returned a value that is not finite (NaN or +-Inf) at the
 *     starting point, or a gradient that is not finite at a new iterate; a
 *     trial point with a non-finite value is rejected, never accepted
 *  12 out of memory: an allocation failed; the solve released everything it
 *     held, wrote "Run-time error in make_dv" (make_iv, make_dm) and a
 *     newline on stderr and nothing else (the process goes on)
 *  (11 is never returned by korva(): the C++ and Python interfaces use it
 *   for a solve stopped on request)
 *
 * korva may run in several threads at once and be called from inside a
 * callback (nested solve).
 */
enum korva_inform {
    KORVA_NORMAL = 0,              /* a solution was obtained */
    KORVA_LINEAR_INFEASIBLE = 1,   /* no point for the bounds and linear constraints */
    KORVA_NONLINEAR_INFEASIBLE = 2, /* phase 1 found no point for the nonlinear inequalities */
    KORVA_MAX_ITERATIONS = 3,
    KORVA_STEP_TOO_SMALL = 4,
    KORVA_D0_FAILED = 5,
    KORVA_D1_FAILED = 6,
    KORVA_BAD_INPUT = 7,
    KORVA_NO_PROGRESS = 8,         /* the new iterate equals the previous one */
    KORVA_PENALTY_TOO_LARGE = 9,   /* nonlinear equalities cannot be satisfied */
    KORVA_NOT_FINITE = 10,         /* a value or gradient that is not finite */
    KORVA_OUT_OF_MEMORY = 12       /* an allocation failed; everything was released */
};

KORVA_API void korva(int nparam, int nf, int nfsip, int nnl, int nineq,
                     int neqn, int neq, int ncsrl, int ncsrn, int *nmesh,
                     int mode, int iprint, int maxiter, int *inform,
                     double infbnd, double eps, double eqtol, double fdstep,
                     double *xlow, double *xupp, double *x, double *f,
                     double *g, double *mult, korva_fun objfun,
                     korva_fun confun, korva_grad objgrad, korva_grad congrad,
                     void *userdata);

/* Forward-difference gradients; pass them as objgrad / congrad. Step for x_i:
 * max(fdstep, sqrt(2^-51) * max(1, |x_i|)), negated when x_i < 0; one value
 * call per variable; x is restored exactly. The unperturbed value comes from
 * the running solve, so call them only as (or from) its gradient callbacks. */
KORVA_API void grobfd(int nparam, int j, double *x, double *gradf,
                      korva_fun objfun, void *userdata);
KORVA_API void grcnfd(int nparam, int j, double *x, double *gradg,
                      korva_fun confun, void *userdata);

/* Optional stopping tolerances, initially -1.0 (off); set them while no
 * solve runs. Each stops the solve with inform 0:
 *   objeps  change of the objective maximum between iterates <= objeps
 *   objrep  that change <= objrep * |previous maximum|
 *   gLgeps  when > 0: norm of the Kuhn-Tucker vector (ktnorm) <= gLgeps
 * objeps/objrep apply only without nonlinear equalities. */
KORVA_API extern double objeps;
KORVA_API extern double objrep;
KORVA_API extern double gLgeps;

/* Set to 1 by the library whenever the point of the next callback changes;
 * never cleared by it (a callback may clear it to cache work per point).
 * One process-wide flag: meaningful only while a single solve runs. */
KORVA_API extern int x_is_new;

#ifdef __cplusplus
}
#endif

#endif
