"""Builds the wheel with libvantsdk.so and its plug-ins in vantsdk/lib/.

The libraries come from VANTSDK_LIB_DIR (a build's lib folder), else from
../build/lib beside this file. Each is stored under the name the loader asks
for (libvantsdk.so, libravixutils.so.1, ...), as wheels keep no symbolic links.
"""
from __future__ import annotations

import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
# The SDK (loaded by path, its soname then names the loaded copy), the
# security helper it links by soname, the plug-ins and the area-code library
# it loads by name. One copy each: a second would be a second library.
LIBRARIES = ["libvantsdk.so", "libravixutils.so.1", "libravixtcp.so", "libravixudp.so", "libravixrs.so",
             "libravixusb.so", "libravixzone.so"]
REQUIRED = {"libvantsdk.so", "libravixutils.so.1", "libravixtcp.so"}


def library_folder() -> Path:
    folder = Path(os.environ.get("VANTSDK_LIB_DIR") or HERE.parent / "build" / "lib")
    missing = [name for name in sorted(REQUIRED) if not (folder / name).exists()]
    if missing:
        raise SystemExit(f"vantsdk wheel: {', '.join(missing)} not found in {folder}; build the SDK first "
                         "or set VANTSDK_LIB_DIR to the folder that holds libvantsdk.so")
    return folder


class BuildWithLibraries(build_py):
    def run(self) -> None:
        super().run()
        source = library_folder()
        target = Path(self.build_lib) / "vantsdk" / "lib"
        target.mkdir(parents=True, exist_ok=True)
        for name in LIBRARIES:
            if (source / name).exists():
                shutil.copyfile(source / name, target / name)  # follows links: one real file per name


class PlatformDistribution(Distribution):
    """The wheel carries machine code: tag it for this platform."""

    def has_ext_modules(self) -> bool:
        return True


setup(cmdclass={"build_py": BuildWithLibraries}, distclass=PlatformDistribution)
