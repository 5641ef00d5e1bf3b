"""Connecting, the library's lookup, errors, parameters and control."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import vantsdk
from conftest import PASSWORD, PanelProcess


def test_wrong_password_is_a_refusal_with_its_code(panel_process: PanelProcess) -> None:
    with pytest.raises(vantsdk.RefusedError) as caught:
        vantsdk.Panel.tcp("127.0.0.1", panel_process.port(), password="not-it", timeout=3000)
    assert caught.value.code == -99
    assert caught.value.meaning == vantsdk.error_text(-99)
    assert "not-it" not in str(caught.value)  # the password stays out of messages


def test_nothing_listening_is_no_answer(new_panel) -> None:
    process = new_panel()
    port = process.port()
    process.stop()
    with pytest.raises(vantsdk.NoAnswerError) as caught:
        vantsdk.Panel.tcp("127.0.0.1", port, password=PASSWORD, timeout=2000)
    assert caught.value.code == -10061  # connect reports the socket error itself


@pytest.mark.parametrize("kwargs, words", [
    ({"port": 0}, "port 0"),
    ({"port": 70000}, "port 70000"),
    ({"password": "a,protocol=UDP"}, "passwd value"),
    ({"timeout": -5}, "timeout -5"),
])
def test_connection_arguments_refused_before_connecting(kwargs: dict, words: str) -> None:
    args = {"port": 4370, **kwargs}
    with pytest.raises(vantsdk.ArgumentError, match=words):
        vantsdk.Panel.tcp("127.0.0.1", **args)


def test_connection_text_and_context_manager(panel_process: PanelProcess) -> None:
    text = f"protocol=TCP,ipaddress=127.0.0.1,port={panel_process.port()},timeout=4000,passwd={PASSWORD}"
    with vantsdk.Panel(text) as p:
        assert not p.closed
        assert "user" in p.schema
        assert p.info["LogFormat"] == 2  # the emulator's default layout, accessrtlog
    assert p.closed
    with pytest.raises(vantsdk.VantError, match="closed"):
        p.params.get("DeviceName")


def test_parameters_round_trip(panel) -> None:
    panel.params.set({"PyTestA": "one", "PyTestB": 22})
    assert panel.params["PyTestA"] == "one"
    assert panel.params.get(["PyTestA", "PyTestB"]) == {"PyTestA": "one", "PyTestB": "22"}
    panel.params["PyTestA"] = "two"
    assert panel.params.get("PyTestA") == "two"


@pytest.mark.parametrize("values", [{"A": "x,B=1"}, {"A,B": "1"}, {"A": "line\nbreak"}])
def test_parameter_texts_that_would_add_items_are_refused(panel, values: dict) -> None:
    with pytest.raises(vantsdk.ArgumentError):
        panel.params.set(values)


def test_control_and_a_refused_operation(panel) -> None:
    panel.open_door(1, 3)
    with pytest.raises(vantsdk.RefusedError) as caught:
        panel.control(250)  # an operation the panel lacks
    assert caught.value.code == 25
    with pytest.raises(vantsdk.ArgumentError):
        panel.open_door(1, 300)  # only the low byte would travel


LOOKUP = textwrap.dedent("""
    import vantsdk
    try:
        print("loaded", vantsdk.library_path())
    except vantsdk.LibraryNotFound as e:
        print(e)
""")


def test_library_setting_that_does_not_load_is_an_error(tmp_path) -> None:
    env = {**os.environ, "VANTSDK_LIBRARY": str(tmp_path / "missing.so")}
    out = subprocess.run([sys.executable, "-c", LOOKUP], env=env, capture_output=True, text=True, check=True,
                         cwd=os.path.dirname(os.path.dirname(vantsdk.__file__)))
    # Only the library asked for: never another one in its place.
    assert "VANTSDK_LIBRARY: " + str(tmp_path / "missing.so") in out.stdout
    assert "beside the package" not in out.stdout and not out.stdout.startswith("loaded")


def test_library_lookup_names_every_place_tried(tmp_path) -> None:
    shutil.copytree(os.path.dirname(vantsdk.__file__), tmp_path / "vantsdk",
                    ignore=shutil.ignore_patterns("lib", "__pycache__"))
    env = {k: v for k, v in os.environ.items() if k not in ("VANTSDK_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    out = subprocess.run([sys.executable, "-c", LOOKUP], env=env, capture_output=True, text=True, check=True,
                         cwd=tmp_path)
    if out.stdout.startswith("loaded"):
        pytest.skip("this machine has libvantsdk.so installed on its search path")
    assert f"beside the package: {tmp_path / 'vantsdk' / 'lib' / 'libvantsdk.so'} (no such file)" in out.stdout
    assert "the system's search path: libvantsdk.so" in out.stdout


def test_version_and_error_texts() -> None:
    assert vantsdk.sdk_version() == "2.2.1.19"
    assert "no answer" in vantsdk.error_text(-2)


@pytest.mark.parametrize("args, expect", [
    (["info"], "LogFormat 2"),
    (["params", "--set", "CliParam=5", "CliParam"], "CliParam=5"),
    (["table", "user", "--where", "Pin=cli-1", "--fields", "Pin,CardNo"], '{"Pin": "cli-1", "CardNo": 41}'),
    (["table", "user", "--where", "Pin=cli-1", "--count"], "1"),
])
def test_command_line(panel, panel_process: PanelProcess, args: list[str], expect: str) -> None:
    panel.table("user").write([{"Pin": "cli-1", "CardNo": 41}])
    env = {**os.environ, "VANTCTL_CONNECT": f"protocol=TCP,ipaddress=127.0.0.1,port={panel_process.port()},"
                                            f"passwd={PASSWORD},sendpause=0"}
    done = subprocess.run([sys.executable, "-m", "vantsdk", *args], env=env, capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.dirname(vantsdk.__file__)), timeout=60)
    assert done.returncode == 0, done.stderr
    assert expect in done.stdout.splitlines()


def test_command_line_failure_names_the_code(panel_process: PanelProcess) -> None:
    env = {**os.environ, "VANTCTL_CONNECT": f"protocol=TCP,ipaddress=127.0.0.1,port={panel_process.port()},"
                                            "passwd=wrong"}
    done = subprocess.run([sys.executable, "-m", "vantsdk", "info"], env=env, capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.dirname(vantsdk.__file__)), timeout=60)
    assert done.returncode == 1
    assert "code -99" in done.stderr and "wrong" not in done.stderr.replace("passwd=***", "")


def test_udp_connection(new_panel) -> None:
    process = new_panel("--udp", "0")
    with vantsdk.Panel.udp("127.0.0.1", process.port("udp"), password=PASSWORD, timeout=3000, sendpause=0) as p:
        p.params.set({"OverUdp": "1"})
        assert p.params["OverUdp"] == "1"
        p.table("user").write([{"Pin": "u1", "CardNo": 9}])
        assert p.table("user").rows(where={"Pin": "u1"}, fields=["CardNo"]) == [{"CardNo": 9}]
