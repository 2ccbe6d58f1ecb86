"""A hostile world end to end: a device that vanishes at every stage of an
exchange or sends the largest answer there is, a standard output that is
closed before or while the tool writes, and Ctrl-C at each phase of `monitor`
and `status`. Whatever happens, the tool ends by itself with the right status,
says what went wrong on standard error, and prints only whole records."""
import json
import os
import signal
import subprocess
import time
import unittest

from test_commands import COMMIT, READ_CONFIG, REPLACE_TLV, CommandTest, FACTORY_SHOW, command, tlv
from test_telemetry import CSV_HEADER, FIRST, FIRST_CSV, FIRST_JSON
from test_command_line import run_on_terminals
from vorl_e2e import UNDER_WINE, DeviceTest, clean_env, skip_under_wine
from vorl_e2e import command as cli_command

STREAM_END = ["[W] telemetry stream ended", "[*] telemetry complete"]
DEBUG_PREFIX = "AudioTelemetrySnapshot { state: "


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# Windows has Ctrl-C (SIGINT reaches a program under Wine as that), but no
# SIGTERM or SIGHUP to catch; Wine ends the program on them. And a program
# that Ctrl-C ends the default way exits with a status Windows chooses, not
# by a signal; test_windows checks what it printed.
WINE_CTRL_C_STATUS = "the default Ctrl-C handling ends the program with an exit status, not a signal"
WINE_NO_STOP_SIGNAL = "Windows has no SIGTERM or SIGHUP to catch; Wine ends the program on them"


def default_sigint():
    # A test runner may have been started with these signals ignored, which
    # exec would pass on; the tool must meet the user's default disposition.
    for stop_signal in STOP_SIGNALS:
        signal.signal(stop_signal, signal.SIG_DFL)


class WholeRecords:
    """Checks that an output holds whole records only, and how many."""

    def assertWholeRecords(self, fmt, out, count=None):
        if fmt == "json":
            self.assertNotIn("\n", out)
            records = json.loads(out)  # one complete array, or this fails
            n = len(records)
            for record in records:
                self.assertEqual(list(record), CSV_HEADER.strip().split(","))
        elif fmt == "csv":
            lines = out.splitlines(keepends=True)
            self.assertTrue(all(line.endswith("\n") and line.count(",") == 7 for line in lines), out)
            if lines:
                self.assertEqual(lines[0], CSV_HEADER)
            n = max(len(lines) - 1, 0)
        else:
            lines = out.splitlines(keepends=True)
            self.assertTrue(all(line.startswith(DEBUG_PREFIX) and line.endswith(" }\n") for line in lines), out)
            n = len(lines)
        if count is not None:
            self.assertEqual(n, count, out)
        return n


class TelemetryDeviceVanishes(DeviceTest, WholeRecords):
    def test_monitor_keeps_what_arrived_and_succeeds(self):
        for fmt in ("debug", "csv", "json"):
            with self.subTest(fmt):
                result = self.cli("monitor", "-f", fmt, fault="vanish:5", rate=0)
                self.assertRun(result, 0)
                self.assertWholeRecords(fmt, result.out, 5)
                self.assertEqual(result.err_lines[-2:], STREAM_END)

    def test_status_of_a_device_gone_before_its_first_report(self):
        for fmt, out in (("debug", ""), ("csv", ""), ("json", "[]")):
            with self.subTest(fmt):
                result = self.cli("status", "-f", fmt, fault="vanish:0")
                self.assertRun(result, 0, out=out)
                self.assertEqual(result.err_lines[-2:], STREAM_END)


class CommandDeviceVanishes(CommandTest):
    def test_in_the_middle_of_a_multi_chunk_answer(self):
        # The configuration answer is two reports; the device is gone after the first.
        result = self.cli("show", fault="vanish-answer:1")
        self.assertRun(result, 1, out="")
        self.assertEqual(result.err_lines[-1], "Error: Disconnected")

    def test_before_answering_the_hardware_request(self):
        self.fails_with(self.cli("hardware", fault="vanish-answer:0"), "hardware data failed: device disconnected")

    def test_between_two_replacements_nothing_is_committed(self):
        result = self.cli("config", "--manufacturer", "M", "--product", "P", fault="vanish-answer:3")
        self.assertRun(result, 1, out="")
        self.assertEqual(result.err_lines[-1], "Error: Disconnected")
        self.assertEqual(self.wire(), [command(READ_CONFIG, 0), command(REPLACE_TLV, 1, b"\x03\x00M")])
        # The next run meets the device as it was: the stored configuration is untouched.
        self.assertRun(self.cli("show"), 0, out=FACTORY_SHOW)

    def test_during_verification_the_wait_ends_at_its_deadline(self):
        started = time.monotonic()
        result = self.cli("config", "--manufacturer", "M", fault="vanish-answer:5")
        elapsed = time.monotonic() - started
        self.fails_with(result, "configuration verification failed", "[E] configuration verification timed out")
        self.assertGreaterEqual(elapsed, 10.0)
        self.assertLess(elapsed, 30.0)
        self.assertEqual(self.wire()[-2:], [command(COMMIT, 2), command(READ_CONFIG, 0)])
        # The commit itself went through before the device vanished.
        self.assertIn("ManufString (0x0003): M\n", self.cli("show").out)

    def test_largest_answer_is_gathered_then_refused_before_any_change(self):
        started = time.monotonic()
        result = self.cli("config", "--vendor-id", "1234", fault="big-answer")
        self.assertLess(time.monotonic() - started, 10.0)
        self.fails_with(result, "invalid config: trailing config bytes: 65457", "[*] received 65535 bytes seq=0")
        self.assertEqual(self.wire(), [command(READ_CONFIG, 0)])


def run_with_stdout(args, state, stdout, timeout=20, preexec_fn=None, settings=None):
    env = {"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in (settings or {}).items()}
    p = subprocess.run(cli_command(*args), env=clean_env(env, state), stdin=subprocess.DEVNULL, stdout=stdout,
                       stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)
    return p.returncode, p.stderr.decode("utf-8", "replace").splitlines()


class ClosedOutput(DeviceTest):
    COMMANDS = [["status", "-f", "debug"], ["status", "-f", "csv"], ["status", "-f", "json"],
                ["monitor", "-f", "debug"], ["monitor", "-f", "csv"], ["monitor", "-f", "json"],
                ["show"], ["hardware"]]

    def assertQuietSuccess(self, status, err):
        self.assertEqual(status, 0, err)
        self.assertFalse([line for line in err if not line.startswith(("[*]", "[W] telemetry stream ended"))], err)

    def test_reader_gone_before_the_first_write(self):
        # `vorl-cli monitor | true`: every write fails with EPIPE. monitor has
        # no report limit here, so it must notice and end by itself.
        for args in self.COMMANDS:
            with self.subTest(args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    status, err = run_with_stdout(args, self.state, write_end)
                finally:
                    os.close(write_end)
                self.assertQuietSuccess(status, err)
                if args[0] == "monitor":
                    self.assertEqual(err[-1], "[*] telemetry complete")

    @skip_under_wine("a closed descriptor 1 is taken by a file Wine opens before the program starts, so the "
                     "program finds a read-only file as its output; console_windows_test checks a missing one")
    def test_no_standard_output_at_all(self):
        # `vorl-cli status >&-`: nothing to write to, and nothing the tool
        # opens may take the place of standard output.
        for args in self.COMMANDS:
            if args[0] == "monitor":
                args = args + ["-c", "3"]
            with self.subTest(args):
                status, err = run_with_stdout(args, self.state, None, preexec_fn=lambda: os.close(1))
                self.assertQuietSuccess(status, err)


class FailedOutput(DeviceTest, WholeRecords):
    """A standard output that takes nothing (a full disk, /dev/full, a
    descriptor not open for writing): the command fails and says why, where a
    reader that went away (above) is a quiet success."""

    FULL = 'Error: Message("write error: No space left on device")'

    def test_every_printing_command_fails_on_a_full_disk(self):
        for args in ClosedOutput.COMMANDS:
            if args[0] == "monitor":
                args = args + ["-c", "5"]
            with self.subTest(args):
                with open("/dev/full", "wb") as full:
                    status, err = run_with_stdout(args, self.state, full.fileno())
                self.assertEqual(status, 1, err)
                self.assertEqual(err[-1], self.FULL)
                if args[0] == "monitor":
                    self.assertIn("[*] telemetry complete", err)

    def test_monitor_stops_at_the_first_lost_record(self):
        # Unlimited and fast: only the failed write can end this stream.
        with open("/dev/full", "wb") as full:
            status, err = run_with_stdout(["monitor", "-f", "csv"], self.state, full.fileno(), settings={"rate": 0})
        self.assertEqual(status, 1, err)
        self.assertEqual(err[-2:], ["[*] telemetry complete", self.FULL])

    def test_help_and_version_fail_on_a_full_disk(self):
        for args in (["--help"], ["--version"], ["config", "--help"]):
            with self.subTest(args):
                with open("/dev/full", "wb") as full:
                    status, err = run_with_stdout(args, self.state, full.fileno())
                self.assertEqual((status, err), (1, [self.FULL]))

    def test_output_not_open_for_writing(self):
        with open(os.devnull, "rb") as read_only:
            status, err = run_with_stdout(["show"], self.state, read_only.fileno())
        self.assertEqual(status, 1, err)
        self.assertEqual(err[-1], 'Error: Message("write error: Bad file descriptor")')


class DeviceTextOnATerminal(CommandTest):
    """Strings a device stores reach a script byte for byte, but cannot drive
    the terminal of a person reading them."""

    HOSTILE = "\x1b[2J\x1b]0;owned\x07Evil\r\x7f\u009b31m"

    @skip_under_wine("Wine draws the Windows console onto the terminal itself, so the program's own "
                     "output is not what reaches the pseudo-terminal")
    def test_control_characters_are_escaped_on_a_terminal_only(self):
        # The command line refuses such text; a device may hold it all the same.
        self.store(tlv(4, self.HOSTILE.encode()))
        piped = self.cli("show")
        self.assertIn(f"ProductString (0x0004): {self.HOSTILE}\n", piped.out)
        self.assertIn(f"[*] found command interface: 1209:7c4f {self.HOSTILE}\n", piped.err)
        # The log lines carry the product name too. No colour: then any ESC
        # on the terminal would be the device's.
        status, out, err = run_on_terminals(["show"], clean_env({"NO_COLOR": "1"}, state=self.state))
        self.assertEqual(status, 0)
        shown = "\\x1b[2J\\x1b]0;owned\\x07Evil\\x0d\\x7f\\u{9b}31m"
        self.assertIn(f"ProductString (0x0004): {shown}\n", out)
        self.assertIn(f"[*] found command interface: 1209:7c4f {shown}\n", err)
        for text in (out, err):
            self.assertNotIn("\x1b", text)
            self.assertNotIn("\u009b", text)

    @skip_under_wine("Wine draws the Windows console onto the terminal itself, so the program's own "
                     "output is not what reaches the pseudo-terminal")
    def test_invisible_characters_are_escaped_on_a_terminal_only(self):
        # A serial that reads "SN12" on a terminal: reordered, and with a character of no width.
        serial = "SN\u202e21\u200b"
        self.store(tlv(4, b"P"), tlv(5, serial.encode()))
        self.assertIn(f"  {serial}  ", self.cli("list").out)
        status, out, err = run_on_terminals(["list"], clean_env({"NO_COLOR": "1"}, state=self.state))
        self.assertEqual(status, 0)
        self.assertIn("  SN\\u{202e}21\\u{200b}  ", out)
        self.assertNotIn("\u202e", out + err)
        self.assertNotIn("\u200b", out + err)


class CtrlC(DeviceTest, WholeRecords):
    def spawn(self, *args, **settings):
        env = {"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in settings.items()}
        p = subprocess.Popen(cli_command(*args), env=clean_env(env, self.state), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=default_sigint)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def wait_for_line(self, p, wanted):
        """Reads standard error up to the line `wanted`; the lines read so far."""
        lines = []
        while True:
            line = p.stderr.readline().decode()
            self.assertTrue(line, f"ended before {wanted!r}: {lines}")
            lines.append(line.rstrip("\n"))
            if lines[-1] == wanted:
                return lines

    def blocked_before_discovery(self):
        # A state directory whose identifier file is a FIFO that nobody
        # writes: opening the device blocks before discovery has begun.
        os.mkfifo(os.path.join(self.state, "uuid"))

    @skip_under_wine("Wine opens a FIFO without waiting for a writer, so nothing holds the program before "
                     "discovery")
    def test_before_the_device_is_found_ends_the_run_as_the_default_does(self):
        self.blocked_before_discovery()
        for stop_signal in STOP_SIGNALS:
            for args in (["monitor", "-f", "json"], ["status", "-f", "json"]):
                with self.subTest(args, signal=stop_signal.name):
                    p = self.spawn(*args)
                    time.sleep(0.3)
                    p.send_signal(stop_signal)
                    out, err = p.communicate(timeout=10)
                    self.assertEqual(p.returncode, -stop_signal, err)
                    self.assertEqual(out, b"")

    def test_monitor_while_streaming_closes_its_output_and_succeeds(self):
        # Ctrl-C, `kill`/`timeout`/a service manager (SIGTERM) and a closed
        # terminal (SIGHUP) all stop the stream the same way.
        formats = (("debug", FIRST), ("csv", CSV_HEADER + FIRST_CSV), ("json", "[" + FIRST_JSON))
        for stop_signal in STOP_SIGNALS:
            for fmt, first in formats:
                with self.subTest(signal=stop_signal.name, fmt=fmt):
                    if UNDER_WINE and stop_signal != signal.SIGINT:
                        self.skipTest("under Wine: " + WINE_NO_STOP_SIGNAL)
                    p = self.spawn("monitor", "-f", fmt, rate=200)
                    head = p.stdout.read(len(first)).decode()
                    self.assertEqual(head, first)
                    time.sleep(0.3)
                    p.send_signal(stop_signal)
                    out, err = p.communicate(timeout=10)
                    self.assertEqual(p.returncode, 0, err)
                    self.assertGreater(self.assertWholeRecords(fmt, head + out.decode()), 1)
                    self.assertEqual(err.decode().splitlines()[-1], "[*] telemetry complete")

    def test_monitor_blocked_in_a_read_ends_when_the_read_returns(self):
        # Two reports a second: every read waits about half a second, and
        # none times out, so only Ctrl-C ends this stream.
        p = self.spawn("monitor", "-f", "json", rate=2)
        self.assertEqual(p.stdout.read(len(FIRST_JSON) + 1).decode(), "[" + FIRST_JSON)
        time.sleep(0.1)
        started = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertEqual(p.returncode, 0, err)
        self.assertWholeRecords("json", "[" + FIRST_JSON + out.decode())
        self.assertNotIn("[W] telemetry stream ended", err.decode())
        self.assertEqual(err.decode().splitlines()[-1], "[*] telemetry complete")

    @skip_under_wine(WINE_CTRL_C_STATUS)
    def test_status_waiting_for_its_report_prints_nothing_partial(self):
        # status installs no handler: Ctrl-C ends it the default way, and the
        # JSON array it had begun must not reach the output half-made.
        for fmt in ("debug", "csv", "json"):
            with self.subTest(fmt):
                p = self.spawn("status", "-f", fmt, fault="silent")
                self.wait_for_line(p, "[*] found telemetry interface: 1209:7c4f Vorl Pinecone")
                time.sleep(0.2)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=10)
                self.assertEqual(p.returncode, -signal.SIGINT, err)
                self.assertEqual(out, b"")


if __name__ == "__main__":
    unittest.main()
