// Argument checking: sizes, options, bounds and the digits of mode.
#include <cmath>
#include <cstdio>

#include "korva_internal.h"

// Writes one argument message on stderr (print level > 0) and marks the
// call as failed.
static void input_error(solve_state &st, const char *msg)
{
    if (st.set.plevel > 0) fprintf(st.set.errfile, "%s\n", msg);
    st.flag.inform = KORVA_BAD_INPUT;
}

void check_input(solve_state &st, const input_check &in, var_rec *vars, int *absval,
                 int *nonmono_digit)
{
    // The checked arguments by their short names.
    const int nnl = in.nnl, nparam = in.nparam, nobj = in.nobj, objmesh = in.objmesh;
    const int nineq = in.nineq, neq = in.neq, neqn = in.neqn, linmesh = in.linmesh;
    const int nlmesh = in.nlmesh, mode = in.mode;
    const double eps = in.eps, infbnd = in.infbnd;

    // nparam: at least one variable
    if (nparam < 1) input_error(st, "nparam should be positive!                ");
    // nf: not negative
    if (nobj < 0) input_error(st, "nf should not be negative!                ");
    // nineq: not negative, and no smaller than nnl
    if (nineq < 0)
        input_error(st, "nineq should not be negative!             ");
    else if (nnl >= 0 && nineq < nnl)
        input_error(st, "nineq should be no smaller than nnl!     ");
    // neqn: not negative
    if (neqn < 0) input_error(st, "neqn should not be negative!              ");
    // neq: no smaller than neqn
    if (neq < neqn) input_error(st, "neq should not be smaller than neqn      ");
    // objectives: no fewer than those in sets
    if (nobj < objmesh) input_error(st, "nf should not be smaller than nfsip      ");
    // constraints in sets: no more than nineq
    if (nineq < linmesh + nlmesh) input_error(st, "ncsrl+ncsrn should not be larger than nineq");
    // more variables than linear equalities
    if (nparam <= neq - neqn) input_error(st, "Must have nparam > number of linear equalities");
    // print level: 0 to 3 (a negative level fails silently)
    if (st.set.plevel < 0) st.flag.inform = KORVA_BAD_INPUT;
    if (st.set.plevel > 3) input_error(st, "iprint mod 10 should be 0,1,2 or 3!       ");
    // eps above machine precision (a NaN eps fails too)
    if (!(st.set.epsmac < eps)) {
        input_error(st, "eps should be bigger than epsmac!         ");
        fprintf(st.set.outfile, "epsmac = %22.14e which is machine dependent.\n",
                st.set.epsmac);
    }
    // infbnd: the magnitude beyond which a bound counts as absent must be a
    // positive number (a NaN fails too); the bounds are clamped to it below.
    if (!(infbnd > 0.0)) input_error(st, "infbnd should be positive!                ");
    // mode: one of the valid codes
    if (!(mode == 100 || mode == 101 || mode == 110 || mode == 111 || mode == 200 ||
          mode == 201 || mode == 210 || mode == 211))
        input_error(st, "mode is not properly specified!           ");
    // start and bounds: numbers; the start finite, a bound infinite only on
    // its own side (-Inf lower, +Inf upper: no bound)
    int x_bad = 0, lo_bad = 0, hi_bad = 0;
    for (int i = 1; i <= nparam; i++) {
        double lo = vars->xlow[i], hi = vars->xupp[i];
        if (vars->x != nullptr && !std::isfinite(vars->x[i])) x_bad = 1;
        if (std::isnan(lo) || lo == HUGE_VAL) lo_bad = 1;
        if (std::isnan(hi) || hi == -HUGE_VAL) hi_bad = 1;
    }
    if (x_bad) input_error(st, "x should hold finite numbers!             ");
    if (lo_bad) input_error(st, "xlow should not hold NaN or +Inf!         ");
    if (hi_bad) input_error(st, "xupp should not hold NaN or -Inf!         ");
    // stop after any argument error
    if (st.flag.inform != 0) {
        fprintf(st.set.outfile, "Error: Input parameters are not consistent.\n");
        return;
    }
    // bounds, stopping at the first inverted pair
    for (int i = 1; i <= nparam; i++) {
        if (vars->xupp[i] < vars->xlow[i]) {
            fprintf(st.set.outfile, "lower bounds should be smaller than upper bounds\n");
            st.flag.inform = KORVA_BAD_INPUT;
            return;
        }
        if (vars->xlow[i] < -infbnd) vars->xlow[i] = -infbnd;
        if (vars->xupp[i] > infbnd) vars->xupp[i] = infbnd;
    }
    // digits of mode
    int r;
    if (mode >= 200) {
        st.set.mode_a = 2;
        r = mode - 200;
    } else {
        st.set.mode_a = 1;
        r = mode - 100;
    }
    if (r >= 10) {
        *nonmono_digit = 1;
        *absval = (r - 10 != 0) ? 1 : 0;
    } else {
        *nonmono_digit = 0;
        *absval = (r != 0) ? 1 : 0;
    }
}
