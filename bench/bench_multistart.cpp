// Multistart on the published tables: every problem solved once from its
// published start and by korva::multistart, side by side.
//
//   bench_multistart [starts [threads]]   the table (default 16 starts, 2 threads)
//   bench_multistart --time [starts]      wall time of the whole table's
//                                         multistarts on 1 and 2 threads
//
// A solve "finds" the optimum when it ends with Status::Success within the
// table's tolerance of the published value. The table marks the problems
// multistart finds and the single solve does not ("gained") and the reverse
// ("LOST"), and a multistart that ends below the published value at a
// point feasible within 1e-6 ("lower": the published point is a local
// minimum); the violation column is the largest violation of a bound or
// constraint at multistart's point, evaluated by this program.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <korva/multistart.hpp>

#include "global_tables.h"
#include "modern_tables.h"

namespace {

struct entry {
    classic::known_problem k;
    korva::Problem problem;
    korva::Options options;
};

std::vector<entry> table()
{
    std::vector<entry> out;
    for (classic::known_problem &k : classic::all_known_problems()) {
        korva::Problem p = modern_problem(k.p, callback_form::per_index);
        korva::Options o = modern_options(k.p, classic::settings{.mode = k.p.modes.front()});
        o.output = korva::Sink::discard();
        out.push_back({std::move(k), std::move(p), o});
    }
    return out;
}

bool finds(const entry &e, const korva::Result &r)
{
    return r.ok() && std::fabs(r.max_objective(e.options.objective == korva::ObjectiveKind::MaxAbs) -
                               e.k.fstar) <= e.k.ftol;
}

// Largest violation of a bound or constraint at x, evaluated here.
double violation(const entry &e, const std::vector<double> &x)
{
    if (x.empty()) return korva::infinity;
    const classic::problem &p = e.k.p;
    double v = 0.0;
    for (int i = 0; i < p.nparam; ++i)
        v = std::fmax(v, std::fmax(p.xlow[i] - x[i], x[i] - p.xupp[i]));
    for (int j = 1; j <= p.ncon(); ++j) {
        double c;
        p.confun(p.nparam, j, const_cast<double *>(x.data()), &c, p.userdata());
        v = std::fmax(v, j > p.nineq_expanded() ? std::fabs(c) : c);
    }
    return v;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run_table(std::size_t starts, unsigned threads)
{
    const std::vector<entry> all = table();
    korva::MultistartOptions m;
    m.starts = starts;
    m.seed = 1;
    m.threads = threads;
    std::printf("%-14s %-16s %-22s %-4s %-22s %-4s %9s %6s %6s %5s  %s\n", "problem", "table",
                "single F", "st", "multistart F", "st", "violation", "solves", "skips", "sols", "");
    int single_found = 0, multi_found = 0;
    std::vector<std::string> gained, lost, lower, neither;
    for (const entry &e : all) {
        const bool abs = e.options.objective == korva::ObjectiveKind::MaxAbs;
        korva::Result s = korva::solve(e.problem, e.options);
        korva::MultistartResult r = korva::multistart(e.problem, e.options, m);
        const bool fs = finds(e, s), fm = finds(e, r.best);
        const double viol = violation(e, r.best.x);
        const bool below = r.best.ok() && r.best.max_objective(abs) < e.k.fstar - e.k.ftol &&
                           viol <= 1e-6;
        single_found += fs;
        multi_found += fm || below;
        const char *mark = "";
        if (below) {
            mark = "lower";
            lower.push_back(e.k.p.name);
        } else if (fm && !fs) {
            mark = "gained";
            gained.push_back(e.k.p.name);
        } else if (!fs && !fm) {
            neither.push_back(e.k.p.name);
        } else if (fs && !fm) {
            mark = "LOST";
            lost.push_back(e.k.p.name);
        }
        std::printf("%-14s %-16s %22.14e %-4d %22.14e %-4d %9.1e %6zu %6zu %5zu  %s\n",
                    e.k.p.name.c_str(), e.k.table.c_str(), s.max_objective(abs),
                    static_cast<int>(s.status), r.best.max_objective(abs),
                    static_cast<int>(r.best.status), viol, r.solves, r.skipped,
                    r.solutions.size(), mark);
    }
    std::printf("\n%zu problems, %zu starts (seed 1), %u threads: the single solve finds %d "
                "optima, multistart %d (or a lower feasible point)\n",
                all.size(), starts, threads, single_found, multi_found);
    std::printf("gained:");
    for (const std::string &n : gained) std::printf(" %s", n.c_str());
    std::printf("\nlower than the published optimum:");
    for (const std::string &n : lower) std::printf(" %s", n.c_str());
    std::printf("\nfound by neither:");
    for (const std::string &n : neither) std::printf(" %s", n.c_str());
    std::printf("\nlost:");
    for (const std::string &n : lost) std::printf(" %s", n.c_str());
    std::printf("%s\n", lost.empty() ? " none" : "");
    return lost.empty() ? 0 : 1;
}

int run_timing(std::size_t starts)
{
    const std::vector<entry> all = table();
    korva::MultistartOptions m;
    m.starts = starts;
    m.seed = 1;
    double t1 = 0.0;
    for (unsigned threads : {1u, 2u}) {
        m.threads = threads;
        double best = 1e300, cpu = 0.0;
        for (int rep = 0; rep < 3; ++rep) {
            auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            std::size_t solves = 0;
            for (const entry &e : all) solves += korva::multistart(e.problem, e.options, m).solves;
            const double wall = seconds_since(t0);
            if (wall < best) {
                best = wall;
                cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            }
            if (rep == 0)
                std::printf("threads %u: %zu solves\n", threads, solves);
        }
        if (threads == 1) t1 = best;
        // The processor time of all threads: on a busy machine it shows
        // whether the threads got processors at all.
        std::printf("threads %u: best of 3 %.3f s (processor time %.3f s), speed-up %.2f\n",
                    threads, best, cpu, t1 / best);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--time") == 0)
        return run_timing(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16);
    const std::size_t starts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2;
    return run_table(starts, threads);
}
