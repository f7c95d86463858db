/*
 * Holds two tables of optimisation test problems: one whose problems have linear constraints or
 * none beyond simple bounds, one with at least one nonlinear constraint per problem. The formulas
 * of a problem sit in a small struct with static templates obj(j, x) and con(k, x), written for a
 * generic number type so that one formula can serve plain values and forward-mode derivatives.
 * make() passes that struct, with the entry's sizes, bounds, start and known optimum, to
 * complete_entry. The two build functions collect the entries; the accessors run them once, on
 * first use, and keep the result, which find_problem searches by name.
 */
#include "problems.h"
#include "dual.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using std::cos;
using std::exp;
using std::log;
using std::pow;
using std::sin;
using std::sinh;
using std::sqrt;

// Forward-mode derivatives (dual.h).
using korva_test::chain;
using korva_test::dual;
using korva_test::max_vars;

using korva_test::cube;
using korva_test::pow4;
using korva_test::pow6;
using korva_test::sq;

// The literature numbers variables from 1; so do the formulas below.
#define X(i) x[(i) - 1]

// Base for problems without general constraints. Its con yields zero for any index, so a struct
// derived from it still offers the pair obj and con. T(0.0) builds the zero in the caller's number
// type, since con has no component of x from which to form one.
struct no_con {
    template <class T> static T con(int, const T *) { return T(0.0); }
};


// Used for a side without a bound: entries write -nob in .xlow and nob in .xupp. HS1, for
// instance, bounds only x2 from below, so it has .xlow = {-nob, -1.5} and .xupp = {nob, nob}.
constexpr double nob = test_infbnd;
// Picked by make() for entries whose absval is zero. The values pair up with abs_modes position by
// position, the latter being larger by one.
const std::vector<int> plain_modes{100, 110, 200, 210};
// Picked by make() for entries with absval set, where the objective is the largest |f|.
// objective_max makes the same distinction when it reduces the values of f to one number.
const std::vector<int> abs_modes{101, 111, 201, 211};
// For problems whose objectives are positive everywhere, max |f| = max f.
const std::vector<int> all_modes{100, 110, 200, 210, 101, 111, 201, 211};

// Completes an entry; without modes of its own it runs in every mode of
// its objective form.
template <class P> test_problem make(test_problem p)
{
    // The reference names a namespace-level vector and not a member of p, so it stays valid when p
    // is moved from on the next line. Bard sets absval = 1 and is offered 101, 111, 201 and 211 as
    // its default; QL leaves absval out and is offered 100, 110, 200 and 210.
    const std::vector<int> &modes = p.absval ? abs_modes : plain_modes;
    // P travels as a template argument alone. The problem structs have only static members, so no
    // object of them is needed, and passing the wrong struct for an entry still compiles: the
    // struct and the data in the braces must be kept in step by hand.
    return korva_test::complete_entry<P>(std::move(p), modes);
}

// These three are plain doubles, so in a formula they act as constants with zero derivative. The
// closed-form optima in the tables use them as well, which keeps formula and expected value on the
// same rounding.
const double sqrt2 = std::numbers::sqrt2;
const double sqrt3 = std::numbers::sqrt3;
const double pi = std::numbers::pi;

// A macro and not a constant, because entries place it right behind another string literal and
// rely on the compiler joining adjacent literals into one. A const char * could not be joined that
// way.
#define LV2000                                                                 \
    "Luksan, Vlcek: Test problems for nonsmooth unconstrained and linearly "  \
    "constrained optimization, TR 798, ICS AS CR (2000)"
// A literal macro for the same reason. HS78 even continues it with further literals behind it, so
// its expansion must stay a bare sequence of string literals, without a comma or semicolon.
#define HS1981                                                                 \
    "Hock, Schittkowski: Test examples for nonlinear programming codes, "     \
    "LNEMS 187 (1981)"

// ----------------------------------------------------- shared functions

// Rosen-Suzuki (HS43): objective and its three constraints, as c(x) <= 0.
template <class T> T rs_f(const T *x)
{
    // At the optimum (0, 1, 2, -1) the squares give 0 + 1 + 8 + 1 and the linear terms 0 - 5 - 42
    // - 7, together -44, the fstar of the entries built on this function.
    return sq(X(1)) + sq(X(2)) + 2.0 * sq(X(3)) + sq(X(4)) - 5.0 * X(1) - 5.0 * X(2) -
           21.0 * X(3) + 7.0 * X(4);
}
// Shared by the minimax forms and by HS43, which pick constraints by number, so the numbering must
// not change. At (0, 1, 2, -1) the three values are 0, -1 and 0: the first and third are active,
// the second has slack.
template <class T> T rs_c(int i, const T *x)
{
    switch (i) {
    case 1:
        return sq(X(1)) + sq(X(2)) + sq(X(3)) + sq(X(4)) + X(1) - X(2) + X(3) - X(4) - 8.0;
    case 2:
        return sq(X(1)) + 2.0 * sq(X(2)) + sq(X(3)) + 2.0 * sq(X(4)) - X(1) - X(4) - 10.0;
    default:
        // Reached for i = 3, and for any other index too, since the last constraint is the default
        // case. The callers map their own index into 1..3 before the call.
        return 2.0 * sq(X(1)) + sq(X(2)) + sq(X(3)) + 2.0 * X(1) - X(2) - X(4) - 5.0;
    }
}

// HS100: objective and its four constraints, as c(x) <= 0.
template <class T> T hs100_f(const T *x)
{
    // At the start hs100_x0 = (1, 2, 0, 4, 0, 1, 1) this is 81 + 500 + 0 + 147 + 0 + 7 + 1 - 4 -
    // 10 - 8 = 714, against 680.63 at the optimum.
    return sq(X(1) - 10.0) + 5.0 * sq(X(2) - 12.0) + pow4(X(3)) + 3.0 * sq(X(4) - 11.0) +
           10.0 * pow6(X(5)) + 7.0 * sq(X(6)) + pow4(X(7)) - 4.0 * X(6) * X(7) - 10.0 * X(6) -
           8.0 * X(7);
}
// The start hs100_x0 satisfies all four: the values there are -13, -265, -171 and -4. At
// hs100_xstar the first and the fourth are zero up to rounding, so these two hold the solution in
// place.
template <class T> T hs100_c(int i, const T *x)
{
    switch (i) {
    case 1:
        return 2.0 * sq(X(1)) + 3.0 * pow4(X(2)) + X(3) + 4.0 * sq(X(4)) + 5.0 * X(5) - 127.0;
    case 2:
        return 7.0 * X(1) + 3.0 * X(2) + 10.0 * sq(X(3)) + X(4) - X(5) - 282.0;
    case 3:
        return 23.0 * X(1) + sq(X(2)) + 6.0 * sq(X(6)) - 8.0 * X(7) - 196.0;
    default:
        return 4.0 * sq(X(1)) + sq(X(2)) - 3.0 * X(1) * X(2) + 2.0 * sq(X(3)) + 5.0 * X(6) -
               11.0 * X(7);
    }
}

// HS113: objective, five nonlinear constraints (n) and three linear ones
// (l), all as c(x) <= 0.
template <class T> T hs113_f(const T *x)
{
    // The product X(1) * X(2) is the only coupling between variables; the rest is a separate
    // quadratic in each of them. At hs113_x0 the value is 753, at hs113_xstar about 24.306.
    return sq(X(1)) + sq(X(2)) + X(1) * X(2) - 14.0 * X(1) - 16.0 * X(2) + sq(X(3) - 10.0) +
           4.0 * sq(X(4) - 5.0) + sq(X(5) - 3.0) + 2.0 * sq(X(6) - 1.0) + 5.0 * sq(X(7)) +
           7.0 * sq(X(8) - 11.0) + 2.0 * sq(X(9) - 10.0) + sq(X(10) - 7.0) + 45.0;
}
// Kept apart from the linear constraints so that HS113, Wong2Lin and Wong2C can list the nonlinear
// ones first. At hs113_xstar numbers 1, 2 and 4 are active; 3 is near -6.2 and 5 near -50.
template <class T> T hs113_n(int i, const T *x)
{
    switch (i) {
    case 1:
        return 3.0 * sq(X(1) - 2.0) + 4.0 * sq(X(2) - 3.0) + 2.0 * sq(X(3)) - 7.0 * X(4) - 120.0;
    case 2:
        return 5.0 * sq(X(1)) + 8.0 * X(2) + sq(X(3) - 6.0) - 2.0 * X(4) - 40.0;
    case 3:
        return 0.5 * sq(X(1) - 8.0) + 2.0 * sq(X(2) - 4.0) + 3.0 * sq(X(5)) - X(6) - 30.0;
    case 4:
        return sq(X(1)) + 2.0 * sq(X(2) - 2.0) - 2.0 * X(1) * X(2) + 14.0 * X(5) - 6.0 * X(6);
    default:
        return -3.0 * X(1) + 6.0 * X(2) + 12.0 * sq(X(9) - 8.0) - 7.0 * X(10);
    }
}
// The linear part of HS113 with its own numbering from 1. All three are active at hs113_xstar: the
// first gives 8.688 + 11.818 - 3.965 + 88.459 - 105, which is zero up to rounding.
template <class T> T hs113_l(int i, const T *x)
{
    switch (i) {
    case 1:
        return 4.0 * X(1) + 5.0 * X(2) - 3.0 * X(7) + 9.0 * X(8) - 105.0;
    case 2:
        return 10.0 * X(1) - 8.0 * X(2) - 17.0 * X(7) + 2.0 * X(8);
    default:
        return -8.0 * X(1) + 2.0 * X(2) + 5.0 * X(9) - 2.0 * X(10) - 12.0;
    }
}

// Zero at (1, 1) and positive elsewhere, as both squares vanish only there. At the usual start
// (-1.2, 1) it is 100 * 0.44^2 + 2.2^2 = 19.36 + 4.84 = 24.2.
template <class T> T rosenbrock(const T *x)
{
    return 100.0 * sq(X(2) - sq(X(1))) + sq(1.0 - X(1));
}

// ======================================================= linear group

struct cb2 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // The problem value is the largest of the three terms. At the start (1, -0.1) they are
        // 1.0001, 5.41 and about 0.666, so the second leads; at the solution the first two meet at
        // 1.9522245 and the third stays below, near 1.574.
        switch (j) {
        case 1: return sq(X(1)) + pow4(X(2));
        case 2: return sq(2.0 - X(1)) + sq(2.0 - X(2));
        default: return 2.0 * exp(X(2) - X(1));
        }
    }
};

// Differs from cb2 only in the first term, where the fourth power and the square change places.
// That moves the solution to (1, 1), where all three terms equal 2.
struct cb3 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        switch (j) {
        case 1: return pow4(X(1)) + sq(X(2));
        case 2: return sq(2.0 - X(1)) + sq(2.0 - X(2));
        default: return 2.0 * exp(X(2) - X(1));
        }
    }
};

struct dem : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // All three terms meet at the solution (0, -3): the two linear ones give -3, and the
        // quadratic gives 0 + 9 - 12 = -3. The kink between the linear terms runs along x1 = 0.
        switch (j) {
        case 1: return 5.0 * X(1) + X(2);
        case 2: return -5.0 * X(1) + X(2);
        default: return sq(X(1)) + sq(X(2)) + 4.0 * X(2);
        }
    }
};

struct ql : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // The quadratic is common to the three terms, so terms 2 and 3 exceed it exactly where
        // their bracket is positive. At (1.2, 2.4) r is 7.2, the bracket of term 2 is -3.2 and
        // that of term 3 is 0, so terms 1 and 3 tie at 7.2.
        T r = sq(X(1)) + sq(X(2));
        switch (j) {
        case 1: return r;
        case 2: return r + 10.0 * (-4.0 * X(1) - X(2) + 4.0);
        default: return r + 10.0 * (-X(1) - 2.0 * X(2) + 6.0);
        }
    }
};

struct lq : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // The second term is the first plus x1^2 + x2^2 - 1, so it takes over outside the unit
        // circle. The solution lies on the circle at x1 = x2 = 1 / sqrt2, where both are -sqrt2.
        if (j == 1) return -X(1) - X(2);
        return -X(1) - X(2) + sq(X(1)) + sq(X(2)) - 1.0;
    }
};

struct mifflin1 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // The factor 20 makes the second term climb steeply outside the unit circle, while inside
        // it the first one leads. The start (0.8, 0.6) lies on the circle, so both terms begin
        // equal at -0.8; at the solution (1, 0) both are -1.
        if (j == 1) return -X(1);
        return -X(1) + 20.0 * (sq(X(1)) + sq(X(2)) - 1.0);
    }
};

// F = -x1 + 2 (x1^2 + x2^2 - 1) + 1.75 |x1^2 + x2^2 - 1| as a maximum of two.
struct mifflin2 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        T r = sq(X(1)) + sq(X(2)) - 1.0;
        // The slopes come from splitting the absolute value: for r >= 0 it is 2 + 1.75 = 3.75, for
        // r < 0 it is 2 - 1.75 = 0.25. Taking the larger of the two terms picks the right one for
        // either sign of r.
        if (j == 1) return -X(1) + 3.75 * r;
        return -X(1) + 0.25 * r;
    }
};

// Turns a constrained problem into a minimax one. Where all c <= 0, the terms f + 10 c do not
// exceed f, so the maximum is f itself; where a constraint is violated, its term takes over and
// adds ten times the violation.
struct rosen_suzuki : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return rs_f(x);
        // j = 2, 3, 4 maps to constraints 1, 2, 3. At the solution the terms are -44, -44, -54 and
        // -44, so three of the four are tied.
        return rs_f(x) + 10.0 * rs_c(j - 1, x);
    }
};

struct wong1 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return hs100_f(x);
        return hs100_f(x) + 10.0 * hs100_c(j - 1, x);
    }
};

struct wong2 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return hs113_f(x);
        // The nine terms are f alone, then f with the five nonlinear constraints (j = 2..6 gives
        // 1..5), then f with the three linear ones (j = 7..9 gives 1..3). Both offsets depend on
        // there being exactly five nonlinear constraints.
        if (j <= 6) return hs113_f(x) + 10.0 * hs113_n(j - 1, x);
        return hs113_f(x) + 10.0 * hs113_l(j - 6, x);
    }
};

// The split form of wong2: the nonlinear constraints stay in the objectives as penalty terms, six
// terms with f, and the linear ones become real constraints. The optimum is that of wong2, since
// either form enforces the same eight conditions.
struct wong2_lin {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return hs113_f(x);
        return hs113_f(x) + 10.0 * hs113_n(j - 1, x);
    }
    template <class T> static T con(int j, const T *x) { return hs113_l(j, x); }
};

// Shared by mad1 and mad2, which differ in their single linear constraint. At the MAD1 solution
// terms 1 and 2 tie at -0.38966, with sin(x1) taken at x1 = -0.40026.
template <class T> T mad_f(int j, const T *x)
{
    switch (j) {
    case 1: return sq(X(1)) + sq(X(2)) + X(1) * X(2) - 1.0;
    case 2: return sin(X(1));
    default: return -cos(X(2));
    }
}
// Shared by mad4 and mad5. The logarithm needs x2 > 0; the starts have x2 = 0.01 and x2 = 3. At
// the MAD4 solution the sinh and the log terms tie at -0.44891 while the exponential one is far
// lower, near -2.59.
template <class T> T mad4_f(int j, const T *x)
{
    switch (j) {
    case 1: return -exp(X(1) - X(2));
    case 2: return sinh(X(1) - 1.0) - 1.0;
    default: return -log(X(2)) - 1.0;
    }
}

struct mad1 {
    template <class T> static T obj(int j, const T *x) { return mad_f(j, x); }
    // Stands for x1 + x2 >= 0.5, with the sign turned to fit c(x) <= 0. It is active at the
    // solution: -0.40026 + 0.90026 = 0.5.
    template <class T> static T con(int, const T *x) { return -X(1) - X(2) + 0.5; }
};
struct mad2 {
    template <class T> static T obj(int j, const T *x) { return mad_f(j, x); }
    // Active at the solution: 3 * -0.892857 + 0.178571 + 2.5 = 0. The start (-2, -1) gives -4.5
    // and so satisfies it.
    template <class T> static T con(int, const T *x) { return 3.0 * X(1) + X(2) + 2.5; }
};
struct mad4 {
    template <class T> static T obj(int j, const T *x) { return mad4_f(j, x); }
    // An upper limit on x2, namely x2 <= 0.5 + 0.05 x1. At the solution that is 0.5 + 0.07632 =
    // 0.57632, equal to x2.
    template <class T> static T con(int, const T *x) { return -0.05 * X(1) + X(2) - 0.5; }
};
struct mad5 {
    template <class T> static T obj(int j, const T *x) { return mad4_f(j, x); }
    // A lower limit on x2, namely x2 >= 1 + 0.9 x1, so the feasible side is opposite to that of
    // mad4. At the solution 1 + 1.38920 = 2.38920 equals x2.
    template <class T> static T con(int, const T *x) { return 0.9 * X(1) - X(2) + 1.0; }
};

// Three points (x1,x2), (x3,x4), (x5,x6) in a regular pentagon; maximise the
// smallest of their pairwise distances.
struct pentagon {
    template <class T> static T obj(int j, const T *x)
    {
        // Point j occupies the pair of variables (2j - 1, 2j), so j = 1, 2, 3 gives a = 1, 3, 5.
        int a = 2 * j - 1;             // first coordinate of point j
        // Wraps from the third point back to the first, so the three terms cover the pairs 1-2,
        // 2-3 and 3-1.
        int b = (j == 3) ? 1 : a + 2;  // first coordinate of the next point
        // The minus sign turns "maximise the smallest distance" into "minimise the largest of the
        // negated distances". The square root has no derivative where two points coincide; the
        // start keeps them apart, with distances sqrt(2), sqrt(5) and sqrt(5).
        return -sqrt(sq(X(a) - X(b)) + sq(X(a + 1) - X(b + 1)));
    }
    template <class T> static T con(int k, const T *x)
    {
        // The fifteen constraints run five per point. k = 8, for example, gives point = 1 and side
        // = 2, so it tests (x3, x4) against the third side.
        int point = (k - 1) / 5;       // 0, 1, 2
        int side = (k - 1) % 5;        // 0..4
        // The multiplication by the double pi comes before the division, so no integer division
        // takes place. The angles are 0, 72, 144, 216 and 288 degrees.
        double ang = 2.0 * pi * side / 5.0;
        // (sin, cos) is the unit normal of a side at distance 1 from the origin, and the value is
        // the signed distance beyond that side. Side 0 reduces to y <= 1, which the third point
        // meets with equality at the solution.
        return X(2 * point + 1) * sin(ang) + X(2 * point + 2) * cos(ang) - 1.0;
    }
};

constexpr double bard_y[15] = {0.14, 0.18, 0.22, 0.25, 0.29, 0.32, 0.35, 0.39,
                               0.37, 0.58, 0.73, 0.96, 1.34, 2.10, 4.39};
struct bard : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // u runs up from 1 to 15 and v down from 15 to 1, while w rises to 8 at j = 8 and falls
        // again. Storing them as doubles keeps the quotient below out of integer arithmetic.
        double u = j, v = 16 - j, w = std::min(u, v);
        // The model value is subtracted from the datum, so terms of either sign occur, and the
        // entry sets absval to minimise the largest |residual|. At the start (1, 1, 1) the first
        // one is 0.14 - (1 + 1/16) = -0.9225.
        return bard_y[j - 1] - (X(1) + u / (v * X(2) + w * X(3)));
    }
};

struct oet6 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // Samples [-0.5, 0.5] at 21 points, 0.05 apart: j = 1 gives -0.5, j = 11 gives 0 and j =
        // 21 gives 0.5. The divisor must be written 20.0, because (j - 1) / 20 would be 0 for j up
        // to 20.
        double t = -0.5 + (j - 1) / 20.0;
        // Fits two exponentials to 1 / (1 + t). The divisor stays between 0.5 and 1.5 on the
        // sampled range, so it cannot reach zero. At j = 1 and the start (1, 1, -3, -1) the error
        // is about 4.482 + 1.649 - 2 = 4.13.
        return X(1) * exp(X(3) * t) + X(2) * exp(X(4) * t) - 1.0 / (1.0 + t);
    }
};

constexpr double ko_y[11] = {0.1957, 0.1947, 0.1735, 0.1600, 0.0844, 0.0627,
                             0.0456, 0.0342, 0.0323, 0.0235, 0.0246};
constexpr double ko_u[11] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.167, 0.125, 0.1, 0.0833, 0.0714, 0.0625};
struct kowalik_osborne : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // ko_u and ko_y are read in parallel, so their order and their length of 11, which is also
        // nf in the entry, belong together.
        double u = ko_u[j - 1];
        // A ratio of two quadratics in u minus a measured value; as in bard the sign can go either
        // way and absval is set. The denominator is positive for positive u as long as x3 and x4
        // are not negative, as at the start and at the solution.
        return ko_y[j - 1] - X(1) * (u * u + X(2) * u) / (u * u + X(3) * u + X(4));
    }
};

struct davidon2 : no_con {
    template <class T> static T obj(int j, const T *x)
    {
        // Twenty sample points from t = 0.2 to t = 4.0, matching nf = 20 in the entry.
        double t = 0.2 * j;
        // t is a plain double, so the calls are the ordinary std ones and carry no derivative;
        // only the X terms do. A sum of two squares cannot be negative, which is why the entry may
        // run with all_modes: max |f| and max f are then the same number.
        return sq(X(1) + X(2) * t - std::exp(t)) + sq(X(3) + X(4) * std::sin(t) - std::cos(t));
    }
};

// Used by two entries, Rosenbrock and HS1, which differ in start point and bounds but not in the
// formula.
struct rosenbrock_p : no_con {
    template <class T> static T obj(int, const T *x) { return rosenbrock(x); }
};

struct hs3 : no_con {
    // The weight 1.0e-5 makes the function almost flat in x1. At the start (10, 1) the quadratic
    // part adds only 0.00081 to x2 = 1, so progress in x1 hardly shows in the value.
    template <class T> static T obj(int, const T *x) { return X(2) + 1.0e-5 * sq(X(2) - X(1)); }
};
struct hs4 : no_con {
    // Increasing in both variables for x1 > -1, so the minimum sits at the corner of the lower
    // bounds, (1, 0), with value 2^3 / 3 = 8/3.
    template <class T> static T obj(int, const T *x) { return cube(X(1) + 1.0) / 3.0 + X(2); }
};
struct hs5 : no_con {
    template <class T> static T obj(int, const T *x)
    {
        // At the solution x1 + x2 = -2 pi / 3 and x1 - x2 = 1, so the sine is -sqrt3 / 2, the
        // square is 1 and the linear terms give -pi / 3 - 2. With the final 1.0 the sum is -sqrt3
        // / 2 - pi / 3, the fstar of the entry.
        return sin(X(1) + X(2)) + sq(X(1) - X(2)) - 1.5 * X(1) + 2.5 * X(2) + 1.0;
    }
};
struct hs9 {
    template <class T> static T obj(int, const T *x)
    {
        // The minimisers are not unique: adding (12, 16) flips the sign of both factors and keeps
        // 4 x1 - 3 x2 = 0. The entry lists (-3, -4), where sin(-pi / 4) * cos(-pi / 4) = -0.5.
        return sin(pi * X(1) / 12.0) * cos(pi * X(2) / 16.0);
    }
    template <class T> static T con(int, const T *x) { return 4.0 * X(1) - 3.0 * X(2); }
};
struct hs21 {
    template <class T> static T obj(int, const T *x) { return 0.01 * sq(X(1)) + sq(X(2)) - 100.0; }
    // Stands for 10 x1 - x2 >= 10. At the solution (2, 0) it is -10, so the lower bound on x1
    // decides the optimum and not this constraint.
    template <class T> static T con(int, const T *x) { return -10.0 * X(1) + X(2) + 10.0; }
};
struct hs24 {
    template <class T> static T obj(int, const T *x)
    {
        // At (3, sqrt3) the first factor is -9 and the cube is 3 sqrt3, so the value is -27 sqrt3
        // / (27 sqrt3) = -1.
        return (sq(X(1) - 3.0) - 9.0) * cube(X(2)) / (27.0 * sqrt3);
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return -X(1) / sqrt3 + X(2);
        // Cases 2 and 3 are the two sides of 0 <= x1 + sqrt3 x2 <= 6. A range takes two
        // inequalities here, since one constraint expresses only c(x) <= 0.
        case 2: return -X(1) - sqrt3 * X(2);
        default: return X(1) + sqrt3 * X(2) - 6.0;
        }
    }
};
struct hs28 {
    // The two squares vanish along a line of points; the equality x1 + 2 x2 + 3 x3 = 1 picks (0.5,
    // -0.5, 0.5) from it, where the objective is 0.
    template <class T> static T obj(int, const T *x) { return sq(X(1) + X(2)) + sq(X(2) + X(3)); }
    template <class T> static T con(int, const T *x) { return X(1) + 2.0 * X(2) + 3.0 * X(3) - 1.0; }
};
struct hs35 {
    template <class T> static T obj(int, const T *x)
    {
        // At the start (0.5, 0.5, 0.5) this gives 2.25, at the solution (4/3, 7/9, 4/9) it gives
        // 1/9. There the constraint is active, as 4/3 + 7/9 + 8/9 = 3.
        return 9.0 - 8.0 * X(1) - 6.0 * X(2) - 4.0 * X(3) + 2.0 * sq(X(1)) + 2.0 * sq(X(2)) +
               sq(X(3)) + 2.0 * X(1) * X(2) + 2.0 * X(1) * X(3);
    }
    template <class T> static T con(int, const T *x) { return X(1) + X(2) + 2.0 * X(3) - 3.0; }
};
struct hs36 {
    // Maximises the volume x1 x2 x3 by minimising its negative. In HS36 the upper bounds fix x1 =
    // 20 and x2 = 11, and the constraint leaves x3 = (72 - 42) / 2 = 15, so the value is -3300.
    template <class T> static T obj(int, const T *x) { return -X(1) * X(2) * X(3); }
    template <class T> static T con(int, const T *x) { return X(1) + 2.0 * X(2) + 2.0 * X(3) - 72.0; }
};
struct hs37 {
    template <class T> static T obj(int, const T *x) { return -X(1) * X(2) * X(3); }
    template <class T> static T con(int k, const T *x)
    {
        // The upper side of 0 <= x1 + 2 x2 + 2 x3 <= 72; the return below it is the lower side. At
        // (24, 12, 12) the upper side is active and the lower one is at -72.
        if (k == 1) return X(1) + 2.0 * X(2) + 2.0 * X(3) - 72.0;
        return -X(1) - 2.0 * X(2) - 2.0 * X(3);
    }
};
struct hs38 : no_con {
    template <class T> static T obj(int, const T *x)
    {
        // Two curved valleys, one in (x1, x2) and one in (x3, x4), coupled by the last product.
        // All terms vanish at (1, 1, 1, 1); the start (-3, -1, -3, -1) gives 10000 + 16 + 9000 +
        // 16 + 80.8 + 79.2 = 19192.
        return 100.0 * sq(X(2) - sq(X(1))) + sq(1.0 - X(1)) + 90.0 * sq(X(4) - sq(X(3))) +
               sq(1.0 - X(3)) + 10.1 * (sq(X(2) - 1.0) + sq(X(4) - 1.0)) +
               19.8 * (X(2) - 1.0) * (X(4) - 1.0);
    }
};
struct hs41 {
    template <class T> static T obj(int, const T *x) { return 2.0 - X(1) * X(2) * X(3); }
    // Here x4 acts as the budget for the other three, and its upper bound of 2 is reached. At the
    // solution 2/3 + 2/3 + 2/3 - 2 = 0 and the objective is 2 - 2/27 = 52/27.
    template <class T> static T con(int, const T *x) { return X(1) + 2.0 * X(2) + 2.0 * X(3) - X(4); }
};
struct hs44 {
    template <class T> static T obj(int, const T *x)
    {
        // The products make this quadratic indefinite, so the problem is not convex and other
        // vertices may be local minima. At the listed optimum (0, 3, 0, 4) the value is -3 - 12 =
        // -15.
        return X(1) - X(2) - X(3) - X(1) * X(3) + X(1) * X(4) + X(2) * X(3) - X(2) * X(4);
    }
    template <class T> static T con(int k, const T *x)
    {
        // Constraints 1 to 3 involve only x1 and x2, constraints 4 to 6 only x3 and x4. At the
        // optimum numbers 3 and 5 are active: 4 * 3 - 12 = 0 and 2 * 4 - 8 = 0.
        switch (k) {
        case 1: return X(1) + 2.0 * X(2) - 8.0;
        case 2: return 4.0 * X(1) + X(2) - 12.0;
        case 3: return 3.0 * X(1) + 4.0 * X(2) - 12.0;
        case 4: return 2.0 * X(3) + X(4) - 8.0;
        case 5: return X(3) + 2.0 * X(4) - 8.0;
        default: return X(3) + X(4) - 5.0;
        }
    }
};
struct hs48 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - 1.0) + sq(X(2) - X(3)) + sq(X(4) - X(5));
    }
    template <class T> static T con(int k, const T *x)
    {
        // The start (3, 5, -3, 2, -2) already satisfies both equalities: the sum is 5, and -3 - 2
        // * 0 + 3 = 0.
        if (k == 1) return X(1) + X(2) + X(3) + X(4) + X(5) - 5.0;
        return X(3) - 2.0 * (X(4) + X(5)) + 3.0;
    }
};
struct hs51 {
    template <class T> static T obj(int, const T *x)
    {
        // Zero at (1, 1, 1, 1, 1), a point that also meets the three equalities below. The
        // constrained minimum therefore equals the free one.
        return sq(X(1) - X(2)) + sq(X(2) + X(3) - 2.0) + sq(X(4) - 1.0) + sq(X(5) - 1.0);
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return X(1) + 3.0 * X(2) - 4.0;
        case 2: return X(3) + X(4) - 2.0 * X(5);
        default: return X(2) - X(5);
        }
    }
};
// HS52 and HS53 share their constraints.
template <class T> T hs52_con(int k, const T *x)
{
    switch (k) {
    case 1: return X(1) + 3.0 * X(2);
    case 2: return X(3) + X(4) - 2.0 * X(5);
    default: return X(2) - X(5);
    }
}
struct hs52 {
    template <class T> static T obj(int, const T *x)
    {
        // Only the factor 4 on x1 separates this from the objective of hs53. It changes the
        // solution's denominators from 43 to 349.
        return sq(4.0 * X(1) - X(2)) + sq(X(2) + X(3) - 2.0) + sq(X(4) - 1.0) + sq(X(5) - 1.0);
    }
    template <class T> static T con(int k, const T *x) { return hs52_con(k, x); }
};
struct hs53 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - X(2)) + sq(X(2) + X(3) - 2.0) + sq(X(4) - 1.0) + sq(X(5) - 1.0);
    }
    template <class T> static T con(int k, const T *x) { return hs52_con(k, x); }
};
struct hs62 {
    template <class T> static T obj(int, const T *x)
    {
        // In all three pairs the numerator equals the denominator at x = 0, so each quotient is 1
        // and the objective is 0 there. The offsets 0.03, together with the zero lower bounds,
        // keep the logarithms away from zero arguments within the bounds.
        T b1 = X(1) + X(2) + X(3) + 0.03, c1 = 0.09 * X(1) + X(2) + X(3) + 0.03;
        T b2 = X(2) + X(3) + 0.03, c2 = 0.07 * X(2) + X(3) + 0.03;
        T b3 = X(3) + 0.03, c3 = 0.13 * X(3) + 0.03;
        return -32.174 * (255.0 * log(b1 / c1) + 280.0 * log(b2 / c2) + 290.0 * log(b3 / c3));
    }
    template <class T> static T con(int, const T *x) { return X(1) + X(2) + X(3) - 1.0; }
};
struct hs76 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1)) + 0.5 * sq(X(2)) + sq(X(3)) + 0.5 * sq(X(4)) - X(1) * X(3) +
               X(3) * X(4) - X(1) - 3.0 * X(2) + X(3) - X(4);
    }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return X(1) + 2.0 * X(2) + X(3) + X(4) - 5.0;
        case 2: return 3.0 * X(1) + X(2) + 2.0 * X(3) - X(4) - 4.0;
        // Stands for x2 + 4 x3 >= 1.5. At the solution it has slack (23/11 against 1.5), while the
        // first constraint is active: (3 + 46 + 0 + 6) / 11 = 5.
        default: return -X(2) - 4.0 * X(3) + 1.5;
        }
    }
};

// ==================================================== nonlinear group

struct hs6 {
    // The objective ignores x2, which is determined by the constraint x2 = x1^2 alone. At the
    // start (-1.2, 1) the constraint value is 10 * (1 - 1.44) = -4.4.
    template <class T> static T obj(int, const T *x) { return sq(1.0 - X(1)); }
    template <class T> static T con(int, const T *x) { return 10.0 * (X(2) - sq(X(1))); }
};
struct hs7 {
    template <class T> static T obj(int, const T *x) { return log(1.0 + sq(X(1))) - X(2); }
    // An equality. At the solution (0, sqrt3) it is 1 + 3 - 4 = 0, and the objective is log(1) -
    // sqrt3.
    template <class T> static T con(int, const T *x) { return sq(1.0 + sq(X(1))) + sq(X(2)) - 4.0; }
};
struct hs10 {
    template <class T> static T obj(int, const T *x) { return X(1) - X(2); }
    template <class T> static T con(int, const T *x)
    {
        // At the solution (0, 1) the constraint is 0 - 0 + 1 - 1 = 0, hence active, and the
        // objective is -1.
        return 3.0 * sq(X(1)) - 2.0 * X(1) * X(2) + sq(X(2)) - 1.0;
    }
};
struct hs11 {
    template <class T> static T obj(int, const T *x) { return sq(X(1) - 5.0) + sq(X(2)) - 25.0; }
    // Keeps the point on or above the parabola x2 = x1^2. It is active at the solution, where
    // 1.23477^2 = 1.52466.
    template <class T> static T con(int, const T *x) { return sq(X(1)) - X(2); }
};
struct hs12 {
    template <class T> static T obj(int, const T *x)
    {
        // At (2, 3) this is 2 + 9 - 6 - 14 - 21 = -30, and the constraint below gives 16 + 9 - 25
        // = 0.
        return 0.5 * sq(X(1)) + sq(X(2)) - X(1) * X(2) - 7.0 * X(1) - 7.0 * X(2);
    }
    template <class T> static T con(int, const T *x) { return 4.0 * sq(X(1)) + sq(X(2)) - 25.0; }
};
struct hs14 {
    template <class T> static T obj(int, const T *x) { return sq(X(1) - 2.0) + sq(X(2) - 1.0); }
    template <class T> static T con(int k, const T *x)
    {
        // The first index is a nonlinear inequality, the second a linear equality. This follows
        // the order in which the entry counts them: nnl = 1, nineq = 1, neq = 1.
        if (k == 1) return 0.25 * sq(X(1)) + sq(X(2)) - 1.0;
        return X(1) - 2.0 * X(2) + 1.0;
    }
};
struct hs18 {
    template <class T> static T obj(int, const T *x) { return 0.01 * sq(X(1)) + sq(X(2)); }
    template <class T> static T con(int k, const T *x)
    {
        // Stands for x1 x2 >= 25. It is active at the solution, since sqrt(250) * sqrt(2.5) =
        // sqrt(625) = 25, while the circle condition below it has ample slack.
        if (k == 1) return 25.0 - X(1) * X(2);
        return 25.0 - sq(X(1)) - sq(X(2));
    }
};
struct hs19 {
    template <class T> static T obj(int, const T *x) { return cube(X(1) - 10.0) + cube(X(2) - 20.0); }
    template <class T> static T con(int k, const T *x)
    {
        // The feasible set is a thin sliver: outside the circle of radius 10 around (5, 5) and
        // inside the one of radius 9.1 around (6, 5), as 9.1^2 = 82.81. Both circles pass through
        // the solution.
        if (k == 1) return 100.0 - sq(X(1) - 5.0) - sq(X(2) - 5.0);
        return sq(X(2) - 5.0) + sq(X(1) - 6.0) - 82.81;
    }
};
struct hs22 {
    template <class T> static T obj(int, const T *x) { return sq(X(1) - 2.0) + sq(X(2) - 1.0); }
    template <class T> static T con(int k, const T *x)
    {
        // The nonlinear constraint must stay at index 1 and the linear one at index 2, because the
        // entry has nnl = 1 and nineq = 2. Both are active at (1, 1).
        if (k == 1) return sq(X(1)) - X(2);
        return X(1) + X(2) - 2.0;
    }
};
struct hs23 {
    template <class T> static T obj(int, const T *x) { return sq(X(1)) + sq(X(2)); }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return 1.0 - sq(X(1)) - sq(X(2));
        case 2: return 9.0 - 9.0 * sq(X(1)) - sq(X(2));
        case 3: return X(2) - sq(X(1));
        case 4: return X(1) - sq(X(2));
        // The one linear constraint of the five comes last, matching nnl = 4 and nineq = 5. At the
        // solution (1, 1) it equals -1, and only the two parabolas in cases 3 and 4 are active.
        default: return 1.0 - X(1) - X(2);
        }
    }
};
struct hs27 {
    template <class T> static T obj(int, const T *x)
    {
        return 0.01 * sq(X(1) - 1.0) + sq(X(2) - sq(X(1)));
    }
    // Solved for x1 this reads x1 = -1 - x3^2, so feasible points have x1 <= -1. The free minimum
    // (1, 1) is out of reach, and x1 = -1 leaves 0.01 * 4 = 0.04.
    template <class T> static T con(int, const T *x) { return X(1) + sq(X(3)) + 1.0; }
};
struct hs29 {
    // Changing the sign of two variables alters neither this product nor the constraint, so the
    // listed optimum (4, 2 sqrt2, 2) has mirror images with the same value -16 sqrt2.
    template <class T> static T obj(int, const T *x) { return -X(1) * X(2) * X(3); }
    template <class T> static T con(int, const T *x)
    {
        return sq(X(1)) + 2.0 * sq(X(2)) + 4.0 * sq(X(3)) - 48.0;
    }
};
struct hs30 {
    template <class T> static T obj(int, const T *x) { return sq(X(1)) + sq(X(2)) + sq(X(3)); }
    // Keeps x1 and x2 on or outside a cylinder of radius 1. At the solution (1, 0, 0) both this
    // constraint and the lower bound x1 >= 1 hold with equality.
    template <class T> static T con(int, const T *x) { return 1.0 - sq(X(1)) - sq(X(2)); }
};
struct hs31 {
    template <class T> static T obj(int, const T *x)
    {
        return 9.0 * sq(X(1)) + sq(X(2)) + 9.0 * sq(X(3));
    }
    // Stands for x1 x2 >= 1. At (1 / sqrt3, sqrt3, 0) the product is 1 and the objective is 3 + 3
    // + 0 = 6.
    template <class T> static T con(int, const T *x) { return 1.0 - X(1) * X(2); }
};
struct hs32 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) + 3.0 * X(2) + X(3)) + 4.0 * sq(X(1) - X(2));
    }
    template <class T> static T con(int k, const T *x)
    {
        // The nonlinear inequality comes first; the linear equality below it is index 2. At the
        // solution (0, 0, 1) they give -4 + 3 = -1 and 0, so only the equality binds.
        if (k == 1) return cube(X(1)) - 6.0 * X(2) - 4.0 * X(3) + 3.0;
        return X(1) + X(2) + X(3) - 1.0;
    }
};
// HS34 and HS66 share their constraints.
template <class T> T hs34_con(int k, const T *x)
{
    if (k == 1) return exp(X(1)) - X(2);
    return exp(X(2)) - X(3);
}
struct hs34 {
    template <class T> static T obj(int, const T *x) { return -X(1); }
    template <class T> static T con(int k, const T *x) { return hs34_con(k, x); }
};
struct hs39 {
    template <class T> static T obj(int, const T *x) { return -X(1); }
    template <class T> static T con(int k, const T *x)
    {
        // The squares of x3 and x4 act as slacks: as equalities, the pair says x2 >= x1^3 and x1^2
        // >= x2. At the solution (1, 1, 0, 0) both slacks are zero.
        if (k == 1) return X(2) - cube(X(1)) - sq(X(3));
        return sq(X(1)) - X(2) - sq(X(4));
    }
};
struct hs40 {
    template <class T> static T obj(int, const T *x) { return -X(1) * X(2) * X(3) * X(4); }
    template <class T> static T con(int k, const T *x)
    {
        // The solution consists of powers of 2. With x1 = 2^(-1/3) and x4 = 2^(-1/4), case 2 gives
        // x3 = 2^(-2/3 - 1/4) = 2^(-11/12), and the product of all four is 2^(-2) = 0.25.
        switch (k) {
        case 1: return cube(X(1)) + sq(X(2)) - 1.0;
        case 2: return sq(X(1)) * X(4) - X(3);
        default: return sq(X(4)) - X(2);
        }
    }
};
struct hs42 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - 1.0) + sq(X(2) - 2.0) + sq(X(3) - 3.0) + sq(X(4) - 4.0);
    }
    template <class T> static T con(int k, const T *x)
    {
        // Nonlinear equality first, linear second, as neqn = 1 within neq = 2 requires. The linear
        // one fixes x1 = 2, and (0.6 sqrt2, 0.8 sqrt2) lies on the circle because 0.72 + 1.28 = 2.
        if (k == 1) return sq(X(3)) + sq(X(4)) - 2.0;
        return X(1) - 2.0;
    }
};
// The constrained original of the three Rosen-Suzuki minimax forms. All share rs_f and rs_c, so a
// change there moves this problem and those together.
struct hs43 {
    template <class T> static T obj(int, const T *x) { return rs_f(x); }
    template <class T> static T con(int k, const T *x) { return rs_c(k, x); }
};
struct hs60 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - 1.0) + sq(X(1) - X(2)) + pow4(X(2) - X(3));
    }
    template <class T> static T con(int, const T *x)
    {
        // Only the constant 4 + 3 sqrt2 is subtracted, so the variables enter with positive signs
        // alone. At the start (2, 2, 2) the value is 10 + 16 - 8.243 = 17.757.
        return X(1) * (1.0 + sq(X(2))) + pow4(X(3)) - 4.0 - 3.0 * sqrt2;
    }
};
struct hs63 {
    template <class T> static T obj(int, const T *x)
    {
        return 1000.0 - sq(X(1)) - 2.0 * sq(X(2)) - sq(X(3)) - X(1) * X(2) - X(1) * X(3);
    }
    template <class T> static T con(int k, const T *x)
    {
        // The sphere is the nonlinear equality and comes before the plane. Together they leave a
        // curve in three dimensions, on which the objective is minimised within x >= 0.
        if (k == 1) return sq(X(1)) + sq(X(2)) + sq(X(3)) - 25.0;
        return 8.0 * X(1) + 14.0 * X(2) + 7.0 * X(3) - 56.0;
    }
};
struct hs64 {
    template <class T> static T obj(int, const T *x)
    {
        // Divides by all three variables, which is why the entry has lower bounds of 1.0e-5 and
        // not 0. At the start (1, 1, 1) the value is 266035, far above the optimal 6299.84.
        return 5.0 * X(1) + 50000.0 / X(1) + 20.0 * X(2) + 72000.0 / X(2) + 10.0 * X(3) +
               144000.0 / X(3);
    }
    template <class T> static T con(int, const T *x)
    {
        // At the start this is 4 + 32 + 120 - 1 = 155, a strong violation. At the solution the
        // three quotients, about 0.037, 0.376 and 0.587, add up to 1.
        return 4.0 / X(1) + 32.0 / X(2) + 120.0 / X(3) - 1.0;
    }
};
struct hs65 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - X(2)) + sq(X(1) + X(2) - 10.0) / 9.0 + sq(X(3) - 5.0);
    }
    template <class T> static T con(int, const T *x)
    {
        // A ball around the origin, active at the solution: 13.326 + 13.326 + 21.348 = 48. It
        // keeps x3 below the value 5 that the objective favours.
        return sq(X(1)) + sq(X(2)) + sq(X(3)) - 48.0;
    }
};
struct hs66 {
    // Shares the exponential chain with hs34 but not its objective. Both links are active at the
    // solution: exp(0.18413) = 1.20217 and exp(1.20217) = 3.32732.
    template <class T> static T obj(int, const T *x) { return 0.2 * X(3) - 0.8 * X(1); }
    template <class T> static T con(int k, const T *x) { return hs34_con(k, x); }
};
struct hs71 {
    template <class T> static T obj(int, const T *x)
    {
        return X(1) * X(4) * (X(1) + X(2) + X(3)) + X(3);
    }
    template <class T> static T con(int k, const T *x)
    {
        // Index 1 is the inequality x1 x2 x3 x4 >= 25, index 2 the equality on the sum of squares.
        // At the start (1, 5, 5, 1) they give 0 and 52 - 40 = 12.
        if (k == 1) return 25.0 - X(1) * X(2) * X(3) * X(4);
        return sq(X(1)) + sq(X(2)) + sq(X(3)) + sq(X(4)) - 40.0;
    }
};
struct hs77 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - 1.0) + sq(X(1) - X(2)) + sq(X(3) - 1.0) + pow4(X(4) - 1.0) +
               pow6(X(5) - 1.0);
    }
    template <class T> static T con(int k, const T *x)
    {
        // At the start all variables are 2, so the sine is zero and the first equality gives 8 -
        // 2.828 = 5.172.
        if (k == 1) return sq(X(1)) * X(4) + sin(X(4) - X(5)) - 2.0 * sqrt2;
        return X(2) + pow4(X(3)) * sq(X(4)) - 8.0 - sqrt2;
    }
};
// HS78 and HS80 share their constraints.
template <class T> T hs78_con(int k, const T *x)
{
    switch (k) {
    case 1: return sq(X(1)) + sq(X(2)) + sq(X(3)) + sq(X(4)) + sq(X(5)) - 10.0;
    case 2: return X(2) * X(3) - 5.0 * X(4) * X(5);
    default: return cube(X(1)) + cube(X(2)) + 1.0;
    }
}
struct hs78 {
    template <class T> static T obj(int, const T *x) { return X(1) * X(2) * X(3) * X(4) * X(5); }
    template <class T> static T con(int k, const T *x) { return hs78_con(k, x); }
};
struct hs79 {
    template <class T> static T obj(int, const T *x)
    {
        return sq(X(1) - 1.0) + sq(X(1) - X(2)) + sq(X(2) - X(3)) + pow4(X(3) - X(4)) +
               pow4(X(4) - X(5));
    }
    template <class T> static T con(int k, const T *x)
    {
        // The start with all variables equal to 2 violates all three equalities, with values of
        // about 7.757, -0.828 and 2, although the objective there is only 1.
        switch (k) {
        case 1: return X(1) + sq(X(2)) + cube(X(3)) - 2.0 - 3.0 * sqrt2;
        case 2: return X(2) - sq(X(3)) + X(4) + 2.0 - 2.0 * sqrt2;
        default: return X(1) * X(5) - 2.0;
        }
    }
};
struct hs80 {
    template <class T> static T obj(int, const T *x)
    {
        // The exponential of the hs78 objective under the same equalities. It is increasing, so
        // the minimiser carries over: exp(-2.91970041) = 0.0539498, and the two listed solutions
        // agree to about nine digits.
        return exp(X(1) * X(2) * X(3) * X(4) * X(5));
    }
    template <class T> static T con(int k, const T *x) { return hs78_con(k, x); }
};
struct hs83 {
    template <class T> static T obj(int, const T *x)
    {
        return 5.3578547 * sq(X(3)) + 0.8356891 * X(1) * X(5) + 37.293239 * X(1) - 40792.141;
    }
    template <class T> static T con(int k, const T *x)
    {
        // Three intermediate quantities, computed before the switch because two cases use each of
        // them. The formulas have no quotient or root, so working out those that a given case does
        // not need cannot fail.
        T a = 85.334407 + 0.0056858 * X(2) * X(5) + 0.0006262 * X(1) * X(4) -
              0.0022053 * X(3) * X(5);
        T b = 80.51249 + 0.0071317 * X(2) * X(5) + 0.0029955 * X(1) * X(2) +
              0.0021813 * sq(X(3));
        T c = 9.300961 + 0.0047026 * X(3) * X(5) + 0.0012547 * X(1) * X(3) +
              0.0019085 * X(3) * X(4);
        switch (k) {
        // The six cases are the ranges 0 <= a <= 92, 90 <= b <= 110 and 20 <= c <= 25, upper side
        // first. At the solution a = 92 and c = 20, so cases 1 and 6 are active and their opposite
        // sides, 2 and 5, are at -92 and -5.
        case 1: return a - 92.0;
        case 2: return -a;
        case 3: return b - 110.0;
        case 4: return 90.0 - b;
        case 5: return c - 25.0;
        default: return 20.0 - c;
        }
    }
};
struct hs100 {
    template <class T> static T obj(int, const T *x) { return hs100_f(x); }
    template <class T> static T con(int k, const T *x) { return hs100_c(k, x); }
};
// A separate template because the constraints of hs104 use the objective again. The fractional
// powers need positive x1, x2, x7 and x8, which the lower bounds of 0.1 in the entry provide.
template <class T> T hs104_f(const T *x)
{
    return 0.4 * pow(X(1), 0.67) * pow(X(7), -0.67) + 0.4 * pow(X(2), 0.67) * pow(X(8), -0.67) +
           10.0 - X(1) - X(2);
}
struct hs104 {
    template <class T> static T obj(int, const T *x) { return hs104_f(x); }
    template <class T> static T con(int k, const T *x)
    {
        switch (k) {
        case 1: return 0.0588 * X(5) * X(7) + 0.1 * X(1) - 1.0;
        case 2: return 0.0588 * X(6) * X(8) + 0.1 * X(1) + 0.1 * X(2) - 1.0;
        case 3:
            // The powers -0.71 and -1.3 need x3 > 0, and x5 is a divisor. The next case has the
            // same shape with x4, x6 and x8 in place of x3, x5 and x7.
            return 4.0 * X(3) / X(5) + 2.0 * pow(X(3), -0.71) / X(5) +
                   0.0588 * pow(X(3), -1.3) * X(7) - 1.0;
        case 4:
            return 4.0 * X(4) / X(6) + 2.0 * pow(X(4), -0.71) / X(6) +
                   0.0588 * pow(X(4), -1.3) * X(8) - 1.0;
        // Cases 5 and 6 bound the objective itself: 0.1 <= f <= 4.2. Both are slack at the
        // optimum, where f is about 3.951.
        case 5: return 0.1 - hs104_f(x);
        default: return hs104_f(x) - 4.2;
        }
    }
};
struct hs113 {
    template <class T> static T obj(int, const T *x) { return hs113_f(x); }
    template <class T> static T con(int k, const T *x)
    {
        // Indices 1..5 are the nonlinear constraints and 6..8 the linear ones, shifted down by 5
        // to 1..3. The border must equal nnl = 5 in the entry.
        if (k <= 5) return hs113_n(k, x);
        return hs113_l(k - 5, x);
    }
};

// Minimax problems with nonlinear constraints. Each is a published minimax
// problem (the Rosen-Suzuki minimax of Charalambous and Bandler, Wong 1 and
// Wong 2 of Charalambous and Conn) with some of its penalised constraint
// terms moved out of the objectives into the constraints. Every objective
// term is f + 10 c with a penalty weight above the constraint's multiplier,
// so the optimum is that of the underlying program (HS43, HS100, HS113).
struct rosen_suzuki_c {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return rs_f(x);
        // The only penalised constraint is the first. Constraints 2 and 3 stay out of the
        // objectives and reach the solver through con, as k = 1 and k = 2.
        return rs_f(x) + 10.0 * rs_c(1, x);
    }
    template <class T> static T con(int k, const T *x) { return rs_c(k + 1, x); }
};
// The first Rosen-Suzuki constraint, active with a positive multiplier at
// the solution, held as an equality.
struct rosen_suzuki_eq {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return rs_f(x);
        // No offset is needed: j = 2 and j = 3 are also the numbers of the constraints left as
        // penalties, because constraint 1 is the equality.
        return rs_f(x) + 10.0 * rs_c(j, x);
    }
    template <class T> static T con(int, const T *x) { return rs_c(1, x); }
};
struct wong1_c {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return hs100_f(x);
        // j = 2 and j = 3 carry constraints 1 and 2; con takes 3 and 4 by way of k + 2. The four
        // are thus used once each, one active constraint on either side of the split.
        return hs100_f(x) + 10.0 * hs100_c(j - 1, x);
    }
    template <class T> static T con(int k, const T *x) { return hs100_c(k + 2, x); }
};
struct wong2_c {
    template <class T> static T obj(int j, const T *x)
    {
        if (j == 1) return hs113_f(x);
        // j = 2..4 carries the nonlinear constraints 1..3, which leaves 4 and 5 for con.
        return hs113_f(x) + 10.0 * hs113_n(j - 1, x);
    }
    template <class T> static T con(int k, const T *x)
    {
        // k = 1, 2 gives the nonlinear constraints 4 and 5, and k = 3..5 the linear ones 1..3. At
        // the optimum number 4 is active and number 5 is slack by about 50.
        if (k <= 2) return hs113_n(k + 3, x);
        return hs113_l(k - 2, x);
    }
};

#undef X

// Published and refined optimal points shared by several entries.
const std::vector<double> hs100_x0{1, 2, 0, 4, 0, 1, 1};
// Used by HS100, Wong1 and Wong1C alike, which is correct only while the three describe the same
// underlying program. The same holds for the HS113 point below it and its four entries.
const std::vector<double> hs100_xstar{2.3304993728029366,  1.9513723729159778, -0.47754139111881888,
                                      4.36572623350194,    -0.62448697022384891, 1.038131018622378,
                                      1.5942267117133182};
const std::vector<double> hs113_x0{2, 3, 5, 5, 1, 2, 7, 3, 6, 10};
const std::vector<double> hs113_xstar{2.1719963712597727, 2.3636829737147114, 8.7739257384149827,
                                      5.0959844879731451, 0.99065476489282522, 1.430573978790604,
                                      1.3216442081603543, 9.8287258078710522, 8.2800916702001199,
                                      8.3759266641937717};
// Shared by HS43 and its three minimax forms; the value -44 is exact at this point.
const std::vector<double> rs_xstar{0, 1, 2, -1};

// Entries with only bounds and linear constraints, so nnl and neqn are zero or left out. The
// designated initialisers must follow the order in which test_problem declares its members, and
// members not named take their defaults. nineq and neq are totals, of which nnl and neqn are the
// nonlinear parts.
std::vector<test_problem> build_linear()
{
    std::vector<test_problem> t;
    t.push_back(make<cb2>({.name = "CB2",
                           .source = "Charalambous, Bandler (1976); " LV2000,
                           .nparam = 2, .nf = 3,
                           .x0 = {1.0, -0.1},
                           .fstar = 1.9522245, .fstar_prec = 5e-8,
                           .xstar = {1.1390376520074605, 0.89955993838359194},
                           .modes = all_modes}));
    t.push_back(make<cb3>({.name = "CB3",
                           .source = "Charalambous, Bandler (1976); " LV2000,
                           .nparam = 2, .nf = 3,
                           .x0 = {2.0, 2.0},
                           .fstar = 2.0, .fstar_prec = 1e-12,
                           .xstar = {1.0, 1.0},
                           .modes = all_modes}));
    t.push_back(make<dem>({.name = "DEM",
                           .source = "Demyanov, Malozemov: Introduction to minimax (1974); " LV2000,
                           .nparam = 2, .nf = 3,
                           .x0 = {1.0, 1.0},
                           .fstar = -3.0, .fstar_prec = 1e-12,
                           .xstar = {0.0, -3.0}}));
    t.push_back(make<ql>({.name = "QL",
                          .source = LV2000,
                          .nparam = 2, .nf = 3,
                          .x0 = {-1.0, 5.0},
                          .fstar = 7.2, .fstar_prec = 1e-12,
                          .xstar = {1.2, 2.4}}));
    // The pair 1.4142136 and 5e-8 shows how fstar_prec goes with the digits given: half a unit in
    // the seventh decimal. Values known exactly, such as the -3.0 of DEM, carry 1e-12 instead.
    t.push_back(make<lq>({.name = "LQ",
                          .source = LV2000,
                          .nparam = 2, .nf = 2,
                          .x0 = {-0.5, -0.5},
                          .fstar = -1.4142136, .fstar_prec = 5e-8,
                          .xstar = {1.0 / sqrt2, 1.0 / sqrt2}}));
    t.push_back(make<mifflin1>({.name = "Mifflin1",
                                .source = LV2000,
                                .nparam = 2, .nf = 2,
                                .x0 = {0.8, 0.6},
                                .fstar = -1.0, .fstar_prec = 1e-12,
                                .xstar = {1.0, 0.0}}));
    t.push_back(make<mifflin2>({.name = "Mifflin2",
                                .source = LV2000,
                                .nparam = 2, .nf = 2,
                                .x0 = {-1.0, -1.0},
                                .fstar = -1.0, .fstar_prec = 1e-12,
                                .xstar = {1.0, 0.0}}));
    // nf = 4 is one term for the objective plus one for each of the three constraints. No
    // constraint counts are given, since rosen_suzuki derives from no_con.
    t.push_back(make<rosen_suzuki>({.name = "RosenSuzuki",
                                    .source = "Charalambous, Bandler (1976), minimax form of "
                                              "Rosen, Suzuki (1965); " LV2000,
                                    .nparam = 4, .nf = 4,
                                    .x0 = {0, 0, 0, 0},
                                    .fstar = -44.0, .fstar_prec = 1e-12,
                                    .xstar = rs_xstar}));
    t.push_back(make<wong1>({.name = "Wong1",
                             .source = "Charalambous, Conn (1978), minimax form of HS100; "
                                       "optimum as HS100, " HS1981,
                             .nparam = 7, .nf = 5,
                             .x0 = hs100_x0,
                             .fstar = 680.6300573, .fstar_prec = 1e-7,
                             .xstar = hs100_xstar}));
    t.push_back(make<wong2>({.name = "Wong2",
                             .source = "Charalambous, Conn (1978), minimax form of HS113; "
                                       "optimum as HS113, " HS1981,
                             .nparam = 10, .nf = 9,
                             .x0 = hs113_x0,
                             .fstar = 24.3062091, .fstar_prec = 5e-8,
                             .xstar = hs113_xstar}));
    t.push_back(make<wong2_lin>({.name = "Wong2Lin",
                                 .source = "Wong 2 with the three linear constraints of HS113 "
                                           "kept as constraints; optimum as HS113, " HS1981,
                                 .nparam = 10, .nf = 6, .nnl = 0, .nineq = 3,
                                 .x0 = hs113_x0,
                                 .fstar = 24.3062091, .fstar_prec = 5e-8,
                                 .xstar = hs113_xstar}));
    t.push_back(make<mad1>({.name = "MAD1",
                            .source = LV2000,
                            .nparam = 2, .nf = 3, .nnl = 0, .nineq = 1,
                            .x0 = {1.0, 2.0},
                            .fstar = -0.38965952, .fstar_prec = 5e-9,
                            .xstar = {-0.40026185794861913, 0.90026185794861913}}));
    t.push_back(make<mad2>({.name = "MAD2",
                            .source = LV2000,
                            .nparam = 2, .nf = 3, .nnl = 0, .nineq = 1,
                            .x0 = {-2.0, -1.0},
                            .fstar = -0.33035714, .fstar_prec = 5e-9,
                            .xstar = {-0.89285714285783802, 0.17857142857181163}}));
    t.push_back(make<mad4>({.name = "MAD4",
                            .source = LV2000,
                            .nparam = 2, .nf = 3, .nnl = 0, .nineq = 1,
                            .x0 = {-1.0, 0.01},
                            .fstar = -0.44891079, .fstar_prec = 5e-9,
                            .xstar = {1.5264346149972665, 0.57632173074986337}}));
    t.push_back(make<mad5>({.name = "MAD5",
                            .source = LV2000,
                            .nparam = 2, .nf = 3, .nnl = 0, .nineq = 1,
                            .x0 = {-1.0, 3.0},
                            .fstar = -0.42928061, .fstar_prec = 5e-9,
                            .xstar = {1.543555394398898, 2.3891998549590081}}));
    // nparam = 6 is two coordinates for each of three points, nineq = 15 is five sides for each
    // point. fstar is the negated distance, so the smallest distance reached is about 1.8596.
    t.push_back(make<pentagon>({.name = "Pentagon",
                                .source = LV2000,
                                .nparam = 6, .nf = 3, .nnl = 0, .nineq = 15,
                                .x0 = {-1.0, 0.0, 0.0, -1.0, 1.0, 1.0},
                                .fstar = -1.85961870, .fstar_prec = 5e-9,
                                .xstar = {-0.97230368461944972, 0.24362493421166964,
                                          0.53215944345477584, -0.84943151015023088,
                                          0.7265425280053609, 1.0}}));
    // nf must equal the length of bard_y, as obj reads one datum per term. absval = 1 makes this a
    // fit in the largest absolute residual and also selects the default mode list.
    t.push_back(make<bard>({.name = "Bard",
                            .source = "Bard (1970), data of More, Garbow, Hillstrom (1981); "
                                      "minimax fit in " LV2000,
                            .nparam = 3, .nf = 15, .absval = 1,
                            .x0 = {1.0, 1.0, 1.0},
                            .fstar = 0.050816326, .fstar_prec = 1e-9,
                            .xstar = {0.053469387755102085, 1.233292270288658, 2.2667077297113432}}));
    t.push_back(make<oet6>({.name = "OET6",
                            .source = LV2000,
                            .nparam = 4, .nf = 21, .absval = 1,
                            .x0 = {1.0, 1.0, -3.0, -1.0},
                            .fstar = 0.20160753e-2, .fstar_prec = 1e-10,
                            .xstar = {0.098733460025084638, 0.90094426357852897,
                                      -4.0618545982846337, -0.64773224114813244}}));
    t.push_back(make<kowalik_osborne>({.name = "KowalikOsborne",
                                       .source = "Kowalik, Osborne (1968); " LV2000,
                                       .nparam = 4, .nf = 11, .absval = 1,
                                       .x0 = {0.25, 0.39, 0.415, 0.39},
                                       .fstar = 0.80844e-2, .fstar_prec = 5e-7,
                                       .xstar = {0.1846315513700971, 0.10520566876026045,
                                                 0.011964192156997261, 0.11178802847699107}}));
    t.push_back(make<davidon2>({.name = "Davidon2",
                                .source = LV2000,
                                .nparam = 4, .nf = 20,
                                .x0 = {25.0, 5.0, -5.0, -1.0},
                                .fstar = 115.70644, .fstar_prec = 5e-6,
                                .xstar = {-12.243680811570613, 14.021797493660115,
                                          -0.45151088724288763, -0.010518942153451354},
                                .modes = all_modes}));
    t.push_back(make<rosenbrock_p>({.name = "Rosenbrock",
                                    .source = "Rosenbrock (1960); " LV2000,
                                    .nparam = 2, .nf = 1,
                                    .x0 = {-1.2, 1.0},
                                    .fstar = 0.0, .fstar_prec = 1e-12,
                                    .xstar = {1.0, 1.0}}));
    // The same function as the entry before it, now with x2 >= -1.5 and another start, where it is
    // 100 * 9 + 9 = 909. The bound is not active at (1, 1), so the optimum is unchanged.
    t.push_back(make<rosenbrock_p>({.name = "HS1",
                                    .source = HS1981,
                                    .nparam = 2, .nf = 1,
                                    .xlow = {-nob, -1.5}, .xupp = {nob, nob},
                                    .x0 = {-2.0, 1.0},
                                    .fstar = 0.0, .fstar_prec = 1e-12,
                                    .xstar = {1.0, 1.0}}));
    t.push_back(make<hs3>({.name = "HS3",
                           .source = HS1981,
                           .nparam = 2, .nf = 1,
                           .xlow = {-nob, 0.0}, .xupp = {nob, nob},
                           .x0 = {10.0, 1.0},
                           .fstar = 0.0, .fstar_prec = 1e-12,
                           .xstar = {0.0, 0.0}}));
    t.push_back(make<hs4>({.name = "HS4",
                           .source = HS1981,
                           .nparam = 2, .nf = 1,
                           .xlow = {1.0, 0.0}, .xupp = {nob, nob},
                           .x0 = {1.125, 0.125},
                           .fstar = 8.0 / 3.0, .fstar_prec = 1e-12,
                           .xstar = {1.0, 0.0}}));
    t.push_back(make<hs5>({.name = "HS5",
                           .source = HS1981,
                           .nparam = 2, .nf = 1,
                           .xlow = {-1.5, -3.0}, .xupp = {4.0, 3.0},
                           .x0 = {0.0, 0.0},
                           .fstar = -0.5 * sqrt3 - pi / 3.0, .fstar_prec = 1e-12,
                           .xstar = {-pi / 3.0 + 0.5, -pi / 3.0 - 0.5}}));
    t.push_back(make<hs9>({.name = "HS9",
                           .source = HS1981,
                           .nparam = 2, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 1,
                           .x0 = {0.0, 0.0},
                           .fstar = -0.5, .fstar_prec = 1e-12,
                           .xstar = {-3.0, -4.0}}));
    // The start (-1, -1) lies outside the bounds, as x1 must be at least 2, and it also violates
    // the constraint, whose value there is 19.
    t.push_back(make<hs21>({.name = "HS21",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 0, .nineq = 1,
                            .xlow = {2.0, -50.0}, .xupp = {50.0, 50.0},
                            .x0 = {-1.0, -1.0},
                            .fstar = -99.96, .fstar_prec = 1e-12,
                            .xstar = {2.0, 0.0}}));
    t.push_back(make<hs24>({.name = "HS24",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 0, .nineq = 3,
                            .xlow = {0.0, 0.0}, .xupp = {nob, nob},
                            .x0 = {1.0, 0.5},
                            .fstar = -1.0, .fstar_prec = 1e-12,
                            .xstar = {3.0, sqrt3}}));
    t.push_back(make<hs28>({.name = "HS28",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 1,
                            .x0 = {-4.0, 1.0, 1.0},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {0.5, -0.5, 0.5}}));
    t.push_back(make<hs35>({.name = "HS35",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 1,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {nob, nob, nob},
                            .x0 = {0.5, 0.5, 0.5},
                            .fstar = 1.0 / 9.0, .fstar_prec = 1e-12,
                            .xstar = {4.0 / 3.0, 7.0 / 9.0, 4.0 / 9.0}}));
    t.push_back(make<hs36>({.name = "HS36",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 1,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {20.0, 11.0, 42.0},
                            .x0 = {10.0, 10.0, 10.0},
                            .fstar = -3300.0, .fstar_prec = 1e-9,
                            .xstar = {20.0, 11.0, 15.0}}));
    t.push_back(make<hs37>({.name = "HS37",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 2,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {42.0, 42.0, 42.0},
                            .x0 = {10.0, 10.0, 10.0},
                            .fstar = -3456.0, .fstar_prec = 1e-9,
                            .xstar = {24.0, 12.0, 12.0}}));
    t.push_back(make<hs38>({.name = "HS38",
                            .source = "Colville 4; " HS1981,
                            .nparam = 4, .nf = 1,
                            .xlow = {-10.0, -10.0, -10.0, -10.0}, .xupp = {10.0, 10.0, 10.0, 10.0},
                            .x0 = {-3.0, -1.0, -3.0, -1.0},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 1.0, 1.0}}));
    // The first three components of the start are 2 and exceed their upper bound of 1; the fourth
    // sits on its bound.
    t.push_back(make<hs41>({.name = "HS41",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 1,
                            .xlow = {0.0, 0.0, 0.0, 0.0}, .xupp = {1.0, 1.0, 1.0, 2.0},
                            .x0 = {2.0, 2.0, 2.0, 2.0},
                            .fstar = 52.0 / 27.0, .fstar_prec = 1e-12,
                            .xstar = {2.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 2.0}}));
    t.push_back(make<hs44>({.name = "HS44",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 6,
                            .xlow = {0.0, 0.0, 0.0, 0.0}, .xupp = {nob, nob, nob, nob},
                            .x0 = {0.0, 0.0, 0.0, 0.0},
                            .fstar = -15.0, .fstar_prec = 1e-12,
                            .xstar = {0.0, 3.0, 0.0, 4.0}}));
    t.push_back(make<hs48>({.name = "HS48",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 2,
                            .x0 = {3.0, 5.0, -3.0, 2.0, -2.0},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 1.0, 1.0, 1.0}}));
    t.push_back(make<hs51>({.name = "HS51",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 3,
                            .x0 = {2.5, 0.5, 2.0, -1.0, 0.5},
                            .fstar = 0.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 1.0, 1.0, 1.0}}));
    // The solution is written as fractions so that it holds to full double precision, in line with
    // the tolerance of 1e-12. The equalities can be checked on the numerators: -33 + 3 * 11 = 0
    // and 180 - 158 - 2 * 11 = 0.
    t.push_back(make<hs52>({.name = "HS52",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 3,
                            .x0 = {2.0, 2.0, 2.0, 2.0, 2.0},
                            .fstar = 1859.0 / 349.0, .fstar_prec = 1e-12,
                            .xstar = {-33.0 / 349.0, 11.0 / 349.0, 180.0 / 349.0,
                                      -158.0 / 349.0, 11.0 / 349.0}}));
    // The bounds of +-10 are not active: all components of the solution are below 1 in size.
    t.push_back(make<hs53>({.name = "HS53",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 3,
                            .xlow = {-10.0, -10.0, -10.0, -10.0, -10.0},
                            .xupp = {10.0, 10.0, 10.0, 10.0, 10.0},
                            .x0 = {2.0, 2.0, 2.0, 2.0, 2.0},
                            .fstar = 176.0 / 43.0, .fstar_prec = 1e-12,
                            .xstar = {-33.0 / 43.0, 11.0 / 43.0, 27.0 / 43.0, -5.0 / 43.0,
                                      11.0 / 43.0}}));
    t.push_back(make<hs62>({.name = "HS62",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 0, .neq = 1,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {1.0, 1.0, 1.0},
                            .x0 = {0.7, 0.2, 0.1},
                            .fstar = -26272.51448, .fstar_prec = 1e-5,
                            .xstar = {0.61781267214474223, 0.32820224242935153,
                                      0.053985085425906347}}));
    t.push_back(make<hs76>({.name = "HS76",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 3,
                            .xlow = {0.0, 0.0, 0.0, 0.0}, .xupp = {nob, nob, nob, nob},
                            .x0 = {0.5, 0.5, 0.5, 0.5},
                            .fstar = -103.0 / 22.0, .fstar_prec = 1e-12,
                            .xstar = {3.0 / 11.0, 23.0 / 11.0, 0.0, 6.0 / 11.0}}));
    return t;
}

// Entries with at least one nonlinear constraint. con must number its constraints as the counts
// expect: inequalities before equalities, and the nonlinear ones first within either group. HS22
// has nnl = 1 and nineq = 2, so k = 1 is nonlinear and k = 2 linear; HS42 does the same with neqn
// = 1 and neq = 2.
std::vector<test_problem> build_nonlinear()
{
    std::vector<test_problem> t;
    t.push_back(make<hs6>({.name = "HS6",
                           .source = HS1981,
                           .nparam = 2, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 1,
                           .x0 = {-1.2, 1.0},
                           .fstar = 0.0, .fstar_prec = 1e-12,
                           .xstar = {1.0, 1.0}}));
    t.push_back(make<hs7>({.name = "HS7",
                           .source = HS1981,
                           .nparam = 2, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 1,
                           .x0 = {2.0, 2.0},
                           .fstar = -sqrt3, .fstar_prec = 1e-12,
                           .xstar = {0.0, sqrt3}}));
    t.push_back(make<hs10>({.name = "HS10",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 1, .nineq = 1,
                            .x0 = {-10.0, 10.0},
                            .fstar = -1.0, .fstar_prec = 1e-12,
                            .xstar = {0.0, 1.0}}));
    t.push_back(make<hs11>({.name = "HS11",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 1, .nineq = 1,
                            .x0 = {4.9, 0.1},
                            .fstar = -8.498464223, .fstar_prec = 5e-10,
                            .xstar = {1.2347728250185948, 1.5246639294044015}}));
    t.push_back(make<hs12>({.name = "HS12",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 1, .nineq = 1,
                            .x0 = {0.0, 0.0},
                            .fstar = -30.0, .fstar_prec = 1e-12,
                            .xstar = {2.0, 3.0}}));
    t.push_back(make<hs14>({.name = "HS14",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 1, .nineq = 1, .neqn = 0, .neq = 1,
                            .x0 = {2.0, 2.0},
                            .fstar = 9.0 - 2.875 * std::sqrt(7.0), .fstar_prec = 1e-12,
                            .xstar = {0.5 * (std::sqrt(7.0) - 1.0), 0.25 * (std::sqrt(7.0) + 1.0)}}));
    t.push_back(make<hs18>({.name = "HS18",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {2.0, 0.0}, .xupp = {50.0, 50.0},
                            .x0 = {2.0, 2.0},
                            .fstar = 5.0, .fstar_prec = 1e-12,
                            .xstar = {std::sqrt(250.0), std::sqrt(2.5)}}));
    // fstar has five decimals, and the tolerance of 7e-5 is wider than half a unit in the last of
    // them, unlike in most closed-form entries here.
    t.push_back(make<hs19>({.name = "HS19",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {13.0, 0.0}, .xupp = {100.0, 100.0},
                            .x0 = {20.1, 5.84},
                            .fstar = -6961.81381, .fstar_prec = 7e-5,
                            .xstar = {14.095, 0.84296078921547446}}));
    t.push_back(make<hs22>({.name = "HS22",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 1, .nineq = 2,
                            .x0 = {2.0, 2.0},
                            .fstar = 1.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0}}));
    t.push_back(make<hs23>({.name = "HS23",
                            .source = HS1981,
                            .nparam = 2, .nf = 1, .nnl = 4, .nineq = 5,
                            .xlow = {-50.0, -50.0}, .xupp = {50.0, 50.0},
                            .x0 = {3.0, 1.0},
                            .fstar = 2.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0}}));
    t.push_back(make<hs27>({.name = "HS27",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 1,
                            .x0 = {2.0, 2.0, 2.0},
                            .fstar = 0.04, .fstar_prec = 1e-12,
                            .xstar = {-1.0, 1.0, 0.0}}));
    t.push_back(make<hs29>({.name = "HS29",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1,
                            .x0 = {1.0, 1.0, 1.0},
                            .fstar = -16.0 * sqrt2, .fstar_prec = 1e-12,
                            .xstar = {4.0, 2.0 * sqrt2, 2.0}}));
    t.push_back(make<hs30>({.name = "HS30",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1,
                            .xlow = {1.0, -10.0, -10.0}, .xupp = {10.0, 10.0, 10.0},
                            .x0 = {1.0, 1.0, 1.0},
                            .fstar = 1.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 0.0, 0.0}}));
    t.push_back(make<hs31>({.name = "HS31",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1,
                            .xlow = {-10.0, 1.0, -10.0}, .xupp = {10.0, 10.0, 1.0},
                            .x0 = {1.0, 1.0, 1.0},
                            .fstar = 6.0, .fstar_prec = 1e-12,
                            .xstar = {1.0 / sqrt3, sqrt3, 0.0}}));
    t.push_back(make<hs32>({.name = "HS32",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1, .neqn = 0, .neq = 1,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {nob, nob, nob},
                            .x0 = {0.1, 0.7, 0.2},
                            .fstar = 1.0, .fstar_prec = 1e-12,
                            .xstar = {0.0, 0.0, 1.0}}));
    // The expected values follow from the chain of exponentials with x3 at its upper bound of 10,
    // so they are computed here and not typed in as decimals.
    t.push_back(make<hs34>({.name = "HS34",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {100.0, 100.0, 10.0},
                            .x0 = {0.0, 1.05, 2.9},
                            .fstar = -std::log(std::log(10.0)), .fstar_prec = 1e-12,
                            .xstar = {std::log(std::log(10.0)), std::log(10.0), 10.0}}));
    t.push_back(make<hs39>({.name = "HS39",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 2, .neq = 2,
                            .x0 = {2.0, 2.0, 2.0, 2.0},
                            .fstar = -1.0, .fstar_prec = 1e-12,
                            .xstar = {1.0, 1.0, 0.0, 0.0}}));
    t.push_back(make<hs40>({.name = "HS40",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 3, .neq = 3,
                            .x0 = {0.8, 0.8, 0.8, 0.8},
                            .fstar = -0.25, .fstar_prec = 1e-12,
                            .xstar = {std::pow(2.0, -1.0 / 3.0), std::pow(2.0, -0.5),
                                      std::pow(2.0, -11.0 / 12.0), std::pow(2.0, -0.25)}}));
    t.push_back(make<hs42>({.name = "HS42",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 2,
                            .x0 = {1.0, 1.0, 1.0, 1.0},
                            .fstar = 28.0 - 10.0 * sqrt2, .fstar_prec = 1e-12,
                            .xstar = {2.0, 2.0, 0.6 * sqrt2, 0.8 * sqrt2}}));
    t.push_back(make<hs43>({.name = "HS43",
                            .source = "Rosen, Suzuki (1965); " HS1981,
                            .nparam = 4, .nf = 1, .nnl = 3, .nineq = 3,
                            .x0 = {0.0, 0.0, 0.0, 0.0},
                            .fstar = -44.0, .fstar_prec = 1e-12,
                            .xstar = rs_xstar}));
    t.push_back(make<hs60>({.name = "HS60",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 1,
                            .xlow = {-10.0, -10.0, -10.0}, .xupp = {10.0, 10.0, 10.0},
                            .x0 = {2.0, 2.0, 2.0},
                            .fstar = 0.03256820025, .fstar_prec = 1e-11,
                            .xstar = {1.1048590197324524, 1.1966741822889326, 1.5352622603253481}}));
    t.push_back(make<hs63>({.name = "HS63",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 2,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {nob, nob, nob},
                            .x0 = {2.0, 2.0, 2.0},
                            .fstar = 961.7151721, .fstar_prec = 5e-8,
                            .xstar = {3.5121214897127015, 0.2169879297630046, 3.5521710093737608}}));
    t.push_back(make<hs64>({.name = "HS64",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1,
                            .xlow = {1.0e-5, 1.0e-5, 1.0e-5}, .xupp = {nob, nob, nob},
                            .x0 = {1.0, 1.0, 1.0},
                            .fstar = 6299.842428, .fstar_prec = 5e-7,
                            .xstar = {108.73470491835678, 85.12621279182332, 204.32459661031658},
                            // Badly scaled (constraint multiplier about 2300):
                            // the monotone line search needs some 750
                            // iterations.
                            .maxiter = 1000}));
    // x1 = -5 and x2 = 5 in the start lie outside their bounds of +-4.5.
    t.push_back(make<hs65>({.name = "HS65",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 1, .nineq = 1,
                            .xlow = {-4.5, -4.5, -5.0}, .xupp = {4.5, 4.5, 5.0},
                            .x0 = {-5.0, 5.0, 0.0},
                            .fstar = 0.9535288567, .fstar_prec = 2e-10,
                            .xstar = {3.6504617252080247, 3.6504617252124056, 4.6204175553236029}}));
    t.push_back(make<hs66>({.name = "HS66",
                            .source = HS1981,
                            .nparam = 3, .nf = 1, .nnl = 2, .nineq = 2,
                            .xlow = {0.0, 0.0, 0.0}, .xupp = {100.0, 100.0, 10.0},
                            .x0 = {0.0, 1.05, 2.9},
                            .fstar = 0.5181632741, .fstar_prec = 1e-10,
                            .xstar = {0.18412648790805272, 1.2021678731798591, 3.3273223225419342}}));
    t.push_back(make<hs71>({.name = "HS71",
                            .source = HS1981,
                            .nparam = 4, .nf = 1, .nnl = 1, .nineq = 1, .neqn = 1, .neq = 1,
                            .xlow = {1.0, 1.0, 1.0, 1.0}, .xupp = {5.0, 5.0, 5.0, 5.0},
                            .x0 = {1.0, 5.0, 5.0, 1.0},
                            .fstar = 17.0140173, .fstar_prec = 5e-8,
                            .xstar = {1.0, 4.742999637141442, 3.8211499843477044, 1.3794082931501752}}));
    t.push_back(make<hs77>({.name = "HS77",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 2, .neq = 2,
                            .x0 = {2.0, 2.0, 2.0, 2.0, 2.0},
                            .fstar = 0.24150513, .fstar_prec = 5e-9,
                            .xstar = {1.1661721897109822, 1.1821113888087893, 1.3802570431451131,
                                      1.5060362736232458, 0.6109201960531826}}));
    t.push_back(make<hs78>({.name = "HS78",
                            .source = HS1981 ", value -2.919700 there, "
                                      "-2.91970041 to more digits",
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 3, .neq = 3,
                            .x0 = {-2.0, 1.5, 2.0, -1.0, -1.0},
                            .fstar = -2.91970041, .fstar_prec = 5e-9,
                            .xstar = {-1.7171435703931168, 1.5957096901820891, 1.8272457529295456,
                                      -0.76364307817444399, -0.76364307819409816}}));
    t.push_back(make<hs79>({.name = "HS79",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 3, .neq = 3,
                            .x0 = {2.0, 2.0, 2.0, 2.0, 2.0},
                            .fstar = 0.0787768209, .fstar_prec = 5e-11,
                            .xstar = {1.1911274563117391, 1.3626031649628731, 1.4728179315115082,
                                      1.6350166191651558, 1.679081436165438}}));
    t.push_back(make<hs80>({.name = "HS80",
                            .source = HS1981,
                            .nparam = 5, .nf = 1, .nnl = 0, .nineq = 0, .neqn = 3, .neq = 3,
                            .xlow = {-2.3, -2.3, -3.2, -3.2, -3.2}, .xupp = {2.3, 2.3, 3.2, 3.2, 3.2},
                            .x0 = {-2.0, 2.0, 2.0, -1.0, -1.0},
                            .fstar = 0.0539498478, .fstar_prec = 5e-11,
                            .xstar = {-1.7171435703985685, 1.5957096901884102, 1.8272457529193762,
                                      -0.76364307813326893, -0.76364307823413335}}));
    t.push_back(make<hs83>({.name = "HS83",
                            .source = "Colville 3; " HS1981,
                            .nparam = 5, .nf = 1, .nnl = 6, .nineq = 6,
                            .xlow = {78.0, 33.0, 27.0, 27.0, 27.0},
                            .xupp = {102.0, 45.0, 45.0, 45.0, 45.0},
                            .x0 = {78.0, 33.0, 27.0, 27.0, 27.0},
                            .fstar = -30665.53867, .fstar_prec = 5e-6,
                            .xstar = {78.0, 33.0, 29.995256025681591, 45.0, 36.775812905788207}}));
    t.push_back(make<hs100>({.name = "HS100",
                             .source = HS1981,
                             .nparam = 7, .nf = 1, .nnl = 4, .nineq = 4,
                             .x0 = hs100_x0,
                             .fstar = 680.6300573, .fstar_prec = 1e-7,
                             .xstar = hs100_xstar}));
    // The round brackets in the bounds matter: vector<double>(8, 0.1) is eight copies of 0.1,
    // while braces would give a vector of the two numbers 8 and 0.1.
    t.push_back(make<hs104>({.name = "HS104",
                             .source = HS1981,
                             .nparam = 8, .nf = 1, .nnl = 6, .nineq = 6,
                             .xlow = std::vector<double>(8, 0.1), .xupp = std::vector<double>(8, 10.0),
                             .x0 = {6.0, 3.0, 0.4, 0.2, 6.0, 6.0, 1.0, 0.5},
                             .fstar = 3.9511634396, .fstar_prec = 1e-9,
                             .xstar = {6.4651140254665931, 2.2327086507787164, 0.66739749130589054,
                                       0.5957564234850482, 5.932675678457124, 5.5272345650827939,
                                       1.0133220096130691, 0.40066822914200195}}));
    t.push_back(make<hs113>({.name = "HS113",
                             .source = HS1981,
                             .nparam = 10, .nf = 1, .nnl = 5, .nineq = 8,
                             .x0 = hs113_x0,
                             .fstar = 24.3062091, .fstar_prec = 5e-8,
                             .xstar = hs113_xstar}));
    t.push_back(make<rosen_suzuki_c>({.name = "RosenSuzukiC",
                                      .source = "Rosen-Suzuki minimax of Charalambous, Bandler "
                                                "(1976) with two constraints kept; optimum as "
                                                "HS43, " HS1981,
                                      .nparam = 4, .nf = 2, .nnl = 2, .nineq = 2,
                                      .x0 = {0.0, 0.0, 0.0, 0.0},
                                      .fstar = -44.0, .fstar_prec = 1e-12,
                                      .xstar = rs_xstar}));
    // nf is 3, one more than in RosenSuzukiC, because two constraints stay in the objectives. The
    // equality can share the optimum of HS43 since constraint 1 is zero there anyway.
    t.push_back(make<rosen_suzuki_eq>({.name = "RosenSuzukiEq",
                                       .source = "Rosen-Suzuki minimax with its first (active) "
                                                 "constraint as an equality; optimum as HS43, " HS1981,
                                       .nparam = 4, .nf = 3, .nnl = 0, .nineq = 0, .neqn = 1, .neq = 1,
                                       .x0 = {0.0, 0.0, 0.0, 0.0},
                                       .fstar = -44.0, .fstar_prec = 1e-12,
                                       .xstar = rs_xstar}));
    t.push_back(make<wong1_c>({.name = "Wong1C",
                               .source = "Wong 1 of Charalambous, Conn (1978) with two constraints "
                                         "kept; optimum as HS100, " HS1981,
                               .nparam = 7, .nf = 3, .nnl = 2, .nineq = 2,
                               .x0 = hs100_x0,
                               .fstar = 680.6300573, .fstar_prec = 1e-7,
                               .xstar = hs100_xstar}));
    // The counts mirror the split in wong2_c: four terms, then two nonlinear and three linear
    // constraints, hence nnl = 2 and nineq = 5.
    t.push_back(make<wong2_c>({.name = "Wong2C",
                               .source = "Wong 2 of Charalambous, Conn (1978) with two nonlinear and "
                                         "the three linear constraints kept; optimum as HS113, " HS1981,
                               .nparam = 10, .nf = 4, .nnl = 2, .nineq = 5,
                               .x0 = hs113_x0,
                               .fstar = 24.3062091, .fstar_prec = 5e-8,
                               .xstar = hs113_xstar}));
    return t;
}

} // namespace

const std::vector<test_problem> &linear_problems()
{
    // A function-local static is built once, at the first call, and stays in place afterwards, so
    // pointers to its elements remain valid for the tests that hold them. The first call must come
    // after the namespace-level vectors above are initialised, because the builder copies the mode
    // lists, start points and solutions from them.
    static const std::vector<test_problem> table = build_linear();
    return table;
}

const std::vector<test_problem> &nonlinear_problems()
{
    // Built separately from the linear table and with the same condition on the first call. Being
    // const, the table cannot grow later, so its elements keep their addresses.
    static const std::vector<test_problem> table = build_nonlinear();
    return table;
}

// Looks a problem up by its exact, case-sensitive name, which must be a valid C string. The linear
// table is searched first and the first match wins, so names should be unique across both tables.
// The pointer refers into a static table and must not be freed.
const test_problem *find_problem(const char *name)
{
    // The braced list calls both accessors before the loop starts, so the first lookup builds both
    // tables even when the name is found in the first.
    for (const auto *table : {&linear_problems(), &nonlinear_problems()})
        for (const test_problem &p : *table)
            if (std::strcmp(p.name, name) == 0) return &p;
    // An unknown name ends here, so the caller has to test the result before using it.
    return nullptr;
}

// Reduces the nf values in f to the one number a minimax problem is judged by. For f = {-3, 2} the
// result is 2, or 3 when absval is set. f must hold at least p.nf values.
double objective_max(const test_problem &p, const double *f)
{
    // Starting from minus infinity, and not from 0, lets an all-negative set of values give its
    // true maximum, such as -3 for DEM at its solution. With nf = 0 the starting value itself is
    // returned.
    double m = -HUGE_VAL;
    for (int j = 0; j < p.nf; ++j) m = std::max(m, p.absval ? std::fabs(f[j]) : f[j]);
    return m;
}
