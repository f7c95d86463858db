"""The example scripts of examples/python run and write their figures."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


@pytest.mark.parametrize("script,expect", [
    ("chebyshev.py", "8 points carry a multiplier; signs [1, -1, 1, -1, 1, -1, 1, -1]"),
    ("fir_lowpass.py", "scipy.signal.remez: weighted error"),
    ("constrained_vs_slsqp.py", "iterates outside the ball                        0"),
    ("fir_continuous.py", "dense check: weighted error"),
])
def test_example_runs_and_writes_png(script, expect, tmp_path):
    out = tmp_path / (Path(script).stem + ".png")
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, str(EXAMPLES / script), str(out)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "Normal termination" in run.stdout or "True" in run.stdout
    assert expect in run.stdout
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
