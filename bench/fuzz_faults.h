// Shared by the two halves of the fault injector (the classic entry and the
// C++ interface cannot be declared in one translation unit).
#ifndef KORVA_BENCH_FUZZ_FAULTS_H
#define KORVA_BENCH_FUZZ_FAULTS_H

#include <string>
#include <vector>

#include "korva_engine.h"

struct mesh_problem;

// One classic problem: sizes, bounds, start, callbacks and their userdata.
struct problem_def {
    std::string name;
    int nparam = 0, nf = 0, nfsip = 0, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    int ncsrl = 0, ncsrn = 0;
    std::vector<int> nmesh;
    int nobj = 0, ncon = 0, nnlx = 0, nineqx = 0;  // expanded counts
    int mode = 100, maxiter = 500;
    double eps = 1e-8;
    std::vector<double> xlow, xupp, x0;
    korva_fun objfun = nullptr, confun = nullptr;
    korva_grad objgrad = nullptr, congrad = nullptr;
    void *userdata = nullptr;
    mesh_problem *mesh = nullptr;  // owner of userdata for set problems
};

struct outcome {
    int inform = -99;
    std::vector<double> x, f, g, mult;
};

struct tally {
    long solves = 0, successes = 0, false_successes = 0;
    long by_inform[16] = {};
    void add(const outcome &o);
};

// Why a success is false ("" when it is sound); see fuzz_faults.cpp.
std::string false_success(const problem_def &d, const outcome &o, bool strict);
void report_false(tally &t, const std::string &what, const std::string &why);
// Exceptions at every callback call and every argument of korva::solve.
void fuzz_modern(const problem_def &d, long stride, tally &t);

#endif
