// The report of a whole small solve at every print level, with the expected
// text written out line by line from the documented formats. The problem is
// small enough that every printed number is known in advance:
//
//   minimise (x - 1)^2 from x = 0  [optionally s.t. x - 5 <= 0, linear]
//
// Without the constraint the first d0 = 2 is shortened to max(1, |x|) = 1
// (first iteration, no QP rows), the full step reaches x = 1 with f = 0, the
// BFGS update gives hess = 1 - 1 + 2*2/2 = 2, and the second d0 is 0.
// With the (inactive) constraint d0 = 2 is not shortened, x = 2 fails the
// Armijo test (1 > 1 - 0.4), and t = 1/2 reaches x = 1.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "capture.h"
#include "korva.h"

namespace {

// The objective is 1 at the start x = 0, 0 at x = 1 and 1 again at x = 2; every expected objective
// below comes from these three points. All four callbacks ignore the index and user data, as there
// is one objective and at most one constraint.
void q_obj(int, int, double *x, double *f, void *) { *f = (x[0] - 1) * (x[0] - 1); }
void q_objgrad(int, int, double *x, double *g, korva_fun, void *) { g[0] = 2 * (x[0] - 1); }
// Its value is -5 at the start and -4 at the solution, so it never binds and its multiplier is
// printed as 0.
void q_con(int, int, double *x, double *g, void *) { *g = x[0] - 5; }
void q_congrad(int, int, double *, double *g, korva_fun, void *) { g[0] = 1; }

// Builds one expected line with printf rules, so that padding and exponent layout follow the C
// library and not hand-typed digits.
std::string fmt(const char *f, ...)
{
    // vsnprintf cuts longer text off at 255 characters without an error, so a longer line format
    // needs a larger buffer.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Line formats of the reports.
std::string detail(const char *label, double v) { return fmt("\t\t\t %s\t %22.14e\n", label, v); }
// The tag is right-aligned in 8 columns; "hess (j," and "gradg(j," fill them exactly, so no
// padding appears in front.
std::string indexed(const char *tag, int i, double v)
{
    return fmt("\t\t\t %8s %5d %1s\t %22.14e\n", tag, i, ")", v);
}
std::string summary(const char *label, double v) { return fmt(" %s\t %22.14e\n", label, v); }
std::string value(double v) { return fmt(" \t\t\t %22.14e\n", v); }
// No separator stands between label and number: the gap comes from the width of 26 alone. Labels
// are padded to 20 characters by the callers, and those blanks are part of the compared text.
std::string counter(const char *label, int n) { return fmt(" %s%26d\n", label, n); }

const std::string banner =
    "\n\n  KORVA Version 2.5d (Released February 1998) \n"
    "                 Korva constrained minimax optimiser\n"
    "           feasible sequential quadratic programming with\n"
    "          dense convex QP subproblems and damped BFGS updates\n"
    "              Copyright (c) The Korva developers\n";

// The feasibility message is expected even when the problem has no constraints. The blank label of
// 20 characters keeps the starting x = 0 in the same column as labelled values.
std::string start_block()
{
    return banner + "The given initial point is feasible for inequality\n"
                    "         constraints and linear equality constraints:\n" +
           summary("                    ", 0.0);
}

const std::string normal_end = "\nNormal termination: You have obtained a solution !!\n";

// Runs the problem from x = 0 and returns what it wrote to standard output. nineq is 0 or 1 and
// switches the constraint on; since the nonlinear count before it is 0, the constraint is declared
// linear.
std::string solve(int iprint, int nineq, int *inform)
{
    // The three multipliers are one each for the variable, the constraint and the objective,
    // enough for the larger case nineq = 1.
    double x = 0, xl = -1e10, xu = 1e10, f = 0, g = 0, mult[3];
    int nmesh = 0;
    captured io = capture_streams([&] {
        korva(1, 1, 0, 0, nineq, 0, 0, 0, 0, &nmesh, 100, iprint, 100, inform, 1e10, 1e-8,
              1e-8, 1e-8, &xl, &xu, &x, &f, &g, mult, q_obj, q_con, q_objgrad, q_congrad,
              nullptr);
    });
    // These checks are not fatal, so the caller still gets the text and compares it after a
    // failure here.
    EXPECT_EQ(io.err, "");
    // Exact equality holds because the path uses only small integers and halves: 0 + 1 * 1, or 0 +
    // 0.5 * 2.
    EXPECT_EQ(x, 1.0);
    return io.out;
}

// Final values block of the report (x, objectives[, constraints]).
std::string values_block(bool with_con)
{
    // Both variants of the problem end at x = 1 with objective 0, so only the constraint, 1 - 5 =
    // -4, depends on the flag.
    std::string s = summary("x                   ", 1.0) + " objectives\n" + value(0.0);
    if (with_con) s += " constraints\n" + value(-4.0);
    return s;
}

TEST(PrintingSolve, LevelOneShowsStartAndFinalSummary)
{
    int inform = -1;
    std::string out = solve(1, 0, &inform);
    EXPECT_EQ(inform, 0);
    // The comparison covers the whole output, blank lines included. ncallf is 2 for the objective
    // at x = 0 and x = 1; the second iteration stops on a zero direction without another
    // evaluation.
    std::string want = start_block() + " objectives\n" + value(1.0) + "\n" +
                       counter("iteration           ", 2) + counter("inform              ", 0) +
                       values_block(false) + summary("d0norm              ", 0.0) +
                       summary("ktnorm              ", 0.0) +
                       counter("ncallf              ", 2) + "\n" + normal_end + "\n";
    EXPECT_EQ(out, want);
}

TEST(PrintingSolve, LevelTwoSummarisesEveryIteration)
{
    int inform = -1;
    std::string out = solve(2, 0, &inform);
    // The start block ends in a space and a newline here, but in a bare newline at level 1. The
    // inform line comes before the final values, whereas level 3 prints it after them.
    std::string want = start_block() + " objectives\n" + value(1.0) + " \n" +
                       counter("iteration           ", 1) +
                       // after iteration 1
                       values_block(false) + summary("step                ", 1.0) +
                       summary("d0norm              ", 1.0) + summary("ktnorm              ", 1.0) +
                       counter("ncallf              ", 2) + "\n" +
                       counter("iteration           ", 2) +
                       // the end
                       counter("inform              ", 0) + values_block(false) +
                       summary("step                ", 1.0) + summary("d0norm              ", 0.0) +
                       summary("ktnorm              ", 0.0) + counter("ncallf              ", 2) +
                       "\n" + normal_end + "\n";
    EXPECT_EQ(out, want);
}

TEST(PrintingSolve, LevelThreeShowsDirectionsTrialsAndUpdates)
{
    int inform = -1;
    std::string out = solve(3, 0, &inform);
    // The directional derivative of -1 equals -(d0 * hess * d0) with d0 = 1 and hess = 1; the
    // gradient times d0 would give -2, because d0 was shortened.
    std::string want =
        start_block() + detail("gradf(j)            ", -2.0) + indexed("hess (j,", 1, 1.0) +
        " objectives\n" + value(1.0) + " \n" + counter("iteration           ", 1) +
        // iteration 1: direction
        detail("d0                  ", 1.0) + detail("d0norm              ", 1.0) +
        detail("ktnorm              ", 1.0) +
        // line search
        detail("directional deriv   ", -1.0) + fmt("\t\t\t trial number            %22d\n", 1) +
        detail("trial step          ", 1.0) + detail("trial point         ", 1.0) +
        fmt("\t\t\t trial objectives   %d \t %22.14e\n", 1, 0.0) +
        // update
        detail("gradf(j)            ", 0.0) + detail("multipliers for x   ", 0.0) +
        indexed("hess (j,", 1, 2.0) +
        // report
        values_block(false) + summary("step                ", 1.0) +
        counter("ncallf              ", 2) + "\n" + counter("iteration           ", 2) +
        // iteration 2: stop
        detail("multipliers for x   ", 0.0) + values_block(false) +
        summary("step                ", 1.0) + summary("d0norm              ", 0.0) +
        summary("ktnorm              ", 0.0) + counter("ncallf              ", 2) + "\n" +
        counter("inform              ", 0) + normal_end + "\n";
    EXPECT_EQ(out, want);
}

TEST(PrintingSolve, LevelThreeWithConstraintAndHalvedStep)
{
    int inform = -1;
    std::string out = solve(3, 1, &inform);
    // The rejected trial x = 2 has objective 1 and counts as a call, so ncallf is 3. The accepted
    // step moves x by 0.5 * 2 = 1, as without the constraint, so hess again becomes 2. The two
    // "for g" labels pad differently after the update and at the stop; keep them distinct.
    std::string want =
        start_block() + detail("gradf(j)            ", -2.0) + indexed("gradg(j,", 1, 1.0) +
        indexed("hess (j,", 1, 1.0) + " objectives\n" + value(1.0) + " constraints\n" +
        value(-5.0) + " \n" + counter("iteration           ", 1) +
        detail("d0                  ", 2.0) + detail("d0norm              ", 2.0) +
        detail("ktnorm              ", 2.0) + detail("directional deriv   ", -4.0) +
        fmt("\t\t\t trial number            %22d\n", 1) + detail("trial step          ", 1.0) +
        detail("trial point         ", 2.0) +
        fmt("\t\t\t trial objectives   %d \t %22.14e\n", 1, 1.0) +
        fmt("\t\t\t trial number            %22d\n", 2) + detail("trial step          ", 0.5) +
        detail("trial point         ", 1.0) +
        fmt("\t\t\t trial objectives   %d \t %22.14e\n", 1, 0.0) +
        detail("gradf(j)            ", 0.0) + indexed("gradg(j,", 1, 1.0) +
        detail("multipliers for x   ", 0.0) + detail("            for g   ", 0.0) +
        indexed("hess (j,", 1, 2.0) + values_block(true) + summary("step                ", 0.5) +
        counter("ncallf              ", 3) + "\n" + counter("iteration           ", 2) +
        detail("multipliers for x   ", 0.0) + detail("           for g    ", 0.0) +
        values_block(true) + summary("step                ", 0.5) +
        summary("d0norm              ", 0.0) + summary("ktnorm              ", 0.0) +
        counter("ncallf              ", 3) + "\n" + counter("inform              ", 0) +
        normal_end + "\n";
    EXPECT_EQ(out, want);
}

// With a print period of 10 nothing of iterations 1 and 2 is shown; the end
// block carries the header with the last iteration number.
TEST(PrintingSolve, PrintPeriodTen)
{
    int inform = -1;
    // Both periodic runs share this block; they differ in what precedes it and in where the inform
    // line stands.
    std::string end = values_block(false) + summary("step                ", 1.0) +
                      summary("d0norm              ", 0.0) + summary("ktnorm              ", 0.0) +
                      counter("ncallf              ", 2) + "\n";
    // The tens digit of 12 sets the period and the units digit the level, so this is level 2 with
    // period 10.
    std::string out12 = solve(12, 0, &inform);
    EXPECT_EQ(out12, start_block() + counter("inform              ", 0) + "\n" +
                         counter("iteration           ", 2) + end + normal_end + "\n");
    // Level 3 still shows the initial gradient and hess, as they belong to the start and not to an
    // iteration.
    std::string out13 = solve(13, 0, &inform);
    EXPECT_EQ(out13, start_block() + detail("gradf(j)            ", -2.0) +
                         indexed("hess (j,", 1, 1.0) + "\n" + counter("iteration           ", 2) +
                         end + counter("inform              ", 0) + normal_end + "\n");
}

TEST(PrintingSolve, LevelZeroPrintsNothing)
{
    int inform = -1;
    // The solve helper also checks standard error and the final x, so silence here cannot come
    // from a run that did nothing.
    EXPECT_EQ(solve(0, 1, &inform), "");
    EXPECT_EQ(inform, 0);
}

}  // namespace
