"""What the package is built and packed with: one version for the package and the programs, the
file VERSION's; the files of the sdist, those git tracks in a checkout, else those of the tree
that .gitignore does not leave out; the compile jobs of the build, the cores it may run on."""

import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

import korva
from korva_files import build_dir

SOURCE = Path(__file__).resolve().parents[2]
BACKEND = SOURCE / "python" / "build_backend"
sys.path.insert(0, str(BACKEND))
import korva_build  # noqa: E402 (the backend is no package: it is found by its folder)


def test_the_package_has_the_version_the_programs_print_from_the_file_version():
    version = (SOURCE / "VERSION").read_text().splitlines()[0]
    assert korva.__version__ == version
    printed = subprocess.run([build_dir() / "apps" / "korva_use", "--version"],
                             capture_output=True, text=True, check=True).stdout
    assert printed == f"korva_use {version}\n"


# A source tree: what its .gitignore leaves out, files of the names it gives elsewhere (a file
# build.txt where /build*/ names folders, build-y/ below the top where /build*/ is anchored to
# it), PKG-INFO at the top (an unpacked sdist's, written anew) and below it, and a .git file
# that leads nowhere (a work tree whose repository is gone).
GITIGNORE = "/build*/\n/examples/out/\n# generated\n\n__pycache__/\n*.tmp\n"
TREE = {
    ".gitignore": GITIGNORE,
    ".git": "gitdir: /nowhere\n",
    "VERSION": "2.5.1\n",
    "pyproject.toml": '[project]\nname = "korva"\ndescription = "d"\n'
                      'requires-python = ">=3.11"\ndependencies = ["numpy"]\n',
    "PKG-INFO": "Name: korva\n",
    "build.txt": "",
    "build-x/f.o": "",
    "examples/in.cdl": "",
    "examples/out/f.nc": "",
    "src/a.cpp": "",
    "src/a.tmp": "",
    "src/__pycache__/m.pyc": "",
    "sub/PKG-INFO": "",
    "sub/build-y/f.o": "",
    "sub/examples/out/f.nc": "",
}
KEPT = [".gitignore", "VERSION", "build.txt", "examples/in.cdl", "pyproject.toml", "src/a.cpp",
        "sub/PKG-INFO", "sub/build-y/f.o", "sub/examples/out/f.nc"]


def _tree(root):
    for name, text in TREE.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    return root


def _git(folder, *args):
    subprocess.run(["git", *args], cwd=folder, check=True, capture_output=True)


def test_without_a_git_checkout_the_sdist_holds_what_gitignore_does_not_leave_out(tmp_path,
                                                                                monkeypatch):
    root = _tree(tmp_path / "tree")
    assert korva_build.source_files(root) == KEPT
    monkeypatch.chdir(root)
    name = korva_build.build_sdist(tmp_path)
    assert name == "korva-2.5.1.tar.gz"
    with tarfile.open(tmp_path / name) as sdist:
        assert sdist.getnames() == [f"korva-2.5.1/{file}" for file in KEPT + ["PKG-INFO"]]
        info = sdist.extractfile("korva-2.5.1/PKG-INFO").read().decode()
    assert "Name: korva\nVersion: 2.5.1\n" in info


def test_an_untracked_tree_inside_another_git_checkout_is_taken_as_no_checkout(tmp_path):
    _git(tmp_path, "init", "-q")
    root = _tree(tmp_path / "korva-2.5.1")
    (root / ".git").unlink()
    assert korva_build.source_files(root) == KEPT


def test_in_a_git_checkout_the_sdist_holds_the_tracked_files_the_work_tree_has(tmp_path):
    root = _tree(tmp_path)
    (root / ".git").unlink()
    _git(root, "init", "-q")
    _git(root, "add", "-f", ".gitignore", "VERSION", "src/a.cpp", "src/a.tmp", "build-x/f.o")
    (root / "src" / "a.tmp").unlink()  # tracked, but deleted from the work tree
    # build-x/f.o was added although ignored: git tracks it, the sdist holds it.
    assert korva_build.source_files(root) == [".gitignore", "VERSION", "build-x/f.o",
                                              "src/a.cpp"]


@pytest.mark.parametrize("level, expected", [(None, "1"), ("3", "3")],
                         ids=["the cores of the affinity", "CMAKE_BUILD_PARALLEL_LEVEL"])
def test_the_build_runs_as_many_jobs_as_the_cores_it_may_run_on(level, expected):
    env = {**os.environ, "PYTHONPATH": str(BACKEND)}
    env.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
    if level is not None:
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    # A process bound to one core of the machine's many.
    script = ("import os; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
              "import korva_build; print(korva_build.build_jobs())")
    jobs = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                          text=True, check=True).stdout
    assert jobs == f"{expected}\n"
