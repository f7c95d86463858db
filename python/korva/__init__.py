"""Korva: constrained minimax optimisation for NumPy users.

``korva.minimax`` minimises the largest of a finite family of smooth
functions, ``max_j f_j(x)`` (or ``max_j |f_j(x)|``), subject to bounds,
linear and nonlinear inequality and equality constraints, by a feasible SQP
method: once an iterate satisfies the bounds, the linear constraints and the
nonlinear inequalities, every later iterate does too. Objectives and
inequality constraints may also be given as *sets*, one function sampled on
a mesh (``ObjectiveSet``, ``ConstraintSet``), of which the solver works on a
small active subset at each iteration.

Sign convention: as in SciPy, an ``'ineq'`` constraint means
``fun(x) >= 0`` and an ``'eq'`` constraint ``fun(x) == 0``.
"""

import numpy as _np

from . import _korva
from . import _domains

__all__ = ["minimax", "ObjectiveSet", "ConstraintSet", "MinimaxResult", "Progress",
           "STATUS_MESSAGES", "__version__"]

__version__ = _korva.version()

#: The message of every status code, as the final report prints it.
STATUS_MESSAGES = dict(_korva.STATUS_MESSAGES)

# Function groups of the solver, in its order.
_OBJ, _NLI, _LI, _NLE, _LE = range(5)


class MinimaxResult(dict):
    """The result of ``minimax``: a dict with attribute access, like SciPy's
    ``OptimizeResult``.

    Attributes
    ----------
    x : ndarray or None
        The final point (None when the solve returned none: statuses 1, 2, 7,
        12, and 10 or 11 before a first usable point).
    fun : float
        The minimax value at x: ``max(f)``, or ``max(abs(f))`` with
        ``absolute=True`` (NaN without objectives or point).
    f : ndarray
        All objective values at x: the rows of ``fun``, then the points of
        every ``ObjectiveSet`` in order.
    constr : list of ndarray
        The value of every entry of ``constraints`` at x, as its own function
        computes it (``fun(x)``, ``A @ x``, ``fun(x, mesh)``).
    status : int
        0 success; see ``STATUS_MESSAGES`` for all codes.
    success : bool
    message : str
    nit : int
        Iterations, those of a first phase included.
    nfev, njev : int
        Calls of the objective functions and of their Jacobians (batched
        calls; forward-difference evaluations count in nfev).
    multipliers : MinimaxResult or None
        On success: ``bounds`` (> 0 where a lower bound is active, < 0 where
        an upper bound is), ``objectives`` (one per entry of f), ``sets``
        (the same, split per ObjectiveSet) and ``constraints`` (one array per
        entry of ``constraints``). They satisfy, up to the tolerance,
        ``sum_j objectives[j] * grad f_j = sum_k mu_k * grad c_k + bounds``
        with c_k the constraint functions as given: mu >= 0 for
        ``fun(x) >= 0``; for a two-sided ``lb <= c(x) <= ub`` mu > 0 means the
        lower side is active, mu < 0 the upper side.
    evaluations : list of dict
        Calls of the callbacks per solver group (objectives, nonlinear
        inequalities, linear inequalities, nonlinear equalities, linear
        equalities).
    """

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __repr__(self):
        if not self:
            return type(self).__name__ + "()"
        width = max(map(len, self.keys())) + 1
        return "\n".join(f"{k.rjust(width)}: {v!r}" for k, v in self.items())

    def __dir__(self):
        return list(self.keys())


class Progress:
    """What ``callback`` sees after every iteration: ``iteration``,
    ``phase1`` (still looking for a point satisfying the nonlinear
    inequalities), ``x``, ``fmax`` (largest objective), ``violation``
    (largest constraint violation), ``step`` (of the last line search) and
    ``d0norm`` (norm of the last search direction)."""

    __slots__ = ("iteration", "phase1", "x", "fmax", "violation", "step", "d0norm")

    def __init__(self, **kw):
        for k, v in kw.items():
            setattr(self, k, v)

    def __repr__(self):
        return "Progress(" + ", ".join(f"{k}={getattr(self, k)!r}" for k in self.__slots__) + ")"


class ObjectiveSet:
    """Objectives ``fun(x, t)`` for every point t of ``mesh``, or of a
    continuous ``domain``.

    ``fun(x, t)`` receives the whole mesh (a NumPy array, one point per
    entry along the first axis) and returns one value per point.
    ``jac(x, t)``, when given, receives mesh points whose gradients the
    solver asks for and returns an array of shape ``(len(t), n)``: every
    point at the start of a phase, afterwards the points of the active
    subset (at a new iterate, those asked for at the previous one together,
    so that one call usually serves an iteration). Without ``jac``, or when
    another function of the same kind (objective, nonlinear inequality,
    ...) has none, the gradients come from forward differences.

    With ``domain=(a, b)`` (an interval) or ``domain=[(a1, b1), (a2, b2),
    ...]`` (a box) instead of a mesh, the library chooses the mesh and
    refines it until the maximum over the whole domain exceeds the mesh
    maximum by at most ``tol`` (``domain_options['tol']`` of ``minimax``,
    1e-8, when None); t then has shape (k,) on an interval and (k, d) in a
    box. ``initial_points`` per dimension start the mesh (33 on an interval,
    7 per dimension in a box); ``tjac(x, t)``, shape (k, d), gives the
    derivatives in t (central differences otherwise). The result's
    ``domains`` reports each such set; see ``korva._domains`` for the
    method and for what its local search can miss.
    """

    def __init__(self, fun, mesh=None, jac=None, *, domain=None, tol=None, initial_points=None,
                 tjac=None):
        self.fun = fun
        self.jac = jac if callable(jac) else None
        self.domain = None
        if domain is not None:
            if mesh is not None:
                raise ValueError("korva: a set takes a mesh or a domain, not both")
            _domains.init_domain_set(self, domain, tol, initial_points, tjac)
            return
        if mesh is None:
            raise ValueError("korva: a set needs a mesh or a domain")
        self.mesh = _np.asarray(mesh)
        if self.mesh.ndim == 0 or len(self.mesh) == 0:
            raise ValueError("korva: a set needs at least one mesh point")


class ConstraintSet(ObjectiveSet):
    """Inequality constraints ``fun(x, t) >= 0`` for every point t of
    ``mesh``; ``linear=True`` when fun is affine in x. ``fun`` and ``jac``
    as for ``ObjectiveSet``."""

    def __init__(self, fun, mesh=None, jac=None, type="ineq", linear=False, *, domain=None,
                 tol=None, initial_points=None, tjac=None):
        if type != "ineq":
            raise ValueError("korva: a constraint set holds inequalities: type must be 'ineq'")
        super().__init__(fun, mesh, jac, domain=domain, tol=tol, initial_points=initial_points,
                         tjac=tjac)
        self.type = type
        self.linear = bool(linear)


# ----------------------------------------------------------------------------
# Members: the pieces of the solver's function groups, each with values and
# gradient rows in the solver's own sign (g(x) <= 0, h(x) == 0).


class _Cached:
    """A function of x with its last value kept: evaluating at x0 to learn
    the number of values costs no extra call at the solve's first point."""

    def __init__(self, fun, args=()):
        self.fun, self.args = fun, tuple(args)
        self.key = None
        self.value = None
        self.calls = 0

    def __call__(self, x):
        key = x.tobytes()
        if key != self.key:
            value = _np.array(self.fun(x, *self.args), dtype=float)
            self.calls += 1
            self.key, self.value = key, value
        return self.value


class _Member:
    """Rows ``sel`` of a vector function c(x), as sign * (c[sel] - shift)."""

    def __init__(self, group, size, values, rows, sign=1.0, shift=0.0, sel=None, is_set=False):
        self.group, self.size, self.is_set = group, size, is_set
        self._values, self._rows = values, rows
        self.sign, self.shift, self.sel = sign, shift, sel
        self.offset = 0  # first index in its group, fixed when the groups are built

    @property
    def has_jac(self):
        return self._rows is not None

    def values(self, x):
        v = self._values(x)
        if self.sel is not None:
            v = v[self.sel]
        return self.sign * (v - self.shift)

    def rows(self, x, local):
        r = self._rows(x, local if self.sel is None else self.sel[local])
        return self.sign * r

    # The caller's c at the rows of this member, from the solver's values.
    def own_values(self, lib):
        return self.sign * lib + self.shift

    # The member's share of the caller's multipliers (see MinimaxResult).
    def own_multipliers(self, lib):
        return -self.sign * lib + 0.0  # + 0.0: no negative zeros


def _ordinary(fun, jac, args, x0, what):
    """A plain vector function with its optional full Jacobian jac(x) of
    shape (m, n): returns (values(x), rows(x, idx) or None, m)."""
    values = _Cached(lambda x, *a: _np.ravel(fun(x, *a)), args)
    m = values(x0).size
    n = x0.size
    rows = None
    if callable(jac):
        full = _Cached(jac, args)

        def rows(x, idx, full=full, m=m, n=n):
            J = full(x)
            if J.size != m * n:
                raise ValueError(f"korva: the jac of {what} must return an array of shape ({m}, {n})")
            return J.reshape(m, n)[idx]

    return values, rows, m


def _set_member(group, s, sign, what):
    mesh = s.mesh
    npts = len(mesh)

    def values(x):
        v = _np.asarray(s.fun(x, mesh), dtype=float).ravel()
        if v.size != npts:
            raise ValueError(f"korva: the fun of {what} returned {v.size} values for {npts} mesh points")
        return v

    rows = None
    if s.jac is not None:

        def rows(x, idx):
            t = mesh[idx]
            J = _np.asarray(s.jac(x, t), dtype=float)
            if J.size != len(idx) * x.size:
                raise ValueError(f"korva: the jac of {what} must return an array of shape "
                                 f"(len(t), {x.size})")
            return J.reshape(len(idx), x.size)

    return _Member(group, npts, values, rows, sign=sign, is_set=True)


def _two_sided(fun, rows, m, lb, ub, linear, what):
    """Members for lb <= c(x) <= ub: equality rows, upper rows, lower rows."""
    lb = _np.broadcast_to(_np.asarray(lb, dtype=float), (m,)).copy()
    ub = _np.broadcast_to(_np.asarray(ub, dtype=float), (m,)).copy()
    if _np.any(_np.isnan(lb)) or _np.any(_np.isnan(ub)) or _np.any(lb > ub):
        raise ValueError(f"korva: {what} needs lb <= ub")
    eq = _np.flatnonzero((lb == ub) & _np.isfinite(lb))
    up = _np.flatnonzero(_np.isfinite(ub) & ~(lb == ub))
    lo = _np.flatnonzero(_np.isfinite(lb) & ~(lb == ub))
    ineq_group, eq_group = (_LI, _LE) if linear else (_NLI, _NLE)
    members = []
    if eq.size:
        members.append(_Member(eq_group, eq.size, fun, rows, 1.0, lb[eq], eq))
    if up.size:
        members.append(_Member(ineq_group, up.size, fun, rows, 1.0, ub[up], up))
    if lo.size:
        members.append(_Member(ineq_group, lo.size, fun, rows, -1.0, lb[lo], lo))
    return members


def _scipy_constraint_types():
    try:
        from scipy.optimize import LinearConstraint, NonlinearConstraint
    except ImportError:  # SciPy is optional
        return None, None
    return LinearConstraint, NonlinearConstraint


def _constraint_members(c, x0, k):
    """(members, size) of the k-th entry of ``constraints``."""
    what = f"constraint {k}"
    LinearConstraint, NonlinearConstraint = _scipy_constraint_types()
    if isinstance(c, ConstraintSet):
        return [_set_member(_LI if c.linear else _NLI, c, -1.0, what)], len(c.mesh)
    if isinstance(c, ObjectiveSet):
        raise TypeError(f"korva: {what} is an ObjectiveSet; pass it in sets=")
    if LinearConstraint is not None and isinstance(c, LinearConstraint):
        A = c.A.toarray() if hasattr(c.A, "toarray") else _np.asarray(c.A, dtype=float)
        A = _np.atleast_2d(_np.asarray(A, dtype=float))
        if A.shape[1] != x0.size:
            raise ValueError(f"korva: {what}: A must have {x0.size} columns")
        fun = _Cached(lambda x: A @ x)
        return _two_sided(fun, lambda x, idx: A[idx], A.shape[0], c.lb, c.ub, True, what), A.shape[0]
    if NonlinearConstraint is not None and isinstance(c, NonlinearConstraint):
        fun, rows, m = _ordinary(c.fun, c.jac, (), x0, what)
        return _two_sided(fun, rows, m, c.lb, c.ub, False, what), m
    if isinstance(c, dict):
        kind = c.get("type")
        if kind not in ("ineq", "eq"):
            raise ValueError(f"korva: {what} needs 'type' 'ineq' or 'eq'")
        if not callable(c.get("fun")):
            raise ValueError(f"korva: {what} needs a callable 'fun'")
        linear = bool(c.get("linear", False))
        fun, rows, m = _ordinary(c["fun"], c.get("jac"), c.get("args", ()), x0, what)
        if kind == "ineq":
            return [_Member(_LI if linear else _NLI, m, fun, rows, -1.0)], m
        return [_Member(_LE if linear else _NLE, m, fun, rows, 1.0)], m
    raise TypeError(f"korva: {what} must be a dict, a ConstraintSet or a SciPy "
                    "LinearConstraint / NonlinearConstraint")


def _bounds_arrays(bounds, n):
    lower = _np.full(n, -_np.inf)
    upper = _np.full(n, _np.inf)
    if bounds is None:
        return lower, upper
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds
        lower[:] = _np.broadcast_to(_np.asarray(bounds.lb, dtype=float), (n,))
        upper[:] = _np.broadcast_to(_np.asarray(bounds.ub, dtype=float), (n,))
        return lower, upper
    bounds = list(bounds)
    if len(bounds) != n:
        raise ValueError(f"korva: bounds must hold one (lo, hi) pair per variable ({n})")
    for i, pair in enumerate(bounds):
        lo, hi = pair
        lower[i] = -_np.inf if lo is None else float(lo)
        upper[i] = _np.inf if hi is None else float(hi)
    return lower, upper


def _group_tuple(members, n):
    """(values, jac, functions, sets) of one solver group."""
    if not members:
        return (None, None, 0, [])
    ordinary = [m for m in members if not m.is_set]
    sets = [m for m in members if m.is_set]
    ordered = ordinary + sets
    start = 0
    for m in ordered:
        m.offset = start
        start += m.size
    starts = _np.array([m.offset for m in ordered])

    if len(ordered) == 1:
        only = ordered[0]
        values = only.values
    else:
        def values(x):
            return _np.concatenate([m.values(x) for m in ordered])

    jac = None
    if all(m.has_jac for m in ordered):
        def jac(x, idx):
            out = _np.empty((idx.size, n))
            which = _np.searchsorted(starts, idx, side="right") - 1
            for k in _np.unique(which):
                pick = which == k
                m = ordered[k]
                out[pick] = m.rows(x, idx[pick] - m.offset)
            return out

    return (values, jac, sum(m.size for m in ordinary), [m.size for m in sets])


def minimax(fun, x0, *, args=(), jac=None, bounds=None, constraints=(), sets=(),
            absolute=False, eps=1e-8, maxiter=500, nonmonotone=False, trial_order=1,
            eqtol=1e-8, objeps=None, objrep=None, gtol=None, fd_step=1e-8,
            penalty_limit=1e10, robust=False, callback=None, disp=False, iprint=None,
            print_period=1, domain_options=None):
    """Minimise ``max_j fun(x)[j]`` (``max_j |fun(x)[j]|`` with
    ``absolute=True``) subject to bounds and constraints.

    Parameters
    ----------
    fun : callable or None
        ``fun(x, *args)`` returns the objective values at x (a scalar or a
        1-D array), computed all at once. None when the objectives are only
        sets, or for a pure feasibility problem.
    x0 : array_like, shape (n,)
        Starting point; it need not satisfy anything.
    jac : callable, optional
        ``jac(x, *args)`` returns the Jacobian of fun, shape (m, n), once
        per new point. Without it, gradients come from the library's
        forward differences; so they do for all functions of one kind
        (objectives, nonlinear inequalities, linear inequalities, nonlinear
        equalities, linear equalities) as soon as one of them has no jac.
    bounds : sequence of (lo, hi) pairs or scipy.optimize.Bounds, optional
        None or an infinite value means no bound.
    constraints : sequence, optional
        Dicts ``{'type': 'ineq' | 'eq', 'fun': c, 'jac': J, 'linear': bool,
        'args': tuple}`` meaning **c(x) >= 0** ('ineq') or c(x) == 0 ('eq'),
        as in SciPy; ``jac(x)`` returns the full Jacobian of c; 'linear'
        marks affine functions, whose gradients are taken once. Also
        ``scipy.optimize.LinearConstraint`` / ``NonlinearConstraint``
        (``lb <= c(x) <= ub``) and ``ConstraintSet`` (``fun(x, t) >= 0`` on a
        mesh).
    sets : sequence of ObjectiveSet, optional
        Objectives sampled on a mesh, numbered after the rows of fun.
    absolute : bool
        Minimise the largest absolute value.
    eps : float
        Final tolerance on the norm of the search direction (units of x).
    maxiter : int
        Iteration limit (status 3); first-phase iterations count.
    nonmonotone : bool
        Nonmonotone line search.
    trial_order : 1 or 2
        2: a line-search trial point always evaluates the nonlinear
        constraints first.
    eqtol : float
        With nonlinear equalities convergence also needs sum |h_k| <= eqtol.
    objeps, objrep, gtol : float, optional
        Further stopping tests: the largest objective changes by at most
        objeps (absolute) or objrep (relative) between iterates; the
        Kuhn-Tucker norm is at most gtol.
    fd_step : float
        Smallest forward-difference step.
    penalty_limit : float
        Largest penalty parameter of the nonlinear equalities (status 9).
    robust : bool
        The robust variant of the method (experimental): margins measured
        relative to each constraint's scale, a Hessian estimate in the
        variables' typical sizes; see the C++ reference, "Robust mode".
        Every accepted iterate stays feasible as in the default method.
    callback : callable, optional
        ``callback(progress)`` after every iteration with a ``Progress``;
        returning True stops the solve (status 11).
    disp : bool
        Print the final report (print level 1).
    iprint : int, optional
        Print level 0-3 (overrides disp); ``print_period`` 1 or a multiple
        of 10. The report goes to ``sys.stdout``.

    domain_options : dict, optional
        For sets declared on a ``domain``: ``tol`` (1e-8, default tolerance
        of the sets), ``initial_points`` (per dimension), ``scan_points``
        (0: extra points evaluated in every mesh interval or grid cell
        before each search for maxima; more of them find narrower peaks),
        ``max_rounds`` (30 solves at most; status 13 when a set is still
        not resolved) and ``drop_after`` (3 rounds far from active before
        a point the refinement added leaves the mesh).

    Returns
    -------
    MinimaxResult
        With sets on a domain also ``domains`` (per set: ``kind``,
        ``index``, ``mesh``, ``mesh_max``, ``continuous_max``,
        ``violation``, ``tol``, ``resolved``, ``evaluations`` = points t
        evaluated, searches included) and ``nround`` (solves run). The
        status is never 0 while a constraint is violated on its domain by
        more than its tolerance.

    An exception raised by any callback (KeyboardInterrupt included) stops
    the solve and propagates from ``minimax``.
    """
    if isinstance(constraints, dict) or not _np.iterable(constraints):
        constraints = [constraints]
    constraints, sets = list(constraints), list(sets)
    if any(getattr(s, "domain", None) is not None for s in sets + constraints):
        kwargs = dict(args=args, jac=jac, bounds=bounds, absolute=absolute, eps=eps,
                      maxiter=maxiter, nonmonotone=nonmonotone, trial_order=trial_order,
                      eqtol=eqtol, objeps=objeps, objrep=objrep, gtol=gtol, fd_step=fd_step,
                      penalty_limit=penalty_limit, robust=robust, callback=callback, disp=disp,
                      iprint=iprint, print_period=print_period)
        return _domains.solve(minimax, fun, x0, kwargs, sets, constraints, domain_options)
    x0 = _np.array(x0, dtype=float).ravel()
    n = x0.size
    if n == 0:
        raise ValueError("korva: x0 must have at least one entry")
    lower, upper = _bounds_arrays(bounds, n)

    members = [[] for _ in range(5)]
    objective_members = []
    if fun is not None:
        values, rows, m = _ordinary(fun, jac, args, x0, "fun")
        objective_members.append(_Member(_OBJ, m, values, rows))
        objective_counter = values
    else:
        objective_counter = None
    set_members = []
    for k, s in enumerate(sets):
        if isinstance(s, ConstraintSet) or not isinstance(s, ObjectiveSet):
            raise TypeError(f"korva: sets[{k}] must be an ObjectiveSet "
                            "(constraint sets go in constraints=)")
        m = _set_member(_OBJ, s, 1.0, f"sets[{k}]")
        set_members.append(m)
    # Calls of each objective function, for nfev.
    calls = [0] * len(set_members)
    for k, m in enumerate(set_members):
        inner = m._values

        def counted(x, inner=inner, k=k):
            calls[k] += 1
            return inner(x)
        m._values = counted
    objective_members += set_members
    members[_OBJ] = objective_members

    if isinstance(constraints, (dict,)) or not _np.iterable(constraints):
        constraints = [constraints]
    per_constraint = []
    for k, c in enumerate(constraints):
        ms, size = _constraint_members(c, x0, k)
        per_constraint.append((ms, size))
        for m in ms:
            members[m.group].append(m)

    groups = [_group_tuple(members[g], n) for g in range(5)]

    level = iprint if iprint is not None else (1 if disp else 0)
    options = dict(absolute=bool(absolute), nonmonotone=bool(nonmonotone),
                   trial_order=trial_order, eps=eps, eqtol=eqtol, maxiter=maxiter,
                   iprint=level, print_period=print_period, objeps=objeps, objrep=objrep,
                   gtol=gtol, fd_step=fd_step, penalty_limit=penalty_limit,
                   robust=bool(robust))

    observer = None
    if callback is not None:
        def observer(**kw):
            return bool(callback(Progress(**kw)))

    raw = _korva.solve(x0, lower, upper, groups, options, observer)
    return _result(raw, members, per_constraint, set_members, objective_counter, calls,
                   absolute, n)


def _result(raw, members, per_constraint, set_members, objective_counter, calls, absolute, n):
    res = MinimaxResult()
    res.x = raw["x"]
    status = raw["status"]
    values = raw["values"]
    f = values[_OBJ]
    res.success = status == 0
    res.status = status
    res.message = raw["message"]
    if res.x is not None and f.size:
        res.fun = float(_np.max(_np.abs(f)) if absolute else _np.max(f))
    else:
        res.fun = float("nan")
    res.f = f if res.x is not None else None

    def own(member_list, size, arrays, convert):
        out = _np.full(size, _np.nan)
        for m in member_list:
            piece = convert(m, arrays[m.group][m.offset:m.offset + m.size])
            if m.sel is None:
                out[:] = piece
            else:
                out[m.sel] = piece
        return out

    if res.x is not None:
        res.constr = [own(ms, size, values, lambda m, v: m.own_values(v))
                      for ms, size in per_constraint]
    else:
        res.constr = None
    res.nit = raw["iterations"]
    fev = max([objective_counter.calls if objective_counter is not None else 0] + calls)
    res.nfev = fev
    res.njev = raw["evaluations"][_OBJ]["jac_calls"]
    if raw["multipliers"] is not None:
        mult = raw["multipliers"]
        mu = MinimaxResult()
        mu.bounds = -raw["bound_multipliers"] + 0.0
        mu.objectives = mult[_OBJ]
        mu.sets = [mult[_OBJ][m.offset:m.offset + m.size] for m in set_members]

        def contribution(m, v):
            return m.own_multipliers(v)

        mu.constraints = []
        for ms, size in per_constraint:
            out = _np.zeros(size)
            for m in ms:
                piece = contribution(m, mult[m.group][m.offset:m.offset + m.size])
                if m.sel is None:
                    out += piece
                else:
                    out[m.sel] += piece
            mu.constraints.append(out)
        res.multipliers = mu
    else:
        res.multipliers = None
    res.evaluations = raw["evaluations"]
    res.kt_norm = raw["kt_norm"]
    res.d0_norm = raw["d0_norm"]
    res.equality_violation = raw["equality_violation"]
    return res
