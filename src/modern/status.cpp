// Texts of the result codes and names of the groups.
#include <korva/korva.hpp>

namespace korva {

// Every branch returns a view of a string literal, which has static storage. The view therefore
// stays valid for the whole run, nothing is allocated, and noexcept holds.
std::string_view to_string(Status s) noexcept
{
    // With no default label, compilers that check enum switches can warn when a new enumerator has
    // no text here; adding a default would silence that.
    switch (s) {
    case Status::Success:
        return "Normal termination: You have obtained a solution !!";
    case Status::LinearInfeasible:
        return "Error: No feasible point is found for the linear constraints.";
    case Status::NonlinearInfeasible:
        // Adjacent literals join into one string, so this text spans two lines through its
        // embedded newline. No text ends in a newline, so a caller printing it must add one.
        return "Error: No feasible point is found for nonlinear inequality\n"
               "constraints and linear equality constraints";
    case Status::MaxIterations:
        return "Warning: Maximum iterations have been reached before\n"
               "obtaining a solution !!";
    case Status::StepTooSmall:
        return "Error : Step size has been smaller than the computed\n"
               "machine precision !!";
    case Status::D0Failed:
        return "Error: Failure in constructing d0 !!";
    case Status::D1Failed:
        return "Error: Failure in constructing d1 !!";
    case Status::BadInput:
        return "Error: Input parameters are not consistent.";
    case Status::NoProgress:
        return "Error: The new iterate is numerically equivalent to the\n"
               "previous iterate, though the stopping criterion is not \n"
               "satisfied";
    case Status::PenaltyTooLarge:
        return "Error: Could not satisfy nonlinear equality constraints -\n"
               "       Penalty parameter too large";
    case Status::NotFinite:
        return "Error: A function returned a value that is not a finite number !!";
    case Status::Stopped:
        return "Stopped: the solve was stopped on request before a solution was obtained";
    case Status::OutOfMemory:
        return "Error: Memory ran out during the solve";
    case Status::NotOptimal:
        return "Error: The stopping test held, but the final check finds the\n"
               "optimality conditions violated at this point";
    case Status::SetNotResolved:
        return "Error: The maximum of a set over its domain exceeds its mesh maximum\n"
               "by more than the tolerance";
    }
    // Reached when s matches no case, for example an integer cast to Status, so the result is
    // never an empty view.
    return "Error: Unknown result code";
}

// Chosen over the Status overload by argument type; these views also refer to literals.
std::string_view to_string(Group g) noexcept
{
    switch (g) {
    case Group::Objectives: return "objectives";
    case Group::NonlinearInequalities: return "nonlinear inequalities";
    case Group::LinearInequalities: return "linear inequalities";
    case Group::NonlinearEqualities: return "nonlinear equalities";
    case Group::LinearEqualities: return "linear equalities";
    }
    // Covers a Group value outside the cases above, which an enum can hold after a cast.
    return "unknown group";
}

} // namespace korva
