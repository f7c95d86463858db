// The routines of the SQP iteration. The set-up calls sqp_main; the others
// call one another within the iteration (and the tests call them directly).
#ifndef KORVA_ITERATION_H
#define KORVA_ITERATION_H

#include "engine_records.h"

// ------------------------------------------------------------- iteration
// search_dir, line_search and update_hess return the result code a stop of
// theirs calls for (0 when there is none); the main loop alone turns it into
// the solve's inform. report applies the iteration limit itself.

// One phase (phase 1 or the real problem): the caller fills the sizes and
// figures of phase except nnonlin and nclist, which the main loop derives
// from feasible; ph1_map and con_list are the entry's index lists.
void sqp_main(solve_state &st, const dims &phase, problem_recs &pr, const callbacks &cb,
              int *ph1_map, int *con_list);

// Returns KORVA_NOT_FINITE when a gradient it evaluated is not finite.
int update_active_sets(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
                       eval_lists &ev, const callbacks &cb);

int search_dir(solve_state &st, const dims &dm, problem_recs &pr, iterate &it, eval_lists &ev,
               dir_store &qp, hess_work &hw, const callbacks &cb);

// The linearised maximum of the objectives along da (with db for mode 1),
// from the records' values or, when values is not null, from values.
struct lin_max_query {
    const double *da;
    const double *db;
    double fref;
    double factor;
    int mode;
    const double *values;
};
double lin_max(const solve_settings &set, const dims &dm, const obj_rec *os,
               const double *grdpsf, const lin_max_query &q);

// What one call of qp_d0 differs in: the d0 problem or the correction's.
struct qp_d0_call {
    int nvars;     // variables (nparam, plus the level variable)
    int nf_list;   // objectives in the list
    int nf_rows;   // objective rows
    int nl_last;   // list position of the last nonlinear inequality
    int ng_list;   // constraints in the list
    int ntot;      // variables and rows
    double fref;   // reference level of the objective rows
    double margin; // margin of the nonlinear inequality rows
    int corr;      // 1 for the correction: the bounds are shifted by d
    const eq_margin_cap *eq_cap; // robust mode: the equalities' margin cap
    double *dout;  // the solution
    int qpfail;    // out: the solver's failure code (0: solved)
};
void qp_d0(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
           dir_store &qp, double **hess, qp_d0_call &c);

void qp_d1(solve_state &st, const dims &dm, problem_recs &pr, const iterate &it,
           dir_store &qp, double *dout, int *qpfail);

int line_search(solve_state &st, const dims &dm, problem_recs &pr, iterate &it, eval_lists &ev,
                const callbacks &cb);

int update_hess(solve_state &st, const dims &dm, problem_recs &pr, iterate &it,
                const eval_lists &ev, hess_work &hw, const callbacks &cb);

// The multiplier estimate of the nonlinear equalities; its storage (matrix,
// solver storage, right-hand side, estimates) is in hw, c and lo/hi are
// scratch vectors of neqn entries.
struct est_mult_call {
    double *c;
    double *lo;
    double *hi;
    int qpfail;    // out: the solver's failure code (0: solved)
};
void est_mult(solve_state &st, const dims &dm, const con_rec *cs, hess_work &hw,
              est_mult_call &e);

void report(solve_state &st, const dims &dm, const problem_recs &pr, const iterate &it);

#endif
