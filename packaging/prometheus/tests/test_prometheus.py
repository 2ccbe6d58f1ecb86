"""The alerting rules and the Grafana dashboard that ship beside `vorl-cli
export`, checked offline: the rules by Prometheus' own promtool (syntax and
the unit tests in vorl-cli-alerts.test.yml), the dashboard's queries parsed
by promtool too, and the metric names in both checked against what a real
`vorl-cli export` on the virtual device serves.

    VORL_PROMTOOL=/usr/bin/promtool VORL_CLI=build/release/cli/vorl-cli \\
        python3 -m unittest test_prometheus
"""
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
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "vorl-cli-alerts.yml")
DASHBOARD = os.path.join(HERE, "..", "vorl-cli-dashboard.json")
PROMTOOL = os.environ.get("VORL_PROMTOOL") or shutil.which("promtool")
CLI = os.environ.get("VORL_CLI", "")

METRIC = re.compile(r"\bvorl_[a-z0-9_]+\b")
# What Grafana puts in place of its variables before a query reaches Prometheus.
GRAFANA_VARIABLES = {"$__rate_interval": "1m", "$__interval": "15s", "$__range": "1h", "$unit": ".*"}


def promtool(*args):
    return subprocess.run([PROMTOOL, *args], capture_output=True, text=True, timeout=60)


def served_metrics():
    """The names of the samples a real `vorl-cli export` serves for a unit that is up."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with tempfile.TemporaryDirectory(prefix="vorl-prometheus-") as state:
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORL_")}
        env.update(VORL_VIRTUAL_DEVICE=state, VORL_LOG="warn")
        process = subprocess.Popen([CLI, "export", "--listen", f"127.0.0.1:{port}"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
                        text = r.read().decode()
                    # The telemetry families have samples once the unit is up.
                    if "\nvorl_rate_hertz{" in text:
                        return {line.split("{")[0].split(" ")[0] for line in text.splitlines()
                                if line and not line.startswith("#")}
                except OSError:
                    pass
                time.sleep(0.1)
            raise AssertionError("vorl-cli export served no unit that is up within 20 s")
        finally:
            process.send_signal(signal.SIGINT)
            try:
                process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()


def dashboard_queries(dashboard):
    """(where, PromQL) of every panel's target and every query variable."""
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            yield f"panel {panel['title']!r} target {target['refId']}", target["expr"]
    for variable in dashboard["templating"]["list"]:
        if variable["type"] == "query":
            query = variable["query"]
            match = re.fullmatch(r"label_values\((.+), *([a-z_]+)\)", query)
            assert match, f"variable {variable['name']}: {query!r} is no label_values(selector, label)"
            yield f"variable {variable['name']}", match.group(1)


def with_values(expr):
    for name, value in GRAFANA_VARIABLES.items():
        expr = expr.replace(name, value)
    assert "$" not in expr, f"a Grafana variable this test does not know in {expr!r}"
    return expr


@unittest.skipUnless(PROMTOOL, "promtool is not installed (Debian package prometheus)")
class Rules(unittest.TestCase):
    def test_promtool_accepts_the_rules(self):
        result = promtool("check", "rules", RULES)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_alert_fires_and_stays_quiet_as_its_unit_test_says(self):
        result = subprocess.run([PROMTOOL, "test", "rules", "vorl-cli-alerts.test.yml"], cwd=HERE,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_alert_has_a_unit_test_and_says_which_unit(self):
        with open(RULES) as f:
            rules = f.read()
        with open(os.path.join(HERE, "vorl-cli-alerts.test.yml")) as f:
            tests = f.read()
        alerts = re.findall(r"^ *- alert: (\w+)$", rules, re.M)
        self.assertTrue(alerts)
        for alert in alerts:
            with self.subTest(alert=alert):
                self.assertIn(f"alertname: {alert}\n", tests)
                self.assertRegex(tests, rf"alertname: {alert}\n *exp_alerts: \[\]", "a case where it does not fire")
        # Each alert about a unit names it in its summary and description.
        for block in re.split(r"\n *- alert: ", rules)[1:]:
            name = block.split("\n")[0]
            if name.startswith("VorlExporter"):  # about the exporter, not a unit
                continue
            with self.subTest(alert=name):
                self.assertEqual(block.count("{{ $labels.serial }}"), 2, block)


@unittest.skipUnless(PROMTOOL, "promtool is not installed (Debian package prometheus)")
class Dashboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DASHBOARD, encoding="utf-8") as f:
            cls.dashboard = json.load(f)
        cls.queries = list(dashboard_queries(cls.dashboard))

    def test_every_query_parses_in_promtool(self):
        # promtool parses PromQL where rules hold it: one recording rule a query.
        with tempfile.NamedTemporaryFile("w", suffix=".yml", prefix="vorl-dashboard-") as rules:
            json.dump({"groups": [{"name": "dashboard", "rules": [
                {"record": f"vorl:dashboard_query_{i}", "expr": with_values(expr)}
                for i, (_, expr) in enumerate(self.queries)]}]}, rules)
            rules.flush()
            result = promtool("check", "rules", rules.name)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(f"SUCCESS: {len(self.queries)} rules found", result.stdout)

    def test_every_query_reads_the_exporter_and_follows_the_unit_chosen(self):
        for where, expr in self.queries:
            with self.subTest(where=where):
                self.assertRegex(expr, METRIC)
                if where.startswith("panel"):
                    selectors = re.findall(r"\bvorl_[a-z0-9_]+(\{[^}]*\})?", expr)
                    self.assertTrue(all(s == '{serial=~"$unit"}' for s in selectors), expr)

    def test_the_data_source_is_a_variable(self):
        variables = {v["name"]: v for v in self.dashboard["templating"]["list"]}
        self.assertEqual(variables["datasource"]["type"], "datasource")
        self.assertEqual(variables["datasource"]["query"], "prometheus")
        uids = set(re.findall(r'"uid": "([^"]*)"', json.dumps(self.dashboard["panels"] + [variables["unit"]])))
        self.assertEqual(uids, {"${datasource}"})

    @unittest.skipUnless(os.path.isfile(CLI), "no vorl-cli (VORL_CLI) to serve the metrics")
    def test_every_metric_named_is_served_by_the_exporter(self):
        served = served_metrics()
        with open(RULES) as f:
            in_rules = set(METRIC.findall(f.read()))
        in_dashboard = {name for _, expr in self.queries for name in METRIC.findall(expr)}
        self.assertEqual(in_rules - served, set())
        self.assertEqual(in_dashboard - served, set())
        # The panels show fill, deviation, the counters and up.
        for name in ("vorl_up", "vorl_average_buffer_fill", "vorl_rate_hertz", "vorl_feedback_rate_estimate_hertz",
                     "vorl_dac_underflows_total", "vorl_usb_underflows_total", "vorl_dac_overflows_total"):
            self.assertIn(name, in_dashboard)


if __name__ == "__main__":
    unittest.main()
