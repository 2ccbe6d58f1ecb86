"""`doctor` as support uses it: one line per check with a mark, the fix under
a failed one, status 0 only when every check passed, and the same checks as
one JSON object for a ticket."""
import json
import os
import unittest

from vorl_e2e import DeviceTest, recording_without_commands, run


def final_error(result):
    lines = [line for line in result.err_lines if line.startswith("Error: ")]
    return lines[-1] if lines else None


class Doctor(DeviceTest):
    def test_a_healthy_unit_passes_every_check(self):
        result = self.cli("doctor", rate=1000)
        self.assertRun(result, 0)
        lines = result.out.splitlines()
        self.assertEqual(lines[0], "[ OK ] device present: 1 unit under 1209:7c4f")
        self.assertEqual([line[:6] for line in lines[2:7]], ["[ OK ]"] * 5, result)
        self.assertEqual(lines[-1], "all 6 checks passed")
        self.assertIsNone(final_error(result))

    def test_each_fault_fails_its_own_check_and_the_run(self):
        for fault, failed_line, skipped, failed in [
            ("silent", "[FAIL] telemetry: no report within 1000 ms", 0, 1),
            ("nack:3", "[FAIL] command interface: ", 0, 2),
            ("no-access", "[FAIL] access: Failed to open a device with path ", 3, 1),
            # Faults of a multi-chunk answer, which the one-report hardware answer never shows.
            ("repeat-chunk", "[FAIL] configuration read: invalid response chunk", 0, 1),
            ("change-total", "[FAIL] configuration read: inconsistent response length", 0, 1),
            ("big-answer", "[FAIL] configuration read: invalid config", 0, 1),
            ("short:5", "[FAIL] telemetry: a report that does not decode: incomplete input", 0, 1),
        ]:
            with self.subTest(fault=fault):
                result = self.cli("doctor", rate=1000, fault=fault)
                self.assertEqual(result.status, 1, result)
                self.assertTrue(any(line.startswith(failed_line) for line in result.out.splitlines()), result)
                self.assertIn("       fix: ", result.out)
                self.assertEqual(result.out.count("[SKIP]"), skipped, result)
                self.assertEqual(final_error(result), f'Error: Message("{failed} of 6 checks failed")')

    def test_json_is_one_object_with_every_check(self):
        result = self.cli("doctor", "-f", "json", rate=1000, fault="no-access")
        self.assertEqual(result.status, 1, result)
        report = json.loads(result.out)
        self.assertEqual((report["device"], report["passed"], report["failed"]), ("1209:7c4f", False, 1))
        [unit] = report["units"]
        self.assertEqual([(c["check"], c["result"]) for c in unit["checks"]],
                         [("interfaces", "passed"), ("access", "failed"), ("telemetry", "skipped"),
                          ("commands", "skipped"), ("config", "skipped")])
        self.assertIn("Permission denied", unit["checks"][1]["finding"])
        self.assertTrue(unit["checks"][1]["fix"])

    def test_one_block_per_unit_or_the_one_chosen(self):
        everyone = self.cli("doctor", units=3, rate=1000)
        self.assertRun(everyone, 0)
        self.assertEqual(everyone.out.count("\nunit "), 3, everyone)
        self.assertEqual(everyone.out.splitlines()[-1], "all 16 checks passed")
        listed = json.loads(self.cli("list", "-f", "json", units=3).out)
        serial = listed[1]["serial"] if isinstance(listed, list) else listed["units"][1]["serial"]
        chosen = self.cli("--serial", serial, "doctor", units=3, rate=1000)
        self.assertRun(chosen, 0)
        self.assertEqual(chosen.out.count("\nunit "), 1, chosen)
        self.assertIn(f"unit {serial} ", chosen.out)

    def test_a_unit_under_another_id_is_named_with_the_device_option_that_reaches_it(self):
        result = self.cli("--device", "1234:5678", "doctor", rate=1000)
        self.assertEqual(result.status, 1, result)
        self.assertEqual(result.out.splitlines()[:2], [
            "[FAIL] device present: no VORL device under 1234:5678, but 1 unit under 1209:7c4f",
            "       fix: a unit given another ID is reached with --device: run `vorl-cli --device 1209:7c4f doctor`",
        ])
        self.assertEqual(final_error(result), 'Error: Message("1 of 1 check failed")')

    def test_a_replayed_recording_passes_as_the_unit_did(self):
        recording = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recording, "--seconds", "1", rate=1000), 0)
        result = run("doctor", state=recording)
        self.assertRun(result, 0)
        self.assertEqual(result.out.splitlines()[-1], "all 6 checks passed")

    def test_a_replay_is_given_fixes_about_the_recording_not_the_unit(self):
        recorded = os.path.join(self.state, "unit.rec")
        self.assertRun(self.cli("record", "-o", recorded, "--seconds", "1", rate=1000), 0)
        silent = os.path.join(self.state, "silent.rec")
        self.assertRun(self.cli("record", "-o", silent, "--seconds", "1", rate=1000, fault="silent"), 0)
        for path, failed in [
            (recording_without_commands(recorded, os.path.join(self.state, "telemetry.rec"), False), "interfaces"),
            (recording_without_commands(recorded, os.path.join(self.state, "unused.rec"), True), "access"),
            (silent, "telemetry"),
        ]:
            with self.subTest(failed=failed):
                result = run("doctor", "-f", "json", env={"VORL_VIRTUAL_RATE": "0"}, state=path)
                self.assertEqual(result.status, 1, result)
                [unit] = json.loads(result.out)["units"]
                self.assertEqual([c["check"] for c in unit["checks"]], ["interfaces", "access", "telemetry", "commands", "config"])
                [check] = [c for c in unit["checks"] if c["result"] == "failed"]
                self.assertEqual(check["check"], failed)
                self.assertIn(f"the recording {path} ", check["fix"])
                # Nothing done to the machine or the unit changes a recording.
                for advice in ("unplug", "plug it in", "udev", "cable", "reset --wait", "root"):
                    self.assertNotIn(advice, result.out)
                text = run("doctor", env={"VORL_VIRTUAL_RATE": "0"}, state=path)
                self.assertIn(f"       fix: {check['fix']}\n", text.out)


if __name__ == "__main__":
    unittest.main()
