// Allocators, record arrays, numeric helpers and release routines.
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine_records.h"
#include "korva_engine.h"

// Exported tunables. x_is_new is written with relaxed atomic stores: solves
// may run in several threads at once, and the flag is one for the process.
KORVA_API double objeps = -1.0;
KORVA_API double objrep = -1.0;
KORVA_API double gLgeps = -1.0;
KORVA_API int x_is_new = 1;

void mark_new_point() { __atomic_store_n(&x_is_new, 1, __ATOMIC_RELAXED); }

static thread_local solve_state *running = nullptr;

solve_state *running_solve() { return running; }

solve_state *set_running_solve(solve_state *st)
{
    solve_state *prev = running;
    running = st;
    return prev;
}

bool stop_requested(const solve_state &st)
{
    const korva_hooks *h = st.set.hooks;
    return h != nullptr && h->stop_flag != nullptr && *h->stop_flag != 0;
}

// calloc's contract by malloc and a fill: the C library's calloc takes every
// block from its general free lists, while malloc first reuses the small
// blocks the solve before this one released, which makes the set-up of a
// short solve markedly cheaper.
// (The fill is a routine of its own: the compiler would turn malloc and a
// fill seen together back into calloc.)
__attribute__((noinline)) static void zero_fill(void *p, size_t bytes)
{
    std::memset(p, 0, bytes);
}

static void *zeroed_alloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    void *p = malloc(bytes);
    if (p != nullptr) zero_fill(p, bytes);
    return p;
}

// Every allocation of the library goes through this pointer; tests replace it
// to exercise the out-of-memory path.
void *(*korva_calloc)(size_t, size_t) = zeroed_alloc;

// ------------------------------------------------------------------ arena
// Each block carries a header that links it into the arena of the solve
// running on this thread, so that a solve ending on exhausted memory can
// release whatever it still holds. Outside a solve blocks are not linked.

struct block_hdr {
    block_hdr *prev;
    block_hdr *next;
};
static_assert(sizeof(block_hdr) == 2 * sizeof(void *), "payload stays 16-byte aligned");

static thread_local alloc_arena *current_arena = nullptr;

alloc_arena *enter_arena(alloc_arena *a)
{
    alloc_arena *prev = current_arena;
    a->head = nullptr;
    current_arena = a;
    return prev;
}

void leave_arena(alloc_arena *a, alloc_arena *prev)
{
    release_arena(a);
    current_arena = prev;
}

static void *block_alloc(size_t count, size_t size)
{
    if (size != 0 && count > (SIZE_MAX - sizeof(block_hdr)) / size) return nullptr;
    void *raw = korva_calloc(1, sizeof(block_hdr) + count * size);
    if (raw == nullptr) return nullptr;
    block_hdr *h = static_cast<block_hdr *>(raw);
    h->prev = nullptr;
    h->next = nullptr;
    if (current_arena != nullptr) {
        h->next = static_cast<block_hdr *>(current_arena->head);
        if (h->next != nullptr) h->next->prev = h;
        current_arena->head = h;
    }
    return h + 1;
}

static void block_free(void *p)
{
    if (p == nullptr) return;
    block_hdr *h = static_cast<block_hdr *>(p) - 1;
    if (current_arena != nullptr &&
        (h->prev != nullptr || current_arena->head == h)) {
        if (h->prev != nullptr) h->prev->next = h->next;
        else current_arena->head = h->next;
        if (h->next != nullptr) h->next->prev = h->prev;
    }
    free(h);
}

void release_arena(alloc_arena *a)
{
    block_hdr *h = static_cast<block_hdr *>(a->head);
    while (h != nullptr) {
        block_hdr *next = h->next;
        free(h);
        h = next;
    }
    a->head = nullptr;
}

// Exhausted memory unwinds to the entry of the solve (which releases the
// arena and returns its out-of-memory code). The library allocates only
// inside a solve; the process is never ended.
[[noreturn]] static void alloc_failure(const char *msg)
{
    throw alloc_error{msg};
}

double *make_dv(int n)
{
    size_t len = n > 0 ? (size_t)n : 1;
    double *v = (double *)block_alloc(len + 1, sizeof(double));
    if (v == nullptr) alloc_failure("Run-time error in make_dv");
    return v;
}

int *make_iv(int n)
{
    size_t len = n > 0 ? (size_t)n : 1;
    int *v = (int *)block_alloc(len + 1, sizeof(int));
    if (v == nullptr) alloc_failure("Run-time error in make_iv");
    return v;
}

double **make_dm(int nrows, int ncols)
{
    // One block: the row pointers, then the rows one after the other (each
    // with its unused element 0).
    size_t nr = nrows > 0 ? (size_t)nrows : 1;
    size_t nc = ncols > 0 ? (size_t)ncols : 1;
    static_assert(sizeof(double *) == sizeof(double), "row pointers take one slot each");
    double **A = nullptr;
    if (nc + 1 <= (SIZE_MAX / sizeof(double) - (nr + 1)) / nr)
        A = (double **)block_alloc(nr + 1 + nr * (nc + 1), sizeof(double));
    if (A == nullptr) alloc_failure("Run-time error in make_dm");
    double *rows = reinterpret_cast<double *>(A + nr + 1);
    for (size_t i = 1; i <= nr; i++) A[i] = rows + (i - 1) * (nc + 1);
    return A;
}

// Vector k of a group starts where the vectors before it end; each takes the
// length make_dv would give it (element 0 and at least one more).
template <class T>
static void make_group(int count, const int *len, T **const *out, const char *msg)
{
    size_t total = 0;
    for (int k = 0; k < count; k++) {
        size_t l = len[k] > 0 ? (size_t)len[k] : 1;
        if (l + 1 > SIZE_MAX / sizeof(T) - total) alloc_failure(msg);
        total += l + 1;
    }
    T *block = (T *)block_alloc(total, sizeof(T));
    if (block == nullptr) alloc_failure(msg);
    for (int k = 0; k < count; k++) {
        *out[k] = block;
        block += (len[k] > 0 ? (size_t)len[k] : 1) + 1;
    }
}

void make_dv_group(int count, const int *len, double **const *out)
{
    make_group(count, len, out, "Run-time error in make_dv");
}

void make_iv_group(int count, const int *len, int **const *out)
{
    make_group(count, len, out, "Run-time error in make_iv");
}

void free_dv(double *v) { block_free(v); }
void free_iv(int *v) { block_free(v); }

void free_dm(int nrows, double **A)
{
    if (A == nullptr) return;
    (void)nrows; // the rows live in the block of the row pointers
    block_free(A);
}

// Record arrays carry no allocation message of their own; running out of
// memory for them is reported like a vector's. The gradients of all records
// of an array share one block: gradient j is the 1-based vector at
// (j-1)*nparam in it, so a set of many mesh points costs each point its
// record and its nparam doubles, nothing more.
template <class Rec>
static Rec *make_records(int n, int nparam)
{
    size_t len = n > 0 ? (size_t)n : 1;
    Rec *r = (Rec *)block_alloc(len + 1, sizeof(Rec));
    if (r == nullptr) alloc_failure("Run-time error in make_dv");
    if (n > 0) {
        size_t np = nparam > 0 ? (size_t)nparam : 1;
        double *grads = (double *)block_alloc((size_t)n * np + 1, sizeof(double));
        if (grads == nullptr) {
            block_free(r);
            alloc_failure("Run-time error in make_dv");
        }
        for (int j = 1; j <= n; j++) r[j].grad = grads + (size_t)(j - 1) * np;
    }
    return r;
}

template <class Rec>
static void free_records(int n, Rec *r)
{
    if (r == nullptr) return;
    if (n > 0) block_free(r[1].grad);
    block_free(r);
}

obj_rec *make_objs(int n, int nparam) { return make_records<obj_rec>(n, nparam); }
con_rec *make_cons(int n, int nparam) { return make_records<con_rec>(n, nparam); }
void free_objs(int n, obj_rec *o) { free_records(n, o); }
void free_cons(int n, con_rec *c) { free_records(n, c); }

void start_hessian(const solve_state &st, int nparam, double **hess)
{
    set_diag(nparam, 1.0, hess);
    if (st.work.hess0 != nullptr)
        for (int i = 1; i <= nparam; i++) hess[i][i] = st.work.hess0[i];
}

void set_diag(int n, double a, double **A)
{
    for (int i = 1; i <= n; i++) {
        for (int j = 1; j <= n; j++) A[i][j] = 0.0;
        A[i][i] = a;
    }
}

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

double *flat_colmajor(int ncols, double **A, int nrows)
{
    long len = (long)nrows * (long)ncols;
    double *a = (double *)block_alloc(len > 0 ? (size_t)len : 1, sizeof(double));
    if (a == nullptr) alloc_failure("Run-time error in make_dv");
    for (int c = 1; c <= ncols; c++)
        for (int r = 1; r <= nrows; r++) a[(long)(c - 1) * nrows + (r - 1)] = A[r][c];
    return a;
}

void free_flat(double *a) { block_free(a); }

void signed_penalty(const solve_state &st, const dims &dm, problem_recs &pr, iterate &it,
                    int scale_job, int sum_job)
{
    // The sizes, records and penalty data by their short names: the sum is
    // the iterate's psf, its gradient the iterate's grdpsf.
    const int nparam = dm.nparam, neqn = dm.neqn;
    const double *const hsign = pr.hsign, *const P = it.P;
    con_rec *const cs = pr.cs;
    double *const psum = &it.psf, *const gp = it.grdpsf;
    int nineq = st.set.nineq;
    int sum_values = (sum_job == 10 || sum_job == 12);
    int scale_values = (scale_job == 10 || scale_job == 12);
    int scale_grads = (scale_job != 10 && scale_job != 20);
    // start the sum
    if (sum_values) *psum = 0.0;
    // values, sum and gradients of each equality
    for (int i = 1; i <= neqn; i++) {
        con_rec *r = &cs[nineq + i];
        if (scale_values) r->value = hsign[i] * r->value;
        if (sum_values) *psum += P[i] * r->value;
        if (scale_grads)
            for (int j = 1; j <= nparam; j++) r->grad[j] = hsign[i] * r->grad[j];
    }
    // gradient of the penalty sum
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
    free_dv(vars->x); // the bounds, the multipliers and hsign share its block
    vars->x = vars->xlow = vars->xupp = vars->mult = nullptr;
    (void)hsign;
    free_iv(ph1_map);
    free_iv(con_list);
    free_cons(ncon, cs);
}

void print_vec(solve_state &st, const char *first_fmt, const char *label, const char *cont_fmt,
               int n, const double *v)
{
    if (n < 1) return;
    fprintf(st.set.outfile, first_fmt, label, v[1]);
    for (int i = 2; i <= n; i++) fprintf(st.set.outfile, cont_fmt, v[i]);
}

void print_dvec(solve_state &st, const char *label, int n, const double *v)
{
    print_vec(st, "\t\t\t %s\t %22.14e\n", label, " \t\t\t\t\t\t %22.14e\n", n, v);
}

void print_ivec(solve_state &st, const char *tag, int index, int n, const double *v)
{
    if (n < 1) return;
    fprintf(st.set.outfile, "\t\t\t %8s %5d %1s\t %22.14e\n", tag, index, ")", v[1]);
    for (int i = 2; i <= n; i++) fprintf(st.set.outfile, "\t\t\t\t\t\t %22.14e\n", v[i]);
}

void print_scalar(solve_state &st, const char *label, double value)
{
    fprintf(st.set.outfile, "\t\t\t %s\t %22.14e\n", label, value);
}
