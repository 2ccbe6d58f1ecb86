"""The package's declarations of the C API held to the header as the
compiler reads it (layout_facts.c): every constant of vorl.h named in the
package with its value, and every struct laid out as the C compiler lays it
out, the telemetry record's struct format and numpy dtype included."""
import ctypes
import dataclasses
import json
import os
import struct
import subprocess

import pytest

from vorl import _data, _native, _records, errors

FACTS = os.environ.get("VORL_LAYOUT_FACTS")


@pytest.fixture(scope="module")
def header():
    if not FACTS:
        pytest.skip("VORL_LAYOUT_FACTS names no build of layout_facts.c")
    return json.loads(subprocess.run([FACTS], capture_output=True, text=True, check=True).stdout)


def test_every_constant_of_the_header_is_named_in_the_package_with_its_value(header):
    for name, value in header["constants"].items():
        short = name.removeprefix("VORL_")
        module = errors if short == "OK" or short.startswith("E_") else _native
        assert getattr(module, short, None) == value, f"{module.__name__}.{short} is not {name} ({value})"


STRUCTS = {"vorl_source": _native.Source, "vorl_selector": _native.Selector, "vorl_snapshot": _native.Snapshot,
           "vorl_hardware": _native.Hardware, "vorl_config_change": _native.ConfigChange,
           "vorl_stream_stats": _native.StreamStats, "vorl_stream_options": _native.StreamOptions,
           "vorl_stream_ending": _native.StreamEnding}


@pytest.mark.parametrize("name", STRUCTS)
def test_structs_are_laid_out_as_the_compiler_lays_them_out(header, name):
    ours = STRUCTS[name]
    theirs = header["structs"][name]
    fields = [[field, getattr(ours, field).offset, getattr(ours, field).size] for field, _ in ours._fields_]
    assert (ctypes.sizeof(ours), fields) == (theirs["size"], theirs["fields"])


def test_the_telemetry_record_reads_the_same_through_struct_numpy_and_ctypes(header):
    record = header["structs"]["vorl_snapshot"]
    assert struct.calcsize(_native.SNAPSHOT_FORMAT) == record["size"]
    assert [name for name, _ in _native.SNAPSHOT_FIELDS] == [field for field, _, _ in record["fields"]]
    assert [f.name for f in dataclasses.fields(_data.Snapshot)] == [name for name, _ in _native.SNAPSHOT_FIELDS]
    values = _native.Snapshot(3, 485, 96000, 1, 2, 3, 48000, -12.0, 1_700_000_000_123_456_789)
    data = ctypes.string_at(ctypes.addressof(values), ctypes.sizeof(values))
    expected = (3, 485, 96000, 1, 2, 3, 48000, -12.0, 1_700_000_000_123_456_789)
    assert struct.unpack(_native.SNAPSHOT_FORMAT, data) == expected
    numpy = pytest.importorskip("numpy")
    assert _records.numpy_dtype().itemsize == record["size"]
    [row] = _records.numpy_records(data)
    assert tuple(row)[:8] == expected[:8]
    assert row.received == numpy.datetime64(expected[8], "ns")
