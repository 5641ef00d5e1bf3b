"""The wheel: built from this tree with this build's libraries, installed
into a new virtual environment, and used from there."""
from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from conftest import PASSWORD, PanelProcess

SOURCE = Path(__file__).resolve().parents[1]


def run(*args: object, **kwargs) -> subprocess.CompletedProcess:
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=300, **kwargs)
    assert done.returncode == 0, f"{args}\n{done.stdout}\n{done.stderr}"
    return done


@pytest.fixture(scope="module")
def wheel(tmp_path_factory) -> Path:
    if importlib.util.find_spec("setuptools") is None:
        pytest.fail("setuptools is needed to build the wheel (Debian: python3-setuptools)")
    lib_dir = os.environ.get("VANTSDK_LIB_DIR") or str(Path(os.environ.get("VANTSDK_LIBRARY", "")).parent)
    work = tmp_path_factory.mktemp("wheel")
    # A copy, so that the build's own folders stay out of the source tree.
    tree = work / "src"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns("tests", "build", "dist", "*.egg-info",
                                                                "__pycache__"))
    env = {**os.environ, "VANTSDK_LIB_DIR": lib_dir}
    if importlib.util.find_spec("build") is not None:
        run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", work / "dist", tree, env=env)
    else:
        run(sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", work / "dist", tree,
            env=env)
    (found,) = (work / "dist").glob("vantsdk-*.whl")
    return found


def test_wheel_works_in_a_new_virtual_environment(wheel: Path, panel_process: PanelProcess, tmp_path) -> None:
    import zipfile
    names = zipfile.ZipFile(wheel).namelist()
    for library in ("vantsdk/lib/libvantsdk.so", "vantsdk/lib/libravixutils.so.1", "vantsdk/lib/libravixtcp.so"):
        assert library in names
    assert "linux" in wheel.name  # it carries machine code: not a pure-Python wheel

    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet", wheel)
    script = textwrap.dedent(f"""
        import os, vantsdk
        assert vantsdk.library_path().startswith({str(venv)!r}), vantsdk.library_path()
        with vantsdk.Panel.tcp("127.0.0.1", {panel_process.port()}, password=os.environ["PW"], timeout=5000) as p:
            p.params.set({{"FromWheel": "yes"}})
            print(p.params["FromWheel"], len(p.schema))
    """)
    env = {k: v for k, v in os.environ.items() if k not in ("VANTSDK_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PW"] = PASSWORD
    done = run(python, "-c", script, env=env, cwd=tmp_path)
    assert done.stdout.split()[0] == "yes"
    # The command-line entry point from the same environment.
    env["VANTCTL_CONNECT"] = f"protocol=TCP,ipaddress=127.0.0.1,port={panel_process.port()},passwd={PASSWORD}"
    done = run(python, "-m", "vantsdk", "params", "FromWheel", env=env, cwd=tmp_path)
    assert done.stdout.strip() == "FromWheel=yes"
