// Runs korva on a table problem the way a host would, watching every call
// the library makes into the problem's callbacks.
//
// The wrappers count the calls, time them, and check feasibility at every
// accepted iterate: each point at which the library asks for the gradient of
// objective 1 must satisfy the bounds, the linear constraints and every
// nonlinear inequality; each point at which it asks for the gradient of
// nonlinear inequality 1 before that (phase 1) must satisfy the bounds and
// the linear constraints.
#ifndef KORVA_TEST_HARNESS_H
#define KORVA_TEST_HARNESS_H

#include <cstdio>
#include <string>
#include <vector>

#include "korva_engine.h"
#include "problems.h"

struct run_options {
    int iprint = 0;
    int maxiter = 0;            // 0: the problem's own limit
    double eps = 0.0;           // 0: the problem's own tolerance
    double eqtol = 1.0e-7;
    double fdstep = 1.0e-8;
    bool fd_gradients = false;  // pass grobfd/grcnfd instead of the analytic ones
    bool capture = true;        // collect stdout/stderr instead of printing them
    bool check = true;          // check feasibility at the accepted iterates
    bool recount = true;        // solve again at print level 1 (see run_result)
    // Another entry in place of korva(), called with the same arguments
    // (the benchmarks' column for the C++ interface's default method).
    int (*caller)(const korva_args &) = nullptr;
    double lin_tol = 1.0e-9;    // relative tolerance on the linear constraints
                                // (difference gradients make their
                                // linearisation inexact)
};

struct run_result {
    int inform = -1;
    std::vector<double> x, f, g, mult;
    double fmax = 0.0;           // max f_j (or max |f_j|) from the returned f
    double f_mismatch = 0.0;     // largest |returned f_j - f_j(returned x)|
    double eq_residual = 0.0;    // largest |h_k| over the equalities at x
    int iterations = 0;          // iterations as the library's final report
                                 // prints them (from the print-level-1 solve)
    int ncallf = 0;              // the library's own evaluation counters
    int ncallg = 0;
    long nobjfun = 0;            // calls seen by the callbacks
    long nconfun = 0;
    long nobjgrad = 0;
    long ncongrad = 0;
    int checked_points = 0;      // accepted iterates checked for feasibility
    int violations = 0;
    double worst_violation = 0.0;
    std::string violation_note;  // the first violation, in words
    double seconds = 0.0;        // wall time of the korva call
    double callback_seconds = 0.0; // of which inside the problem's callbacks
    std::string out, err;        // captured streams
    // The print-level-1 solve must take exactly the same path: same inform,
    // same point bit for bit, same evaluation counts.
    bool same_at_print_level_1 = true;
};

run_result run_problem(const test_problem &p, int mode, const run_options &opt = {});

// Whether a run reached the published optimum cleanly: inform 0, objective
// within the problem's tolerance, no feasibility violation, equalities met,
// returned values consistent, and the same path at print level 1.
// On failure *why (when given) says what went wrong.
bool run_ok(const test_problem &p, const run_result &r, std::string *why = nullptr);

// Rows for the closing summary table of a test program.
void record_row(const test_problem &p, int mode, const run_result &r, const char *variant = "");
void print_rows(FILE *out);

#endif
