// One solve through the C++ interface with its default options, from the
// classic arguments: the benchmarks' column for the library's default
// method (robust variant, nonmonotone line search, final check).
#ifndef KORVA_BENCH_DEFAULT_CALLER_H
#define KORVA_BENCH_DEFAULT_CALLER_H

#include "korva_engine.h"

// Solves the problem of `a` with korva::solve and default korva::Options
// (objective kind and trial order from a.mode, whose line-search digit is
// ignored; iteration limit, eps, eqtol, fdstep, print level and infbnd from
// a). Writes x, f, g (a nonlinear equality as the plain h) and, on success,
// mult as the classic entry does; returns the status (13: the final check
// refuted a normal termination).
int call_default(const korva_args &a);
// Iterations of the last call_default of this thread.
int default_iterations();

#endif
