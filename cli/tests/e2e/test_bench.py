"""A bench of several virtual units under one ID: `list` in each format,
choosing a unit with --serial or --path for every subcommand, the warning
when several match and none is chosen, and the restart waits of `config`
and `reset --wait`, which follow the chosen unit and never another one.
Standard error here is a pipe, so the waits draw no progress line, except
in the one test that gives the tool a terminal."""
import csv
import io
import json
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from test_commands import UUID, CommandTest, tlv
from vorl_e2e import NOT_FOUND, UNDER_WINE, WINE_CONSOLE_ON_TERMINAL, clean_env, command, skip_under_wine, spawn

# A factory unit's serial is its identifier; unit k's is unit 1's with the
# last byte raised by k - 1.
SERIAL = {1: UUID, 2: UUID[:30] + "00", 3: UUID[:30] + "01"}
HEADER = ["ID", "SERIAL", "PRODUCT", "MANUFACTURER", "TELEMETRY", "COMMAND", "LOCATION"]
CSV_FIELDS = ["id", "serial", "product", "manufacturer", "telemetry_path", "command_path", "other_id", "location"]
SEVERAL = "[W] several VORL devices match 1209:7c4f ({}); using serial {}; choose one with --serial"
HINT = "[W] VORL device not found or not accessible (try as root?)"


def factory_show(serial, slot=0, product="Vorl Pinecone"):
    return (f"Active slot: {slot}\nVendorId (0x0001): 0x1209\nProductId (0x0002): 0x7c4f\n"
            f"ManufString (0x0003): Norvel\nProductString (0x0004): {product}\nSerialString (0x0005): {serial}\n")


def table_rows(text):
    """The cells of a table whose columns are separated by two or more blanks;
    every cell of a column must start where its header does."""
    lines = text.splitlines()
    starts = [m.start() for m in re.finditer(r"(?:^|(?<=  ))\S", lines[0])]
    rows = []
    for line in lines:
        cells = re.split(r" {2,}", line)
        rows.append(cells)
        for cell, start in zip(cells, starts):
            if line[start:start + len(cell)] != cell:
                raise AssertionError(f"cell {cell!r} not under its header in {line!r}")
    return rows


class BenchTest(CommandTest):
    units = 2

    def cli(self, *args, **settings):
        settings.setdefault("units", self.units)
        return super().cli(*args, **settings)

    def unit_dir(self, unit):
        return self.state if unit == 1 else os.path.join(self.state, f"unit{unit}")

    def path(self, unit, usage):
        return f"virtual:{self.unit_dir(unit)}:{usage}"

    def flash(self, unit):
        """The unit's stored configuration: slot files and active slot, as bytes."""
        names = ("slot0", "slot1", "active")
        found = {}
        for name in names:
            file = os.path.join(self.unit_dir(unit), name)
            if os.path.exists(file):
                with open(file, "rb") as f:
                    found[name] = f.read()
        return found

    def show(self, unit):
        return self.cli("--serial", SERIAL[unit], "show").out


class List(BenchTest):
    units = 3

    def expected(self, unit, other_id=False, id="1209:7c4f"):
        return {"id": id, "serial": SERIAL[unit], "product": "Vorl Pinecone", "manufacturer": "Norvel",
                "telemetry_path": self.path(unit, 1), "command_path": self.path(unit, 2), "other_id": other_id,
                "location": self.unit_dir(unit)}

    def test_table(self):
        result = self.cli("list")
        self.assertRun(result, 0, err=self.logged("[*] listing devices"))
        self.assertEqual(table_rows(result.out), [HEADER] + [
            ["1209:7c4f", SERIAL[u], "Vorl Pinecone", "Norvel", self.path(u, 1), self.path(u, 2), self.unit_dir(u)]
            for u in (1, 2, 3)])

    def test_json(self):
        result = self.cli("list", "-f", "json")
        self.assertRun(result, 0)
        self.assertEqual(json.loads(result.out), [self.expected(u) for u in (1, 2, 3)])

    def test_csv(self):
        result = self.cli("list", "--format", "csv")
        self.assertRun(result, 0)
        self.assertTrue(result.out.startswith(",".join(CSV_FIELDS) + "\n"), result)
        rows = list(csv.DictReader(io.StringIO(result.out)))
        self.assertEqual(rows, [{k: str(v).lower() if k == "other_id" else v for k, v in self.expected(u).items()}
                                for u in (1, 2, 3)])

    def test_unit_moved_to_another_id_is_marked(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--product-id", "0x7c50"), 0)
        units = json.loads(self.cli("list", "-f", "json").out)
        self.assertEqual(units, [self.expected(1), self.expected(2, other_id=True, id="1209:7c50"), self.expected(3)])
        # Under that ID the others are the ones moved away.
        units = json.loads(self.cli("-d", "1209:7c50", "list", "-f", "json").out)
        self.assertEqual([u["other_id"] for u in units], [True, False, True])
        table = table_rows(self.cli("list").out)
        self.assertEqual([row[-1] for row in table], ["NOTE", self.unit_dir(1), "other ID", self.unit_dir(3)])

    def test_selectors_narrow_the_list(self):
        by_serial = json.loads(self.cli("--serial", SERIAL[3], "list", "-f", "json").out)
        by_path = json.loads(self.cli("--path", self.path(2, 1), "list", "-f", "json").out)
        by_location = json.loads(self.cli("--location", self.unit_dir(1), "list", "-f", "json").out)
        self.assertEqual((by_serial, by_path, by_location), ([self.expected(3)], [self.expected(2)], [self.expected(1)]))

    def test_nothing_found_is_an_empty_list_and_the_hint(self):
        for fmt, out in [("table", ""), ("json", "[]\n"), ("csv", ",".join(CSV_FIELDS) + "\n")]:
            with self.subTest(fmt):
                self.assertRun(self.cli("--serial", "NOPE", "list", "-f", fmt), 0, out=out,
                               err=self.logged("[*] listing devices", HINT))


class Choosing(BenchTest):
    """Every subcommand acts on the unit chosen, by serial or by the path of
    either of its interfaces. Unit 1 is silent and refuses every command, so
    that work done on it instead of unit 2 shows."""

    def selectors(self, usage):
        # The path of the other interface too: a path from `list` works for every subcommand.
        return {"serial": ["--serial", SERIAL[2]], "same-interface path": ["--path", self.path(2, usage)],
                "other-interface path": ["--path", self.path(2, 3 - usage)],
                "location": ["--location", self.unit_dir(2)]}

    def test_every_subcommand(self):
        hardware = f"UUID: {SERIAL[2]}\nDAC: VDAC-2\nFirmware: 0.3.2-virtual\n"
        cases = [
            (["show"], 2, lambda r: self.assertEqual(r.out, factory_show(SERIAL[2]))),
            (["hardware"], 2, lambda r: self.assertEqual(r.out, hardware)),
            (["status", "-f", "csv"], 1, lambda r: self.assertEqual(len(r.out.splitlines()), 2)),
            (["monitor", "-c", "3"], 1, lambda r: self.assertEqual(len(r.out.splitlines()), 3)),
            (["reset", "--wait"], 2, lambda r: self.assertIn(
                f"[*] waiting for 1209:7c4f (serial {SERIAL[2]}) to come back", r.err_lines)),
            (["config", "--manufacturer", "Two"], 2, lambda r: self.assertIn(
                "ManufString (0x0003): Two", self.show(2))),
            (["list", "-f", "csv"], 1, lambda r: self.assertEqual(
                [row["serial"] for row in csv.DictReader(io.StringIO(r.out))], [SERIAL[2]])),
        ]
        for args, usage, check in cases:
            for name, selector in self.selectors(usage).items():
                with self.subTest(args[0], selector=name):
                    result = self.cli(*selector, *args, fault="nack:5" if usage == 2 else "silent", fault_unit=1,
                                      rate=0)
                    self.assertEqual(result.status, 0, result)
                    self.assertFalse(any("several" in line for line in result.err_lines), result)
                    check(result)

    def test_several_matching_take_the_first_and_warn_once(self):
        show = self.cli("show")
        self.assertRun(show, 0, out=factory_show(SERIAL[1]))
        self.assertIn(SEVERAL.format(2, SERIAL[1]), show.err_lines)
        # config searches again while it waits for the restart, but warns only once.
        result = self.cli("config", "--product", "One")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertEqual([line for line in result.err_lines if line.startswith("[W]")], [SEVERAL.format(2, SERIAL[1])])
        self.assertEqual(self.show(2), factory_show(SERIAL[2]))

    def test_selector_that_matches_nothing_fails_like_not_found(self):
        cases = [(["--serial", "NOPE", "show"], "[E] 1209:7c4f command interface with serial NOPE not found"),
                 (["--path", "/dev/hidraw99", "status"], "[E] 1209:7c4f telemetry interface at path /dev/hidraw99 "
                                                         "not found"),
                 (["-d", "1234:5678", "--serial", "NOPE", "reset"],
                  "[E] 1234:5678 command interface with serial NOPE not found")]
        present = "serials present: " + ", ".join(SERIAL[k] for k in range(1, self.units + 1))
        absent = {"--serial": "with serial NOPE", "--path": "at path /dev/hidraw99"}
        for args, line in cases:
            with self.subTest(args):
                result = self.cli(*args)
                self.assertRun(result, 1, out="")
                # Before the error that blames access: the unit is not there, these are.
                choice = absent[args[-3]]
                self.assertEqual(result.err_lines[-3:], [f"[W] no unit {choice} is present; {present}", line,
                                                         NOT_FOUND])
        # A serial given in the wrong case is named first.
        result = self.cli("--serial", SERIAL[2].lower(), "status")
        self.assertRun(result, 1, out="")
        self.assertEqual(result.err_lines[-3], f"[W] no unit with serial {SERIAL[2].lower()} is present; "
                                               f"did you mean {SERIAL[2]}? {present}")
        self.assertEqual(self.wire(), [])

    def test_unit_under_another_id_is_reached_by_what_list_shows(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--product-id", "0x7c50"), 0)
        for selector in (["--serial", SERIAL[2]], ["--path", self.path(2, 1)], ["--path", self.path(2, 2)]):
            with self.subTest(selector):
                result = self.cli(*selector, "show")
                self.assertRun(result, 0)
                self.assertIn("ProductId (0x0002): 0x7c50", result.out)
                self.assertIn("[*] found command interface: 1209:7c50 Vorl Pinecone", result.err_lines)
        # Nothing under the ID asked for: the error as ever, then where the units are.
        result = self.cli("-d", "1234:5678", "show")
        self.assertRun(result, 1, out="")
        self.assertEqual(result.err_lines[-3:], [
            "[E] 1234:5678 command interface not found",
            "[W] a VORL device is present under 1209:7c4f, 1209:7c50; choose it with --device 1209:7c4f", NOT_FOUND])

    def test_every_subcommand_reaches_a_unit_under_another_id(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--product-id", "0x7c50"), 0)
        recording = os.path.join(self.state, "unit2.rec")
        hardware = f"UUID: {SERIAL[2]}\nDAC: VDAC-2\nFirmware: 0.3.2-virtual\n"
        cases = [
            (["show"], lambda r: self.assertIn("ProductId (0x0002): 0x7c50", r.out)),
            (["hardware"], lambda r: self.assertEqual(r.out, hardware)),
            (["status", "-f", "csv"], lambda r: self.assertEqual(len(r.out.splitlines()), 2)),
            (["monitor", "-c", "3"], lambda r: self.assertEqual(len(r.out.splitlines()), 3)),
            (["reset", "--wait"], lambda r: self.assertIn(
                f"[*] waiting for 1209:7c50 (serial {SERIAL[2]}) to come back", r.err_lines)),
            (["config", "--manufacturer", "Two"], lambda r: self.assertIn(
                "ManufString (0x0003): Two", self.show(2))),
            (["list", "-f", "csv"], lambda r: self.assertEqual(
                [row["serial"] for row in csv.DictReader(io.StringIO(r.out))], [SERIAL[2]])),
            (["record", "-o", recording, "--seconds", "1"], lambda r: self.assertIn(
                SERIAL[2], open(recording, encoding="utf-8").read())),
            (["doctor"], lambda r: self.assertIn(SERIAL[2], r.out)),
        ]
        selectors = {"serial": ["--serial", SERIAL[2]], "path": ["--path", self.path(2, 2)],
                     "location": ["--location", self.unit_dir(2)]}
        for args, check in cases:
            for name, selector in selectors.items():
                with self.subTest(args[0], selector=name):
                    result = self.cli(*selector, *args, rate=0 if args[0] != "record" else 200)
                    self.assertEqual(result.status, 0, result)
                    check(result)
        for name, selector in selectors.items():
            with self.subTest("export", selector=name):
                self.assertEqual(self.exported_serials(selector), [SERIAL[2]])

    def exported_serials(self, selector):
        """The serials `export --textfile` reports as up with this selector."""
        out = tempfile.mkdtemp(prefix="vorl-textfile-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        exporter = spawn(*selector, "export", "--textfile", out, state=self.state,
                         env={"VORL_VIRTUAL_UNITS": str(self.units)})
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    with open(os.path.join(out, "vorl-cli.prom"), encoding="utf-8") as f:
                        up = re.findall(r'^vorl_up\{serial="([^"]*)"\} 1$', f.read(), re.MULTILINE)
                except OSError:
                    up = []
                if up:
                    return up
                time.sleep(0.2)
            return []
        finally:
            exporter.kill()
            exporter.communicate()

    def test_serial_before_config_chooses_after_it_sets(self):
        before = self.flash(1)
        result = self.cli("--serial", SERIAL[2], "config", "--serial", "BENCH-2")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertEqual(self.cli("--serial", "BENCH-2", "show").out, factory_show("BENCH-2", slot=1))
        self.assertEqual(self.cli("--serial", SERIAL[2], "show").status, 1)
        self.assertEqual(self.flash(1), before)


class UniqueSerials(BenchTest):
    """A serial number is how a unit is chosen: config refuses to give a unit
    one that another unit present has, unless told to."""
    units = 3
    TAKEN = ('Error: Message("serial {} is already used by another unit; use --allow-duplicate-serial to set it '
             'anyway")')
    BEFORE_SUBCOMMAND = ("[W] several VORL devices match 1209:7c4f (3); using serial {}; the --serial after `config` "
                         "sets the serial: to choose a unit, give --serial before the subcommand "
                         "(vorl-cli --serial SERIAL config ...)")

    def state_files(self):
        found = {}
        for folder, _, files in os.walk(self.state):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.join(folder, name)] = f.read()
        return found

    def test_serial_of_another_unit_is_refused_before_anything_is_written(self):
        self.assertRun(self.cli("list"), 0)  # every unit has made its flash
        before = self.state_files()
        # Meant as "choose unit 2": it would make unit 1 a copy of unit 2.
        result = self.cli("config", "--serial", SERIAL[2], "--product", "Studio B")
        self.assertRun(result, 1, out="")
        self.assertEqual(result.err_lines[-3:], [
            self.BEFORE_SUBCOMMAND.format(SERIAL[1]),
            f"[E] serial {SERIAL[2]} is already used by the unit at {self.path(2, 1)}",
            self.TAKEN.format(SERIAL[2])])
        # A chosen unit is held to the same rule.
        chosen = self.cli("--serial", SERIAL[3], "config", "--serial", SERIAL[1])
        self.assertRun(chosen, 1, out="")
        self.assertEqual(chosen.err_lines[-1], self.TAKEN.format(SERIAL[1]))
        self.assertEqual(self.state_files(), before)

    def test_override_and_the_warning_for_a_shared_serial(self):
        result = self.cli("--serial", SERIAL[3], "config", "--serial", SERIAL[2], "--allow-duplicate-serial")
        self.assertRun(result, 0)
        self.assertIn(f"[W] serial {SERIAL[2]} is also the unit's at {self.path(2, 1)}; choose them apart with --path "
                      "or --location", result.err_lines)
        show = self.cli("--serial", SERIAL[2], "show")
        self.assertRun(show, 0, out=factory_show(SERIAL[2]))
        self.assertIn(f"[W] several VORL devices match 1209:7c4f with serial {SERIAL[2]} (2); using the one at "
                      f"{self.path(2, 2)}; choose one with --path or --location", show.err_lines)
        by_path = self.cli("--path", self.path(3, 2), "show")
        self.assertRun(by_path, 0, out=factory_show(SERIAL[2], slot=1))
        self.assertFalse(any(line.startswith("[W]") for line in by_path.err_lines), by_path)

    def test_own_serial_again_is_no_duplicate(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--serial", SERIAL[2]), 0)

    @unittest.skipUnless(UNDER_WINE, "a backslash separates folders on Windows only")
    def test_path_with_the_folder_spelled_with_backslashes(self):
        path = f"virtual:{self.unit_dir(2).replace('/', chr(92))}:2"
        self.assertRun(self.cli("--path", path, "hardware"), 0)


class RestartWaits(BenchTest):
    def test_config_of_unit_2_verifies_unit_2_and_leaves_unit_1_alone(self):
        self.assertRun(self.cli("list"), 0)  # both units have made their flash
        before = self.flash(1)
        result = self.cli("--serial", SERIAL[2], "config", "--product", "Second")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertIn("[*] configuration verified in slot 1", result.err_lines)
        # Read, replace and commit on unit 2, then the one read of the wait:
        # no attempt was spent on unit 1.
        self.assertEqual(len(self.wire()), 4)
        self.assertEqual(self.flash(1), before)
        self.assertEqual(self.flash(2)["active"].strip(), b"1")
        self.assertEqual(self.show(1), factory_show(SERIAL[1]))
        self.assertEqual(self.show(2), factory_show(SERIAL[2], slot=1, product="Second"))

    def test_config_reset_waits_for_the_serial_made_of_the_identifier(self):
        self.store(tlv(5, b"CUSTOM"), tlv(4, b"Custom"), slot=1, directory=self.unit_dir(2))
        result = self.cli("--serial", "CUSTOM", "config", "--reset")
        self.assertRun(result, 0, out="Configuration reset to defaults (active slot 0).\n")
        self.assertEqual(self.show(2), factory_show(SERIAL[2]))

    def test_reset_wait(self):
        for flag, out in [([], "Rebooting...\nDevice is back.\n"),
                          (["-b"], "Rebooting into bootloader...\nDevice left the HID bus.\n")]:
            with self.subTest(flag):
                if os.path.exists(self.wire_file):
                    os.remove(self.wire_file)
                result = self.cli("--serial", SERIAL[2], "reset", "--wait", *flag)
                self.assertRun(result, 0, out=out)
                self.assertNotIn("\r", result.err)
                # The wait only looks: the one report is the reset itself.
                self.assertEqual(len(self.wire()), 1)

    def test_reset_wait_for_a_unit_that_never_returns(self):
        started = time.monotonic()
        result = self.cli("--serial", SERIAL[2], "reset", "--wait", fault="never-back", fault_unit=2)
        self.assertGreaterEqual(time.monotonic() - started, 10.0)
        self.assertRun(result, 1, out="Rebooting...\n")
        self.assertEqual(result.err_lines[-1], 'Error: Message("timed out waiting for the device to come back")')

    @skip_under_wine(WINE_CONSOLE_ON_TERMINAL)
    def test_progress_on_a_terminal_only(self):
        piped = self.cli("config")
        self.assertRun(piped, 0)
        self.assertNotIn("\r", piped.err)

        controller, terminal = pty.openpty()
        env = clean_env({"VORL_VIRTUAL_UNITS": "2", "VORL_VIRTUAL_RESTART_MS": "700"}, self.state)
        child = subprocess.Popen(command("--serial", SERIAL[2], "config"), env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        err = b""
        while True:
            ready, _, _ = select.select([controller], [], [], 30)
            try:
                chunk = os.read(controller, 4096) if ready else b""
            except OSError:  # the terminal closed with the child
                chunk = b""
            if not chunk:
                break
            err += chunk
        os.close(controller)
        out, _ = child.communicate(timeout=30)
        self.assertEqual(child.returncode, 0)
        self.assertEqual(out, b"Configuration updated successfully (active slot 1).\n")
        text = err.decode()
        self.assertIn("| waiting for the device to restart (0.0 s)", text)
        # Drawn between the log lines, never within one: each line the
        # terminal ends up showing is a whole log line.
        screen = [line.rsplit("\r", 1)[-1].strip() for line in text.replace("\r\n", "\n").split("\n")]
        self.assertIn("[*] waiting for device to restart as 1209:7c4f", screen)
        self.assertTrue(all(line == "" or line.startswith("[") for line in screen), screen)


class SameSerial(BenchTest):
    """Units 1 and 2 share a serial number: the waits follow the restarting
    unit by where it is plugged in, never the other one."""
    units = 3

    def test_config_that_duplicates_a_serial_verifies_the_unit_it_changed(self):
        self.assertRun(self.cli("list"), 0)  # every unit has made its flash
        before = self.flash(1)
        result = self.cli("--serial", SERIAL[2], "config", "--serial", SERIAL[1], "--allow-duplicate-serial")
        # Unit 1 has the configuration expected but in slot 0; unit 2 is in slot 1.
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertEqual(self.cli("--location", self.unit_dir(2), "show").out, factory_show(SERIAL[1], slot=1))
        self.assertEqual(self.flash(1), before)

    def test_reset_wait_comes_back_with_the_unit_that_restarted(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--serial", SERIAL[1], "--allow-duplicate-serial"), 0)
        result = self.cli("--location", self.unit_dir(2), "reset", "--wait", restart_ms=1500)
        self.assertRun(result, 0, out="Rebooting...\nDevice is back.\n")
        self.assertIn(f"[*] waiting for 1209:7c4f (serial {SERIAL[1]}) to come back", result.err_lines)
        # Back means back: the unit answers at once, while unit 1 stayed all along.
        self.assertRun(self.cli("--location", self.unit_dir(2), "show", restart_ms=1500), 0,
                       out=factory_show(SERIAL[1], slot=1))


class RestartSeenByEveryProcess(BenchTest):
    """A unit's restart shows in every process, as on hardware: the next
    command finds the unit away, and a stream open elsewhere ends."""

    def test_unit_is_away_for_the_next_command(self):
        self.assertRun(self.cli("--serial", SERIAL[2], "reset", restart_ms=2000), 0, out="Rebooting...\n")
        restarted = time.monotonic()
        away = self.cli("--serial", SERIAL[2], "status", restart_ms=2000)
        self.assertRun(away, 1, out="")
        self.assertEqual(away.err_lines[-2:], [f"[E] 1209:7c4f telemetry interface with serial {SERIAL[2]} not found",
                                               NOT_FOUND])
        self.assertRun(self.cli("--serial", SERIAL[1], "status", restart_ms=2000), 0)
        time.sleep(max(0.0, 2.1 - (time.monotonic() - restarted)))
        self.assertRun(self.cli("--serial", SERIAL[2], "status", restart_ms=2000), 0)

    def test_monitor_elsewhere_ends_when_config_restarts_its_unit(self):
        env = {"VORL_VIRTUAL_UNITS": "2", "VORL_VIRTUAL_RATE": "100"}
        watched = spawn("--serial", SERIAL[2], "monitor", "-f", "csv", state=self.state, env=env)
        neighbour = spawn("--serial", SERIAL[1], "monitor", "-f", "csv", state=self.state, env=env)
        for p in (watched, neighbour):
            self.addCleanup(lambda p=p: (p.kill(), p.communicate()))
        for p in (watched, neighbour):
            p.stdout.readline()  # streaming: the header is out
            p.stdout.readline()
        self.assertRun(self.cli("--serial", SERIAL[2], "config", "--product", "Second"), 0)
        out, err = watched.communicate(timeout=10)
        self.assertEqual(watched.returncode, 0, err)
        self.assertEqual(err.decode().splitlines()[-2:], ["[W] telemetry stream ended", "[*] telemetry complete"])
        self.assertIsNone(neighbour.poll(), "unit 1 streams on")


if __name__ == "__main__":
    unittest.main()
