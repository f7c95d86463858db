/*
 * Builds the table of constrained minimisation problems that robust_table returns. Each problem is
 * a type with static obj and con templates over the scalar T, so one formula serves both plain
 * doubles and the forward-mode duals that carry derivatives. build_more pairs each of these types
 * with a record of sizes, bounds, start point and known optimum, and make passes the pair on to
 * complete_entry. build_table puts a filtered copy of nonlinear_problems() in front of those
 * entries, and robust_table keeps the result for the life of the program. The first call to
 * robust_table must come after this file's namespace-scope vectors have been initialised, because
 * the entries copy from them.
 */
#include "more_problems.h"
#include "dual.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

namespace {

// Forward-mode derivatives (dual.h).
using korva_test::chain;
using korva_test::dual;
using korva_test::max_vars;

using std::exp;
using std::log;
using std::pow;
using std::sin;
using std::cos;
using std::sqrt;

// Standard normal distribution function.
double ncdf(double y) { return 0.5 * std::erfc(-y / std::numbers::sqrt2); }
// Overload for duals, so that hs68_c can call ncdf without knowing T. chain gets the value and the
// derivative at a.v, which is the normal density: at a.v = 0 these are 0.5 and about 0.3989.
dual ncdf(const dual &a)
{
    // The inner ncdf(a.v) resolves to the double overload above, so this does not recurse.
    return chain(a, ncdf(a.v), std::exp(-0.5 * a.v * a.v) / std::sqrt(2.0 * std::numbers::pi));
}

using korva_test::cube;
using korva_test::pow4;
using korva_test::pow6;
using korva_test::sq;

// The literature numbers variables from 1; so do the formulas below.
#define X(i) x[(i) - 1]


// Stands for "no bound" in xlow and xupp wherever only some of the variables are limited, as in
// HS15, where x1 <= 0.5 and x2 is free.
constexpr double nob = test_infbnd;

// Completes an entry; the further problems run in modes 100 and 110.
template <class P> test_problem make(test_problem p)
{
    // Both modes end in 0, which selects the plain maximum and not the largest absolute value.
    // That matters for entries with a negative optimum: HS61's -143.6 could not be reached by
    // minimising |f|. The tens digit is what differs between the two, and modern_options in
    // modern_tables.h maps it to the monotone (0) or nonmonotone (1) line search.
    return korva_test::complete_entry<P>(std::move(p), {100, 110});
}

// A short name for the constant in the entries below. Its initialiser is a constant expression, so
// its value is there before any dynamic initialisation runs.
const double sqrt2 = std::numbers::sqrt2;

// A macro and not a constant, because HS68 and HS106 append their own remarks by joining adjacent
// string literals, which works only with literals.
#define HS1981                                                                 \
    "Hock, Schittkowski: Test examples for nonlinear programming codes, "     \
    "LNEMS 187 (1981)"

// ====================================================== the problems
//
// Constraints "c >= 0" of the source appear here as -c <= 0.

struct hs15 {
    // The unnamed int is the objective's index. It is ignored throughout these structs because
    // every entry in build_more has nf = 1.
    template <class T> static T obj(int, const T *x)
    {
        return 100.0 * sq(X(2) - sq(X(1))) + sq(1.0 - X(1));
    }
    // k counts from 1 in the order nonlinear inequalities, linear inequalities, nonlinear
    // equalities, linear equalities. The last return or default label takes every remaining k, so
    // the counts in the matching entry must agree with the number of formulas here; a count that
    // is too large would silently repeat the last one.
    template <class T> static T con(int k, const T *x)
    {
        // At the optimum (0.5, 2) this is 1 - 0.5 * 2 = 0, so it is active, while the second
        // constraint is -0.5 - 4 = -4.5 and has slack.
        if (k == 1) return 1.0 - X(1) * X(2);
        return -X(1) - sq(X(2));
    }
};
struct hs33 {
    template <class T> static T obj(int, const T *x)
    {
        return (X(1) - 1.0) * (X(1) - 2.0) * (X(1) - 3.0) + X(3);
    }
    template <class T> static T con(int k, const T *x)
    {
        // A cone, followed by the outside of a ball of radius 2. Both are active at (0, sqrt2,
        // sqrt2): 0 + 2 - 2 = 0 and 4 - 0 - 2 - 2 = 0. The start (0, 0, 3) is strictly inside
        // both, with values -9 and -5.
        if (k == 1) return sq(X(1)) + sq(X(2)) - sq(X(3));
        return 4.0 - sq(X(1)) - sq(X(2)) - sq(X(3));
    }
};
struct hs61 {
    template <class T> static T obj(int, const T *x)
    {
        return 4.0 * sq(X(1)) + 2.0 * sq(X(2)) + 2.0 * sq(X(3)) - 33.0 * X(1) + 16.0 * X(2) -
               24.0 * X(3);
    }
    template <class T> static T con(int k, const T *x)
    {
        // Both formulas are equalities. At the start x = 0 their gradients are (3, 0, 0) and (4,
        // 0, 0), so the linearised system asks for 3 d1 = 7 and 4 d1 = 11 at once and has no
        // solution. A solver therefore has to cope with an inconsistent first subproblem here.
        if (k == 1) return 3.0 * X(1) - 2.0 * sq(X(2)) - 7.0;
        return 4.0 * X(1) - sq(X(3)) - 11.0;
    }
};
struct hs46 {
    template <class T> static T obj(int, const T *x)
    {
        // The fourth and sixth powers have zero curvature at the solution x4 = x5 = 1, so the
        // objective is very flat there and x can be far less accurate than f.
        return sq(X(1) - X(2)) + sq(X(3) - 1.0) + pow4(X(4) - 1.0) + pow6(X(5) - 1.0);
    }
    template <class T> static T con(int k, const T *x)
    {
        if (k == 1) return sq(X(1)) * X(4) + sin(X(4) - X(5)) - 1.0;
        return X(2) + pow4(X(3)) * sq(X(4)) - 2.0;
    }
};
struct hs47 {
    template <class T> static T obj(int, const T *x)
    {
        // The cubic term changes sign with x2 - x3, so unlike HS46 this objective is not a sum of
        // nonnegative terms and can fall below the recorded optimum of 0 away from the
        // constraints.
        return sq(X(1) - X(2)) + cube(X(2) - X(3)) + pow4(X(3) - X(4)) + pow4(X(4) - X(5));
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return X(1) + sq(X(2)) + cube(X(3)) - 3.0;
        case 2: return X(2) - sq(X(3)) + X(4) - 1.0;
        default: return X(1) * X(5) - 1.0;
        }
    }
};
struct hs56 {
    template <class T> static T obj(int, const T *x) { return -X(1) * X(2) * X(3); }
    template <class T> static T con(int k, const T *x)
    {
        // The squared sines take the place of bounds: the first equality confines x1 to [0, 4.2]
        // without an inequality. At the optimum sin(x4)^2 = 4/7 gives x1 = 2.4, sin(x5)^2 = 2/7
        // gives x2 = 1.2, and the last equality reads 2.4 + 2.4 + 2.4 = 7.2 with x7 at pi/2.
        switch (k) {
        case 1: return X(1) - 4.2 * sq(sin(X(4)));
        case 2: return X(2) - 4.2 * sq(sin(X(5)));
        case 3: return X(3) - 4.2 * sq(sin(X(6)));
        default: return X(1) + 2.0 * X(2) + 2.0 * X(3) - 7.2 * sq(sin(X(7)));
        }
    }
};
// HS68 and HS69: a cost model with the normal distribution function; they
// differ in the constants a, b, d, n.
template <class T> T hs68_f(const T *x, double a, double b, double n)
{
    // The entries keep x1 >= 0.0001 and x4 >= 0, so e is positive and neither e + x4 nor x1 can be
    // zero in the divisions below. Loosening that lower bound to 0 would make the quotient
    // undefined.
    T e = exp(X(1)) - 1.0;
    return (a * n - (b * e - X(3)) * X(4) / (e + X(4))) / X(1);
}
template <class T> T hs68_c(int k, const T *x, double d, double n)
{
    // Fixes x3 as twice the lower tail at -x2, so x2 = 0 corresponds to x3 = 1.
    if (k == 1) return X(3) - 2.0 * ncdf(-X(2));
    // The shift depends on constants alone and stays a plain double, so it carries no derivative.
    // It is sqrt(24), about 4.90, for HS68 and exactly 2 for HS69.
    double s = d * std::sqrt(n);
    return X(4) - ncdf(-X(2) + s) - ncdf(-X(2) - s);
}
// The value of n goes into both the objective and the constraints (24 here, 4 in HS69). Change it
// in both calls or the two halves describe different models.
struct hs68 {
    template <class T> static T obj(int, const T *x) { return hs68_f(x, 0.0001, 1.0, 24.0); }
    template <class T> static T con(int k, const T *x) { return hs68_c(k, x, 1.0, 24.0); }
};
struct hs69 {
    template <class T> static T obj(int, const T *x) { return hs68_f(x, 0.1, 1000.0, 4.0); }
    template <class T> static T con(int k, const T *x) { return hs68_c(k, x, 1.0, 4.0); }
};
struct hs72 {
    template <class T> static T obj(int, const T *x) { return 1.0 + X(1) + X(2) + X(3) + X(4); }
    template <class T> static T con(int k, const T *x)
    {
        // Each variable is a divisor, and the entry's lower bounds of 0.001 keep it away from
        // zero. The start (1, 1, 1, 1) is far from feasible, with 7.5 - 0.0401 here, whereas both
        // constraints are active at the optimum, where the variables are between about 168 and
        // 194.
        if (k == 1) return 4.0 / X(1) + 2.25 / X(2) + 1.0 / X(3) + 0.25 / X(4) - 0.0401;
        return 0.16 / X(1) + 0.36 / X(2) + 0.64 / X(3) + 0.64 / X(4) - 0.010085;
    }
};
struct hs73 {
    template <class T> static T obj(int, const T *x)
    {
        return 24.55 * X(1) + 26.75 * X(2) + 39.0 * X(3) + 40.5 * X(4);
    }
    template <class T> static T con(int k, const T *x)
    {
        // The three cases are of three kinds, matching nnl = 1, nineq = 2 and neq = 1 in the
        // entry: a nonlinear inequality, a linear inequality and a linear equality. The square
        // root has no derivative at x = 0, but the last case requires the variables to sum to 1,
        // so no feasible point comes near it.
        switch (k) {
        case 1:
            return 21.0 - 12.0 * X(1) - 11.9 * X(2) - 41.8 * X(3) - 52.1 * X(4) +
                   1.645 * sqrt(0.28 * sq(X(1)) + 0.19 * sq(X(2)) + 20.5 * sq(X(3)) +
                                0.62 * sq(X(4)));
        case 2: return 5.0 - 2.3 * X(1) - 5.6 * X(2) - 11.1 * X(3) - 1.3 * X(4);
        default: return X(1) + X(2) + X(3) + X(4) - 1.0;
        }
    }
};
// HS74 and HS75: an electric power dispatch; they differ in the bound a on
// the phase angles.
template <class T> T hs74_c(int k, const T *x, double a)
{
    // Cases 1 and 2 are linear and together say |x3 - x4| <= a; they come first because
    // inequalities are numbered before equalities. Cases 3 to 5 are nonlinear equalities. At the
    // start x = 0, case 3 is -2000 sin(0.25) + 894.8, about 400, and case 5 is about 800.
    switch (k) {
    case 1: return X(3) - X(4) - a;
    case 2: return X(4) - X(3) - a;
    case 3: return 1000.0 * sin(-X(3) - 0.25) + 1000.0 * sin(-X(4) - 0.25) + 894.8 - X(1);
    case 4: return 1000.0 * sin(X(3) - 0.25) + 1000.0 * sin(X(3) - X(4) - 0.25) + 894.8 - X(2);
    default: return 1000.0 * sin(X(4) - 0.25) + 1000.0 * sin(X(4) - X(3) - 0.25) + 1294.8;
    }
}
template <class T> T hs74_f(const T *x)
{
    // The quotient is in parentheses so that it is formed from plain doubles before it multiplies
    // the cube.
    return 3.0 * X(1) + 1.0e-6 * cube(X(1)) + 2.0 * X(2) + (2.0e-6 / 3.0) * cube(X(2));
}
struct hs74 {
    template <class T> static T obj(int, const T *x) { return hs74_f(x); }
    // The 0.55 also appears as the bounds on x3 and x4 in the HS74 entry, and likewise 0.48 for
    // HS75, so a change here has to be made there too.
    template <class T> static T con(int k, const T *x) { return hs74_c(k, x, 0.55); }
};
struct hs75 {
    template <class T> static T obj(int, const T *x) { return hs74_f(x); }
    template <class T> static T con(int k, const T *x) { return hs74_c(k, x, 0.48); }
};
struct hs81 {
    template <class T> static T obj(int, const T *x)
    {
        // The squared term repeats the third constraint, so it vanishes at every feasible point
        // and the optimum is just the exponential of the product. With the listed point the
        // product is about -2.9197, which gives 0.05395. Flipping the signs of x4 and x5 together
        // changes neither the objective nor a constraint, so the minimiser is not unique.
        return exp(X(1) * X(2) * X(3) * X(4) * X(5)) -
               0.5 * sq(cube(X(1)) + cube(X(2)) + 1.0);
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return sq(X(1)) + sq(X(2)) + sq(X(3)) + sq(X(4)) + sq(X(5)) - 10.0;
        case 2: return X(2) * X(3) - 5.0 * X(4) * X(5);
        default: return cube(X(1)) + cube(X(2)) + 1.0;
        }
    }
};
// Entry 0 is padding that keeps the numbering from 1. Entry 1 is the constant of the objective,
// and the other twenty form four rows of five that start at 2, 7, 12 and 17.
constexpr double hs84_a[22] = {0.0,
                               -24345.0,     -8720288.849, 150512.5253, -156.6950325,
                               476470.3222,  729482.8271,  -145421.402, 2931.1506,
                               -40.427932,   5106.192,     15711.36,    -155011.1084,
                               4360.53352,   12.9492344,   10236.884,   13176.786,
                               -326669.5104, 7390.68412,   -27.8986976, 16643.076,
                               30988.146};
// a[k] x1 + a[k+1] x1 x2 + ... + a[k+4] x1 x5
template <class T> T hs84_row(int k, const T *x)
{
    // Reads a[k] to a[k+4], so k = 17 is the largest start that stays within the 22 entries.
    return X(1) * (hs84_a[k] + hs84_a[k + 1] * X(2) + hs84_a[k + 2] * X(3) +
                   hs84_a[k + 3] * X(4) + hs84_a[k + 4] * X(5));
}
struct hs84 {
    template <class T> static T obj(int, const T *x) { return -hs84_a[1] - hs84_row(2, x); }
    template <class T> static T con(int k, const T *x)
    {
        // The six cases are three ranges, 0 <= row <= limit, each split into two inequalities.
        // Only the last one is active at the optimum: with x2 to x5 at their upper bounds the
        // bracket of row 17 is about 61091.84, and 277200 divided by it gives x1 = 4.53743.
        switch (k) {
        case 1: return -hs84_row(7, x);
        case 2: return hs84_row(7, x) - 294000.0;
        case 3: return -hs84_row(12, x);
        case 4: return hs84_row(12, x) - 294000.0;
        case 5: return -hs84_row(17, x);
        default: return hs84_row(17, x) - 277200.0;
        }
    }
};
struct hs93 {
    template <class T> static T obj(int, const T *x)
    {
        T s = X(1) + X(2) + X(3), u = X(1) + 1.57 * X(2) + X(4);
        return 0.0204 * X(1) * X(4) * s + 0.0187 * X(2) * X(3) * u +
               0.0607 * X(1) * X(4) * sq(X(5)) * s + 0.0437 * X(2) * X(3) * sq(X(6)) * u;
    }
    template <class T> static T con(int k, const T *x)
    {
        // Asks for a product of at least 2.07 after scaling. The start only just meets it: the
        // product is about 2071.39, so the value is about -0.0014.
        if (k == 1) return 2.07 - 0.001 * X(1) * X(2) * X(3) * X(4) * X(5) * X(6);
        T s = X(1) + X(2) + X(3), u = X(1) + 1.57 * X(2) + X(4);
        return 0.00062 * X(1) * X(4) * sq(X(5)) * s + 0.00058 * X(2) * X(3) * sq(X(6)) * u - 1.0;
    }
};
// HS95 to HS98: the same six-variable model with four right-hand sides.
template <class T> T hs95_c(int k, const T *x, const double *b)
{
    // Each case is b minus a left-hand side, for a constraint of the form "left-hand side >= b".
    // The left-hand sides are zero at the start x = 0, so the initial values are the entries of b:
    // HS95 and HS96 begin with one violated constraint, 4.97, and HS97 and HS98 with two, 32.97
    // and 25.12.
    switch (k) {
    case 1:
        return b[0] - (17.1 * X(1) + 38.2 * X(2) + 204.2 * X(3) + 212.3 * X(4) + 623.4 * X(5) +
                       1495.5 * X(6) - 169.0 * X(1) * X(3) - 3580.0 * X(3) * X(5) -
                       3810.0 * X(4) * X(5) - 18500.0 * X(4) * X(6) - 24300.0 * X(5) * X(6));
    case 2:
        return b[1] - (17.9 * X(1) + 36.8 * X(2) + 113.9 * X(3) + 169.7 * X(4) + 337.8 * X(5) +
                       1385.2 * X(6) - 139.0 * X(1) * X(3) - 2450.0 * X(4) * X(5) -
                       16600.0 * X(4) * X(6) - 17200.0 * X(5) * X(6));
    case 3: return b[2] - (-273.0 * X(2) - 70.0 * X(4) - 819.0 * X(5) + 26000.0 * X(4) * X(5));
    default:
        return b[3] - (159.9 * X(1) - 311.0 * X(2) + 587.0 * X(4) + 391.0 * X(5) +
                       2198.0 * X(6) - 14000.0 * X(1) * X(6));
    }
}
template <class T> T hs95_f(const T *x)
{
    return 4.3 * X(1) + 31.8 * X(2) + 63.3 * X(3) + 15.8 * X(4) + 68.5 * X(5) + 4.7 * X(6);
}
// HS95 and HS96 share their first two numbers, as do HS97 and HS98. The last two differ within
// each pair, but those constraints are inactive at the solutions, so each pair has the same
// optimum.
constexpr double hs95_b[4] = {4.97, -1.88, -29.08, -78.02};
constexpr double hs96_b[4] = {4.97, -1.88, -69.08, -118.02};
constexpr double hs97_b[4] = {32.97, 25.12, -29.08, -78.02};
constexpr double hs98_b[4] = {32.97, 25.12, -124.08, -173.02};
// make takes a problem as a type, so the right-hand side has to be part of that type. A pointer to
// one of the namespace-scope arrays above serves as the template argument.
template <const double *B> struct hs95_family {
    template <class T> static T obj(int, const T *x) { return hs95_f(x); }
    template <class T> static T con(int k, const T *x) { return hs95_c(k, x, B); }
};
const std::vector<double> hs95_xupp{0.31, 0.046, 0.068, 0.042, 0.028, 0.0134};
// HS99: a trajectory built up over seven stages.
template <class T> void hs99_end(const T *x, T &r, T &q, T &s)
{
    // Both arrays are indexed from 1 with a padding zero in front. Stage i uses a[i] and the step
    // t[i] - t[i-1], which runs 25, 25, 50, 50, 50, 90, 90 for i = 2 to 8 and pairs with the
    // variables x1 to x7.
    static constexpr double a[9] = {0, 0, 50, 50, 75, 75, 75, 100, 100};
    static constexpr double t[9] = {0, 0, 25, 50, 100, 150, 200, 290, 380};
    const double b = 32.0;
    r = T(0.0);
    q = T(0.0);
    s = T(0.0);
    for (int i = 2; i <= 8; ++i) {
        double dt = t[i] - t[i - 1];
        T acc = a[i] * sin(X(i - 1)) - b;
        r = a[i] * dt * cos(X(i - 1)) + r;
        // This must run before s is updated, since it needs the value of s at the start of the
        // stage. For x1 = 0.5 the first stage has dt = 25 and acc = 50 sin(0.5) - 32, about -8.03,
        // which gives q of about -2509 and then s of about -200.7.
        q = 0.5 * dt * dt * acc + dt * s + q;
        s = dt * acc + s;
    }
}
struct hs99 {
    template <class T> static T obj(int, const T *x)
    {
        // hs99_end overwrites all three results, so they need no initial value here. Each
        // evaluation of the objective or a constraint repeats the whole recursion and uses just
        // one of them.
        T r, q, s;
        hs99_end(x, r, q, s);
        return -sq(r);
    }
    template <class T> static T con(int k, const T *x)
    {
        T r, q, s;
        hs99_end(x, r, q, s);
        if (k == 1) return q - 1.0e5;
        return s - 1.0e3;
    }
};
// HS101 to HS103: posynomial programs that differ in one exponent.
template <class T> T hs101_f(const T *x, double e)
{
    // The exponent e occurs only in this first term. The fractional powers and the divisions need
    // positive variables, which hs101_xlow provides.
    return 10.0 * X(1) * sq(X(4)) * pow(X(7), e) / (X(2) * cube(X(6))) +
           15.0 * X(3) * X(4) / (X(1) * sq(X(2)) * X(5) * pow(X(7), 0.5)) +
           20.0 * X(2) * X(6) / (sq(X(1)) * X(4) * sq(X(5))) +
           25.0 * sq(X(1)) * sq(X(2)) * pow(X(5), 0.5) * X(7) / (X(3) * sq(X(6)));
}
template <class T> T hs101_c(int k, const T *x, double e)
{
    switch (k) {
    case 1:
        return 0.5 * pow(X(1), 0.5) * X(7) / (X(3) * sq(X(6))) +
               0.7 * cube(X(1)) * X(2) * X(6) * pow(X(7), 0.5) / sq(X(3)) +
               0.2 * X(3) * pow(X(6), 2.0 / 3.0) * pow(X(7), 0.25) / (X(2) * pow(X(4), 0.5)) -
               1.0;
    case 2:
        return 1.3 * X(2) * X(6) / (pow(X(1), 0.5) * X(3) * X(5)) +
               0.8 * X(3) * sq(X(6)) / (X(4) * X(5)) +
               3.1 * pow(X(2), 0.5) * pow(X(6), 1.0 / 3.0) / (X(1) * sq(X(4)) * X(5)) - 1.0;
    case 3:
        return 2.0 * X(1) * X(5) * pow(X(7), 1.0 / 3.0) / (pow(X(3), 1.5) * X(6)) +
               0.1 * X(2) * X(5) / (pow(X(3), 0.5) * X(6) * pow(X(7), 0.5)) +
               X(2) * pow(X(3), 0.5) * X(5) / X(1) +
               0.65 * X(3) * X(5) * X(7) / (sq(X(2)) * X(6)) - 1.0;
    case 4:
        return 0.2 * X(2) * pow(X(5), 0.5) * pow(X(7), 1.0 / 3.0) / (sq(X(1)) * X(4)) +
               0.3 * pow(X(1), 0.5) * sq(X(2)) * X(3) * pow(X(4), 1.0 / 3.0) *
                   pow(X(7), 0.25) / pow(X(5), 2.0 / 3.0) +
               0.4 * X(3) * X(5) * pow(X(7), 0.75) / (cube(X(1)) * sq(X(2))) +
               0.5 * X(4) * pow(X(7), 0.5) / sq(X(3)) - 1.0;
    // Cases 5 and 6 keep the objective itself between 100 and 3000, so they must get the same e as
    // obj. Neither is active at the HS101 optimum of about 1809.76, where they are about -1709.8
    // and -1190.2.
    case 5: return 100.0 - hs101_f(x, e);
    default: return hs101_f(x, e) - 3000.0;
    }
}
// The exponent is passed as a whole number of eighths so that it can be a template argument: -2, 1
// and 4 stand for -0.25, 0.125 and 0.5. The divisor has to remain 8.0, because integer division
// would turn all three into 0.
template <int E8> struct hs101_family {   // exponent E8 / 8
    template <class T> static T obj(int, const T *x) { return hs101_f(x, E8 / 8.0); }
    template <class T> static T con(int k, const T *x) { return hs101_c(k, x, E8 / 8.0); }
};
// The limit for x7 is lower than the others because the recorded optima have x7 between about
// 0.025 and 0.032, which a bound of 0.1 would cut off.
const std::vector<double> hs101_xlow{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.01};
struct hs106 {
    template <class T> static T obj(int, const T *x) { return X(1) + X(2) + X(3); }
    template <class T> static T con(int k, const T *x)
    {
        // Cases 1 to 3 are the nonlinear ones and cases 4 to 6 are linear, matching nnl = 3 and
        // nineq = 6. All three linear cases are active at the recorded point; for example x4 + x6
        // = 400 gives 0.0025 * 400 - 1 = 0.
        switch (k) {
        case 1: return -(X(1) * X(6) - 833.33252 * X(4) - 100.0 * X(1) + 83333.333);
        case 2: return -(X(2) * X(7) - 1250.0 * X(5) - X(2) * X(4) + 1250.0 * X(4));
        case 3: return -(X(3) * X(8) - 1250000.0 - X(3) * X(5) + 2500.0 * X(5));
        case 4: return 0.0025 * (X(4) + X(6)) - 1.0;
        case 5: return 0.0025 * (X(5) + X(7) - X(4)) - 1.0;
        default: return 0.01 * (X(8) - X(5)) - 1.0;
        }
    }
};
struct hs108 {
    template <class T> static T obj(int, const T *x)
    {
        return -0.5 * (X(1) * X(4) - X(2) * X(3) + X(3) * X(9) - X(5) * X(9) + X(5) * X(8) -
                       X(6) * X(7));
    }
    template <class T> static T con(int k, const T *x)
    {
        // Most cases limit a length or a distance between two points to 1, and the others fix
        // signs of products. At the recorded solution x9 = 0, so cases 11 and 12 hold with
        // equality, and the objective reduces to -0.5 * 2 sin(60 degrees), about -0.8660.
        switch (k) {
        case 1: return sq(X(3)) + sq(X(4)) - 1.0;
        case 2: return sq(X(9)) - 1.0;
        case 3: return sq(X(5)) + sq(X(6)) - 1.0;
        case 4: return sq(X(1)) + sq(X(2) - X(9)) - 1.0;
        case 5: return sq(X(1) - X(5)) + sq(X(2) - X(6)) - 1.0;
        case 6: return sq(X(1) - X(7)) + sq(X(2) - X(8)) - 1.0;
        case 7: return sq(X(3) - X(5)) + sq(X(4) - X(6)) - 1.0;
        case 8: return sq(X(3) - X(7)) + sq(X(4) - X(8)) - 1.0;
        case 9: return sq(X(7)) + sq(X(8) - X(9)) - 1.0;
        case 10: return X(2) * X(3) - X(1) * X(4);
        case 11: return -X(3) * X(9);
        case 12: return X(5) * X(9);
        default: return X(6) * X(7) - X(5) * X(8);
        }
    }
};
struct hs111 {
    template <class T> static T obj(int, const T *x)
    {
        static constexpr double c[10] = {-6.089, -17.164, -34.054, -5.914, -24.721,
                                         -14.986, -24.100, -10.708, -26.662, -22.179};
        // The variables enter through their exponentials, so the logarithm below always has a
        // positive argument. The complete sum is needed in every term of the second loop, hence
        // the two passes. At the start each xj = -2.3, the sum is about 1.0026 and its logarithm
        // about 0.0026.
        T sum(0.0);
        for (int j = 1; j <= 10; ++j) sum = sum + exp(X(j));
        T ls = log(sum), f(0.0);
        for (int j = 1; j <= 10; ++j) f = f + exp(X(j)) * (c[j - 1] + X(j) - ls);
        return f;
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1:
            return exp(X(1)) + 2.0 * exp(X(2)) + 2.0 * exp(X(3)) + exp(X(6)) + exp(X(10)) - 2.0;
        case 2: return exp(X(4)) + 2.0 * exp(X(5)) + exp(X(6)) + exp(X(7)) - 1.0;
        default:
            return exp(X(3)) + exp(X(7)) + exp(X(8)) + 2.0 * exp(X(9)) + exp(X(10)) - 1.0;
        }
    }
};
// HS114: alkylation process design.
struct hs114 {
    // The tolerances turn two model equations and two linear relations into narrow bands. With a =
    // 0.99, cases 1 and 3 keep g5 between 0.99 and about 1.0101 times x4.
    static constexpr double a = 0.99, b = 0.9;
    template <class T> static T obj(int, const T *x)
    {
        return 5.04 * X(1) + 0.035 * X(2) + 10.0 * X(3) + 3.36 * X(5) - 0.063 * X(4) * X(7);
    }
    // Shared by cases 1 and 3, as g6 is by cases 2 and 4, so the two sides of each band cannot
    // drift apart.
    template <class T> static T g5(const T *x)
    {
        return 1.12 * X(1) + 0.13167 * X(1) * X(8) - 0.00667 * X(1) * sq(X(8));
    }
    template <class T> static T g6(const T *x)
    {
        return 57.425 + 1.098 * X(8) - 0.038 * sq(X(8)) + 0.325 * X(6);
    }
    template <class T> static T con(int k, const T *x)
    {
        // The order follows the entry's counts: 1 to 4 are nonlinear inequalities, 5 to 8 linear
        // inequalities, 9 and 10 nonlinear equalities, 11 a linear equality. At the optimum case 6
        // is active with x7 = 95, so 133 - 285 + 0.99 x10 = 0, which is where the 152 / 0.99 in
        // xstar comes from.
        switch (k) {
        case 1: return a * X(4) - g5(x);
        case 2: return a * X(7) - g6(x);
        case 3: return g5(x) - X(4) / a;
        case 4: return g6(x) - X(7) / a;
        case 5: return 0.222 * X(10) + b * X(9) - 35.82;
        case 6: return 133.0 - 3.0 * X(7) + a * X(10);
        case 7: return 35.82 - 0.222 * X(10) - X(9) / b;
        case 8: return -133.0 + 3.0 * X(7) - X(10) / a;
        case 9: return 98000.0 * X(3) / (X(4) * X(9) + 1000.0 * X(3)) - X(6);
        // The divisors here and in case 10 stay positive because the entry's lower bounds for x1,
        // x3, x4 and x9 are all above zero.
        case 10: return (X(2) + X(5)) / X(1) - X(8);
        default: return 1.22 * X(4) - X(1) - X(5);
        }
    }
};

#undef X

// Optimal points that follow from the structure of the problem.
// HS97 and HS98: x2 = x3 = x4 = 0, x5 and x6 at their upper bounds, x1 from
// the first constraint, which is active.
const double hs97_x1 = (32.97 - 623.4 * 0.028 - 1495.5 * 0.0134 + 24300.0 * 0.028 * 0.0134) / 17.1;
// HS108: (x1,x2) = (x5,x6) and (x3,x4) = (x7,x8) unit vectors 60 degrees
// apart, x9 = 0; the published point fixes the angle of the first one.
const std::vector<double> hs108_xstar = [] {
    // Rebuilding the vectors from the angle, about 27.9 degrees, makes their lengths 1 to
    // rounding, which the seven published digits would not. Turning all four vectors by the same
    // angle leaves the objective and the constraints unchanged, so this is one of many minimisers
    // and a solver may return another.
    double a = std::atan2(0.4672425, 0.8841292), b = a + std::numbers::pi / 3.0;
    return std::vector<double>{std::cos(a), std::sin(a), std::cos(b), std::sin(b), std::cos(a),
                               std::sin(a), std::cos(b), std::sin(b), 0.0};
}();

// In each entry nineq includes nnl and neq includes neqn, so HS114 with nnl = 4 and nineq = 8 has
// four linear inequalities. fstar_prec is mostly half a unit in the last printed digit of fstar,
// or 1e-12 where the optimum has a closed form. Designated initialisers must follow the order in
// which test_problem declares its members.
std::vector<test_problem> build_more()
{
    std::vector<test_problem> t;
    t.push_back(make<hs15>({.name = "HS15", .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {-nob, -nob}, .xupp = {0.5, nob},
                            .x0 = {-2.0, 1.0},
                            .fstar = 306.5, .fstar_prec = 1e-12,
                            .xstar = {0.5, 2.0}}));
    t.push_back(make<hs33>({.name = "HS33", .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {nob, nob, 5.0},
                            .x0 = {0.0, 0.0, 3.0},
                            .fstar = sqrt2 - 6.0, .fstar_prec = 1e-12,
                            .xstar = {0.0, sqrt2, sqrt2}}));
    t.push_back(make<hs61>({.name = "HS61", .source = HS1981,
                            .nparam = 3, .nf = 1, .neqn = 2, .neq = 2,
                            .x0 = {0.0, 0.0, 0.0},
                            .fstar = -143.6461422, .fstar_prec = 5e-8,
                            .xstar = {5.32677016, -2.11899864, 3.21046424}}));
    // The start satisfies both equalities, as do the starts of HS47 and HS56: 0.5 * 2 + sin(0) - 1
    // = 0 and 1.75 + 0.0625 * 4 - 2 = 0.
    t.push_back(make<hs46>({.name = "HS46", .source = HS1981,
                            .nparam = 5, .nf = 1, .neqn = 2, .neq = 2,
                            .x0 = {0.5 * sqrt2, 1.75, 0.5, 2.0, 2.0},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 1.0, 1.0, 1.0}}));
    t.push_back(make<hs47>({.name = "HS47", .source = HS1981,
                            .nparam = 5, .nf = 1, .neqn = 3, .neq = 3,
                            .x0 = {2.0, sqrt2, -1.0, 2.0 - sqrt2, 0.5},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 1.0, 1.0, 1.0}}));
    t.push_back(make<hs56>({.name = "HS56", .source = HS1981,
                            .nparam = 7, .nf = 1, .neqn = 4, .neq = 4,
                            .x0 = {1.0, 1.0, 1.0, std::asin(std::sqrt(1.0 / 4.2)),
                                   std::asin(std::sqrt(1.0 / 4.2)),
                                   std::asin(std::sqrt(1.0 / 4.2)),
                                   std::asin(std::sqrt(5.0 / 7.2))},
                            .fstar = -3.456, .fstar_prec = 1e-12,
                            .xstar = {2.4, 1.2, 1.2, std::asin(std::sqrt(4.0 / 7.0)),
                                      std::asin(std::sqrt(2.0 / 7.0)),
                                      std::asin(std::sqrt(2.0 / 7.0)), 0.5 * std::numbers::pi}}));
    // fstar_prec is wider here than the printed digits suggest, so that it covers the gap of about
    // 2.2e-8 between fstar and the value at the refined point.
    t.push_back(make<hs68>({.name = "HS68",
                            .source = HS1981 "; at the refined point the value is "
                                      "-0.9204250036",
                            .nparam = 4, .nf = 1, .neqn = 2, .neq = 2,
                            .xlow = {0.0001, 0.0, 0.0, 0.0}, .xupp = {100.0, 100.0, 2.0, 2.0},
                            .x0 = {1.0, 1.0, 1.0, 1.0},
                            .fstar = -0.920425026, .fstar_prec = 5e-8,
                            .xstar = {0.067858576886378461, 3.6462108566000948,
                                      0.00026613562427134959, 0.89485503920757459}}));
    t.push_back(make<hs69>({.name = "HS69", .source = HS1981,
                            .nparam = 4, .nf = 1, .neqn = 2, .neq = 2,
                            .xlow = {0.0001, 0.0, 0.0, 0.0}, .xupp = {100.0, 100.0, 2.0, 2.0},
                            .x0 = {1.0, 1.0, 1.0, 1.0},
                            .fstar = -956.71288, .fstar_prec = 5e-6,
                            .xstar = {0.029371417423986922, 1.1902534502548525,
                                      0.23394679072716609, 0.79166781128788377}}));
    t.push_back(make<hs72>({.name = "HS72", .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {0.001, 0.001, 0.001, 0.001},
                            .xupp = {4.0e5, 3.0e5, 2.0e5, 1.0e5},
                            .x0 = {1.0, 1.0, 1.0, 1.0},
                            .fstar = 727.67937, .fstar_prec = 5e-6,
                            .xstar = {193.4071, 179.5475, 185.0186, 168.7062}}));
    t.push_back(make<hs73>({.name = "HS73", .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 1, .nineq = 2, .neqn = 0, .neq = 1,
                            .xlow = {0.0, 0.0, 0.0, 0.0}, .xupp = {nob, nob, nob, nob},
                            .x0 = {1.0, 1.0, 1.0, 1.0},
                            .fstar = 29.894378, .fstar_prec = 5e-7,
                            .xstar = {0.63552156863349796, 0.0, 0.31270188075168392,
                                      0.051776550614818118}}));
    t.push_back(make<hs74>({.name = "HS74", .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 2, .neqn = 3, .neq = 3,
                            .xlow = {0.0, 0.0, -0.55, -0.55}, .xupp = {1200.0, 1200.0, 0.55, 0.55},
                            .x0 = {0.0, 0.0, 0.0, 0.0},
                            .fstar = 5126.4981, .fstar_prec = 5e-5,
                            .xstar = {679.94531985120750, 1026.0671326104546,
                                      0.11887636449309980, -0.39623355320320847}}));
    t.push_back(make<hs75>({.name = "HS75", .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 2, .neqn = 3, .neq = 3,
                            .xlow = {0.0, 0.0, -0.48, -0.48}, .xupp = {1200.0, 1200.0, 0.48, 0.48},
                            .x0 = {0.0, 0.0, 0.0, 0.0},
                            .fstar = 5174.4129, .fstar_prec = 5e-5,
                            .xstar = {776.15902658605933, 925.19513846909183,
                                      0.051108928538351361, -0.42889107146164862}}));
    t.push_back(make<hs81>({.name = "HS81", .source = HS1981,
                            .nparam = 5, .nf = 1, .neqn = 3, .neq = 3,
                            .xlow = {-2.3, -2.3, -3.2, -3.2, -3.2},
                            .xupp = {2.3, 2.3, 3.2, 3.2, 3.2},
                            .x0 = {-2.0, 2.0, 2.0, -1.0, -1.0},
                            .fstar = 0.0539498478, .fstar_prec = 5e-11,
                            .xstar = {-1.7171435703985685, 1.5957096901884102,
                                      1.8272457529193762, -0.76364307813326893,
                                      -0.76364307823413335}}));
    t.push_back(make<hs84>({.name = "HS84", .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 6, .nineq = 6,
                            .xlow = {0.0, 1.2, 20.0, 9.0, 6.5},
                            .xupp = {1000.0, 2.4, 60.0, 9.3, 7.0},
                            .x0 = {2.52, 2.0, 37.5, 9.25, 6.8},
                            .fstar = -5280335.133, .fstar_prec = 5e-4,
                            .xstar = {4.53743097, 2.4, 60.0, 9.3, 7.0}}));
    t.push_back(make<hs93>({.name = "HS93", .source = HS1981,
                            .nparam = 6, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = std::vector<double>(6, 0.0),
                            .x0 = {5.54, 4.4, 12.02, 11.82, 0.702, 0.852},
                            .fstar = 135.075961, .fstar_prec = 5e-7,
                            .xstar = {5.3326663317178760, 4.6567440607181680,
                                      10.432991965717804, 12.082306320507289,
                                      0.75260743630358251, 0.87865087419792531}}));
    // Only x6 leaves zero: the first constraint alone requires 1495.5 x6 >= 4.97, and 4.7 * 4.97 /
    // 1495.5 gives the optimum 0.0156195.
    t.push_back(make<hs95_family<hs95_b>>({.name = "HS95", .source = HS1981,
                            .nparam = 6, .nf = 1, .nnl = 4, .nineq = 4,
                            .xlow = std::vector<double>(6, 0.0), .xupp = hs95_xupp,
                            .x0 = std::vector<double>(6, 0.0),
                            .fstar = 0.015619514, .fstar_prec = 5e-10,
                            .xstar = {0.0, 0.0, 0.0, 0.0, 0.0, 4.97 / 1495.5}}));
    t.push_back(make<hs95_family<hs96_b>>({.name = "HS96", .source = HS1981,
                            .nparam = 6, .nf = 1, .nnl = 4, .nineq = 4,
                            .xlow = std::vector<double>(6, 0.0), .xupp = hs95_xupp,
                            .x0 = std::vector<double>(6, 0.0),
                            .fstar = 0.015619514, .fstar_prec = 5e-10,
                            .xstar = {0.0, 0.0, 0.0, 0.0, 0.0, 4.97 / 1495.5}}));
    // hs97_x1 is about 0.26857, below its upper bound of 0.31. The objective is then 4.3 * 0.26857
    // + 68.5 * 0.028 + 4.7 * 0.0134, about 3.13581.
    t.push_back(make<hs95_family<hs97_b>>({.name = "HS97", .source = HS1981,
                            .nparam = 6, .nf = 1, .nnl = 4, .nineq = 4,
                            .xlow = std::vector<double>(6, 0.0), .xupp = hs95_xupp,
                            .x0 = std::vector<double>(6, 0.0),
                            .fstar = 3.1358091, .fstar_prec = 5e-8,
                            .xstar = {hs97_x1, 0.0, 0.0, 0.0, 0.028, 0.0134}}));
    t.push_back(make<hs95_family<hs98_b>>({.name = "HS98", .source = HS1981,
                            .nparam = 6, .nf = 1, .nnl = 4, .nineq = 4,
                            .xlow = std::vector<double>(6, 0.0), .xupp = hs95_xupp,
                            .x0 = std::vector<double>(6, 0.0),
                            .fstar = 3.1358091, .fstar_prec = 5e-8,
                            .xstar = {hs97_x1, 0.0, 0.0, 0.0, 0.028, 0.0134}}));
    // fstar is printed to the last whole unit, which is why the precision is 0.5 in absolute
    // terms. As the objective is -r^2, r is about 28828 at the optimum.
    t.push_back(make<hs99>({.name = "HS99", .source = HS1981,
                            .nparam = 7, .nf = 1, .neqn = 2, .neq = 2,
                            .xlow = std::vector<double>(7, 0.0),
                            .xupp = std::vector<double>(7, 1.58),
                            .x0 = std::vector<double>(7, 0.5),
                            .fstar = -0.831079892e9, .fstar_prec = 5e-1,
                            .xstar = {0.54246781621324691, 0.52902142420333564,
                                      0.50844915531429480, 0.48026885096171507,
                                      0.45123634979864841, 0.40918308242101920,
                                      0.35278789178085451}}));
    t.push_back(make<hs101_family<-2>>({.name = "HS101", .source = HS1981,
                            .nparam = 7, .nf = 1, .nnl = 6, .nineq = 6,
                            .xlow = hs101_xlow, .xupp = std::vector<double>(7, 10.0),
                            .x0 = std::vector<double>(7, 6.0),
                            .fstar = 1809.76476, .fstar_prec = 5e-6,
                            .xstar = {2.8561585596220627, 0.61082303268622951,
                                      2.1508125653490358, 4.7128737348228125,
                                      0.99948754106236715, 1.3475075073015284,
                                      0.031652766647954182}}));
    t.push_back(make<hs101_family<1>>({.name = "HS102", .source = HS1981,
                            .nparam = 7, .nf = 1, .nnl = 6, .nineq = 6,
                            .xlow = hs101_xlow, .xupp = std::vector<double>(7, 10.0),
                            .x0 = std::vector<double>(7, 6.0),
                            .fstar = 911.880571, .fstar_prec = 5e-7,
                            .xstar = {3.8962531897641259, 0.80935875874777274,
                                      2.6643859906337259, 4.3009128710913069,
                                      0.85355493559454787, 1.0952874450067365,
                                      0.027310459644713313}}));
    t.push_back(make<hs101_family<4>>({.name = "HS103", .source = HS1981,
                            .nparam = 7, .nf = 1, .nnl = 6, .nineq = 6,
                            .xlow = hs101_xlow, .xupp = std::vector<double>(7, 10.0),
                            .x0 = std::vector<double>(7, 6.0),
                            .fstar = 543.667958, .fstar_prec = 5e-7,
                            .xstar = {4.3941045536222836, 0.85446873734932882,
                                      2.8432303310980149, 3.3999786277241539,
                                      0.72292613118744831, 0.8704063748948514,
                                      0.024638825916678528}}));
    t.push_back(make<hs106>({.name = "HS106",
                             .source = HS1981 ", value 7049.330923 there; 7049.2480205 at "
                                       "the refined point (Schittkowski's later revision "
                                       "of the collection)",
                             .nparam = 8, .nf = 1, .nnl = 3, .nineq = 6,
                             .xlow = {100.0, 1000.0, 1000.0, 10.0, 10.0, 10.0, 10.0, 10.0},
                             .xupp = {10000.0, 10000.0, 10000.0, 1000.0, 1000.0, 1000.0, 1000.0,
                                      1000.0},
                             .x0 = {5000.0, 5000.0, 5000.0, 200.0, 350.0, 150.0, 225.0, 425.0},
                             .fstar = 7049.2480205, .fstar_prec = 5e-8,
                             .xstar = {579.30668442535534, 1359.9706680516554,
                                       5109.9706680516538, 182.01769958111993,
                                       295.60117327793381, 217.98230041888007,
                                       286.41652630318612, 395.60117327793381}}));
    // x9 alone has a real lower bound. The start of all ones is infeasible: case 1 gives 1 + 1 - 1
    // = 1.
    t.push_back(make<hs108>({.name = "HS108", .source = HS1981,
                             .nparam = 9, .nf = 1, .nnl = 13, .nineq = 13,
                             .xlow = {-nob, -nob, -nob, -nob, -nob, -nob, -nob, -nob, 0.0},
                             .x0 = std::vector<double>(9, 1.0),
                             .fstar = -0.5 * std::sqrt(3.0), .fstar_prec = 1e-12,
                             .xstar = hs108_xstar}));
    t.push_back(make<hs111>({.name = "HS111", .source = HS1981,
                             .nparam = 10, .nf = 1, .neqn = 3, .neq = 3,
                             .xlow = std::vector<double>(10, -100.0),
                             .xupp = std::vector<double>(10, 100.0),
                             .x0 = std::vector<double>(10, -2.3),
                             .fstar = -47.76109026, .fstar_prec = 5e-9,
                             .xstar = {-3.2023116187081184, -1.9123665871907138,
                                       -0.24442675002221692, -6.5611776046376189,
                                       -0.72309796510950453, -7.2742299316911652,
                                       -3.5972374002958203, -4.0203168567927934,
                                       -3.2883768384276104, -2.3343717367976922}}));
    t.push_back(make<hs114>({.name = "HS114", .source = HS1981,
                             .nparam = 10, .nf = 1, .nnl = 4, .nineq = 8, .neqn = 2, .neq = 3,
                             .xlow = {0.00001, 0.00001, 0.00001, 0.00001, 0.00001, 85.0, 90.0,
                                      3.0, 1.2, 145.0},
                             .xupp = {2000.0, 16000.0, 120.0, 5000.0, 2000.0, 93.0, 95.0, 12.0,
                                      4.0, 162.0},
                             .x0 = {1745.0, 12000.0, 110.0, 3048.0, 1974.0, 89.2, 92.8, 8.0,
                                    3.6, 145.0},
                             .fstar = -1768.80696, .fstar_prec = 5e-6,
                             .xstar = {1698.0948095641347, 15818.616011524471, 54.1026805783342,
                                       3031.225253741094, 2000.0, 90.11542187681437, 95.0,
                                       10.493298672821535, 1.561636363636363, 152.0 / 0.99}}));
    return t;
}

// Keeps an existing problem if it has 4 to 15 variables or more than one objective, so a
// two-variable minimax problem stays while a three-variable one with a single objective is
// dropped, apart from HS64. The entries of build_more skip this test, which is how the
// two-variable HS15 gets in. Nothing removes duplicates, so a problem added below must not already
// pass the filter above.
std::vector<test_problem> build_table()
{
    std::vector<test_problem> t;
    // HS64 has three variables but stays in: its badly scaled constraint is
    // the benchmark's standard example of slow progress.
    for (const test_problem &p : nonlinear_problems())
        if ((p.nparam >= 4 && p.nparam <= 15) || p.nf > 1 || std::string_view(p.name) == "HS64")
            t.push_back(p);
    // The entries can be moved because the vector is a temporary that lives until the loop ends,
    // whereas the loop above sees its problems as const and copies them.
    for (test_problem &p : build_more()) t.push_back(std::move(p));
    return t;
}

} // namespace

// Returns the same vector on every call, so references to its entries stay valid and callers share
// them read-only.
const std::vector<test_problem> &robust_table()
{
    // A function-local static is built on the first call, and the language guarantees that this
    // happens once even if several threads arrive together.
    static const std::vector<test_problem> table = build_table();
    return table;
}
