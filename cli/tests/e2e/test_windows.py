"""The Windows build end to end, vorl-cli.exe under Wine: its standard output
is byte for byte the Linux build's for the same virtual device, colour on a
console, and Ctrl-C where the platform's default applies."""
import os
import pty
import signal
import subprocess
import time
import unittest

from vorl_e2e import CLI, UNDER_WINE, DeviceTest, clean_env, command, read_until_closed

LINUX_CLI = os.environ.get("VORL_LINUX_CLI", "")
UUID = "00112233445566778899AABBCCDDEEFF"
COLOUR = "\x1b[1;"
COLOURED_INFO = "\x1b[1;34m[\x1b[0m\x1b[1;32m*\x1b[0m\x1b[1;34m]\x1b[0m reading telemetry"

# One device's life: every command that prints, each format, the identity
# changed (with text beyond ASCII, which reaches the Windows program as UTF-16)
# and restored, then restarts.
LIFE = [
    ["status"], ["status", "-f", "csv"], ["status", "-f", "json"],
    ["monitor", "-c", "25"], ["monitor", "-c", "25", "-f", "csv"], ["monitor", "-c", "25", "-f", "json"],
    ["show"], ["hardware"],
    ["config", "--manufacturer", "Acme", "--product", "Pine ☃ Ünï", "--serial", "S-1"],
    ["show"], ["monitor", "-c", "3", "-f", "json"],
    ["config", "--reset"],
    ["show"],
    ["reset"], ["reset", "-b"], ["show"],
    ["monitor", "-c", "25", "-f", "jsonl"], ["show", "-f", "json"], ["hardware", "-f", "json"],
    ["reset", "--wait"], ["status", "-f", "jsonl"],
]


def live(prefix, state):
    """Runs LIFE with the tool `prefix` on the device in `state`; each step's status and stdout bytes."""
    with open(os.path.join(state, "uuid"), "w") as f:
        f.write(UUID)
    results = []
    for args in LIFE:
        p = subprocess.run([*prefix, *args], env=clean_env({"VORL_VIRTUAL_RATE": "0"}, state=state),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        results.append((args, p.returncode, p.stdout))
        if args[0] == "reset":
            time.sleep(0.6)  # the device is back after its restart
    return results


@unittest.skipUnless(UNDER_WINE, "checks the Windows build")
class SameOutputAsLinux(DeviceTest):
    def test_every_printing_command(self):
        if not os.path.isfile(LINUX_CLI):
            self.skipTest(f"no Linux build at {LINUX_CLI!r} (VORL_LINUX_CLI) to compare with")
        linux_state = os.path.join(self.state, "linux")
        windows_state = os.path.join(self.state, "windows")
        os.mkdir(linux_state)
        os.mkdir(windows_state)
        linux = live([LINUX_CLI], linux_state)
        windows = live(command(), windows_state)
        for (args, status, out), (_, win_status, win_out) in zip(linux, windows):
            with self.subTest(args):
                self.assertEqual(status, 0, out)
                self.assertEqual((win_status, win_out), (status, out))
        self.assertIn("Pine ☃ Ünï".encode(), windows[9][2])


def run_on_console(args, env):
    """Runs the tool with its standard streams on a pseudo-terminal, which Wine
    turns into a Windows console; returns (status, what the terminal showed)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(command(*args), env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    shown = read_until_closed(master)
    status = p.wait(timeout=10)
    os.close(master)
    return status, shown.decode("utf-8", "replace")


@unittest.skipUnless(UNDER_WINE, "checks the Windows build")
class ConsoleColour(DeviceTest):
    def env(self, **extra):
        return clean_env({"TERM": "xterm", **extra}, state=self.state)

    def test_console_gets_colour_unless_no_color(self):
        status, shown = run_on_console(["status"], self.env())
        self.assertEqual(status, 0, shown)
        self.assertIn(COLOURED_INFO, shown)
        status, shown = run_on_console(["status"], self.env(NO_COLOR="1"))
        self.assertEqual(status, 0, shown)
        self.assertIn("reading telemetry", shown)
        self.assertNotIn(COLOUR, shown)


@unittest.skipUnless(UNDER_WINE, "checks the Windows build")
class DefaultCtrlC(DeviceTest):
    """Without a handler (status) Ctrl-C ends the program at once, the
    platform's way, with nothing half-printed."""

    def spawn(self, *args, **settings):
        env = {"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in settings.items()}
        p = subprocess.Popen(command(*args), env=clean_env(env, self.state), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def interrupt(self, p, after_line):
        for line in iter(p.stderr.readline, b""):
            if line.decode().rstrip("\n") == after_line:
                break
        else:
            self.fail(f"ended before {after_line!r}")
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        return p.communicate(timeout=10)

    def test_status_waiting_for_its_report(self):
        for fmt in ("debug", "csv", "json"):
            with self.subTest(fmt):
                p = self.spawn("status", "-f", fmt, fault="silent")
                out, err = self.interrupt(p, "[*] found telemetry interface: 1209:7c4f Vorl Pinecone")
                self.assertEqual(out, b"")
                self.assertNotIn(b"telemetry complete", err)


if __name__ == "__main__":
    unittest.main()
