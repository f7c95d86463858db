// Sequentially related sets against ordinary declarations as the mesh grows.
//
// Solves the uniform approximation problem (cheb), the FIR filter (fir) and
// the peak-constrained FIR filter (fir_peak) of tests/support/mesh_problems
// with 10^2 .. 10^5 mesh points, once with the mesh declared as sets and once
// with every mesh point as an ordinary objective/constraint, and prints per
// solve:
//   iter      iterations of the main loop
//   grads     gradient callbacks in total
//   start     gradient callbacks at the starting point (every function once)
//   g/it      gradient callbacks per iteration after the start
//   rows/it   rows of the d0 subproblem per iteration, averaged: objective
//             rows (two per active objective point in the |.| mode) plus
//             constraint rows (one per active constraint mesh point); with
//             ordinary declarations every function gives its rows
//   rowsmax   the largest of them over the iterations
//   |Om| |Xi| average active-subset sizes (sets only)
//   fvals     function value callbacks (objectives + constraints)
//   time      wall-clock seconds of the korva call
//   err       |objective - LP reference on the same grid|
// A last block solves fir from h = 0, where the whole passband sits at the
// objective maximum: the first iteration then takes every passband point.
//
// "bench_sets exchange [m]" prints instead the table of sets against the
// same rows given as ordinary functions on m mesh points (default 5000), for
// a linear constraint set (tan), the same rows as a nonlinear set (tan_nl),
// a nonlinear constraint set (watson2), objective sets (cheb, fir) and a
// mix of an objective set with linear constraint sets (fir_peak), each with
// the classic method, the robust variant and the robust nonmonotone variant:
//   iter      iterations (phase 1 included)
//   +re       directions computed again within an iteration after a full
//             step rejected by mesh points outside the subsets (robust)
//   fvals     function value callbacks,  grads  gradient callbacks
//   time      wall-clock seconds
//   ratio     iterations of the sets / iterations of the rows
//   err       |objective - reference on the same grid|
//
// Usage: bench_sets [max_ordinary_mesh]   (default 100000)
//        bench_sets exchange [m]          (default 5000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>

#include "korva_internal.h"
#include "mesh_problems.h"

namespace {

void print_row(const mesh_problem &p, int m, const char *decl,
               const mesh_outcome &o, double ref, bool sets)
{
    char om[16] = "-", xi[16] = "-";
    if (sets) {
        std::snprintf(om, sizeof om, "%.1f", o.nomega_avg);
        std::snprintf(xi, sizeof xi, "%.1f", o.nxi_avg);
    }
    std::printf("%-9s %7d %-5s %6d %5d %8ld %7ld %8.1f %9.1f %7d %6s %6s %9ld "
                "%8.3f %9.2e\n",
                p.name.c_str(), m, decl, o.inform, o.iterations,
                o.obj_grads + o.con_grads, o.start_grads, o.grads_per_iter,
                o.qp_rows_per_iter, o.qp_rows_max, om, xi,
                o.obj_vals + o.con_vals, o.seconds,
                std::fabs(o.objective - ref));
    std::fflush(stdout);
}

void print_head()
{
    std::printf("%-9s %7s %-5s %6s %5s %8s %7s %8s %9s %7s %6s %6s %9s %8s %9s\n",
                "problem", "mesh", "decl", "inform", "iter", "grads", "start",
                "g/it", "rows/it", "rowsmax", "|Om|", "|Xi|", "fvals", "time",
                "err");
}

// Sets against rows with the three variants of the method.
int exchange_table(int m)
{
    // The middle digit of mode selects the line search: 0 monotone, 1
    // nonmonotone (-1: the problem's own).
    struct variant {
        const char *name;
        bool robust;
        int nonmono;
    };
    const variant variants[] = {{"classic", false, -1}, {"robust", true, 0},
                                {"robust-nm", true, 1}};
    mesh_problem (*problems[])(int) = {make_tan, make_tan_nonlinear, make_watson2,
                                       make_cheb, make_fir, make_fir_peak};
    std::printf("sets against the same rows as ordinary functions, %d mesh points\n", m);
    std::printf("%-9s %-9s %4s | %6s %5s %4s %9s %7s %8s %9s | %6s %5s %9s %7s %8s %9s | %6s\n",
                "problem", "variant", "mode", "inform", "iter", "+re", "fvals", "grads", "time", "err",
                "inform", "iter", "fvals", "grads", "time", "err", "ratio");
    std::printf("%-9s %-9s %4s | %53s | %48s |\n", "", "", "", "sets", "rows");
    for (auto make : problems) {
        for (const variant &v : variants) {
            mesh_problem p = make(m);
            if (v.nonmono >= 0) p.mode = p.mode / 100 * 100 + 10 * v.nonmono + p.mode % 10;
            mesh_reference ref = reference_for(p);
            double refv = ref.ok ? ref.value : NAN;
            mesh_outcome s = solve_mesh(p, true, 2000, 1e-10, 0, v.robust);
            int resolves = last_solve_state().count.exchange_resolves;
            mesh_outcome o = solve_mesh(p, false, 2000, 1e-10, 0, v.robust);
            std::printf("%-9s %-9s %4d | %6d %5d %4d %9ld %7ld %8.3f %9.2e | %6d %5d %9ld %7ld "
                        "%8.3f %9.2e | %6.2f\n",
                        p.name.c_str(), v.name, p.mode, s.inform, s.iterations, resolves,
                        s.obj_vals + s.con_vals, s.obj_grads + s.con_grads, s.seconds,
                        std::fabs(s.objective - refv), o.inform, o.iterations,
                        o.obj_vals + o.con_vals, o.obj_grads + o.con_grads, o.seconds,
                        std::fabs(o.objective - refv),
                        o.iterations > 0 ? (double)s.iterations / o.iterations : NAN);
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "exchange") == 0)
        return exchange_table(argc > 2 ? std::atoi(argv[2]) : 5000);
    int max_ordinary = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int sizes[] = {100, 1000, 10000, 100000};
    mesh_problem (*problems[])(int) = {make_cheb, make_fir, make_fir_peak};

    print_head();
    for (auto make : problems) {
        for (int m : sizes) {
            mesh_problem p = make(m);
            mesh_reference ref = reference_for(p);
            double refv = ref.ok ? ref.value : NAN;
            mesh_outcome s = solve_mesh(p, true);
            print_row(p, m, "sets", s, refv, true);
            if (m <= max_ordinary) {
                mesh_outcome o = solve_mesh(p, false);
                print_row(p, m, "ord", o, refv, false);
            }
        }
    }

    std::printf("\nfir started from h = 0 (flat passband error at the start):\n");
    print_head();
    for (int m : sizes) {
        mesh_problem p = make_fir(m);
        p.x0.assign(p.nparam, 0.0);
        mesh_reference ref = reference_for(p);
        mesh_outcome s = solve_mesh(p, true);
        print_row(p, m, "sets", s, ref.ok ? ref.value : NAN, true);
    }
    return 0;
}
