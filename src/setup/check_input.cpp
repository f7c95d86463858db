// Argument checking: sizes, options, bounds and the digits of mode.
#include <cstdio>

#include "korva_internal.h"

// Writes one argument message on stderr (print level > 0) and marks the
// call as failed.
static void input_error(const char *msg)
{
    if (solver_state.plevel > 0) fprintf(stderr, "%s\n", msg);
    solver_state.inform = 7;
}

void check_input(int nnl, int nparam, int nobj, int objmesh, int nineq,
                 int neq, int neqn, int linmesh, int nlmesh, int mode,
                 double eps, double infbnd, var_rec *vars, int *absval,
                 int *nonmono_digit)
{
    // 1.
    if (nparam < 1) input_error("nparam should be positive!                ");
    // 2.
    if (nobj < 0) input_error("nf should not be negative!                ");
    // 3.
    if (nineq < 0)
        input_error("nineq should not be negative!             ");
    else if (nnl >= 0 && nineq < nnl)
        input_error("nineq should be no smaller than nnl!     ");
    // 4.
    if (neqn < 0) input_error("neqn should not be negative!              ");
    // 5.
    if (neq < neqn) input_error("neq should not be smaller than neqn      ");
    // 6.
    if (nobj < objmesh) input_error("nf should not be smaller than nfsip      ");
    // 7.
    if (nineq < linmesh + nlmesh) input_error("ncsrl+ncsrn should not be larger than nineq");
    // 8.
    if (nparam <= neq - neqn) input_error("Must have nparam > number of linear equalities");
    // 9.
    if (solver_state.plevel < 0) solver_state.inform = 7;
    if (solver_state.plevel > 3) input_error("iprint mod 10 should be 0,1,2 or 3!       ");
    // 10. (a NaN eps fails too)
    if (!(solver_state.epsmac < eps)) {
        input_error("eps should be bigger than epsmac!         ");
        fprintf(solver_state.outfile, "epsmac = %22.14e which is machine dependent.\n",
                solver_state.epsmac);
    }
    // infbnd: the magnitude beyond which a bound counts as absent must be a
    // positive number (a NaN fails too); the bounds are clamped to it below.
    if (!(infbnd > 0.0)) input_error("infbnd should be positive!                ");
    // 11.
    if (!(mode == 100 || mode == 101 || mode == 110 || mode == 111 || mode == 200 ||
          mode == 201 || mode == 210 || mode == 211))
        input_error("mode is not properly specified!           ");
    // 12.
    if (solver_state.inform != 0) {
        fprintf(solver_state.outfile, "Error: Input parameters are not consistent.\n");
        return;
    }
    // 13. bounds, stopping at the first inverted pair
    for (int i = 1; i <= nparam; i++) {
        if (vars->xupp[i] < vars->xlow[i]) {
            fprintf(solver_state.outfile, "lower bounds should be smaller than upper bounds\n");
            solver_state.inform = 7;
            return;
        }
        if (vars->xlow[i] < -infbnd) vars->xlow[i] = -infbnd;
        if (vars->xupp[i] > infbnd) vars->xupp[i] = infbnd;
    }
    // 14. digits of mode
    int r;
    if (mode >= 200) {
        solver_state.mode_a = 2;
        r = mode - 200;
    } else {
        solver_state.mode_a = 1;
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
