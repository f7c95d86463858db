// x_is_new: a host that clears the flag in every callback must find it set
// again whenever the library calls it at a different point — new iterates,
// trial points, finite-difference perturbations and their undoing — over
// whole solves of the published problems, with analytic and with
// difference gradients.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "korva.h"
#include "problems.h"

namespace {

struct watcher {
    const test_problem *p = nullptr;
    bool fd = false;
    std::vector<double> last;
    bool have = false;
    long calls = 0, missed = 0;

    // Called on entry to every callback: the point must be flagged new when
    // it differs from the previous call's point.
    void see(int n, const double *x)
    {
        calls++;
        if (have && std::memcmp(last.data(), x, sizeof(double) * n) != 0 && x_is_new == 0)
            missed++;
        last.assign(x, x + n);
        have = true;
        x_is_new = 0;
    }
};

void w_obj(int n, int j, double *x, double *out, void *ud)
{
    auto *w = static_cast<watcher *>(ud);
    w->see(n, x);
    w->p->objfun(n, j, x, out, nullptr);
}
void w_con(int n, int j, double *x, double *out, void *ud)
{
    auto *w = static_cast<watcher *>(ud);
    w->see(n, x);
    w->p->confun(n, j, x, out, nullptr);
}
void w_objgrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    auto *w = static_cast<watcher *>(ud);
    w->see(n, x);
    if (w->fd) {
        grobfd(n, j, x, g, f, ud);
        w->see(n, x);  // the perturbations were undone and flagged
    } else {
        w->p->objgrad(n, j, x, g, nullptr, nullptr);
    }
}
void w_congrad(int n, int j, double *x, double *g, korva_fun f, void *ud)
{
    auto *w = static_cast<watcher *>(ud);
    w->see(n, x);
    if (w->fd) {
        grcnfd(n, j, x, g, f, ud);
        w->see(n, x);
    } else {
        w->p->congrad(n, j, x, g, nullptr, nullptr);
    }
}

TEST(XIsNew, SetWheneverThePointChanges)
{
    long total_calls = 0;
    for (const auto *table : {&linear_problems(), &nonlinear_problems()}) {
        for (const test_problem &p : *table) {
            for (bool fd : {false, true}) {
                for (int mode : {p.modes.front(), p.modes.back()}) {
                    watcher w;
                    w.p = &p;
                    w.fd = fd;
                    std::vector<double> x = p.x0, xl = p.xlow, xu = p.xupp;
                    int ncon = p.nineq + p.neq;
                    std::vector<double> f(p.nf + 1), g(ncon + 1), mult(p.nparam + ncon + p.nf + 1);
                    int inform = -1;
                    x_is_new = 1;
                    korva(p.nparam, p.nf, 0, p.nnl, p.nineq, p.neqn, p.neq, 0, 0, nullptr, mode,
                          0, 60, &inform, test_infbnd, fd ? 1e-5 : p.eps, 1e-7, 1e-8, xl.data(),
                          xu.data(), x.data(), f.data(), g.data(), mult.data(), w_obj, w_con,
                          w_objgrad, w_congrad, &w);
                    EXPECT_EQ(w.missed, 0) << p.name << " mode " << mode << (fd ? " fd" : "");
                    total_calls += w.calls;
                }
            }
        }
    }
    EXPECT_GT(total_calls, 10000);
}

}  // namespace
