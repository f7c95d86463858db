// Iteration limit, counter and exact printed text of the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "capture.h"
#include "fixtures.h"
#include "korva_internal.h"

namespace {

// report with the sizes and the iterate's figures spelled out.
void report(solve_state &st, int maxiter, int nparam, int nobj, int nobj_rows, int objmesh,
            int nnonlin, int nnl, int nclist, int linmesh, int nlmesh, const int *nmesh,
            double *x, con_rec *cs, obj_rec *os, double fmax4, double fmax, double step,
            double ktnorm, double d0norm, int feasible)
{
    // Value-initialising the record leaves every field not assigned below at zero, so a field the
    // tests do not spell out reads as 0 and not as stack garbage.
    dims dm{};
    dm.maxiter = maxiter;
    dm.nparam = nparam;
    dm.nobj = nobj;
    dm.nobj_rows = nobj_rows;
    dm.objmesh = objmesh;
    dm.nnonlin = nnonlin;
    dm.nnl = nnl;
    dm.nclist = nclist;
    dm.linmesh = linmesh;
    dm.nlmesh = nlmesh;
    dm.nmesh = nmesh;
    dm.feasible = feasible;
    // The positional initialiser ties this to the member order of problem_recs: the constraint
    // records go second and the objective records third, and the outer two members stay null.
    const problem_recs pr{nullptr, cs, os, nullptr};
    iterate it{};
    it.x = x;
    it.fmax4 = fmax4;
    it.fmax = fmax;
    it.step = step;
    it.ktnorm = ktnorm;
    it.d0norm = d0norm;
    ::report(st, dm, pr, it);
}

// Standard output of f; nothing may go to standard error.
std::string capture_stdout(const std::function<void()> &f)
{
    captured c = capture_streams(f);
    // EXPECT and not ASSERT, because a fatal assertion needs a void function; stray error output
    // fails the test, yet the captured text is still returned for comparison.
    EXPECT_EQ(c.err, "");
    return c.out;
}

// " label<value right-aligned in 26>\n", the counter lines of the report.
std::string counter(const char *label20, const char *digits)
{
    // The padding right-aligns the digits: "12" gets 24 spaces, "-1" also 24. The digits must not
    // exceed 26 characters, since the unsigned subtraction would wrap. Labels are not padded here,
    // so callers pass them already filled to 20 characters.
    return std::string(" ") + label20 + std::string(26 - strlen(digits), ' ') + digits + "\n";
}

// Small problem: 2 variables, 2 objectives, one nonlinear and one linear
// inequality, no sets.
struct ReportFixture : ::testing::Test {
    int nparam = 2, nobj = 2, nobj_rows = 2, objmesh = 0;
    int nnl = 1, nnonlin = 1, nclist = 2, linmesh = 0, nlmesh = 0;
    int nmesh[4] = {0, 0, 0, 0};
    // Element 0 is a placeholder. The expected x lines show 1.5 and -2.0, so the variables are
    // read from index 1, as are the objective and constraint records.
    double x[3] = {0.0, 1.5, -2.0};
    con_rec *cs = nullptr;
    obj_rec *os = nullptr;
    // Equals the larger of the two objective values set in SetUp, 3.0 and 1.0, and is what the
    // objmax line is expected to show.
    double fmax = 3.0;

    void SetUp() override
    {
        // solver_state is shared by all tests in the program, so it is wiped first; otherwise
        // counters and flags left by an earlier test would change what is printed here.
        memset(&solver_state, 0, sizeof solver_state);
        // The report writes to the stream stored in the state, so it must be stdout for
        // capture_stdout to see the text.
        solver_state.set.outfile = stdout;
        solver_state.set.nineq = 2;
        solver_state.set.epsmac = 4.440892098500626e-16;
        solver_state.count.ncallf = 12;
        solver_state.count.ncallg = 7;
        // Four records are requested although the problem uses records 1 and 2. TearDown must pass
        // the same 4 when it frees them.
        cs = make_cons(4, nparam);
        os = make_objs(4, nparam);
        os[1].value = 3.0;
        os[2].value = 1.0;
        cs[1].value = -0.5;
        cs[2].value = -1.25;
    }
    void TearDown() override
    {
        free_test_cons(4, cs);
        free_objs(4, os);
    }
    // Sets the inputs that decide what a report prints. A report changes iter, iterating, inform
    // and init_report itself, so call this again before an independent case, or leave it out to
    // continue from the previous report, as the iteration loop below does.
    void state(int plevel, int pfreq, int iter, int iterating, int inform, int init)
    {
        solver_state.set.plevel = plevel;
        solver_state.set.pfreq = pfreq;
        solver_state.count.iter = iter;
        solver_state.flag.iterating = iterating;
        solver_state.flag.inform = inform;
        solver_state.flag.init_report = init;
    }
    // Runs one report on the fixture's problem and returns its text. State changes persist in
    // solver_state after the call, so consecutive runs behave like consecutive iterations.
    std::string run(int maxiter, double fmax4, double step, double ktnorm, double d0norm,
                    int feasible = 1)
    {
        return capture_stdout([&] {
            report(solver_state, maxiter, nparam, nobj, nobj_rows, objmesh, nnonlin, nnl, nclist, linmesh,
                   nlmesh, nmesh, x, cs, os, fmax4, fmax, step, ktnorm, d0norm, feasible);
        });
    }
};

// The text that follows from SetUp: both objectives, their maximum 3.0, then both constraints. The
// tabs and the trailing blanks before them are part of the exact comparison.
const std::string values_block =
    " objectives\n"
    " \t\t\t   3.00000000000000e+00\n"
    " \t\t\t   1.00000000000000e+00\n"
    " objmax              \t   3.00000000000000e+00\n"
    " constraints\n"
    " \t\t\t  -5.00000000000000e-01\n"
    " \t\t\t  -1.25000000000000e+00\n";

const std::string x_block =
    " x                   \t   1.50000000000000e+00\n"
    " \t\t\t  -2.00000000000000e+00\n";

// The first report, marked by init_report 1, shows the values without x or an iteration line. It
// also moves iter from 0 to 1 and clears the flag, which is what makes the second run an ordinary
// iteration.
TEST_F(ReportFixture, FirstCallAtLevelOnePrintsInitialBlock)
{
    state(1, 1, 0, 1, 0, 1);
    std::string out = run(100, fmax, 0.0, 0.0, 0.0);
    EXPECT_EQ(out, values_block + "\n");
    EXPECT_EQ(solver_state.count.iter, 1);
    EXPECT_EQ(solver_state.flag.iterating, 1);
    EXPECT_EQ(solver_state.flag.init_report, 0);

    // Later iterations at level 1 print nothing and only count.
    EXPECT_EQ(run(100, fmax, 1.0, 0.0, 0.0), "");
    EXPECT_EQ(solver_state.count.iter, 2);
}

TEST_F(ReportFixture, LevelTwoPrintsEveryPfreqIterationsAndTheEnd)
{
    // Closing lines shared by the periodic reports and the final one. They match the arguments
    // 0.25, 0.1 and 0.125 passed to run below and the call counts 12 and 7 from SetUp.
    const std::string tail =
        " step                \t   2.50000000000000e-01\n"
        " d0norm              \t   1.25000000000000e-01\n"
        " ktnorm              \t   1.00000000000000e-01\n" +
        counter("ncallf              ", "12") + counter("ncallg              ", "7");

    // First report of the solve, then iterations 1..21.
    state(2, 10, 0, 1, 0, 1);
    // The first report is not a printed one at this period.
    EXPECT_EQ(run(100, fmax, 0.0, 0.0, 0.0), "");
    std::string out;
    std::string during;
    // state() is not called inside the loop, so iter carries on from 1 to 21. With period 10
    // output appears when iter is 9 and 19, that is when iter + 1 is a multiple of 10; the other
    // 19 calls must add nothing.
    for (int it = 1; it <= 21; it++) during += run(100, fmax, 0.25, 0.1, 0.125);
    EXPECT_EQ(during, "\n" + counter("iteration           ", "9") + x_block + values_block +
                          tail + "\n" + counter("iteration           ", "19") + x_block +
                          values_block + tail);
    EXPECT_EQ(solver_state.count.iter, 22);

    // The end: inform line, values shown with iter - 1, message.
    solver_state.flag.iterating = 0;
    // Only the iterating flag was switched, so iter is still 22 from the loop. The final report is
    // printed although 22 does not fall on the period, shows 22, and leaves the counter at 23.
    out = run(100, fmax, 0.25, 0.1, 0.125);
    EXPECT_EQ(out, counter("inform              ", "0") + "\n" +
                       counter("iteration           ", "22") + x_block + values_block + tail +
                       "\n" + "\nNormal termination: You have obtained a solution !!\n" + "\n");
    EXPECT_EQ(solver_state.count.iter, 23);
}

TEST_F(ReportFixture, NormalTerminationWarnsOnlyAboveTenthKtnorm)
{
    struct Case {
        int plevel;
        double ktnorm;
        const char *ktline;
        bool warn;
    };
    // The limit is strict: 0.1 gives no warning and the next row, slightly above it, does. Both
    // print as 1.00000000000000e-01 at 14 decimals, so the warning is the sole difference between
    // the two texts.
    const Case cases[] = {
        {1, 0.1, " ktnorm              \t   1.00000000000000e-01\n", false},
        {1, 0.1000000000000001, " ktnorm              \t   1.00000000000000e-01\n", true},
        {3, 0.25, " ktnorm              \t   2.50000000000000e-01\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ktnorm);
        // iterating 0 with inform 0 makes this a successful final report. iter restarts at 7 for
        // each row because the previous row has advanced it to 8.
        state(c.plevel, 1, 7, 0, 0, 0);
        std::string out = run(100, fmax, 0.5, c.ktnorm, 0.125);
        std::string expect;
        // Level 1 puts the iteration and inform lines ahead of the values. Level 3 has no
        // iteration line here, since at period 1 the preceding report already ended with it, and
        // puts inform after the values.
        if (c.plevel == 1)
            expect = counter("iteration           ", "7") + counter("inform              ", "0");
        expect += x_block + values_block;
        // The step line appears from level 2 upwards, so the level 1 rows pass 0.5 without it
        // showing.
        if (c.plevel >= 2) expect += " step                \t   5.00000000000000e-01\n";
        expect += " d0norm              \t   1.25000000000000e-01\n" + std::string(c.ktline) +
                  counter("ncallf              ", "12") + counter("ncallg              ", "7");
        expect += "\n";
        if (c.plevel >= 3) expect += counter("inform              ", "0");
        expect += "\nNormal termination: You have obtained a solution !!\n";
        if (c.warn) expect += "Warning: Norm of Kuhn-Tucker vector is large !!\n";
        expect += "\n";
        EXPECT_EQ(out, expect);
        EXPECT_EQ(solver_state.count.iter, 8);
        EXPECT_EQ(solver_state.flag.init_report, 0);
    }
}

TEST_F(ReportFixture, LimitAtFirstCallEndsAfterValuesWithoutMessage)
{
    // With maxiter 0 the limit is already reached at iter 0. The report itself then sets inform to
    // 3 and clears iterating, which callers rely on to stop.
    state(2, 10, 0, 1, 0, 1);
    std::string out = run(0, fmax, 0.0, 0.0, 0.0);
    // The values come without x, as in other first reports, and the text ends with the header for
    // iteration 1 instead of the maximum-iterations message.
    EXPECT_EQ(out, counter("inform              ", "3") + "\n" +
                       counter("iteration           ", "0") + values_block + " \n" +
                       counter("iteration           ", "1"));
    EXPECT_EQ(solver_state.flag.inform, 3);
    EXPECT_EQ(solver_state.flag.iterating, 0);
    EXPECT_EQ(solver_state.count.iter, 1);
    EXPECT_EQ(solver_state.flag.init_report, 0);
}

TEST_F(ReportFixture, LimitLaterPrintsMaximumIterationsMessage)
{
    // iter 5 equals maxiter 5, so reaching the limit is enough; it need not be exceeded. The flag
    // passed in is still iterating, and the report turns the call into a final one with inform 3.
    state(1, 1, 5, 1, 0, 0);
    std::string out = run(5, fmax, 0.5, 0.2, 0.125);
    EXPECT_EQ(out, counter("iteration           ", "5") + counter("inform              ", "3") +
                       x_block + values_block +
                       " d0norm              \t   1.25000000000000e-01\n"
                       " ktnorm              \t   2.00000000000000e-01\n" +
                       counter("ncallf              ", "12") +
                       counter("ncallg              ", "7") + "\n" +
                       "\nWarning: Maximum iterations have been reached before\n"
                       "obtaining a solution !!\n\n" + "\n");
    EXPECT_EQ(solver_state.flag.inform, 3);
}

TEST_F(ReportFixture, LevelZeroPrintsNothing)
{
    // Silence does not disable the limit: inform and iterating change just as at level 2. The
    // counter differs, staying at 0 here while the level 2 case above moves on to 1.
    state(0, 1, 0, 1, 0, 1);
    EXPECT_EQ(run(0, fmax, 0.0, 0.0, 0.0), "");
    EXPECT_EQ(solver_state.flag.inform, 3);
    EXPECT_EQ(solver_state.flag.iterating, 0);
    EXPECT_EQ(solver_state.count.iter, 0);
    EXPECT_EQ(solver_state.flag.init_report, 0);

    // Below the limit the silent report still counts, from 3 to 4; without that the limit would
    // not be reached at level 0.
    state(0, 1, 3, 1, 0, 0);
    EXPECT_EQ(run(10, fmax, 1.0, 0.0, 0.0), "");
    EXPECT_EQ(solver_state.count.iter, 4);

    // A final report with an error code is silent at level 0 too.
    state(0, 1, 3, 0, 4, 0);
    EXPECT_EQ(run(10, fmax, 1.0, 0.0, 0.0), "");
}

TEST_F(ReportFixture, MessagesByInform)
{
    struct Case {
        int inform;
        const char *msg;
    };
    // Texts are compared byte for byte, including the blank before the line break in the message
    // for 8 and the differing number of closing newlines. KORVA_NOT_FINITE has no text of its own,
    // so just its inform line is expected.
    const Case cases[] = {
        {4, "\nError : Step size has been smaller than the computed\nmachine precision !!\n\n"},
        {5, "\nError: Failure in constructing d0 !!\n\n"},
        {6, "\nError: Failure in constructing d1 !!\n\n"},
        {8, "\nError: The new iterate is numerically equivalent to the\n"
            "previous iterate, though the stopping criterion is not \nsatisfied\n"},
        {9, "\nError: Could not satisfy nonlinear equality constraints -\n"
            "       Penalty parameter too large\n"},
        {KORVA_NOT_FINITE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inform);
        state(3, 1, 4, 0, c.inform, 0);
        std::string out = run(100, fmax, 0.5, 0.2, 0.125);
        // Level 3 prints the inform line right before the message, which lets one tail check cover
        // both. The temporary string behind c_str() lives until the end of this statement, long
        // enough for counter to copy it.
        std::string tail = "\n" + counter("inform              ", std::to_string(c.inform).c_str()) +
                           c.msg + "\n";
        // Must be fatal: with shorter output the unsigned difference below would wrap and substr
        // would throw instead of reporting a plain failure.
        ASSERT_GE(out.size(), tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    }
}

TEST_F(ReportFixture, FailuresAnnouncedElsewhereGetOnlyTheMessageBlock)
{
    // inform 2 while iterating: nothing, no count.
    state(2, 1, 4, 1, 2, 0);
    EXPECT_EQ(run(100, fmax, 0.5, 0.2, 0.125), "");
    EXPECT_EQ(solver_state.count.iter, 4);
    // inform 2 at the end: the bare message block.
    state(2, 1, 4, 0, 2, 0);
    // The two newlines enclose an empty message; level 3, checked next, places the inform line
    // between them.
    EXPECT_EQ(run(100, fmax, 0.5, 0.2, 0.125), "\n\n");
    state(3, 1, 4, 0, 2, 0);
    EXPECT_EQ(run(100, fmax, 0.5, 0.2, 0.125), "\n" + counter("inform              ", "2") + "\n");
}

TEST_F(ReportFixture, LevelThreeAnnouncesNextPrintedIteration)
{
    // iter 9 with period 10 is a printed iteration, and the closing line names 10 as the one that
    // follows. d0norm and ktnorm are passed but not expected, unlike at level 2, where the
    // periodic report lists them.
    state(3, 10, 9, 1, 0, 0);
    std::string out = run(100, fmax, 0.5, 0.2, 0.125);
    EXPECT_EQ(out, "\n" + counter("iteration           ", "9") + x_block + values_block +
                       " step                \t   5.00000000000000e-01\n" +
                       counter("ncallf              ", "12") +
                       counter("ncallg              ", "7") +
                       "\n The following was calculated during iteration    10:\n");

    // With pfreq 1 every iteration ends with the next iteration's header.
    state(3, 1, 4, 1, 0, 0);
    // No header of its own is expected for iteration 4; the text begins with x and ends with the
    // header for 5.
    out = run(100, fmax, 0.5, 0.2, 0.125);
    EXPECT_EQ(out, x_block + values_block + " step                \t   5.00000000000000e-01\n" +
                       counter("ncallf              ", "12") +
                       counter("ncallg              ", "7") + "\n" +
                       counter("iteration           ", "5"));
}

// Sets: per-set maxima in the value lists, |f| in the absolute-value mode,
// SNECV, |Xi_k| and |Omega_k|.
TEST(ReportSets, ValueListsShowOneMaximumPerSet)
{
    // This test does not use the fixture, so it resets the shared state and creates and frees its
    // records itself.
    memset(&solver_state, 0, sizeof solver_state);
    solver_state.set.outfile = stdout;
    solver_state.set.nineq = 7;
    solver_state.set.nfsip = 1;
    solver_state.set.ncsrn = 1;
    solver_state.set.ncsrl = 1;
    solver_state.count.nxi = 4;
    solver_state.count.nomega = 2;
    solver_state.count.ncallf = 3;
    solver_state.count.ncallg = 5;
    // Objectives: 1 ordinary, one set of 3 (absolute-value mode).
    // Constraints: 1..3 nonlinear (set 2..3), 4..7 linear (set 5..7),
    // 8 nonlinear equality, 9 linear equality.
    int nmesh[4] = {0, 3, 2, 3};
    obj_rec *os = make_objs(4, 1);
    con_rec *cs = make_cons(9, 1);
    const double fv[5] = {0, -2.0, 0.5, -4.0, 1.0};
    // Index 0 of the value table is unused padding. The signs are mixed so that the absolute-value
    // mode shows: the first objective prints |-2.0| = 2, and the set 0.5, -4.0, 1.0 prints 4, not
    // 1.
    for (int j = 1; j <= 4; j++) os[j].value = fv[j];
    const double cv[10] = {0, -0.125, -3.0, -0.75, -5.0, -2.0, -1.5, -9.0, -0.25, 0.0};
    // Constraint sets keep their sign: -3.0 and -0.75 give -0.75, and -2.0, -1.5 and -9.0 give
    // -1.5. The nine records therefore yield six printed lines.
    for (int k = 1; k <= 9; k++) cs[k].value = cv[k];
    double x[2] = {0.0, 1.0};

    const std::string values =
        " objectives\n"
        " \t\t\t   2.00000000000000e+00\n"
        " \t\t\t   4.00000000000000e+00\n"
        " objmax              \t   4.00000000000000e+00\n"
        " constraints\n"
        " \t\t\t  -1.25000000000000e-01\n"
        " \t\t\t  -7.50000000000000e-01\n"
        " \t\t\t  -5.00000000000000e+00\n"
        " \t\t\t  -1.50000000000000e+00\n"
        " \t\t\t  -2.50000000000000e-01\n"
        " \t\t\t   0.00000000000000e+00\n";

    solver_state.set.plevel = 1;
    solver_state.set.pfreq = 1;
    solver_state.flag.iterating = 1;
    solver_state.flag.init_report = 1;
    std::string out = capture_stdout([&] {
        // nobj_rows is 8, twice nobj, and the objectives print as absolute values. The phase 1
        // calls below pass 3 for both and print signed values.
        report(solver_state, 100, 1, 4, 8, 3, 4, 3, 9, 3, 2, nmesh, x, cs, os, 4.0, 4.0, 0.0, 0.0, 0.0, 1);
    });
    EXPECT_EQ(out, values + "\n");

    solver_state.count.iter = 6;
    solver_state.flag.iterating = 0;
    out = capture_stdout([&] {
        report(solver_state, 100, 1, 4, 8, 3, 4, 3, 9, 3, 2, nmesh, x, cs, os, 4.0, 4.0, 1.0, 0.0, 0.0, 1);
    });
    // inform is still 0 from the memset. The set counts 4 and 2 come from nxi and nomega, and
    // SNECV is 0.25 from |-0.25| of constraint 8; constraint 9 is 0 and could not alter the sum.
    EXPECT_EQ(out, counter("iteration           ", "6") + counter("inform              ", "0") +
                       counter("|Xi_k|              ", "4") +
                       counter("|Omega_k|           ", "2") +
                       " x                   \t   1.00000000000000e+00\n" + values +
                       " SNECV               \t   2.50000000000000e-01\n"
                       " d0norm              \t   0.00000000000000e+00\n"
                       " ktnorm              \t   0.00000000000000e+00\n" +
                       counter("ncallf              ", "3") + counter("ncallg              ", "5") +
                       "\n\nNormal termination: You have obtained a solution !!\n\n");

    // Phase 1 of the same problem: the nonlinear inequalities are the
    // objectives (one set of 2 at the head of the size list), the linear set
    // size follows it, the nonlinear records are listed one by one.
    obj_rec *ph = make_objs(3, 1);
    ph[1].value = -0.125;
    ph[2].value = 3.0;
    ph[3].value = 0.75;
    solver_state.set.plevel = 2;
    solver_state.count.iter = 0;
    solver_state.flag.iterating = 1;
    solver_state.flag.init_report = 1;
    solver_state.flag.inform = -1;
    out = capture_stdout([&] {
        // nmesh + 1 drops the size 3 of the original objective set, so index 1 now holds 2 and
        // index 2 holds 3, matching objmesh 2 and linmesh 3 with nlmesh 0.
        report(solver_state, 100, 1, 3, 3, 2, 0, 3, 5, 3, 0, nmesh + 1, x, cs, ph, 3.0, 3.0, 0.0, 0.0, 0.0, 0);
    });
    // The objectives keep their sign: -0.125, then the set maximum of 3.0 and 0.75. Constraints 2
    // and 3 appear separately, the linear set still collapses to -1.5, and equalities 8 and 9 are
    // not listed.
    EXPECT_EQ(out, " objectives\n"
                   " \t\t\t  -1.25000000000000e-01\n"
                   " \t\t\t   3.00000000000000e+00\n"
                   " objmax              \t   3.00000000000000e+00\n"
                   " constraints\n"
                   " \t\t\t  -1.25000000000000e-01\n"
                   " \t\t\t  -3.00000000000000e+00\n"
                   " \t\t\t  -7.50000000000000e-01\n"
                   " \t\t\t  -5.00000000000000e+00\n"
                   " \t\t\t  -1.50000000000000e+00\n"
                   " \n" +
                       counter("iteration           ", "1"));

    // Successful end of phase 1 at level 1: summary with inform -1, no message.
    solver_state.set.plevel = 1;
    // inform keeps the -1 assigned before the previous report, which left it unchanged.
    solver_state.count.iter = 3;
    solver_state.flag.iterating = 0;
    out = capture_stdout([&] {
        report(solver_state, 100, 1, 3, 3, 2, 0, 3, 5, 3, 0, nmesh + 1, x, cs, ph, 3.0, 3.0, 0.5, 0.0, 0.0, 0);
    });
    const std::string head = counter("iteration           ", "3") +
                             counter("inform              ", "-1") +
                             counter("|Xi_k|              ", "4") +
                             counter("|Omega_k|           ", "2");
    // Only the start and the end of this text are compared; the value lists between them are left
    // unchecked.
    EXPECT_EQ(out.substr(0, head.size()), head);
    // ncallg is listed without ncallf, and two newlines follow with no termination message between
    // them, unlike the final report of the full problem above.
    const std::string end = " d0norm              \t   0.00000000000000e+00\n"
                            " ktnorm              \t   0.00000000000000e+00\n" +
                            counter("ncallg              ", "5") + "\n\n";
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);

    // The counts must repeat those given to make_objs and make_cons.
    free_objs(3, ph);
    free_objs(4, os);
    free_test_cons(9, cs);
}

}  // namespace
