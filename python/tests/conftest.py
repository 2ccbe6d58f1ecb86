"""What the tests share: vorl-cli of the build tree run on a bench."""
import json
import os
import subprocess

import pytest

CLI = os.environ.get("VORL_CLI")


class Cli:
    """vorl-cli run on a bench's folder with the bench's settings."""

    def __init__(self, bench):
        self.bench = bench

    def run(self, *args, **settings):
        env = {k: v for k, v in self.bench.env().items() if not k.startswith(("NO_COLOR", "CLICOLOR"))}
        env["VORL_LOG"] = "warn"
        for key, value in settings.items():
            env["VORL_VIRTUAL_" + key.upper()] = str(value)
        return subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def json(self, *args, **settings):
        result = self.run(*args, "-f", "json", **settings)
        assert result.returncode == 0, result
        return json.loads(result.stdout)

    def error(self, *args, **settings):
        """The words of the run's `Error:` line: Message("...") unwrapped."""
        result = self.run(*args, **settings)
        assert result.returncode == 1, result
        line = [line for line in result.stderr.splitlines() if line.startswith("Error: ")][-1]
        line = line.removeprefix("Error: ")
        if line.startswith('Message("') and line.endswith('")'):
            line = line[len('Message("'):-2]
        return line


@pytest.fixture
def cli(vorl_bench):
    if not CLI:
        pytest.skip("VORL_CLI names no vorl-cli to compare with")
    return Cli(vorl_bench)
