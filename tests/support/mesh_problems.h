// Test problems with sequentially related sets of objectives and constraints,
// parameterised by the mesh size, together with independent references for
// their optima.
//
// Every problem is a plain record with one value/gradient evaluator. The
// four korva callbacks are shared shims around it that also count calls.
// A problem can be declared two ways with the very same callbacks:
//   - as sets: each sampled function is one objective or constraint set
//     (nfsip, ncsrn, ncsrl, nmesh);
//   - as ordinary functions: every mesh point its own objective/constraint.
// The numbering is the same both ways because every problem puts its sets
// behind the ordinary functions of their group (objectives; nonlinear
// inequalities; linear inequalities), which is the order korva numbers them.
//
// Problems (sources and optima in mesh_problems.cpp):
//   cheb      best uniform approximation of exp on [-1,1], degree 4, |.| mode
//   fir       linear-phase lowpass FIR, passband and stopband error sets
//   fir_peak  the same filter, passband error set, stopband bounded by two
//             linear constraint sets
//   tan       linear semi-infinite program: polynomial majorant of tan
//   tan_nl    the same with its constraint set declared nonlinear
//   watson1   Coope-Watson problem 1, nonlinear constraint set
//   watson2   Coope-Watson problem 2, nonlinear constraint set
//   mixed     ordinary objective + objective set, ordinary nonlinear and
//             linear constraints + nonlinear and linear constraint sets
#ifndef KORVA_TEST_MESH_PROBLEMS_H
#define KORVA_TEST_MESH_PROBLEMS_H

#include <string>
#include <vector>

#include "korva.h"

struct mesh_problem;

// Value of function j of the given kind (0 objective, 1 constraint) at x,
// j in korva's numbering (1-based). When grad is not null the gradient is
// stored in grad[0..nparam-1] as well.
typedef double (*mesh_eval)(const mesh_problem *p, int kind, int j,
                            const double *x, double *grad);

// Affine function a.x + b, used by the problems that are linear in x.
struct affine_row {
    std::vector<double> a;
    double b;
};

struct mesh_problem {
    std::string name;
    int nparam = 0;
    int mode = 100;

    // Ordinary functions of each group, then the set sizes of that group.
    int nf_plain = 0;
    std::vector<int> obj_sets;
    int nnl_plain = 0;
    std::vector<int> nl_sets;
    int nlin_plain = 0;
    std::vector<int> lin_sets;

    std::vector<double> x0, xlow, xupp;
    mesh_eval eval = nullptr;

    // Problem data: affine rows (linear problems), mesh parameters t (sets
    // of the nonlinear problems, in set order: objective sets, nonlinear
    // sets, linear sets) and a few constants.
    std::vector<affine_row> obj_rows, con_rows;
    std::vector<double> tmesh; // (mixed: cos and sin of each mesh angle)
    std::vector<double> c;

    // Call counters, filled by the callbacks.
    long obj_vals = 0, con_vals = 0, obj_grads = 0, con_grads = 0;
    // Per iteration (index solver_state.count.iter at call time): gradient calls
    // and the active-subset sizes seen there.
    std::vector<long> grads_at;
    std::vector<int> nomega_at, nxi_at;
    // Robust solves: called with every iterate x (x[0..nparam-1]) the
    // engine's observer sees, and whether it is still in phase 1.
    void (*observe)(mesh_problem &p, const double *x, bool phase1) = nullptr;
    std::vector<double> probe; // scratch the observer may use
};

// Counts after expansion.
int mesh_nobj(const mesh_problem &p);
int mesh_nnl(const mesh_problem &p);
int mesh_nineq(const mesh_problem &p);
int mesh_ncon(const mesh_problem &p);
int mesh_points(const std::vector<int> &sets);

// Problem builders; m is the mesh size (total number of mesh points of the
// problem's main sampled function(s), see each builder).
mesh_problem make_cheb(int m);
mesh_problem make_fir(int m);
mesh_problem make_fir_peak(int m);
mesh_problem make_tan(int m);
mesh_problem make_tan_nonlinear(int m);
mesh_problem make_watson1(int m);
mesh_problem make_watson2(int m);
mesh_problem make_mixed(int m);

// The four korva callbacks; userdata is the mesh_problem.
void mesh_objfun(int nparam, int j, double *x, double *out, void *ud);
void mesh_confun(int nparam, int j, double *x, double *out, void *ud);
void mesh_objgrad(int nparam, int j, double *x, double *grad, korva_fun f,
                  void *ud);
void mesh_congrad(int nparam, int j, double *x, double *grad, korva_fun f,
                  void *ud);

// Arguments of korva for one declaration.
struct mesh_declaration {
    int nf, nfsip, nnl, nineq, neqn, neq, ncsrl, ncsrn;
    std::vector<int> nmesh;
};
mesh_declaration declare_mesh(const mesh_problem &p, bool as_sets);

struct mesh_outcome {
    int inform = -99;
    std::vector<double> x, f, g, mult;
    double objective = 0;      // max f_j, or max |f_j| in the |.| mode
    double max_con = 0;        // largest constraint value (<= 0 feasible)
    int iterations = 0;        // iterations of the main loop (incl. phase 1)
    long obj_vals = 0, con_vals = 0, obj_grads = 0, con_grads = 0;
    long start_grads = 0;      // gradient calls before the first iteration
    double grads_per_iter = 0; // gradient calls per iteration after that
    double qp_rows_per_iter = 0; // rows of the d0 subproblem, averaged
    int qp_rows_max = 0;       // and the largest of them
    double nomega_avg = 0, nxi_avg = 0;
    int nomega = 0, nxi = 0;   // active-subset sizes of the last iteration
    double seconds = 0;
};

// Solves p from p.x0 (counters are reset first), through the classic entry
// or, with robust, through the engine in its robust variant (p.observe, when
// set, then sees every iterate).
mesh_outcome solve_mesh(mesh_problem &p, bool as_sets, int maxiter = 500,
                        double eps = 1e-10, int iprint = 0, bool robust = false);

// Independent reference optimum of the problem on the same grid.
struct mesh_reference {
    bool ok = false;
    double value = 0;          // optimal objective (max, or max |.|)
    std::vector<double> x;     // a minimiser
    double certificate = 0;    // LP: duality gap + primal infeasibility;
                               // others: residual of the check made
    std::string how;
};
mesh_reference reference_for(const mesh_problem &p);

// Dense LP, solved through its dual by a two-phase revised simplex:
//   minimise c.z subject to A z <= b (rows of A), z free.
struct lp_solution {
    int status = -1;           // 0 optimal, 1 infeasible, 2 unbounded, 3 limit
    std::vector<double> z;
    double value = 0;          // c.z
    double dual_value = 0;     // -b.y of the dual solution
    double max_violation = 0;  // max (A z - b)
    int pivots = 0;
};
lp_solution lp_minimise(const std::vector<double> &c,
                        const std::vector<std::vector<double>> &A,
                        const std::vector<double> &b);

#endif
