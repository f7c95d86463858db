# Types of the compiled core of the package (python/src/module.cpp).
from typing import Any, Callable, Dict, List, Optional

import numpy as np

STATUS_MESSAGES: Dict[int, str]

def version() -> str: ...
def solve(x0: np.ndarray, lower: np.ndarray, upper: np.ndarray, groups: List[tuple],
          options: Dict[str, Any],
          callback: Optional[Callable[..., bool]] = ...) -> Dict[str, Any]: ...
