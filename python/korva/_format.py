"""Text of a result: arrays abbreviated as NumPy abbreviates long ones,
nested results and lists indented under their key."""

from __future__ import annotations

from typing import Any, Mapping

import numpy as _np

# Arrays with more entries than this show their first and last EDGEITEMS.
THRESHOLD = 20
EDGEITEMS = 3


def _array(v: _np.ndarray, indent: int) -> str:
    text = _np.array2string(v, threshold=THRESHOLD, edgeitems=EDGEITEMS, separator=", ",
                            max_line_width=79 - indent)
    return text.replace("\n", "\n" + " " * indent)


def format_value(v: Any, indent: int) -> str:
    """The text of v for a line whose value starts at column indent."""
    if isinstance(v, _np.ndarray):
        return _array(v, indent)
    if isinstance(v, Mapping) and v:
        return "\n" + format_mapping(v, indent)
    if isinstance(v, (list, tuple)) and v:
        if all(isinstance(e, (int, float, bool, str, type(None))) for e in v):
            return repr(v)
        open_, close = ("[", "]") if isinstance(v, list) else ("(", ")")
        pad = " " * (indent + 1)
        parts = []
        for e in v:
            if isinstance(e, Mapping) and e:
                # A dict inside a list: its items on one line each.
                parts.append("{" + ", ".join(f"{k!r}: {format_value(x, indent + 2)}"
                                             for k, x in e.items()) + "}")
            else:
                parts.append(format_value(e, indent + 1))
        return open_ + (",\n" + pad).join(parts) + close
    return repr(v)


def format_mapping(d: Mapping, indent: int = 0) -> str:
    """One line per key, keys right-aligned, nested values indented."""
    width = max(len(str(k)) for k in d) + indent
    lines = []
    for k, v in d.items():
        key = str(k).rjust(width)
        text = format_value(v, width + 2)
        lines.append(f"{key}:{'' if text.startswith(chr(10)) else ' '}{text}")
    return "\n".join(lines)
