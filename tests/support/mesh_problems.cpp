// Mesh problems for the sequentially related sets, and their references.
//
// Sources and optima:
//
// cheb (m points): best uniform approximation of exp(t) on the uniform grid
//   t_i = -1 + 2(i-1)/(m-1) of [-1,1] by a polynomial of degree 4, written in
//   the Chebyshev basis T_0..T_4: minimise max_i |p(t_i) - exp(t_i)|, one
//   objective set in the absolute-value mode (mode 101). On the continuum the
//   optimum is about 5.467e-4 (equioscillation at 6 points); the reference is
//   the discrete optimum on the same grid, from the LP below.
//
// fir (m points): linear-phase lowpass filter of length 21 (type I),
//   H(w) = sum_{k=0..10} h_k cos(k w), passband [0, 0.4 pi], stopband
//   [0.5 pi, pi], weights 1 (passband) and 2 (stopband). Minimise the largest
//   weighted error |W(w)(H(w) - D(w))| over both grids (Parks-McClellan
//   design in minimax form): two objective sets, mode 111. The m grid points
//   are split between the bands in proportion to their widths (4:5).
//   Reference: LP on the same grids.
//
// fir_peak (m points): the same filter with a peak-constrained stopband:
//   minimise max |H(w) - 1| over the passband grid subject to
//   -0.01 <= H(w) <= 0.01 on the stopband grid: one objective set and two
//   linear constraint sets (H - 0.01 <= 0, then -H - 0.01 <= 0), mode 101.
//   Reference: LP on the same grids.
//
// tan (m points): the linear semi-infinite program of Hettich (see Hettich &
//   Kortanek, SIAM Review 35 (1993)): minimise sum_{i=1..6} x_i / i subject
//   to tan(t) - sum_i x_i t^(i-1) <= 0 for t in [0,1] (the integral of a
//   polynomial majorant of tan). One ordinary linear objective and one linear
//   constraint set; starts at x = 0, which violates every constraint with
//   t > 0 (the starting-point search moves it). Reference: LP on the grid.
//   tan_nl is the very same problem with the set declared nonlinear (the
//   solver then cannot use that it is linear: phase 1 finds the start).
//
// watson1 (m points): Coope & Watson (Math. Programming 1985), problem 1:
//   minimise x1^2/3 + x2^2 + x1/2 subject to
//   (1 - x1^2 t^2)^2 - x1 t^2 - x2^2 + x2 <= 0 for t in [0,1].
//   Closed form: at t = 0 the constraint reads x2^2 - x2 >= 1, so
//   x2 <= (1 - sqrt 5)/2 or x2 >= (1 + sqrt 5)/2, and the objective is at
//   least min(x1^2/3 + x1/2) + ((1 - sqrt 5)/2)^2 = -3/16 + (3 - sqrt 5)/2.
//   That bound is attained at x* = (-3/4, (1 - sqrt 5)/2), where with s = t^2
//   the constraint equals s(0.31640625 s - 0.375) <= 0 on [0,1]: it is active
//   at t = 0 only. f* = (3 - sqrt 5)/2 - 3/16 = 0.19446601... on every grid
//   that contains t = 0 (the published value 0.194466). The feasible set is
//   not convex: for x2 = (1 - sqrt 5)/2 it excludes roughly -0.5 < x1 < 0,
//   and (0, (1 - sqrt 5)/2), where the constraint is the same for every t,
//   is a local minimiser with f = (3 - sqrt 5)/2 = 0.381966. The start
//   (-1, 0) lies on the side of the global minimiser and violates the
//   constraint (value 1 at t = 0), so phase 1 runs on the constraint set.
//
// watson2 (m points): Coope & Watson, problem 2: minimise x1^2 + x2^2 + x3^2
//   subject to x1 + x2 exp(x3 t) + exp(2t) - 2 sin(4t) <= 0 for t in [0,1].
//   Published optimum f* = 5.33469 at x* = (-0.213313, -1.361450, 1.853547),
//   with the constraint active at t = 1 only. The reference solves the KKT
//   system 2x + lambda grad g(x,1) = 0, g(x,1) = 0 by Newton's method and
//   checks lambda > 0 and feasibility on the grid, so it holds for every
//   grid containing t = 1.
//
// mixed (m points per set): smallest enclosing circle with a constrained
//   centre, all functions convex in the centre x:
//     objectives: |x - q|^2 for q = (-0.9, 0.2) (ordinary), then
//                 |x - (cos a, sin a)|^2, a in [0, pi/2] (set);
//     nonlinear:  |x - (0.15, 0.1)|^2 - 0.35^2 <= 0 (ordinary), then
//                 |x - 1.2 (cos s, sin s)|^2 - 1.3^2 <= 0,
//                 s in [pi, 1.5 pi] (set);
//     linear:     x1 + x2 - 0.5 <= 0 (ordinary), then
//                 x1 cos u + x2 sin u - 0.42 <= 0, u in [0, pi/2] (set).
//   At the optimum (about x = (0.049, 0.087), f = 0.9127) the ordinary
//   objective, the set objective at a = 0 and the nonlinear constraint set
//   at an interior s near 1.34 pi are active; the ordinary constraints and
//   the linear set are inactive. Mode 110. Reference: the exact l-infinity penalty
//   max_j f_j(x) + 1000 max(0, max_k g_k(x)) minimised on the same grids by
//   nested golden-section searches (outer over x1, inner over x2). This is
//   exact because the problem is convex (so the inner minimum is a convex
//   function of x1) and the multipliers are far below 1000.
#include "mesh_problems.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "korva_engine.h"
#include "korva_internal.h"

namespace {

const double pi = 3.14159265358979323846;

std::vector<double> uniform_grid(double a, double b, int m)
{
    std::vector<double> t(m);
    for (int i = 0; i < m; i++)
        t[i] = (m == 1) ? a : a + (b - a) * (double)i / (double)(m - 1);
    if (m > 1) t[m - 1] = b;
    return t;
}

double affine_eval(const mesh_problem *p, int kind, int j, const double *x,
                   double *grad)
{
    const affine_row &r = (kind == 0) ? p->obj_rows[j - 1] : p->con_rows[j - 1];
    double v = r.b;
    for (int i = 0; i < p->nparam; i++) v += r.a[i] * x[i];
    if (grad)
        for (int i = 0; i < p->nparam; i++) grad[i] = r.a[i];
    return v;
}

// Two bands of a type I lowpass filter, split in proportion to their widths.
void fir_bands(int m, double wp, double ws, std::vector<double> &pass,
               std::vector<double> &stop)
{
    int mp = (int)std::lround(m * wp / (wp + (pi - ws)));
    mp = std::max(2, std::min(m - 2, mp));
    pass = uniform_grid(0.0, wp, mp);
    stop = uniform_grid(ws, pi, m - mp);
}

std::vector<double> cos_row(int ncoef, double w, double scale)
{
    std::vector<double> a(ncoef);
    for (int k = 0; k < ncoef; k++) a[k] = scale * std::cos(k * w);
    return a;
}

double watson1_eval(const mesh_problem *p, int kind, int j, const double *x,
                    double *grad)
{
    double x1 = x[0], x2 = x[1];
    if (kind == 0) {
        if (grad) {
            grad[0] = 2.0 * x1 / 3.0 + 0.5;
            grad[1] = 2.0 * x2;
        }
        return x1 * x1 / 3.0 + x2 * x2 + 0.5 * x1;
    }
    double t = p->tmesh[j - 1], t2 = t * t;
    double u = 1.0 - x1 * x1 * t2;
    if (grad) {
        grad[0] = 2.0 * u * (-2.0 * x1 * t2) - t2;
        grad[1] = -2.0 * x2 + 1.0;
    }
    return u * u - x1 * t2 - x2 * x2 + x2;
}

double watson2_con(const double *x, double t, double *grad)
{
    double e = std::exp(x[2] * t);
    if (grad) {
        grad[0] = 1.0;
        grad[1] = e;
        grad[2] = x[1] * t * e;
    }
    return x[0] + x[1] * e + std::exp(2.0 * t) - 2.0 * std::sin(4.0 * t);
}

double watson2_eval(const mesh_problem *p, int kind, int j, const double *x,
                    double *grad)
{
    if (kind == 0) {
        if (grad)
            for (int i = 0; i < 3; i++) grad[i] = 2.0 * x[i];
        return x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    }
    return watson2_con(x, p->tmesh[j - 1], grad);
}

// |x - (cx, cy)|^2 - r2 and its gradient.
double sqdist(const double *x, double cx, double cy, double r2, double *grad)
{
    double dx = x[0] - cx, dy = x[1] - cy;
    if (grad) {
        grad[0] = 2.0 * dx;
        grad[1] = 2.0 * dy;
    }
    return dx * dx + dy * dy - r2;
}

// Constants of the mixed problem, stored in p.c in this order.
enum {
    mx_qx, mx_qy, mx_dx, mx_dy, mx_dr, mx_R, mx_rho, mx_l1, mx_l2, mx_l3, mx_h,
    mx_count
};

double mixed_eval(const mesh_problem *p, int kind, int j, const double *x,
                  double *grad)
{
    const std::vector<double> &c = p->c;
    int mo = p->obj_sets[0], mc = p->nl_sets[0];
    // tmesh holds (cos, sin) of every mesh angle: objective set, nonlinear
    // set, linear set.
    const double *cs = p->tmesh.data();
    if (kind == 0) {
        if (j == 1) return sqdist(x, c[mx_qx], c[mx_qy], 0.0, grad);
        const double *e = cs + 2 * (j - 2);
        return sqdist(x, e[0], e[1], 0.0, grad);
    }
    if (j == 1) return sqdist(x, c[mx_dx], c[mx_dy], c[mx_dr] * c[mx_dr], grad);
    if (j <= 1 + mc) {
        const double *e = cs + 2 * (mo + j - 2);
        return sqdist(x, c[mx_R] * e[0], c[mx_R] * e[1], c[mx_rho] * c[mx_rho],
                      grad);
    }
    if (j == 2 + mc) {
        if (grad) {
            grad[0] = c[mx_l1];
            grad[1] = c[mx_l2];
        }
        return c[mx_l1] * x[0] + c[mx_l2] * x[1] - c[mx_l3];
    }
    const double *e = cs + 2 * (mo + mc + (j - 3 - mc));
    if (grad) {
        grad[0] = e[0];
        grad[1] = e[1];
    }
    return x[0] * e[0] + x[1] * e[1] - c[mx_h];
}

void note_call(mesh_problem *p, bool gradient)
{
    // Nothing to note for a solve of another copy of the engine (the C++
    // interface's, in the benchmarks).
    if (!running_solve()) return;
    const solve_state &st = *running_solve();
    int it = st.count.iter < 0 ? 0 : st.count.iter;
    if ((int)p->grads_at.size() <= it) {
        p->grads_at.resize(it + 1, 0);
        p->nomega_at.resize(it + 1, -1);
        p->nxi_at.resize(it + 1, -1);
    }
    if (gradient) p->grads_at[it]++;
    p->nomega_at[it] = st.count.nomega;
    p->nxi_at[it] = st.count.nxi;
}

void set_free_bounds(mesh_problem &p)
{
    p.xlow.assign(p.nparam, -1e20);
    p.xupp.assign(p.nparam, 1e20);
}

} // namespace

// ------------------------------------------------------------- counts

int mesh_points(const std::vector<int> &sets)
{
    int s = 0;
    for (int k : sets) s += k;
    return s;
}

int mesh_nobj(const mesh_problem &p) { return p.nf_plain + mesh_points(p.obj_sets); }
int mesh_nnl(const mesh_problem &p) { return p.nnl_plain + mesh_points(p.nl_sets); }
int mesh_nineq(const mesh_problem &p)
{
    return mesh_nnl(p) + p.nlin_plain + mesh_points(p.lin_sets);
}
int mesh_ncon(const mesh_problem &p) { return mesh_nineq(p); }

// ------------------------------------------------------------- builders

mesh_problem make_cheb(int m)
{
    mesh_problem p;
    p.name = "cheb";
    p.nparam = 5;
    p.mode = 101;
    p.obj_sets = {m};
    p.eval = affine_eval;
    for (double t : uniform_grid(-1.0, 1.0, m)) {
        affine_row r;
        r.a.resize(p.nparam);
        double tk0 = 1.0, tk1 = t;
        for (int k = 0; k < p.nparam; k++) {
            double tk = (k == 0) ? 1.0 : (k == 1) ? t : 2.0 * t * tk1 - tk0;
            if (k >= 2) {
                tk0 = tk1;
                tk1 = tk;
            }
            r.a[k] = tk;
        }
        r.b = -std::exp(t);
        p.obj_rows.push_back(r);
    }
    p.x0.assign(p.nparam, 0.0);
    set_free_bounds(p);
    return p;
}

mesh_problem make_fir(int m)
{
    mesh_problem p;
    p.name = "fir";
    p.nparam = 11;
    p.mode = 111;
    p.eval = affine_eval;
    std::vector<double> pass, stop;
    fir_bands(m, 0.4 * pi, 0.5 * pi, pass, stop);
    p.obj_sets = {(int)pass.size(), (int)stop.size()};
    for (double w : pass) p.obj_rows.push_back({cos_row(p.nparam, w, 1.0), -1.0});
    for (double w : stop) p.obj_rows.push_back({cos_row(p.nparam, w, 2.0), 0.0});
    // Start from the truncated Fourier series of the ideal lowpass response
    // with its cutoff in the middle of the transition band.
    const double wc = 0.45 * pi;
    p.x0.assign(p.nparam, 0.0);
    p.x0[0] = wc / pi;
    for (int k = 1; k < p.nparam; k++) p.x0[k] = 2.0 * std::sin(k * wc) / (k * pi);
    set_free_bounds(p);
    return p;
}

mesh_problem make_fir_peak(int m)
{
    mesh_problem p;
    p.name = "fir_peak";
    p.nparam = 11;
    p.mode = 101;
    p.eval = affine_eval;
    const double delta = 0.01;
    std::vector<double> pass, stop;
    fir_bands(m, 0.4 * pi, 0.5 * pi, pass, stop);
    p.obj_sets = {(int)pass.size()};
    p.lin_sets = {(int)stop.size(), (int)stop.size()};
    for (double w : pass) p.obj_rows.push_back({cos_row(p.nparam, w, 1.0), -1.0});
    for (double w : stop) p.con_rows.push_back({cos_row(p.nparam, w, 1.0), -delta});
    for (double w : stop) p.con_rows.push_back({cos_row(p.nparam, w, -1.0), -delta});
    // H = 0.005 + 0.004 cos w: inside the stopband bounds, not flat.
    p.x0.assign(p.nparam, 0.0);
    p.x0[0] = 0.005;
    p.x0[1] = 0.004;
    set_free_bounds(p);
    return p;
}

mesh_problem make_tan(int m)
{
    mesh_problem p;
    p.name = "tan";
    p.nparam = 6;
    p.mode = 100;
    p.eval = affine_eval;
    p.nf_plain = 1;
    p.lin_sets = {m};
    affine_row obj;
    for (int i = 1; i <= p.nparam; i++) obj.a.push_back(1.0 / i);
    obj.b = 0.0;
    p.obj_rows.push_back(obj);
    for (double t : uniform_grid(0.0, 1.0, m)) {
        affine_row r;
        double tp = 1.0;
        for (int i = 0; i < p.nparam; i++) {
            r.a.push_back(-tp);
            tp *= t;
        }
        r.b = std::tan(t);
        p.con_rows.push_back(r);
    }
    p.x0.assign(p.nparam, 0.0);
    set_free_bounds(p);
    return p;
}

mesh_problem make_tan_nonlinear(int m)
{
    mesh_problem p = make_tan(m);
    p.name = "tan_nl";
    p.nl_sets = p.lin_sets;
    p.lin_sets.clear();
    return p;
}

mesh_problem make_watson1(int m)
{
    mesh_problem p;
    p.name = "watson1";
    p.nparam = 2;
    p.mode = 100;
    p.eval = watson1_eval;
    p.nf_plain = 1;
    p.nl_sets = {m};
    p.tmesh = uniform_grid(0.0, 1.0, m);
    p.x0 = {-1.0, 0.0};
    set_free_bounds(p);
    return p;
}

mesh_problem make_watson2(int m)
{
    mesh_problem p;
    p.name = "watson2";
    p.nparam = 3;
    p.mode = 100;
    p.eval = watson2_eval;
    p.nf_plain = 1;
    p.nl_sets = {m};
    p.tmesh = uniform_grid(0.0, 1.0, m);
    p.x0 = {0.0, -2.0, 2.0};
    set_free_bounds(p);
    return p;
}

mesh_problem make_mixed(int m)
{
    mesh_problem p;
    p.name = "mixed";
    p.nparam = 2;
    p.mode = 110;
    p.eval = mixed_eval;
    p.nf_plain = 1;
    p.obj_sets = {m};
    p.nnl_plain = 1;
    p.nl_sets = {m};
    p.nlin_plain = 1;
    p.lin_sets = {m};
    p.c.assign(mx_count, 0.0);
    p.c[mx_qx] = -0.9;
    p.c[mx_qy] = 0.2;
    p.c[mx_dx] = 0.15;
    p.c[mx_dy] = 0.1;
    p.c[mx_dr] = 0.35;
    p.c[mx_R] = 1.2;
    p.c[mx_rho] = 1.3;
    p.c[mx_l1] = 1.0;
    p.c[mx_l2] = 1.0;
    p.c[mx_l3] = 0.5;
    p.c[mx_h] = 0.42;
    for (double a : uniform_grid(0.0, 0.5 * pi, m)) {
        p.tmesh.push_back(std::cos(a));
        p.tmesh.push_back(std::sin(a));
    }
    for (double s : uniform_grid(pi, 1.5 * pi, m)) {
        p.tmesh.push_back(std::cos(s));
        p.tmesh.push_back(std::sin(s));
    }
    for (double u : uniform_grid(0.0, 0.5 * pi, m)) {
        p.tmesh.push_back(std::cos(u));
        p.tmesh.push_back(std::sin(u));
    }
    // Off the centre of the arcs: at x = 0 every objective mesh point has
    // the value 1 (to rounding) and the whole set would be eps-active.
    p.x0 = {0.05, -0.05};
    set_free_bounds(p);
    return p;
}

// ------------------------------------------------------------ callbacks

void mesh_objfun(int, int j, double *x, double *out, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->obj_vals++;
    note_call(p, false);
    *out = p->eval(p, 0, j, x, nullptr);
}

void mesh_confun(int, int j, double *x, double *out, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->con_vals++;
    note_call(p, false);
    *out = p->eval(p, 1, j, x, nullptr);
}

void mesh_objgrad(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->obj_grads++;
    note_call(p, true);
    p->eval(p, 0, j, x, grad);
}

void mesh_congrad(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->con_grads++;
    note_call(p, true);
    p->eval(p, 1, j, x, grad);
}

// ----------------------------------------------------------- declaration

mesh_declaration declare_mesh(const mesh_problem &p, bool as_sets)
{
    mesh_declaration d{};
    d.neqn = 0;
    d.neq = 0;
    if (as_sets) {
        d.nf = p.nf_plain + (int)p.obj_sets.size();
        d.nfsip = (int)p.obj_sets.size();
        d.ncsrn = (int)p.nl_sets.size();
        d.ncsrl = (int)p.lin_sets.size();
        d.nnl = p.nnl_plain + d.ncsrn;
        d.nineq = d.nnl + p.nlin_plain + d.ncsrl;
        for (int k : p.obj_sets) d.nmesh.push_back(k);
        for (int k : p.nl_sets) d.nmesh.push_back(k);
        for (int k : p.lin_sets) d.nmesh.push_back(k);
    } else {
        d.nf = mesh_nobj(p);
        d.nfsip = 0;
        d.ncsrn = 0;
        d.ncsrl = 0;
        d.nnl = mesh_nnl(p);
        d.nineq = mesh_nineq(p);
    }
    if (d.nmesh.empty()) d.nmesh.push_back(0);
    return d;
}

// ---------------------------------------------------------------- solve

mesh_outcome solve_mesh(mesh_problem &p, bool as_sets, int maxiter, double eps,
                        int iprint, bool robust)
{
    p.obj_vals = p.con_vals = p.obj_grads = p.con_grads = 0;
    p.grads_at.clear();
    p.nomega_at.clear();
    p.nxi_at.clear();

    mesh_declaration d = declare_mesh(p, as_sets);
    int nobj = mesh_nobj(p), ncon = mesh_ncon(p), n = p.nparam;
    mesh_outcome o;
    o.x = p.x0;
    o.f.assign(std::max(nobj, 1), 0.0);
    o.g.assign(std::max(ncon, 1), 0.0);
    o.mult.assign(n + ncon + nobj, 0.0);
    std::vector<double> xlow = p.xlow, xupp = p.xupp;

    auto t0 = std::chrono::steady_clock::now();
    if (!robust) {
        korva(n, d.nf, d.nfsip, d.nnl, d.nineq, d.neqn, d.neq, d.ncsrl, d.ncsrn,
              d.nmesh.data(), p.mode, iprint, maxiter, &o.inform, 1e10, eps, 1e-8,
              1e-8, xlow.data(), xupp.data(), o.x.data(), o.f.data(), o.g.data(),
              o.mult.data(), mesh_objfun, mesh_confun, mesh_objgrad, mesh_congrad,
              &p);
    } else {
        korva_args a;
        a.nparam = n;
        a.nf = d.nf;
        a.nfsip = d.nfsip;
        a.nnl = d.nnl;
        a.nineq = d.nineq;
        a.neqn = d.neqn;
        a.neq = d.neq;
        a.ncsrl = d.ncsrl;
        a.ncsrn = d.ncsrn;
        a.nmesh = d.nmesh.data();
        a.mode = p.mode;
        a.iprint = iprint;
        a.maxiter = maxiter;
        a.eps = eps;
        a.xlow = xlow.data();
        a.xupp = xupp.data();
        a.x = o.x.data();
        a.f = o.f.data();
        a.g = o.g.data();
        a.mult = o.mult.data();
        a.objfun = mesh_objfun;
        a.confun = mesh_confun;
        a.objgrad = mesh_objgrad;
        a.congrad = mesh_congrad;
        a.userdata = &p;
        korva_hooks hooks;
        hooks.robust = 1;
        if (p.observe) {
            hooks.observe = [](void *ctx, const korva_progress &pr) {
                auto *q = static_cast<mesh_problem *>(ctx);
                q->observe(*q, pr.x, pr.phase1 != 0);
                return 0;
            };
            hooks.observe_ctx = &p;
        }
        korva_solve(a, &o.inform, hooks, nullptr);
    }
    auto t1 = std::chrono::steady_clock::now();
    o.seconds = std::chrono::duration<double>(t1 - t0).count();
    o.f.resize(nobj);
    o.g.resize(ncon);

    bool absval = (p.mode % 10) == 1;
    o.objective = -1e300;
    for (double v : o.f) o.objective = std::max(o.objective, absval ? std::fabs(v) : v);
    o.max_con = -1e300;
    for (double v : o.g) o.max_con = std::max(o.max_con, v);

    o.obj_vals = p.obj_vals;
    o.con_vals = p.con_vals;
    o.obj_grads = p.obj_grads;
    o.con_grads = p.con_grads;
    o.iterations = std::max(0, last_solve_state().count.iter - 1);
    o.nomega = last_solve_state().count.nomega;
    o.nxi = last_solve_state().count.nxi;

    // Per-iteration statistics: iteration k runs while the solve's iter = k;
    // the gradients at the starting point are taken with iter = 0.
    int K = o.iterations;
    if ((int)p.grads_at.size() < K + 1) {
        p.grads_at.resize(K + 1, 0);
        p.nomega_at.resize(K + 1, -1);
        p.nxi_at.resize(K + 1, -1);
    }
    if (K >= 1) {
        p.nomega_at[K] = o.nomega; // the last iteration may call nothing
        p.nxi_at[K] = o.nxi;
    }
    o.start_grads = p.grads_at.empty() ? 0 : p.grads_at[0];
    long later = 0;
    for (size_t k = 1; k < p.grads_at.size(); k++) later += p.grads_at[k];
    o.grads_per_iter = K > 0 ? (double)later / K : 0.0;

    int objmesh = mesh_points(p.obj_sets);
    int conmesh = mesh_points(p.nl_sets) + mesh_points(p.lin_sets);
    int rows_f = absval ? 2 : 1;
    double rows = 0, om = 0, xi = 0;
    int counted = 0;
    for (int k = 1; k <= K; k++) {
        if (as_sets && (p.nomega_at[k] < 0 || p.nxi_at[k] < 0)) continue;
        int nom = as_sets ? p.nomega_at[k] : objmesh;
        int nx = as_sets ? p.nxi_at[k] : conmesh;
        int r = rows_f * (p.nf_plain + nom) + (ncon - conmesh) + nx;
        rows += r;
        o.qp_rows_max = std::max(o.qp_rows_max, r);
        om += nom;
        xi += nx;
        counted++;
    }
    if (counted > 0) {
        o.qp_rows_per_iter = rows / counted;
        o.nomega_avg = om / counted;
        o.nxi_avg = xi / counted;
    }
    return o;
}

// ------------------------------------------------------------------- LP

lp_solution lp_minimise(const std::vector<double> &c,
                        const std::vector<std::vector<double>> &A,
                        const std::vector<double> &b)
{
    // Dual in standard form: minimise b.y subject to S A^T y = S(-c), y >= 0,
    // with S = diag(+-1) making the right-hand side nonnegative. Variables
    // 0..m-1 are y, m..m+n-1 the phase-1 artificials. At the optimum the
    // simplex multipliers pi satisfy b_j - (S A_j) pi >= 0 for every column,
    // so z = S pi is feasible for A z <= b, and c.z = -b.y.
    const int n = (int)c.size(), m = (int)A.size();
    lp_solution sol;
    std::vector<double> s(n), r(n);
    for (int i = 0; i < n; i++) {
        r[i] = -c[i];
        s[i] = r[i] < 0 ? -1.0 : 1.0;
        r[i] *= s[i];
    }
    auto column = [&](int j, std::vector<double> &v) {
        for (int i = 0; i < n; i++)
            v[i] = (j < m) ? s[i] * A[j][i] : (j - m == i ? 1.0 : 0.0);
    };

    std::vector<int> basis(n), where(m + n, -1);
    for (int i = 0; i < n; i++) {
        basis[i] = m + i;
        where[m + i] = i;
    }
    std::vector<std::vector<double>> Binv(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; i++) Binv[i][i] = 1.0;
    std::vector<double> xB = r, pivec(n), w(n), col(n);

    // Rebuilds Binv and xB from the basis (Gauss-Jordan, partial pivoting).
    auto refactor = [&]() {
        std::vector<std::vector<double>> M(n, std::vector<double>(2 * n, 0.0));
        for (int k = 0; k < n; k++) {
            column(basis[k], col);
            for (int i = 0; i < n; i++) M[i][k] = col[i];
            M[k][n + k] = 1.0;
        }
        for (int k = 0; k < n; k++) {
            int piv = k;
            for (int i = k + 1; i < n; i++)
                if (std::fabs(M[i][k]) > std::fabs(M[piv][k])) piv = i;
            std::swap(M[k], M[piv]);
            double d = M[k][k];
            for (int j = 0; j < 2 * n; j++) M[k][j] /= d;
            for (int i = 0; i < n; i++) {
                if (i == k || M[i][k] == 0.0) continue;
                double f = M[i][k];
                for (int j = 0; j < 2 * n; j++) M[i][j] -= f * M[k][j];
            }
        }
        for (int k = 0; k < n; k++)
            for (int i = 0; i < n; i++) Binv[k][i] = M[k][n + i];
        for (int k = 0; k < n; k++) {
            double v = 0;
            for (int i = 0; i < n; i++) v += Binv[k][i] * r[i];
            xB[k] = v;
        }
    };

    auto pivot = [&](int p, int q) {
        double wp = w[p];
        for (int i = 0; i < n; i++) Binv[p][i] /= wp;
        xB[p] /= wp;
        for (int k = 0; k < n; k++) {
            if (k == p || w[k] == 0.0) continue;
            double f = w[k];
            for (int i = 0; i < n; i++) Binv[k][i] -= f * Binv[p][i];
            xB[k] -= f * xB[p];
            if (xB[k] < 0 && xB[k] > -1e-13) xB[k] = 0.0;
        }
        where[basis[p]] = -1;
        basis[p] = q;
        where[q] = p;
        sol.pivots++;
        if (sol.pivots % 30 == 0) refactor();
    };

    const int max_pivots = 50 * (m + n) + 1000;
    for (int phase = 1; phase <= 2; phase++) {
        auto cost = [&](int j) {
            if (phase == 1) return j >= m ? 1.0 : 0.0;
            return j < m ? b[j] : 0.0;
        };
        int degenerate = 0;
        for (;;) {
            if (sol.pivots > max_pivots) {
                sol.status = 3;
                return sol;
            }
            for (int i = 0; i < n; i++) {
                double v = 0;
                for (int k = 0; k < n; k++) v += cost(basis[k]) * Binv[k][i];
                pivec[i] = v;
            }
            bool bland = degenerate > 50;
            int q = -1;
            double best = 0;
            int jmax = (phase == 1) ? m + n : m;
            for (int j = 0; j < jmax; j++) {
                if (where[j] >= 0) continue;
                column(j, col);
                double dj = cost(j), scale = std::fabs(dj);
                for (int i = 0; i < n; i++) {
                    dj -= pivec[i] * col[i];
                    scale = std::max(scale, std::fabs(pivec[i] * col[i]));
                }
                if (dj < -1e-12 * (1.0 + scale)) {
                    if (bland) {
                        q = j;
                        break;
                    }
                    if (dj < best) {
                        best = dj;
                        q = j;
                    }
                }
            }
            if (q < 0) break;
            column(q, col);
            for (int k = 0; k < n; k++) {
                double v = 0;
                for (int i = 0; i < n; i++) v += Binv[k][i] * col[i];
                w[k] = v;
            }
            int p = -1;
            double ratio = 0;
            for (int k = 0; k < n; k++) {
                if (w[k] <= 1e-11) continue;
                double t = std::max(xB[k], 0.0) / w[k];
                if (p < 0 || t < ratio - 1e-15 ||
                    (t <= ratio + 1e-15 && basis[k] < basis[p])) {
                    p = k;
                    ratio = t;
                }
            }
            if (p < 0) { // dual unbounded: A z <= b has no solution
                sol.status = 1;
                return sol;
            }
            degenerate = (ratio <= 1e-15) ? degenerate + 1 : 0;
            pivot(p, q);
        }
        if (phase == 1) {
            double infeas = 0;
            for (int k = 0; k < n; k++)
                if (basis[k] >= m) infeas += xB[k];
            if (infeas > 1e-9) { // dual infeasible: c.z unbounded below
                sol.status = 2;   // (or no feasible z at all)
                return sol;
            }
            // Drive the artificials left at level zero out of the basis.
            for (int k = 0; k < n; k++) {
                if (basis[k] < m) continue;
                int q = -1;
                double big = 1e-9;
                for (int j = 0; j < m; j++) {
                    if (where[j] >= 0) continue;
                    column(j, col);
                    double v = 0;
                    for (int i = 0; i < n; i++) v += Binv[k][i] * col[i];
                    if (std::fabs(v) > big) {
                        big = std::fabs(v);
                        q = j;
                    }
                }
                if (q < 0) continue;
                column(q, col);
                for (int kk = 0; kk < n; kk++) {
                    double v = 0;
                    for (int i = 0; i < n; i++) v += Binv[kk][i] * col[i];
                    w[kk] = v;
                }
                pivot(k, q);
            }
        }
    }
    refactor();

    // Multipliers from B^T pi = c_B, solved afresh for accuracy.
    std::vector<std::vector<double>> M(n, std::vector<double>(n + 1, 0.0));
    for (int k = 0; k < n; k++) {
        column(basis[k], col);
        for (int i = 0; i < n; i++) M[k][i] = col[i];
        M[k][n] = basis[k] < m ? b[basis[k]] : 0.0;
    }
    for (int k = 0; k < n; k++) {
        int piv = k;
        for (int i = k + 1; i < n; i++)
            if (std::fabs(M[i][k]) > std::fabs(M[piv][k])) piv = i;
        std::swap(M[k], M[piv]);
        for (int i = k + 1; i < n; i++) {
            double f = M[i][k] / M[k][k];
            for (int j = k; j <= n; j++) M[i][j] -= f * M[k][j];
        }
    }
    std::vector<double> piv(n);
    for (int k = n - 1; k >= 0; k--) {
        double v = M[k][n];
        for (int j = k + 1; j < n; j++) v -= M[k][j] * piv[j];
        piv[k] = v / M[k][k];
    }
    sol.z.resize(n);
    sol.value = 0;
    for (int i = 0; i < n; i++) {
        sol.z[i] = s[i] * piv[i];
        sol.value += c[i] * sol.z[i];
    }
    sol.dual_value = 0;
    for (int k = 0; k < n; k++)
        if (basis[k] < m) sol.dual_value -= b[basis[k]] * xB[k];
    sol.max_violation = -1e300;
    for (int j = 0; j < m; j++) {
        double v = -b[j];
        for (int i = 0; i < n; i++) v += A[j][i] * sol.z[i];
        sol.max_violation = std::max(sol.max_violation, v);
    }
    sol.status = 0;
    return sol;
}

// ------------------------------------------------------------ references

namespace {

// min E subject to (a.x + b) - E <= 0 (and -(a.x + b) - E <= 0 in the
// absolute-value mode) for every objective row and a.x + b <= 0 for every
// constraint row; variables (x, E).
mesh_reference affine_reference(const mesh_problem &p)
{
    int n = p.nparam;
    bool absval = (p.mode % 10) == 1;
    std::vector<std::vector<double>> A;
    std::vector<double> b;
    for (const affine_row &r : p.obj_rows) {
        std::vector<double> row(r.a);
        row.push_back(-1.0);
        A.push_back(row);
        b.push_back(-r.b);
        if (absval) {
            for (int i = 0; i < n; i++) row[i] = -r.a[i];
            A.push_back(row);
            b.push_back(r.b);
        }
    }
    for (const affine_row &r : p.con_rows) {
        std::vector<double> row(r.a);
        row.push_back(0.0);
        A.push_back(row);
        b.push_back(-r.b);
    }
    std::vector<double> cost(n + 1, 0.0);
    cost[n] = 1.0;
    lp_solution s = lp_minimise(cost, A, b);
    mesh_reference ref;
    ref.how = "LP on the same grid (dual revised simplex), " +
              std::to_string(s.pivots) + " pivots";
    if (s.status != 0) return ref;
    ref.ok = true;
    ref.value = s.value;
    ref.x.assign(s.z.begin(), s.z.begin() + n);
    ref.certificate = std::fabs(s.value - s.dual_value) + std::max(0.0, s.max_violation);
    return ref;
}

double max_con_on_grid(const mesh_problem &p, const double *x)
{
    double g = -1e300;
    for (int k = 1; k <= mesh_ncon(p); k++) g = std::max(g, p.eval(&p, 1, k, x, nullptr));
    return g;
}

mesh_reference watson1_reference(const mesh_problem &p)
{
    mesh_reference ref;
    ref.how = "closed form x* = (-3/4, (1-sqrt5)/2), active at t = 0";
    ref.x = {-0.75, 0.5 * (1.0 - std::sqrt(5.0))};
    ref.value = 0.5 * (3.0 - std::sqrt(5.0)) - 3.0 / 16.0;
    double fx = p.eval(&p, 0, 1, ref.x.data(), nullptr);
    double g = max_con_on_grid(p, ref.x.data());
    ref.certificate = std::fabs(fx - ref.value) + std::max(0.0, g);
    ref.ok = p.tmesh.front() == 0.0;
    return ref;
}

mesh_reference watson2_reference(const mesh_problem &p)
{
    // Newton on F(x, l) = (2x + l grad g(x,1), g(x,1)) = 0.
    double v[4] = {-0.213313, -1.361450, 1.853547, 0.4266};
    auto F = [](const double *u, double *out) {
        double gr[3];
        double g = watson2_con(u, 1.0, gr);
        for (int i = 0; i < 3; i++) out[i] = 2.0 * u[i] + u[3] * gr[i];
        out[3] = g;
    };
    double res = 0;
    for (int it = 0; it < 50; it++) {
        double f0[4], J[4][5];
        F(v, f0);
        res = 0;
        for (double e : f0) res = std::max(res, std::fabs(e));
        if (res < 1e-15) break;
        for (int j = 0; j < 4; j++) {
            double h = 1e-7 * std::max(1.0, std::fabs(v[j]));
            double vp[4] = {v[0], v[1], v[2], v[3]}, vm[4] = {v[0], v[1], v[2], v[3]};
            vp[j] += h;
            vm[j] -= h;
            double fp[4], fm[4];
            F(vp, fp);
            F(vm, fm);
            for (int i = 0; i < 4; i++) J[i][j] = (fp[i] - fm[i]) / (2 * h);
        }
        for (int i = 0; i < 4; i++) J[i][4] = -f0[i];
        for (int k = 0; k < 4; k++) {
            int piv = k;
            for (int i = k + 1; i < 4; i++)
                if (std::fabs(J[i][k]) > std::fabs(J[piv][k])) piv = i;
            for (int j = 0; j < 5; j++) std::swap(J[k][j], J[piv][j]);
            for (int i = k + 1; i < 4; i++) {
                double f = J[i][k] / J[k][k];
                for (int j = k; j < 5; j++) J[i][j] -= f * J[k][j];
            }
        }
        double dv[4];
        for (int k = 3; k >= 0; k--) {
            double s = J[k][4];
            for (int j = k + 1; j < 4; j++) s -= J[k][j] * dv[j];
            dv[k] = s / J[k][k];
        }
        for (int i = 0; i < 4; i++) v[i] += dv[i];
    }
    mesh_reference ref;
    ref.how = "Newton on the KKT system with the constraint active at t = 1";
    ref.x = {v[0], v[1], v[2]};
    ref.value = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // Feasible on the grid apart from the active point t = 1 itself.
    double g = -1e300;
    for (int k = 1; k < (int)p.tmesh.size(); k++)
        g = std::max(g, watson2_con(ref.x.data(), p.tmesh[k - 1], nullptr));
    ref.certificate = res;
    ref.ok = v[3] > 0 && g < 0 && p.tmesh.back() == 1.0;
    return ref;
}

double mixed_penalty(const mesh_problem &p, double x1, double x2)
{
    double x[2] = {x1, x2};
    double f = -1e300;
    for (int j = 1; j <= mesh_nobj(p); j++) f = std::max(f, p.eval(&p, 0, j, x, nullptr));
    double g = max_con_on_grid(p, x);
    return f + 1000.0 * std::max(0.0, g);
}

template <class Fn>
double golden_min(Fn fn, double lo, double hi, int iters, double *argmin)
{
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = lo, b = hi;
    double c = b - r * (b - a), d = a + r * (b - a);
    double fc = fn(c), fd = fn(d);
    for (int it = 0; it < iters; it++) {
        if (fc <= fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - r * (b - a);
            fc = fn(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + r * (b - a);
            fd = fn(d);
        }
    }
    if (fc <= fd) {
        *argmin = c;
        return fc;
    }
    *argmin = d;
    return fd;
}

mesh_reference mixed_reference(const mesh_problem &p)
{
    mesh_reference ref;
    ref.how = "exact penalty minimised by nested golden-section searches";
    const int iters = 75;
    auto inner = [&](double x1, double *x2) {
        return golden_min([&](double y) { return mixed_penalty(p, x1, y); },
                          -2.0, 2.0, iters, x2);
    };
    double x1 = 0, x2 = 0;
    ref.value = golden_min([&](double u) { double y; return inner(u, &y); },
                           -2.0, 2.0, iters, &x1);
    inner(x1, &x2);
    ref.x = {x1, x2};
    double x[2] = {x1, x2};
    ref.certificate = std::max(0.0, max_con_on_grid(p, x));
    ref.ok = true;
    return ref;
}

} // namespace

mesh_reference reference_for(const mesh_problem &p)
{
    if (p.eval == affine_eval) return affine_reference(p);
    if (p.name == "watson1") return watson1_reference(p);
    if (p.name == "watson2") return watson2_reference(p);
    if (p.name == "mixed") return mixed_reference(p);
    return mesh_reference{};
}
