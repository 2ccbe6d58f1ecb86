"""Runs the built vorl-cli as a user would, against the virtual device.

Each test gets a fresh state directory for the virtual device; the settings
of the virtual device (VORL_VIRTUAL_*) are passed per run.
"""
import atexit
import os
import select
import shlex
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ.get("VORL_CLI", "vorl-cli")


# The Windows build's runs: vorl-cli.exe under Wine (VORL_CLI_WRAPPER), where a
# few POSIX behaviours are not there to be tested.
UNDER_WINE = CLI.lower().endswith(".exe")


# Wine puts a pseudo-terminal behind a Windows console of its own: what the
# program writes reaches the terminal redrawn, with cursor sequences of Wine's.
WINE_CONSOLE_ON_TERMINAL = "Wine draws the Windows console onto the terminal itself, with cursor sequences of its own"


def skip_under_wine(reason):
    """Skips a test or a class that cannot run under Wine, saying why."""
    return unittest.skipIf(UNDER_WINE, "under Wine: " + reason)


def command(*args):
    """The command line of one run: VORL_CLI_WRAPPER (for example a valgrind
    invocation) goes in front of the tool when it is set."""
    return [*shlex.split(os.environ.get("VORL_CLI_WRAPPER", "")), CLI, *args]


NOT_FOUND = 'Error: Message("VORL device not found or not accessible (try as root?)")'


def virtual_device_line(state):
    """The info line that opens every run on the virtual device in `state`."""
    return f"[*] using the virtual device in {state} (VORL_VIRTUAL_DEVICE)"

def recording_without_commands(recording, output, keep_interface):
    """Writes `recording` to `output` without its command interface (D: 1):
    all of it, as a unit that offered telemetry only would be recorded, or, with
    `keep_interface`, only its exchanges, as when it could not be used."""
    kept, current = [], 0
    with open(recording, encoding="utf-8") as f:
        for line in f:
            if line.startswith("D: "):
                current = int(line[3:])
            exchange = line.startswith(("F: ", "E: ", "X: "))
            if current != 1 or line.startswith("#") or (keep_interface and not exchange):
                kept.append(line)
    with open(output, "w", encoding="utf-8") as f:
        f.writelines(kept)
    return output


# Variables of the caller's environment that would change what the tool does.
_STEERING = ("VORL_", "NO_COLOR", "CLICOLOR", "TERM", "CI")


def read_until_closed(master, idle=10):
    """What the master side of a pseudo-terminal reads until the other side
    closes (or nothing comes for `idle` seconds)."""
    shown = b""
    while select.select([master], [], [], idle)[0]:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        shown += data
    return shown


# The units' locks of these runs, apart from the host's own.
LOCK_DIR = tempfile.mkdtemp(prefix="vorl-e2e-locks-")
atexit.register(shutil.rmtree, LOCK_DIR, ignore_errors=True)


def clean_env(extra=None, state=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(_STEERING)}
    env["VORL_LOCK_DIR"] = LOCK_DIR
    # Sanitizer builds: a leak or error must fail the run, not scroll by.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
    if state is not None:
        env["VORL_VIRTUAL_DEVICE"] = state
    env.update(extra or {})
    return env


class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    @property
    def err_lines(self):
        return self.err.splitlines()

    def __repr__(self):
        return f"Run(status={self.status}, out={self.out!r}, err={self.err!r})"


def run(*args, env=None, state=None, timeout=60, cwd=None):
    p = subprocess.run(command(*args), env=clean_env(env, state), capture_output=True, timeout=timeout,
                       stdin=subprocess.DEVNULL, cwd=cwd)
    return Run(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def spawn(*args, env=None, state=None, **kw):
    return subprocess.Popen(command(*args), env=clean_env(env, state), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class DeviceTest(unittest.TestCase):
    """A test with its own virtual device."""

    maxDiff = None

    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="vorl-e2e-")
        self.addCleanup(shutil.rmtree, self.state, ignore_errors=True)

    def cli(self, *args, **settings):
        """Runs the tool on this test's device; keyword arguments are VORL_VIRTUAL_* settings
        (rate=0 -> VORL_VIRTUAL_RATE=0) or env= for other variables."""
        env = dict(settings.pop("env", {}))
        timeout = settings.pop("timeout", 60)
        for key, value in settings.items():
            env["VORL_VIRTUAL_" + key.upper()] = str(value)
        return run(*args, env=env, state=self.state, timeout=timeout)

    def logged(self, *lines):
        """Standard error of a run on this test's device: the line naming the
        virtual device, then `lines`."""
        return [virtual_device_line(self.state), *lines]

    def assertRun(self, result, status, out=None, err=None):
        self.assertEqual(result.status, status, result)
        if out is not None:
            self.assertEqual(result.out, out, result)
        if err is not None:
            self.assertEqual(result.err_lines, err, result)


VICTIM_TEXT = b"the user's own private file\n"


def plant(folder, names, fifos=()):
    """What a hostile user of a shared folder plants where the tool writes:
    a link to a private file of the tool's user (the victim, returned) at
    each of `names`, a FIFO at each of `fifos`. Run as root, the planted
    entries belong to another user (nobody), as on a real shared folder."""
    victim = os.path.join(folder, "victim")
    with open(victim, "wb") as f:
        f.write(VICTIM_TEXT)
    os.chmod(victim, 0o600)
    other = None
    if os.geteuid() == 0:
        import pwd
        other = pwd.getpwnam("nobody")
    for name in names:
        os.symlink(victim, os.path.join(folder, name))
    for name in fifos:
        os.mkfifo(os.path.join(folder, name))
    if other:
        for name in (*names, *fifos):
            os.lchown(os.path.join(folder, name), other.pw_uid, other.pw_gid)
    return victim
