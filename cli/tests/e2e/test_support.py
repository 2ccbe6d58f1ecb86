"""Support without the customer's desk: `record` writes a unit to a file, and
the same file given as VORL_VIRTUAL_DEVICE plays that unit back, so that
every reading subcommand prints what it printed live."""
import concurrent.futures
import gzip
import json
import os
import resource
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from test_export import free_port
from vorl_e2e import (UNDER_WINE, VICTIM_TEXT, DeviceTest, NOT_FOUND, Run, clean_env, command, plant,
                      recording_without_commands, run, skip_under_wine, spawn)

LINUX_CLI = os.environ.get("VORL_LINUX_CLI", "")
# The recordings that broke the tool, beside the project (VORL_REPRO_DIR elsewhere).
REPRO = os.environ.get("VORL_REPRO_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "shared",
                                                         "repro")
HANGING = ("telemetry-with-feature.rec", "m15.rec")

# What the reading subcommands print; each must come out of a replay byte for
# byte as it came out of the live unit.
READINGS = [
    ("status",),
    ("status", "-f", "json"),
    ("monitor", "-c", "20", "-f", "json"),
    ("show",),
    ("show", "-f", "json"),
    ("hardware",),
    ("hardware", "-f", "json"),
    ("list",),
    ("list", "-f", "json"),
]


def final_error(result):
    """The run's final error line, if it failed with one."""
    lines = [line for line in result.err_lines if line.startswith("Error: ")]
    return lines[-1] if lines else None


def recorded_input_times(recording, interface):
    """The times (us since the recording started) of one interface's input reports."""
    current, times = None, []
    with open(recording) as f:
        for line in f:
            tag, _, rest = line.partition(": ")
            if tag == "D":
                current = int(rest)
            elif tag == "E" and current == interface:
                seconds, _, micros = rest.split()[0].partition(".")
                times.append(int(seconds) * 10**6 + int(micros.ljust(6, "0")))
    return times


class RoundTrip(DeviceTest):
    def record(self, **settings):
        path = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", path, "--seconds", "1", **settings), 0)
        return path

    def test_a_replay_prints_what_the_live_unit_printed(self):
        for fault in (None, "nack:3", "bad-state", "vanish:30"):
            with self.subTest(fault=fault):
                settings = {"rate": 1000} if fault is None else {"rate": 1000, "fault": fault}
                recording = self.record(**settings)
                for args in READINGS:
                    live = self.cli(*args, **settings)
                    replayed = run(*args, env={"VORL_VIRTUAL_RATE": "0"}, state=recording)
                    shown = (args, live, replayed)
                    self.assertEqual(replayed.status, live.status, shown)
                    self.assertEqual(replayed.out, live.out, shown)
                    self.assertEqual(final_error(replayed), final_error(live), shown)

    def test_a_replayed_unit_cannot_be_changed_and_its_file_stays_as_it_was(self):
        recording = self.record(rate=1000)
        with open(recording, "rb") as f:
            before = f.read()
        for args, error in [
            (("config", "--product", "Other"),
             'Error: Message("a replayed unit cannot be changed (ReplaceTlv refused)")'),
            (("reset",), 'Error: Message("a replayed unit cannot be changed (Reset refused)")'),
        ]:
            with self.subTest(args=args):
                result = run(*args, state=recording)
                self.assertEqual(result.status, 1, result)
                self.assertEqual(final_error(result), error, result)
        with open(recording, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_recording_over_the_replayed_file_is_refused_and_leaves_it_as_it_was(self):
        recording = self.record(rate=1000)
        with open(recording, "rb") as f:
            before = f.read()
        link = os.path.join(self.state, "link.rec")
        os.symlink(recording, link)
        hard = os.path.join(self.state, "hard.rec")
        os.link(recording, hard)
        # (what VORL_VIRTUAL_DEVICE names, the output, the working directory)
        for replayed, output, cwd in [
            (recording, recording, None),
            (recording, "unit.rec", self.state),
            ("unit.rec", recording, self.state),
            (recording, link, None),
            (link, recording, None),
            (recording, hard, None),
        ]:
            with self.subTest(replayed=replayed, output=output):
                result = run("record", "-o", output, "--seconds", "1", env={"VORL_VIRTUAL_RATE": "0"},
                             state=replayed, cwd=cwd)
                self.assertEqual(result.status, 1, result)
                self.assertEqual(final_error(result),
                                 f'Error: Message("cannot write {output}: it is the recording being replayed")', result)
                with open(recording, "rb") as f:
                    self.assertEqual(f.read(), before)
        # Another file is recorded from the replay as from a live unit.
        other = os.path.join(self.state, "other.rec")
        self.assertRun(run("record", "-o", other, "--seconds", "1", env={"VORL_VIRTUAL_RATE": "0"}, state=link), 0)
        self.assertEqual(run("hardware", state=other).out, self.cli("hardware").out)

    def test_replay_keeps_the_recorded_pace_unless_the_rate_is_zero(self):
        recording = self.record(rate=100)
        start = time.monotonic()
        self.assertRun(run("monitor", "-c", "50", state=recording), 0)
        paced = time.monotonic() - start
        start = time.monotonic()
        self.assertRun(run("monitor", "-c", "50", env={"VORL_VIRTUAL_RATE": "0"}, state=recording), 0)
        unpaced = time.monotonic() - start
        self.assertGreater(paced, 0.45)
        self.assertLess(unpaced, paced - 0.3)

    @skip_under_wine("Ctrl-C is a POSIX signal here")
    def test_ctrl_c_ends_the_recording_cleanly(self):
        path = os.path.join(self.state, "unit.rec")
        p = spawn("record", "-o", path, state=self.state, env={"VORL_VIRTUAL_RATE": "1000"})
        time.sleep(1.5)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0, err)
        with open(path) as f:
            self.assertTrue(f.read().splitlines()[-1].startswith("# end: "))
        self.assertEqual(run("hardware", state=path).out, self.cli("hardware").out)

    def test_monitor_on_a_replay_ends_with_the_recording_and_keeps_its_times(self):
        recording = self.record(rate=100)
        unpaced = {"VORL_VIRTUAL_RATE": "0"}
        shown = run("monitor", "-f", "json", "--timestamps", "--summary", env=unpaced, state=recording)
        self.assertEqual(shown.status, 0, shown)
        self.assertNotIn("[W] telemetry stream ended", shown.err)
        self.assertIn("[*] the recording has ended", shown.err_lines)
        # Each report at the time it was recorded, from the recording's start
        # (the file holds no calendar time); the summary spans those times.
        recorded = recorded_input_times(recording, 0)
        times = [record["time"] for record in json.loads(shown.out)]
        self.assertEqual(times, [f"1970-01-01T00:00:{t // 10**6:02d}.{t % 10**6:06d}Z" for t in recorded])
        [summary] = [line for line in shown.err_lines if line.startswith("summary: ")]
        self.assertAlmostEqual(float(summary.split(" in ")[1].split(" s")[0]), recorded[-1] / 1e6, delta=0.1)
        # With --strict the end of a recording fails only before the count.
        n = len(recorded)
        self.assertEqual(run("monitor", "-c", str(n), "--strict", env=unpaced, state=recording).status, 0)
        short = run("monitor", "-c", str(n + 5), "--strict", env=unpaced, state=recording)
        self.assertEqual(short.status, 1, short)
        self.assertEqual(final_error(short), f'Error: Message("the recording ended after {n} of {n + 5} reports")')

    def test_record_without_a_unit_fails_and_writes_nothing(self):
        path = os.path.join(self.state, "none.rec")
        result = self.cli("--device", "0001:0002", "record", "-o", path, "--seconds", "1")
        self.assertRun(result, 1)
        self.assertEqual(final_error(result), NOT_FOUND)
        self.assertFalse(os.path.exists(path))


def recorded_events(recording):
    """The texts of a recording's event lines, without their times."""
    with open(recording) as f:
        return [line.split(" ", 3)[3].rstrip("\n") for line in f if line.startswith("# event: ")]


class RecordingAFaultyUnit(DeviceTest):
    """`record` keeps recording for its seconds whatever the unit does, and
    what happened goes into the file as events."""

    def record_each(self, cases, seconds="2"):
        """Records each case's fault at once (they run side by side); results by fault."""
        def one(fault):
            name = fault.replace(":", "-") or "healthy"
            path = os.path.join(self.state, name + ".rec")
            state = os.path.join(self.state, "unit-" + name)
            env = {"VORL_VIRTUAL_RATE": "1000", "VORL_VIRTUAL_FAULT": fault} if fault else {"VORL_VIRTUAL_RATE": "1000"}
            return fault, path, run("record", "-o", path, "--seconds", seconds, env=env, state=state)
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            return {fault: (path, result) for fault, path, result in pool.map(one, cases)}

    def test_every_fault_is_recorded_for_the_whole_time_with_its_events(self):
        # fault: the events the file holds, whether the telemetry spans the time,
        # and what doctor on the recording says of it
        cases = {
            "": ([], True, "all 6 checks passed"),
            "bad-state": (["telemetry report that does not decode: Invalid AudioState: 9"], True,
                          "[FAIL] telemetry: a report that does not decode: Invalid AudioState: 9"),
            "short:5": (["telemetry report that does not decode: incomplete input: a 32-bit field does not fit"], True,
                        "[FAIL] telemetry: a report that does not decode: incomplete input: a 32-bit field does not fit"),
            "silent": (["no report for 1000 ms"], False, "[FAIL] telemetry: the recording holds no telemetry report"),
            # doctor judges the first report only: the unit leaving later is not judged yet.
            "vanish:300": (["the unit left: device disconnected"], False, None),
            # What the spoilt read left queued never answers the hardware request after it.
            "repeat-chunk": (["configuration read failed: invalid response chunk"], True,
                             "[FAIL] configuration read: invalid response chunk"),
        }
        results = self.record_each(list(cases))
        for fault, (events, spans, diagnosed) in cases.items():
            with self.subTest(fault=fault):
                path, result = results[fault]
                self.assertRun(result, 0)
                self.assertEqual(recorded_events(path), events)
                times = recorded_input_times(path, 0)
                if spans:
                    self.assertGreater(times[-1], 1_800_000, "telemetry recorded to the end")
                    self.assertGreater(len(times), 1500)
                if fault.startswith("vanish"):
                    self.assertEqual(len(times), 300)
                with open(path) as f:
                    head = f.readline()
                self.assertRegex(head, r"^# VORL unit recorded by vorl-cli \d+\.\d+\.\d+\S* on (Linux|Windows), "
                                       r"started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
                size = os.path.getsize(path)
                shown = f"{size} bytes" if size < 10000 else f"{(size + 500) // 1000} kB"
                self.assertIn(f"[*] recording complete: {len(times) + len(recorded_input_times(path, 1))} reports, {len(events)} events, {path} "
                              f"({shown})", result.err_lines)
                # The replay reads what was recorded, and doctor on it names the fault.
                self.assertRun(run("list", state=path), 0)
                if diagnosed is not None:
                    doctor = run("doctor", env={"VORL_VIRTUAL_RATE": "0"}, state=path)
                    self.assertIn(diagnosed, doctor.out.splitlines(), doctor)

    def test_a_unit_nothing_of_which_can_be_opened_fails_and_its_file_says_why(self):
        path, result = self.record_each(["no-access"], seconds="1")["no-access"]
        self.assertRun(result, 1)
        self.assertRegex(final_error(result), r'^Error: Message\("nothing of the unit could be recorded: cannot open '
                                              r"the command interface: .*Permission denied")
        events = recorded_events(path)
        self.assertEqual([e.split(":")[0] for e in events],
                         ["cannot open the command interface", "cannot open the telemetry interface"])
        self.assertTrue(all(e.endswith("Permission denied") for e in events), events)

    def test_a_unit_that_restarts_while_recorded_is_followed_back(self):
        path = os.path.join(self.state, "unit.rec")
        recording = spawn("record", "-o", path, "--seconds", "3", state=self.state, env={"VORL_VIRTUAL_RATE": "1000"})
        time.sleep(1)
        self.assertRun(self.cli("reset", "--wait"), 0)
        _, err = recording.communicate(timeout=30)
        self.assertEqual(recording.returncode, 0, err)
        events = recorded_events(path)
        self.assertEqual(events[0], "the unit left: device disconnected")
        self.assertRegex(events[1], "^the unit is back at location ")
        self.assertGreater(recorded_input_times(path, 0)[-1], 2_500_000, "telemetry recorded after the restart")


class BadRecordings(DeviceTest):
    def test_a_bad_file_is_an_error_naming_the_line_and_the_reason(self):
        head = "D: 0\nR: 2 a1 01\nI: 3 1209 7c4f\n"
        for name, text, reason in [
            ("empty", "", "line 1: no interface in the recording"),
            ("odd-hex", head + "E: 0.000001 2 01 2\n", 'line 4: bad hex byte \\"2\\"'),
            ("backwards", head + "E: 0.000002 1 01\nE: 0.000001 1 01\n",
             "line 5: time 0.000001 goes back before 000000.000002"),
            ("long-line", "N: " + "x" * (10 * 1024 * 1024) + "\n", "line 1: line longer than 16384 characters"),
        ]:
            with self.subTest(name=name):
                path = os.path.join(self.state, name + ".rec")
                with open(path, "w") as f:
                    f.write(text)
                result = run("list", state=path)
                self.assertEqual(result.status, 1, result)
                self.assertEqual(final_error(result), f'Error: Message("recording {path}: {reason}")', result)

    def test_commands_on_a_recording_made_of_telemetry_only_say_so(self):
        recorded = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recorded, "--seconds", "1", rate=1000), 0)
        telemetry = recording_without_commands(recorded, os.path.join(self.state, "telemetry.rec"), False)
        unused = recording_without_commands(recorded, os.path.join(self.state, "unused.rec"), True)
        for path, error in [
            (telemetry, f"the recording {telemetry} has no command interface: it was made of telemetry only"),
            (unused, f"the recording {unused} holds no command exchange: it was made of telemetry only "
                     "(the command interface was not used while it was recorded)"),
        ]:
            for args in [("show",), ("hardware",), ("config", "--product", "Other"), ("reset",)]:
                with self.subTest(path=path, args=args):
                    result = run(*args, state=path)
                    self.assertEqual(result.status, 1, result)
                    self.assertEqual(final_error(result), f'Error: Message("{error}")', result)
            with self.subTest(path=path, args="status"):
                self.assertRun(run("status", state=path), 0)

    def test_a_recording_that_is_not_there_is_no_fresh_virtual_unit(self):
        missing = os.path.join(self.state, "missing.rec")
        folder = os.path.join(self.state, "folder.rec")
        os.mkdir(folder)
        for path in (missing, folder):
            with self.subTest(path=path):
                result = run("status", state=path)
                self.assertEqual(result.status, 1, result)
                self.assertEqual(final_error(result), f'Error: Message("no such recording: {path}")', result)
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(os.listdir(folder), [], "no virtual unit was made there")


def peak_rss_of(*args, recording):
    """One run on `recording` and its peak RSS in MB (None under Wine, where
    the figure would be Wine's own). The figure counts the pages of this
    Python that the child had before it ran the tool (some 20 MB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(command(*args), env=clean_env(None, recording), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err)
        timer = threading.Timer(120, p.kill)  # a hang fails the test, never the suite
        timer.start()
        _, status, usage = os.wait4(p.pid, 0)
        timer.cancel()
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        result = Run(p.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"))
    return result, None if UNDER_WINE else usage.ru_maxrss / 1024


def descriptor_line(collections):
    items = [0x06, 0x00, 0xff] + [0x09, 0x01, 0xa1, 0x01, 0xc0] * collections
    return f"R: {len(items)} " + " ".join(f"{b:02x}" for b in items) + "\n"


def interfaces(count, collections, name_length):
    return "".join(f"D: {i}\n{descriptor_line(collections)}N: {'x' * name_length}\nP: p{i}\nI: 3 1209 7c4f\nS: s\n"
                   for i in range(count))


class HostileRecordings(DeviceTest):
    """What a recording costs is bounded: 200 MB of RSS at most, a generous bound."""

    def test_the_limits_are_errors_naming_the_line_at_bounded_memory(self):
        # The review's amplifying recording: 100 interfaces of 818 top-level
        # collections and 16,000-character names (1.27 GB of RSS for `list`
        # once), and one bound at a time.
        for name, text, reason in [
            ("amplifying", interfaces(100, 818, 16000), "line 3: N: text of 16000 bytes over the limit of 1024"),
            ("collections", interfaces(1, 818, 10), "line 2: descriptor of interface 0 has 818 top-level collections, "
                                                    "over the limit of 16"),
            ("interfaces", interfaces(65, 1, 10), "line 385: interface index 64 over the limit of 64 interfaces"),
        ]:
            with self.subTest(name=name):
                path = os.path.join(self.state, name + ".rec")
                with open(path, "w") as f:
                    f.write(text)
                result, rss = peak_rss_of("list", recording=path)
                self.assertEqual(result.status, 1, result)
                self.assertEqual(final_error(result), f'Error: Message("recording {path}: {reason}")', result)
                if rss is not None:
                    self.assertLess(rss, 200, f"peak RSS {rss:.0f} MB")

    def test_list_and_show_pay_nothing_for_the_telemetry(self):
        # Six million one-byte reports (132 MB of text; once 1.5 GB of RSS
        # for 220 MB), gzip-compressed, after a genuine unit's exchanges.
        recorded = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recorded, "--seconds", "1", rate=1000), 0)
        path = os.path.join(self.state, "many.rec.gz")
        with open(recorded, "rb") as f, gzip.open(path, "wb", compresslevel=1) as out:
            out.write(f.read() + b"D: 0\n")
            chunk = b"E: 000009.000000 1 00\n" * 100_000
            for _ in range(60):
                out.write(chunk)
        for args in (("list",), ("show",)):
            with self.subTest(args=args):
                result, rss = peak_rss_of(*args, recording=path)
                self.assertEqual((result.status, result.out), (0, self.cli(*args).out), result)
                if rss is not None:
                    self.assertLess(rss, 200, f"peak RSS {rss:.0f} MB")


class WhatSupportReceives(DeviceTest):
    """A recording mailed to support: cut short in the middle of a line, or
    gzip-compressed (or both), replays as it is."""

    def test_cut_and_compressed_recordings_replay(self):
        recorded = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recorded, "--seconds", "1", rate=1000), 0)
        with open(recorded, "rb") as f:
            text = f.read()
        cut_at = len(text) * 2 // 3
        while text[cut_at - 1:cut_at + 1].count(b"\n"):
            cut_at += 1  # in the middle of a line
        cut = text[:cut_at]
        cut_line = cut.count(b"\n") + 1
        files = {"cut.rec": cut, "unit.rec.gz": gzip.compress(text), "cut.rec.gz": gzip.compress(cut),
                 "short.rec.gz": gzip.compress(text)[:-100]}
        replayed = {name: os.path.join(self.state, name) for name in files}
        for name, content in files.items():
            with open(replayed[name], "wb") as f:
                f.write(content)
        live_show = self.cli("show")
        whole = json.loads(run("monitor", "-f", "json", env={"VORL_VIRTUAL_RATE": "0"}, state=recorded).out)
        for name, path in replayed.items():
            with self.subTest(name=name):
                show = run("show", state=path)
                self.assertEqual((show.status, show.out), (0, live_show.out), show)
                warnings = [line for line in show.err_lines if line.startswith("[W]")]
                monitor = run("monitor", "-f", "json", env={"VORL_VIRTUAL_RATE": "0"}, state=path)
                self.assertEqual(monitor.status, 0, monitor)
                reports = json.loads(monitor.out)
                if name == "unit.rec.gz":
                    self.assertEqual(warnings, [])
                    self.assertEqual(reports, whole)
                    continue
                self.assertEqual(len(warnings), 1, show)
                if name != "short.rec.gz":
                    self.assertRegex(warnings[0], rf"^\[W\] recording {path}: line {cut_line} is cut short \(.+\); "
                                                  rf"replaying it up to line {cut_line - 1}$")
                # Everything up to the cut, in order.
                self.assertGreater(len(reports), len(whole) // 3)
                self.assertEqual(reports, whole[:len(reports)])


def telemetry_reports(path):
    """How many input reports the recording holds on interface 0."""
    count, current = 0, "0"
    with open(path) as f:
        for line in f:
            if line.startswith("D: "):
                current = line.split()[1]
            count += line.startswith("E:") and current == "0"
    return count


@unittest.skipUnless(os.path.isdir(REPRO), f"no reproductions at {REPRO} (VORL_REPRO_DIR)")
class EveryReplayEnds(DeviceTest):
    """The review's recordings whose telemetry interface also answered a
    request once made `soak` hang: every reader of them ends in bounded time."""

    BOUND = 30  # seconds; each recording lasts under one

    def each_recording(self, check):
        for name in HANGING:
            with self.subTest(recording=name):
                check(os.path.abspath(os.path.join(REPRO, name)))

    def test_soak_monitor_and_record_end(self):
        # Unpaced, so that a pause in the recording is no silence that ends
        # a stream early: every report is read.
        fast = {"VORL_VIRTUAL_RATE": "0"}

        def check(path):
            soak = run("soak", "--duration", "2s", state=path, timeout=self.BOUND)
            self.assertIn(soak.status, (0, 1), soak)
            self.assertRegex(soak.out, r"^(PASS|FAIL) ", soak)
            monitor = run("monitor", "-f", "json", env=fast, state=path, timeout=self.BOUND)
            self.assertEqual(monitor.status, 0, monitor)
            self.assertEqual(len(json.loads(monitor.out)), telemetry_reports(path), monitor)
            output = os.path.join(self.state, "again.rec")
            record = run("record", "-o", output, "--seconds", "2", env=fast, state=path, timeout=self.BOUND)
            self.assertEqual(record.status, 0, record)
            self.assertEqual(telemetry_reports(output), telemetry_reports(path))

        self.each_recording(check)

    def test_export_reads_each_to_its_end(self):
        def check(path):
            port = free_port()
            exporter = spawn("export", "--listen", f"127.0.0.1:{port}", state=path)
            try:
                deadline = time.monotonic() + self.BOUND
                reports = None
                while reports != telemetry_reports(path) and time.monotonic() < deadline:
                    time.sleep(0.2)
                    try:
                        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
                            metrics = r.read().decode()
                    except OSError:
                        continue
                    found = [line.split()[-1] for line in metrics.splitlines() if line.startswith("vorl_reports_total")]
                    reports = int(found[0]) if found else None
                self.assertEqual(reports, telemetry_reports(path))
            finally:
                exporter.send_signal(signal.SIGINT if not UNDER_WINE else signal.SIGTERM)
                exporter.communicate(timeout=self.BOUND)
            # Wine ends a program on SIGTERM with that signal's status.
            if not UNDER_WINE:
                self.assertEqual(exporter.returncode, 0)

        self.each_recording(check)

    @skip_under_wine("the terminal UI is checked on Linux only")
    def test_watch_ends_when_asked_after_the_recording(self):
        def check(path):
            socket_name = f"vorl-replay-{os.getpid()}-{time.monotonic_ns()}"
            tool = " ".join(f"'{part}'" for part in command("watch"))
            subprocess.run(["tmux", "-L", socket_name, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                            f"{tool}; echo \"watch ended: $?\"; sleep 600"], env=clean_env(None, path), check=True)
            self.addCleanup(subprocess.run, ["tmux", "-L", socket_name, "kill-server"], capture_output=True)
            pane = lambda: subprocess.run(["tmux", "-L", socket_name, "capture-pane", "-p"], capture_output=True,
                                          text=True).stdout
            deadline = time.monotonic() + self.BOUND
            while "0B99156B4F52F0F1A717721E702C5321" not in pane() and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(2)  # past the recording's end
            subprocess.run(["tmux", "-L", socket_name, "send-keys", "q"], check=True)
            while "watch ended" not in pane() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIn("watch ended: 0", pane())

        self.each_recording(check)
@skip_under_wine("links and FIFOs are POSIX")
class PlantedOutput(DeviceTest):
    def test_a_planted_link_is_replaced_and_a_fifo_refused_at_once(self):
        victim = plant(self.state, ["link.rec"], fifos=["fifo.rec"])
        link, fifo = os.path.join(self.state, "link.rec"), os.path.join(self.state, "fifo.rec")
        self.assertRun(self.cli("record", "-o", link, "--seconds", "1", rate=1000), 0)
        self.assertFalse(os.path.islink(link))
        self.assertEqual(run("hardware", state=link).out, self.cli("hardware").out)
        refused = self.cli("record", "-o", fifo, "--seconds", "1", timeout=20)
        self.assertEqual(refused.status, 1, refused)
        self.assertEqual(final_error(refused), f'Error: Message("cannot write {fifo}: it is not a regular file")')
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)


@skip_under_wine("file size limits are POSIX")
class FullDisk(DeviceTest):
    def test_a_full_disk_fails_and_leaves_a_recording_up_to_its_last_line(self):
        path = os.path.join(self.state, "unit.rec")

        def small_disk():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, 200_000))

        p = subprocess.run(command("record", "-o", path, "--seconds", "5"), env=clean_env({"VORL_VIRTUAL_RATE": "0"},
                           self.state), capture_output=True, preexec_fn=small_disk, timeout=60)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn(f'Error: Message("cannot write {path}: File too large")', err)
        with open(path, "rb") as f:
            text = f.read()
        self.assertLessEqual(len(text), 200_000)
        self.assertTrue(text.endswith(b"\n"))
        replayed = run("hardware", state=path)
        live = self.cli("hardware")
        self.assertEqual((replayed.status, replayed.out), (0, live.out), replayed)


@unittest.skipUnless(UNDER_WINE, "checks the Windows build")
class LinuxRecordingUnderWine(DeviceTest):
    def test_the_windows_build_replays_a_linux_recording_as_linux_does(self):
        if not os.path.isfile(LINUX_CLI):
            self.skipTest(f"no Linux build at {LINUX_CLI!r} (VORL_LINUX_CLI) to compare with")
        recording = os.path.join(self.state, "linux.rec")
        made = subprocess.run([LINUX_CLI, "record", "-o", recording, "--seconds", "1"],
                              env=clean_env({"VORL_VIRTUAL_RATE": "1000"}, self.state), capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made)
        for args in READINGS:
            linux = subprocess.run([LINUX_CLI, *args], env=clean_env({"VORL_VIRTUAL_RATE": "0"}, recording),
                                   capture_output=True, timeout=60)
            windows = run(*args, env={"VORL_VIRTUAL_RATE": "0"}, state=recording)
            self.assertEqual((windows.status, windows.out.encode()), (linux.returncode, linux.stdout), args)


if __name__ == "__main__":
    unittest.main()
