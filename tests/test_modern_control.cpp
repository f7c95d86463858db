// The observer, stopping, and failures that reach the caller: exceptions of
// callbacks, of the observer and of an output function leave solve() after
// the engine has released everything, and exhausted memory is a status.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <korva/korva.hpp>

#include "modern_fixtures.h"

namespace {

struct seen_progress {
    int iteration;
    bool phase1;
    std::vector<double> x;
    double max_objective, violation, step, d0_norm;
};

seen_progress copy(const korva::Progress &q)
{
    return {q.iteration, q.phase1, q.x.to_vector(), q.max_objective, q.violation, q.step, q.d0_norm};
}

double far_value(const double *x) { return std::exp(3.0 - x[0]) + std::exp(3.0 - x[1]) - 2.0; }

double cb2_max(const std::vector<double> &x)
{
    double m = cb2_value(0, x.data());
    for (std::size_t j = 1; j < 3; ++j) m = std::max(m, cb2_value(j, x.data()));
    return m;
}

TEST(ModernObserver, SeesEveryIterationWithTheFiguresOfItsIterate)
{
    std::vector<seen_progress> seen;
    korva::Options o;
    o.observer = [&](const korva::Progress &q) {
        seen.push_back(copy(q));
        return korva::Control::Continue;
    };
    korva::Result r = korva::solve(cb2_on_disc(), o);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_FALSE(seen.empty());
    // Numbered from 1, the last one as the result counts.
    EXPECT_EQ(seen.front().iteration, 1);
    EXPECT_EQ(seen.back().iteration, r.iterations);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const seen_progress &s = seen[k];
        if (k > 0) {
            EXPECT_EQ(s.iteration, seen[k - 1].iteration + 1);
        }
        EXPECT_FALSE(s.phase1);
        EXPECT_EQ(s.max_objective, cb2_max(s.x)) << "iteration " << s.iteration;
        EXPECT_EQ(s.violation, 0.0);  // every iterate of a feasible method
        EXPECT_LE(disc_value(s.x.data()), 0.0);
        EXPECT_GT(s.step, 0.0);
        EXPECT_LE(s.step, 1.0);
    }
    EXPECT_EQ(seen.back().x, r.x);
    EXPECT_EQ(seen.back().max_objective, r.max_objective());
}

// cb2 whose constraint exp(3 - x1) + exp(3 - x2) <= 2 lies far from the
// start (0, 0): the first phase takes several iterations to reach it.
korva::Problem cb2_far_constraint()
{
    korva::Problem p = cb2_on_disc(0.0, 0.0);
    p.nonlinear_inequalities()
        .set_value([](std::size_t, const korva::Point &x) { return far_value(x.data()); })
        .set_gradient([](std::size_t, const korva::Point &x, korva::Span<double> g) {
            g[0] = -std::exp(3.0 - x[0]);
            g[1] = -std::exp(3.0 - x[1]);
        });
    return p;
}

std::vector<seen_progress> observe_all(const korva::Problem &p, korva::Result &r)
{
    std::vector<seen_progress> seen;
    korva::Options o;
    o.observer = [&](const korva::Progress &q) {
        seen.push_back(copy(q));
        return korva::Control::Continue;
    };
    r = korva::solve(p, o);
    return seen;
}

TEST(ModernObserver, FirstPhaseIsFlaggedAndReportsTheViolation)
{
    korva::Result r;
    std::vector<seen_progress> seen = observe_all(cb2_far_constraint(), r);
    ASSERT_TRUE(r.ok()) << r.message();
    std::size_t k = 0;
    while (k < seen.size() && seen[k].phase1) ++k;
    ASSERT_GE(k, 3u) << "the first phase should take several iterations";
    ASSERT_LT(k, seen.size()) << "the real problem was never observed";
    // In the first phase the constraint plays the objective, up to and
    // including the observation of the point that ends the phase.
    for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(seen[i].max_objective, far_value(seen[i].x.data())) << "observation " << i;
        EXPECT_EQ(seen[i].violation, std::max(0.0, far_value(seen[i].x.data())));
    }
    for (; k < seen.size(); ++k) {
        EXPECT_FALSE(seen[k].phase1) << "phase 1 after the real problem";
        EXPECT_EQ(seen[k].max_objective, cb2_max(seen[k].x));
        EXPECT_EQ(seen[k].violation, 0.0);
    }
}

// The iteration count of the result and the observer's numbers are the
// iterations completed, first phase included, whatever the print level; the
// final report prints the same count (after a first phase, one more: the
// classic report counts the switch to the real problem).
TEST(ModernObserver, IterationsAreCountedFromOneAtEveryPrintLevel)
{
    for (bool far : {false, true}) {
        int counted[2] = {0, 0};
        for (int level : {0, 1}) {
            korva::Problem p = far ? cb2_far_constraint() : cb2_on_disc();
            std::vector<int> numbers;
            std::string report;
            korva::Options o;
            o.print_level = level;
            o.output = korva::Sink([&](std::string_view t) { report.append(t); });
            o.observer = [&](const korva::Progress &q) {
                numbers.push_back(q.iteration);
                return korva::Control::Continue;
            };
            korva::Result r = korva::solve(p, o);
            ASSERT_TRUE(r.ok()) << r.message();
            ASSERT_EQ(static_cast<int>(numbers.size()), r.iterations);
            for (std::size_t k = 0; k < numbers.size(); ++k)
                EXPECT_EQ(numbers[k], static_cast<int>(k) + 1);
            counted[level] = r.iterations;
            if (level == 1) {
                // The last " iteration" line of the final report.
                std::size_t at = report.rfind(" iteration ");
                ASSERT_NE(at, std::string::npos);
                EXPECT_EQ(std::atoi(report.c_str() + at + 11), r.iterations + (far ? 1 : 0));
            }
        }
        EXPECT_EQ(counted[0], counted[1]) << (far ? "with" : "without") << " a first phase";
    }
}

TEST(ModernObserver, StopRequestEndsAtTheLastAcceptedIterate)
{
    for (int stop_at : {1, 3}) {
        std::vector<seen_progress> seen;
        long calls_after_stop = 0;
        bool stopped = false;
        korva::Problem p = cb2_on_disc();
        auto inner = p.objectives().value_function();
        p.objectives().set_value([&, inner](std::size_t j, const korva::Point &x) {
            calls_after_stop += stopped;
            return inner(j, x);
        });
        korva::Options o;
        o.observer = [&](const korva::Progress &q) {
            seen.push_back(copy(q));
            stopped = static_cast<int>(seen.size()) == stop_at;
            return stopped ? korva::Control::Stop : korva::Control::Continue;
        };
        korva::Result r = korva::solve(p, o);
        EXPECT_EQ(r.status, korva::Status::Stopped);
        EXPECT_EQ(static_cast<int>(seen.size()), stop_at);
        EXPECT_EQ(calls_after_stop, 0);
        ASSERT_TRUE(r.has_point());
        EXPECT_EQ(r.x, seen.back().x);
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(r.values.objectives[j], cb2_value(j, r.x.data()));
        EXPECT_EQ(r.values.nonlinear_inequalities[0], disc_value(r.x.data()));
        EXPECT_FALSE(r.has_multipliers());
        EXPECT_EQ(r.message(), korva::to_string(korva::Status::Stopped));
    }
}

// A stop in the first phase leaves no point of the real problem to return.
TEST(ModernObserver, StopInTheFirstPhaseReturnsNoPoint)
{
    int calls = 0;
    korva::Options o;
    o.observer = [&](const korva::Progress &q) {
        EXPECT_TRUE(q.phase1);
        return ++calls == 2 ? korva::Control::Stop : korva::Control::Continue;
    };
    korva::Result r = korva::solve(cb2_far_constraint(), o);
    EXPECT_EQ(r.status, korva::Status::Stopped);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(r.has_point());
    EXPECT_TRUE(r.values.objectives.empty());
}

// A stop asked for at the observation that ends the first phase ends the
// solve there: no callback of the problem and no observer call after it,
// and, as for any stop in the first phase, no point.
TEST(ModernObserver, StopAtTheEndOfTheFirstPhaseCallsNothingMore)
{
    korva::Result free_run;
    std::vector<seen_progress> seen = observe_all(cb2_far_constraint(), free_run);
    std::size_t last_phase1 = 0;
    while (seen[last_phase1 + 1].phase1) ++last_phase1;

    bool stopped = false;
    long after = 0;
    korva::Problem p = cb2_far_constraint();
    for (korva::Group g : {korva::Group::Objectives, korva::Group::NonlinearInequalities}) {
        korva::FunctionGroup &fg = p.group(g);
        auto value = fg.value_function();
        auto gradient = fg.gradient_function();
        fg.set_value([&, value](std::size_t j, const korva::Point &x) {
            after += stopped;
            return value(j, x);
        });
        if (gradient)
            fg.set_gradient([&, gradient](std::size_t j, const korva::Point &x,
                                          korva::Span<double> gr) {
                after += stopped;
                gradient(j, x, gr);
            });
    }
    std::size_t calls = 0;
    korva::Options o;
    o.line_search = korva::LineSearch::Monotone;
    o.observer = [&](const korva::Progress &q) {
        after += stopped;
        stopped = calls++ == last_phase1;
        EXPECT_TRUE(q.phase1 || !stopped);
        return stopped ? korva::Control::Stop : korva::Control::Continue;
    };
    korva::Result r = korva::solve(p, o);
    EXPECT_EQ(r.status, korva::Status::Stopped);
    EXPECT_EQ(calls, last_phase1 + 1);
    EXPECT_EQ(after, 0) << "callbacks after the stop";
    EXPECT_FALSE(r.has_point());
}

// Counts the engine cannot number are refused when they are added, and the
// group is left as it was.
TEST(ModernProblem, GroupsRefuseCountsBeyondIntMax)
{
    korva::Problem p(1);
    korva::FunctionGroup &obj = p.objectives();
    EXPECT_THROW(obj.add_functions(SIZE_MAX), std::length_error);
    EXPECT_EQ(obj.size(), 0u);
    obj.add_functions(2);
    EXPECT_THROW(obj.add_functions(SIZE_MAX), std::length_error);
    EXPECT_THROW(obj.add_functions(std::size_t(INT_MAX) - 1), std::length_error);
    EXPECT_THROW(obj.add_set(SIZE_MAX - 1), std::length_error);
    EXPECT_EQ(obj.size(), 2u);
    obj.add_functions(std::size_t(INT_MAX) - 3).add_set(1);
    EXPECT_EQ(obj.size(), std::size_t(INT_MAX));
    EXPECT_THROW(obj.add_set(1), std::length_error);
    EXPECT_THROW(p.linear_inequalities().add_set(std::size_t(INT_MAX) + 1), std::length_error);
}

// ------------------------------------------------------------ exceptions

// Makes one callback throw at its n-th call and counts every call of user
// code after that.
struct trap {
    std::string where;
    int at = 1;
    int calls = 0;
    bool fired = false;
    int after = 0;

    void enter(const std::string &who)
    {
        if (fired) {
            ++after;
            return;
        }
        if (who == where && ++calls == at) {
            fired = true;
            if (who == "objective gradient") throw 42;
            throw std::runtime_error("failure in " + who);
        }
    }
};

// cb2 on the disc with every callback going through the trap; the
// objectives in vector form when asked, without gradients when asked.
korva::Problem trapped_problem(trap &t, bool vector_objectives, bool objective_gradients)
{
    korva::Problem p(2);
    auto &obj = p.objectives().add_functions(3);
    if (vector_objectives)
        obj.set_values([&t](const korva::Point &x, korva::Span<double> out) {
            t.enter("objective values");
            for (std::size_t j = 0; j < 3; ++j) out[j] = cb2_value(j, x.data());
        });
    else
        obj.set_value([&t](std::size_t j, const korva::Point &x) {
            t.enter("objective value");
            return cb2_value(j, x.data());
        });
    if (objective_gradients)
        obj.set_gradient([&t](std::size_t j, const korva::Point &x, korva::Span<double> g) {
            t.enter("objective gradient");
            cb2_gradient(j, x.data(), g.data());
        });
    p.nonlinear_inequalities()
        .add_functions(1)
        .set_value([&t](std::size_t, const korva::Point &x) {
            t.enter("constraint value");
            return disc_value(x.data());
        })
        .set_gradient([&t](std::size_t, const korva::Point &x, korva::Span<double> g) {
            t.enter("constraint gradient");
            g[0] = 2.0 * x[0];
            g[1] = 2.0 * x[1];
        });
    p.set_start({1.0, -0.1});
    return p;
}

TEST(ModernFailures, ExceptionsLeaveSolveAndNoUserCodeRunsAfterThem)
{
    struct failure_case {
        const char *where;
        int at;
        bool vector_objectives, objective_gradients;
    };
    const failure_case cases[] = {
        {"objective value", 1, false, true},     // at the starting point
        {"objective value", 12, false, true},    // in a line search
        {"objective values", 4, true, true},
        {"objective value", 9, false, false},    // inside a difference gradient
        {"objective values", 3, true, false},
        {"objective gradient", 5, false, true},  // throws an int
        {"constraint value", 1, false, true},
        {"constraint value", 6, false, true},
        {"constraint gradient", 2, false, true},
        {"observer", 2, false, true},
        {"output", 2, false, true},
    };
    for (const failure_case &fc : cases) {
        SCOPED_TRACE(std::string(fc.where) + " at call " + std::to_string(fc.at));
        trap t{fc.where, fc.at};
        korva::Problem p = trapped_problem(t, fc.vector_objectives, fc.objective_gradients);
        korva::Options o;
        o.observer = [&t](const korva::Progress &) {
            t.enter("observer");
            return korva::Control::Continue;
        };
        o.print_level = 3;  // enough text for the output function to be called during the solve
        o.output = [&t](std::string_view) { t.enter("output"); };
        try {
            korva::solve(p, o);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(e.what(), "failure in " + t.where);
        } catch (int v) {
            EXPECT_EQ(v, 42);
            EXPECT_EQ(t.where, "objective gradient");
        }
        EXPECT_TRUE(t.fired);
        EXPECT_EQ(t.after, 0) << "user code was called after the exception";
    }
}

// A solve after a failed one starts from scratch.
TEST(ModernFailures, SolveAfterAnExceptionIsUnaffected)
{
    trap none{"nowhere"};
    korva::Result before = korva::solve(trapped_problem(none, false, true));
    trap t{"constraint gradient", 3};
    EXPECT_THROW(korva::solve(trapped_problem(t, false, true)), std::runtime_error);
    korva::Result after = korva::solve(trapped_problem(none, false, true));
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.x, after.x);
    EXPECT_EQ(before.iterations, after.iterations);
}

// An unwritten gradient entry never reaches the solve as a stale value.
TEST(ModernFailures, UnwrittenGradientEntryEndsTheSolveAsNotFinite)
{
    korva::Problem p = cb2_on_disc();
    p.objectives().set_gradient([](std::size_t j, const korva::Point &x, korva::Span<double> g) {
        double full[2];
        cb2_gradient(j, x.data(), full);
        g[0] = full[0];  // g[1] forgotten
    });
    korva::Result r = korva::solve(p);
    EXPECT_EQ(r.status, korva::Status::NotFinite);
}

// Running out of memory ends the solve with a status; the process goes on.
// The address-space limit cannot work under AddressSanitizer, which
// reserves its shadow memory up front.
#if defined(__SANITIZE_ADDRESS__)
#define KORVA_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_NO_ADDRESS_LIMIT 1
#endif
#endif

TEST(ModernFailures, ExhaustedMemoryIsAStatus)
{
#ifdef KORVA_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // One objective sum (x_i - 1)^2 in 3000 variables: the solve
            // needs a dense 3000 x 3000 Hessian (72 MB), far more than is
            // left under the limit.
            const std::size_t n = 3000;
            korva::Problem p(n);
            p.objectives()
                .add_functions(1)
                .set_value([](std::size_t, const korva::Point &x) {
                    double s = 0;
                    for (double v : x) s += (v - 1.0) * (v - 1.0);
                    return s;
                })
                .set_gradient([](std::size_t, const korva::Point &x, korva::Span<double> g) {
                    for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2.0 * (x[i] - 1.0);
                });
            long pages = 0;
            if (FILE *f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            rlimit lim{};
            lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + (24u << 20);
            setrlimit(RLIMIT_AS, &lim);
            korva::Result r = korva::solve(p);
            std::exit(r.status == korva::Status::OutOfMemory && !r.has_point() ? 0
                                                                                : 10 + static_cast<int>(r.status));
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
