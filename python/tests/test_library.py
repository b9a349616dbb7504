"""Finding libtarn: an argument, TARN_LIBRARY, the installed library, the project's build
folder - and a clear account of every place looked at when none loads."""
import pytest

import tarn
from tarn import _library
from conftest import ROOT


def test_missing_library_names_every_place_looked_at(tmp_path, monkeypatch):
    missing = tmp_path / "libtarn.so"
    with pytest.raises(tarn.LibraryNotFound) as e:
        tarn.load_library(missing)
    assert f"{missing} (the library argument): no such file" in str(e.value)
    monkeypatch.setenv("TARN_LIBRARY", str(missing))
    with pytest.raises(tarn.LibraryNotFound, match=r"\(the environment variable TARN_LIBRARY\): no such file"):
        tarn.run(ROOT / "examples" / "small" / "tarn.toml", out_dir=tmp_path / "out")
    not_a_library = tmp_path / "fake.so"
    not_a_library.write_text("not a shared object")
    with pytest.raises(tarn.LibraryNotFound, match="fake.so \\(the library argument\\): .*"):
        tarn.load_library(not_a_library)


def test_search_order_without_argument_or_variable(monkeypatch):
    monkeypatch.delenv("TARN_LIBRARY", raising=False)
    origins = [origin for _, origin in _library.candidates()]
    assert origins[0] == "the system's library search path"
    assert "the installed location" in origins
    # Running from the project, its build folder is the last resort.
    assert origins[-1] == "the project's build folder"
    assert origins.index("the installed location") < origins.index("the project's build folder")


def _c_layout(tmp_path, structs):
    """sizeof and offsetof of every field of the structs as the C compiler lays them out
    from the headers."""
    import shutil
    import subprocess
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to compare the struct layouts with")
    lines = ["#include <stddef.h>", "#include <stdio.h>", '#include "tarn_run.h"', "int main(void) {"]
    for s in structs:
        n = s.__name__
        lines.append(f'  printf("{n} %zu\\n", sizeof({n}));')
        for f, _ in s._fields_:
            lines.append(f'  printf("{n}.{f} %zu\\n", offsetof({n}, {f}));')
    lines += ["  return 0;", "}"]
    src = tmp_path / "layout.c"
    src.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "layout"
    subprocess.run([cc, "-std=c99", "-I", str(ROOT / "include"), str(src), "-o", str(exe)], check=True)
    out = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout
    return dict(line.rsplit(" ", 1) for line in out.splitlines())


def test_struct_layouts_match_the_headers(tmp_path):
    import ctypes
    c = _c_layout(tmp_path, _library.STRUCTS)
    ours = {}
    for s in _library.STRUCTS:
        ours[s.__name__] = str(ctypes.sizeof(s))
        for f, _ in s._fields_:
            ours[f"{s.__name__}.{f}"] = str(getattr(s, f).offset)
    assert ours == c


def test_every_function_of_the_run_layer_header_is_declared():
    import re
    header = (ROOT / "include" / "tarn_run.h").read_text()
    declared = set(re.findall(r"^TARN_RUN_API\s+[^;(]*?(\w+)\s*\(", header, re.M))
    assert declared and declared == set(_library.RUN_FUNCTIONS)
