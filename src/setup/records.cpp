// Allocators, record arrays, numeric helpers and release routines.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korva_internal.h"

// The print routines below take outfile, and signed_penalty takes nineq, from this global rather
// than from an argument, so both fields must be set before those routines run.
solver_state_rec solver_state;

// Exported tunables.
KORVA_API double objeps = -1.0;
KORVA_API double objrep = -1.0;
KORVA_API double gLgeps = -1.0;
KORVA_API int x_is_new = 1;

// Every allocation of the library goes through this pointer; tests replace it
// to exercise the out-of-memory path.
void *(*korva_calloc)(size_t, size_t) = calloc;

// Ends the process, so the allocators below never return null and their callers need no check of
// their own.
[[noreturn]] static void alloc_failure(const char *msg)
{
    fputs(msg, stderr);
    fflush(stderr);
    exit(1);
}

// Vectors are indexed from 1 to n, so one element more is allocated for the unused index 0. A size
// of zero or less is raised to 1: n = 0 gives two elements, n = 3 gives four.
double *make_dv(int n)
{
    size_t len = n > 0 ? (size_t)n : 1;
    double *v = (double *)korva_calloc(len + 1, sizeof(double));
    if (v == nullptr) alloc_failure("Run-time error in make_dv");
    return v;
}

int *make_iv(int n)
{
    size_t len = n > 0 ? (size_t)n : 1;
    int *v = (int *)korva_calloc(len + 1, sizeof(int));
    if (v == nullptr) alloc_failure("Run-time error in make_iv");
    return v;
}

double **make_dm(int nrows, int ncols)
{
    size_t nr = nrows > 0 ? (size_t)nrows : 1;
    size_t nc = ncols > 0 ? (size_t)ncols : 1;
    double **A = (double **)korva_calloc(nr + 1, sizeof(double *));
    if (A == nullptr) alloc_failure("Run-time error in make_dm");
    for (size_t i = 1; i <= nr; i++) {
        A[i] = (double *)korva_calloc(nc + 1, sizeof(double));
        if (A[i] == nullptr) alloc_failure("Run-time error in make_dm");
    }
    return A;
}

void free_dv(double *v) { free(v); }
void free_iv(int *v) { free(v); }

// nrows must be the count given to make_dm, as the same rounding applies here: make_dm(0, 3)
// creates one row, and free_dm(0, A) releases that row.
void free_dm(int nrows, double **A)
{
    if (A == nullptr) return;
    int nr = nrows > 0 ? nrows : 1;
    for (int i = 1; i <= nr; i++) free(A[i]);
    free(A);
}

// Record arrays carry no allocation message of their own; running out of
// memory for them ends the process like the allocators do.
obj_rec *make_objs(int n, int nparam)
{
    size_t len = n > 0 ? (size_t)n : 1;
    obj_rec *o = (obj_rec *)korva_calloc(len + 1, sizeof(obj_rec));
    if (o == nullptr) alloc_failure("Run-time error in make_dv");
    // Only records 1 to n get a gradient, without the rounding up: for n = 0 the array exists but
    // holds no gradient, which matches the loop in free_objs.
    for (int j = 1; j <= n; j++) o[j].grad = make_dv(nparam);
    return o;
}

con_rec *make_cons(int n, int nparam)
{
    size_t len = n > 0 ? (size_t)n : 1;
    con_rec *c = (con_rec *)korva_calloc(len + 1, sizeof(con_rec));
    if (c == nullptr) alloc_failure("Run-time error in make_dv");
    for (int j = 1; j <= n; j++) c[j].grad = make_dv(nparam);
    return c;
}

void free_objs(int n, obj_rec *o)
{
    if (o == nullptr) return;
    for (int j = 1; j <= n; j++) free_dv(o[j].grad);
    free(o);
}

void set_diag(int n, double a, double **A)
{
    for (int i = 1; i <= n; i++) {
        for (int j = 1; j <= n; j++) A[i][j] = 0.0;
        A[i][i] = a;
    }
}

double dot_dv(int n, const double *x, const double *y)
{
    double s = 0.0;
    for (int i = 1; i <= n; i++) s += x[i] * y[i];
    return s;
}

// y must not be the same array as x, because y[1] is stored before row 2 reads x[1].
void mat_vec(int m, int n, double **A, const double *x, double *y)
{
    for (int i = 1; i <= m; i++) {
        double s = 0.0;
        for (int j = 1; j <= n; j++) s += A[i][j] * x[j];
        y[i] = s;
    }
}

// B needs m rows and columns. With m = n + 1 the copy gains a zero last row and column, corner
// included; with m = n it is a plain copy.
void copy_pad_dm(int n, int m, double **A, double **B)
{
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++) B[i][j] = A[i][j];
    if (m > n) {
        for (int k = 1; k <= m; k++) {
            B[m][k] = 0.0;
            B[k][m] = 0.0;
        }
    }
}

double *column_dv(int col, double **A, int n)
{
    double *v = make_dv(n);
    for (int i = 1; i <= n; i++) v[i] = A[i][col];
    return v;
}

// A[r][c] goes to index (c - 1) * nrows + r - 1, counted from 0: with nrows = 3, A[2][3] lands at
// 7. The caller releases the result with free_flat.
double *flat_colmajor(int ncols, double **A, int nrows)
{
    long len = (long)nrows * (long)ncols;
    double *a = (double *)korva_calloc(len > 0 ? (size_t)len : 1, sizeof(double));
    if (a == nullptr) alloc_failure("Run-time error in make_dv");
    for (int c = 1; c <= ncols; c++)
        for (int r = 1; r <= nrows; r++) a[(long)(c - 1) * nrows + (r - 1)] = A[r][c];
    return a;
}

void free_flat(double *a) { free(a); }

// In both job codes 10 means values only, 12 values and gradients, 20 neither, and other codes
// gradients only. Scaling overwrites the records in place, so a second call with the same
// scale_job applies hsign again.
void signed_penalty(int nparam, int neqn, const double *hsign, double *psum,
                    const double *P, con_rec *cs, int scale_job, int sum_job,
                    double *gp)
{
    int nineq = solver_state.nineq;
    int sum_values = (sum_job == 10 || sum_job == 12);
    int scale_values = (scale_job == 10 || scale_job == 12);
    int scale_grads = (scale_job != 10 && scale_job != 20);
    // 1. start the sum
    if (sum_values) *psum = 0.0;
    // 2. values, sum and gradients of each equality
    for (int i = 1; i <= neqn; i++) {
        con_rec *r = &cs[nineq + i];
        if (scale_values) r->value = hsign[i] * r->value;
        // The value is already scaled here if scale_job asked for it: hsign -1, P 2 and a value of
        // 3 add -6 to the sum.
        if (sum_values) *psum += P[i] * r->value;
        if (scale_grads)
            for (int j = 1; j <= nparam; j++) r->grad[j] = hsign[i] * r->grad[j];
    }
    // 3. gradient of the penalty sum
    if (sum_job != 10 && sum_job != 20 && nparam >= 1) {
        for (int j = 1; j <= nparam; j++) gp[j] = 0.0;
        for (int j = 1; j <= nparam; j++)
            for (int i = 1; i <= neqn; i++) gp[j] += P[i] * cs[nineq + i].grad[j];
    }
}

void free_problem(int nparam, int ncon, var_rec *vars, double *hsign,
                  int *ph1_map, int *con_list, con_rec *cs)
{
    (void)nparam;
    free_dv(vars->x);
    free_dv(vars->xlow);
    free_dv(vars->xupp);
    free_dv(vars->mult);
    // The var_rec itself is not released, so its pointers are cleared to keep them from referring
    // to freed memory.
    vars->x = vars->xlow = vars->xupp = vars->mult = nullptr;
    free_dv(hsign);
    free_iv(ph1_map);
    free_iv(con_list);
    if (cs != nullptr) {
        for (int k = 1; k <= ncon; k++) free_dv(cs[k].grad);
        free(cs);
    }
}

// first_fmt must take a string and a double, cont_fmt a single double. An empty vector prints
// nothing, not even its label.
void print_vec(const char *first_fmt, const char *label, const char *cont_fmt,
               int n, const double *v)
{
    if (n < 1) return;
    fprintf(solver_state.outfile, first_fmt, label, v[1]);
    for (int i = 2; i <= n; i++) fprintf(solver_state.outfile, cont_fmt, v[i]);
}

void print_dvec(const char *label, int n, const double *v)
{
    print_vec("\t\t\t %s\t %22.14e\n", label, " \t\t\t\t\t\t %22.14e\n", n, v);
}

void print_ivec(const char *tag, int index, int n, const double *v)
{
    if (n < 1) return;
    fprintf(solver_state.outfile, "\t\t\t %8s %5d %1s\t %22.14e\n", tag, index, ")", v[1]);
    for (int i = 2; i <= n; i++) fprintf(solver_state.outfile, "\t\t\t\t\t\t %22.14e\n", v[i]);
}

void print_scalar(const char *label, double value)
{
    fprintf(solver_state.outfile, "\t\t\t %s\t %22.14e\n", label, value);
}
