"""The package and the tarn program hand a configuration to the library in the same way:
the same keys, the same setters, the same values, the same program defaults.  Both run the
same files and the "Setting ..." lines the library logs are compared."""
import re

import pytest

import tarn
from conftest import SETTINGS_CASES, SMALL, run_program, setting_lines


def program_keys(exe, tmp_path):
    """Sections and keys the program knows, from its own messages about unknown ones."""
    probe = tmp_path / "probe.toml"
    text = "[zz_probe]\n" + "".join(f"[{s}]\nzz_probe = 0\n" for s in tarn.KEYS)
    probe.write_text(text)
    code, out = run_program(exe, "check", probe)
    assert code == 2, out
    sections = re.search(r"unknown section \[zz_probe\] \(sections: ([^)]*)\)", out).group(1).split(", ")
    keys = {}
    for s in sections:
        m = re.search(rf"\[{s}\] zz_probe: unknown key \(known in \[{s}\]: ([^)]*)\)", out)
        keys[s] = m.group(1).split(", ") if m else []
    return keys


def test_package_knows_exactly_the_programs_keys(tarn_exe, tmp_path):
    import tomllib
    host = program_keys(tarn_exe, tmp_path)
    ours = {s: list(k) for s, k in tarn.KEYS.items()}
    assert ours == host
    # The case that sets every key must set every key the program knows.
    with open(SETTINGS_CASES / "every_key.toml", "rb") as f:
        every = tomllib.load(f)
    assert {s: sorted(k) for s, k in every.items()} == {s: sorted(k) for s, k in host.items()}


CASES = sorted(SETTINGS_CASES.glob("*.toml"))


@pytest.mark.parametrize("case", CASES, ids=[c.stem for c in CASES])
def test_same_settings_as_the_program(case, tarn_exe, tmp_path, library):
    out = tmp_path / "out"
    code, text = run_program(tarn_exe, "run", case, "-o", out, "-q")
    assert code == 0, text
    expected = setting_lines(out / "tarn.log")
    r = tarn.run(case, out_dir=out)
    # The order of the setter calls does not matter: each stores its own field.
    assert sorted(setting_lines(r.log_file)) == sorted(expected)


def test_small_example_settings_as_the_program(program_small, library, tmp_path):
    r = tarn.run(SMALL / "tarn.toml", out_dir=program_small.parent / "py-settings",
                 incidence={"enabled": False})
    expected = [l.replace(str(program_small), str(program_small.parent / "py-settings"))
                for l in setting_lines(program_small / "tarn.log")]
    expected = [l.replace("Incidence method: 1", "Incidence method: 0") for l in expected]
    assert sorted(setting_lines(r.log_file)) == sorted(expected)
