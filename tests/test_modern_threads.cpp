// Solves through the C++ interface in several threads at once, and a solve
// started from inside a callback of another: each must give, bit for bit,
// what it gives alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <korva/korva.hpp>

#include "classic_bridge.h"
#include "modern_fixtures.h"
#include "modern_tables.h"

namespace {

// One solve kept by value, so the same problem and options can be run first alone and then again
// from several threads; the name only labels a mismatch.
struct job {
    std::string name;
    korva::Problem problem;
    korva::Options options;
};

std::vector<job> jobs()
{
    std::vector<job> out;
    int k = 0;
    for (const classic::problem &p : classic::published_problems()) {
        // Vary the callback form and the gradients from problem to problem.
        callback_form form = k % 2 ? callback_form::vector : callback_form::per_index;
        // Form and gradients together repeat after six problems: number 0 is per-index with
        // differences, 1 vector with gradients, 3 vector with differences.
        bool gradients = k % 3 != 0;
        ++k;
        // k has already moved on, so with two modes the first problem takes modes[1] and the
        // second modes[0]; the list must not be empty, as the remainder divides by its size.
        classic::settings s{.mode = p.modes[k % p.modes.size()]};
        out.push_back({p.name, modern_problem(p, form, gradients), modern_options(p, s)});
    }
    for (const classic::problem &p : classic::mesh_problems(30)) {
        classic::settings s{.mode = p.modes.front()};
        out.push_back({p.name, modern_problem(p, callback_form::per_index), modern_options(p, s)});
    }
    return out;
}

TEST(ModernThreads, ConcurrentSolvesEqualSoloSolves)
{
    const std::vector<job> all = jobs();
    std::vector<korva::Result> solo;
    // The references are solved one after another before any thread starts, and solo[k] belongs to
    // all[k].
    for (const job &j : all) solo.push_back(korva::solve(j.problem, j.options));

    constexpr int threads = 4, rounds = 12;
    std::atomic<int> mismatches{0}, solves{0};
    // One slot per thread, so the strings need no lock.
    std::vector<std::string> first_mismatch(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        pool.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // With 10 jobs the four threads would start at 0, 2, 5 and 7, so different jobs
                // overlap, and threads may also solve the same shared Problem object at once.
                for (std::size_t i = 0; i < all.size(); ++i) {
                    // Each thread walks the jobs from another place.
                    std::size_t k = (i + static_cast<std::size_t>(t) * all.size() / threads) % all.size();
                    korva::Result res = korva::solve(all[k].problem, all[k].options);
                    ++solves;
                    if (!same_result(res, solo[k])) {
                        // The increment yields the old count, so just one thread ever sees 0 and
                        // records a name.
                        if (mismatches++ == 0) first_mismatch[t] = all[k].name;
                    }
                }
            }
        });
    }
    // The slots may be read only after the joins.
    for (std::thread &th : pool) th.join();
    EXPECT_EQ(solves.load(), threads * rounds * static_cast<int>(all.size()));
    std::string names;
    for (const std::string &s : first_mismatch) names += s + " ";
    EXPECT_EQ(mismatches.load(), 0) << "first differing problems: " << names;
}

// Each concurrent solve reports to its own sink; the texts are not mixed.
TEST(ModernThreads, ConcurrentReportsStayApart)
{
    korva::Options o;
    o.print_level = 2;
    std::ostringstream alone;
    o.output = alone;
    korva::solve(cb2_on_disc(), o);
    // An empty reference would let the comparisons below pass without any report text.
    ASSERT_FALSE(alone.str().empty());

    constexpr int threads = 4;
    std::vector<std::string> texts(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < 10; ++r) {
                korva::Options mine;
                mine.print_level = 2;
                std::string text;
                mine.output = [&text](std::string_view s) { text.append(s); };
                korva::solve(cb2_on_disc(), mine);
                if (r == 0 || text != texts[t]) texts[t] = text;
            }
        });
    for (std::thread &th : pool) th.join();
    for (const std::string &s : texts) EXPECT_EQ(s, alone.str());
}

// A callback may run a solve of its own; the outer solve is unaffected.
TEST(ModernThreads, NestedSolveInsideACallback)
{
    korva::Result plain = korva::solve(cb2_on_disc());
    korva::Result inner_alone = korva::solve(cb2_on_disc(2.0, 2.0));
    int nested = 0;
    bool inner_same = true;
    korva::Problem p = cb2_on_disc();
    // Fetched before set_value replaces it, so the wrapper forwards to the original function and
    // not to itself.
    auto value = p.objectives().value_function();
    p.objectives().set_value([&, value](std::size_t j, const korva::Point &x) {
        // The inner solve builds its own problem without this wrapper, so the nesting stops at one
        // level.
        if (nested < 3) {
            ++nested;
            inner_same = inner_same && same_result(korva::solve(cb2_on_disc(2.0, 2.0)), inner_alone);
        }
        return value(j, x);
    });
    korva::Result outer = korva::solve(p);
    // Shows that the inner solves really ran.
    EXPECT_EQ(nested, 3);
    EXPECT_TRUE(inner_same);
    EXPECT_EQ(outer.x, plain.x);
    EXPECT_EQ(outer.iterations, plain.iterations);
}

} // namespace
