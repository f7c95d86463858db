/*
 * Runs korva once with every output except x set to the sentinel beforehand, so that untouched can
 * tell which arrays were left alone.
 */
#include "inform_run.h"

small_result run_small(const small_problem &p)
{
    small_result r;
    r.x = p.x0;
    int ncon = p.nineq + p.neq;
    r.f.assign(p.nf > 0 ? p.nf : 1, kSentinel);
    r.g.assign(ncon > 0 ? ncon : 1, kSentinel);
    r.mult.assign(p.nparam + ncon + p.nf + 1, kSentinel);
    std::vector<double> xl = p.xlow, xu = p.xupp;
    // Absent bounds become 1e20 in size, beyond the default infbnd of 1e10.
    if (xl.empty()) xl.assign(p.nparam, -1e20);
    if (xu.empty()) xu.assign(p.nparam, 1e20);
    int nmesh = 0;
    r.io = capture_streams([&] {
        korva(p.nparam, p.nf, 0, p.nnl, p.nineq, p.neqn, p.neq, 0, 0, &nmesh, p.mode, p.iprint,
              p.maxiter, &r.inform, p.infbnd, p.eps, 1e-8, 1e-8, xl.data(), xu.data(),
              r.x.data(), r.f.data(), r.g.data(), r.mult.data(), p.objfun, p.confun,
              p.objgrad, p.congrad, nullptr);
    });
    return r;
}

bool untouched(const std::vector<double> &v)
{
    // Exact comparison works because the sentinel is stored, never computed; an empty vector
    // counts as untouched.
    for (double e : v)
        if (e != kSentinel) return false;
    return true;
}
