"""The build backend of `pip install .` and `pip install -e .`: builds the module korva._korva
with the project's CMake and packs the wheel with the standard library alone, so that nothing
has to be fetched.

The module is built as the programs are (the same flags, -ffp-contract=off among them), for the
interpreter that runs the build, with as many compile jobs as the cores the build may run on.
A wheel is built in a fresh folder that is removed afterwards. An editable install takes the
package's Python files from the source tree as they stand, and its extension from the build
folder build-editable/<interpreter> of the source tree, which stays: a later `pip install -e .`
builds again only what changed there. The version of every distribution is the first line of
the file VERSION, the one the programs print.
"""

import base64
import fnmatch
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
from pathlib import Path, PurePosixPath

# The build folder of an editable install, in the source tree; .gitignore leaves it out.
EDITABLE_BUILD = "build-editable"

# Imported at every start of the interpreter through a .pth file of the editable wheel: finds
# the package korva in the source tree and its extension in the editable build folder.
_EDITABLE_FINDER = '''"""korva installed in editable mode: its Python files from {package},
its extension {extension}."""

import importlib.util
import sys

_PACKAGE = {package!r}
_EXTENSION = {extension!r}


class EditableKorva:
    """Finds korva in the source tree and korva._korva in the build folder, after the finders
    of sys.path, so that a korva on PYTHONPATH comes first."""

    @staticmethod
    def find_spec(name, path=None, target=None):
        if name == "korva":
            return importlib.util.spec_from_file_location(
                name, _PACKAGE + "/__init__.py", submodule_search_locations=[_PACKAGE])
        if name == "korva._korva":
            return importlib.util.spec_from_file_location(name, _EXTENSION)
        return None


sys.meta_path.append(EditableKorva)
'''


def _project(root):
    with open(root / "pyproject.toml", "rb") as file:
        project = tomllib.load(file)["project"]
    project["version"] = (root / "VERSION").read_text().splitlines()[0].strip()
    return project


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


def build_jobs():
    """The compile jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else the cores this process may
    run on (its affinity, which taskset, a batch system or a container narrows), not the
    machine's count."""
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return os.environ["CMAKE_BUILD_PARALLEL_LEVEL"]
    if hasattr(os, "sched_getaffinity"):
        return str(len(os.sched_getaffinity(0)))
    return str(os.cpu_count() or 1)


def _build_module(root, build_dir):
    """Builds the module in build_dir; returns the folder of the package it makes there."""
    subprocess.run(
        [
            "cmake",
            "-S",
            str(root),
            "-B",
            str(build_dir),
            "-DKORVA_PYTHON=ON",
            "-DKORVA_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ],
        check=True,
    )
    subprocess.run(
        ["cmake", "--build", str(build_dir), "--target", "_korva", "--parallel", build_jobs()],
        check=True,
    )
    return build_dir / "python" / "korva"


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, project, files):
    """Writes the wheel of files (archive name: bytes) with its metadata; returns its name."""
    tag = _wheel_tag()
    dist = f"{project['name']}-{project['version']}"
    info = f"{dist}.dist-info"
    files = dict(files)
    files[f"{info}/METADATA"] = _metadata(project).encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: korva_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
    ).encode()
    record = [_record_line(name, data) for name, data in files.items()]
    files[f"{info}/RECORD"] = ("\n".join(record + [f"{info}/RECORD,,"]) + "\n").encode()
    wheel_name = f"{dist}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    root = Path.cwd()
    with tempfile.TemporaryDirectory(prefix="korva-wheel-") as build_dir:
        package = _build_module(root, Path(build_dir))
        files = {
            f"korva/{path.name}": path.read_bytes()
            for path in sorted(package.iterdir())
            if path.suffix in (".py", ".so")
        }
    return _write_wheel(wheel_directory, _project(root), files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    root = Path.cwd()
    build_dir = root / EDITABLE_BUILD / sysconfig.get_config_var("SOABI")
    extension = _build_module(root, build_dir) / f"_korva{sysconfig.get_config_var('EXT_SUFFIX')}"
    if not extension.is_file():
        raise RuntimeError(f"the build made no {extension}")
    finder = _EDITABLE_FINDER.format(package=str(root / "python" / "korva"),
                                     extension=str(extension))
    files = {
        "korva_editable.pth": b"import korva_editable\n",
        "korva_editable.py": finder.encode(),
    }
    return _write_wheel(wheel_directory, _project(root), files)


def _ignore_rules(root):
    """The patterns of the top .gitignore, as git reads them, without negations and **: each
    as its components, whether it is anchored (a slash before its end: matched from the top)
    and whether it names folders only (a slash at its end)."""
    path = root / ".gitignore"
    rules = []
    for line in path.read_text().splitlines() if path.exists() else []:
        line = line.strip()
        if line and not line.startswith("#"):
            anchored = "/" in line.rstrip("/")
            rules.append((tuple(line.strip("/").split("/")), anchored, line.endswith("/")))
    return rules


def _ignored(parts, is_folder, rules):
    for pattern, anchored, folders_only in rules:
        if folders_only and not is_folder:
            continue
        if anchored:
            if len(parts) == len(pattern) and all(map(fnmatch.fnmatchcase, parts, pattern)):
                return True
        elif fnmatch.fnmatchcase(parts[-1], pattern[-1]):
            return True
    return False


def _git_files(root):
    """The files git tracks in root that the work tree holds, or None when root is not the top
    of a git work tree (an unpacked sdist or archive, even inside another work tree)."""
    try:
        top = subprocess.run(
            ["git", "rev-parse", "--show-toplevel"], cwd=root, capture_output=True, text=True
        )
    except FileNotFoundError:
        return None
    if top.returncode != 0 or Path(top.stdout.strip()).resolve() != root.resolve():
        return None
    tracked = subprocess.run(
        ["git", "ls-files", "-z"], cwd=root, check=True, capture_output=True
    ).stdout.decode()
    return [name for name in tracked.split("\0") if name and os.path.lexists(root / name)]


def _tree_files(root):
    """Every file under root that the top .gitignore does not leave out, but git's own and the
    PKG-INFO of an unpacked sdist, which a new sdist writes anew."""
    rules = _ignore_rules(root)
    files = []
    for folder, folders, names in os.walk(root):
        here = PurePosixPath(Path(folder).relative_to(root).as_posix())
        top = here == PurePosixPath(".")
        folders[:] = [
            name
            for name in folders
            if not (top and name == ".git") and not _ignored((here / name).parts, True, rules)
        ]
        files += [
            str(here / name)
            for name in names
            if not (top and name in (".git", "PKG-INFO"))
            and not _ignored((here / name).parts, False, rules)
        ]
    return sorted(files)


def source_files(root):
    """The files of the sdist, in the order of their paths: those git tracks when root is a git
    checkout, else those of the tree that .gitignore does not leave out."""
    files = _git_files(root)
    return _tree_files(root) if files is None else files


def build_sdist(sdist_directory, config_settings=None):
    root = Path.cwd()
    project = _project(root)
    dist = f"{project['name']}-{project['version']}"
    sdist_name = f"{dist}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz") as sdist:
        for name in source_files(root):
            sdist.add(root / name, arcname=f"{dist}/{name}", recursive=False)
        info = tarfile.TarInfo(f"{dist}/PKG-INFO")
        metadata = _metadata(project).encode()
        info.size = len(metadata)
        sdist.addfile(info, io.BytesIO(metadata))
    return sdist_name
