// Internal records, the state of one solve, array helpers and the
// prototypes of every internal routine. Nothing here is exported.
//
// Conventions: every vector and matrix is 1-based. make_dv(n) returns a
// pointer v with v[1..n] valid (v[0] exists but is never used), so the
// plain-array view handed to callbacks and to the QP solver is v + 1.
// Matrices are arrays of row pointers A[1..nrows], each row a 1-based vector.
// Record arrays (obj_rec, con_rec) are 1-based too.
//
// Callbacks see plain arrays: objfun(nparam, j, x + 1, &os[j].value, ud),
// objgrad(nparam, j, x + 1, os[j].grad + 1, objfun, ud), and likewise for
// constraints. Before every gradient callback st.fdbase holds the
// (unsigned) value of that function at the point.
#ifndef KORVA_INTERNAL_H
#define KORVA_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "korva.h"

// ---------------------------------------------------------------- records

struct obj_rec {
    double value;   // value at the current iterate
    double *grad;   // gradient, 1..nparam, in the array's shared gradient block
    double mult;    // multiplier (of the row f in the absolute-value mode)
    double mult2;   // multiplier of the row -f in the absolute-value mode
    int active;     // mesh point in the active subset of its set
    int peak;       // robust mode: mesh point above the level at a rejected
                    // trial point; joins the next active subset
};

struct con_rec {
    double value;   // value (nonlinear equalities: times hsign)
    double *grad;   // gradient, 1..nparam, in the array's shared gradient block
    double mult;    // multiplier
    int active;     // mesh point in the active subset of its set
    int d1_flag;    // positive multiplier in the d1 subproblem
    int peak;       // robust mode: mesh point violated at a rejected trial
                    // point; joins the next active subset
};

struct var_rec {
    double *x;      // iterate 1..nparam; element nparam+1 is scratch
    double *xlow;   // lower bounds, clamped to -infbnd
    double *xupp;   // upper bounds, clamped to +infbnd
    double *mult;   // bound multipliers 1..nparam(+1 for the level variable)
    void *userdata; // the caller's pointer, passed back to every callback
};

// Kind and index of the mesh point that rejected the last line-search trial:
// kind 0 none, 1 objective mesh point, 2 constraint mesh point.
struct ls_fail_rec {
    int kind;
    int index;
};

// ------------------------------------------------------------ solve state
// Everything one solve keeps between its routines: counters, flags,
// tolerances, where it prints, and its QP workspaces. Each call of the entry
// owns one on its stack and passes it to every routine; nothing of it is
// shared between solves, so solves may run in several threads at once and a
// callback may start a solve of its own.

struct korva_hooks;

struct solve_state {
    int iterating;
    double *qp_dwork;
    int qp_ldwork;
    int *qp_iwork;
    int qp_liwork;
    int nineq;
    int hist_len;
    int ncallg;
    int ncallf;
    int nonmono;
    int mode_a;
    int nomega;
    int nxi;
    int nfsip;
    int ncsrl;
    int ncsrn;
    int sl_cons_ok;
    int straight;
    int sl_accepted;
    int first_iter;
    int q_hold;
    int skip_ls;
    int force_update;
    int plevel;
    int inform;
    int fdprinted;
    int iter;
    int init_report;
    int pfreq;
    FILE *outfile;      // the report
    FILE *errfile;      // argument messages
    double epsmac100;
    double infbnd;
    double epsmac;
    double sqrteps;
    double fdstep;
    double fdbase;
    // Largest objective when the line search starts, for the Hessian
    // update's test on the change of the maximum.
    double fmax_before_step;
    // Stopping tolerances of this solve (off while negative).
    double objeps;
    double objrep;
    double gLgeps;
    // Figures of the last iteration, for the caller's statistics.
    double last_d0norm;
    double last_ktnorm;
    double last_sncv;
    // The robust variant of the method (see korva_engine.h), and how many
    // times phase 1 has restarted its Hessian in a row.
    int robust;
    int ph1_restarts;
    // Robust mode: hess0 is the diagonal the Hessian estimate starts and
    // restarts from (null: the identity); short_steps counts the
    // consecutive line searches that ended with a step of at most 1e-3.
    double *hess0;
    int short_steps;
    // Robust mode: the bounds of the variables, onto which every trial
    // point is clamped, so that rounding in x + t·d + t²·dtilde never puts
    // an accepted iterate outside them (null in the classic method).
    const double *trial_lo;
    const double *trial_hi;
    // The set sizes of the running sqp_main (its nmesh view: objective sets,
    // then nonlinear and linear constraint sets), for the robust line
    // search's look at a whole set.
    const int *mesh_sizes;
    // Robust mode, sets: a full step rejected by mesh points outside the
    // subsets asks for the direction again at the same iterate
    // (exchange_pending, set by the line search); exchange_left such
    // re-solves remain in this iteration, exchange_resolves counts them over
    // the solve.
    int exchange_pending;
    int exchange_left;
    int exchange_resolves;
    // The front end's observer and stop flag (null for the classic entry).
    const korva_hooks *hooks;
};

// Sets hess to the solve's starting Hessian estimate.
void start_hessian(const solve_state &st, int nparam, double **hess);

// The solve running on this thread (null outside a solve): the forward-
// difference routines, whose signature is fixed, find their unperturbed
// value through it. A nested solve saves and restores it.
solve_state *running_solve();
solve_state *set_running_solve(solve_state *st);

// A copy of the state of the last solve that ended on this thread, for
// tests and diagnostics.
const solve_state &last_solve_state();

// Whether the host asked this solve to stop (the front end's stop flag).
bool stop_requested(const solve_state &st);

// Whether this iteration prints its detail of the given print level: the
// level is reached and the iteration is one of every pfreq.
inline bool print_now(const solve_state &st, int level)
{
    return st.plevel >= level && st.iter % st.pfreq == 0;
}

// Values that are not finite (NaN or an infinity) never pass a test of the
// iteration. max_finite_or_nan is the running maximum the tests use: a value
// that is not finite turns it into NaN, and a NaN maximum stays NaN.
inline double max_finite_or_nan(double m, double v)
{
    if (!std::isfinite(v)) return std::nan("");
    return v > m ? v : m;
}

// Whether an element of v[1..n] is not finite.
inline bool any_not_finite(int n, const double *v)
{
    for (int i = 1; i <= n; i++)
        if (!std::isfinite(v[i])) return true;
    return false;
}

// Sets the process-wide x_is_new flag (a relaxed atomic store).
void mark_new_point();


// ------------------------------------------------------------ allocators
// Zero-filled; a length of 0 is taken as 1. On exhausted memory they throw
// alloc_error carrying "Run-time error in make_dv" (make_iv, make_dm); the
// entry of the solve catches it (see below).

// Allocation hook (a zero-filled malloc by default, calloc's contract);
// tests swap it to force failures.
extern void *(*korva_calloc)(size_t, size_t);

// Blocks allocated while a solve runs are linked into that solve's arena; on
// exhausted memory the allocators throw alloc_error (message as above) and
// the entry releases the whole arena.
struct alloc_arena {
    void *head;
};
struct alloc_error {
    const char *msg;
};
alloc_arena *enter_arena(alloc_arena *a); // returns the arena it replaces
void leave_arena(alloc_arena *a, alloc_arena *prev); // releases what a holds
void release_arena(alloc_arena *a);

double *make_dv(int n);
int *make_iv(int n);
double **make_dm(int nrows, int ncols);
void free_dv(double *v);
void free_iv(int *v);
void free_dm(int nrows, double **A);

// Several vectors from one allocation: *out[k] becomes a vector of len[k]
// elements laid out as make_dv(len[k]) (make_iv) would give it. The group
// is released at once by free_dv (free_iv) of its first vector, *out[0].
void make_dv_group(int count, const int *len, double **const *out);
void make_iv_group(int count, const int *len, int **const *out);

// Record arrays, 1-based, zero-filled; each grad from make_dv(nparam).
obj_rec *make_objs(int n, int nparam);
con_rec *make_cons(int n, int nparam);
void free_objs(int n, obj_rec *o);
void free_cons(int n, con_rec *c);

// --------------------------------------------------------- numeric helpers

void set_diag(int n, double a, double **A);
// x'y and y = A x over elements 1..n, each sum from 0 in ascending order.
// Defined here so that the many short products of an iteration are
// compiled into their callers.
inline double dot_dv(int n, const double *x, const double *y)
{
    double s = 0.0;
    for (int i = 1; i <= n; i++) s += x[i] * y[i];
    return s;
}

inline void mat_vec(int m, int n, double **A, const double *x, double *y)
{
    for (int i = 1; i <= m; i++) {
        double s = 0.0;
        for (int j = 1; j <= n; j++) s += A[i][j] * x[j];
        y[i] = s;
    }
}
void copy_pad_dm(int n, int m, double **A, double **B);
double *column_dv(int col, double **A, int n);
// Flat column-major copy (0-based storage, element (r,c) at (c-1)*nrows+r-1).
// Release with free_flat.
double *flat_colmajor(int ncols, double **A, int nrows);
void free_flat(double *a);
void signed_penalty(solve_state &st, int nparam, int neqn, const double *hsign, double *psum,
                    const double *P, con_rec *cs, int scale_job, int sum_job,
                    double *gp);

// The vectors of vars and hsign are one group headed by vars->x (the entry
// allocates them so); releasing x releases them all.
void free_problem(int nparam, int ncon, var_rec *vars, double *hsign,
                  int *ph1_map, int *con_list, con_rec *cs);

// Printing on st.outfile. A vector v[1..n] is printed as its first
// element on a labelled line and one continuation line per further element;
// nothing when n < 1.
//   print_vec:    any pair of formats (first takes label and value)
//   print_dvec:   "\t\t\t %s\t %22.14e\n" then " \t\t\t\t\t\t %22.14e\n"
//   print_ivec:   "\t\t\t %8s %5d %1s\t %22.14e\n" (tag, index, ")") then
//                 "\t\t\t\t\t\t %22.14e\n"
//   print_scalar: "\t\t\t %s\t %22.14e\n"
void print_vec(solve_state &st, const char *first_fmt, const char *label, const char *cont_fmt,
               int n, const double *v);
void print_dvec(solve_state &st, const char *label, int n, const double *v);
void print_ivec(solve_state &st, const char *tag, int index, int n, const double *v);
void print_scalar(solve_state &st, const char *label, double value);

// ------------------------------------------------------ direction storage
// Storage of the quadratic subproblems of the search direction, owned by
// the main loop for one solve. The rows are sized by what the subproblems
// actually hold (the active subsets of the sets, not their meshes) and grow
// only when a subproblem needs more rows than any before it. Every array
// has one meaning:
//   rowmat   row coefficients, column-major, leading dimension row_cap,
//            ncols columns (the variables and the level variable)
//   cst      row constants 1..row_cap
//   row_rec  record behind each row 1..row_cap
//   lam      multipliers: rows, then lower bounds, then upper bounds
//   qmat     quadratic term, ncols x ncols, column-major
//   lo, hi   bounds of the step 1..ncols
//   lin      linear term 1..ncols
//   list     constraint records, then objective records, a subproblem takes
//            (1..nlist)
//   xtrial   the trial point x + d (and the line search's points)
//   fval_x   objective values at x, kept while trials overwrite the records
//   hd0      hess * d0
//   gdiff    difference of two objective gradients
//   d0copy   d0, kept for a later blend with another weight
// The d0 problem keeps its factorisation of the Hessian at the end of the
// solver workspace; the correction, with the same Hessian, reuses it when it
// has as many variables.
//   front_marks  linear mesh points the line search tests in its front list
//            (1..nlist, zero between line searches)
// The solver's own workspaces are st.qp_dwork / st.qp_iwork, which the
// storage allocates and grows with the rows.
struct dir_store {
    int nparam;
    int ncols;
    int row_cap;
    int min_ldwork;   // the solver workspace never shrinks below this
    int factor_nvars; // order of the factorisation kept at the end of the
                      // solver workspace by the d0 problem (0: none)
    bool qmat_hess;   // qmat still holds the Hessian of the last d0 or
                      // correction problem (the d1 problem overwrites it)
    double *rowmat;
    double *cst;
    int *row_rec;
    double *lam;
    double *qmat;
    double *lo;
    double *hi;
    double *lin;
    int *list;
    double *xtrial;
    double *fval_x;
    double *hd0;
    double *gdiff;
    double *d0copy;
    int *front_marks;
};

// Allocates the storage for rows rows (at least one), a list of nlist
// entries, nobj objective values and a trial point of ntrial entries (at
// least nparam + 1), and points st's QP workspaces at it, large enough for
// the multiplier estimate of neqn equalities as well.
void dir_store_init(solve_state &st, dir_store &q, int nparam, int rows, int nlist, int nobj,
                    int ntrial, int neqn);
// Makes room for rows rows (contents are not kept).
void dir_store_reserve(solve_state &st, dir_store &q, int rows);
void dir_store_free(solve_state &st, dir_store &q);
// Coefficient of column c in row r (both 1-based).
inline double &dir_row(dir_store &q, int r, int c)
{
    return q.rowmat[(size_t)(c - 1) * (size_t)q.row_cap + (size_t)(r - 1)];
}
// The quadratic term (ncols x ncols, column-major) from the nparam x nparam
// hess, with a zero row and column for the level variable.
void dir_store_hess(dir_store &q, double **hess);
// The quadratic term w*I on the nparam step variables, zero on the level
// variable.
void dir_store_diag(dir_store &q, double w);

// ------------------------------------------------------------ entry side

void check_input(solve_state &st, int nnl, int nparam, int nobj, int objmesh, int nineq,
                 int neq, int neqn, int linmesh, int nlmesh, int mode,
                 double eps, double infbnd, var_rec *vars, int *absval,
                 int *nonmono_digit);

void linfeas_start(solve_state &st, int nparam, int nnl, int neq, int neqn, int nlin,
                   int nlin1, var_rec *vars, con_rec *block, korva_fun confun,
                   korva_grad congrad);

// ------------------------------------------------------------- iteration
// search_dir, line_search and update_hess return the result code a stop of
// theirs calls for (0 when there is none); the main loop alone turns it into
// the solve's inform. report applies the iteration limit itself.

void sqp_main(solve_state &st, int nparam, int maxiter, int nobj, int nobj_rows, int objmesh,
              int nnl, int neq, int neqn, int linmesh, int nlmesh, const int *nmesh, int ncon,
              int feasible, double eps, double eqtol, int *ph1_map, int *con_list,
              var_rec *vars, con_rec *cs, obj_rec *os, double *hsign, korva_fun objfun,
              korva_fun confun, korva_grad objgrad, korva_grad congrad);

// Returns KORVA_NOT_FINITE when a gradient it evaluated is not finite.
int update_active_sets(solve_state &st, int nparam, int linmesh, int nlmesh, const int *nmesh,
                        int nnl, int nobj, int nobj_rows, int objmesh,
                        double step, double fmax, con_rec *cs, obj_rec *os,
                        double *x, ls_fail_rec *ls_fail, korva_fun confun,
                        korva_fun objfun, korva_grad objgrad,
                        korva_grad congrad, void *userdata, int feasible);

int search_dir(solve_state &st, int nparam, int nobj, int nobj_rows, int objmesh, int nnl,
                int neq, int neqn, int nnonlin, int linmesh, int nlmesh,
                int nclist, int feasible, double *step, double eps,
                double eqtol, double *ktnorm, double *SNECV, double Ck,
                double *d0norm, double *dir_deriv, int *ph1_map,
                int *con_list, int *eval_list, int *lin_front, int *lin_list,
                int *val_known, var_rec *vars, double *d, double *dtilde,
                con_rec *cs, obj_rec *os, double *fmax4, double *merit_ref,
                double *fmax, double *psf, double *grdpsf, double *P,
                dir_store &qp, double **hess, double *val_save,
                double *hsign, ls_fail_rec *ls_fail, korva_fun objfun, korva_fun confun);

double lin_max(solve_state &st, int feasible, const double *grdpsf, int nparam, int nobj,
               int nobj_rows, int neqn, obj_rec *os, const double *da,
               const double *db, double fref, double factor, int mode,
               const double *values, int usevals);

// Robust mode, second-order correction: the margin a nonlinear equality's
// row may ask for is at most budget / penalty[i] for equality i.
struct eq_margin_cap {
    double budget;
    const double *penalty;
};

void qp_d0(solve_state &st, int nparam, int nvars, int nf_list, int nf_rows, int objmesh,
           int nl_last, int neq, int neqn, int linmesh, int nlmesh, int ng_list, int ntot,
           int nnl, int *qpfail, var_rec *vars, double *d, int feasible, obj_rec *os,
           double fref, double *grdpsf, con_rec *cs, dir_store &qp, double **hess,
           double *dout, double margin, int corr, const eq_margin_cap *eq_cap = nullptr);

void qp_d1(solve_state &st, int nparam, int nobj, int nobj_rows, int objmesh, int nnl,
           int neq, int neqn, int nclist, int linmesh, int nlmesh, int *qpfail, int nonmono,
           var_rec *vars, double *d0, obj_rec *os, double fmax, double *grdpsf, con_rec *cs,
           dir_store &qp, double *dout);

int line_search(solve_state &st, int nparam, int nobj, int nobj_rows, int objmesh, int nnl,
                 int neq, int neqn, int nnonlin, int linmesh, int nlmesh,
                 int nclist, int *sl_ncon, int *sl_nobj, int *ph1_map,
                 int *con_list, int *eval_list, int *lin_front, int *lin_list,
                 int *val_known, int feasible, double dir_deriv, obj_rec *os,
                 double *fmax4, double *merit_ref, double *fmax, double *psf,
                 double *P, double *step, double *SNECV, double *xnew,
                 double *x, double *d, double *dtilde, con_rec *cs,
                 double *val_save, double *hsign, ls_fail_rec *ls_fail,
                 korva_fun objfun, korva_fun confun, void *userdata,
                 int *front_marks);

int update_hess(solve_state &st, int nparam, int nobj, int objmesh, int nobj_rows, int nnl,
                 int neq, int neqn, int nnonlin, int nlmesh, int nclist,
                 int window, int *hist_count, int feasible, double *xnew,
                 var_rec *vars, obj_rec *os, double fmax, double *fmax4,
                 double *merit_ref, double *psf, double *grdpsf, double *P,
                 con_rec *cs, double *eq_hist, int *ph1_map, int *con_list,
                 double *w_old, double *w_eta, double *w_new, double **hess,
                 double *w_hd, double step, int *nupdate, double *hsign,
                 double *fmax_hist, korva_fun objfun, korva_fun confun,
                 korva_grad objgrad, korva_grad congrad, double **work_mat,
                 double *hvec, double *psmu, ls_fail_rec *ls_fail, double *est_qmat,
                 double *est_lam, double *lag_a, double *lag_b, double *lag_e);

// qmat (neqn * neqn) and lam (2 * neqn) are the solve's own storage.
void est_mult(solve_state &st, int nparam, int neqn, int *qpfail, double infbnd,
              double **work_mat, double *c, con_rec *cs, double *hvec,
              double *lo, double *hi, double *psmu, double *qmat, double *lam);

void report(solve_state &st, int maxiter, int nparam, int nobj, int nobj_rows, int objmesh,
            int nnonlin, int nnl, int nclist, int linmesh, int nlmesh,
            const int *nmesh, double *x, con_rec *cs, obj_rec *os,
            double fmax4, double fmax, double step, double ktnorm,
            double d0norm, int feasible);

#endif
