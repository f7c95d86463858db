// Forward-mode derivatives for the published test problems: each problem
// writes its functions once, as templates over the number type. With double
// they give the values; with dual they also carry the partial derivatives
// with respect to up to max_vars variables, which the gradient callbacks
// below hand to the library.
#ifndef KORVA_TEST_DUAL_H
#define KORVA_TEST_DUAL_H

#include <cmath>

#include <algorithm>
#include <vector>

#include "korva.h"
#include "problems.h"

namespace korva_test {

constexpr int max_vars = 15;

struct dual {
    double v;
    double d[max_vars];
    dual() : v(0.0), d{} {}
    dual(double c) : v(c), d{} {}
};

inline dual operator+(const dual &a, const dual &b)
{
    dual r(a.v + b.v);
    for (int k = 0; k < max_vars; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
inline dual operator-(const dual &a, const dual &b)
{
    dual r(a.v - b.v);
    for (int k = 0; k < max_vars; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
inline dual operator-(const dual &a)
{
    dual r(-a.v);
    for (int k = 0; k < max_vars; ++k) r.d[k] = -a.d[k];
    return r;
}
inline dual operator*(const dual &a, const dual &b)
{
    dual r(a.v * b.v);
    for (int k = 0; k < max_vars; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
inline dual operator/(const dual &a, const dual &b)
{
    double q = a.v / b.v;
    dual r(q);
    for (int k = 0; k < max_vars; ++k) r.d[k] = (a.d[k] - q * b.d[k]) / b.v;
    return r;
}
// Value f(a) with derivative fp = f'(a).
inline dual chain(const dual &a, double f, double fp)
{
    dual r(f);
    for (int k = 0; k < max_vars; ++k) r.d[k] = fp * a.d[k];
    return r;
}
inline dual exp(const dual &a) { double e = std::exp(a.v); return chain(a, e, e); }
inline dual log(const dual &a) { return chain(a, std::log(a.v), 1.0 / a.v); }
inline dual sin(const dual &a) { return chain(a, std::sin(a.v), std::cos(a.v)); }
inline dual cos(const dual &a) { return chain(a, std::cos(a.v), -std::sin(a.v)); }
inline dual sinh(const dual &a) { return chain(a, std::sinh(a.v), std::cosh(a.v)); }
inline dual sqrt(const dual &a)
{
    double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s);
}
inline dual pow(const dual &a, double p)
{
    return chain(a, std::pow(a.v, p), p * std::pow(a.v, p - 1.0));
}

template <class T> T sq(const T &a) { return a * a; }
template <class T> T cube(const T &a) { return a * a * a; }
template <class T> T pow4(const T &a) { return sq(sq(a)); }
template <class T> T pow6(const T &a) { return cube(sq(a)); }

// The callbacks of a problem P whose static templates obj<T>(j, x) and
// con<T>(j, x) give the value of objective or constraint j: the value
// callbacks evaluate them in double, the gradient callbacks in dual.
template <class P>
void val_obj(int, int j, double *x, double *out, void *)
{
    *out = P::template obj<double>(j, x);
}
template <class P>
void val_con(int, int j, double *x, double *out, void *)
{
    *out = P::template con<double>(j, x);
}
inline void seed(int n, const double *x, dual *xd)
{
    for (int i = 0; i < n; ++i) {
        xd[i] = dual(x[i]);
        xd[i].d[i] = 1.0;
    }
}
template <class P>
void grad_obj(int n, int j, double *x, double *grad, korva_fun, void *)
{
    dual xd[max_vars];
    seed(n, x, xd);
    dual r = P::template obj<dual>(j, xd);
    for (int i = 0; i < n; ++i) grad[i] = r.d[i];
}
template <class P>
void grad_con(int n, int j, double *x, double *grad, korva_fun, void *)
{
    dual xd[max_vars];
    seed(n, x, xd);
    dual r = P::template con<dual>(j, xd);
    for (int i = 0; i < n; ++i) grad[i] = r.d[i];
}

// Completes a table entry written for the problem type P: its callbacks,
// absent bounds, the modes it runs in when it names none, and the default
// tolerances.
template <class P>
test_problem complete_entry(test_problem p, const std::vector<int> &default_modes)
{
    p.objfun = val_obj<P>;
    p.confun = val_con<P>;
    p.objgrad = grad_obj<P>;
    p.congrad = grad_con<P>;
    if (p.xlow.empty()) p.xlow.assign(p.nparam, -test_infbnd);
    if (p.xupp.empty()) p.xupp.assign(p.nparam, test_infbnd);
    if (p.modes.empty()) p.modes = default_modes;
    if (p.ftol == 0.0)
        p.ftol = std::max(p.fstar_prec, 1.0e-6 * std::max(1.0, std::fabs(p.fstar)));
    if (p.eps == 0.0) p.eps = 1.0e-7;
    return p;
}

} // namespace korva_test

#endif
