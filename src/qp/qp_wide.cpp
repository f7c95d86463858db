// The QP routines compiled a second time, for problems with many variables:
// the build gives this file the wider loop optimisations (CMakeLists.txt),
// which pay from a few dozen variables on and cost time on small problems.
// The routines land in namespace qp_wide; qp_solve calls them from
// qp_wide_from variables on (qp_core.h).
#define KORVA_QP_VARIANT qp_wide
#include "qp_core.cpp"
#include "qp_update.cpp"
