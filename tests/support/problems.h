// Published test problems with known optima, for the correctness tables and
// the solve benchmark.
//
// Each entry is one problem in the form korva takes it: objectives f_1..f_nf
// (minimise max f_j, or max |f_j| for the absolute-value problems), and the
// constraints numbered as the callbacks see them:
//   1..nnl                   nonlinear inequalities g(x) <= 0
//   nnl+1..nineq             linear inequalities    g(x) <= 0
//   nineq+1..nineq+neqn      nonlinear equalities   h(x) = 0
//   nineq+neqn+1..nineq+neq  linear equalities      h(x) = 0
// No sequentially related sets are used. Absent bounds are +-test_infbnd.
//
// The gradient callbacks differentiate the very expressions of the value
// callbacks in forward mode, so they are exact up to rounding.
#ifndef KORVA_TEST_PROBLEMS_H
#define KORVA_TEST_PROBLEMS_H

#include <vector>

#include "korva.h"

constexpr double test_infbnd = 1.0e10;

struct test_problem {
    const char *name;
    const char *source;       // where the problem, its start and optimum are published
    int nparam = 0;
    int nf = 0;
    int nnl = 0;
    int nineq = 0;
    int neqn = 0;
    int neq = 0;
    int absval = 0;               // 1: the objective is max_j |f_j|
    std::vector<double> xlow{}; // nparam entries, -test_infbnd when absent
    std::vector<double> xupp{}; // nparam entries, +test_infbnd when absent
    std::vector<double> x0{};   // published starting point
    double fstar = 0.0;             // published optimal value
    double fstar_prec = 0.0;        // absolute precision of the published value
                                    // (sources often cut rather than round)
    std::vector<double> xstar{};// optimal point: published, or refined from it
                              // to full precision where only a few digits
                              // are printed in the source
    double ftol = 0.0;              // allowed |F - fstar| for a solve
    double eps = 0.0;               // final tolerance handed to korva
    int maxiter = 500;              // iteration limit handed to korva
    std::vector<int> modes{};   // modes the correctness tables run
    korva_fun objfun = nullptr;
    korva_fun confun = nullptr;
    korva_grad objgrad = nullptr;
    korva_grad congrad = nullptr;
};

// Bounds, linear constraints and unconstrained minimax problems.
const std::vector<test_problem> &linear_problems();
// Problems with nonlinear inequality and/or equality constraints.
const std::vector<test_problem> &nonlinear_problems();
// Both tables; nullptr when the name is unknown.
const test_problem *find_problem(const char *name);

// The objective korva minimises, from the plain values f[0..nf-1]:
// max f_j, or max |f_j| for an absolute-value problem.
double objective_max(const test_problem &p, const double *f);
// Number of individual constraints (nineq + neq).
inline int ncon_of(const test_problem &p) { return p.nineq + p.neq; }
// Kind of constraint k (1-based, callback numbering).
inline bool is_equality(const test_problem &p, int k) { return k > p.nineq; }
inline bool is_linear(const test_problem &p, int k)
{
    return (k > p.nnl && k <= p.nineq) || k > p.nineq + p.neqn;
}

#endif
