// Pairs of doubles handled as one two-lane vector (SSE2 on x86-64, plain
// code elsewhere). Each lane is the very scalar expression of a plain loop,
// so results do not depend on whether a loop runs in pairs or one by one.
// Used by the QP solver's kernels and the quasi-Newton update.
#ifndef KORVA_QP_LANES_H
#define KORVA_QP_LANES_H

typedef double qp_v2 __attribute__((vector_size(16)));

inline qp_v2 qp_load2(const double *p)
{
    qp_v2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void qp_store2(double *p, qp_v2 v) { __builtin_memcpy(p, &v, sizeof v); }

#endif
