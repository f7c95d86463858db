/*
 * Turns the shared test tables and the mesh problems into one common description and solves it
 * through korva(). published_problems and mesh_problems build the lists; run then puts counting
 * shims between the entry and the problem's callbacks. During a solve the userdata korva receives
 * is therefore a counted record, and the shims swap in the problem's own userdata when they
 * forward a call. Mesh problems carry their data in a shared pointer, which their callbacks read
 * back through that userdata.
 */
#include "classic_bridge.h"

#include "capture.h"
#include "korva.h"
#include "mesh_problems.h"
#include "problems.h"

namespace classic {

// This unit sees both declarations, so a difference between the repeated type and the one in
// korva.h stops the build here.
static_assert(std::is_same_v<value_fn, korva_fun>, "callback types differ");

// A set counts once per mesh point instead of once: nf = 3 with nfsip = 2 and meshes of 5 and 4
// points gives 3 - 2 + 9 = 10.
int problem::nobj() const
{
    int s = 0;
    for (int l = 0; l < nfsip; ++l) s += nmesh[l];
    return nf - nfsip + s;
}

int problem::nnl_expanded() const
{
    int s = 0;
    for (int l = 0; l < ncsrn; ++l) s += nmesh[nfsip + l];
    return nnl - ncsrn + s;
}

// Linear sets follow the nonlinear ones in nmesh, so one run of entries behind the nfsip objective
// sets covers both kinds.
int problem::nineq_expanded() const
{
    int s = 0;
    for (int l = 0; l < ncsrn + ncsrl; ++l) s += nmesh[nfsip + l];
    return nineq - ncsrn - ncsrl + s;
}

std::vector<problem> published_problems()
{
    std::vector<problem> out;
    for (const auto *table : {&linear_problems(), &nonlinear_problems()}) {
        for (const test_problem &t : *table) {
            // The set counts and nmesh keep their zero and empty defaults, so the expanded counts
            // equal the plain ones.
            problem p;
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
            p.infbnd = test_infbnd;
            p.eps = t.eps;
            p.maxiter = t.maxiter;
            p.modes = t.modes;
            p.objfun = t.objfun;
            p.confun = t.confun;
            p.objgrad = t.objgrad;
            p.congrad = t.congrad;
            out.push_back(std::move(p));
        }
    }
    return out;
}

// Mesh callbacks that only evaluate: the shared mesh shims also record
// figures of the running classic solve, which a solve of the C++ library
// does not have.
static void mesh_obj(int, int j, double *x, double *out, void *ud)
{
    // The second argument of eval selects objectives (0) or constraints (1); the gradient
    // callbacks pass grad where the value callbacks pass null.
    auto *p = static_cast<mesh_problem *>(ud);
    *out = p->eval(p, 0, j, x, nullptr);
}
static void mesh_con(int, int j, double *x, double *out, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    *out = p->eval(p, 1, j, x, nullptr);
}
static void mesh_objg(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->eval(p, 0, j, x, grad);
}
static void mesh_cong(int, int j, double *x, double *grad, korva_fun, void *ud)
{
    auto *p = static_cast<mesh_problem *>(ud);
    p->eval(p, 1, j, x, grad);
}

std::vector<problem> mesh_problems(int m)
{
    std::vector<problem> out;
    for (auto make : {make_cheb, make_fir, make_fir_peak, make_tan, make_watson1, make_watson2,
                      make_mixed}) {
        auto mp = std::make_shared<mesh_problem>(make(m));
        mesh_declaration d = declare_mesh(*mp, true);
        problem p;
        p.name = mp->name;
        p.nparam = mp->nparam;
        p.nf = d.nf;
        p.nfsip = d.nfsip;
        p.nnl = d.nnl;
        p.nineq = d.nineq;
        p.neqn = d.neqn;
        p.neq = d.neq;
        p.ncsrl = d.ncsrl;
        p.ncsrn = d.ncsrn;
        p.nmesh = d.nmesh;
        p.xlow = mp->xlow;
        p.xupp = mp->xupp;
        p.x0 = mp->x0;
        p.infbnd = 1.0e10;
        p.eps = 1.0e-10;
        p.maxiter = 500;
        p.modes = {mp->mode};
        p.objfun = mesh_obj;
        p.confun = mesh_con;
        p.objgrad = mesh_objg;
        p.congrad = mesh_cong;
        // Keeps the mesh_problem alive as long as a copy of p exists, since the mesh callbacks
        // cast this pointer back and use it.
        p.data = mp;
        out.push_back(std::move(p));
    }
    return out;
}

// Counting shims between the entry and the problem's callbacks.
struct counted {
    const problem *p;
    bool differences;
    outcome *o;
};
static void counted_objfun(int n, int j, double *x, double *out, void *ud)
{
    auto *c = static_cast<counted *>(ud);
    c->o->objfun_calls++;
    c->p->objfun(n, j, x, out, c->p->userdata());
}
static void counted_confun(int n, int j, double *x, double *out, void *ud)
{
    auto *c = static_cast<counted *>(ud);
    c->o->confun_calls++;
    c->p->confun(n, j, x, out, c->p->userdata());
}
static void counted_objgrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    auto *c = static_cast<counted *>(ud);
    c->o->objgrad_calls++;
    // The difference routine gets ud unchanged, because fun may be a counting shim that expects
    // the counted record; its value calls are then counted. The other branch hands over the
    // problem's own objfun, which bypasses the counter.
    if (c->differences)
        grobfd(n, j, x, grad, fun, ud);
    else
        c->p->objgrad(n, j, x, grad, c->p->objfun, c->p->userdata());
}
static void counted_congrad(int n, int j, double *x, double *grad, korva_fun fun, void *ud)
{
    auto *c = static_cast<counted *>(ud);
    c->o->congrad_calls++;
    if (c->differences)
        grcnfd(n, j, x, grad, fun, ud);
    else
        c->p->congrad(n, j, x, grad, c->p->confun, c->p->userdata());
}

outcome run(const problem &p, const settings &s)
{
    outcome o;
    int nobj = p.nobj(), ncon = p.ncon();
    o.x = p.x0;
    // At least one element, so that data() has storage to point at; the resize after the solve
    // drops the placeholder.
    o.f.assign(nobj > 0 ? nobj : 1, 0.0);
    o.g.assign(ncon > 0 ? ncon : 1, 0.0);
    o.mult.assign(p.nparam + ncon + nobj, 0.0);
    // p is const, so korva gets writable copies of the bounds and the mesh sizes.
    std::vector<double> xlow = p.xlow, xupp = p.xupp;
    std::vector<int> nmesh = p.nmesh;
    if (nmesh.empty()) nmesh.push_back(0);
    counted shim{&p, s.differences, &o};
    auto body = [&] {
        korva(p.nparam, p.nf, p.nfsip, p.nnl, p.nineq, p.neqn, p.neq, p.ncsrl, p.ncsrn,
              nmesh.data(), s.mode, s.iprint, s.maxiter > 0 ? s.maxiter : p.maxiter, &o.inform,
              p.infbnd, s.eps > 0 ? s.eps : p.eps, s.eqtol, s.fdstep, xlow.data(), xupp.data(),
              o.x.data(), o.f.data(), o.g.data(), o.mult.data(), counted_objfun, counted_confun,
              counted_objgrad, counted_congrad, &shim);
    };
    if (s.capture) {
        captured c = capture_streams(body);
        o.out = std::move(c.out);
        o.err = std::move(c.err);
    } else {
        body();
    }
    o.f.resize(nobj);
    o.g.resize(ncon);
    return o;
}

} // namespace classic
