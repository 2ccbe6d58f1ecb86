"""The command line and the driver: usage errors, help, version, exit
statuses, and log colouring on a console versus a pipe."""
import os
import pty
import select
import subprocess
import unittest

from vorl_e2e import DeviceTest, clean_env, command, run, skip_under_wine

ESC = "\x1b["
COLOURED_INFO = "\x1b[1;34m[\x1b[0m\x1b[1;32m*\x1b[0m\x1b[1;34m]\x1b[0m reading telemetry"


class CommandLine(DeviceTest):
    def test_no_arguments_prints_help_on_stderr(self):
        result = run()
        self.assertEqual(result.status, 2)
        self.assertEqual(result.out, "")
        self.assertTrue(result.err.startswith("Interact with VORL UAC2 devices"), result)

    def test_device_alone_touches_no_device(self):
        missing = os.path.join(self.state, "never-created")
        result = run("--device", "1209:7c4f", state=missing)
        self.assertRun(result, 0, out="", err=[])
        self.assertFalse(os.path.exists(missing))

    def test_version_and_help_on_stdout(self):
        self.assertRun(run("--version"), 0, out="vorl-cli 0.3.2\n", err=[])
        help_text = run("monitor", "--help")
        self.assertEqual(help_text.status, 0)
        self.assertIn("Continuously print statistics from the connected device", help_text.out)
        self.assertEqual(run("help").out, run("--help").out)

    def test_usage_errors_exit_2_before_any_log_line(self):
        cases = [["--device", "0x12ab:cd34", "status"], ["monitor", "-c", "-1"], ["monitor", "--format", "JSON"],
                 ["config", "--reset", "--serial", "x"], ["monitor", "--device", "1209:7c4f"],
                 ["config", "--vendor-id", "10000"], ["reset", "-b", "-b"], ["status", "-f", "csv", "-f", "json"],
                 ["frobnicate"]]
        for args in cases:
            with self.subTest(args):
                result = self.cli(*args)
                self.assertEqual(result.status, 2, result)
                self.assertEqual(result.out, "")
                self.assertNotIn("[*]", result.err)
                self.assertFalse(os.listdir(self.state), "no device was touched")

    def test_control_characters_in_stored_text_are_usage_errors(self):
        # C0, DEL and C1 (U+0080..U+009F), anywhere in the value; the option is named.
        cases = [("--product", "Studio\tB", "U+0009"), ("--manufacturer", "\x1b[2J", "U+001B"),
                 ("--serial", "S-1\n", "U+000A"), ("--product", "A\x7fB", "U+007F"),
                 ("--manufacturer", "\u0085", "U+0085"), ("--serial", "x\u009b31m", "U+009B")]
        for option, value, code in cases:
            with self.subTest(option=option, value=value):
                result = self.cli("config", option, value)
                self.assertRun(result, 2, out="")
                self.assertIn(f"{option}: control character {code} not allowed", result.err)
                self.assertFalse(os.listdir(self.state), "no device was touched")
        # Printable text beyond ASCII, right after the C1 range, is stored.
        self.assertEqual(self.cli("config", "--product", "\u00a0\u00a9 Ünï ☃", restart_ms=50).status, 0)

    def test_value_parser_reasons_reach_the_user(self):
        self.assertIn("Format of USB device ID is `12ab:cd34` (vendor:product, hex)",
                      run("--device", "12ab", "status").err)
        self.assertIn("expected a 16-bit hex value", run("config", "--vendor-id", "0X12").err)


def run_on_console(args, env):
    """Runs the tool with stdout and stderr on pseudo-terminals; returns (status, stderr text)."""
    status, _, err = run_on_terminals(args, env)
    return status, err


def run_on_terminals(args, env):
    """Runs the tool with stdout and stderr on pseudo-terminals; returns (status, stdout text,
    stderr text), with the terminal's CR LF line ends back to LF."""
    out_master, out_slave = pty.openpty()
    err_master, err_slave = pty.openpty()
    p = subprocess.Popen(command(*args), env=env, stdin=subprocess.DEVNULL, stdout=out_slave, stderr=err_slave)
    os.close(out_slave)
    os.close(err_slave)
    chunks = {out_master: b"", err_master: b""}
    open_fds = set(chunks)
    while open_fds:
        ready, _, _ = select.select(list(open_fds), [], [], 10)
        if not ready:
            break
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if data:
                chunks[fd] += data
            else:
                open_fds.discard(fd)
    status = p.wait(timeout=10)
    os.close(out_master)
    os.close(err_master)
    return tuple([status] + [chunks[fd].decode().replace("\r\n", "\n") for fd in (out_master, err_master)])


@skip_under_wine("Wine draws the Windows console onto the terminal itself, both streams on one terminal "
                 "with cursor sequences of its own; test_windows checks colour on a console")
class Colour(DeviceTest):
    def env(self, **extra):
        return clean_env({"TERM": "xterm", **extra}, state=self.state)

    def test_console_gets_colour_pipe_does_not(self):
        status, err = run_on_console(["status"], self.env())
        self.assertEqual(status, 0)
        self.assertIn(COLOURED_INFO, err)
        piped = self.cli("status")
        self.assertNotIn(ESC, piped.err)

    def test_forced_colour_on_a_pipe(self):
        self.assertIn(COLOURED_INFO, self.cli("status", env={"CLICOLOR_FORCE": "1"}).err)
        self.assertNotIn(ESC, self.cli("status", env={"CLICOLOR_FORCE": "0"}).err)

    def test_no_color_even_empty_turns_it_off_on_a_console(self):
        for value in ("1", ""):
            with self.subTest(value=value):
                status, err = run_on_console(["status"], self.env(NO_COLOR=value))
                self.assertEqual(status, 0)
                self.assertNotIn(ESC, err)
                self.assertIn("[*] reading telemetry", err)

    def test_dumb_terminal(self):
        _, err = run_on_console(["status"], self.env(TERM="dumb"))
        self.assertNotIn(ESC, err)
        _, err = run_on_console(["status"], self.env(TERM="dumb", CI="true"))
        self.assertIn(COLOURED_INFO, err)


if __name__ == "__main__":
    unittest.main()
