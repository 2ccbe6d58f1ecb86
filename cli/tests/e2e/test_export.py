"""`export` as its users meet it: a real Prometheus server scraping it, the
HTTP endpoint itself, and the textfile a collector reads. Every process a
test starts, it stops."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from vorl_e2e import VICTIM_TEXT, DeviceTest, UNDER_WINE, clean_env, command, plant, run, skip_under_wine, spawn

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool")


def serials(uuid, units):
    """Unit k's serial: the identifier with its last byte raised by k - 1."""
    last = int(uuid[30:], 16)
    return [uuid[:30] + f"{(last + k) & 0xFF:02X}" for k in range(units)]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def http(url, method="GET"):
    """Status and body; errors are answers too."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method=method), timeout=5) as r:
            return r.status, r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8")
    except OSError:
        return None, ""


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGINT if not UNDER_WINE else signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdout, process.stderr):
        if stream:
            stream.close()


def ended(process):
    """Stops a running export as Ctrl-C (SIGTERM under Wine) does; its status and log lines."""
    process.send_signal(signal.SIGINT if not UNDER_WINE else signal.SIGTERM)
    _, err = process.communicate(timeout=10)
    return process.returncode, err.decode().splitlines()


def textfile_dir(test):
    out = tempfile.mkdtemp(prefix="vorl-textfile-")
    test.addCleanup(shutil.rmtree, out, ignore_errors=True)
    return out


def text_of(path):
    """The file's text, or None while there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


class Exporter:
    """vorl-cli export on a bench of virtual units of its own."""

    def __init__(self, test, uuid, units, *args, **settings):
        self.state = tempfile.mkdtemp(prefix="vorl-export-")
        test.addCleanup(shutil.rmtree, self.state, ignore_errors=True)
        with open(os.path.join(self.state, "uuid"), "w") as f:
            f.write(uuid)
        self.serials = serials(uuid, units)
        env = {"VORL_VIRTUAL_UNITS": str(units)}
        env.update({"VORL_VIRTUAL_" + k.upper(): str(v) for k, v in settings.items()})
        self.process = subprocess.Popen(command("export", *args), env=clean_env(env, self.state),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        test.addCleanup(stop, self.process)


@skip_under_wine("the Prometheus server scrapes the Linux build")
@unittest.skipUnless(os.access(PROMETHEUS, os.X_OK), "prometheus is not installed (Debian package prometheus)")
class PrometheusScrapesExport(unittest.TestCase):
    """One Prometheus scraping two exporters every second: four units with one
    whose DAC underflows, four units with one that vanishes."""

    @classmethod
    def setUpClass(cls):
        cls.cleanups = []
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        holder = unittest.TestCase()
        cls.holder = holder
        underflow_port, vanish_port, cls.prometheus_port = free_port(), free_port(), free_port()
        cls.underflow_port = underflow_port
        cls.underflowing = Exporter(holder, "00112233445566778899AABBCCDDEEFF", 4,
                                    "--listen", f"127.0.0.1:{underflow_port}",
                                    fault="underflow:250", fault_unit=3)
        cls.vanishing = Exporter(holder, "A0112233445566778899AABBCCDDEE10", 4,
                                 "--listen", f"127.0.0.1:{vanish_port}", fault="vanish:6000", fault_unit=2)
        cls.data = tempfile.mkdtemp(prefix="vorl-prometheus-")
        holder.addCleanup(shutil.rmtree, cls.data, ignore_errors=True)
        config = os.path.join(cls.data, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                    f"  - job_name: underflow\n    static_configs:\n      - targets: ['127.0.0.1:{underflow_port}']\n"
                    f"  - job_name: vanish\n    static_configs:\n      - targets: ['127.0.0.1:{vanish_port}']\n")
        cls.prometheus = subprocess.Popen(
            [PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={cls.data}/tsdb",
             f"--web.listen-address=127.0.0.1:{cls.prometheus_port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        holder.addCleanup(stop, cls.prometheus)
        wait_for(lambda: http(f"http://127.0.0.1:{cls.prometheus_port}/-/ready")[0] == 200, 30, "Prometheus")

    @classmethod
    def tearDownClass(cls):
        cls.holder.doCleanups()

    def query(self, promql):
        """The result vector as {serial: value}."""
        url = f"http://127.0.0.1:{self.prometheus_port}/api/v1/query?" + urllib.parse.urlencode({"query": promql})
        status, body = http(url)
        self.assertEqual(status, 200, body)
        return {r["metric"].get("serial", ""): float(r["value"][1]) for r in json.loads(body)["data"]["result"]}

    def wait_query(self, promql, expected, timeout=30):
        last = {}

        def matches():
            nonlocal last
            last = self.query(promql)
            return last == expected
        try:
            wait_for(matches, timeout, promql)
        except AssertionError:
            self.assertEqual(last, expected, promql)

    def test_one_series_per_unit_and_underflows_on_the_faulty_one_only(self):
        s = self.underflowing.serials
        self.wait_query('vorl_up{job="underflow"}', {serial: 1.0 for serial in s})
        self.assertEqual(set(self.query('vorl_unit_info{job="underflow",firmware_version!=""}')), set(s))
        self.assertEqual(self.query('vorl_state{job="underflow",state="Running"}'), {serial: 1.0 for serial in s})
        # underflow:250 at 1000 reports a second: 4 a second on unit 3.
        rising = wait_for(lambda: self.query('increase(vorl_dac_underflows_total{job="underflow"}[1m]) > 0') or None,
                          30, "an underflow increase")
        self.assertEqual(set(rising), {s[2]})
        self.assertEqual(self.query('vorl_dac_underflows_total{job="underflow"} > 0').keys(), {s[2]})
        # A healthy unit counts no underflow of either kind, however long it
        # runs: README's alert query names the faulty unit alone.
        wait_for(lambda: min(self.query('vorl_reports_total{job="underflow"}').values(), default=0) > 5000 or None,
                 30, "5000 reports from every unit")
        readme_query = ('sum by (serial) (increase(vorl_dac_underflows_total{job="underflow"}[1h]) + '
                        'increase(vorl_usb_underflows_total{job="underflow"}[1h])) > 0')
        self.assertEqual(self.query(readme_query).keys(), {s[2]})

    def test_a_vanished_unit_shows_up_zero(self):
        s = self.vanishing.serials
        self.wait_query('vorl_up{job="vanish"}', {s[0]: 1.0, s[1]: 0.0, s[2]: 1.0, s[3]: 1.0})
        self.assertEqual(self.query('up{job="vanish"}'), {"": 1.0}, "the exporter itself stays up")
        self.assertNotIn(s[1], self.query('vorl_average_buffer_fill{job="vanish"}'))

    def test_scrapes_go_on_among_idle_and_dripping_connections(self):
        """256 connections that send nothing and 64 that send a request head a
        byte a second, kept open (the server closes them at its time-outs, the
        test opens them again) while Prometheus scrapes every second."""
        self.wait_query('up{job="underflow"}', {"": 1.0})
        request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"  # never ends
        idle, dripping = [], []

        def topped_up(sockets, count):
            alive = []
            for sock in sockets:
                try:
                    if sock.recv(1) == b"":  # closed by the server
                        sock.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    sock.close()
                    continue
                alive.append(sock)
            while len(alive) < count:
                sock = socket.create_connection(("127.0.0.1", self.underflow_port), timeout=2)
                sock.setblocking(False)
                alive.append(sock)
            return alive
        try:
            started = time.monotonic()
            second = 0
            while time.monotonic() - started < 15:
                idle = topped_up(idle, 256)
                dripping = topped_up(dripping, 64)
                for sock in dripping:
                    try:
                        sock.send(request[second % len(request):][:1])
                    except OSError:
                        pass
                second += 1
                time.sleep(max(0.0, started + second - time.monotonic()))
            # Every scrape of the last 14 s succeeded, and they went on.
            self.assertEqual(self.query('min_over_time(up{job="underflow"}[14s])'), {"": 1.0})
            self.assertGreaterEqual(self.query('count_over_time(up{job="underflow"}[14s])')[""], 10)
        finally:
            for sock in idle + dripping:
                sock.close()


class ExportEndpoint(DeviceTest):
    """The HTTP endpoint itself, on Linux and under Wine."""

    def test_serves_metrics_of_every_unit_and_refuses_changes(self):
        port = free_port()
        exporter = Exporter(self, "00112233445566778899AABBCCDDEEFF", 2, "--listen", f"127.0.0.1:{port}")
        base = f"http://127.0.0.1:{port}"

        def both_up():
            status, body = http(base + "/metrics")
            return status == 200 and all(f'vorl_up{{serial="{s}"}} 1' in body for s in exporter.serials)
        wait_for(both_up, 30, "both units up")
        self.assertEqual(http(base + "/metrics", "POST")[0], 405)
        self.assertEqual(http(base + "/nothing")[0], 404)
        status, page = http(base + "/")
        self.assertEqual(status, 200)
        self.assertIn('href="/metrics"', page)

    def test_start_errors(self):
        port = free_port()
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", port))
            taken.listen()
            cases = [
                (["--listen", f"127.0.0.1:{port}"],
                 f"cannot listen on 127.0.0.1:{port}: the port is in use or the address is not this machine's"),
                (["--listen", "example.com:80"], 'invalid listen address \\"example.com:80\\": expected a numeric '
                 "address, as in 127.0.0.1:9457, 0.0.0.0:9457 or [::]:9457"),
            ]
            for args, message in cases:
                result = self.cli("export", *args)
                self.assertRun(result, 1)
                self.assertEqual(result.err_lines[-1], f'Error: Message("{message}")')
        missing = os.path.join(self.state, "missing", "dir")
        result = self.cli("export", "--textfile", missing)
        self.assertRun(result, 1)
        self.assertTrue(result.err_lines[-1].startswith('Error: Message("cannot write '), result)


class ExportTextfile(DeviceTest):
    """The textfile a collector reads, on Linux and under Wine."""

    def test_writes_the_whole_file_atomically_for_every_unit(self):
        out = textfile_dir(self)
        exporter = Exporter(self, "00112233445566778899AABBCCDDEEFF", 2, "--textfile", out, fault="underflow:100",
                            fault_unit=2)
        path = os.path.join(out, "vorl-cli.prom")

        def both_up():
            text = text_of(path)
            return text if text and all(f'vorl_up{{serial="{s}"}} 1' in text for s in exporter.serials) else None
        text = wait_for(both_up, 30, "both units up in the textfile")
        self.assertIn(f'vorl_dac_underflows_total{{serial="{exporter.serials[0]}"}} 0\n', text)
        stop(exporter.process)
        # Wine ends a program on SIGTERM without its own handlers, as a kill would.
        left = [] if not UNDER_WINE else ["vorl-cli.prom"]
        self.assertEqual(os.listdir(out), left, "stopped, it leaves no file, nor a temporary one, for a collector")
        if PROMTOOL:
            check = subprocess.run([PROMTOOL, "check", "metrics"], input=text.encode(), capture_output=True)
            self.assertEqual(check.returncode, 0, check)

    def test_the_first_file_holds_the_units_and_a_name_of_its_own_shares_a_folder(self):
        """The first file is written after the units were listed, so it names
        them; exporters with names of their own share one folder."""
        out = textfile_dir(self)
        first = Exporter(self, "00112233445566778899AABBCCDDEEFF", 1, "--textfile", out)
        second = Exporter(self, "00112233445566778899AABBCCDDEE00", 1, "--textfile", out, "--textfile-name",
                          "bench-b.prom")
        seen = wait_for(lambda: text_of(os.path.join(out, "vorl-cli.prom")), 10, "the first file")
        self.assertIn(f'vorl_unit_info{{serial="{first.serials[0]}"', seen)
        self.assertIn("vorl_exposition_timestamp_seconds ", seen)
        other = wait_for(lambda: text_of(os.path.join(out, "bench-b.prom")), 10, "the second exporter's file")
        self.assertIn(f'vorl_unit_info{{serial="{second.serials[0]}"', other)
        stop(first.process)
        if not UNDER_WINE:  # where SIGTERM is a clean stop
            self.assertEqual(os.listdir(out), ["bench-b.prom"])
        stop(second.process)
        for name in ("../up.prom", "metrics.txt", ".hidden.prom", ".prom"):
            with self.subTest(name=name):
                self.assertRun(self.cli("export", "--textfile", out, "--textfile-name", name), 2)

    def test_counts_reports_that_do_not_decode_and_logs_the_first(self):
        out = textfile_dir(self)
        exporter = Exporter(self, "00112233445566778899AABBCCDDEEFF", 2, "--textfile", out, fault="bad-state",
                            fault_unit=2)
        healthy, broken = exporter.serials
        path = os.path.join(out, "vorl-cli.prom")

        def counted():
            text = text_of(path) or ""
            invalid = re.search(r'vorl_invalid_reports_total\{serial="%s"\} (\d+)' % broken, text)
            return text if f'vorl_up{{serial="{healthy}"}} 1' in text and invalid and int(invalid[1]) > 0 else None
        text = wait_for(counted, 30, "the broken unit's reports counted in the textfile")
        self.assertIn(f'vorl_up{{serial="{broken}"}} 0\n', text)
        self.assertIn(f'vorl_invalid_reports_total{{serial="{healthy}"}} 0\n', text)
        _, lines = ended(exporter.process)
        logged = [line for line in lines if "do not decode" in line]
        self.assertEqual(logged, [f"[W] {broken} sends reports that do not decode: Invalid AudioState: 9"])

    @skip_under_wine("links and FIFOs are POSIX")
    def test_a_shared_folder_plants_nothing_it_writes_through_or_waits_on(self):
        out = textfile_dir(self)
        victim = plant(out, ["vorl-cli.prom"], fifos=["vorl-cli.prom.tmp"])
        exporter = Exporter(self, "00112233445566778899AABBCCDDEEFF", 1, "--textfile", out)
        path = os.path.join(out, "vorl-cli.prom")
        wait_for(lambda: not os.path.islink(path) and "vorl_up" in (text_of(path) or ""), 30, "the file in place")
        exporter.process.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.process.wait(timeout=10), 0, "SIGTERM ends it")
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), VICTIM_TEXT)
        # Its own file went when it stopped; what was planted beside it stays.
        self.assertEqual(sorted(os.listdir(out)), ["victim", "vorl-cli.prom.tmp"])



@skip_under_wine("what export logs is the same code on both platforms")
class ExportLog(DeviceTest):
    def test_a_unit_not_there_is_waited_for(self):
        out = textfile_dir(self)
        exporter = spawn("--serial", "NOPE", "export", "--textfile", out, state=self.state)
        time.sleep(1.5)
        status, lines = ended(exporter)
        self.assertEqual(status, 0, lines)
        self.assertIn("[W] no unit under 1209:7c4f with serial NOPE is present yet; waiting for it", lines)

    def test_units_leaving_and_coming_back_are_logged(self):
        out = textfile_dir(self)
        exporter = Exporter(self, "00112233445566778899AABBCCDDEEFF", 1, "--textfile", out, restart_ms=300)
        serial = exporter.serials[0]
        time.sleep(1)
        self.assertEqual(run("reset", state=exporter.state).status, 0)
        time.sleep(4.5)  # the unit is listed again at the next listing, every 3 s
        _, lines = ended(exporter.process)
        left = [line for line in lines if line.startswith(f"[W] {serial} left: ")]
        self.assertEqual(len(left), 1, lines)
        self.assertIn(f"[*] {serial} is back", lines)
        self.assertLess(lines.index(left[0]), lines.index(f"[*] {serial} is back"))


if __name__ == "__main__":
    unittest.main()
