"""The package's layers import one way: a module never imports a layer above
its own. The order is the README's Layout section."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parent.parent / "mtsim"
ORDER = ["io", "analysis", "runs", "sweep", "fit", "plots", "cli"]


def layer_of(module: str):
    """The layer of a dotted module name inside the package, or None for the
    package's top (``mtsim``, ``mtsim.__main__``), which may import anything."""
    parts = module.split(".")
    return parts[1] if len(parts) > 1 and parts[1] in ORDER else None


def imports(path: Path, root: Path):
    """(line, dotted module) of every import of the package in a file."""
    package = list(path.relative_to(root.parent).parts[:-1])
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = package[:len(package) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
                names = [target] if node.module else [f"{target}.{a.name}" for a in node.names]
            else:
                names = [node.module or ""]
                names += [f"{node.module}.{a.name}" for a in node.names]
            for name in names:
                if name.startswith("mtsim"):
                    yield node.lineno, name
        elif isinstance(node, ast.Import):
            for a in node.names:
                if a.name.startswith("mtsim"):
                    yield node.lineno, a.name


def violations(root: Path = PACKAGE):
    for path in sorted(root.rglob("*.py")):
        module = ".".join(path.relative_to(root.parent).with_suffix("").parts)
        own = layer_of(module)
        if own is None:
            continue
        for line, target in imports(path, root):
            other = layer_of(target)
            if other is not None and ORDER.index(other) > ORDER.index(own):
                yield f"{path.relative_to(root.parent)}:{line}: {own} imports {target}"
            if target == "mtsim":
                yield f"{path.relative_to(root.parent)}:{line}: {own} imports the package's top"


def test_every_layer_is_a_folder_of_the_package():
    folders = {p.name for p in PACKAGE.iterdir() if (p / "__init__.py").exists()}
    assert folders <= set(ORDER), folders - set(ORDER)


def test_no_module_imports_a_layer_above_its_own():
    assert list(violations()) == []


@pytest.mark.parametrize("module, source, broken", [
    ("io/bad.py", "from ..analysis import segment\n", True),
    ("analysis/bad.py", "from mtsim.cli import common\n", True),
    ("analysis/bad.py", "import mtsim.plots.run\n", True),
    ("fit/bad.py", "from .. import cli\n", True),
    ("runs/bad.py", "import mtsim\n", True),
    ("cli/fine.py", "from ..io.readers import read_table\n", False),
    ("fit/fine.py", "from . import core\nfrom ..analysis.stats import gamma_fit\n", False),
])
def test_the_check_sees_an_import_upwards(tmp_path, module, source, broken):
    root = tmp_path / "mtsim"
    for layer in ORDER:
        (root / layer).mkdir(parents=True)
        (root / layer / "__init__.py").write_text("")
    (root / module).write_text(source)
    assert bool(list(violations(root))) == broken


HEAVY = ("numpy", "pandas", "scipy", "matplotlib")


@pytest.mark.parametrize("modules, absent", [
    # The package's top, and what a sweep's workflow loads (mtsim-sweep, the Snakefile).
    (["mtsim"], HEAVY),
    (["mtsim.cli.sweep", "mtsim.sweep.plan", "mtsim.io.config", "mtsim.io.folder",
      "mtsim.io.files"], HEAVY),
    # A sweep's jobs: one run alone simulates and loads no analysis (a batch
    # of runs loads it when it starts analysing them).
    (["mtsim.sweep.batch"], HEAVY),
    # A batch job's analysis, as mtsim-analyze's: scipy's special functions and
    # optimisers, not scipy.stats (about 0.09 s of CPU more per process).
    (["mtsim.analysis.options", "mtsim.analysis.pooling", "mtsim.cli.analyze"],
     ("scipy.stats", "matplotlib")),
    # The aggregation pools figures from stats.json; matplotlib comes when it plots.
    (["mtsim.sweep.aggregate"], ("pandas", "matplotlib")),
])
def test_a_sweeps_processes_load_only_what_they_use(modules, absent):
    code = (f"import sys\nimport {', '.join(modules)}\n"
            f"print(' '.join(m for m in {absent!r} if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         cwd=PACKAGE.parent, check=True).stdout
    assert out.split() == []


def test_the_packages_names_come_from_their_modules_when_used():
    code = ("import importlib, sys, mtsim\n"
            "assert 'pandas' not in sys.modules\n"
            "for name in mtsim.__all__:\n"
            "    home = importlib.import_module('mtsim.' + mtsim._HOME[name])\n"
            "    assert getattr(mtsim, name) is getattr(home, name), name\n"
            "assert set(dir(mtsim)) >= set(mtsim.__all__)\n"
            "ns = {}\n"
            "exec('from mtsim import *', ns)\n"
            "assert ns['run'] is mtsim.run and ns['Table'] is mtsim.Table\n"
            "try:\n"
            "    mtsim.no_such_name\n"
            "except AttributeError as e:\n"
            "    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         cwd=PACKAGE.parent)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "module 'mtsim' has no attribute 'no_such_name'\n"
