/*
 * Gathers the test tables into one list of classic::known_problem records. Each test_problem
 * passes through convert, and all_known_problems appends table after table, with HS59, defined
 * here, at the end. known searches a freshly built list by name.
 */
#include "global_tables.h"

#include <cmath>
#include <stdexcept>

#include "dual.h"
#include "more_problems.h"
#include "problems.h"

namespace {

using korva_test::cube;
using korva_test::pow4;
using korva_test::sq;
using std::exp;

// Gives the formulas the 1-based indices of the printed problem; it is undefined again right after
// the struct.
#define X(i) x[(i) - 1]

// HS59 (Hock, Schittkowski 1981): a polynomial fit of a response surface
// under three nonlinear constraints, written as -c <= 0. From the published
// start (90, 10) a local method ends at the local minimum near
// (46.396, 52.218), f = -6.7495; the optimum is near (13.550, 51.660).
struct hs59 {
    // For double, exp comes from the using declaration; for dual, argument-dependent lookup finds
    // the overload in korva_test, so one formula serves values and gradients.
    template <class T> static T obj(int, const T *x)
    {
        const T x1 = X(1), x2 = X(2);
        return -75.196 + 3.8112 * x1 - 0.12694 * sq(x1) + 0.0020567 * cube(x1) -
               1.0345e-5 * pow4(x1) + 6.8306 * x2 - 0.030234 * x1 * x2 +
               1.28134e-3 * x2 * sq(x1) + 2.266e-7 * pow4(x1) * x2 - 0.25645 * sq(x2) +
               0.0034604 * cube(x2) - 1.3514e-5 * pow4(x2) + 28.106 / (x2 + 1.0) +
               5.2375e-6 * sq(x1) * sq(x2) + 6.3e-8 * cube(x1) * sq(x2) -
               7.0e-10 * cube(x1) * cube(x2) - 3.405e-4 * x1 * sq(x2) +
               1.6638e-6 * x1 * cube(x2) + 2.8673 * exp(0.0005 * x1 * x2) -
               3.5256e-5 * cube(x1) * x2;
    }
    // Constraint k holds when its value is <= 0. At the start (90, 10) the values are 700 - 900 =
    // -200, 64.8 - 10 = 54.8 and 175 - 1600 = -1425, so only the second is violated.
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return 700.0 - X(1) * X(2);
        case 2: return sq(X(1)) / 125.0 - X(2);
        default: return 5.0 * (X(1) - 55.0) - sq(X(2) - 50.0);
        }
    }
};

#undef X

test_problem hs59_entry()
{
    test_problem t{.name = "HS59",
                   .source = "Hock, Schittkowski: Test examples for nonlinear programming codes, "
                             "LNEMS 187 (1981); the value printed there, -7.804226324, is not "
                             "reached by the printed function, whose minimum -7.8027894 is the "
                             "one Schittkowski's later collection gives",
                   .nparam = 2, .nf = 1, .nnl = 3, .nineq = 3,
                   .xlow = {0.0, 0.0}, .xupp = {75.0, 65.0},
                   .x0 = {90.0, 10.0},
                   .fstar = -7.8027894, .fstar_prec = 5e-7,
                   .xstar = {13.55010424, 51.66018129}};
    // Both bounds are given, so complete_entry keeps them. If ftol is zero it becomes max(5e-7,
    // 1e-6 * 7.8027894), about 7.8e-6.
    return korva_test::complete_entry<hs59>(std::move(t), {100, 110});
}

// Copies field by field, so a field added to test_problem has to be added here too. source, xstar
// and fstar_prec are not carried over.
classic::known_problem convert(const test_problem &t, const char *table)
{
    classic::known_problem k;
    classic::problem &p = k.p;
    p.name = t.name;
    p.nparam = t.nparam;
    p.nf = t.nf;
    p.nnl = t.nnl;
    p.nineq = t.nineq;
    p.neqn = t.neqn;
    p.neq = t.neq;
    p.xlow = t.xlow;
    p.xupp = t.xupp;
    p.x0 = t.x0;
    // The same constant that complete_entry uses to fill in absent bounds, so the two stay
    // consistent.
    p.infbnd = test_infbnd;
    p.eps = t.eps;
    p.maxiter = t.maxiter;
    p.modes = t.modes;
    p.objfun = t.objfun;
    p.confun = t.confun;
    p.objgrad = t.objgrad;
    p.congrad = t.congrad;
    k.table = table;
    k.absval = t.absval != 0;
    k.fstar = t.fstar;
    k.ftol = t.ftol;
    return k;
}

} // namespace

namespace classic {

std::vector<known_problem> all_known_problems()
{
    std::vector<known_problem> out;
    auto have = [&](const char *name) {
        for (const known_problem &k : out)
            if (k.p.name == name) return true;
        return false;
    };
    for (const test_problem &t : linear_problems()) out.push_back(convert(t, "linear"));
    for (const test_problem &t : nonlinear_problems()) out.push_back(convert(t, "nonlinear"));
    // Runs after the other two tables because have() only sees what is already in out; a name
    // found there keeps its earlier entry and table label.
    for (const test_problem &t : robust_table())
        if (!have(t.name)) out.push_back(convert(t, "robust"));
    static const test_problem hs59 = hs59_entry();
    out.push_back(convert(hs59, "multiple minima"));
    return out;
}

known_problem known(const std::string &name)
{
    // The range-for keeps the temporary list alive for the loop, and k is returned by value
    // because the list dies with it.
    for (known_problem &k : all_known_problems())
        if (k.p.name == name) return k;
    throw std::out_of_range("no test problem " + name);
}

} // namespace classic
