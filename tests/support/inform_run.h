// One korva call on a small problem given by plain callbacks, with sentinel-
// filled outputs, so tests can check which results a given inform writes.
#ifndef KORVA_TEST_INFORM_RUN_H
#define KORVA_TEST_INFORM_RUN_H

#include <string>
#include <vector>

#include "capture.h"
#include "korva.h"

constexpr double kSentinel = -98765.4321;

struct small_problem {
    int nparam = 1, nf = 1, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    std::vector<double> x0, xlow, xupp;
    korva_fun objfun = nullptr, confun = nullptr;
    korva_grad objgrad = nullptr, congrad = nullptr;
    int mode = 100, iprint = 0, maxiter = 100;
    double infbnd = 1e10, eps = 1e-8;
};

struct small_result {
    int inform = -99;
    std::vector<double> x, f, g, mult;
    captured io;
};

small_result run_small(const small_problem &p);

// True when every element still holds the sentinel.
bool untouched(const std::vector<double> &v);

#endif
