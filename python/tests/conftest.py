"""Starts vantpanel for the tests through its start-up contract: one
"kind where" line per endpoint, then "ready"."""
from __future__ import annotations

import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))  # the package from the source tree

PASSWORD = "pw-for-tests"


def _binary() -> str:
    if os.environ.get("VANTPANEL"):
        return os.environ["VANTPANEL"]
    build = os.environ.get("VANTSDK_BUILD_DIR", str(HERE.parents[1] / "build"))
    return str(Path(build) / "bin" / "vantpanel")


class PanelProcess:
    """A running vantpanel; stop() ends it with SIGTERM (kill() with SIGKILL)."""

    def __init__(self, args: list[str], env: dict[str, str] | None = None) -> None:
        binary = _binary()
        if not os.path.exists(binary):
            pytest.fail(f"vantpanel not found at {binary}: set VANTPANEL or VANTSDK_BUILD_DIR")
        self.endpoints: dict[str, str] = {}
        self.log: list[str] = []
        self.process = subprocess.Popen([binary, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env={**os.environ, **(env or {})})
        threading.Thread(target=self._keep_log, daemon=True).start()
        timer = threading.Timer(30, self.process.kill)
        timer.start()
        try:
            assert self.process.stdout is not None
            for line in self.process.stdout:
                line = line.strip()
                if line == "ready":
                    break
                kind, _, where = line.partition(" ")
                self.endpoints[kind] = where
            else:
                raise RuntimeError(f"vantpanel ended before it was ready: {''.join(self.log)}")
        finally:
            timer.cancel()

    def _keep_log(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            self.log.append(line)

    def port(self, kind: str = "tcp") -> int:
        return int(self.endpoints[kind].rsplit(":", 1)[1])

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        if self.process.stdout:
            self.process.stdout.close()

    def kill(self) -> None:
        self.process.kill()
        self.process.wait(30)


def start_panel(*args: str, password: str | None = PASSWORD, env: dict[str, str] | None = None) -> PanelProcess:
    extra = dict(env or {})
    if password:
        extra["VANTPANEL_PASSWORD"] = password
    return PanelProcess(["--tcp", "0", *args], extra)


@pytest.fixture(scope="session")
def panel_process() -> Iterator[PanelProcess]:
    """One panel for the session (tests that only read, or write their own rows)."""
    process = start_panel()
    yield process
    process.stop()


@pytest.fixture
def new_panel() -> Iterator[Callable[..., PanelProcess]]:
    """Starts panels of the test's own (tests that change or stop them)."""
    processes: list[PanelProcess] = []

    def start(*args: str, **kwargs: Any) -> PanelProcess:
        process = start_panel(*args, **kwargs)
        processes.append(process)
        return process

    yield start
    for process in processes:
        process.stop()


@pytest.fixture
def panel(panel_process: PanelProcess):
    import vantsdk
    with vantsdk.Panel.tcp("127.0.0.1", panel_process.port(), password=PASSWORD, timeout=5000, sendpause=0) as p:
        yield p
