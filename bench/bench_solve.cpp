// Solve benchmark over the published test problems: per problem the
// iterations, evaluation counts, time per iteration and the time the
// library spends outside the problem's callbacks.
//
// Usage: bench_solve [min_seconds_per_problem]   (default 0.05)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The test-problem table and the run harness are shared with the tests.
#include <cmath>

#include "capture.h"
#include "harness.h"
#include "problems.h"

namespace {

struct totals {
    int problems = 0, solved = 0;
    long iterations = 0;
    double seconds = 0.0, library_seconds = 0.0;
};

void bench_table(const char *title, const std::vector<test_problem> &table, double min_seconds,
                 totals &tot)
{
    printf("\n%s\n", title);
    printf("%-15s %4s %6s %5s %7s %7s %7s %11s %11s %11s %6s %18s\n", "problem", "mode", "inform",
           "iter", "nobjf", "nconf", "ngrad", "us/solve", "us/iter", "lib us/it", "lib %",
           "objective");
    run_options opt;
    opt.check = false;  // feasibility checks would count as library time
    for (const test_problem &p : table) {
        int mode = p.absval ? 101 : 100;
        run_result first = run_problem(p, mode, opt);
        // Repeat the identical solve, output neither captured nor recounted,
        // until enough time has passed; the fastest repetition is reported.
        run_options again = opt;
        again.capture = false;
        again.recount = false;
        double best = first.seconds, best_cb = first.callback_seconds, spent = first.seconds;
        int reps = 1;
        while (spent < min_seconds && reps < 100000) {
            run_result r = run_problem(p, mode, again);
            spent += r.seconds;
            ++reps;
            if (r.seconds < best) {
                best = r.seconds;
                best_cb = r.callback_seconds;
            }
        }
        double lib = std::max(0.0, best - best_cb);
        int it = std::max(first.iterations, 1);
        printf("%-15s %4d %6d %5d %7ld %7ld %7ld %11.2f %11.3f %11.3f %6.1f %18.10g%s\n", p.name,
               mode, first.inform, first.iterations, first.nobjfun, first.nconfun,
               first.nobjgrad + first.ncongrad, best * 1e6, best * 1e6 / it, lib * 1e6 / it,
               best > 0.0 ? 100.0 * lib / best : 0.0, first.fmax,
               first.inform == 0 && std::fabs(first.fmax - p.fstar) <= p.ftol ? "" : "  (not solved)");
        ++tot.problems;
        if (first.inform == 0 && std::fabs(first.fmax - p.fstar) <= p.ftol) ++tot.solved;
        tot.iterations += first.iterations;
        tot.seconds += best;
        tot.library_seconds += lib;
    }
}

} // namespace

int main(int argc, char **argv)
{
    double min_seconds = argc > 1 ? std::atof(argv[1]) : 0.05;
    totals tot;
    printf("Solve benchmark: mode 100 (101 for absolute-value problems), eps per problem, "
           "print level 0.\n"
           "nobjf/nconf/ngrad: objective, constraint and gradient callback calls of one solve.\n"
           "iter: as the final report prints it. us/solve: fastest of repeated solves;\n"
           "lib: time spent outside the problem's callbacks.\n");
    bench_table("Bounds and linear constraints", linear_problems(), min_seconds, tot);
    bench_table("Nonlinear constraints", nonlinear_problems(), min_seconds, tot);
    printf("\n%d problems, %d solved to the published optimum, %ld iterations in all, "
           "%.3f ms per pass over the tables (%.3f ms in the library)\n",
           tot.problems, tot.solved, tot.iterations, tot.seconds * 1e3,
           tot.library_seconds * 1e3);
    return 0;
}
