import subprocess

import pytest

from korva_files import build_dir


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """The shipped example, written by make_example."""
    folder = tmp_path_factory.mktemp("example")
    subprocess.run([build_dir() / "examples" / "make_example", folder], check=True,
                   capture_output=True)
    return folder
