// Each solve keeps its state to itself: solves in several threads at once,
// and a solve started from inside a callback of another solve, give exactly
// the results of the same solves run alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "korva.h"
#include "problems.h"

namespace {

struct outcome {
    int inform = -99;
    std::vector<double> x, f, g, mult;

    bool operator==(const outcome &o) const
    {
        auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            return a.size() == b.size() &&
                   std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
        };
        return inform == o.inform && same(x, o.x) && same(f, o.f) && same(g, o.g) &&
               same(mult, o.mult);
    }
};

// A table problem in its first mode, at print level 0; fd selects the
// library's difference gradients (they reach the running solve's state).
outcome solve_table(const test_problem &p, bool fd, void *userdata = nullptr,
                    korva_fun objfun = nullptr)
{
    outcome o;
    int ncon = ncon_of(p);
    o.x = p.x0;
    o.f.assign(p.nf, 0.0);
    o.g.assign(ncon > 0 ? ncon : 1, 0.0);
    o.mult.assign(p.nparam + ncon + p.nf, 0.0);
    std::vector<double> xl = p.xlow, xu = p.xupp;
    int nmesh = 0;
    korva(p.nparam, p.nf, 0, p.nnl, p.nineq, p.neqn, p.neq, 0, 0, &nmesh, p.modes[0], 0,
          p.maxiter, &o.inform, test_infbnd, p.eps, 1e-7, 1e-8, xl.data(), xu.data(),
          o.x.data(), o.f.data(), o.g.data(), o.mult.data(), objfun ? objfun : p.objfun,
          p.confun, fd ? grobfd : p.objgrad, fd ? grcnfd : p.congrad, userdata);
    return o;
}

std::vector<const test_problem *> all_problems()
{
    std::vector<const test_problem *> ps;
    for (const test_problem &p : linear_problems()) ps.push_back(&p);
    for (const test_problem &p : nonlinear_problems()) ps.push_back(&p);
    return ps;
}

TEST(Concurrency, ThreadsSolvingDifferentProblemsAgreeWithLoneSolves)
{
    std::vector<const test_problem *> ps = all_problems();
    // Reference results, one solve at a time, analytic and difference
    // gradients.
    std::vector<outcome> alone[2];
    for (int fd = 0; fd < 2; fd++)
        for (const test_problem *p : ps) alone[fd].push_back(solve_table(*p, fd));

    const int nthreads = 4, rounds = 20;
    std::atomic<int> mismatches{0}, solves{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < nthreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; r++) {
                // Each thread walks the table from its own place, so that
                // different problems run side by side.
                for (size_t i = 0; i < ps.size(); i++) {
                    size_t k = (i + (size_t)t * ps.size() / nthreads + (size_t)r) % ps.size();
                    int fd = (int)((k + (size_t)t + (size_t)r) % 2);
                    if (!(solve_table(*ps[k], fd) == alone[fd][k])) mismatches++;
                    solves++;
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0) << "of " << solves.load() << " concurrent solves";
    EXPECT_EQ(solves.load(), nthreads * rounds * (int)ps.size());
}

// The outer problem's objective starts an inner solve at chosen calls; the
// inner results must equal a lone inner solve and the outer result must be
// what it is without the inner solves.
struct nesting {
    const test_problem *outer;
    const test_problem *inner;
    std::vector<int> at_calls; // objective calls of the outer solve
    int calls = 0;
    std::vector<outcome> inner_results;
};

void nesting_objfun(int nparam, int j, double *x, double *out, void *ud)
{
    nesting *n = static_cast<nesting *>(ud);
    ++n->calls;
    for (int c : n->at_calls)
        if (c == n->calls) n->inner_results.push_back(solve_table(*n->inner, true));
    n->outer->objfun(nparam, j, x, out, nullptr);
}

TEST(Concurrency, SolveInsideACallbackOfAnotherSolve)
{
    const test_problem *outer = find_problem("HS100");
    const test_problem *inner = find_problem("HS43");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    for (bool fd : {false, true}) {
        outcome outer_alone = solve_table(*outer, fd);
        outcome inner_alone = solve_table(*inner, true);
        ASSERT_EQ(outer_alone.inform, 0);
        ASSERT_EQ(inner_alone.inform, 0);

        nesting n{outer, inner, {1, 2, 5, 10, 20}, 0, {}};
        outcome nested = solve_table(*outer, fd, &n, nesting_objfun);
        SCOPED_TRACE(fd ? "difference gradients" : "analytic gradients");
        EXPECT_TRUE(nested == outer_alone) << "outer inform " << nested.inform;
        ASSERT_EQ(n.inner_results.size(), n.at_calls.size());
        for (const outcome &o : n.inner_results) EXPECT_TRUE(o == inner_alone);
    }
}

} // namespace
