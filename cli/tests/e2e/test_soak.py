"""`vorl-cli soak` end to end: a bench of three virtual units with a fault on
one, judged against the criteria; the verdict per unit, the exit status and
the first failure; the JUnit, JSON and HTML reports as CI systems, scripts
and browsers read them; a replayed recording judged as the live run was."""
import html.parser
import json
import os
import socket
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import junitparser
from junitparser import JUnitXml
from concurrent.futures import ThreadPoolExecutor

from vorl_e2e import (UNDER_WINE, VICTIM_TEXT, DeviceTest, clean_env, command, plant, read_until_closed, run,
                      skip_under_wine)

UUID = "00112233445566778899AABBCCDDEEFF"
SERIALS = [UUID, UUID[:-2] + "00", UUID[:-2] + "01"]  # units 1, 2 and 3 of the bench
CHROMIUM = shutil.which("chromium")
# A JUnit reader from the npm registry (scripts/install-deps --all installs it).
JUNIT2JSON = os.path.join(os.path.dirname(__file__), "..", "..", "..", "deps", "npm", "junit-consumer", "node_modules",
                          ".bin", "junit2json")
HOSTILE = "<b id=\"x\">Ü&amp;'</b>"
LINUX_CLI = os.environ.get("VORL_LINUX_CLI", "")
# Under Wine every run starts a Wine process: longer runs keep the
# one-second silences and restarts apart from its start-up.
SLOW = 2 if UNDER_WINE else 1


def bench(test, units=3):
    """A fresh bench folder whose units have known serials."""
    state = tempfile.mkdtemp(prefix="vorl-soak-")
    test.addCleanup(shutil.rmtree, state, ignore_errors=True)
    with open(os.path.join(state, "uuid"), "w") as f:
        f.write(UUID)
    return state


class Soak:
    """One finished soak run: its status, streams and the reports it wrote."""

    def __init__(self, state, args, env=None, during=None):
        self.folder = state
        files = ["--junit", "soak.xml", "--json", "soak.json", "--report", "soak.html"]
        p = subprocess.Popen(command("soak", *args, *files), env=clean_env(env, state), cwd=state,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if during:
            during(state)
        out, err = p.communicate(timeout=120)
        self.status, self.out, self.err = p.returncode, out.decode(), err.decode()
        self.json = self.read_json()

    def read_json(self):
        path = os.path.join(self.folder, "soak.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def path(self, name):
        return os.path.join(self.folder, name)

    def verdicts(self):
        """Each unit's serial with the criteria it failed ("" when it passed)."""
        return {u["serial"]: " ".join(c["criterion"] for c in u["criteria"] if not c["passed"])
                for u in self.json["units"]}

    def __repr__(self):
        return f"Soak(status={self.status}, out={self.out!r}, err={self.err[-3000:]!r})"


def restart_unit_2(delay):
    """While the run goes on: unit 2 restarts (the reset of another process)."""
    def act(state):
        time.sleep(delay)
        r = run("--serial", SERIALS[1], "reset", state=state, env={"VORL_VIRTUAL_UNITS": "3"})
        assert r.status == 0, r
    return act


# Each case: the fault on unit 2 (or none), the criteria, and the criteria
# each unit fails.
CASES = [
    ("healthy", {}, [], ["", "", ""]),
    ("dac underflows", {"FAULT": "underflow:300"}, [], ["", "dac-underflows", ""]),
    ("dac underflows within their limit", {"FAULT": "underflow:300"}, ["--max-dac-underflows", "100"],
     ["", "", ""]),
    ("usb underflows", {"FAULT": "usb-underflow:300"}, [], ["", "usb-underflows", ""]),
    ("silent", {"FAULT": "silent"}, [], ["", "silence", ""]),
    ("bad state byte", {"FAULT": "bad-state"}, [], ["", "silence", ""]),
    ("vanishes", {"FAULT": "vanish:300"}, [], ["", "presence", ""]),
    ("vanishes for good, restarts allowed", {"FAULT": "vanish:300"}, ["--allow-restarts"], ["", "presence", ""]),
    ("fill band too narrow", {}, ["--fill", "500:540"], ["fill", "fill", "fill"]),
    ("fill band wide enough, rate within 50 ppm", {}, ["--fill", "384:640", "--max-ppm", "50"], ["", "", ""]),
    ("rate beyond 10 ppm", {}, ["--max-ppm", "10"], ["ppm", "ppm", "ppm"]),
]

RESTART_CASES = [
    ("gone and back", [], ["", "presence", ""]),
    ("gone and back, restarts allowed", ["--allow-restarts"], ["", "", ""]),
]


class Verdicts(unittest.TestCase):
    maxDiff = None

    def test_faults_and_criteria(self):
        """Every case runs at once, each on its own bench."""
        # Long enough for a silence or an absence of 1.5 s to show, short
        # enough to keep the test quick; a healthy unit would need a stall
        # of 1.5 s of the whole process to fail.
        duration, silence = f"{3 * SLOW}s", str(1.5 * SLOW)

        def one(case):
            name, fault, args, _ = case
            env = {"VORL_VIRTUAL_UNITS": "3", **{"VORL_VIRTUAL_" + k: v for k, v in fault.items()}}
            if fault:
                env["VORL_VIRTUAL_FAULT_UNIT"] = "2"
            return Soak(bench(self), ["--duration", duration, "--max-silence", silence, *args], env)

        def restarted(case):
            _, args, _ = case
            return Soak(bench(self), ["--duration", f"{3 * SLOW}s", "--max-silence", "2", *args],
                        {"VORL_VIRTUAL_UNITS": "3"}, during=restart_unit_2(0.8 * SLOW))

        with ThreadPoolExecutor(max_workers=len(CASES) + len(RESTART_CASES)) as pool:
            runs = list(pool.map(one, CASES))
            restarts = list(pool.map(restarted, RESTART_CASES))
        for (name, _, _, failed), result in zip(CASES + [(n, {}, a, f) for n, a, f in RESTART_CASES],
                                                runs + restarts):
            with self.subTest(name):
                self.check(result, failed)
        # The unit that restarted came back and was judged on.
        unit2 = restarts[1].json["units"][1]
        self.assertEqual(unit2["summary"]["restarts"], 1, restarts[1])
        self.assertTrue(unit2["present_at_end"])

    def check(self, result, failed):
        expected = dict(zip(SERIALS, failed))
        self.assertIsNotNone(result.json, result)
        self.assertEqual(result.verdicts(), expected, result)
        passed = not any(failed)
        self.assertEqual(result.status, 0 if passed else 1, result)
        self.assertEqual(result.json["passed"], passed)
        lines = result.out.splitlines()
        self.assertEqual([line.split()[:2] for line in lines],
                         [["PASS" if not f else "FAIL", s] for s, f in expected.items()], result)
        errors = [line for line in result.err.splitlines() if line.startswith("Error:")]
        if passed:
            self.assertEqual(errors, [], result)
        else:
            # One line that names the first failure: unit, criterion, value and time.
            first = result.json["first_failure"]
            self.assertEqual(len(errors), 1, result)
            self.assertIn(f"unit {first['serial']} failed {first['criterion']}: {first['value']} at ", errors[0])
            self.assertRegex(errors[0], r" at \d\d:\d\d:\d\d\.\d \(\d{4}-\d\d-\d\dT[\d:.]+Z\)")
        self.check_junit(result)

    def check_junit(self, result):
        """What Jenkins and GitLab read: the suite's counts, each case's
        name and class, a failure's message."""
        suite = ET.parse(result.path("soak.xml")).getroot()
        self.assertEqual(suite.tag, "testsuite")
        cases = suite.findall("testcase")
        failures = [c for c in cases if c.find("failure") is not None]
        self.assertEqual(int(suite.get("tests")), len(cases))
        self.assertEqual(int(suite.get("failures")), len(failures))
        self.assertEqual(suite.get("errors"), "0")
        self.assertRegex(suite.get("timestamp"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertGreater(float(suite.get("time")), 0)
        # Named by the host unless --junit-suite names it; the times of the
        # cases add up to the run's, however many units.
        self.assertEqual((suite.get("name"), suite.get("hostname")), (socket.gethostname(), socket.gethostname()))
        self.assertAlmostEqual(sum(float(c.get("time")) for c in cases), float(suite.get("time")), places=3)
        self.assertEqual(cases[0].get("classname"), suite.get("name"))
        self.assertEqual(cases[0].get("name"), "duration")
        self.check_with_junitparser(result)
        self.check_with_junit2json(result)
        for unit in result.json["units"]:
            mine = [c for c in cases if c.get("classname") == f"{suite.get('name')}.{unit['serial']}"]
            self.assertEqual([c.get("name") for c in mine], [c["criterion"] for c in unit["criteria"]])
            summaries = [c.find("system-out").text for c in mine if c.find("system-out") is not None]
            self.assertEqual(len(summaries), 1)
            self.assertIn(f"serial: {unit['serial']}\n", summaries[0])
            for case, criterion in zip(mine, unit["criteria"]):
                failure = case.find("failure")
                self.assertEqual(failure is None, criterion["passed"])
                if failure is not None:
                    first = criterion["first"]
                    self.assertTrue(failure.get("message").startswith(
                        f"{criterion['criterion']}: {first['value']} at "), failure.get("message"))
                    self.assertIn(first["time"], failure.get("message"))


    def check_with_junit2json(self, result):
        """A JUnit reader from the npm registry: the case times it reads add
        up to the suite's, and it reads the counts the suite declares."""
        if not os.path.exists(JUNIT2JSON):
            self.skipTest("no junit2json (scripts/install-deps --all installs it)")
        done = subprocess.run([JUNIT2JSON, result.path("soak.xml")], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        suite = json.loads(done.stdout)
        cases = suite["testcase"]
        self.assertEqual((suite["tests"], suite["failures"]),
                         (len(cases), sum(1 for c in cases if "failure" in c)))
        self.assertAlmostEqual(sum(c["time"] for c in cases), suite["time"], places=3)

    def check_with_junitparser(self, result):
        """Debian's junitparser, as CI tools read the file: the totals it
        adds up from the cases agree with the suite's counts and time."""
        suite = JUnitXml.fromfile(result.path("soak.xml"))
        cases = list(suite)
        failed = [c for c in cases if any(isinstance(r, junitparser.Failure) for r in c.result)]
        self.assertEqual((suite.tests, suite.failures), (len(cases), len(failed)))
        self.assertAlmostEqual(sum(c.time for c in cases), suite.time, places=3)
        self.assertEqual(len({(c.classname, c.name) for c in cases}), len(cases))


class Endings(DeviceTest):
    def test_no_unit_is_a_failure(self):
        r = self.cli("--serial", "NO-SUCH-UNIT", "soak", "--duration", "1h", "--max-silence", "0.5",
                     "--json", os.path.join(self.state, "soak.json"))
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.err_lines[-1],
                         'Error: Message("no unit under 1209:7c4f with serial NO-SUCH-UNIT was present within 0.5s")')
        with open(os.path.join(self.state, "soak.json")) as f:
            report = json.load(f)
        self.assertEqual((report["passed"], report["ending"], report["units"]), (False, "no unit", []))

    def test_usage_errors(self):
        for args in (["--duration", "90x"], ["--duration", "0s"], [], ["--duration", "1s", "--fill", "640:384"],
                     ["--duration", "1s", "--max-ppm", "-3"]):
            with self.subTest(args):
                r = self.cli("soak", *args)
                self.assertEqual(r.status, 2, r)
                self.assertNotIn("Error:", r.err)
                self.assertIn("Run with --help", r.err)

    def test_a_report_that_cannot_be_written_fails_at_the_start(self):
        r = self.cli("soak", "--duration", "1h", "--report", os.path.join(self.state, "no", "such", "r.html"))
        self.assertEqual(r.status, 1, r)
        self.assertIn("no such folder to write it in", r.err_lines[-1])

    @skip_under_wine("links and FIFOs are POSIX")
    def test_reports_replace_planted_links_and_a_fifo_fails_at_the_start(self):
        victim = plant(self.state, ["soak.xml", "soak.html", "soak.json"], fifos=["fifo.json"])
        xml_path, html_path, json_path = (os.path.join(self.state, name) for name in ("soak.xml", "soak.html", "soak.json"))
        fifo = os.path.join(self.state, "fifo.json")
        r = self.cli("soak", "--duration", "1h", "--json", fifo, timeout=30)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.err_lines[-1], f'Error: Message("--json {fifo}: it is not a regular file")')
        r = self.cli("--serial", "NO-SUCH-UNIT", "soak", "--duration", "1h", "--max-silence", "0.5",
                     "--junit", xml_path, "--report", html_path, "--json", json_path, timeout=30)
        self.assertEqual(r.status, 1, r)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)
        for path in (xml_path, html_path, json_path):
            self.assertFalse(os.path.islink(path), path)
        self.assertEqual(ET.parse(xml_path).getroot().get("failures"), "1")

    @unittest.skipIf(UNDER_WINE, "the interruption is the test_export's SIGTERM under Wine")
    def test_interrupted_run_fails_and_still_writes_its_reports(self):
        p = subprocess.Popen(command("soak", "--duration", "1h", "--junit", "soak.xml", "--json", "soak.json"),
                             env=clean_env({"VORL_VIRTUAL_UNITS": "2"}, self.state), cwd=self.state,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.5)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 1, err)
        self.assertRegex(err.decode().splitlines()[-1], r'^Error: Message\("interrupted after 1\.\ds of 1h00m00s"\)$')
        self.assertEqual([line.split()[0] for line in out.decode().splitlines()], ["PASS", "PASS"])
        with open(os.path.join(self.state, "soak.json")) as f:
            self.assertEqual(json.load(f)["ending"], "interrupted")
        suite = ET.parse(os.path.join(self.state, "soak.xml")).getroot()
        self.assertEqual(suite.get("failures"), "1")
        self.assertIn("interrupted after", suite.find("testcase/failure").get("message"))

    @skip_under_wine("Wine draws the Windows console onto the terminal itself")
    def test_progress_line_redrawn_in_place_on_a_terminal(self):
        master, slave = pty.openpty()
        p = subprocess.Popen(command("soak", "--duration", "2s"),
                             env=clean_env({"VORL_VIRTUAL_UNITS": "2", "TERM": "xterm"}, self.state),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = read_until_closed(master)
        self.assertEqual(p.wait(timeout=10), 0)
        os.close(master)
        text = shown.decode()
        self.assertIn("\rsoak 00:00:01 elapsed, 00:00:00 left; 2 units: 2 passing, 0 failing\x1b[K", text)
        # Cleared before the last log line, not left behind it.
        self.assertTrue(text.split("\r\x1b[K")[-1].lstrip().startswith("[*] soak passed"), text[-300:])


class HtmlParts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.external, self.links, self.ids = [], [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for name, value in attrs:
            if name == "href" and (value or "").startswith("#"):
                self.links.append(value[1:])  # within the page
            elif name in ("src", "href") or (value or "").lstrip().startswith(("http:", "https:", "//")):
                self.external.append((tag, name, value))
            if name == "id":
                self.ids.append(value)


class HtmlReport(unittest.TestCase):
    def test_report_is_self_contained_and_renders(self):
        env = {"VORL_VIRTUAL_UNITS": "3", "VORL_VIRTUAL_FAULT": "underflow:300", "VORL_VIRTUAL_FAULT_UNIT": "2"}
        state = bench(self)
        # Device text that would be markup: unit 3 stores it as its serial.
        r = run("--serial", SERIALS[2], "config", "--serial", HOSTILE, state=state, env={"VORL_VIRTUAL_UNITS": "3"})
        self.assertEqual(r.status, 0, r)
        time.sleep(0.7)  # back from its restart
        result = Soak(state, ["--duration", f"{2 * SLOW}s", "--fill", "480:545", "--max-ppm", "50"], env)
        self.assertEqual(result.status, 1, result)
        self.assertEqual(list(result.verdicts()), [SERIALS[0], SERIALS[1], HOSTILE])
        suite = ET.parse(result.path("soak.xml")).getroot()
        self.assertIn(f"{socket.gethostname()}.{HOSTILE}", [c.get("classname") for c in suite.findall("testcase")])
        with open(result.path("soak.html"), encoding="utf-8") as f:
            page = f.read()
        parts = HtmlParts()
        parts.feed(page)
        parts.close()
        self.assertEqual(parts.tags.count("svg"), 3 * 3)
        self.assertEqual(parts.tags.count("section"), 3)
        # The overview links every unit's card, the failing unit (2) first,
        # and the cards come in the same order.
        self.assertEqual(parts.links, ["unit-2", "unit-1", "unit-3"])
        self.assertEqual([i for i in parts.ids if i.startswith("unit-")], parts.links)
        self.assertNotIn("script", parts.tags)
        self.assertEqual(parts.external, [])
        self.assertIn("@media print", page)
        self.assertIn('name="viewport"', page)
        for serial in SERIALS[:2]:
            self.assertIn(serial, page)
        self.assertNotIn(HOSTILE, page)
        self.assertIn("&lt;b id=&quot;x&quot;&gt;Ü&amp;amp;&#39;&lt;/b&gt;", page)
        if UNDER_WINE:
            return
        if CHROMIUM is None:
            self.skipTest("no chromium (scripts/install-deps --all installs it)")
        for name, size in (("desktop", "1000,1400"), ("phone", "390,844")):
            with self.subTest(name):
                shot = result.path(f"{name}.png")
                p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--screenshot={shot}",
                                    f"--window-size={size}", "--enable-logging=stderr", "--v=0",
                                    "file://" + result.path("soak.html")],
                                   capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
                log = p.stderr.decode("utf-8", "replace")
                self.assertEqual(p.returncode, 0, log)
                with open(shot, "rb") as f:
                    png = f.read()
                self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
                self.assertGreater(len(png), 20000)
                # A page message (an error, a resource that did not load) is logged as CONSOLE.
                self.assertEqual([line for line in log.splitlines() if ":CONSOLE" in line], [])
        # Printed, each unit's card is kept whole on a page of its own at
        # most, after the run's header.
        pdf_path = result.path("soak.pdf")
        p = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--print-to-pdf={pdf_path}",
                            "--no-pdf-header-footer", "file://" + result.path("soak.html")],
                           capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(pdf_path, "rb") as f:
            pages = len(re.findall(rb"/Type\s*/Page(?!s)", f.read()))
        self.assertTrue(2 <= pages <= 4, pages)


def record(state, seconds, env):
    return subprocess.Popen(command("record", "-o", "unit.rec", "--seconds", str(seconds)),
                            env=clean_env(env, state), cwd=state, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


class Replay(unittest.TestCase):
    """A recording made while the live run went on gives the same verdict,
    judged in the recording's time in well under a second."""

    def test_replay_judges_as_the_live_run(self):
        cases = [("underflows", {"VORL_VIRTUAL_FAULT": "underflow:400"})]
        # The judging is the same code on Windows: there one case shows the
        # replay's files and times work.
        if not UNDER_WINE:
            cases += [("healthy", {}), ("silent", {"VORL_VIRTUAL_FAULT": "silent"})]
        for name, fault in cases:
            with self.subTest(name):
                state = bench(self, units=1)
                recorder = record(state, 2 * SLOW, fault)
                live = Soak(state, ["--duration", f"{2 * SLOW}s"], fault)
                _, err = recorder.communicate(timeout=60)
                self.assertEqual(recorder.returncode, 0, err)
                replay_folder = bench(self)
                shutil.copy(os.path.join(state, "unit.rec"), replay_folder)
                started = time.monotonic()
                replay = Soak(replay_folder, ["--duration", f"{2 * SLOW}s"],
                              {"VORL_VIRTUAL_DEVICE": os.path.join(replay_folder, "unit.rec"),
                               "VORL_VIRTUAL_RATE": "0"})
                took = time.monotonic() - started
                self.assertEqual(replay.verdicts(), live.verdicts(), (live, replay))
                self.assertEqual(replay.status, live.status)
                self.assertTrue(replay.json["replay"])
                self.assertIsNone(replay.json["started"])
                self.assertIn(replay.json["ending"], ("completed", "recording ended"))
                if not UNDER_WINE:
                    self.assertLess(took, 1.0)
                # Times are the recording's: the first underflow where the live run saw it.
                if name == "underflows":
                    # At the recorded pace too.
                    paced = Soak(replay_folder, ["--duration", f"{2 * SLOW}s"],
                                 {"VORL_VIRTUAL_DEVICE": os.path.join(replay_folder, "unit.rec")})
                    self.assertEqual(paced.verdicts(), live.verdicts(), (live, paced))
                    self.assertEqual(paced.json["first_failure"], replay.json["first_failure"])
                    self.assertAlmostEqual(replay.json["first_failure"]["at_s"], live.json["first_failure"]["at_s"],
                                           delta=0.3)
                    self.assertIsNone(replay.json["first_failure"]["time"])
                elif name == "healthy":
                    self.assertGreater(replay.json["units"][0]["summary"]["reports"], 1000 * SLOW)


@unittest.skipUnless(UNDER_WINE, "compares the Windows build with the Linux build")
class SameReportsAsLinux(unittest.TestCase):
    """A replay is the same run on both platforms: its JUnit and JSON are the
    same bytes (a replay's times are the recording's, so nothing differs)."""

    def test_replayed_reports_are_the_linux_bytes(self):
        if not os.path.isfile(LINUX_CLI):
            self.skipTest(f"no Linux build at {LINUX_CLI!r} (VORL_LINUX_CLI) to compare with")
        state = bench(self, units=1)
        fault = {"VORL_VIRTUAL_FAULT": "underflow:400"}
        p = subprocess.run([LINUX_CLI, "record", "-o", "unit.rec", "--seconds", "2"], env=clean_env(fault, state),
                           cwd=state, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stderr)
        outputs = []
        for prefix in ([LINUX_CLI], command()):
            folder = bench(self)
            shutil.copy(os.path.join(state, "unit.rec"), folder)
            env = clean_env({"VORL_VIRTUAL_RATE": "0"}, "unit.rec")
            p = subprocess.run([*prefix, "soak", "--duration", "5s", "--max-ppm", "40", "--junit", "soak.xml",
                                "--json", "soak.json"], env=env, cwd=folder, capture_output=True, timeout=120,
                               stdin=subprocess.DEVNULL)
            files = []
            for name in ("soak.xml", "soak.json"):
                with open(os.path.join(folder, name), "rb") as f:
                    files.append(f.read())
            outputs.append((p.returncode, p.stdout, *files))
        self.assertEqual(outputs[0][0], 1)
        self.assertEqual(outputs[1], outputs[0])


if __name__ == "__main__":
    unittest.main()
