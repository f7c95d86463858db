// Peak memory of a solve with one large objective set: the best uniform
// approximation of exp(t) on [-1, 1] by a polynomial of degree 4 (five
// variables), the mesh declared as one sequentially related set of m points,
// for m = 10^4, 10^5, 10^6. Each size runs in a child process of its own so
// that its peak resident set size (getrusage, ru_maxrss) is its own.
//
//     bench_memory            all three sizes
//     bench_memory M          one size
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korva.h"

namespace {

struct fit {
    std::vector<double> t;
};

void objfun(int nparam, int j, double *x, double *out, void *ud)
{
    double t = static_cast<fit *>(ud)->t[j - 1], p = 0.0;
    for (int i = nparam - 1; i >= 0; i--) p = p * t + x[i];
    *out = p - std::exp(t);
}

void objgrad(int nparam, int j, double *, double *grad, korva_fun, void *ud)
{
    double t = static_cast<fit *>(ud)->t[j - 1], ti = 1.0;
    for (int i = 0; i < nparam; i++) {
        grad[i] = ti;
        ti *= t;
    }
}

void confun(int, int, double *, double *out, void *) { *out = 0.0; }
void congrad(int nparam, int, double *, double *grad, korva_fun, void *)
{
    for (int i = 0; i < nparam; i++) grad[i] = 0.0;
}

long peak_kib()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int run(int m)
{
    const int n = 5;
    fit p;
    p.t.resize(m);
    for (int k = 0; k < m; k++) p.t[k] = -1.0 + 2.0 * k / (m - 1);
    long before = peak_kib();
    std::vector<double> x(n, 0.0), xl(n, -1e10), xu(n, 1e10), f(m), mult(n + m + 1);
    x[0] = 1.0; // a start off the plateau of equal values
    double g = 0.0;
    int nmesh = m, inform = -1;
    auto t0 = std::chrono::steady_clock::now();
    korva(n, 1, 1, 0, 0, 0, 0, 0, 0, &nmesh, 101, 0, 200, &inform, 1e10, 1e-10, 1e-8, 1e-8,
          xl.data(), xu.data(), x.data(), f.data(), &g, mult.data(), objfun, confun, objgrad,
          congrad, &p);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double err = 0.0;
    for (double v : f) err = std::fmax(err, std::fabs(v));
    long data_kib = (long)((sizeof(double) * (size_t)m * 3 + sizeof(double) * (n + m + 1)) / 1024);
    printf("%8d points: inform %d, max|f| %.6e, %.2f s, peak RSS %7.1f MB "
           "(before the solve %6.1f MB; the host's own arrays %5.1f MB)\n",
           m, inform, err, secs, peak_kib() / 1024.0, before / 1024.0, data_kib / 1024.0);
    fflush(stdout);
    return inform == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) return run(std::atoi(argv[1]));
    int status = 0;
    for (int m : {10000, 100000, 1000000}) {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) _exit(run(m));
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
    }
    return status;
}
