// Sequentially related sets on problems of the kinds users bring (uniform
// approximation, FIR design, semi-infinite programs, a mixed problem): each
// is solved with its mesh declared as sets and with every mesh point as an
// ordinary function, and both must reach the optimum of an independent
// reference computed on the same grid (see tests/support/mesh_problems.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "korva_internal.h"
#include "mesh_problems.h"
#include "problem_cases.h"

namespace {

struct mesh_case {
    const char *name;
    mesh_problem (*make)(int);
    int m;
};

const mesh_case mesh_cases[] = {
    {"cheb", make_cheb, 300},         {"fir", make_fir, 400},
    {"fir_peak", make_fir_peak, 400}, {"tan", make_tan, 200},
    {"watson1", make_watson1, 200},   {"watson2", make_watson2, 200},
    {"mixed", make_mixed, 200},
};

// One reference per problem, shared by the tests that need it.
const mesh_reference &cached_reference(const mesh_case &c)
{
    static std::map<std::string, mesh_reference> refs;
    auto it = refs.find(c.name);
    if (it == refs.end()) {
        mesh_problem p = c.make(c.m);
        it = refs.emplace(c.name, reference_for(p)).first;
    }
    return it->second;
}

std::string describe(const mesh_outcome &o)
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "inform %d objective %.15g maxcon %.3g iterations %d "
                  "grads/iter %.1f |Omega| %d |Xi| %d",
                  o.inform, o.objective, o.max_con, o.iterations,
                  o.grads_per_iter, o.nomega, o.nxi);
    return buf;
}

// Solves p from p.x0 and holds the solve to its committed path: problem
// "mesh <name> <m>", run "sets" or "ordinary" followed by start (which names
// a start other than the problem's own).
mesh_outcome solve_pinned(mesh_problem &p, int m, bool as_sets, const std::string &start = "")
{
    mesh_outcome o = solve_mesh(p, as_sets);
    run_path path;
    path.iterations = o.iterations;
    path.ncallf = last_solve_state().count.ncallf;
    path.ncallg = last_solve_state().count.ncallg;
    path.nobjfun = o.obj_vals;
    path.nconfun = o.con_vals;
    path.nobjgrad = o.obj_grads;
    path.ncongrad = o.con_grads;
    check_path("mesh " + p.name + " " + std::to_string(m),
               std::string(as_sets ? "sets" : "ordinary") + start, path);
    return o;
}

// Mesh points (of the objective sets, or of the constraint sets) that carry a
// nonzero multiplier in the returned mult array.
int nonzero_set_multipliers(const mesh_problem &p, const mesh_outcome &o,
                            bool objectives)
{
    int n = p.nparam, ncon = mesh_ncon(p), nobj = mesh_nobj(p), count = 0;
    if (objectives) {
        for (int j = p.nf_plain + 1; j <= nobj; j++)
            if (o.mult[n + ncon + j - 1] != 0.0) count++;
        return count;
    }
    int nnl = mesh_nnl(p);
    for (int k = p.nnl_plain + 1; k <= nnl; k++)
        if (o.mult[n + k - 1] != 0.0) count++;
    for (int k = nnl + p.nlin_plain + 1; k <= ncon; k++)
        if (o.mult[n + k - 1] != 0.0) count++;
    return count;
}

// How GoogleTest shows a case: by its name.
void PrintTo(const mesh_case &c, std::ostream *os) { *os << c.name; }

class MeshProblem : public ::testing::TestWithParam<mesh_case> {};

TEST_P(MeshProblem, SetsAndOrdinaryReachTheReference)
{
    const mesh_case &c = GetParam();
    const mesh_reference &ref = cached_reference(c);
    ASSERT_TRUE(ref.ok) << ref.how;
    EXPECT_LT(ref.certificate, 1e-12) << ref.how;
    double tol = 1e-6 * std::fabs(ref.value);

    mesh_problem p = c.make(c.m);
    mesh_outcome s = solve_pinned(p, c.m, true);
    mesh_outcome o = solve_pinned(p, c.m, false);
    for (const mesh_outcome *r : {&s, &o}) {
        const char *how = (r == &s) ? "as sets" : "as ordinary functions";
        SCOPED_TRACE(std::string(c.name) + " " + how + ": " + describe(*r));
        EXPECT_EQ(r->inform, 0);
        EXPECT_NEAR(r->objective, ref.value, tol);
        if (mesh_ncon(p) > 0) {
            EXPECT_LE(r->max_con, 1e-9);
        }
        // The returned values are those of the returned point.
        double fdiff = 0;
        for (int j = 1; j <= mesh_nobj(p); j++)
            fdiff = std::max(fdiff, std::fabs(r->f[j - 1] -
                                              p.eval(&p, 0, j, r->x.data(), nullptr)));
        EXPECT_LE(fdiff, 1e-14);
    }
    SCOPED_TRACE(std::string(c.name) + " sets: " + describe(s) +
                 " / ordinary: " + describe(o));
    EXPECT_NEAR(s.objective, o.objective, tol);
    for (int i = 0; i < p.nparam; i++) {
        EXPECT_NEAR(s.x[i], o.x[i], 1e-5 * (1.0 + std::fabs(ref.x[i]))) << "x" << i + 1;
        EXPECT_NEAR(s.x[i], ref.x[i], 1e-5 * (1.0 + std::fabs(ref.x[i]))) << "x" << i + 1;
    }
}

TEST_P(MeshProblem, ActiveSubsetsStaySmall)
{
    const mesh_case &c = GetParam();
    mesh_problem p = c.make(c.m);
    mesh_outcome s = solve_pinned(p, c.m, true);
    SCOPED_TRACE(std::string(c.name) + ": " + describe(s));
    ASSERT_EQ(s.inform, 0);
    // An active subset holds the eps-active local maximisers and the points
    // with nonzero multipliers: a handful per set, not a share of the mesh.
    int bound = 4 * (p.nparam + 2);
    int objmesh = mesh_points(p.obj_sets);
    int conmesh = mesh_points(p.nl_sets) + mesh_points(p.lin_sets);
    if (objmesh > 0) {
        EXPECT_GE(s.nomega, 1);
        EXPECT_LE(s.nomega, bound);
        EXPECT_LE(nonzero_set_multipliers(p, s, true), s.nomega);
    } else {
        EXPECT_EQ(s.nomega, 0);
    }
    if (conmesh > 0) {
        EXPECT_LE(s.nxi, bound);
        EXPECT_LE(nonzero_set_multipliers(p, s, false), s.nxi);
    } else {
        EXPECT_EQ(s.nxi, 0);
    }
    EXPECT_LE(s.qp_rows_per_iter,
              2.0 * (p.nf_plain + bound) + (mesh_ncon(p) - conmesh) + bound);
}

INSTANTIATE_TEST_SUITE_P(Problems, MeshProblem, ::testing::ValuesIn(mesh_cases),
                         [](const ::testing::TestParamInfo<mesh_case> &i) {
                             return std::string(i.param.name);
                         });

// The gradient work of an iteration follows the active subsets: with sets it
// does not grow with the mesh, declared as ordinary functions every mesh point
// is differentiated at every new iterate. The start evaluates every gradient
// once either way.
TEST(MeshSets, GradientWorkFollowsTheActiveSubsets)
{
    struct size_case {
        mesh_problem (*make)(int);
        int small, large;
    } sizes[] = {{make_cheb, 200, 2000}, {make_fir, 200, 2000}};
    for (const size_case &sc : sizes) {
        mesh_problem ps = sc.make(sc.small), pl = sc.make(sc.large);
        mesh_outcome s_small = solve_pinned(ps, sc.small, true);
        mesh_outcome o_small = solve_pinned(ps, sc.small, false);
        mesh_outcome s_large = solve_pinned(pl, sc.large, true);
        SCOPED_TRACE(ps.name + " small sets: " + describe(s_small) +
                     " / small ordinary: " + describe(o_small) +
                     " / large sets: " + describe(s_large));
        ASSERT_EQ(s_small.inform, 0);
        ASSERT_EQ(o_small.inform, 0);
        ASSERT_EQ(s_large.inform, 0);

        EXPECT_EQ(s_small.start_grads, mesh_nobj(ps) + mesh_ncon(ps));
        EXPECT_EQ(o_small.start_grads, mesh_nobj(ps) + mesh_ncon(ps));
        EXPECT_EQ(s_large.start_grads, mesh_nobj(pl) + mesh_ncon(pl));

        int bound = 4 * (ps.nparam + 2);
        EXPECT_LE(s_small.grads_per_iter, bound);
        EXPECT_LE(s_large.grads_per_iter, bound);
        EXPECT_LE(s_large.grads_per_iter, 2.0 * s_small.grads_per_iter + 4.0);
        EXPECT_LE(s_large.qp_rows_per_iter, 2.0 * s_small.qp_rows_per_iter + 8.0);
        // Every objective is differentiated at every accepted point except
        // in the last iteration, which stops before moving.
        EXPECT_GE(o_small.grads_per_iter * o_small.iterations,
                  (double)mesh_nobj(ps) * (o_small.iterations - 1));
        EXPECT_LE(10.0 * s_small.grads_per_iter, o_small.grads_per_iter);
    }
}

// The first active subset follows from the values at the start alone.
TEST(MeshSets, FirstActiveSubsetFollowsTheStartingValues)
{
    // cheb from p = 0: |error| = exp(t) increases along the grid, so the last
    // point is the only left local maximiser; the first iteration adds the
    // first, the largest (= last) and the last point: 2 points.
    mesh_problem c = make_cheb(300);
    mesh_outcome sc = solve_pinned(c, 300, true);
    SCOPED_TRACE("cheb: " + describe(sc));
    ASSERT_EQ(sc.inform, 0);
    ASSERT_GE(c.nomega_at.size(), 2u);
    EXPECT_EQ(c.nomega_at[1], 2);

    // fir from h = 0: every passband error is exactly -1, so the whole
    // passband is at the maximum and eps-active; the stopband errors are all
    // 0 (a plateau within 1 of the maximum), whose first point is the left
    // local maximiser, and the last point is added at the first iteration.
    // Later subsets are small again and the optimum is the same.
    mesh_problem f = make_fir(400);
    f.x0.assign(f.nparam, 0.0);
    mesh_outcome sf = solve_pinned(f, 400, true, " from 0");
    SCOPED_TRACE("fir from 0: " + describe(sf));
    ASSERT_EQ(sf.inform, 0);
    ASSERT_GE(f.nomega_at.size(), 2u);
    EXPECT_EQ(f.nomega_at[1], f.obj_sets[0] + 2);
    EXPECT_LE(sf.nomega, 4 * (f.nparam + 2));
    const mesh_reference &ref = cached_reference(mesh_cases[1]);
    EXPECT_NEAR(sf.objective, ref.value, 1e-6 * ref.value);
}

// --------------------------------------------------- the references

TEST(MeshReference, DenseSimplexSolvesSmallLps)
{
    // max z1 + z2 on z1 <= 1, z2 <= 2, z1 + z2 <= 2.5, -z1 <= 0, -z2 <= 0.
    lp_solution s = lp_minimise({-1.0, -1.0},
                                {{1, 0}, {0, 1}, {1, 1}, {-1, 0}, {0, -1}},
                                {1.0, 2.0, 2.5, 0.0, 0.0});
    ASSERT_EQ(s.status, 0);
    EXPECT_NEAR(s.value, -2.5, 1e-14);
    EXPECT_NEAR(s.dual_value, -2.5, 1e-14);
    EXPECT_LE(s.max_violation, 1e-14);
    // min z1 with only z1 <= 3: unbounded below.
    EXPECT_EQ(lp_minimise({1.0}, {{1.0}}, {3.0}).status, 2);
    // z1 <= -1 and -z1 <= 0: no feasible point.
    EXPECT_EQ(lp_minimise({1.0}, {{1.0}, {-1.0}}, {-1.0, 0.0}).status, 1);
    // Minimax fit of three points by a constant: min E, |c - y_i| <= E.
    lp_solution m = lp_minimise({0.0, 1.0},
                                {{1, -1}, {-1, -1}, {1, -1}, {-1, -1}, {1, -1}, {-1, -1}},
                                {0.0, 0.0, 1.0, -1.0, 4.0, -4.0});
    ASSERT_EQ(m.status, 0);
    EXPECT_NEAR(m.z[0], 2.0, 1e-14);
    EXPECT_NEAR(m.value, 2.0, 1e-14);
}

TEST(MeshReference, ChebyshevReferenceEquioscillates)
{
    // A best uniform approximation by polynomials of degree 4 has an error
    // that reaches its maximum with alternating signs at 6 grid points.
    mesh_problem p = make_cheb(300);
    mesh_reference ref = reference_for(p);
    ASSERT_TRUE(ref.ok);
    EXPECT_NEAR(ref.value, 5.467e-4, 5e-6);
    int alternations = 0, last_sign = 0;
    for (int j = 1; j <= mesh_nobj(p); j++) {
        double e = p.eval(&p, 0, j, ref.x.data(), nullptr);
        EXPECT_LE(std::fabs(e), ref.value * (1 + 1e-12));
        if (std::fabs(e) < ref.value * (1 - 1e-9)) continue;
        int sign = e > 0 ? 1 : -1;
        if (sign != last_sign) alternations++;
        last_sign = sign;
    }
    EXPECT_GE(alternations, p.nparam + 1);
}

TEST(MeshReference, SemiInfiniteReferencesMatchPublishedOptima)
{
    mesh_reference w1 = reference_for(make_watson1(200));
    ASSERT_TRUE(w1.ok);
    EXPECT_NEAR(w1.value, 0.194466, 1e-6);
    EXPECT_LT(w1.certificate, 1e-14);
    mesh_reference w2 = reference_for(make_watson2(200));
    ASSERT_TRUE(w2.ok);
    EXPECT_NEAR(w2.value, 5.33469, 1e-5);
    EXPECT_NEAR(w2.x[0], -0.213313, 1e-6);
    EXPECT_NEAR(w2.x[1], -1.361450, 1e-6);
    EXPECT_NEAR(w2.x[2], 1.853547, 1e-6);
    EXPECT_LT(w2.certificate, 1e-12);
}

} // namespace
