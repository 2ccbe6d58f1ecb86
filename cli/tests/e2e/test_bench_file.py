"""A bench file naming the units: `list` shows each unit's name, the named
units that are missing and the units present that the bench does not name;
--unit chooses a unit by its name for every subcommand; a file the tool
cannot use is refused with its line; config and reset hold the unit's lock."""
import fcntl
import json
import os

from test_bench import SERIAL, BenchTest, factory_show, table_rows
from vorl_e2e import LOCK_DIR, skip_under_wine


class BenchFileTest(BenchTest):
    units = 3

    def bench_file(self, text):
        path = os.path.join(self.state, "bench.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def named(self):
        """Unit 2 by its serial, unit 3 by its location, and one that is
        not plugged in; unit 1 is not on the bench."""
        return self.bench_file(f'name = "bench-3"\n[[unit]]\nname = "left"\nserial = "{SERIAL[2]}"\n'
                               f'[[unit]]\nname = "right"\nlocation = "{self.unit_dir(3)}"\n'
                               f'[[unit]]\nname = "gone"\nserial = "NOT-PLUGGED-IN"\nlabels = {{ slot = "C" }}\n')


class List(BenchFileTest):
    def test_names_missing_and_unnamed_units(self):
        bench = self.named()
        units = json.loads(self.cli("--bench", bench, "list", "-f", "json").out)
        self.assertEqual([(u["name"], u["serial"], u["missing"]) for u in units],
                         [(None, SERIAL[1], False), ("left", SERIAL[2], False), ("right", SERIAL[3], False),
                          ("gone", "NOT-PLUGGED-IN", True)])
        # The same from $VORL_BENCH, and as a table for people.
        rows = table_rows(self.cli("list", env={"VORL_BENCH": bench}).out)
        self.assertEqual([(row[0], row[-1]) for row in rows],
                         [("NAME", "NOTE"), ("-", "not on the bench"), ("left", self.unit_dir(2)),
                          ("right", self.unit_dir(3)), ("gone", "missing")])

    def test_without_a_bench_the_list_is_as_before(self):
        self.assertEqual(table_rows(self.cli("list").out)[0][0], "ID")


class Choosing(BenchFileTest):
    def test_unit_by_name_by_serial_or_location(self):
        bench = self.named()
        for name, unit in [("left", 2), ("right", 3)]:
            with self.subTest(name):
                result = self.cli("--bench", bench, "--unit", name, "show")
                self.assertRun(result, 0, out=factory_show(SERIAL[unit]))

    def test_refusals(self):
        bench = self.named()
        cases = {
            "unknown name": (["--bench", bench, "--unit", "middle", "show"], 1,
                             "Error: Message(\"no unit named 'middle' on bench 'bench-3'\")"),
            "no bench": (["--unit", "left", "show"], 1, 'Error: Message("--unit needs a bench file (--bench or VORL_BENCH)")'),
            "missing unit": (["--bench", bench, "--unit", "gone", "show"], 1, None),
        }
        for what, (args, status, line) in cases.items():
            with self.subTest(what):
                result = self.cli(*args)
                self.assertEqual(result.status, status, result)
                if line:
                    self.assertIn(line, result.err.splitlines())
        # At most one choice of unit, as with --serial, --path and --location.
        result = self.cli("--bench", bench, "--unit", "left", "--serial", SERIAL[2], "show")
        self.assertEqual(result.status, 2, result)
        self.assertIn("excludes", result.err)

    def test_a_bad_file_is_refused_with_its_line(self):
        bench = self.bench_file('name = "b"\n[[unit]]\nname = "a"\nserial = "S"\ncolour = "red"\n')
        result = self.cli("--bench", bench, "list")
        self.assertEqual(result.status, 1, result)
        self.assertIn(f"Error: Message(\"bench file {bench}:5: unknown key 'colour' in [[unit]]\")", result.err.splitlines())


@skip_under_wine("the lock is held here with Linux's flock, which Windows' file locks do not see")
class Locks(BenchFileTest):
    """config and reset hold the unit's lock; one that another job holds makes
    them wait up to --lock-timeout, then fail naming the holder."""

    def hold(self, unit):
        """Takes unit's lock as another job would, until the test ends."""
        name = "unit-" + "".join(c if c.isalnum() or c in "._-" else f"%{ord(c):02X}" for c in self.unit_dir(unit))
        fd = os.open(os.path.join(LOCK_DIR, name + ".lock"), os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o666)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.pwrite(fd, f"other-job\t{os.getpid()}\t2027-01-04T01:00:00Z\n".ljust(256).encode(), 0)
        return fd

    def test_a_held_unit_is_refused_naming_the_holder_and_others_are_free(self):
        fd = self.hold(2)
        result = self.cli("--lock-timeout", "0", "--serial", SERIAL[2], "config", "--product", "Taken")
        self.assertEqual(result.status, 1, result)
        self.assertIn(f'Error: Message("unit {self.unit_dir(2)} is locked by other-job (pid {os.getpid()}) since '
                      f'2027-01-04T01:00:00Z; waited 0 ms (see --lock-timeout)")', result.err_lines)
        self.assertEqual(self.show(2), factory_show(SERIAL[2]))
        # Another unit is not held; reading telemetry takes no lock.
        self.assertRun(self.cli("--serial", SERIAL[3], "config", "--product", "Free"), 0)
        self.assertEqual(self.cli("--serial", SERIAL[2], "status").status, 0)
        # list names the holder.
        units = json.loads(self.cli("list", "-f", "json").out)
        self.assertEqual([u["locked_by"] for u in units],
                         [None, f"other-job (pid {os.getpid()}) since 2027-01-04T01:00:00Z", None])
        fcntl.flock(fd, fcntl.LOCK_UN)
        self.assertEqual(self.cli("--serial", SERIAL[2], "reset").status, 0)
        self.assertNotIn("locked_by", json.loads(self.cli("list", "-f", "json").out)[0])
