// Entry point, argument checking, records/helpers and the starting-point
// search, observed through korva's results and its exact output bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "korva_internal.h"

namespace {

// Checks korva both from outside and from within, mostly by exact comparison of numbers and
// printed text. The entry tests describe a call in call_args and pass it with a linear_problem to
// run, which presets the outputs, captures both streams and returns a call_result; the lin_
// callbacks reach the problem through the user pointer. Other tests call internal routines
// directly, and those that need solver settings first reset and fill the shared global
// solver_state. The finite-difference tests that emulate a running solve also register that state
// with set_running_solve and must clear it afterwards, because another test requires that no solve
// is registered.
const char *banner =
    "\n\n  KORVA Version 2.5d (Released February 1998) \n"
    "                 Korva constrained minimax optimiser\n"
    "           feasible sequential quadratic programming with\n"
    "          dense convex QP subproblems and damped BFGS updates\n"
    "              Copyright (c) The Korva developers\n";
// Used as the last stdout line of refused calls. It is expected even at print level 0, where the
// banner and the stderr messages are absent.
const char *inconsistent = "Error: Input parameters are not consistent.\n";
// Preset for output arrays. A later exact comparison with it shows that korva left an element
// alone, so it must be a value that no test problem produces.
const double sentinel = -12345.678;

// Linear functions: objective j is c_j . x, constraint k is a_k . x + b_k.
struct linear_problem {
    int nparam = 2;
    std::vector<std::vector<double>> obj;          // coefficients per objective
    std::vector<std::vector<double>> con;          // coefficients per constraint
    std::vector<double> con_b;                     // constants per constraint
    // Counts value evaluations, objectives and constraints together. The gradient callbacks leave
    // it unchanged.
    int calls = 0;
};

// Function numbers j start at 1 while the coefficient rows and x start at 0, hence the j - 1. The
// user pointer must be a linear_problem with at least j objective rows of n coefficients.
void lin_obj(int n, int j, double *x, double *out, void *ud)
{
    auto *p = static_cast<linear_problem *>(ud);
    p->calls++;
    double s = 0;
    for (int i = 0; i < n; i++) s += p->obj[j - 1][i] * x[i];
    *out = s;
}

// Same numbering as lin_obj, but the sum starts from the constant. With coefficients (1, 1),
// constant -2 and x = (0.5, 0.5) the result is -2 + 0.5 + 0.5 = -1, which is feasible since
// constraints are satisfied at values up to 0.
void lin_con(int n, int j, double *x, double *out, void *ud)
{
    auto *p = static_cast<linear_problem *>(ud);
    p->calls++;
    double s = p->con_b[j - 1];
    for (int i = 0; i < n; i++) s += p->con[j - 1][i] * x[i];
    *out = s;
}

// The gradient of a linear function is its coefficient row, so the point and the function pointer
// are left unnamed and unused.
void lin_objgrad(int n, int j, double *, double *g, korva_fun, void *ud)
{
    auto *p = static_cast<linear_problem *>(ud);
    for (int i = 0; i < n; i++) g[i] = p->obj[j - 1][i];
}

// The constant con_b drops out of the derivative, so only the coefficients are copied.
void lin_congrad(int n, int j, double *, double *g, korva_fun, void *ud)
{
    auto *p = static_cast<linear_problem *>(ud);
    for (int i = 0; i < n; i++) g[i] = p->con[j - 1][i];
}

// All sizes and options of one korva call; defaults describe a valid
// two-variable problem without objectives or constraints.
struct call_args {
    int nparam = 2, nf = 0, nfsip = 0, nnl = 0, nineq = 0, neqn = 0, neq = 0;
    int ncsrl = 0, ncsrn = 0;
    // One element even without mesh sets, so that data() has an element to point to. A null
    // pointer is passed only when null_nmesh asks for it.
    std::vector<int> nmesh{0};
    bool null_nmesh = false;
    int mode = 100, iprint = 1, maxiter = 100;
    double infbnd = 1e10, eps = 1e-8, eqtol = 1e-8, fdstep = 1e-8;
    // The default bounds lie beyond infbnd = 1e10, so they stand for unbounded variables. Tests
    // that change nparam and expect the call to be accepted must resize these three vectors too.
    std::vector<double> xlow{-1e20, -1e20}, xupp{1e20, 1e20}, x{0.5, 0.5};
};

struct call_result {
    // Preset to a value that none of the tests expects, so a call that fails to set inform is
    // noticed.
    int inform = -99;
    captured io;
    std::vector<double> x, f, g, mult;
};

// Takes the arguments by value and gives korva a separate copy of x, so the caller can still
// compare its own a.x with the returned point. nout is the length of f and g; mult gets three
// times as much. The default 8 leaves spare elements that must keep the sentinel.
call_result run(call_args a, linear_problem &p, size_t nout = 8)
{
    call_result r;
    r.x = a.x;
    r.f.assign(nout, sentinel);
    r.g.assign(nout, sentinel);
    r.mult.assign(3 * nout, sentinel);
    r.io = capture_streams([&] {
        korva(a.nparam, a.nf, a.nfsip, a.nnl, a.nineq, a.neqn, a.neq, a.ncsrl, a.ncsrn,
              a.null_nmesh ? nullptr : a.nmesh.data(), a.mode, a.iprint, a.maxiter, &r.inform, a.infbnd, a.eps,
              a.eqtol, a.fdstep, a.xlow.data(), a.xupp.data(), r.x.data(), r.f.data(),
              r.g.data(), r.mult.data(), lin_obj, lin_con, lin_objgrad, lin_congrad, &p);
    });
    return r;
}

// Builds the line from 2^-51, about 4.44e-16, which is the epsmac the tests expect the solver to
// determine. The text takes 60 characters, so the buffer is ample.
std::string epsmac_line()
{
    char buf[128];
    snprintf(buf, sizeof buf, "epsmac = %22.14e which is machine dependent.\n",
             std::ldexp(1.0, -51));
    return buf;
}

// ------------------------------------------------------------ argument errors

struct bad_case {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // edits a valid default call in place.
    void (*set)(call_args &);
    const char *err;   // expected stderr at print level 1
    bool eps_line;     // the epsmac line precedes the final line on stdout
    const char *last;  // final stdout line
};

// Each entry starts from the valid defaults and changes just what it names, plus whatever is
// needed to keep other checks quiet. Two expected messages mean that one value breaks two rules:
// nf = -1 is negative and also below nfsip = 0. The workspace_overflow entry sets nparam = 40000
// but leaves x and the bounds at two elements, so it relies on the sizes being refused before
// those arrays are read.
const bad_case bad_cases[] = {
    {"nparam_zero", [](call_args &a) { a.nparam = 0; },
     "nparam should be positive!                \n"
     "Must have nparam > number of linear equalities\n",
     false, inconsistent},
    {"nf_negative", [](call_args &a) { a.nf = -1; },
     "nf should not be negative!                \n"
     "nf should not be smaller than nfsip      \n",
     false, inconsistent},
    {"nineq_negative", [](call_args &a) { a.nineq = -1; },
     "nineq should not be negative!             \n"
     "ncsrl+ncsrn should not be larger than nineq\n",
     false, inconsistent},
    {"nineq_below_nnl", [](call_args &a) { a.nnl = 2; a.nineq = 1; },
     "nineq should be no smaller than nnl!     \n", false, inconsistent},
    {"neqn_negative", [](call_args &a) { a.neqn = -1; },
     "neqn should not be negative!              \n", false, inconsistent},
    {"neq_below_neqn", [](call_args &a) { a.neqn = 1; a.neq = 0; },
     "neq should not be smaller than neqn      \n", false, inconsistent},
    {"nf_below_nfsip",
     [](call_args &a) { a.nf = 1; a.nfsip = 2; a.nmesh = {3, 3}; },
     "nf should not be smaller than nfsip      \n", false, inconsistent},
    {"sets_exceed_nineq",
     [](call_args &a) { a.nnl = 1; a.nineq = 1; a.ncsrn = 1; a.ncsrl = 1; a.nmesh = {2, 2}; },
     "ncsrl+ncsrn should not be larger than nineq\n", false, inconsistent},
    {"too_many_linear_equalities", [](call_args &a) { a.neq = 2; },
     "Must have nparam > number of linear equalities\n", false, inconsistent},
    {"plevel_too_large", [](call_args &a) { a.iprint = 5; },
     "iprint mod 10 should be 0,1,2 or 3!       \n", false, inconsistent},
    {"eps_equal_epsmac", [](call_args &a) { a.eps = std::ldexp(1.0, -51); },
     "eps should be bigger than epsmac!         \n", true, inconsistent},
    {"mode_102", [](call_args &a) { a.mode = 102; },
     "mode is not properly specified!           \n", false, inconsistent},
    {"inverted_bounds", [](call_args &a) { a.xlow = {0, 2}; a.xupp = {1, 1}; },
     "", false, "lower bounds should be smaller than upper bounds\n"},
    {"null_nmesh", [](call_args &a) { a.nf = 1; a.nfsip = 1; a.null_nmesh = true; },
     "nmesh must not be a null pointer\n", false, inconsistent},
    {"zero_mesh_size", [](call_args &a) { a.nf = 1; a.nfsip = 1; a.nmesh = {0}; },
     "mesh sizes in nmesh should be positive!\n", false, inconsistent},
    // Set counts that do not fit their groups would put mesh points outside
    // them (record 0, the callers' arrays overrun); they are refused.
    {"nnl_negative", [](call_args &a) { a.nf = 1; a.nnl = -1; a.nineq = 1; },
     "nnl should not be negative!\n", false, inconsistent},
    {"set_count_negative", [](call_args &a) { a.nf = 1; a.nfsip = -1; },
     "nfsip, ncsrn and ncsrl should not be negative!\n", false, inconsistent},
    {"nonlinear_sets_exceed_nnl",
     [](call_args &a) { a.nf = 1; a.nineq = 1; a.ncsrn = 1; a.nmesh = {3}; },
     "ncsrn should not be larger than nnl\n", false, inconsistent},
    {"linear_sets_exceed_linear",
     [](call_args &a) { a.nf = 1; a.nnl = 1; a.nineq = 1; a.ncsrl = 1; a.nmesh = {3}; },
     "ncsrl should not be larger than nineq-nnl\n", false, inconsistent},
    // infbnd must be a positive number: otherwise the clamping would move
    // the caller's bounds after they were checked.
    {"infbnd_zero", [](call_args &a) { a.infbnd = 0.0; },
     "infbnd should be positive!                \n", false, inconsistent},
    {"infbnd_negative", [](call_args &a) { a.infbnd = -1.0; },
     "infbnd should be positive!                \n", false, inconsistent},
    {"infbnd_nan", [](call_args &a) { a.infbnd = std::nan(""); },
     "infbnd should be positive!                \n", false, inconsistent},
    // Sizes whose expanded counts or workspaces do not fit an int.
    {"mesh_sizes_overflow",
     [](call_args &a) { a.nf = 2; a.nfsip = 2; a.nmesh = {2147483647, 2}; },
     "the expanded problem is too large: its sizes do not fit an int\n", false, inconsistent},
    {"workspace_overflow", [](call_args &a) { a.nparam = 40000; },
     "the expanded problem is too large: its sizes do not fit an int\n", false, inconsistent},
};

// How GoogleTest shows a case: by its name.
void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

// Instantiated below with the prefix Entry, so GoogleTest lists these cases as
// Entry/ArgumentErrors, apart from the plain TESTs that use the suite name ArgumentErrors.
class ArgumentErrors : public ::testing::TestWithParam<bad_case> {};

TEST_P(ArgumentErrors, MessagesOnTheirStreamsAndNothingWritten)
{
    const bad_case &c = GetParam();
    for (int iprint : {1, 0}) {
        call_args a;
        a.iprint = iprint;
        // Runs after iprint is set, so a case may override the print level. plevel_too_large does
        // so and runs with 5 in both rounds.
        c.set(a);
        // Taken from the edited arguments rather than the loop variable, since the case may have
        // replaced iprint. For 5 the remainder is 5, so banner and message are expected in both
        // rounds.
        bool loud = a.iprint % 10 > 0;
        linear_problem p;
        p.obj = {{1, 1}};
        call_result r = run(a, p);
        EXPECT_EQ(r.inform, 7);
        EXPECT_EQ(p.calls, 0) << "no callback before the arguments are accepted";
        std::string out = loud ? banner : "";
        // Not tied to loud: the epsmac line is expected at print level 0 as well.
        if (c.eps_line) out += epsmac_line();
        out += c.last;
        EXPECT_EQ(r.io.out, out) << "iprint " << a.iprint;
        EXPECT_EQ(r.io.err, loud ? c.err : "") << "iprint " << a.iprint;
        // a.x is still the starting point because run worked on a copy, so this proves that a
        // refused call does not move the caller's x.
        EXPECT_EQ(r.x, a.x);
        for (double v : r.f) EXPECT_EQ(v, sentinel);
        for (double v : r.g) EXPECT_EQ(v, sentinel);
        for (double v : r.mult) EXPECT_EQ(v, sentinel);
    }
}

// GoogleTest builds the test names from these strings, so each name in the table must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entry, ArgumentErrors, ::testing::ValuesIn(bad_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Checked apart from the table because the remainder of -1 is negative: the call is refused like a
// bad print level, but neither the banner nor a stderr message may appear.
TEST(ArgumentErrors, NegativePrintLevelIsSilentButForTheFinalLine)
{
    call_args a;
    a.iprint = -1;
    linear_problem p;
    call_result r = run(a, p);
    EXPECT_EQ(r.inform, 7);
    EXPECT_EQ(r.io.out, inconsistent);
    EXPECT_EQ(r.io.err, "");
}

// Calls korva directly because run supplies all four callbacks. With one objective and no
// constraints, the two null constraint callbacks are acceptable and just objgrad is reported. The
// user pointer is null as well, which lin_obj would dereference, so the refusal has to come before
// any evaluation.
TEST(ArgumentErrors, NullCallbackNeededByTheProblem)
{
    call_args a;
    a.nf = 1;
    a.iprint = 1;
    int inform = -99;
    std::vector<double> x{0.5, 0.5}, f(1, sentinel), g(1, sentinel), mult(4, sentinel);
    captured io = capture_streams([&] {
        korva(a.nparam, a.nf, 0, 0, 0, 0, 0, 0, 0, nullptr, 100, 1, 10, &inform, 1e10, 1e-8,
              1e-8, 1e-8, a.xlow.data(), a.xupp.data(), x.data(), f.data(), g.data(),
              mult.data(), lin_obj, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(inform, 7);
    EXPECT_EQ(io.err, "objgrad must not be a null pointer\n");
    EXPECT_EQ(io.out, std::string(banner) + inconsistent);
    EXPECT_EQ(f[0], sentinel);
}

// ------------------------------------------------------ clamping and digits

TEST(CheckInput, ClampsBoundsAndStopsAtFirstInvertedPair)
{
    var_rec v{};
    v.xlow = make_dv(3);
    v.xupp = make_dv(3);
    // Element 0 is a filler, since the solver's vectors start at 1. Pair 1 exceeds infbnd = 1e10
    // on both sides and is clamped to -1e10 and 1e10; pair 2 is inverted with 5 > 4; pair 3 would
    // be clamped too if the loop went on.
    double lo[] = {0, -1e30, 5, -1e30}, hi[] = {0, 1e20, 4, 1e30};
    for (int i = 1; i <= 3; i++) {
        v.xlow[i] = lo[i];
        v.xupp[i] = hi[i];
    }
    // The state is global and keeps what an earlier test or solve left, so it is cleared before
    // the few fields used here are set.
    solver_state = {};
    solver_state.set.epsmac = std::ldexp(1.0, -51);
    solver_state.set.outfile = stdout;
    // Neither 0 nor 1, the values a decoded digit can take, so an untouched output can be told
    // from a decided one.
    int c = -1, b = -1;
    captured io = capture_streams([&] {
        // The second value is the number of variables and must match the length of the bound
        // vectors. The tenth is mode and the last is infbnd.
        check_input(solver_state, {0, 3, 1, 0, 0, 0, 0, 0, 0, 100, 1e-8, 1e10}, &v, &c, &b);
    });
    EXPECT_EQ(solver_state.flag.inform, 7);
    EXPECT_EQ(io.out, "lower bounds should be smaller than upper bounds\n");
    EXPECT_EQ(v.xlow[1], -1e10);
    EXPECT_EQ(v.xupp[1], 1e10);
    EXPECT_EQ(v.xlow[3], -1e30) << "bounds after the inverted pair are left alone";
    EXPECT_EQ(c, -1) << "digits are not decided";
    free_dv(v.xlow);
    free_dv(v.xupp);
}

// Mode is read as three decimal digits: 211 gives a = 2, b = 1, c = 1. The first goes into the
// solver settings, the other two come back through the pointers, c before b. Upper and lower bound
// are both zero here, so the test also shows that equal bounds pass.
TEST(CheckInput, DigitsOfMode)
{
    struct {
        int mode, a, b, c;
    } table[] = {{100, 1, 0, 0}, {101, 1, 0, 1}, {110, 1, 1, 0}, {111, 1, 1, 1},
                 {200, 2, 0, 0}, {201, 2, 0, 1}, {210, 2, 1, 0}, {211, 2, 1, 1}};
    for (auto &t : table) {
        var_rec v{};
        v.xlow = make_dv(1);
        v.xupp = make_dv(1);
        solver_state = {};
        solver_state.set.epsmac = std::ldexp(1.0, -51);
        solver_state.set.outfile = stdout;
        int c = -1, b = -1;
        check_input(solver_state, {0, 1, 1, 0, 0, 0, 0, 0, 0, t.mode, 1e-8, 1e10}, &v, &c, &b);
        EXPECT_EQ(solver_state.flag.inform, 0);
        EXPECT_EQ(solver_state.set.mode_a, t.a) << t.mode;
        EXPECT_EQ(b, t.b) << t.mode;
        EXPECT_EQ(c, t.c) << t.mode;
        free_dv(v.xlow);
        free_dv(v.xupp);
    }
}

// ------------------------------------------------------------ records, helpers

TEST(Helpers, ZeroLengthAllocationsGiveOneZeroElement)
{
    double *v = make_dv(0);
    int *iv = make_iv(0);
    double **m = make_dm(0, 0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(iv[1], 0);
    EXPECT_EQ(m[1][1], 0.0);
    free_dv(v);
    free_iv(iv);
    free_dm(0, m);
}

// Has the signature of calloc so that it can replace korva_calloc, the pointer through which the
// allocators get their memory.
void *failing_calloc(size_t, size_t) { return nullptr; }

// Exhausted memory never ends the process: the allocators throw the
// message to the entry of the solve, which returns inform 12.
TEST(Helpers, AllocationFailureThrowsItsMessage)
{
    // The hook is global, so the old pointer must be put back before the test ends or later
    // allocations would fail as well. The EXPECT checks below do not leave the function, so the
    // restore is reached even if a message differs.
    void *(*saved)(size_t, size_t) = korva_calloc;
    korva_calloc = failing_calloc;
    // Turns the outcome into a string, so that a call that does not throw shows up as a mismatch
    // instead of passing unnoticed.
    auto message_of = [](auto &&make) -> std::string {
        try {
            make();
        } catch (const alloc_error &e) {
            return e.msg;
        }
        return "no failure";
    };
    EXPECT_EQ(message_of([] { make_dv(3); }), "Run-time error in make_dv");
    EXPECT_EQ(message_of([] { make_iv(3); }), "Run-time error in make_iv");
    EXPECT_EQ(message_of([] { make_dm(2, 2); }), "Run-time error in make_dm");
    korva_calloc = saved;
}

TEST(Helpers, CopyPadAndColumnMajor)
{
    double **A = make_dm(2, 3);
    double vals[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int i = 1; i <= 2; i++)
        for (int j = 1; j <= 3; j++) A[i][j] = vals[i - 1][j - 1];
    // Takes the column count first and the row count last. The result starts at index 0 and runs
    // down each column: the rows (1, 2, 3) and (4, 5, 6) become 1, 4, 2, 5, 3, 6.
    double *flat = flat_colmajor(3, A, 2);
    double want[] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; k++) EXPECT_EQ(flat[k], want[k]);
    free_flat(flat);

    // B is filled with 9 so that the elements written by copy_pad_dm can be told from those it
    // leaves alone.
    double **S = make_dm(2, 2), **B = make_dm(3, 3);
    for (int i = 1; i <= 3; i++)
        for (int j = 1; j <= 3; j++) B[i][j] = 9;
    S[1][1] = 1; S[1][2] = 2; S[2][1] = 3; S[2][2] = 4;
    copy_pad_dm(2, 2, S, B);
    EXPECT_EQ(B[2][1], 3);
    EXPECT_EQ(B[3][3], 9) << "m = n copies only";
    // With n one larger than m, the 2 x 2 block is copied again and row 3 and column 3 of B are
    // set to zero, including the corner that was still 9.
    copy_pad_dm(2, 3, S, B);
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(B[3][k], 0);
        EXPECT_EQ(B[k][3], 0);
    }
    EXPECT_EQ(B[1][2], 2);
    free_dm(2, A);
    free_dm(2, S);
    free_dm(3, B);
}

// signed_penalty with the records' fields spelled out.
void signed_penalty(solve_state &st, int nparam, int neqn, double *hsign, double *psum,
                    double *P, con_rec *cs, int scale_job, int sum_job, double *gp)
{
    dims dm{};
    dm.nparam = nparam;
    dm.neqn = neqn;
    problem_recs pr{nullptr, cs, nullptr, hsign};
    iterate it{};
    it.psf = *psum;
    it.P = P;
    it.grdpsf = gp;
    ::signed_penalty(st, dm, pr, it, scale_job, sum_job);
    *psum = it.psf;
}

// The three calls build on each other, since the signs are applied to the records in place. Job 20
// changes nothing, job 10 handles the values and the penalty sum, job 11 the gradients.
TEST(Helpers, SignedPenaltyJobs)
{
    solver_state = {};
    // One inequality comes first, so the two equalities are records 2 and 3. hsign, P and gp start
    // at 1, with a filler at index 0.
    solver_state.set.nineq = 1;
    con_rec *cs = make_cons(3, 2);
    cs[2].value = 2.0; cs[2].grad[1] = 1; cs[2].grad[2] = 2;
    cs[3].value = -3.0; cs[3].grad[1] = 3; cs[3].grad[2] = 4;
    double hsign[] = {0, -1, 1}, P[] = {0, 2, 5}, gp[] = {0, 7, 7}, psum = 99;
    signed_penalty(solver_state, 2, 2, hsign, &psum, P, cs, 20, 20, gp);
    EXPECT_EQ(psum, 99);
    EXPECT_EQ(cs[2].value, 2.0);
    EXPECT_EQ(gp[1], 7);
    signed_penalty(solver_state, 2, 2, hsign, &psum, P, cs, 10, 10, gp);
    EXPECT_EQ(cs[2].value, -2.0);
    EXPECT_EQ(cs[3].value, -3.0);
    // Each equality contributes its penalty times its signed value: 2 * -2 + 5 * -3 = -19. The
    // earlier 99 is replaced, not added to.
    EXPECT_EQ(psum, 2 * -2.0 + 5 * -3.0);
    EXPECT_EQ(cs[2].grad[1], 1) << "job 10 leaves gradients";
    EXPECT_EQ(gp[1], 7);
    signed_penalty(solver_state, 2, 2, hsign, &psum, P, cs, 11, 11, gp);
    EXPECT_EQ(cs[2].grad[2], -2);
    // The signed gradients are (-1, -2) and (3, 4), so gp becomes 2 * -1 + 5 * 3 = 13 and 2 * -2 +
    // 5 * 4 = 16. The 7 stored before does not enter the sum.
    EXPECT_EQ(gp[1], 2 * -1.0 + 5 * 3.0);
    EXPECT_EQ(gp[2], 2 * -2.0 + 5 * 4.0);
    free_test_cons(3, cs);
}

// ---------------------------------------------------------- entry edge cases

TEST(Entry, NoObjectivesReturnsConstraintValuesAtOnce)
{
    // g1 = x1 + x2 - 2 (linear), feasible start; nothing to minimise.
    call_args a;
    // With nnl left at 0 this one inequality counts as linear. At the start (0.5, 0.5) its value
    // is 0.5 + 0.5 - 2 = -1.
    a.nineq = 1;
    a.iprint = 0;
    linear_problem p;
    p.con = {{1, 1}};
    p.con_b = {-2};
    call_result r = run(a, p);
    EXPECT_EQ(r.inform, 0);
    EXPECT_EQ(r.io.out, "current feasible iterate with no objective specified\n");
    EXPECT_EQ(r.io.err, "");
    EXPECT_EQ(r.g[0], -1.0);
    // There is a single constraint, so just g[0] may be written. The objective and multiplier
    // arrays stay untouched because no minimisation takes place.
    EXPECT_EQ(r.g[1], sentinel);
    EXPECT_EQ(r.f[0], sentinel);
    EXPECT_EQ(r.mult[0], sentinel);
    EXPECT_EQ(last_solve_state().set.plevel, 0);
}

TEST(Entry, PrintPeriodFromIprint)
{
    // The last digit of iprint is the print level and the rest is the period: 13 gives level 3 and
    // period 10, 21 gives 1 and 20. A bare 3 has no tens, and its period becomes 1 rather than 0.
    for (auto [iprint, plevel, pfreq] : {std::tuple{13, 3, 10}, {3, 3, 1}, {21, 1, 20}}) {
        call_args a;
        a.iprint = iprint;
        linear_problem p;
        run(a, p);
        EXPECT_EQ(last_solve_state().set.plevel, plevel);
        EXPECT_EQ(last_solve_state().set.pfreq, pfreq);
    }
}

TEST(Entry, StartOnBoundsAndLinearBoundaryNeedsNoSearch)
{
    // x on its lower bound, g1 = x1 + x2 - 1 exactly 0 at the start.
    call_args a;
    a.nineq = 1;
    a.xlow = {0.5, -1};
    // 0.5 + 0.5 - 1 is exact in binary, so the constraint is exactly 0 and x1 equals its bound.
    // Both count as feasible, and the output must therefore show no generated point.
    a.x = {0.5, 0.5};
    linear_problem p;
    p.con = {{1, 1}};
    p.con_b = {-1};
    call_result r = run(a, p);
    EXPECT_EQ(r.inform, 0);
    EXPECT_EQ(r.io.out, std::string(banner) +
                            "The given initial point is feasible for inequality\n"
                            "         constraints and linear equality constraints:\n"
                            "                     \t   5.00000000000000e-01\n"
                            " \t\t\t   5.00000000000000e-01\n"
                            "current feasible iterate with no objective specified\n");
}

TEST(Entry, StartMovedOntoBounds)
{
    call_args a;
    a.xlow = {0, 0};
    a.xupp = {1, 1};
    // Only the first coordinate violates its bounds [0, 1] and is moved to 1; the second must come
    // back unchanged. The output lists the given point first and the generated one after it.
    a.x = {2, 0.5};
    linear_problem p;
    call_result r = run(a, p);
    EXPECT_EQ(r.inform, 0);
    EXPECT_EQ(r.io.out, std::string(banner) +
                            " The given initial point is infeasible for inequality\n"
                            " constraints and linear equality constraints:\n"
                            "                     \t   2.00000000000000e+00\n"
                            " \t\t\t   5.00000000000000e-01\n"
                            "Starting from the generated point feasible for\n"
                            "inequality constraints and linear equality constraints:\n"
                            "                     \t   1.00000000000000e+00\n"
                            " \t\t\t   5.00000000000000e-01\n"
                            "current feasible iterate with no objective specified\n");
    // The caller gets the point the returned values belong to.
    EXPECT_EQ(r.x[0], 1.0);
    EXPECT_EQ(r.x[1], 0.5);
}

TEST(Entry, StartMovedOntoLinearInequality)
{
    call_args a;
    a.nineq = 1;
    // The constraint x1 + x2 - 1 is 1 here, so the start is infeasible. The nearest point of the
    // half-plane is (0.5, 0.5), and the tolerance allows for rounding in the search.
    a.x = {1, 1};
    a.iprint = 0;
    linear_problem p;
    p.con = {{1, 1}};
    p.con_b = {-1};
    call_result r = run(a, p);
    EXPECT_EQ(r.inform, 0);
    EXPECT_NEAR(r.g[0], 0.0, 1e-14) << "moved to (0.5, 0.5), on the constraint";
}

TEST(Entry, IncompatibleLinearEqualities)
{
    for (int plevel : {1, 0}) {
        call_args a;
        // The equalities ask for x1 + x2 = 1 and x1 + x2 = 2 at once. Three variables are needed
        // because the argument check wants nparam above the number of linear equalities; with two
        // the call would end with inform 7 instead of 1.
        a.nparam = 3;
        a.xlow = {-1e20, -1e20, -1e20};
        a.xupp = {1e20, 1e20, 1e20};
        a.x = {1, 1, 1};
        a.neq = 2;
        a.iprint = plevel;
        linear_problem p;
        p.con = {{1, 1, 0}, {1, 1, 0}};
        p.con_b = {-1, -2};
        call_result r = run(a, p);
        EXPECT_EQ(r.inform, 1);
        std::string tail = "\n Error: No feasible point is found for the linear constraints.\n";
        if (plevel > 0) {
            // Guards the substr below, whose unsigned start position would wrap around if the
            // output were shorter than the expected tail.
            ASSERT_GE(r.io.out.size(), tail.size());
            EXPECT_EQ(r.io.out.substr(r.io.out.size() - tail.size()), tail);
        } else {
            // Unlike a refused argument list, this failure prints nothing at all at level 0; the
            // caller learns of it through inform alone.
            EXPECT_EQ(r.io.out, "");
        }
        EXPECT_EQ(r.x, a.x);
        EXPECT_EQ(r.g[0], sentinel);
    }
}

// ----------------------------------------------------- finite differences

void quad_fun(int n, int j, double *x, double *out, void *)
{
    double s = 0;
    for (int i = 0; i < n; i++) s += (i + 1) * x[i] * x[i];
    *out = s + j;
}

TEST(FiniteDifferences, StepRuleSignAndExactRestore)
{
    solver_state = {};
    solver_state.set.epsmac = std::ldexp(1.0, -51);
    solver_state.set.sqrteps = std::sqrt(solver_state.set.epsmac);
    solver_state.set.outfile = stdout;
    // Makes the difference routines take their step settings and the base value from solver_state,
    // as they do during a solve.
    set_running_solve(&solver_state);
    double x[] = {0.0, -3.0, 0.1};
    double x0[3];
    memcpy(x0, x, sizeof x);
    double base;
    quad_fun(3, 2, x, &base, nullptr);
    // The first step is below sqrteps, about 2.1e-8, so the relative rule decides: for x = -3 the
    // step is about -6.3e-8. The second exceeds the relative steps of all three coordinates and is
    // used as it stands, apart from the sign.
    for (double fdstep : {1e-12, 1e-3}) {
        solver_state.set.fdstep = fdstep;
        solver_state.work.fdbase = base;
        double g[3];
        grcnfd(3, 2, x, g, quad_fun, nullptr);
        // Checked before the expected values are formed, because those start from x. Adding and
        // then subtracting a step could leave 0.1 off by a rounding error, which this bitwise
        // comparison would catch.
        EXPECT_EQ(memcmp(x, x0, sizeof x), 0) << "x restored bit for bit";
        for (int i = 0; i < 3; i++) {
            double delta = std::fmax(fdstep, solver_state.set.sqrteps * std::fmax(1.0, std::fabs(x[i])));
            if (x[i] < 0) delta = -delta;
            double xp[3];
            memcpy(xp, x, sizeof x);
            xp[i] = x[i] + delta;
            double fp;
            quad_fun(3, 2, xp, &fp, nullptr);
            // Exact equality works because the test performs the same floating-point operations as
            // the routine. The division uses the intended delta, not the rounded difference xp[i]
            // - x[i].
            EXPECT_EQ(g[i], (fp - base) / delta) << i;
        }
    }
    // The registration is global. Left in place, it would make the next test stop at its check
    // that no solve is running.
    set_running_solve(nullptr);
}

// Outside a solve there is no base value: the routines evaluate f(x)
// themselves and take the relative step alone.
TEST(FiniteDifferences, OutsideASolveTheyEvaluateTheirOwnBase)
{
    ASSERT_EQ(running_solve(), nullptr);
    double x[] = {0.5, -2.0, 3.0}, g[3];
    double base;
    quad_fun(3, 1, x, &base, nullptr);
    // No fdstep or fdbase is available here, so the expected step is sqrteps * max(1, |x|) with
    // the sign of x: about 2.1e-8 for 0.5 and -4.2e-8 for -2.
    grobfd(3, 1, x, g, quad_fun, nullptr);
    const double sqrteps = std::sqrt(std::ldexp(1.0, -51));
    for (int i = 0; i < 3; i++) {
        double delta = sqrteps * std::fmax(1.0, std::fabs(x[i]));
        if (x[i] < 0) delta = -delta;
        double xp[3] = {x[0], x[1], x[2]};
        xp[i] += delta;
        double fp;
        quad_fun(3, 1, xp, &fp, nullptr);
        EXPECT_EQ(g[i], (fp - base) / delta) << i;
    }
}

TEST(FiniteDifferences, PerturbationsPrintedOncePerUpdate)
{
    solver_state = {};
    solver_state.set.epsmac = std::ldexp(1.0, -51);
    solver_state.set.sqrteps = std::sqrt(solver_state.set.epsmac);
    solver_state.set.fdstep = 1e-3;
    solver_state.set.plevel = 3;
    solver_state.set.outfile = stdout;
    set_running_solve(&solver_state);
    // Both relative steps are far below fdstep = 1e-3, so the printed steps are 0.001 and, for the
    // negative coordinate, -0.001. No base value is set because the gradients in g are not
    // examined.
    double x[] = {2.0, -0.5}, g[2];
    captured io = capture_streams([&] {
        grobfd(2, 1, x, g, quad_fun, nullptr);  // prints: not yet printed
        grobfd(2, 2, x, g, quad_fun, nullptr);  // j = 2: silent
        grcnfd(2, 1, x, g, quad_fun, nullptr);  // constraint 1 always prints
        grobfd(2, 1, x, g, quad_fun, nullptr);  // already printed: silent
    });
    std::string once = "\tdelta(i)\t       0.00100000000000\n\t\t\t      -0.00100000000000\n";
    // One block comes from the first grobfd call and one from grcnfd. The reset above cleared
    // fdprinted, which is why the first call prints and the last, identical one does not.
    EXPECT_EQ(io.out, once + once);
    EXPECT_EQ(solver_state.flag.fdprinted, 1);
    EXPECT_EQ(x_is_new, 1);
    set_running_solve(nullptr);
}

}  // namespace
