// Dense convex QP solver: time per solve for n = 10, 50, 100, 200 with
// m = n inequality rows and finite bounds on every variable, the time of the
// factorisation alone, and their growth with n. After the Google Benchmark
// runs a table gives the growth exponents between consecutive sizes and the
// cost per active-set change, (solve - factorisation) / selections, where
// selections is the number of constraints the solve selected for addition.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "qp_core.h"
#include "qp_solve.h"

namespace {

const double epsmac = 4.440892098500626e-16;
const int sizes[] = {10, 50, 100, 200};

// min 1/2 x'Gx + d'x with G = B'B/n + I, rows a_j'x + c_j >= 0 that hold at
// x = 0 with slack in (0, 1), bounds -1 <= x <= 1, and d such that the
// unconstrained minimiser lies well outside: a good part of the rows and
// bounds is active at the solution.
struct bench_problem {
    int n, m, ldr, nmults, ldwork, liwork;
    std::vector<double> G, d, A, c, lo, hi, x, lam, dwork;
    std::vector<int> iwork;
};

bench_problem make_bench_problem(int n)
{
    std::mt19937_64 rng(12345u + n);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    bench_problem p;
    p.n = n;
    p.m = n;
    p.ldr = n;
    p.G.assign((std::size_t)n * n, 0.0);
    std::vector<double> B((std::size_t)n * n);
    for (double &b : B) b = u(rng);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double s = 0;
            for (int k = 0; k < n; k++) s += B[k + (std::size_t)i * n] * B[k + (std::size_t)j * n];
            p.G[i + (std::size_t)j * n] = s / n + (i == j ? 1.0 : 0.0);
        }
    std::vector<double> xu(n);
    for (double &v : xu) v = 3.0 * u(rng);
    p.d.assign(n, 0.0);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) p.d[i] -= p.G[i + (std::size_t)j * n] * xu[j];
    p.A.resize((std::size_t)n * n);
    for (double &a : p.A) a = u(rng);
    p.c.resize(n);
    for (double &c : p.c) c = 0.5 * (u(rng) + 1.0);
    p.lo.assign(n, -1.0);
    p.hi.assign(n, 1.0);
    p.nmults = p.m + 2 * n;
    p.ldwork = (3 * n * n) / 2 + 10 * n + p.m + p.ldr + 1;
    p.liwork = n;
    p.x.assign(n, 0.0);
    p.lam.assign(p.nmults, 0.0);
    p.dwork.assign(p.ldwork, 0.0);
    p.iwork.assign(n, 0);
    return p;
}

int solve(bench_problem &p)
{
    int status = -1, meq = 0;
    double tol = epsmac;
    p.iwork[0] = 1;
    qp_solve(&p.m, &meq, &p.ldr, &p.n, &p.n, &p.nmults, p.G.data(), p.d.data(), p.A.data(),
             p.c.data(), p.lo.data(), p.hi.data(), p.x.data(), p.lam.data(), &status,
             p.dwork.data(), &p.ldwork, p.iwork.data(), &p.liwork, &tol);
    return status;
}

// Number of constraints the solve selects for addition: the smallest
// iteration limit with which the core still succeeds, less one (the
// iteration counter starts at 1).
int selections(bench_problem &p)
{
    std::vector<double> negcst(p.m);
    for (int j = 0; j < p.m; j++) negcst[j] = -p.c[j];
    auto ok_with = [&](int itmax) {
        int nactive = 0, status = -1;
        qp_core(p.n, p.m, 0, p.ldr, p.n, p.A.data(), negcst.data(), p.d.data(), p.G.data(),
                p.lo.data(), p.hi.data(), p.x.data(), &nactive, p.iwork.data(), itmax, epsmac,
                &status, p.dwork.data() + p.ldr);
        return status == 0;
    };
    int lo = 1, hi = 40 * (p.m + p.n);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (ok_with(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

void BM_qp_solve(benchmark::State &state)
{
    bench_problem p = make_bench_problem((int)state.range(0));
    int status = solve(p);
    if (status != qp_ok) {
        state.SkipWithError("solve failed");
        return;
    }
    int nactive = 0;
    for (double l : p.lam)
        if (l != 0.0) nactive++;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solve(p));
        benchmark::ClobberMemory();
    }
    state.counters["active"] = nactive;
    state.counters["selections"] = selections(p);
    state.SetComplexityN(state.range(0));
}

void BM_qp_factor(benchmark::State &state)
{
    bench_problem p = make_bench_problem((int)state.range(0));
    qp_space s{};
    s.n = p.n;
    s.ldq = p.n;
    s.qmat = p.G.data();
    s.tol = epsmac;
    qp_layout(s, p.dwork.data() + p.ldr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qp_factor(s));
        qp_restore(s);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_qp_solve)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oNCubed);
BENCHMARK(BM_qp_factor)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oNCubed);

// Keeps the per-iteration real time (microseconds) and the counters of each
// plain run while printing the usual console output.
struct table_reporter : benchmark::ConsoleReporter {
    struct entry {
        double us = 0, active = 0, selections = 0;
    };
    std::map<std::string, std::map<int, entry>> runs;

    explicit table_reporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &r : reports) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            std::string name = r.benchmark_name();
            std::size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            int n = std::stoi(name.substr(slash + 1));
            entry e;
            e.us = r.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto a = r.counters.find("active");
            if (a != r.counters.end()) e.active = a->second.value;
            auto s = r.counters.find("selections");
            if (s != r.counters.end()) e.selections = s->second.value;
            runs[name.substr(0, slash)][n] = e;
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // colours only on a terminal
    table_reporter rep(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                              : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();

    auto &sv = rep.runs["BM_qp_solve"];
    auto &fv = rep.runs["BM_qp_factor"];
    if (sv.empty() || fv.empty()) return 0;
    std::printf("\nDense QP, m = n inequality rows, bounds on every variable\n");
    std::printf("%5s %12s %12s %7s %10s %14s %8s %8s %8s\n", "n", "solve [us]", "factor [us]",
                "active", "selections", "per change[us]", "p solve", "p factor", "p change");
    int prev = 0;
    for (int n : sizes) {
        if (!sv.count(n) || !fv.count(n)) continue;
        const auto &s = sv[n];
        const auto &f = fv[n];
        double change = s.selections > 0 ? (s.us - f.us) / s.selections : 0.0;
        std::printf("%5d %12.2f %12.2f %7.0f %10.0f %14.3f", n, s.us, f.us, s.active, s.selections,
                    change);
        if (prev > 0) {
            // growth exponents p with time ~ n^p between consecutive sizes
            const auto &s0 = sv[prev];
            const auto &f0 = fv[prev];
            double c0 = s0.selections > 0 ? (s0.us - f0.us) / s0.selections : 0.0;
            double lr = std::log((double)n / prev);
            std::printf(" %8.2f %8.2f %8.2f", std::log(s.us / s0.us) / lr,
                        std::log(f.us / f0.us) / lr,
                        c0 > 0 && change > 0 ? std::log(change / c0) / lr : 0.0);
        }
        std::printf("\n");
        prev = n;
    }
    return 0;
}
