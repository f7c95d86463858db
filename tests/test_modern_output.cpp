// Where the report goes: a std::ostream, an output function, the process's
// standard streams or nowhere. Whatever the destination, the bytes are
// those the classic entry writes to standard output for the same problem.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <korva/korva.hpp>

#include "capture.h"
#include "classic_bridge.h"
#include "modern_tables.h"

namespace {

// Looks a problem up by its name and hands back a reference into a list shared by every test here.
// An unknown name throws, so a misspelt entry in a test ends that test with an exception instead
// of running some other problem.
const classic::problem &find(const std::string &name)
{
    // Static because the function returns a reference to an element: a local vector would be
    // destroyed on return and leave it dangling. The list is built once, on the first call.
    static const std::vector<classic::problem> all = classic::published_problems();
    for (const classic::problem &p : all)
        if (p.name == name) return p;
    throw std::runtime_error("no problem " + name);
}

// Problems with nonlinear equalities and inequalities, linear constraints,
// and a start that needs phase 1 or the linear search.
const char *const report_problems[] = {"CB2", "Wong1", "HS28", "HS6", "HS76", "RosenSuzukiEq"};
// Each value is run with each problem above: 6 problems times 5 settings give 30 reference
// reports, and each is compared with four destinations.
const int print_settings[] = {1, 2, 3, 12, 23};

// The classic run supplies the expected bytes; the same modern problem is then solved once for
// each destination, with only o.output changed in between.
TEST(ModernOutput, ReportBytesEqualTheClassicStdoutInEverySink)
{
    for (const char *name : report_problems) {
        const classic::problem &p = find(name);
        for (int iprint : print_settings) {
            SCOPED_TRACE(std::string(name) + " iprint " + std::to_string(iprint));
            // One settings object feeds both classic::run and modern_options, so the two solves
            // cannot drift apart in their tolerances or print level.
            classic::settings s{.mode = p.modes.front(), .iprint = iprint, .capture = true};
            classic::outcome c = classic::run(p, s);
            // Guards the comparisons below: if the capture came back empty, two empty reports
            // would compare equal and prove nothing.
            ASSERT_GT(c.out.size(), 200u);
            korva::Problem m = modern_problem(p, callback_form::per_index);

            std::ostringstream os;
            korva::Options o = modern_options(p, s);
            o.output = &os;
            korva::Result r1 = korva::solve(m, o);
            EXPECT_EQ(os.str(), c.out);

            std::string pieces;
            int calls = 0;
            // The report may arrive in several pieces, so they are joined and only the total is
            // compared. The text is copied at once, since a string_view does not own its
            // characters. The lambda refers to pieces and calls, which have to outlive the solve.
            o.output = [&](std::string_view text) {
                pieces.append(text);
                ++calls;
            };
            korva::Result r2 = korva::solve(m, o);
            EXPECT_EQ(pieces, c.out);
            EXPECT_GE(calls, 1);

            // A default Sink stands for the process's standard streams, hence the capture around
            // the solve.
            o.output = korva::Sink();
            captured std_streams = capture_streams([&] { korva::solve(m, o); });
            EXPECT_EQ(std_streams.out, c.out);
            EXPECT_EQ(std_streams.err, c.err);

            o.output = korva::Sink::discard();
            captured quiet = capture_streams([&] { korva::solve(m, o); });
            EXPECT_EQ(quiet.out, "");
            // Exact equality on purpose: the destination of the report must not change the
            // computed point by even a rounding error.
            EXPECT_EQ(r1.x, r2.x);
        }
    }
}

// Rejected arguments: the message on the report's sink, the lines about the
// failed checks on the error sink, as the classic entry writes them to
// standard output and standard error.
TEST(ModernOutput, ArgumentMessagesGoToTheirSinks)
{
    const classic::problem &p = find("CB2");
    struct bad_case {
        const char *what;
        double eps;
        bool inverted_bound;
    };
    for (const bad_case &b : {bad_case{"eps below epsmac", 1e-20, false},
                              bad_case{"inverted bound", 1e-7, true}}) {
        for (int iprint : {0, 1}) {
            SCOPED_TRACE(std::string(b.what) + " iprint " + std::to_string(iprint));
            // A copy, because p refers to the list shared by all tests and the bounds are altered
            // below.
            classic::problem q = p;
            if (b.inverted_bound) {
                q.xlow[0] = 1.0;
                q.xupp[0] = -1.0;
            }
            classic::settings s{.mode = 100, .iprint = iprint, .eps = b.eps, .capture = true};
            classic::outcome c = classic::run(q, s);
            // Confirms that the classic entry refuses the input too; its code 7 is the counterpart
            // of BadInput.
            ASSERT_EQ(c.inform, 7);
            std::ostringstream out, err;
            korva::Options o = modern_options(q, s);
            o.output = out;
            o.errors = err;
            korva::Result r = korva::solve(modern_problem(q, callback_form::per_index), o);
            EXPECT_EQ(r.status, korva::Status::BadInput);
            EXPECT_FALSE(r.has_point());
            EXPECT_EQ(out.str(), c.out);
            EXPECT_EQ(err.str(), c.err);
            if (!b.inverted_bound) {  // an inverted bound has a message of its own
                EXPECT_NE(out.str().find(korva::to_string(korva::Status::BadInput)),
                          std::string::npos);
                // The message on the report sink is expected at both print levels, but the lines
                // about failed checks only at iprint 1; at 0 the error sink stays empty.
                EXPECT_EQ(err.str().empty(), iprint == 0);
            }
        }
    }
}

// The status texts are the final report's messages.
TEST(ModernOutput, StatusTextsAreTheReportMessages)
{
    // Left the status, right the text as printed, with its framing newlines and leading blanks.
    const std::pair<korva::Status, const char *> table[] = {
        {korva::Status::Success, "\nNormal termination: You have obtained a solution !!\n"},
        {korva::Status::LinearInfeasible,
         "\n Error: No feasible point is found for the linear constraints.\n"},
        {korva::Status::NonlinearInfeasible,
         "Error: No feasible point is found for nonlinear inequality\n"
         "constraints and linear equality constraints\n"},
        {korva::Status::MaxIterations,
         "\nWarning: Maximum iterations have been reached before\nobtaining a solution !!\n\n"},
        {korva::Status::StepTooSmall,
         "\nError : Step size has been smaller than the computed\nmachine precision !!\n\n"},
        {korva::Status::D0Failed, "\nError: Failure in constructing d0 !!\n\n"},
        {korva::Status::D1Failed, "\nError: Failure in constructing d1 !!\n\n"},
        {korva::Status::BadInput, "Error: Input parameters are not consistent.\n"},
        {korva::Status::NoProgress,
         "\nError: The new iterate is numerically equivalent to the\n"
         "previous iterate, though the stopping criterion is not \nsatisfied\n"},
        {korva::Status::PenaltyTooLarge,
         "\nError: Could not satisfy nonlinear equality constraints -\n"
         "       Penalty parameter too large\n"},
        {korva::Status::NotFinite,
         "\nError: A function returned a value that is not a finite number !!\n\n"},
    };
    for (const auto &[status, printed] : table) {
        std::string text(korva::to_string(status));
        // A substring search, because to_string leaves out the framing: " Error: No feasible
        // point..." between newlines must come back starting at the "E".
        EXPECT_NE(std::string(printed).find(text), std::string::npos) << text;
        EXPECT_NE(text.front(), '\n');
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.front(), ' ');
    }
    // These two have no printed counterpart in the table, so they need only have some text.
    EXPECT_FALSE(korva::to_string(korva::Status::Stopped).empty());
    EXPECT_FALSE(korva::to_string(korva::Status::OutOfMemory).empty());
}

// A run that ends with MaxIterations prints its message; the result names it.
TEST(ModernOutput, FinalMessageOfALimitedRun)
{
    const classic::problem &p = find("Wong1");
    classic::settings s{.mode = 100, .iprint = 1, .maxiter = 3, .capture = true};
    classic::outcome c = classic::run(p, s);
    // The 3 here is the classic status code paired with MaxIterations, not the iteration limit of
    // 3 set above.
    ASSERT_EQ(c.inform, 3);
    std::ostringstream os;
    korva::Options o = modern_options(p, s);
    o.output = os;
    korva::Result r = korva::solve(modern_problem(p, callback_form::vector), o);
    EXPECT_EQ(r.status, korva::Status::MaxIterations);
    EXPECT_EQ(os.str(), c.out);
    EXPECT_NE(os.str().find(std::string(r.message())), std::string::npos);
    EXPECT_EQ(compare_with_classic(p, c, r), "");
}

} // namespace
