// Multistart: local solves of one problem from many starting points, run on
// a pool of threads, keeping the best point and the distinct local
// solutions found.
//
// A local solve ends in the basin of its start. multistart() draws starting
// points from a seed (inside finite bounds, in a box around the problem's
// start where a bound is absent), skips those that fall near a solution
// already found, solves from the others on `threads` threads, and returns
// the best successful solve. The problem's own start is always solved first,
// so the result is never worse than solve() alone. The outcome depends only
// on the problem, the options and the seed, never on the number of threads.
// docs/modern.md, "Multistart", describes the rule in full.
#ifndef KORVA_MULTISTART_HPP
#define KORVA_MULTISTART_HPP

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include <korva/korva.hpp>

namespace korva {

struct MultistartOptions {
    // Starting points in all, the problem's own start included (>= 1).
    std::size_t starts = 16;
    // Seed of the points drawn; the same seed draws the same points.
    std::uint64_t seed = 0;
    // Threads solving at once; 0 means one per hardware thread.
    unsigned threads = std::thread::hardware_concurrency();
    // A variable without a finite bound on one side or both is drawn in
    // [s - w, s + w] around its start s (clipped to the finite bound), with
    // w = box_width * max(1, |s|).
    double box_width = 1.0;
    // Starts are solved in rounds of this many; before a round, a start is
    // skipped when it lies within `radius` of a local solution found in
    // an earlier round, measured in the box the starts are drawn from
    // scaled to the unit cube (largest coordinate difference).
    std::size_t round_size = 8;
    double radius = 0.05;
    // Two successful solves found the same local solution when their points
    // differ by at most this much in the scaled box (largest coordinate).
    double same_point = 1.0e-4;
};

// One distinct local solution.
struct LocalSolution {
    // The best point the solves reaching it returned (the earliest start's
    // on a tie), its objective (the largest objective, of |f| with
    // ObjectiveKind::MaxAbs) and the start that gave it (0: the problem's own).
    std::vector<double> x;
    double objective = 0.0;
    Status status = Status::Success;
    std::size_t start = 0;
    std::size_t hits = 0;       // solves that reached it
};

struct MultistartResult {
    // The successful solve with the lowest objective (on a tie, the earliest
    // start); when no solve succeeded, the solve from the problem's own start.
    Result best;
    std::size_t best_start = 0;
    // The distinct points the solves returned, successful ones first, each
    // kind ordered by objective, then by start.
    std::vector<LocalSolution> solutions;
    std::size_t solves = 0;     // solves run
    std::size_t skipped = 0;    // starts skipped near a solution already found
    // Every start drawn (starts[0] is the problem's own), and which of them
    // were solved.
    std::vector<std::vector<double>> start_points;
    std::vector<bool> solved;
};

// Solves `problem` from opts.starts starting points on opts.threads threads.
// Throws std::invalid_argument for bad multistart settings and for what
// solve() rejects; an exception a callback, the observer or an output
// function throws in any solve reaches the caller (the one of the earliest
// start when several solves throw) once every thread has stopped. Callbacks,
// the observer and the sinks are called from several threads at once: they
// must be safe for that.
KORVA_CPP_API MultistartResult multistart(const Problem &problem, const Options &options,
                                          const MultistartOptions &opts = {});

// The starting points multistart() draws: the problem's start as given,
// then opts.starts - 1 points drawn from opts.seed.
KORVA_CPP_API std::vector<std::vector<double>> multistart_points(const Problem &problem,
                                                                 const MultistartOptions &opts);

} // namespace korva

#endif
