"""Support without the customer's desk: `record` writes a unit to a file, and
the same file given as VORL_VIRTUAL_DEVICE plays that unit back, so that
every reading subcommand prints what it printed live."""
import os
import resource
import signal
import subprocess
import time
import unittest

from vorl_e2e import (UNDER_WINE, VICTIM_TEXT, DeviceTest, NOT_FOUND, clean_env, command, plant,
                      recording_without_commands, run, skip_under_wine, spawn)

LINUX_CLI = os.environ.get("VORL_LINUX_CLI", "")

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

    def test_record_without_a_unit_fails_and_writes_nothing(self):
        path = os.path.join(self.state, "none.rec")
        result = self.cli("--device", "0001:0002", "record", "-o", path, "--seconds", "1")
        self.assertRun(result, 1)
        self.assertEqual(final_error(result), NOT_FOUND)
        self.assertFalse(os.path.exists(path))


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
