"""`watch` in a real terminal: tmux runs it on a bench of two virtual units
(sixteen on an 80x24 terminal for the table), the test reads the pane and
sends keys, and checks that the terminal is given back as it was (main
screen, cursor visible) however the tool ends. Also `watch` without a
terminal, and `monitor --summary`."""
import os
import uuid
import re
import signal
import subprocess
import time
import unittest

from test_bench import SERIAL
from test_commands import UUID, CommandTest
from vorl_e2e import WINE_CONSOLE_ON_TERMINAL, clean_env, command, skip_under_wine


def children_of(pid):
    """The processes whose parent is `pid`, read from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


@skip_under_wine(WINE_CONSOLE_ON_TERMINAL + "; the terminal UI is checked on Linux only")
class Watch(CommandTest):
    """One tmux server of its own per test, 100x40 unless told, whose pane
    runs the tool and then says how it ended and waits."""

    def start(self, env=None, args=(), size=(100, 40), **settings):
        """Runs watch (after `args`) on two units; keyword arguments are
        further VORL_VIRTUAL_* settings."""
        # A server of its own for every start: one just killed may still be on
        # its way out, and a new session on its socket fails ("server exited
        # unexpectedly").
        self.socket = f"vorl-watch-{os.getpid()}-{uuid.uuid4().hex[:12]}"
        env = clean_env({"VORL_VIRTUAL_UNITS": "2", **(env or {}),
                         **{"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in settings.items()}}, self.state)
        tool = " ".join(f"'{part}'" for part in command(*args, "watch"))
        script = f"{tool}; echo \"watch ended: $?\"; sleep 600"
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d", "-x", str(size[0]),
                        "-y", str(size[1]), script], env=env, check=True)
        self.addCleanup(subprocess.run, ["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True,
                              check=True).stdout

    def pane(self):
        return self.tmux("capture-pane", "-p")

    def pane_flags(self):
        return self.tmux("display", "-p", "#{alternate_on} #{cursor_flag}").split()

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def wait_for(self, what, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            screen = self.pane()
            if what(screen):
                return screen
            if time.monotonic() > deadline:
                self.fail(f"not shown in time:\n{screen}")
            time.sleep(0.1)

    def tool_pid(self):
        shell = int(self.tmux("display", "-p", "#{pane_pid}"))
        return children_of(shell)[0]

    def assert_given_back(self):
        screen = self.wait_for(lambda s: "watch ended: 0" in s)
        self.assertEqual(self.pane_flags(), ["0", "1"], "main screen and a visible cursor\n" + screen)

    def test_shows_both_units_and_answers_keys(self):
        self.start()
        screen = self.wait_for(lambda s: SERIAL[1] in s and SERIAL[2] in s and "Running" in s)
        self.assertEqual(self.pane_flags()[0], "1", "drawn on the alternate screen")
        self.assertIn(f"> {SERIAL[1]}", screen)
        for shown in ("2 units  window 60 s", "fill", "USB underflow", "rate 48000", "reports/s", "q/Esc quit"):
            self.assertIn(shown, screen)

        self.keys("Tab")
        self.wait_for(lambda s: f"> {SERIAL[2]}" in s and f"> {SERIAL[1]}" not in s)
        self.keys("+")
        self.wait_for(lambda s: "window 120 s" in s)
        self.keys("p")
        self.wait_for(lambda s: "PAUSED" in s)
        frozen = self.pane()
        time.sleep(1.5)
        self.assertEqual(self.pane(), frozen, "nothing is drawn while paused")
        self.keys("Enter")
        self.wait_for(lambda s: "Enter back" in s and SERIAL[1] not in s)

        self.keys("q")
        self.assert_given_back()

    def test_bench_of_16_fits_80x24(self):
        """Sixteen units whose serials differ in their last two digits: a
        line each, told apart, the keys in full; Enter shows the unit alone
        with its rate deviation on a labelled scale, Esc and Backspace go
        back to the table."""
        self.start(size=(80, 24), units=16, rate=100)
        screen = self.wait_for(lambda s: s.count("Running") == 16)
        rows = [line for line in screen.splitlines() if "Running" in line]
        serials = [UUID[:30] + f"{(0xFF + k) % 256:02X}" for k in range(16)]
        cells = {row[2:].split()[0] for row in rows}
        self.assertEqual(len(cells), 16, "a serial of its own on each line\n" + screen)
        for serial in serials:
            self.assertTrue(any(serial[-8:] in row for row in rows), f"{serial}'s end shown\n{screen}")
        self.assertIn("SERIAL", screen)
        self.assertEqual(screen.splitlines()[-1],
                         "q/Esc quit  p pause  arrows select  Enter details  +/- window  r restart counts")

        self.keys("Down", "Enter")
        screen = self.wait_for(lambda s: "rate deviation in ppm" in s and "Enter back" in s)
        self.assertIn(serials[1], screen, "the selected unit, the second")
        graph = screen.split("rate deviation in ppm")[1].splitlines()[1:]
        self.assertGreaterEqual(sum(bool(re.match(r"^ *-?\d+(\.\d+)?┤", line)) for line in graph), 2,
                                "a labelled scale\n" + screen)
        self.keys("Escape")
        self.wait_for(lambda s: "SERIAL" in s and "watch ended" not in s)
        self.keys("Enter")
        self.wait_for(lambda s: "rate deviation in ppm" in s)
        self.keys("BSpace")
        self.wait_for(lambda s: "SERIAL" in s and f"> {serials[1][:6]}" in s)
        self.keys("q")
        self.assert_given_back()

    def test_waits_on_screen_for_a_serial_that_matches_nothing(self):
        self.start(args=("--serial", "NOPE"))
        screen = self.wait_for(lambda s: "serials present" in s)
        self.assertIn(f"waiting for a unit with serial NOPE; serials present: {SERIAL[1]}, {SERIAL[2]}",
                      " ".join(screen.split()))
        self.keys("q")
        self.assert_given_back()

    def test_sigterm_gives_the_terminal_back(self):
        self.start()
        self.wait_for(lambda s: "Running" in s)
        os.kill(self.tool_pid(), signal.SIGTERM)
        self.assert_given_back()

    def test_ctrl_c_gives_the_terminal_back(self):
        self.start()
        self.wait_for(lambda s: "Running" in s)
        self.keys("C-c")
        self.assert_given_back()

    # The virtual device lives in each process, so a unit cannot be made to
    # restart under a running watch from outside; coming back is the model's
    # test (UnitGoneAndBackKeepsItsRowAndCounts).
    def test_vanished_unit_stays_marked_gone(self):
        self.start(fault="vanish:2000", fault_unit=2)
        screen = self.wait_for(lambda s: "gone since" in s)
        self.assertLess(screen.index(SERIAL[2]), screen.index("gone since"), screen)
        self.assertIn("left: device disconnected", screen)
        self.assertIn("2000 reports, 0 lost", screen)
        self.assertIn("Running", screen.split(SERIAL[2])[0], "the other unit goes on")

    def test_no_color(self):
        colours = re.compile(r"\x1b\[(?:[0-9;]*;)?(?:3[0-7]|9[0-7]|38;)")
        self.start()
        self.wait_for(lambda s: "Running" in s)
        self.assertRegex(self.tmux("capture-pane", "-e", "-p"), colours, "running is green")
        self.keys("q")
        self.assert_given_back()
        self.tmux("kill-server")
        self.start(env={"NO_COLOR": "1"})
        self.wait_for(lambda s: "Running" in s)
        self.assertNotRegex(self.tmux("capture-pane", "-e", "-p"), colours)

    def test_silent_unit(self):
        self.start(fault="silent", fault_unit=2)
        screen = self.wait_for(lambda s: "no report for 2 s" in s)
        self.assertLess(screen.index(SERIAL[2]), screen.index("no report for"), screen)


class WithoutTerminal(CommandTest):
    def test_watch_refuses_and_points_to_monitor(self):
        result = self.cli("watch")
        self.assertEqual(result.status, 2, result)
        self.assertEqual(result.out, "")
        self.assertIn("use `monitor`", result.err)

    def test_monitor_summary_on_standard_error_only(self):
        plain = self.cli("monitor", "--count", "30", "-f", "csv")
        summed = self.cli("monitor", "--count", "30", "-f", "csv", "--summary")
        self.assertEqual(summed.status, 0, summed)
        self.assertEqual(summed.out, plain.out, "standard output keeps its stream")
        summary = summed.err_lines[-4:]
        self.assertRegex(summary[0], r"^summary: 30 reports in \d+\.\d s, 0 lost$")
        self.assertRegex(summary[1], r"^  buffer fill: min \d+, mean \d+\.\d, max \d+$")
        self.assertEqual(summary[2], "  increases: dac underflow +0, usb underflow +0, dac overflow +0")
        self.assertRegex(summary[3], r"^  rate deviation \(ppm\): min [-+]\d+\.\d, mean [-+]\d+\.\d, max [-+]\d+\.\d$")


if __name__ == "__main__":
    unittest.main()
