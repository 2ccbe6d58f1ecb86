"""The command side end to end: `show`, `hardware`, `reset` and `config`
against the virtual device, with the exact bytes it received on the wire and
the transport's failure rows provoked by the device's faults."""
import concurrent.futures
import os
import struct
import time
import unittest

from vorl_e2e import DeviceTest, run

UUID = "00112233445566778899AABBCCDDEEFF"
FACTORY_SHOW = ("Active slot: 0\nVendorId (0x0001): 0x1209\nProductId (0x0002): 0x7c4f\n"
                "ManufString (0x0003): Norvel\nProductString (0x0004): Vorl Pinecone\n"
                f"SerialString (0x0005): {UUID}\n")


def tlv(tag, value):
    return struct.pack("<HH", tag, len(value)) + value


def body(*entries):
    return struct.pack("<H", len(entries)) + b"".join(entries)


def command(kind, seq, payload=b""):
    """The 64 bytes of a one-chunk command report, as the wire file shows them."""
    report = bytes([0, kind, seq]) + struct.pack("<HHB", len(payload), 0, len(payload)) + payload
    return report.ljust(64, b"\0").hex(" ")


READ_CONFIG, REPLACE_TLV, COMMIT, HARDWARE, RESET_CONFIG = 3, 4, 5, 6, 7


class CommandTest(DeviceTest):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.state, "uuid"), "w") as f:
            f.write(UUID)
        self.wire_file = os.path.join(self.state, "wire.log")

    def cli(self, *args, **settings):
        settings.setdefault("wire", self.wire_file)
        return super().cli(*args, **settings)

    def wire(self):
        if not os.path.exists(self.wire_file):
            return []
        with open(self.wire_file) as f:
            return f.read().splitlines()

    def store(self, *entries, slot=0, directory=None):
        """Writes a configuration of `entries` into `slot` of the device in
        `directory` (this test's own by default) and makes it the active one."""
        directory = directory or self.state
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"slot{slot}"), "wb") as f:
            f.write(body(*entries))
        with open(os.path.join(directory, "active"), "w") as f:
            f.write(str(slot))

    def fails_with(self, result, message, *error_lines):
        self.assertEqual(result.status, 1, result)
        self.assertEqual(result.out, "", result)
        self.assertEqual(result.err_lines[-1], f'Error: Message("{message}")', result)
        for line in error_lines:
            self.assertIn(line, result.err_lines)


class Show(CommandTest):
    def test_factory_configuration(self):
        result = self.cli("show")
        self.assertRun(result, 0, out=FACTORY_SHOW, err=self.logged(
            "[*] reading configuration", "[*] found command interface: 1209:7c4f Vorl Pinecone",
            "[*] sending ReadConfig seq=0 (0 payload bytes)", "[*] received 78 bytes seq=0",
            "[*] config from slot 0 (5 tags)", "[*] printing configuration"))
        self.assertEqual(self.wire(), [command(READ_CONFIG, 0)])

    def test_unknown_and_repeated_tags_in_the_order_stored(self):
        self.store(tlv(1, b"\x09\x12"), tlv(16, b"\x01\x02\xff"), tlv(4, "Ünïcode ☃".encode()),
                   tlv(1, b"\x01"), slot=1)
        self.assertRun(self.cli("show"), 0, out="Active slot: 1\nVendorId (0x0001): 0x1209\n"
                       "Unknown (0x0010): 01 02 ff\nProductString (0x0004): Ünïcode ☃\nVendorId (0x0001): 01\n")

    def test_debug_log_shows_the_list(self):
        self.store(tlv(1, b"\x09\x12"))
        result = self.cli("show", env={"VORL_LOG": "debug"})
        self.assertIn("[D] config tlvs: TlvList { items: [Tlv { tag: ConfigTag(1), value: ConfigBytes([9, 18]) }] }",
                      result.err_lines)
        self.assertIn("[D] tx seq=0 offset=0/0 len=0: [03, 00, " + ", ".join(["00"] * 61) + "]", result.err_lines)

    def test_transport_failures(self):
        cases = [
            ("no-answer", "timed out waiting for device response", []),
            ("nack:5", "device rejected command: Busy", ["[E] nack seq=0 code=Some(Busy)"]),
            ("nack:9", "device rejected command", ["[E] nack seq=0 code=None"]),
            ("repeat-chunk", "invalid response chunk", ["[E] invalid chunk: offset=0 len=57 total=78 received=57"]),
            ("change-total", "inconsistent response length", ["[E] inconsistent response length: 78 != 79"]),
            ("short-report", "invalid HID response", []),
            ("short-len", "invalid HID response length", []),
            ("kind9", "invalid response kind", ["[E] invalid response kind 9"]),
            ("wrong-kind", "unexpected response", ["[E] unexpected response Hardware, wanted ConfigData"]),
            ("big-answer", "invalid config: trailing config bytes: 65457", []),
        ]
        for fault, message, lines in cases:
            with self.subTest(fault):
                self.fails_with(self.cli("show", fault=fault), message, *lines)

    def test_stale_answers_are_skipped(self):
        result = self.cli("show", fault="stale-noop")
        self.assertRun(result, 0, out=FACTORY_SHOW)

    def test_short_len_is_logged(self):
        result = self.cli("show", fault="short-len")
        self.assertTrue(any(line.startswith("[E] invalid response length: header ") for line in result.err_lines))


class Hardware(CommandTest):
    def test_record(self):
        result = self.cli("hardware", env={"VORL_LOG": "debug"})
        self.assertRun(result, 0, out=f"UUID: {UUID}\nDAC: VDAC-2\nFirmware: 0.3.2-virtual\n")
        self.assertIn("[D] hardware: uuid=[00, 11, 22, 33, 44, 55, 66, 77, 88, 99, aa, bb, cc, dd, ee, ff] "
                      "dac=VDAC-2 firmware=0.3.2-virtual", result.err_lines)
        self.assertEqual(self.wire(), [command(HARDWARE, 0)])

    def test_wrapped_failures(self):
        self.fails_with(self.cli("hardware", fault="no-answer"),
                        "hardware data failed: timed out waiting for device response")
        self.fails_with(self.cli("hardware", fault="wrong-kind"), "hardware data failed: unexpected response")
        # Last: the unit restarts, and is away for the next command.
        self.fails_with(self.cli("hardware", fault="vanish-write"),
                        "hardware command write failed: device disconnected")


class Reset(CommandTest):
    def test_one_report_and_the_notice(self):
        for flag, kind, notice, line in [([], 1, "Rebooting...\n", "[*] requested reboot"),
                                         (["-b"], 2, "Rebooting into bootloader...\n",
                                          "[*] requested bootloader reboot")]:
            with self.subTest(flag):
                os.remove(self.wire_file) if os.path.exists(self.wire_file) else None
                result = self.cli("reset", *flag)
                self.assertRun(result, 0, out=notice)
                self.assertEqual(result.err_lines[-1], line)
                self.assertEqual(self.wire(), [command(kind, 0)])
                time.sleep(0.6)  # the device is back after its restart

    def test_device_vanishing_during_the_write_counts_as_done(self):
        self.assertRun(self.cli("reset", "-b", fault="vanish-write"), 0, out="Rebooting into bootloader...\n")

    def test_no_device_no_notice(self):
        result = self.cli("-d", "1234:5678", "reset")
        self.fails_with(result, "VORL device not found or not accessible (try as root?)",
                        "[E] 1234:5678 command interface not found")


class Config(CommandTest):
    def test_each_option_alone(self):
        cases = [(["--vendor-id", "0x1234"], 1, b"\x34\x12", "1234:7c4f"),
                 (["--product-id", "abcd"], 2, b"\xcd\xab", "1209:abcd"),
                 (["--manufacturer", "Acme"], 3, b"Acme", "1209:7c4f"),
                 (["--product", "Pine ☃"], 4, "Pine ☃".encode(), "1209:7c4f"),
                 (["--serial", "S-1"], 5, b"S-1", "1209:7c4f")]
        for args, tag, value, identity in cases:
            with self.subTest(args):
                self.setUp()
                result = self.cli("config", *args)
                self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
                self.assertIn(f"[*] waiting for device to restart as {identity}", result.err_lines)
                self.assertEqual(self.wire(), [command(READ_CONFIG, 0),
                                               command(REPLACE_TLV, 1, struct.pack("<H", tag) + value),
                                               command(COMMIT, 2), command(READ_CONFIG, 0)])
                shown = self.cli("-d", identity, "show")
                self.assertEqual(shown.status, 0, shown)

    def test_all_five_in_order_then_commit_six(self):
        result = self.cli("config", "--serial", "S", "--product", "P", "--manufacturer", "M",
                          "--product-id", "2", "--vendor-id", "1")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        wire = self.wire()
        self.assertEqual(wire[1:6], [command(REPLACE_TLV, 1, b"\x01\x00\x01\x00"),
                                     command(REPLACE_TLV, 2, b"\x02\x00\x02\x00"),
                                     command(REPLACE_TLV, 3, b"\x03\x00M"), command(REPLACE_TLV, 4, b"\x04\x00P"),
                                     command(REPLACE_TLV, 5, b"\x05\x00S")])
        self.assertEqual(wire[6], command(COMMIT, 6))
        self.assertIn("[*] applying 5 change(s)", result.err_lines)

    def test_no_option_commits_the_unchanged_list(self):
        result = self.cli("config")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertIn("[*] applying 0 change(s)", result.err_lines)
        self.assertEqual(self.wire()[:2], [command(READ_CONFIG, 0), command(COMMIT, 1)])

    def test_reset_restores_defaults_with_the_uuid_serial(self):
        self.store(tlv(1, b"\x34\x12"), tlv(3, b"Acme"), slot=1)
        result = self.cli("-d", "1234:7c4f", "config", "--reset")
        self.assertRun(result, 0, out="Configuration reset to defaults (active slot 0).\n")
        self.assertEqual(self.wire()[:2], [command(HARDWARE, 0), command(RESET_CONFIG, 0)])
        self.assertIn("[*] waiting for device to restart as 1209:7c4f", result.err_lines)
        self.assertEqual(self.cli("show").out, FACTORY_SHOW)

    def test_reset_needs_the_hardware_record_before_it_changes_anything(self):
        self.fails_with(self.cli("config", "--reset", fault="wrong-kind"), "hardware data failed: unexpected response")
        self.assertEqual(self.wire(), [command(HARDWARE, 0)])

    def test_values_refused_before_anything_is_written(self):
        # Each refusal is preceded by the fields that broke the rules, and why.
        too_long = "[E] ManufString (--manufacturer) is {} bytes long, more than its limit of 32 bytes"
        cases = [(["--manufacturer", "x" * 70], "invalid value for ConfigTag(3): config value too long: 70 > 64",
                  [too_long.format(70)]),
                 (["--manufacturer", ""], "invalid configuration: config validation failed (1 errors)",
                  ["[E] ManufString (--manufacturer) is empty"]),
                 (["--manufacturer", "x" * 40], "invalid configuration: config value too long: 40 > 32",
                  [too_long.format(40)]),
                 (["--vendor-id", "0"], "invalid configuration: config validation failed (1 errors)",
                  ["[E] VendorId (--vendor-id) 0x0000 is out of range (0x0001 to 0xffff)"]),
                 (["--product-id", "0", "--product", ""], "invalid configuration: config validation failed (2 errors)",
                  ["[E] ProductId (--product-id) 0x0000 is out of range (0x0001 to 0xffff)",
                   "[E] ProductString (--product) is empty"])]
        for args, message, fields in cases:
            with self.subTest(args):
                if os.path.exists(self.wire_file):
                    os.remove(self.wire_file)
                result = self.cli("config", *args)
                self.fails_with(result, message)
                self.assertEqual(result.err_lines[-1 - len(fields):-1], fields)
                self.assertEqual(self.wire(), [command(READ_CONFIG, 0)])

    def test_list_full_of_unknown_tags_refuses_a_new_one(self):
        self.store(*[tlv(100 + i, b"") for i in range(64)])
        self.fails_with(self.cli("config", "--serial", "x"), "config too large: too many TLVs")
        self.assertEqual(self.wire(), [command(READ_CONFIG, 0)])

    def test_stored_list_without_ids_comes_back_under_the_defaults(self):
        # Valid: absent keys take their defaults, and the device enumerates under them.
        self.store(tlv(3, b"Acme"), tlv(9, b"\x01"))
        result = self.cli("config", "--manufacturer", "X")
        self.assertRun(result, 0, out="Configuration updated successfully (active slot 1).\n")
        self.assertIn("[*] waiting for device to restart as 1209:7c4f", result.err_lines)
        self.assertEqual(self.cli("show").out, "Active slot: 1\nManufString (0x0003): X\nUnknown (0x0009): 01\n")

    def test_refusal_of_a_replacement_sends_no_commit(self):
        result = self.cli("config", "--serial", "x", fault="nack:3")
        self.fails_with(result, "device rejected command: InvalidConfig")
        self.assertEqual(self.wire(), [command(READ_CONFIG, 0)])

    def test_a_restart_that_never_verifies_says_what_came_back(self):
        # Each case on its own unit, side by side: every wait lasts its whole deadline.
        cases = [
            ("old-config", ["config", "--product", "P2"], "configuration verification failed",
             ['[W] back; ProductString is "Vorl Pinecone", expected "P2"',
              '[E] the unit came back with another configuration: ProductString is "Vorl Pinecone", expected "P2"',
              "[E] configuration verification timed out"]),
            ("old-identity", ["config", "--vendor-id", "1234"], "configuration verification failed",
             ["[W] back at its location under 1209:7c4f, expected 1234:7c4f",
              "[E] the unit is back at its location under its old ID 1209:7c4f, not 1234:7c4f",
              "[E] configuration verification timed out"]),
            ("never-back", ["config", "--product", "P2"], "configuration verification failed",
             ["[E] the unit did not come back within 10 s", "[E] configuration verification timed out"]),
            ("never-back", ["reset", "--wait"], "timed out waiting for the device to come back",
             ["[E] the unit did not come back within 10 s"]),
        ]

        def one(case):
            index, (fault, args, _, _) = case
            started = time.monotonic()
            result = run(*args, env={"VORL_VIRTUAL_FAULT": fault}, state=os.path.join(self.state, f"unit{index}"))
            return result, time.monotonic() - started

        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(one, enumerate(cases)))
        for (fault, args, message, lines), (result, elapsed) in zip(cases, results):
            with self.subTest(fault=fault, args=args):
                self.assertEqual(result.status, 1, result)
                self.assertEqual(result.err_lines[-1], f'Error: Message("{message}")', result)
                # The words of what came back, in this order, right before the final error.
                told = [line for line in result.err_lines if line.startswith(("[W] back", "[E]"))]
                self.assertEqual(told, lines, result)
                self.assertGreaterEqual(elapsed, 10.0)

if __name__ == "__main__":
    unittest.main()
