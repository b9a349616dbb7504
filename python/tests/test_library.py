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
