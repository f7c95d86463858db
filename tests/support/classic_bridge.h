// The classic entry and the tests' problem tables, seen from a translation
// unit of the C++ interface. Such a unit cannot include korva.h (the C
// function korva() and namespace korva cannot be declared together), so
// this header repeats the callback types without it and describes every
// problem in the classic entry's terms.
#ifndef KORVA_TEST_CLASSIC_BRIDGE_H
#define KORVA_TEST_CLASSIC_BRIDGE_H

#include <memory>
#include <string>
#include <vector>

namespace classic {

using value_fn = void (*)(int nparam, int j, double *x, double *out, void *userdata);
using grad_fn = void (*)(int nparam, int j, double *x, double *grad, value_fn fun,
                         void *userdata);

// One problem as the classic entry takes it (counts before expansion).
struct problem {
    std::string name;
    int nparam = 0, nf = 0, nfsip = 0, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    int ncsrl = 0, ncsrn = 0;
    std::vector<int> nmesh;      // objective sets, nonlinear sets, linear sets
    std::vector<double> xlow, xupp, x0;
    double infbnd = 1.0e10;      // bounds of this magnitude are absent
    double eps = 1.0e-7;
    int maxiter = 500;
    std::vector<int> modes;      // the modes the tables run
    value_fn objfun = nullptr, confun = nullptr;
    grad_fn objgrad = nullptr, congrad = nullptr;
    std::shared_ptr<void> data;  // what userdata points at (may be empty)
    void *userdata() const { return data.get(); }

    // Expanded counts.
    int nobj() const;
    int nnl_expanded() const;
    int nineq_expanded() const;
    int ncon() const { return nineq_expanded() + neq; }
};

// The published test problems (no sets).
std::vector<problem> published_problems();
// The mesh problems with their sampled functions declared as sets, m points
// per mesh; callbacks that only evaluate (no counting, no look at the solve).
std::vector<problem> mesh_problems(int m);

struct settings {
    int mode = 100;
    int iprint = 0;
    int maxiter = 0;            // 0: the problem's own
    double eps = 0.0;           // 0: the problem's own
    double eqtol = 1.0e-8;
    double fdstep = 1.0e-8;
    bool differences = false;   // grobfd/grcnfd instead of the problem's gradients
    bool capture = false;       // collect stdout and stderr
};

struct outcome {
    int inform = -1;
    std::vector<double> x, f, g, mult;  // sized nparam, nobj, ncon, nparam+ncon+nobj
    std::string out, err;
    // Calls of the callbacks; those grobfd/grcnfd make are value calls.
    long objfun_calls = 0, confun_calls = 0, objgrad_calls = 0, congrad_calls = 0;
};

// One call of the classic entry korva() with the problem's callbacks.
outcome run(const problem &p, const settings &s);

} // namespace classic

#endif
