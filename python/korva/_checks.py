"""Checks of the arguments of korva.minimax and of what its callables
return. Every check raises ValueError (or TypeError for a value of the wrong
kind) with a sentence that names the argument; nothing is printed."""

from __future__ import annotations

import inspect
import math
import numbers
from typing import Any, Callable, Dict, Mapping, Optional, Tuple

import numpy as _np

# The smallest final tolerance the solver accepts is above its machine
# precision, 2**-52 rounded up to the next power of two.
EPS_MIN = 2.0 ** -51


def _shape(a: Any) -> str:
    return str(tuple(_np.shape(a)))


def integer(name: str, value: Any, low: Optional[int] = None) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}.")
    value = int(value)
    if low is not None and value < low:
        raise ValueError(f"{name} must be at least {low}; it is {value}.")
    return value


def real(name: str, value: Any, *, positive: bool = False, above: Optional[float] = None,
         allow_none: bool = False, allow_inf: bool = False) -> Optional[float]:
    """A real number: not NaN, finite unless allow_inf, > 0 with positive,
    > above when given, >= 0 otherwise."""
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}.")
    v = float(value)
    if math.isnan(v) or (math.isinf(v) and not allow_inf):
        raise ValueError(f"{name} must be a finite number; it is {v!r}.")
    if above is not None and not v > above:
        raise ValueError(f"{name} must be greater than {above!r}; it is {v!r}.")
    if positive and not v > 0.0:
        raise ValueError(f"{name} must be positive; it is {v!r}.")
    if not positive and above is None and v < 0.0:
        raise ValueError(f"{name} must not be negative; it is {v!r}.")
    return v


def start_point(x0: Any) -> _np.ndarray:
    try:
        x = _np.array(x0, dtype=float).ravel()
    except (TypeError, ValueError) as e:
        raise TypeError(f"x0 must be an array of real numbers ({e}).") from None
    if x.size == 0:
        raise ValueError("x0 must have at least one entry.")
    bad = _np.flatnonzero(~_np.isfinite(x))
    if bad.size:
        raise ValueError(f"x0 must be finite; x0[{bad[0]}] is {x[bad[0]]!r}.")
    return x


def bound_pair_arrays(lower: _np.ndarray, upper: _np.ndarray) -> None:
    for name, b in (("lower", lower), ("upper", upper)):
        bad = _np.flatnonzero(_np.isnan(b))
        if bad.size:
            raise ValueError(f"bounds: the {name} bound of variable {bad[0]} is NaN.")
    crossed = _np.flatnonzero(lower > upper)
    if crossed.size:
        i = crossed[0]
        raise ValueError(f"bounds: the lower bound of variable {i} ({lower[i]!r}) is above "
                         f"its upper bound ({upper[i]!r}).")


def values(what: str, v: Any, size: Optional[int] = None) -> _np.ndarray:
    """The values a function returned, as a 1-D array of floats."""
    try:
        a = _np.asarray(v, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must return real numbers, not {type(v).__name__}.") from None
    if a.ndim > 1:
        raise ValueError(f"{what} must return a number or a 1-D array; it returned an array "
                         f"of shape {a.shape}.")
    a = a.ravel()
    if size is not None and a.size != size:
        raise ValueError(f"{what} returned {a.size} values at this point and {size} at x0.")
    return a


def jacobian(what: str, J: Any, m: int, n: int) -> _np.ndarray:
    """A Jacobian of shape (m, n); a 1-D array is taken for it when m or n
    is 1 (a gradient, or the derivatives of m functions of one variable)."""
    try:
        a = _np.asarray(J, dtype=float)
    except (TypeError, ValueError):
        raise TypeError(f"{what} must return an array of real numbers, "
                        f"not {type(J).__name__}.") from None
    if a.shape == (m, n):
        return a
    if a.ndim <= 1 and a.size == m * n and (m == 1 or n == 1):
        return a.reshape(m, n)
    hint = " (it looks transposed)" if a.shape == (n, m) else ""
    raise ValueError(f"{what} must return an array of shape ({m}, {n}); it returned "
                     f"shape {_shape(a)}{hint}.")


# Keyword arguments of minimax that are not settings: they cannot come
# through options=.
NOT_OPTIONS = ("fun", "x0", "args", "jac", "bounds", "constraints", "sets", "callback", "options")


def merge_options(function: Callable, given: Mapping[str, Any], options: Any) -> Dict[str, Any]:
    """The arguments of function with the entries of options in place of
    the keywords of the same name. options holds settings only; a key that
    names none raises, and so does one given both ways with different
    values."""
    if not isinstance(options, Mapping):
        raise TypeError(f"options must be a dict, not {type(options).__name__}.")
    params = inspect.signature(function).parameters
    known = [k for k in params if k not in NOT_OPTIONS]
    merged = dict(given)
    for key, value in options.items():
        if key not in known:
            raise ValueError(f"options has an unknown key {key!r}; the keys are "
                             f"{', '.join(known)}.")
        default = params[key].default
        current = given[key]
        if not _same(current, default) and not _same(current, value):
            raise ValueError(f"{key} is given both as a keyword ({current!r}) and in options "
                             f"({value!r}).")
        merged[key] = value
    merged["options"] = None
    return merged


def _same(a: Any, b: Any) -> bool:
    if a is b:
        return True
    try:
        return bool(a == b) and type(a) is type(b)
    except Exception:  # arrays and other values without a plain ==
        return False


def normalise_args(args: Any) -> Tuple:
    """SciPy's rule: extra arguments that are not a tuple are one argument."""
    return args if isinstance(args, tuple) else (args,)
