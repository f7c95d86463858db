// The solver engine behind every front end: one solve with the classic
// arguments, plus what a front end needs beyond the classic entry — where
// the report goes, a per-iteration observer that can stop the solve, the
// stopping tolerances of this solve and statistics.
//
// This header does not declare the C entry korva(), so that a translation
// unit of the C++ interface (namespace korva) can include it.
#ifndef KORVA_ENGINE_H
#define KORVA_ENGINE_H

#include <cstddef>

extern "C" {
typedef void (*korva_fun)(int nparam, int j, double *x, double *out, void *userdata);
typedef void (*korva_grad)(int nparam, int j, double *x, double *grad, korva_fun fun,
                           void *userdata);
}

// Result codes of a solve. 0..10 and 12 are the classic inform values;
// korva_stopped is returned only to front ends that can ask for a stop.
enum korva_status_code {
    korva_ok = 0,                 // normal termination
    korva_linear_infeasible = 1,  // no point satisfies bounds and linear constraints
    korva_nonlinear_infeasible = 2, // phase 1 found no point for the nonlinear inequalities
    korva_max_iterations = 3,
    korva_step_too_small = 4,
    korva_d0_failed = 5,
    korva_d1_failed = 6,
    korva_bad_input = 7,
    korva_no_progress = 8,        // new iterate equals the previous one
    korva_penalty_too_large = 9,  // nonlinear equalities cannot be satisfied
    korva_not_finite = 10,        // a callback returned a value that is not finite
    korva_stopped = 11,           // the observer or the host asked the solve to stop
    korva_out_of_memory = 12,     // an allocation failed; everything was released
};

// The 29 arguments of the classic entry, by name.
struct korva_args {
    int nparam = 0, nf = 0, nfsip = 0, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    int ncsrl = 0, ncsrn = 0;
    int *nmesh = nullptr;
    int mode = 100, iprint = 0, maxiter = 100;
    double infbnd = 1.0e10, eps = 1.0e-8, eqtol = 1.0e-8, fdstep = 1.0e-8;
    double *xlow = nullptr, *xupp = nullptr, *x = nullptr, *f = nullptr, *g = nullptr;
    double *mult = nullptr;
    korva_fun objfun = nullptr, confun = nullptr;
    korva_grad objgrad = nullptr, congrad = nullptr;
    void *userdata = nullptr;
};

// Where text goes: write(ctx, text, len). A null write means the process's
// standard stream (stdout for the report, stderr for argument messages).
struct korva_sink {
    void (*write)(void *ctx, const char *text, std::size_t len) = nullptr;
    void *ctx = nullptr;
};

// What the observer sees after every iteration (phase 1 included).
struct korva_progress {
    int iteration;        // the iteration count as the report prints it
    int phase1;           // 1 while looking for a point feasible for the nonlinear inequalities
    int nparam;
    const double *x;      // the current iterate, x[0..nparam-1]
    double fmax;          // largest objective (|f| in the absolute-value mode)
    double violation;     // largest constraint violation at x (0 when feasible)
    double step;          // step of the last line search
    double d0norm;        // norm of the last direction d0
};

struct korva_hooks {
    korva_sink out;       // the report
    korva_sink err;       // argument messages
    // Called after every iteration; a non-zero return stops the solve with
    // korva_stopped at the last accepted iterate.
    int (*observe)(void *ctx, const korva_progress &p) = nullptr;
    void *observe_ctx = nullptr;
    // Polled between callbacks: once it holds non-zero the solve ends as soon
    // as it can, with korva_stopped (a front end sets it when a callback of
    // its own failed).
    const volatile int *stop_flag = nullptr;
    // Stopping tolerances of this solve (off while negative). The classic
    // entry fills them from the exported objeps, objrep, gLgeps at entry.
    double objeps = -1.0, objrep = -1.0, gLgeps = -1.0;
    // On exhausted memory the solve releases everything and returns
    // korva_out_of_memory; with 1 here it also writes the allocator's message
    // and a newline on the error stream (the classic entry's documented
    // line).
    int alloc_message = 0;
    // 1 selects the robust variant of the method (off for the classic
    // entry): the margins of a nonlinear inequality measured as distances
    // (relative to its gradient norm when that is below 1), d1's rows of
    // such constraints likewise in the nonmonotone variant, and a phase 1
    // that restarts its Hessian instead of giving up while the violation is
    // far from zero and accepts a point within a tolerance relative to the
    // constraints' scale, from which the real problem starts only once it
    // has been pulled inside every nonlinear inequality.
    int robust = 0;
};

// Figures of one solve, filled whatever the outcome.
struct korva_stats {
    int iterations = 0;   // as the final report prints them
    int ncallf = 0;       // the engine's own counts of objective and
    int ncallg = 0;       // constraint evaluations
    double d0norm = 0.0;  // norm of the last d0
    double ktnorm = 0.0;  // norm of the last Kuhn-Tucker vector
    double sncv = 0.0;    // sum of the nonlinear equality violations
};

// One solve. Returns the status and stores it in *inform (when not null);
// results go to a.x, a.f, a.g, a.mult as for the classic entry. Safe to call
// from several threads at once and from inside a callback of another solve.
int korva_solve(const korva_args &a, int *inform, const korva_hooks &hooks,
                korva_stats *stats);

#endif
