// The C++ interface against the classic entry on the published problem
// tables and the mesh problems: the same problem, driven through either
// front end, must give the same status, point, values and multipliers bit
// for bit, whatever form its callbacks take.
#include <gtest/gtest.h>

#include <korva/korva.hpp>

#include "classic_bridge.h"
#include "modern_tables.h"

namespace {

struct variant {
    const char *name;
    callback_form form;
    bool gradients;  // false: the library's differences against grobfd/grcnfd
};

const variant variants[] = {
    {"per-index", callback_form::per_index, true},
    {"vector", callback_form::vector, true},
    {"per-index differences", callback_form::per_index, false},
    {"vector differences", callback_form::vector, false},
};

// Same outcome bit for bit; the result's counts are the calls the
// callbacks saw, and with per-index callbacks the calls the classic entry
// made (forward differences included: both make one value call per
// variable and reuse the value the solve has at the unperturbed point).
void expect_same(const classic::problem &p, const classic::settings &s, const variant &v)
{
    SCOPED_TRACE(p.name + " mode " + std::to_string(s.mode) + ", " + v.name);
    classic::outcome c = classic::run(p, s);
    korva::PerGroup<korva::Evaluations> calls;
    korva::Result r =
        korva::solve(modern_problem(p, v.form, v.gradients, &calls), modern_options(p, s));
    EXPECT_EQ(compare_with_classic(p, c, r), "");

    long con_values = 0, con_gradients = 0;
    for (korva::Group g : korva::all_groups) {
        const korva::Evaluations &e = r.evaluations[g];
        EXPECT_EQ(e.values, calls[g].values) << korva::to_string(g);
        EXPECT_EQ(e.gradients, calls[g].gradients) << korva::to_string(g);
        if (v.gradients) {
            EXPECT_EQ(e.difference_gradients, 0u);
        }
        if (g == korva::Group::Objectives) continue;
        con_values += static_cast<long>(e.values);
        con_gradients += static_cast<long>(e.gradients + e.difference_gradients);
    }
    const korva::Evaluations &obj = r.evaluations.objectives;
    EXPECT_EQ(static_cast<long>(obj.gradients + obj.difference_gradients), c.objgrad_calls);
    EXPECT_EQ(con_gradients, c.congrad_calls);
    if (v.form == callback_form::per_index) {
        EXPECT_EQ(static_cast<long>(obj.values), c.objfun_calls);
        EXPECT_EQ(con_values, c.confun_calls);
    }
}

TEST(ModernTables, PublishedProblemsEveryModeBitForBit)
{
    for (const classic::problem &p : classic::published_problems())
        for (int mode : p.modes) expect_same(p, {.mode = mode}, variants[0]);
}

// Vector callbacks and difference gradients, on the first mode of each
// problem: the differences must take the very steps of grobfd/grcnfd and
// reuse the value the solve already has at the unperturbed point.
TEST(ModernTables, PublishedProblemsEveryCallbackFormBitForBit)
{
    for (const classic::problem &p : classic::published_problems())
        for (const variant &v : variants) {
            classic::settings s{.mode = p.modes.front(), .differences = !v.gradients};
            expect_same(p, s, v);
        }
}

// Sets of every kind: objective sets (|f| mode too), nonlinear and linear
// inequality sets, mixed with ordinary functions, starting points moved by
// the linear search and by phase 1.
TEST(ModernTables, MeshProblemsWithSetsBitForBit)
{
    for (const classic::problem &p : classic::mesh_problems(40))
        for (const variant &v : variants) {
            classic::settings s{.mode = p.modes.front(), .differences = !v.gradients};
            expect_same(p, s, v);
        }
}

// The values and multipliers of a set are the classic entries of its mesh
// points, in order.
TEST(ModernTables, SetSpansCoverTheirMeshPoints)
{
    for (const classic::problem &p : classic::mesh_problems(40)) {
        if (p.name != "mixed") continue;
        classic::settings s{.mode = p.modes.front()};
        classic::outcome c = classic::run(p, s);
        ASSERT_EQ(c.inform, 0);
        korva::Problem m = modern_problem(p, callback_form::per_index);
        korva::Result r = korva::solve(m, modern_options(p, s));
        ASSERT_TRUE(r.ok());
        const int n = p.nparam, ncon = p.ncon();
        const korva::PerGroup<int> off = classic_offsets(p);
        int set_index = 0;
        for (korva::Group g : {korva::Group::Objectives, korva::Group::NonlinearInequalities,
                               korva::Group::LinearInequalities}) {
            const korva::FunctionGroup &fg = m.group(g);
            ASSERT_GE(fg.sets().size(), 1u) << korva::to_string(g);
            ASSERT_EQ(r.values[g].set_count(), fg.sets().size());
            for (std::size_t s = 0; s < fg.sets().size(); ++s, ++set_index) {
                std::size_t first = fg.set_begin(s);
                korva::Span<const double> vals = r.values[g].set(s);
                korva::Span<const double> mults = r.multipliers[g].set(s);
                ASSERT_EQ(vals.size(), static_cast<std::size_t>(p.nmesh[set_index]));
                const double *cv = g == korva::Group::Objectives ? c.f.data() : c.g.data() + off[g];
                const double *cm = c.mult.data() + n +
                                   (g == korva::Group::Objectives ? ncon : off[g]);
                for (std::size_t i = 0; i < vals.size(); ++i) {
                    EXPECT_TRUE(same_bits(vals[i], cv[first + i]));
                    EXPECT_TRUE(same_bits(mults[i], cm[first + i]));
                }
            }
            EXPECT_EQ(r.values[g].functions().size(), fg.functions());
        }
        EXPECT_THROW(r.values.objectives.set(5), std::out_of_range);
    }
}

} // namespace
