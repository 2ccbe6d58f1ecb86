"""`status` and `monitor` end to end: formats, limits, unusable reports,
silence, Ctrl-C and a closed standard output."""
import json
import os
import signal
import time
import unittest

from vorl_e2e import NOT_FOUND, DeviceTest, run, spawn

FIRST = ("AudioTelemetrySnapshot { state: Prefill, average_buffer_fill: 485, frame_count: 0, "
         "dac_underflow_count: 0, usb_underflow_count: 0, dac_overflow_count: 0, cur_rate: 48000, "
         "fb_rate_estimate: 47998.0 }\n")
CSV_HEADER = ("state,average_buffer_fill,frame_count,dac_underflow_count,usb_underflow_count,"
              "dac_overflow_count,cur_rate,fb_rate_estimate\n")
FIRST_CSV = "Prefill,485,0,0,0,0,48000,47998.0\n"
FIRST_JSON = ('{"state":"Prefill","average_buffer_fill":485,"frame_count":0,"dac_underflow_count":0,'
              '"usb_underflow_count":0,"dac_overflow_count":0,"cur_rate":48000,"fb_rate_estimate":47998.0}')

STATUS_LOG = ["[*] reading telemetry", "[*] found telemetry interface: 1209:7c4f Vorl Pinecone",
              "[*] telemetry complete"]


class Status(DeviceTest):
    def test_each_format_prints_one_snapshot(self):
        for fmt, out in [("debug", FIRST), ("csv", CSV_HEADER + FIRST_CSV), ("json", "[" + FIRST_JSON + "]")]:
            with self.subTest(fmt):
                self.assertRun(self.cli("status", "-f", fmt), 0, out=out, err=self.logged(*STATUS_LOG))

    def test_silent_device_prints_no_snapshot_and_succeeds(self):
        for fmt, out in [("debug", ""), ("csv", ""), ("json", "[]")]:
            with self.subTest(fmt):
                self.assertRun(self.cli("status", "-f", fmt, fault="silent"), 0, out=out,
                               err=self.logged(*STATUS_LOG[:2], "[W] telemetry stream ended",
                                               "[*] telemetry complete"))


    def test_bench_of_units_reads_the_first(self):
        # The second unit is silent: a snapshot shows the first one answered;
        # the warning names it (its serial is its identifier) and how to choose.
        result = self.cli("status", units=2, fault="silent", fault_unit=2)
        with open(os.path.join(self.state, "uuid")) as f:
            serial = f.read().strip().upper()
        self.assertRun(result, 0, out=FIRST, err=self.logged(
            *STATUS_LOG[:2], f"[W] several VORL devices match 1209:7c4f (2); using serial {serial}; "
            "choose one with --serial", STATUS_LOG[2]))
        self.assertTrue(os.path.isfile(os.path.join(self.state, "unit2", "uuid")))


class Strict(DeviceTest):
    """--strict fails a stream cut short, saying how; without it the same
    endings succeed. A reached limit is no failure either way."""

    def test_cut_short_fails_only_with_strict(self):
        silent = "telemetry stream fell silent (no report within 1000 ms) after {}"
        vanished = "telemetry stream ended on a failed read (device disconnected) after {}"
        cases = [(["status"], {"fault": "silent"}, 0, silent.format("0 of 1 reports")),
                 (["monitor"], {"fault": "silent"}, 0, silent.format("0 reports")),
                 (["monitor", "-c", "10"], {"fault": "vanish:4"}, 4, vanished.format("4 of 10 reports")),
                 (["monitor", "-c", "10"], {"limit": 3}, 3, silent.format("3 of 10 reports"))]
        for args, settings, lines, message in cases:
            with self.subTest(args=args, **settings):
                self.setUp()
                quiet = self.cli(*args, rate=0, **settings)
                self.assertRun(quiet, 0)
                self.assertFalse(any(line.startswith("Error:") for line in quiet.err_lines), quiet)
                self.setUp()
                strict = self.cli(*args, "--strict", rate=0, **settings)
                self.assertRun(strict, 1, out=quiet.out)
                self.assertEqual(strict.err_lines[-3:], ["[W] telemetry stream ended", "[*] telemetry complete",
                                                         f'Error: Message("{message}")'])
                self.assertEqual(len(strict.out.splitlines()), lines)

    def test_limit_reached_succeeds(self):
        self.assertRun(self.cli("monitor", "-c", "3", "--strict", rate=0), 0)
        self.assertRun(self.cli("status", "--strict"), 0, out=FIRST)


class Monitor(DeviceTest):
    def test_limit_in_each_format(self):
        debug = self.cli("monitor", "-c", "10", rate=0)
        self.assertRun(debug, 0)
        self.assertEqual(len(debug.out.splitlines()), 10)
        self.assertTrue(debug.out.startswith(FIRST))

        csv = self.cli("monitor", "-c", "10", "-f", "csv", rate=0)
        self.assertRun(csv, 0)
        lines = csv.out.splitlines(keepends=True)
        self.assertEqual(lines[0], CSV_HEADER)
        self.assertEqual(lines[1], FIRST_CSV)
        self.assertEqual(len(lines), 11)

        js = self.cli("monitor", "-c", "10", "-f", "json", rate=0)
        self.assertRun(js, 0)
        self.assertNotIn("\n", js.out)
        records = json.loads(js.out)
        self.assertEqual(len(records), 10)
        self.assertEqual([r["frame_count"] for r in records], [48 * k for k in range(10)])
        self.assertEqual(js.out[1:len(FIRST_JSON) + 1], FIRST_JSON)
        # The three formats carry the same snapshots.
        self.assertEqual([r["state"] + "," + str(r["average_buffer_fill"]) for r in records],
                         [",".join(line.split(",")[:2]) for line in lines[1:]])

    def test_limit_zero_reads_nothing(self):
        for fmt, out in [("debug", ""), ("csv", ""), ("json", "[]")]:
            with self.subTest(fmt):
                self.assertRun(self.cli("monitor", "-c", "0", "-f", fmt), 0, out=out,
                               err=self.logged("[*] monitoring telemetry",
                                               "[*] found telemetry interface: 1209:7c4f Vorl Pinecone",
                                               "[*] telemetry complete"))

    def test_unusable_report_ends_the_stream(self):
        cases = [("short:0", "8-bit"), ("short:2", "16-bit"), ("short:5", "32-bit"), ("short:20", "32-bit"),
                 ("bad-state", "Invalid AudioState: 9")]
        for fault, names in cases:
            with self.subTest(fault):
                result = self.cli("monitor", "-f", "json", fault=fault, rate=0)
                self.assertRun(result, 0, out="[]")
                errors = [line for line in result.err_lines if line.startswith("[E]")]
                self.assertEqual(len(errors), 1, result)
                self.assertTrue(errors[0].startswith("[E] unable to parse telemetry report: "), result)
                self.assertIn(names, errors[0])
                self.assertEqual(result.err_lines[-2:], ["[W] telemetry stream ended", "[*] telemetry complete"])

    def test_device_vanishing_mid_stream_ends_it_with_what_arrived(self):
        result = self.cli("monitor", "-f", "csv", fault="vanish:5", rate=0)
        self.assertRun(result, 0)
        self.assertEqual(len(result.out.splitlines()), 6)
        self.assertEqual(result.err_lines[-2:], ["[W] telemetry stream ended", "[*] telemetry complete"])

    def test_report_limit_of_the_device_then_silence(self):
        result = self.cli("monitor", "-f", "json", limit=3, rate=0)
        self.assertRun(result, 0)
        self.assertEqual(len(json.loads(result.out)), 3)

    def test_ctrl_c_closes_the_json_array_and_succeeds(self):
        p = spawn("monitor", "-f", "json", state=self.state, env={"VORL_VIRTUAL_RATE": "200"})
        first = os.read(p.stdout.fileno(), 1)  # the array has started: the stream is running
        self.assertEqual(first, b"[")
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        p.send_signal(signal.SIGINT)  # a second Ctrl-C changes nothing
        out, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0, err)
        records = json.loads(first + out)
        self.assertGreater(len(records), 0)
        self.assertEqual(err.decode().splitlines()[-1], "[*] telemetry complete")

    def test_closed_output_ends_promptly_and_quietly(self):
        for fmt in ("debug", "csv", "json"):
            with self.subTest(fmt):
                p = spawn("monitor", "-f", fmt, state=self.state)
                p.stdout.read(200)
                p.stdout.close()  # like `| head -c 200`
                p.wait(timeout=10)
                err = p.stderr.read().decode()
                p.stderr.close()
                self.assertEqual(p.returncode, 0, err)
                self.assertNotIn("error", err.lower())

    def test_log_filter_levels(self):
        debug = self.cli("status", env={"VORL_LOG": "debug"})
        self.assertIn("[D] searching for 1209:7c4f telemetry interface", debug.err_lines)
        self.assertTrue(any(line.startswith("[D] read 21: [2, ") for line in debug.err_lines), debug)
        warn = self.cli("monitor", "-c", "1", env={"VORL_LOG": "warn"})
        self.assertRun(warn, 0, out=FIRST, err=[])


class NoDevice(DeviceTest):
    def test_system_without_a_device(self):
        # No VORL_VIRTUAL_DEVICE: the machine's own HID devices, of which CI has none.
        result = run("monitor")
        self.assertRun(result, 1, out="", err=["[*] monitoring telemetry",
                                                "[E] 1209:7c4f telemetry interface not found", NOT_FOUND])

    def test_other_identity_is_not_found(self):
        # After the error, where the device is.
        self.assertRun(self.cli("-d", "00ab:0001", "status", "-f", "json"), 1, out="",
                       err=self.logged("[*] reading telemetry", "[E] 00ab:0001 telemetry interface not found",
                                       "[W] a VORL device is present under 1209:7c4f; choose it with --device 1209:7c4f",
                                       NOT_FOUND))


if __name__ == "__main__":
    unittest.main()
