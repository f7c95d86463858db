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

from __future__ import annotations

import sys as _sys
import warnings as _warnings
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as _np

from . import _checks
from . import _korva
from ._format import format_mapping as _format_mapping
from ._version import __version__
from . import _domains

__all__ = ["minimax", "ObjectiveSet", "ConstraintSet", "MinimaxResult", "Progress",
           "KorvaWarning", "STATUS_MESSAGES", "__version__", "library_version"]

#: The library's own version label, as its banner prints it (the package's
#: ``__version__`` is the same release as a Python version number).
library_version: str = _korva.version()

#: The message of every status code, as the final report prints it.
STATUS_MESSAGES: Dict[int, str] = dict(_korva.STATUS_MESSAGES)


class KorvaWarning(UserWarning):
    """An argument that minimax accepts but cannot use as given."""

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
        0 success; see ``STATUS_MESSAGES`` for all codes. 11 when the
        callback stopped the solve (returned True or raised StopIteration).
    success : bool
    message : str
    nit : int
        Iterations completed, those of a first phase included: the count the
        final report prints.
    nfev : int
        Calls of ``fun``; each gives every row of fun at one point, and the
        library never asks twice for the same point in a row. The call at
        x0 that learns the number of rows counts (it serves the solve's
        first point when x0 needs no move), and so do the points of forward
        differences: a difference gradient of the objectives costs n calls.
        With ``jac=True`` every call of fun counts, those made for a
        Jacobian too. Without fun: the evaluations of the ObjectiveSets
        (each set's fun is called once per evaluation).
    njev : int
        Points at which the objectives' gradients came from their Jacobian
        callables (``jac``, with ``jac=True`` the Jacobian part of fun, and
        the ``jac`` of each ``ObjectiveSet``); 0 when they come from
        forward differences. A set's jac may be called more than once at a
        point, for different mesh points (``evaluations`` counts the calls).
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
        equalities): ``values`` evaluations of the group (forward
        differences included), ``gradients`` gradient rows the solver took
        from the group's Jacobians, ``difference_gradients`` rows formed by
        differences, ``jac_calls`` calls of the group's Jacobian callables
        and ``jac_rows`` the rows they returned.
    residual : float
        The optimality residual at x found by the final check (see ``tol``
        of ``minimax``), in the units of the objectives; NaN without point
        or with ``method="classic"``; 0 without objectives.
    violation : float
        The largest constraint violation at x in the constraints' own
        units (bounds, ``c(x) >= 0`` rows, equalities); NaN without point.

    The repr abbreviates arrays of more than 20 entries as NumPy does.
    """

    x: Optional[_np.ndarray]
    fun: float
    f: Optional[_np.ndarray]
    constr: Optional[List[_np.ndarray]]
    status: int
    success: bool
    message: str
    nit: int
    nfev: int
    njev: int
    multipliers: Optional["MinimaxResult"]
    evaluations: List[Dict[str, int]]
    residual: float
    violation: float

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError as e:
            raise AttributeError(name) from e

    __setattr__ = dict.__setitem__
    __delattr__ = dict.__delitem__

    def __repr__(self) -> str:
        if not self:
            return type(self).__name__ + "()"
        return _format_mapping(self)

    def __dir__(self):
        return list(self.keys())


class Progress:
    """What ``callback`` sees after every iteration: ``iteration`` (the
    number of the iteration just completed, from 1), ``phase1`` (still
    looking for a point satisfying the nonlinear inequalities), ``x``, ``fmax`` (largest objective), ``violation``
    (largest constraint violation), ``step`` (of the last line search) and
    ``d0norm`` (norm of the last search direction)."""

    __slots__ = ("iteration", "phase1", "x", "fmax", "violation", "step", "d0norm")

    iteration: int
    phase1: bool
    x: _np.ndarray
    fmax: float
    violation: float
    step: float
    d0norm: float

    def __init__(self, **kw: Any) -> None:
        for k, v in kw.items():
            setattr(self, k, v)

    def __repr__(self) -> str:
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
    so that one call usually serves an iteration). Without ``jac`` the
    gradients come from forward differences; so they do, with a
    ``KorvaWarning``, when another function of the same kind (objective,
    nonlinear inequality, ...) has no jac.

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

    fun: Callable[..., Any]
    mesh: _np.ndarray
    jac: Optional[Callable[..., Any]]
    domain: Any

    def __init__(self, fun: Callable[..., Any], mesh: Any = None,
                 jac: Optional[Callable[..., Any]] = None, *, domain: Any = None,
                 tol: Optional[float] = None, initial_points: Optional[int] = None,
                 tjac: Optional[Callable[..., Any]] = None) -> None:
        if not callable(fun):
            raise TypeError("The fun of a set must be callable.")
        if jac is not None and not callable(jac):
            raise TypeError("The jac of a set must be callable or None.")
        self.fun = fun
        self.jac = jac
        self.domain = None
        if domain is not None:
            if mesh is not None:
                raise ValueError("A set takes a mesh or a domain, not both.")
            _domains.init_domain_set(self, domain, tol, initial_points, tjac)
            return
        if mesh is None:
            raise ValueError("A set needs a mesh or a domain.")
        self.mesh = _np.asarray(mesh)
        if self.mesh.ndim == 0 or len(self.mesh) == 0:
            raise ValueError("A set needs at least one mesh point.")


class ConstraintSet(ObjectiveSet):
    """Inequality constraints ``fun(x, t) >= 0`` for every point t of
    ``mesh``; ``linear=True`` when fun is affine in x. ``fun`` and ``jac``
    as for ``ObjectiveSet``."""

    type: str
    linear: bool

    def __init__(self, fun: Callable[..., Any], mesh: Any = None,
                 jac: Optional[Callable[..., Any]] = None, type: str = "ineq",
                 linear: bool = False, *, domain: Any = None, tol: Optional[float] = None,
                 initial_points: Optional[int] = None,
                 tjac: Optional[Callable[..., Any]] = None) -> None:
        if type != "ineq":
            raise ValueError("A constraint set holds inequalities: its type must be 'ineq'.")
        super().__init__(fun, mesh, jac, domain=domain, tol=tol, initial_points=initial_points,
                         tjac=tjac)
        self.type = type
        self.linear = bool(linear)


# ----------------------------------------------------------------------------
# Members: the pieces of the solver's function groups, each with values and
# gradient rows in the solver's own sign (g(x) <= 0, h(x) == 0).


class _Cached:
    """A function of x with its last result kept: evaluating at x0 to learn
    the number of values costs no extra call at the solve's first point, and
    with ``jac=True`` one call gives the values and the Jacobian."""

    def __init__(self, fun, args=(), convert=None):
        self.fun, self.args = fun, tuple(args)
        self.convert = convert
        self.key = None
        self.value = None
        self.calls = 0

    def __call__(self, x):
        key = x.tobytes()
        if key != self.key:
            value = self.fun(x, *self.args)
            if self.convert is not None:
                value = self.convert(value)
            self.calls += 1
            self.key, self.value = key, value
        return self.value


def _pair(what):
    """Splits what fun returns with jac=True into (values, Jacobian)."""
    def split(r):
        if not (isinstance(r, (tuple, list)) and len(r) == 2):
            raise TypeError(f"{what} must return a pair (values, Jacobian) with jac=True.")
        return r
    return split


class _Member:
    """Rows ``sel`` of a vector function c(x), as sign * (c[sel] - shift)."""

    def __init__(self, group, size, values, rows, sign=1.0, shift=0.0, sel=None, is_set=False,
                 what=""):
        self.group, self.size, self.is_set = group, size, is_set
        self._values, self._rows = values, rows
        self.sign, self.shift, self.sel = sign, shift, sel
        self.what = what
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
    """A plain vector function with its optional full Jacobian of shape
    (m, n): jac(x) callable, or True when fun returns (values, Jacobian).
    Returns (values(x), rows(x, idx) or None, m, fun's call counter)."""
    if not callable(fun):
        raise TypeError(f"{what} must be callable.")
    if jac is True:
        both = _Cached(fun, args, _pair(what))
        probe = _checks.values(what, both(x0)[0])
        m = probe.size

        def values(x, m=m):
            return _checks.values(what, both(x)[0], m)

        def full(x):
            return both(x)[1]
        counter = both
    else:
        if jac is not None and jac is not False and not callable(jac) and not isinstance(jac, str):
            raise TypeError(f"The jac of {what} must be callable, True or None.")
        plain = _Cached(fun, args)
        m = _checks.values(what, plain(x0)).size

        def values(x, m=m):
            return _checks.values(what, plain(x), m)
        counter = plain
        full = _Cached(jac, args) if callable(jac) else None
    n = x0.size
    rows = None
    if full is not None:
        jac_what = f"The Jacobian of {what}" if jac is True else f"The jac of {what}"

        def rows(x, idx):
            return _checks.jacobian(jac_what, full(x), m, n)[idx]

    return values, rows, m, counter


def _set_member(group, s, sign, what):
    mesh = s.mesh
    npts = len(mesh)

    def values(x):
        v = _checks.values(f"The fun of {what}", s.fun(x, mesh))
        if v.size != npts:
            raise ValueError(f"The fun of {what} returned {v.size} values for {npts} mesh points.")
        return v

    rows = None
    if s.jac is not None:

        def rows(x, idx):
            return _checks.jacobian(f"The jac of {what}", s.jac(x, mesh[idx]), len(idx), x.size)

    return _Member(group, npts, values, rows, sign=sign, is_set=True, what=what)


def _two_sided(fun, rows, m, lb, ub, linear, what):
    """Members for lb <= c(x) <= ub: equality rows, upper rows, lower rows."""
    try:
        lb = _np.broadcast_to(_np.asarray(lb, dtype=float), (m,)).copy()
        ub = _np.broadcast_to(_np.asarray(ub, dtype=float), (m,)).copy()
    except ValueError:
        raise ValueError(f"{what}: lb and ub must be numbers or hold one entry per "
                         f"function ({m}).") from None
    if _np.any(_np.isnan(lb)) or _np.any(_np.isnan(ub)):
        raise ValueError(f"{what}: lb and ub must not be NaN.")
    if _np.any(lb > ub):
        raise ValueError(f"{what}: lb must not be above ub.")
    eq = _np.flatnonzero((lb == ub) & _np.isfinite(lb))
    up = _np.flatnonzero(_np.isfinite(ub) & ~(lb == ub))
    lo = _np.flatnonzero(_np.isfinite(lb) & ~(lb == ub))
    ineq_group, eq_group = (_LI, _LE) if linear else (_NLI, _NLE)
    members = []
    if eq.size:
        members.append(_Member(eq_group, eq.size, fun, rows, 1.0, lb[eq], eq, what=what))
    if up.size:
        members.append(_Member(ineq_group, up.size, fun, rows, 1.0, ub[up], up, what=what))
    if lo.size:
        members.append(_Member(ineq_group, lo.size, fun, rows, -1.0, lb[lo], lo, what=what))
    return members


def _scipy_constraint_types():
    try:
        from scipy.optimize import LinearConstraint, NonlinearConstraint
    except ImportError:  # SciPy is optional
        return None, None
    return LinearConstraint, NonlinearConstraint


def _constraint_members(c, x0, k):
    """(members, size) of the k-th entry of ``constraints``."""
    what = f"constraints[{k}]"
    LinearConstraint, NonlinearConstraint = _scipy_constraint_types()
    if isinstance(c, ConstraintSet):
        return [_set_member(_LI if c.linear else _NLI, c, -1.0, what)], len(c.mesh)
    if isinstance(c, ObjectiveSet):
        raise TypeError(f"{what} is an ObjectiveSet; pass it in sets=.")
    if LinearConstraint is not None and isinstance(c, LinearConstraint):
        A = c.A.toarray() if hasattr(c.A, "toarray") else c.A
        A = _np.atleast_2d(_np.asarray(A, dtype=float))
        if A.ndim != 2 or A.shape[1] != x0.size:
            raise ValueError(f"{what}: A must have shape (m, {x0.size}); it has shape {A.shape}.")
        fun = _Cached(lambda x: A @ x)
        return _two_sided(fun, lambda x, idx: A[idx], A.shape[0], c.lb, c.ub, True, what), A.shape[0]
    if NonlinearConstraint is not None and isinstance(c, NonlinearConstraint):
        fun, rows, m, _ = _ordinary(c.fun, c.jac, (), x0, what)
        return _two_sided(fun, rows, m, c.lb, c.ub, False, what), m
    if isinstance(c, dict):
        kind = c.get("type")
        if kind not in ("ineq", "eq"):
            raise ValueError(f"{what} needs a 'type' of 'ineq' or 'eq', not {kind!r}.")
        if not callable(c.get("fun")):
            raise TypeError(f"{what} needs a callable 'fun'.")
        unknown = set(c) - {"type", "fun", "jac", "args", "linear"}
        if unknown:
            raise ValueError(f"{what} has unknown keys {sorted(unknown)}; the keys are "
                             "type, fun, jac, args and linear.")
        linear = bool(c.get("linear", False))
        args = _checks.normalise_args(c.get("args", ()))
        fun, rows, m, _ = _ordinary(c["fun"], c.get("jac"), args, x0, what)
        if kind == "ineq":
            return [_Member(_LI if linear else _NLI, m, fun, rows, -1.0, what=what)], m
        return [_Member(_LE if linear else _NLE, m, fun, rows, 1.0, what=what)], m
    raise TypeError(f"{what} must be a dict, a ConstraintSet or a SciPy "
                    "LinearConstraint or NonlinearConstraint.")


def _bounds_arrays(bounds, n):
    lower = _np.full(n, -_np.inf)
    upper = _np.full(n, _np.inf)
    if bounds is None:
        return lower, upper
    if hasattr(bounds, "lb") and hasattr(bounds, "ub"):  # scipy.optimize.Bounds
        try:
            lower[:] = _np.broadcast_to(_np.asarray(bounds.lb, dtype=float), (n,))
            upper[:] = _np.broadcast_to(_np.asarray(bounds.ub, dtype=float), (n,))
        except ValueError:
            raise ValueError(f"bounds: lb and ub must be numbers or hold one entry per "
                             f"variable ({n}).") from None
    else:
        bounds = list(bounds)
        if len(bounds) != n:
            raise ValueError(f"bounds must hold one (lo, hi) pair per variable ({n}); "
                             f"it holds {len(bounds)}.")
        for i, pair in enumerate(bounds):
            try:
                lo, hi = pair
                lower[i] = -_np.inf if lo is None else float(lo)
                upper[i] = _np.inf if hi is None else float(hi)
            except (TypeError, ValueError):
                raise ValueError(f"bounds[{i}] must be a pair (lo, hi) of numbers or None; "
                                 f"it is {pair!r}.") from None
    _checks.bound_pair_arrays(lower, upper)
    return lower, upper


_KIND = ("objectives", "nonlinear inequality constraints", "linear inequality constraints",
         "nonlinear equality constraints", "linear equality constraints")


def _group_tuple(g, members, n):
    """(values, jac, functions, sets) of one solver group, the group's
    counters [values calls, distinct points of its Jacobian calls] and the
    text of a warning (None without one)."""
    counts = [0, 0]
    note = None
    if not members:
        return (None, None, 0, []), counts, note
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

        def values(x):
            counts[0] += 1
            return only.values(x)
    else:
        def values(x):
            counts[0] += 1
            return _np.concatenate([m.values(x) for m in ordered])

    jac = None
    with_jac = [m for m in ordered if m.has_jac]
    if with_jac and len(with_jac) == len(ordered):
        last = [None]

        def jac(x, idx):
            key = x.tobytes()
            if key != last[0]:
                last[0] = key
                counts[1] += 1
            out = _np.empty((idx.size, n))
            which = _np.searchsorted(starts, idx, side="right") - 1
            for k in _np.unique(which):
                pick = which == k
                m = ordered[k]
                out[pick] = m.rows(x, idx[pick] - m.offset)
            return out
    elif with_jac:
        given = sorted({m.what for m in with_jac})
        missing = sorted({m.what for m in ordered if not m.has_jac})
        note = (
            f"The jac of {', '.join(given)} is not used: {', '.join(missing)} "
            f"{'has' if len(missing) == 1 else 'have'} none, and the gradients of the "
            f"{_KIND[g]} come either all from Jacobians or all from forward differences. "
            "Give a jac for every one of them, or for none.")

    return (values, jac, sum(m.size for m in ordinary), [m.size for m in sets]), counts, note


def _constraint_list(constraints: Any) -> List[Any]:
    """constraints= as a list: a dict, a set or a SciPy constraint alone is
    a single one, any other iterable a sequence of them."""
    if constraints is None:
        return []
    if (isinstance(constraints, (dict, ObjectiveSet)) or not _np.iterable(constraints)
            or any(t is not None and isinstance(constraints, t) for t in _scipy_constraint_types())):
        return [constraints]
    return list(constraints)


def minimax(fun: Optional[Callable[..., Any]], x0: Any, *, args: Any = (),
            jac: Union[Callable[..., Any], bool, None] = None,
            bounds: Any = None, constraints: Any = (), sets: Any = (),
            absolute: bool = False, eps: float = 1e-8, tol: Optional[float] = None,
            maxiter: int = 500, method: str = "robust",
            nonmonotone: Optional[bool] = None, trial_order: int = 1, eqtol: float = 1e-8,
            objeps: Optional[float] = None, objrep: Optional[float] = None,
            gtol: Optional[float] = None, fd_step: float = 1e-8,
            penalty_limit: float = 1e10, robust: Optional[bool] = None,
            callback: Optional[Callable[[Progress], Any]] = None, disp: bool = False,
            iprint: Optional[int] = None, print_period: int = 1,
            domain_options: Optional[Dict[str, Any]] = None,
            options: Optional[Dict[str, Any]] = None) -> MinimaxResult:
    """Minimise ``max_j fun(x)[j]`` (``max_j |fun(x)[j]|`` with
    ``absolute=True``) subject to bounds and constraints.

    Parameters
    ----------
    fun : callable or None
        ``fun(x, *args)`` returns the objective values at x (a scalar or a
        1-D array), computed all at once. None when the objectives are only
        sets, or for a pure feasibility problem.
    x0 : array_like, shape (n,)
        Starting point, finite; it need not satisfy anything.
    args : tuple, optional
        Extra arguments of fun and jac; anything but a tuple is taken as a
        single extra argument.
    jac : callable or bool, optional
        ``jac(x, *args)`` returns the Jacobian of fun, shape (m, n) (a 1-D
        gradient when m is 1), once per new point; ``jac=True``: fun returns
        the pair (values, Jacobian). Without it, gradients come from the
        library's forward differences; so they do for all functions of one
        kind (objectives, nonlinear inequalities, linear inequalities,
        nonlinear equalities, linear equalities) as soon as one of them has
        no jac, with a ``KorvaWarning``.
    bounds : sequence of (lo, hi) pairs or scipy.optimize.Bounds, optional
        None or an infinite value means no bound.
    constraints : constraint or sequence of constraints, optional
        Dicts ``{'type': 'ineq' | 'eq', 'fun': c, 'jac': J, 'linear': bool,
        'args': tuple}`` meaning **c(x) >= 0** ('ineq') or c(x) == 0 ('eq'),
        as in SciPy; ``jac(x)`` returns the full Jacobian of c ('jac': True:
        c returns (values, Jacobian)); 'linear' marks affine functions,
        whose gradients are taken once. Also
        ``scipy.optimize.LinearConstraint`` / ``NonlinearConstraint``
        (``lb <= c(x) <= ub``) and ``ConstraintSet`` (``fun(x, t) >= 0`` on a
        mesh). A single constraint needs no list.
    sets : ObjectiveSet or sequence of ObjectiveSet, optional
        Objectives sampled on a mesh, numbered after the rows of fun.
    absolute : bool
        Minimise the largest absolute value.
    eps : float
        Final tolerance on the norm of the search direction (units of x);
        greater than 2**-51; not used when ``tol`` is given.
    tol : float, optional
        Tolerance on the optimality residual (``residual`` of the result, in
        the units of the objectives): the largest of the max-norm of the
        Lagrangian's gradient (the relation given under ``multipliers`` of
        the result, as a difference of its two sides) and the
        complementarity products ``mu_j (F - f_j)`` (F the minimax value),
        ``mu_k |c_k|`` for inequalities, ``|bounds_i|`` times the distance to
        its bound, for the multipliers of the final check. The solve stops once the
        method's Kuhn-Tucker norm is at most tol/10 and succeeds when the
        final check finds ``residual <= tol``. Not with ``method="classic"``.
    maxiter : int
        Iteration limit (status 3), at least 0; first-phase iterations count.
    method : "robust" or "classic"
        "robust" (the default): the robust variant of the method with the
        nonmonotone line search and the final check, the configuration that
        solved the most problems of the project's benchmarks (42 of 45
        published problems with nonlinear constraints against 37 for
        "classic", all 86 of the solve benchmark, 300 of 300 random starts
        without jac against 245; see docs/modern.md, "Default method").
        "classic": the classic method of the C entry ``korva()``, monotone,
        without final check, giving the C entry's results bit for bit.
        Without ``jac`` the final check computes gradients by central
        differences at the returned point; a solve that stalls (status 4 or
        8) where the optimality conditions hold to their accuracy (residual
        at most 1e-6 times the objective gradient's size, or ``tol``) ends
        in success with the check's multipliers; one that stalls anywhere
        else keeps its status.
    nonmonotone : bool, optional
        Nonmonotone line search (default: as the method: True for
        "robust", False for "classic").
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
        Smallest forward-difference step, positive.
    penalty_limit : float
        Largest penalty parameter of the nonlinear equalities (status 9).
    robust : bool, optional
        The robust variant of the method (default: as the method): margins
        measured relative to each constraint's scale, a Hessian estimate in
        the variables' typical sizes; see the C++ reference, "Robust mode".
        Every accepted iterate stays feasible as in the classic method.
    callback : callable, optional
        ``callback(progress)`` after every iteration with a ``Progress``
        (iterations numbered from 1). Returning True, or raising
        ``StopIteration``, stops the solve at the last accepted point with
        status 11 and ``success`` False (as SciPy's ``minimize`` reports a
        callback's stop as a failure); x, f and the values are those of
        that point.
    disp : bool
        Print the final report (print level 1). Without it (and without
        iprint) nothing is printed at all.
    iprint : int, optional
        Print level 0-3 (overrides disp); ``print_period`` 1 or a multiple
        of 10. The report goes to ``sys.stdout``.
    options : dict, optional
        Any of the settings above (absolute ... print_period) by name, as
        SciPy's ``minimize`` takes them; an unknown key raises ValueError,
        and so does a setting given both as a keyword and in options with
        different values.

    domain_options : dict, optional
        For sets declared on a ``domain``: ``tol`` (1e-8, default tolerance
        of the sets), ``initial_points`` (per dimension), ``scan_points``
        (0: extra points evaluated in every mesh interval or grid cell
        before each search for maxima; more of them find narrower peaks),
        ``max_rounds`` (30 solves at most; status 14 when a set is still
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

    Arguments that cannot be used raise ValueError or TypeError, naming the
    argument, before anything is evaluated or printed; so do values and
    Jacobians of the wrong shape, when the callable returns them. An
    exception raised by any callback (KeyboardInterrupt included; not
    StopIteration from callback) stops the solve and propagates from
    ``minimax``.
    """
    if options is not None:
        return minimax(**_checks.merge_options(minimax, locals(), options))

    x0 = _checks.start_point(x0)
    constraints = _constraint_list(constraints)
    sets = [sets] if isinstance(sets, ObjectiveSet) else list(sets)
    if any(getattr(s, "domain", None) is not None for s in sets + constraints):
        kwargs = dict(args=args, jac=jac, bounds=bounds, absolute=absolute, eps=eps, tol=tol,
                      maxiter=maxiter, method=method, nonmonotone=nonmonotone,
                      trial_order=trial_order, eqtol=eqtol, objeps=objeps, objrep=objrep,
                      gtol=gtol, fd_step=fd_step, penalty_limit=penalty_limit, robust=robust,
                      callback=callback, disp=disp, iprint=iprint, print_period=print_period)
        return _domains.solve(minimax, fun, x0, kwargs, sets, constraints, domain_options)
    n = x0.size
    args = _checks.normalise_args(args)
    if callback is not None and not callable(callback):
        raise TypeError("callback must be callable.")
    level = 1 if disp else 0
    if iprint is not None:
        level = _checks.integer("iprint", iprint)
        if not 0 <= level <= 3:
            raise ValueError(f"iprint must be 0, 1, 2 or 3; it is {level}.")
    print_period = _checks.integer("print_period", print_period, 1)
    if print_period != 1 and print_period % 10 != 0:
        raise ValueError(f"print_period must be 1 or a multiple of 10; it is {print_period}.")
    trial_order = _checks.integer("trial_order", trial_order)
    if trial_order not in (1, 2):
        raise ValueError(f"trial_order must be 1 or 2; it is {trial_order}.")
    if method not in ("robust", "classic"):
        raise ValueError(f"method must be 'robust' or 'classic'; it is {method!r}.")
    tol = _checks.real("tol", tol, positive=True, allow_none=True)
    if tol is not None and method == "classic":
        raise ValueError("tol needs method='robust': the classic method has no final check.")
    settings = dict(
        absolute=bool(absolute), method=method, tol=tol,
        nonmonotone=None if nonmonotone is None else bool(nonmonotone), trial_order=trial_order,
        eps=_checks.real("eps", eps, above=_checks.EPS_MIN),
        eqtol=_checks.real("eqtol", eqtol),
        maxiter=_checks.integer("maxiter", maxiter, 0),
        iprint=level, print_period=print_period,
        objeps=_checks.real("objeps", objeps, allow_none=True),
        objrep=_checks.real("objrep", objrep, allow_none=True),
        gtol=_checks.real("gtol", gtol, allow_none=True),
        fd_step=_checks.real("fd_step", fd_step, positive=True),
        penalty_limit=_checks.real("penalty_limit", penalty_limit, positive=True),
        robust=None if robust is None else bool(robust))
    lower, upper = _bounds_arrays(bounds, n)

    members = [[] for _ in range(5)]
    objective_members = []
    if fun is not None:
        values, rows, m, fun_calls = _ordinary(fun, jac, args, x0, "fun")
        objective_members.append(_Member(_OBJ, m, values, rows, what="fun"))
    elif jac is not None and jac is not False:
        raise ValueError("jac is given without fun.")
    if isinstance(sets, ObjectiveSet):
        sets = [sets]
    set_members = []
    for k, s in enumerate(sets):
        if isinstance(s, ConstraintSet) or not isinstance(s, ObjectiveSet):
            raise TypeError(f"sets[{k}] must be an ObjectiveSet "
                            "(constraint sets go in constraints=).")
        set_members.append(_set_member(_OBJ, s, 1.0, f"sets[{k}]"))
    objective_members += set_members
    members[_OBJ] = objective_members
    if fun is None:
        fun_calls = None

    per_constraint = []
    for k, c in enumerate(constraints):
        ms, size = _constraint_members(c, x0, k)
        per_constraint.append((ms, size))
        for m in ms:
            members[m.group].append(m)
    linear_equalities = sum(m.size for m in members[_LE])
    if linear_equalities >= n:
        raise ValueError(f"constraints: the {linear_equalities} linear equality constraints "
                         f"must be fewer than the {n} variables.")

    built = [_group_tuple(g, members[g], n) for g in range(5)]
    groups = [b[0] for b in built]
    counts = built[_OBJ][1]
    for b in built:
        if b[2] is not None:
            _warnings.warn(b[2], KorvaWarning, stacklevel=2)

    observer = None
    if callback is not None:
        def observer(**kw):
            try:
                return bool(callback(Progress(**kw)))
            except StopIteration:
                return True

    # The report goes to the caller's sys.stdout only when asked for.
    # Otherwise the few lines the library writes even at print level 0 (on
    # statuses 1, 2 and 7, and for a problem without objectives) are kept:
    # those of status 7 for the error; the others repeat the result's
    # message.
    kept = []
    settings["output"] = _sys.stdout.write if level > 0 and _sys.stdout is not None else kept.append
    settings["errors"] = kept.append
    raw = _korva.solve(x0, lower, upper, groups, settings, observer)
    if raw["status"] == 7:
        text = " ".join(" ".join(kept).split())
        raise ValueError(f"The solver rejected the arguments: {text}")
    nfev = fun_calls.calls if fun_calls is not None else counts[0]
    return _result(raw, members, per_constraint, set_members, nfev, counts[1], absolute, n)


def _result(raw, members, per_constraint, set_members, nfev, njev, absolute, n):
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
    res.nfev = nfev
    res.njev = njev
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
    res.residual = raw["residual"]
    res.violation = raw["violation"]
    return res


# Many solves at once, on threads, processes or a Dask cluster.
from ._multistart import multistart, solve_many  # noqa: E402

__all__ += ["multistart", "solve_many"]
