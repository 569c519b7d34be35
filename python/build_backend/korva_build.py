"""The build backend of `pip install .`: builds the module korva._korva with the project's CMake
and packs the wheel with the standard library alone, so that nothing has to be fetched.

The module is built as the programs are (the same flags, -ffp-contract=off among them), for the
interpreter that runs the build, in a fresh folder that is removed afterwards.
"""

import base64
import hashlib
import io
import os
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path

_ROOT = Path.cwd()


def _project():
    with open(_ROOT / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Requires-Dist: {dependency}" for dependency in project["dependencies"]]
    for extra, dependencies in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {dependency}; extra == "{extra}"' for dependency in dependencies]
    return "\n".join(lines) + "\n"


def _wheel_tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _build_module(build_dir):
    """Builds the module in build_dir; returns the folder of the package it makes there."""
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    subprocess.run(
        [
            "cmake",
            "-S",
            str(_ROOT),
            "-B",
            str(build_dir),
            "-DKORVA_PYTHON=ON",
            "-DKORVA_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ],
        check=True,
    )
    subprocess.run(
        ["cmake", "--build", str(build_dir), "--target", "_korva", "--parallel", jobs], check=True
    )
    return build_dir / "python" / "korva"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    tag = _wheel_tag()
    dist = f"{project['name']}-{project['version']}"
    wheel_name = f"{dist}-{tag}.whl"
    with tempfile.TemporaryDirectory(prefix="korva-wheel-") as build_dir:
        package = _build_module(Path(build_dir))
        files = {
            f"korva/{path.name}": path.read_bytes()
            for path in sorted(package.iterdir())
            if path.suffix in (".py", ".so")
        }
    info = f"{dist}.dist-info"
    files[f"{info}/METADATA"] = _metadata(project).encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: korva_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
    ).encode()
    record = [_record_line(name, data) for name, data in files.items()]
    files[f"{info}/RECORD"] = ("\n".join(record + [f"{info}/RECORD,,"]) + "\n").encode()
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    dist = f"{project['name']}-{project['version']}"
    tracked = subprocess.run(
        ["git", "ls-files", "-z"], cwd=_ROOT, check=True, capture_output=True
    ).stdout
    sdist_name = f"{dist}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        for name in tracked.decode().split("\0"):
            if name:
                sdist.add(_ROOT / name, arcname=f"{dist}/{name}", recursive=False)
        info = tarfile.TarInfo(f"{dist}/PKG-INFO")
        metadata = _metadata(project).encode()
        info.size = len(metadata)
        sdist.addfile(info, io.BytesIO(metadata))
    return sdist_name
