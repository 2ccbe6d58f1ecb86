"""The package reads bench files as vorl-cli does: the same good file, and
every refusal of the C++ reader's case file with the same line."""
import os
import tomllib

import pytest

from vorl.bench import BenchFileError, parse_bench, read_bench

CASES = os.path.join(os.path.dirname(__file__), "..", "..", "bench", "tests", "refused.toml")

GOOD = """name = "bench-3"
[[unit]]
name = "left"
serial = "00112233445566778899AABBCCDDEEFF"
[[unit]]
name = "right"
location = "1-2.3"
firmware = "0.3.2"
labels = { slot = "B" }
"""


def test_reads_the_units_and_tells_them_apart():
    bench = parse_bench(GOOD)
    assert bench.name == "bench-3"
    left, right = bench.units
    assert (left.name, left.serial, left.line) == ("left", "00112233445566778899AABBCCDDEEFF", 2)
    assert (right.location, right.firmware, right.labels) == ("1-2.3", "0.3.2", {"slot": "B"})
    assert bench.unit_named("right") is right and bench.unit_named("middle") is None
    assert bench.unit_for("RENAMED", "1-2.3") is right
    assert bench.unit_for(left.serial, "3-1") is left
    assert bench.unit_for(left.serial, "1-2.3") is right
    assert bench.unit_for("OTHER", "3-1") is None


with open(CASES, "rb") as cases_file:
    REFUSED = tomllib.load(cases_file)["refused"]


@pytest.mark.parametrize("case", REFUSED, ids=[case["what"] for case in REFUSED])
def test_refuses_what_the_tool_refuses_on_the_same_line(case):
    with pytest.raises(BenchFileError) as refused:
        parse_bench(case["text"], "bench.toml")
    assert (refused.value.file, refused.value.line) == ("bench.toml", case["line"]), refused.value.reason
    assert case["reason"] in refused.value.reason
    assert isinstance(refused.value, ValueError)


def test_a_file_that_cannot_be_read_is_refused_as_a_whole(tmp_path):
    with pytest.raises(BenchFileError) as refused:
        read_bench(tmp_path / "none.toml")
    assert refused.value.line == 0
    (tmp_path / "bench.toml").write_text(GOOD)
    assert read_bench(tmp_path / "bench.toml").units[1].name == "right"
