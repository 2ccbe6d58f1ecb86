"""Memory checks end to end: every subcommand in every output format, and the
device faults and interruptions that end a run early, under valgrind
memcheck. Each run must end as it does without valgrind, with no memory
error and no definite or indirect leak.

Runs the tool named by VORL_CLI under valgrind by setting VORL_CLI_WRAPPER;
valgrind writes its findings to a log file per process, which each test
checks after every run."""
import glob
import json
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import vorl_e2e
from test_commands import CommandTest, FACTORY_SHOW
from vorl_e2e import NOT_FOUND

VALGRIND_EXIT = 99
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")
_logs = None
_saved_wrapper = None


def setUpModule():
    global _logs, _saved_wrapper
    if shutil.which("valgrind") is None:
        raise RuntimeError("valgrind is not installed")
    _logs = tempfile.mkdtemp(prefix="vorl-memcheck-")
    _saved_wrapper = os.environ.get("VORL_CLI_WRAPPER")
    os.environ["VORL_CLI_WRAPPER"] = shlex.join([
        "valgrind", "--quiet", f"--error-exitcode={VALGRIND_EXIT}", "--leak-check=full",
        "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
        "--num-callers=30", f"--suppressions={SUPPRESSIONS}", f"--log-file={_logs}/vg.%p.log"])


def tearDownModule():
    if _saved_wrapper is None:
        os.environ.pop("VORL_CLI_WRAPPER", None)
    else:
        os.environ["VORL_CLI_WRAPPER"] = _saved_wrapper
    shutil.rmtree(_logs, ignore_errors=True)


class Memcheck(CommandTest):
    """Each run is checked twice: by the test (status, output) and by valgrind."""

    def setUp(self):
        super().setUp()
        self.clear_logs()

    def clear_logs(self):
        for log in glob.glob(os.path.join(_logs, "*.log")):
            os.remove(log)

    def assertClean(self, status):
        findings = []
        for log in sorted(glob.glob(os.path.join(_logs, "*.log"))):
            with open(log) as f:
                text = f.read()
            if text.strip():
                findings.append(text)
        self.clear_logs()
        self.assertNotEqual(status, VALGRIND_EXIT, "valgrind found errors:\n" + "\n".join(findings))
        self.assertEqual(findings, [], "valgrind reported:\n" + "\n".join(findings))

    def cli(self, *args, **settings):
        settings.setdefault("timeout", 120)
        result = super().cli(*args, **settings)
        self.assertClean(result.status)
        return result


class Telemetry(Memcheck):
    def test_status_and_monitor_in_each_format(self):
        for fmt in ("debug", "csv", "json"):
            with self.subTest(fmt):
                status = self.cli("status", "-f", fmt)
                self.assertRun(status, 0)
                self.assertTrue(status.out)
                monitor = self.cli("monitor", "-f", fmt, "-c", "20", rate=0)
                self.assertRun(monitor, 0)
        self.assertEqual(len(json.loads(monitor.out)), 20)

    def test_json_lines_with_receipt_times(self):
        result = self.cli("monitor", "-f", "jsonl", "--timestamps", "-c", "20", rate=0)
        self.assertRun(result, 0)
        self.assertEqual(len([json.loads(line) for line in result.out.splitlines()]), 20)

    def test_streams_that_end_early(self):
        for fault in ("vanish:5", "short:7", "bad-state", "silent"):
            with self.subTest(fault):
                self.assertRun(self.cli("monitor", "-f", "json", fault=fault, rate=0), 0)

    def test_ctrl_c_during_monitor(self):
        p = vorl_e2e.spawn("monitor", "-f", "csv", state=self.state, env={"VORL_VIRTUAL_RATE": "100"})
        self.assertTrue(p.stdout.read(1))  # streaming has begun
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertClean(p.returncode)

    def test_reader_of_the_output_gone(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            p = subprocess.run(vorl_e2e.command("monitor", "-f", "json"), env=vorl_e2e.clean_env(state=self.state),
                               stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertClean(p.returncode)


class Commands(Memcheck):
    def test_show_hardware_and_reset(self):
        self.assertRun(self.cli("show"), 0, out=FACTORY_SHOW)
        self.assertRun(self.cli("hardware"), 0)
        for listing in ("show", "hardware"):
            json.loads(self.cli(listing, "-f", "json").out)
        self.assertRun(self.cli("reset"), 0, out="Rebooting...\n")
        time.sleep(0.6)  # the device is back after its restart
        self.assertRun(self.cli("reset", "-b", fault="vanish-write"), 0, out="Rebooting into bootloader...\n")

    def test_config_change_and_reset(self):
        result = self.cli("config", "--manufacturer", "Acme", "--vendor-id", "1234")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        result = self.cli("-d", "1234:7c4f", "config", "--reset")
        self.assertRun(result, 0, out="Configuration reset to defaults (active slot 0).\n")

    def test_answers_that_fail(self):
        for fault in ("big-answer", "repeat-chunk", "change-total", "short-report", "short-len", "kind9",
                      "wrong-kind", "nack:5", "stale-noop", "vanish-answer:1", "no-answer"):
            with self.subTest(fault):
                result = self.cli("show", fault=fault, env={"VORL_LOG": "debug"})
                self.assertEqual(result.status, 0 if fault == "stale-noop" else 1, result)

    def test_config_interrupted_by_a_vanishing_device(self):
        result = self.cli("config", "--manufacturer", "M", "--product", "P", fault="vanish-answer:3")
        self.assertRun(result, 1, out="")


class Bench(Memcheck):
    def test_list_choose_and_wait(self):
        serial_2 = "00112233445566778899AABBCCDDEE00"
        for fmt in ("table", "json", "csv"):
            with self.subTest(fmt):
                self.assertRun(self.cli("list", "-f", fmt, units=2), 0)
        result = self.cli("--serial", serial_2, "config", "--serial", "B", units=2)
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        result = self.cli("--path", f"virtual:{self.state}/unit2:1", "reset", "--wait", units=2)
        self.assertRun(result, 0, out="Rebooting...\nDevice is back.\n")
        self.assertRun(self.cli("--serial", "none", "show", units=2), 1, out="")

    def test_list_of_the_machines_devices(self):
        # No virtual device: whatever the system backend lists here, grouped into units.
        result = vorl_e2e.run("list", "-f", "json", timeout=120)
        self.assertClean(result.status)
        self.assertEqual(result.status, 0, result)
        self.assertIsInstance(json.loads(result.out), list)


class Support(Memcheck):
    def test_doctor_on_units_with_faults_and_on_the_machine(self):
        self.assertRun(self.cli("doctor", "-f", "json", units=2), 0)
        for fault in ("no-access", "silent", "nack:3"):
            with self.subTest(fault):
                self.assertRun(self.cli("doctor", fault=fault), 1)
        # No virtual device: the machine's HID and USB devices are listed.
        result = vorl_e2e.run("doctor", timeout=120)
        self.assertClean(result.status)
        self.assertEqual(result.status, 1, result)

    def test_record_and_replay(self):
        recording = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recording, "--seconds", "1"), 0)
        replayed = vorl_e2e.run("show", state=recording, timeout=120)
        self.assertClean(replayed.status)
        self.assertRun(replayed, 0, out=FACTORY_SHOW)


class CommandLine(Memcheck):
    def test_parser_exits_and_the_log_filter(self):
        self.assertRun(self.cli(), 2, out="")
        self.assertRun(self.cli("--help"), 0)
        self.assertRun(self.cli("--version"), 0, out="vorl-cli 0.3.2\n")
        self.assertRun(self.cli("monitor", "--count", "-1"), 2, out="")
        result = self.cli("status", env={"VORL_LOG": "vorl_cli=trace,bogus=loud/read(ing)? [0-9]+"})
        self.assertRun(result, 0)
        result = self.cli("status", env={"VORL_LOG": "debug/" + "(" * 20000})
        self.assertRun(result, 0)

    def test_machine_without_a_device(self):
        # No virtual device: the system backend lists the machine's HID devices.
        result = vorl_e2e.run("monitor", timeout=120)
        self.assertClean(result.status)
        self.assertEqual(result.status, 1, result)
        self.assertEqual(result.err_lines[-1], NOT_FOUND)


if __name__ == "__main__":
    unittest.main()
