// korva::solve on exhausted memory: whichever allocation of the C++ layer
// fails (set-up, the engine's arrays, the evaluators, the assembly of the
// Result), solve returns Status::OutOfMemory with nothing else, or the
// result of a solve that did not need that allocation; std::bad_alloc never
// escapes. This binary replaces the global operator new so that the n-th
// allocation from a chosen moment on fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include <korva/korva.hpp>

namespace {
long budget = -1;  // allocations left before the one that fails; -1: none fails
}

void *operator new(std::size_t n)
{
    if (budget == 0) {
        budget = -1;
        throw std::bad_alloc();
    }
    if (budget > 0) budget--;
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Three objectives of two variables, a disc constraint (gradients by
// forward differences), the start outside the disc: the first phase, the
// real problem and every group's evaluator take part.
korva::Problem cb2()
{
    korva::Problem p(2);
    p.objectives().add_functions(3).set_value([](std::size_t j, const korva::Point &x) {
        return j == 0   ? x[0] * x[0] + std::pow(x[1], 4.0)
               : j == 1 ? (2 - x[0]) * (2 - x[0]) + (2 - x[1]) * (2 - x[1])
                        : 2 * std::exp(x[1] - x[0]);
    });
    p.nonlinear_inequalities().add_functions(1).set_value(
        [](std::size_t, const korva::Point &x) { return x[0] * x[0] + x[1] * x[1] - 2; });
    p.set_start({1.0, -1.5});
    return p;
}

TEST(ModernMemory, EveryFailingAllocationIsOutOfMemory)
{
    korva::Options o;
    o.line_search = korva::LineSearch::Monotone;
    const korva::Problem p = cb2();
    const korva::Result clean = korva::solve(p, o);
    ASSERT_TRUE(clean.ok()) << clean.message();
    int oom = 0;
    for (long n = 0; n < 400; n++) {
        korva::Result r;
        budget = n;
        try {
            r = korva::solve(p, o);
        } catch (const std::bad_alloc &) {
            budget = -1;
            ADD_FAILURE() << "std::bad_alloc escaped at allocation " << n;
            continue;
        }
        budget = -1;
        SCOPED_TRACE("allocation " + std::to_string(n));
        if (r.status == korva::Status::OutOfMemory) {
            oom++;
            EXPECT_FALSE(r.has_point());
            EXPECT_FALSE(r.has_multipliers());
            EXPECT_TRUE(r.values.objectives.empty());
        } else {
            EXPECT_EQ(r.status, clean.status);
            EXPECT_EQ(r.x, clean.x);
            EXPECT_EQ(r.values.objectives.all(), clean.values.objectives.all());
        }
    }
    EXPECT_GT(oom, 5);
}

} // namespace
