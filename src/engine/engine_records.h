// The records the set-up and the iteration share, the state of one solve,
// the allocators and the array helpers. Nothing here is exported.
//
// Conventions: every vector and matrix is 1-based. make_dv(n) returns a
// pointer v with v[1..n] valid (v[0] exists but is never used), so the
// plain-array view handed to callbacks and to the QP solver is v + 1.
// Matrices are arrays of row pointers A[1..nrows], each row a 1-based vector.
// Record arrays (obj_rec, con_rec) are 1-based too.
//
// Callbacks see plain arrays: objfun(nparam, j, x + 1, &os[j].value, ud),
// objgrad(nparam, j, x + 1, os[j].grad + 1, objfun, ud), and likewise for
// constraints. Before every gradient callback st.work.fdbase holds the
// (unsigned) value of that function at the point.
#ifndef KORVA_ENGINE_RECORDS_H
#define KORVA_ENGINE_RECORDS_H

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

// ------------------------------------------------------- records of a phase
// What one phase of the iteration (phase 1 or the real problem) works on,
// grouped by what the routines do with it. The main loop owns them for the
// phase; each routine takes the records it only reads as const & and those
// it changes as &.

// The problem's sizes and the phase's fixed figures: filled once when the
// phase starts, read-only after.
struct dims {
    int nparam;     // variables
    int nobj;       // objectives of the phase (phase 1: nonlinear inequalities)
    int nobj_rows;  // objective rows of the subproblems (2 nobj with |f|)
    int objmesh;    // objectives that are mesh points of sets
    int nnl;        // nonlinear inequalities
    int neq;        // equalities
    int neqn;       // nonlinear equalities
    int nnonlin;    // nonlinear constraints the phase keeps (0 in phase 1)
    int linmesh;    // linear inequalities that are mesh points of sets
    int nlmesh;     // nonlinear inequalities that are mesh points of sets
    int ncon;       // constraints after expansion of the sets
    int nclist;     // constraints the phase handles (entries of con_list)
    int feasible;   // 1 in the real problem, 0 in phase 1
    int maxiter;    // iteration limit
    double eps;     // final tolerance on the norm of d0
    double eqtol;   // tolerance on the violation of the nonlinear equalities
    const int *nmesh; // set sizes: objective sets, nonlinear, linear
};

// The problem's records: variables (with bounds and bound multipliers),
// constraints, objectives and the signs of the nonlinear equalities.
struct problem_recs {
    var_rec *vars;
    con_rec *cs;
    obj_rec *os;
    double *hsign;
};

// The four callbacks and the caller's pointer passed back to each.
struct callbacks {
    korva_fun objfun;
    korva_fun confun;
    korva_grad objgrad;
    korva_grad congrad;
    void *userdata;
};

// The current iterate, the trial point and the figures of the direction
// and the step that one routine hands to the next.
struct iterate {
    double *x;        // the iterate 1..nparam (the variables' record's x)
    double *xtrial;   // the trial point of the line searches
    double *d;        // the direction (d0, then the blend with d1)
    double *dtilde;   // the second-order correction (d1 while it is built)
    double *grdpsf;   // gradient of the penalty term of the nonlinear equalities
    double *P;        // penalty parameters of the nonlinear equalities
    double fmax;      // largest objective at the iterate
    double fmax4;     // reference maximum of the nonmonotone line search
    double merit_ref; // reference merit value of the line search
    double psf;       // penalty term at the iterate
    double step;      // step of the last line search
    double d0norm;    // norm of the last d0
    double ktnorm;    // norm of the last Kuhn-Tucker vector
    double dir_deriv; // predicted change of the merit function along d
    double SNECV;     // sum of the nonlinear equality violations
    double Ck;        // nonmonotone variant: scale of the straight-line margin
};

// Kind and index of the mesh point that rejected the last line-search trial:
// kind 0 none, 1 objective mesh point, 2 constraint mesh point.
struct ls_fail_rec {
    int kind;
    int index;
};

// The index lists the search direction and the line search share.
struct eval_lists {
    int *eval_list;   // order of evaluation: nonlinear constraints, objectives
    int *lin_list;    // linear inequalities; the first lin_front are tested
    int lin_front;    //   first by the line search
    int *val_known;   // values already known at the first trial point
    int *con_list;    // the constraints the phase handles, in order
    int *ph1_map;     // phase 1: the constraint behind each objective
    int *front_marks; // linear mesh points in the front list (zero between searches)
    double *val_save; // values at the last accepted iterate
    int sl_ncon;      // entries of eval_list a straight-line trial evaluated
    int sl_nobj;      //   (constraints, objectives)
    ls_fail_rec ls_fail; // the mesh point that rejected the last trial
};

// The Hessian estimate and the storage of its update, of the nonmonotone
// history and of the multiplier estimate of the nonlinear equalities.
struct hess_work {
    double **hess;     // the Hessian estimate, nparam x nparam
    int nupdate;       // updates since the last restart
    int window;        // nonmonotone history length (0: monotone)
    int hist_count;    // entries made to the history
    double *fmax_hist; // past objective maxima
    double *eq_hist;   // past signed equality values
    double *w_old;     // Lagrangian gradient at x, then the step
    double *w_eta;     // damped gradient change
    double *w_new;     // Lagrangian gradient at the new point, then its change
    double *w_hd;      // hess * step
    double *hvec;      // right-hand side of the multiplier estimate
    double *psmu;      // multiplier estimates of the nonlinear equalities
    double **est_mat;  // the multiplier estimate's matrix, neqn x neqn
    double *est_qmat;  //   and its solver's storage
    double *est_lam;
    double *lag_a;     // parts of the Lagrangian gradient: objectives,
    double *lag_b;     //   nonlinear inequalities,
    double *lag_e;     //   nonlinear equalities
};

// ------------------------------------------------------------ solve state
// Everything one solve keeps between its routines: counters, flags,
// tolerances, where it prints, and its QP workspaces. Each call of the entry
// owns one on its stack and passes it to every routine; nothing of it is
// shared between solves, so solves may run in several threads at once and a
// callback may start a solve of its own.

struct korva_hooks;

// Settings fixed when a solve (or one of its phases) starts: the mode
// digits, the counts of the sets, the tolerances and constants, where it
// prints and how much.
struct solve_settings {
    int nineq;          // inequality constraints after expansion of the sets
    int hist_len;       // past maxima kept by the nonmonotone line search
    int nonmono;        // 1: nonmonotone line search (0 in phase 1)
    int mode_a;         // hundreds digit of mode
    int nfsip;          // sets of objectives
    int ncsrl;          // sets of linear inequalities
    int ncsrn;          // sets of nonlinear inequalities
    int plevel;         // print level, iprint mod 10
    int pfreq;          // print period
    FILE *outfile;      // the report
    FILE *errfile;      // argument messages
    double epsmac100;
    double infbnd;      // bound magnitude taken as infinite
    double epsmac;      // machine precision
    double sqrteps;
    double fdstep;      // smallest finite-difference perturbation
    // Stopping tolerances of this solve (off while negative).
    double objeps;
    double objrep;
    double gLgeps;
    // The robust variant of the method (see korva_engine.h).
    int robust;
    // Robust mode: the bounds of the variables, onto which every trial
    // point is clamped, so that rounding in x + t·d + t²·dtilde never puts
    // an accepted iterate outside them (null in the classic method).
    const double *trial_lo;
    const double *trial_hi;
    // The front end's observer and stop flag (null for the classic entry).
    const korva_hooks *hooks;
};

// Counters of the solve and the figures of its last iteration.
struct solve_counters {
    int iter;           // iteration counter
    int ncallf;         // objective evaluations
    int ncallg;         // constraint evaluations
    int nomega;         // active objective mesh points
    int nxi;            // active constraint mesh points
    // Robust mode: phase-1 restarts of the Hessian in a row, and the
    // consecutive line searches that ended with a step of at most 1e-3.
    int ph1_restarts;
    int short_steps;
    // Robust mode, sets: re-solves of a direction over the solve (see
    // exchange_pending).
    int exchange_resolves;
    // Figures of the last iteration, for the caller's statistics.
    double last_d0norm;
    double last_ktnorm;
    double last_sncv;
};

// Flags by which the routines of one iteration talk to each other, and the
// result code being built.
struct iter_flags {
    int iterating;      // 1 while the main loop is to go on
    int inform;         // the result code being built (-1 in phase 1)
    int sl_cons_ok;     // the straight-line trial passed every constraint
    int straight;       // the line search runs along x + t d (no arc term)
    int sl_accepted;    // the straight-line trial accepted a point
    int first_iter;     // no search direction computed yet in this solve
    int q_hold;         // the main loop does not enlarge Ck
    int skip_ls;        // no line search in this iteration
    int force_update;   // the Hessian update runs although iterating is 0
    int fdprinted;      // the difference perturbations have been printed
    int init_report;    // the next report is the first of the solve
    // Robust mode, sets: a full step rejected by mesh points outside the
    // subsets asks for the direction again at the same iterate
    // (exchange_pending, set by the line search); exchange_left such
    // re-solves remain in this iteration.
    int exchange_pending;
    int exchange_left;
};

// Workspaces and scratch values between routines.
struct solve_work {
    double *qp_dwork;   // the QP solver's workspaces
    int qp_ldwork;
    int *qp_iwork;
    int qp_liwork;
    // Value of the function whose gradient is requested next, at the point.
    double fdbase;
    // Largest objective when the line search starts, for the Hessian
    // update's test on the change of the maximum.
    double fmax_before_step;
    // Robust mode: the diagonal the Hessian estimate starts and restarts
    // from (null: the identity).
    double *hess0;
};

struct solve_state {
    solve_settings set;
    solve_counters count;
    iter_flags flag;
    solve_work work;
};

// Sets hess to the solve's starting Hessian estimate.
void start_hessian(const solve_state &st, int nparam, double **hess);

// The solve running on this thread (null outside a solve): the forward-
// difference routines, whose signature is fixed, find their unperturbed
// value through it. A nested solve saves and restores it.
solve_state *running_solve();
solve_state *set_running_solve(solve_state *st);

// Whether the host asked this solve to stop (the front end's stop flag).
bool stop_requested(const solve_state &st);

// Whether this iteration prints its detail of the given print level: the
// level is reached and the iteration is one of every pfreq.
inline bool print_now(const solve_state &st, int level)
{
    return st.set.plevel >= level && st.count.iter % st.set.pfreq == 0;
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
// The penalty term of the nonlinear equalities (see records.cpp): signs the
// values and gradients of pr's equality records by hsign and sums it.psf and
// it.grdpsf with the penalty parameters it.P, as the two jobs select.
void signed_penalty(const solve_state &st, const dims &dm, problem_recs &pr, iterate &it,
                    int scale_job, int sum_job);

// The vectors of vars and hsign are one group headed by vars->x (the entry
// allocates them so); releasing x releases them all.
void free_problem(int nparam, int ncon, var_rec *vars, double *hsign,
                  int *ph1_map, int *con_list, con_rec *cs);

// Printing on st.set.outfile. A vector v[1..n] is printed as its first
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
// The solver's own workspaces are st.work.qp_dwork / st.work.qp_iwork,
// which the storage allocates and grows with the rows.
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

// Robust mode, second-order correction: the margin a nonlinear equality's
// row may ask for is at most budget / penalty[i] for equality i.
struct eq_margin_cap {
    double budget;
    const double *penalty;
};
#endif
