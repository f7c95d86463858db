"""Sets on a continuous domain: ``ObjectiveSet(fun, domain=...)`` and
``ConstraintSet(fun, domain=...)``.

The library owns the mesh of such a set. ``minimax`` solves a sequence of
problems whose sets sample the domain sets on meshes refined between the
solves: each round solves on the current meshes (starting from the point
the previous round ended at), then searches each set function for its
maxima over the domain near the peaks of its mesh values (Brent's
safeguarded parabolic search between the neighbours of each discrete
maximum on an interval; a projected Newton search with a trust region from
each discrete maximum in a box, derivatives in t by central differences
unless ``tjac`` is given). The maxima found join the mesh; points the
refinement added that stayed far below the active level for ``drop_after``
rounds leave it. The rounds end when no set's continuous maximum exceeds
its level (the largest objective on the meshes for objective sets, 0 for
constraint sets) by more than its tolerance.

How sure the result is: the search is local. It starts from the discrete
maxima of the mesh values (and of ``scan_points`` extra points per mesh
interval or grid cell); a peak narrower than the mesh spacing whose
neighbourhood shows no discrete maximum, or a maximum lower than every
neighbour on the mesh, is not found, and the guarantee holds only for the
maxima found. A finer initial mesh (``initial_points``) or more starting
points (``domain_options={'scan_points': k}``) narrow what can be missed,
at the cost of more evaluations.
"""

import numpy as _np

_GOLDEN = 0.3819660112501051
_SQRT_EPS = _np.sqrt(_np.finfo(float).eps)

#: Status of a solve whose set still exceeds its tolerance after the last round.
SET_NOT_RESOLVED = 14

DEFAULTS = dict(tol=1e-8, initial_points=None, scan_points=0, max_rounds=30, drop_after=3)


def check_domain(domain):
    """The domain as an array of shape (d, 2); raises ValueError for an
    empty, non-finite or reversed domain."""
    try:
        b = _np.array(domain, dtype=float)
    except (TypeError, ValueError) as e:
        raise ValueError("korva: a domain is (a, b) or a sequence of (a, b) pairs") from e
    if b.ndim == 1:
        b = b.reshape(1, -1)
    if b.ndim != 2 or b.shape[0] == 0 or b.shape[1] != 2:
        raise ValueError("korva: a domain is (a, b) or a non-empty sequence of (a, b) pairs")
    if not _np.all(_np.isfinite(b)) or not _np.all(b[:, 0] < b[:, 1]):
        raise ValueError("korva: a domain needs finite bounds with a < b in every dimension")
    return b


def init_domain_set(s, domain, tol, initial_points, tjac):
    """Fills the domain fields of an ObjectiveSet / ConstraintSet."""
    s.domain = check_domain(domain)
    s.dimension = s.domain.shape[0]
    if tol is not None and not (_np.isfinite(tol) and tol > 0):
        raise ValueError("korva: a set's tol must be positive and finite")
    s.tol = tol
    if initial_points is not None and int(initial_points) < 2:
        raise ValueError("korva: initial_points must be at least 2")
    s.initial_points = None if initial_points is None else int(initial_points)
    s.tjac = tjac if callable(tjac) else None
    s.mesh = None


class _SetState:
    """One domain set during a solve: its mesh and counters."""

    def __init__(self, declared, is_constraint, options):
        self.declared = declared
        self.is_constraint = is_constraint
        self.d = declared.dimension
        self.lo = declared.domain[:, 0].copy()
        self.width = declared.domain[:, 1] - declared.domain[:, 0]
        p = declared.initial_points or options["initial_points"] or (33 if self.d == 1 else 7)
        self.per_dimension = int(p)
        self.tol = declared.tol if declared.tol is not None else options["tol"]
        axes = []
        for k in range(self.d):
            a = self.lo[k] + self.width[k] * _np.arange(p) / (p - 1)
            a[-1] = self.lo[k] + self.width[k]
            axes.append(a)
        if self.d == 1:
            self.mesh = axes[0]
        else:
            grid = _np.meshgrid(*axes, indexing="ij")
            self.mesh = _np.stack([g.ravel() for g in grid], axis=1)
        self.initial = _np.ones(len(self.mesh), dtype=bool)
        self.idle = _np.zeros(len(self.mesh), dtype=int)
        self.evaluations = 0

    # The function the search maximises at x, over points t of shape (k,)
    # or (k, d); counts every point.
    def make_phi(self, x, absolute):
        fun = self.declared.fun

        def phi(t):
            t = _np.asarray(t, dtype=float)
            if len(t) == 0:
                return _np.empty(0)
            v = _np.asarray(fun(x, t), dtype=float).ravel()
            if v.size != len(t):
                raise ValueError(f"korva: a set function returned {v.size} values for {len(t)} points")
            self.evaluations += len(t)
            if self.is_constraint:
                v = -v
            elif absolute:
                v = _np.abs(v)
            return _np.where(_np.isfinite(v), v, _np.nan)
        return phi

    def unit(self, t):
        return (_np.asarray(t).reshape(-1, self.d) - self.lo) / self.width

    def from_unit(self, u):
        t = _np.clip(self.lo + self.width * u, self.lo, self.lo + self.width)
        return t.ravel() if self.d == 1 else t


def _brent(phi, a, b, x, fx, tol_abs):
    """Brent's search for maxima of phi, run on every bracket [a_i, b_i]
    at once from x_i (a_i < x_i < b_i) with value fx_i."""
    a, b, x = a.copy(), b.copy(), x.copy()
    f = -fx.copy()  # minimises -phi
    v, w, fv, fw = x.copy(), x.copy(), f.copy(), f.copy()
    d = _np.zeros_like(x)
    e = _np.zeros_like(x)
    active = _np.ones(x.size, dtype=bool)
    bad = _np.zeros(x.size, dtype=bool)
    for _ in range(200):
        m = 0.5 * (a + b)
        tol = _SQRT_EPS * _np.abs(x) + tol_abs / 3.0
        t2 = 2.0 * tol
        active &= _np.abs(x - m) > t2 - 0.5 * (b - a)
        if not active.any():
            break
        idx = _np.flatnonzero(active)
        xi, wi, vi = x[idx], w[idx], v[idx]
        fi, fwi, fvi = f[idx], fw[idx], fv[idx]
        ai, bi, mi, toli, t2i = a[idx], b[idx], m[idx], tol[idx], t2[idx]
        ei, di = e[idx].copy(), d[idx].copy()
        r = (xi - wi) * (fi - fvi)
        q = (xi - vi) * (fi - fwi)
        p = (xi - vi) * q - (xi - wi) * r
        q = 2.0 * (q - r)
        p = _np.where(q > 0, -p, p)
        q = _np.abs(q)
        try_par = _np.abs(ei) > toli
        r_old = ei
        with _np.errstate(divide="ignore", invalid="ignore"):
            ok = try_par & (_np.abs(p) < _np.abs(0.5 * q * r_old)) & (p > q * (ai - xi)) & (p < q * (bi - xi))
            dpar = _np.where(ok, p / _np.where(q == 0, 1.0, q), 0.0)
        upar = xi + dpar
        near_end = (upar - ai < t2i) | (bi - upar < t2i)
        dpar = _np.where(near_end, _np.where(xi < mi, toli, -toli), dpar)
        # e shifts to the previous d where a parabola was tried.
        e_new = _np.where(try_par, di, ei)
        egold = _np.where(xi < mi, bi, ai) - xi
        dnew = _np.where(ok, dpar, _GOLDEN * egold)
        e_new = _np.where(ok, e_new, egold)
        u = xi + _np.where(_np.abs(dnew) >= toli, dnew, _np.where(dnew > 0, toli, -toli))
        fu = phi(u)
        fu = -fu
        nf = _np.isnan(fu)
        if nf.any():
            bad[idx[nf]] = True
            active[idx[nf]] = False
            fu = _np.where(nf, _np.inf, fu)
        better = fu <= fi
        left = u < xi
        # Brackets.
        a_new = _np.where(better, _np.where(left, ai, xi), _np.where(left, u, ai))
        b_new = _np.where(better, _np.where(left, xi, bi), _np.where(left, bi, u))
        # Best three points.
        v_new = _np.where(better, wi, vi)
        fv_new = _np.where(better, fwi, fvi)
        w_new = _np.where(better, xi, wi)
        fw_new = _np.where(better, fi, fwi)
        x_new = _np.where(better, u, xi)
        f_new = _np.where(better, fu, fi)
        worse = ~better
        c1 = worse & ((fu <= fwi) | (wi == xi))
        c2 = worse & ~c1 & ((fu <= fvi) | (vi == xi) | (vi == wi))
        v_new = _np.where(c1, wi, _np.where(c2, u, v_new))
        fv_new = _np.where(c1, fwi, _np.where(c2, fu, fv_new))
        w_new = _np.where(c1, u, w_new)
        fw_new = _np.where(c1, fu, fw_new)
        a[idx], b[idx], x[idx], f[idx] = a_new, b_new, x_new, f_new
        v[idx], w[idx], fv[idx], fw[idx] = v_new, w_new, fv_new, fw_new
        d[idx], e[idx] = dnew, e_new
    return x, -f, bad


def _search_interval(state, phi, values, thr, scan):
    """Peaks (t, value, start value) found between the neighbours of every
    discrete maximum at or above thr; and whether a value was not finite."""
    order = _np.argsort(state.mesh, kind="stable")
    ts, vs = state.mesh[order], values[order]
    bad = False
    on_mesh = _np.ones(len(ts), dtype=bool)
    if len(ts) > 1:
        if scan > 0:
            frac = _np.arange(1, scan + 1) / (scan + 1)
            extra = (ts[:-1, None] + (ts[1:] - ts[:-1])[:, None] * frac[None, :]).ravel()
        else:
            # The midpoint of every interval with an end near the level: a
            # bulge between two active points shows there.
            near = _np.maximum(vs[:-1], vs[1:]) >= thr
            extra = 0.5 * (ts[:-1][near] + ts[1:][near])
        ev = phi(extra)
        bad = bool(_np.isnan(ev).any())
        allt = _np.concatenate([ts, extra])
        allv = _np.concatenate([vs, _np.where(_np.isnan(ev), -_np.inf, ev)])
        on_mesh = _np.concatenate([on_mesh, _np.zeros(len(extra), dtype=bool)])
        o = _np.argsort(allt, kind="stable")
        ts, vs, on_mesh = allt[o], allv[o], on_mesh[o]
    n = len(ts)
    left = _np.concatenate([[-_np.inf], vs[:-1]])
    right = _np.concatenate([vs[1:], [-_np.inf]])
    cand = (vs >= thr) & (vs >= left) & (vs >= right) & ~(vs == left)
    k = _np.flatnonzero(cand)
    if k.size == 0:
        return [], bad
    a = ts[_np.maximum(k - 1, 0)]
    b = ts[_np.minimum(k + 1, n - 1)]
    keep = a < b
    k, a, b = k[keep], a[keep], b[keep]
    x = ts[k].copy()
    fx = vs[k].copy()
    at_end = ~((a < x) & (x < b))
    if at_end.any():
        x[at_end] = _np.where(k[at_end] == n - 1, b[at_end] - _GOLDEN * (b[at_end] - a[at_end]),
                              a[at_end] + _GOLDEN * (b[at_end] - a[at_end]))
        fe = phi(x[at_end])
        bad = bad or bool(_np.isnan(fe).any())
        fx[at_end] = _np.where(_np.isnan(fe), -_np.inf, fe)
    xb, fb, nf = _brent(phi, a, b, x, fx, 1e-10 * state.width[0])
    bad = bad or bool(nf.any())
    peaks = [(xb[i], fb[i], vs[k[i]], on_mesh[k[i]]) for i in range(k.size) if fb[i] > vs[k[i]]]
    return peaks, bad


def _search_box(state, phi, values, thr, scan, x):
    d = state.d
    pool = state.unit(state.mesh)
    pv = values.copy()
    bad = False
    q = state.per_dimension
    if scan > 0:
        fine = (state.per_dimension - 1) * (scan + 1) + 1
        idx = _np.stack([g.ravel() for g in _np.meshgrid(*[_np.arange(fine)] * d, indexing="ij")], axis=1)
        off = ~_np.all(idx % (scan + 1) == 0, axis=1)
        u = idx[off] / (fine - 1)
        ev = phi(state.from_unit(u))
        bad = bool(_np.isnan(ev).any())
        pool = _np.concatenate([pool, u])
        pv = _np.concatenate([pv, _np.where(_np.isnan(ev), -_np.inf, ev)])
        q = fine
    spacing = 1.0 / (q - 1)
    reach = 1.0001 * spacing
    starts = []
    order = _np.arange(len(pool))
    for k in _np.flatnonzero(pv >= thr):
        dist = _np.max(_np.abs(pool - pool[k]), axis=1)
        near = (dist <= reach) & (order != k)
        if _np.any(pv[near] > pv[k]) or _np.any((pv[near] == pv[k]) & (order[near] < k)):
            continue
        starts.append(k)
    if not starts:
        return [], bad
    U = pool[starts].copy()
    F = pv[starts].copy()
    F0 = F.copy()
    U, F, nf = _newton(state, phi, U, F, spacing, x)
    bad = bad or nf
    peaks = [(state.from_unit(U[i]).copy(), F[i], F0[i], starts[i] < len(state.mesh))
             for i in range(len(starts)) if F[i] > F0[i]]
    return peaks, bad


def _newton(state, phi, U, F, radius, x):
    """Projected Newton search for maxima in the unit box from every row of
    U at once, derivatives by central differences on a stencil kept inside
    the box (or ``tjac`` for the gradient)."""
    d = state.d
    h = 1e-4
    m = len(U)
    R = _np.full(m, radius)
    active = _np.ones(m, dtype=bool)
    bad = False
    pairs = [(i, j) for i in range(d) for j in range(i + 1, d)]
    offsets = [_np.zeros(d)]
    for i in range(d):
        for s in (1.0, -1.0):
            o = _np.zeros(d)
            o[i] = s * h
            offsets.append(o)
    for i, j in pairs:
        for si in (1.0, -1.0):
            for sj in (1.0, -1.0):
                o = _np.zeros(d)
                o[i], o[j] = si * h, sj * h
                offsets.append(o)
    offsets = _np.array(offsets)
    for _ in range(60):
        idx = _np.flatnonzero(active)
        if idx.size == 0:
            break
        C = _np.clip(U[idx], h, 1 - h)
        pts = (C[:, None, :] + offsets[None, :, :]).reshape(-1, d)
        vals = phi(state.from_unit(pts)).reshape(idx.size, len(offsets))
        if _np.isnan(vals).any():
            bad = True
            broken = _np.isnan(vals).any(axis=1)
            active[idx[broken]] = False
            idx, C, vals = idx[~broken], C[~broken], vals[~broken]
            if idx.size == 0:
                break
        fc = vals[:, 0]
        G = _np.empty((idx.size, d))
        H = _np.empty((idx.size, d, d))
        for i in range(d):
            fp, fm = vals[:, 1 + 2 * i], vals[:, 2 + 2 * i]
            G[:, i] = (fp - fm) / (2 * h)
            H[:, i, i] = (fp - 2 * fc + fm) / (h * h)
        base = 1 + 2 * d
        for k, (i, j) in enumerate(pairs):
            f4 = vals[:, base + 4 * k: base + 4 * k + 4]
            H[:, i, j] = H[:, j, i] = (f4[:, 0] - f4[:, 1] - f4[:, 2] + f4[:, 3]) / (4 * h * h)
        if state.declared.tjac is not None and not state.is_constraint_abs:
            gt = _np.asarray(state.declared.tjac(x, state.from_unit(C).reshape(-1, d)), dtype=float)
            gt = gt.reshape(idx.size, d) * state.width
            if state.is_constraint:
                gt = -gt
            G = _np.where(_np.isfinite(gt), gt, G)
        Ui = U[idx]
        G = G + _np.einsum("kij,kj->ki", H, Ui - C)
        trial = Ui.copy()
        moved = _np.zeros(idx.size)
        stop = _np.zeros(idx.size, dtype=bool)
        for r in range(idx.size):
            u, g = Ui[r], G[r]
            free = ~(((u <= 0) & (g < 0)) | ((u >= 1) & (g > 0)))
            if not free.any():
                stop[r] = True
                continue
            A = -H[r][_np.ix_(free, free)]
            gf = g[free]
            try:
                L = _np.linalg.cholesky(A)
                p = _np.linalg.solve(L.T, _np.linalg.solve(L, gf))
            except _np.linalg.LinAlgError:
                gn = _np.linalg.norm(gf)
                if not gn > 0:
                    stop[r] = True
                    continue
                p = gf * R[idx[r]] / gn
            step = _np.zeros(d)
            step[free] = p
            pn = _np.max(_np.abs(step))
            if pn > R[idx[r]]:
                step *= R[idx[r]] / pn
            trial[r] = _np.clip(u + step, 0.0, 1.0)
            moved[r] = _np.max(_np.abs(trial[r] - u))
            if moved[r] < 1e-11:
                stop[r] = True
        active[idx[stop]] = False
        go = ~stop
        if not go.any():
            continue
        gi = idx[go]
        ft = phi(state.from_unit(trial[go]).reshape(-1, d) if d > 1 else state.from_unit(trial[go]))
        if _np.isnan(ft).any():
            bad = True
        ft = _np.where(_np.isnan(ft), -_np.inf, ft)
        mv = moved[go]
        up = ft > F[gi]
        U[gi[up]] = trial[go][up]
        F[gi[up]] = ft[up]
        R[gi[up]] = _np.minimum(0.5, _np.maximum(R[gi[up]], 2 * mv[up]))
        active[gi[up & (mv < 1e-10)]] = False
        R[gi[~up]] = 0.25 * mv[~up]
        active[gi[~up & (R[gi] < 1e-11)]] = False
    return U, F, bad


def solve(minimax, fun, x0, kwargs, sets, constraints, options):
    """minimax with sets on domains: the rounds of solves and refinements."""
    from . import ObjectiveSet, ConstraintSet, MinimaxResult

    opts = dict(DEFAULTS)
    for k, v in (options or {}).items():
        if k not in opts:
            raise ValueError(f"korva: unknown domain option {k!r}")
        opts[k] = v
    if not (_np.isfinite(opts["tol"]) and opts["tol"] > 0):
        raise ValueError("korva: the domain tol must be positive and finite")
    if int(opts["max_rounds"]) < 1 or int(opts["drop_after"]) < 1 or int(opts["scan_points"]) < 0:
        raise ValueError("korva: max_rounds and drop_after must be positive, scan_points >= 0")
    absolute = bool(kwargs.get("absolute", False))

    if isinstance(constraints, dict) or not _np.iterable(constraints):
        constraints = [constraints]
    constraints = list(constraints)
    sets = list(sets)
    states = []  # (state, where): where = ('sets', k) or ('constraints', k)
    for k, s in enumerate(sets):
        if getattr(s, "domain", None) is not None:
            states.append((_SetState(s, False, opts), ("sets", k)))
    for k, c in enumerate(constraints):
        if isinstance(c, ConstraintSet) and getattr(c, "domain", None) is not None:
            states.append((_SetState(c, True, opts), ("constraints", k)))
    for st, _ in states:
        st.is_constraint_abs = (not st.is_constraint) and absolute

    x = _np.array(x0, dtype=float).ravel()
    maxiter = int(kwargs.get("maxiter", 500))
    total_iter = 0
    nfev = njev = 0
    counted = {}

    def counting(st):
        fun = st.declared.fun

        def f(xx, t):
            st.evaluations += len(t)
            return fun(xx, t)
        return f

    for rnd in range(1, int(opts["max_rounds"]) + 1):
        round_sets = list(sets)
        round_cons = list(constraints)
        for st, (kind, k) in states:
            if kind == "sets":
                round_sets[k] = ObjectiveSet(counting(st), st.mesh, st.declared.jac)
            else:
                round_cons[k] = ConstraintSet(counting(st), st.mesh, st.declared.jac, linear=st.declared.linear)
        kw = dict(kwargs)
        kw["maxiter"] = max(1, maxiter - total_iter)
        res = minimax(fun, x, sets=round_sets, constraints=round_cons, **kw)
        total_iter += res.nit
        nfev += res.nfev
        njev += res.njev
        searches = []
        resolved = True
        bad = False
        if res.x is not None:
            x = res.x
            f = res.f
            fmax = res.fun if f is not None and f.size else -_np.inf
            # Values of every domain set at its mesh points, from the result:
            # f holds the rows of fun, then the points of each set in order.
            set_offsets = []
            pos = f.size - sum(len(s.mesh) for s in round_sets)
            for s in round_sets:
                set_offsets.append(pos)
                pos += len(s.mesh)
            for st, (kind, k) in states:
                if kind == "sets":
                    v = f[set_offsets[k]:set_offsets[k] + len(st.mesh)]
                    v = _np.abs(v) if absolute else v.copy()
                    level = fmax
                else:
                    v = -res.constr[k]
                    level = 0.0
                mesh_max = float(_np.max(v))
                gap = max(10 * st.tol, 0.5 * (level - float(_np.min(v))))
                phi = st.make_phi(x, absolute and kind == "sets")
                if st.d == 1:
                    peaks, nf = _search_interval(st, phi, v, level - gap, int(opts["scan_points"]))
                else:
                    peaks, nf = _search_box(st, phi, v, level - gap, int(opts["scan_points"]), x)
                bad = bad or nf
                cmax = max([mesh_max] + [pk[1] for pk in peaks])
                if cmax - level > st.tol or nf:
                    resolved = False
                searches.append(dict(values=v, peaks=peaks, mesh_max=mesh_max, cmax=cmax,
                                     level=level, gap=gap))
        else:
            resolved = False
        last = (resolved or bad or res.status != 0 or rnd >= int(opts["max_rounds"])
                or total_iter >= maxiter)
        if not last:
            for (st, _), ss in zip(states, searches):
                _refine(st, ss, int(opts["drop_after"]))
            continue

        reports = []
        for i, (st, (kind, k)) in enumerate(states):
            rep = MinimaxResult()
            rep.kind = "objective" if kind == "sets" else "constraint"
            rep.index = k
            rep.mesh = st.mesh.copy()
            rep.tol = st.tol
            rep.evaluations = st.evaluations
            if searches:
                ss = searches[i]
                rep.mesh_max = ss["mesh_max"]
                rep.continuous_max = ss["cmax"]
                rep.violation = max(0.0, ss["cmax"] - ss["level"])
                rep.resolved = (not bad) and rep.violation <= st.tol
            else:
                rep.mesh_max = rep.continuous_max = rep.violation = float("nan")
                rep.resolved = False
            reports.append(rep)
        res.domains = reports
        res.nround = rnd
        res.nit = total_iter
        res.nfev = nfev
        res.njev = njev
        from . import STATUS_MESSAGES
        status = res.status
        if bad and res.x is not None:
            status = 10
        elif status == 0 and not resolved:
            status = 3 if total_iter >= maxiter else SET_NOT_RESOLVED
        if status != res.status:
            res.status = status
            res.success = False
            res.message = STATUS_MESSAGES.get(status, "")
            res.multipliers = None
        return res


def _refine(st, ss, drop_after):
    thr = ss["level"] - ss["gap"]
    v = ss["values"]
    quiet = _np.where(v < thr, st.idle + 1, 0)
    keep = st.initial | (quiet < drop_after)
    st.mesh = st.mesh[keep]
    st.initial = st.initial[keep]
    st.idle = quiet[keep]
    added = []
    for t, val, start, from_mesh in ss["peaks"]:
        # A search from a mesh point that gained next to nothing leaves the
        # mesh as it is.
        if val < thr or (from_mesh and not (val > start + 0.1 * st.tol)):
            continue
        u = st.unit(t)
        existing = st.unit(st.mesh)
        if added:
            existing = _np.concatenate([existing, st.unit(_np.array(added))])
        if _np.min(_np.max(_np.abs(existing - u), axis=1)) <= 1e-9:
            continue
        added.append(_np.atleast_1d(t) if st.d > 1 else float(t))
    if added:
        new = _np.array(added)
        st.mesh = _np.concatenate([st.mesh, new])
        st.initial = _np.concatenate([st.initial, _np.zeros(len(new), dtype=bool)])
        st.idle = _np.concatenate([st.idle, _np.zeros(len(new), dtype=int)])
