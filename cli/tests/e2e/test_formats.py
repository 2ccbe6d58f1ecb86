"""Output for machines end to end: JSON Lines while the stream runs, the
host's receipt time in every telemetry format, and `show` and `hardware` as
one JSON object each, parsed the way a script parses them."""
import json
import re
import select
import signal
import unittest
from datetime import datetime, timezone

from test_command_line import run_on_terminals
from test_commands import FACTORY_SHOW, UUID, CommandTest, tlv
from test_telemetry import CSV_HEADER, FIRST, FIRST_JSON
from vorl_e2e import WINE_CONSOLE_ON_TERMINAL, DeviceTest, clean_env, skip_under_wine, spawn

FIELDS = CSV_HEADER.strip().split(",")
RFC3339_MICRO = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z")


def received(text):
    """A receipt time as the tool prints it: RFC 3339, UTC, microseconds."""
    if not RFC3339_MICRO.fullmatch(text):
        raise AssertionError(f"not RFC 3339 UTC with microseconds: {text!r}")
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)


class JsonLines(DeviceTest):
    def test_each_line_is_one_object_of_the_array_form(self):
        array = json.loads(self.cli("monitor", "-c", "20", "-f", "json", rate=0).out)
        result = self.cli("monitor", "-c", "20", "-f", "jsonl", rate=0)
        self.assertRun(result, 0)
        self.assertTrue(result.out.endswith("\n"))
        lines = result.out.splitlines()
        self.assertEqual(lines[0], FIRST_JSON)
        self.assertEqual([json.loads(line) for line in lines], array)

    def test_no_snapshot_no_output(self):
        for args, settings in [(["monitor", "-c", "0"], {}), (["status"], {"fault": "silent"})]:
            with self.subTest(args):
                self.assertRun(self.cli(*args, "-f", "jsonl", **settings), 0, out="")

    def test_a_line_arrives_while_the_stream_runs(self):
        p = spawn("monitor", "-f", "jsonl", state=self.state, env={"VORL_VIRTUAL_RATE": "2"})
        self.addCleanup(lambda: p.poll() is None and p.kill())
        # Two reports a second: the first line comes long before any buffer fills.
        self.assertTrue(select.select([p.stdout], [], [], 5)[0], "no line while the stream runs")
        line = p.stdout.readline()
        self.assertEqual(json.loads(line)["frame_count"], 0)
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0)
        for rest in out.decode().splitlines():
            json.loads(rest)


class Timestamps(DeviceTest):
    def stamped_run(self, *args):
        before = datetime.now(timezone.utc).replace(microsecond=0)
        result = self.cli(*args, "--timestamps", rate=500)
        after = datetime.now(timezone.utc)
        self.assertRun(result, 0)
        return result.out, before, after

    def assertReceiptTimes(self, texts, before, after):
        times = [received(text) for text in texts]
        self.assertEqual(times, sorted(times), "receipt times go back")
        self.assertGreaterEqual(times[0], before)
        self.assertLessEqual(times[-1], after)

    def test_time_comes_first_in_each_format(self):
        out, before, after = self.stamped_run("monitor", "-c", "10", "-f", "csv")
        lines = out.splitlines(keepends=True)
        self.assertEqual(lines[0], "time," + CSV_HEADER)
        self.assertEqual(len(lines), 11)
        self.assertReceiptTimes([line.split(",", 1)[0] for line in lines[1:]], before, after)

        for fmt in ("json", "jsonl"):
            with self.subTest(fmt):
                out, before, after = self.stamped_run("monitor", "-c", "10", "-f", fmt)
                records = json.loads(out) if fmt == "json" else [json.loads(line) for line in out.splitlines()]
                self.assertEqual(len(records), 10)
                self.assertTrue(all(list(record) == ["time", *FIELDS] for record in records))
                self.assertReceiptTimes([record["time"] for record in records], before, after)

        out, before, after = self.stamped_run("monitor", "-c", "10")
        lines = out.splitlines(keepends=True)
        self.assertEqual(len(lines), 10)
        self.assertEqual(lines[0].split(" ", 1)[1], FIRST)
        self.assertReceiptTimes([line.split(" ", 1)[0] for line in lines], before, after)

    def test_status_carries_one_time(self):
        out, before, after = self.stamped_run("status", "-f", "json")
        [record] = json.loads(out)
        self.assertReceiptTimes([record.pop("time")], before, after)
        self.assertEqual(json.dumps(record, separators=(",", ":")), FIRST_JSON)


class ShowJson(CommandTest):
    def show(self, *args, **settings):
        result = self.cli("show", *args, **settings)
        self.assertRun(result, 0)
        self.assertTrue(result.out.endswith("}\n") and result.out.count("\n") == 1, result)
        return json.loads(result.out)

    def test_factory_configuration(self):
        self.assertEqual(self.cli("show", "-f", "text").out, FACTORY_SHOW)
        self.assertEqual(self.show("-f", "json"), {"active_slot": 0, "tlvs": [
            {"tag": 1, "name": "VendorId", "value": 0x1209},
            {"tag": 2, "name": "ProductId", "value": 0x7C4F},
            {"tag": 3, "name": "ManufString", "value": "Norvel"},
            {"tag": 4, "name": "ProductString", "value": "Vorl Pinecone"},
            {"tag": 5, "name": "SerialString", "value": UUID}]})

    HOSTILE = "\x1b[2J\"Ünïcode\" \\ ☃\r\n\u009b"
    HOSTILE_RECORD = {"active_slot": 1, "tlvs": [
        {"tag": 1, "name": "VendorId", "value": 0x1209},
        {"tag": 16, "name": None, "hex": "0102ff"},
        {"tag": 4, "name": "ProductString", "value": HOSTILE},
        {"tag": 1, "name": "VendorId", "hex": "01"},
        {"tag": 4, "name": "ProductString", "hex": "c328"}]}

    def store_hostile_entries(self):
        self.store(tlv(1, b"\x09\x12"), tlv(16, b"\x01\x02\xff"), tlv(4, self.HOSTILE.encode()), tlv(1, b"\x01"),
                   tlv(4, b"\xc3\x28"), slot=1)

    def test_unknown_repeated_and_hostile_entries_in_the_order_stored(self):
        self.store_hostile_entries()
        self.assertEqual(self.show("-f", "json"), self.HOSTILE_RECORD)

    @skip_under_wine(WINE_CONSOLE_ON_TERMINAL)
    def test_the_same_record_on_a_terminal(self):
        # For machines on a terminal too: the same bytes, and nothing a terminal would obey.
        self.store_hostile_entries()
        status, out, _ = run_on_terminals(["show", "-f", "json"], clean_env(state=self.state))
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out), self.HOSTILE_RECORD)
        self.assertNotIn("\x1b", out)
        self.assertNotIn("\u009b", out)


class HardwareJson(CommandTest):
    def test_record_as_one_object(self):
        result = self.cli("hardware", "-f", "json")
        self.assertRun(result, 0)
        self.assertEqual(result.out, f'{{"uuid":"{UUID}","dac":"VDAC-2","firmware":"0.3.2-virtual"}}\n')
        self.assertEqual(self.cli("hardware", "-f", "text").out, self.cli("hardware").out)

    def test_uuid_is_the_serial_a_reset_derives(self):
        self.store(tlv(5, b"S-1"))
        self.assertEqual(self.cli("config", "--reset", restart_ms=50).status, 0)
        serial = next(entry["value"] for entry in json.loads(self.cli("show", "-f", "json").out)["tlvs"]
                      if entry["name"] == "SerialString")
        self.assertEqual(json.loads(self.cli("hardware", "-f", "json").out)["uuid"], serial)


if __name__ == "__main__":
    unittest.main()
