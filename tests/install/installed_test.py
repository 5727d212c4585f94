#!/usr/bin/env python3
"""Kestrix installed into a temporary prefix ("cmake --install"), checked from there.

Usage: installed_test.py BUILD_DIR

The programs run from the prefix with a PATH that holds neither the build folder nor the prefix,
on a home of their own in a temporary folder; the installed desktop entry, AppStream file, manual
pages and systemd user unit are checked with the tools that read them.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1))
PROGRAMS = ("kestrix", "kestrix-agent", "kestrix-filter", "kestrixctl")
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
WAIT = 30  # seconds for the agent to start or quit


def running(pid):
    """Whether the process is there and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return not stat.read().rsplit(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return False


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="kestrix-install-")
        cls.prefix = os.path.join(cls.top, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.env = {"PATH": SYSTEM_PATH, "LANG": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"}
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                     "XDG_RUNTIME_DIR"):
            folder = os.path.join(cls.top, name.lower())
            os.makedirs(folder, mode=0o700)
            cls.env[name] = folder

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def run_installed(self, program, *args, env=None, check=True):
        """Runs an installed program from a folder outside the build; returns its result."""
        result = subprocess.run([self.path("bin", program), *args], cwd=self.top,
                                env=env or self.env, capture_output=True, text=True, timeout=WAIT)
        if check:
            self.assertEqual(result.returncode, 0, f"{program} {args}: {result.stderr}")
        return result

    def test_layout(self):
        expected = [f"bin/{program}" for program in PROGRAMS]
        expected += [f"share/man/man1/{program}.1.gz" for program in PROGRAMS]
        expected += [
            "share/applications/kestrix.desktop",
            "share/metainfo/com.orvalemedia.kestrix.metainfo.xml",
            "share/icons/hicolor/scalable/apps/kestrix.svg",
            "share/icons/hicolor/48x48/apps/kestrix.png",
            "share/icons/hicolor/256x256/apps/kestrix.png",
            "share/kestrix/Scripts/Mail Applications/Thunderbird",
            "share/kestrix/Scripts/Mail Support/kestrixmail.py",
            "share/kestrix/help/index.html",
            "lib/systemd/user/kestrix-agent.service",
            "share/doc/kestrix/copyright",
        ]
        missing = [name for name in expected if not os.path.isfile(self.path(name))]
        self.assertEqual(missing, [])
        for program in PROGRAMS:
            self.assertTrue(os.access(self.path("bin", program), os.X_OK), program)
        scripts = self.path("share/kestrix/Scripts/Mail Applications")
        for script in os.listdir(scripts):
            self.assertTrue(os.access(os.path.join(scripts, script), os.X_OK), script)

    def test_every_program_runs_from_the_prefix(self):
        for program, args, first_line in [
            ("kestrix-filter", ["--version"], "kestrix-filter "),
            ("kestrix-agent", ["--version"], "kestrix-agent "),
            ("kestrix", ["--version"], "kestrix "),
            ("kestrixctl", ["--version"], "kestrixctl "),
            ("kestrixctl", ["--help"], "Usage: kestrixctl "),
        ]:
            with self.subTest(program=program, args=args):
                result = self.run_installed(program, *args)
                self.assertTrue(result.stdout.startswith(first_line), result.stdout)

    def test_kestrixctl_starts_and_quits_the_agent_beside_it(self):
        """restart starts the agent of the prefix, which fills the user's scripts folder from the
        prefix's share/kestrix; status names that agent as its own."""
        self.run_installed("kestrixctl", "restart")
        try:
            status = json.loads(
                self.run_installed("kestrixctl", "status", "--json").stdout.splitlines()[0])
        finally:
            self.run_installed("kestrixctl", "quit")
        self.assertEqual(status["path"], os.path.realpath(self.path("bin/kestrix-agent")))
        self.assertTrue(status["pathMatches"] and status["versionMatches"], status)
        copied = os.path.join(self.env["XDG_DATA_HOME"], "Orvale Media", "Kestrix 2", "Scripts",
                              "Mail Applications")
        shipped = self.path("share/kestrix/Scripts/Mail Applications")
        self.assertEqual(sorted(os.listdir(copied)), sorted(os.listdir(shipped)))
        deadline = time.monotonic() + WAIT
        while running(status["pid"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(running(status["pid"]), "the agent did not quit")

    def test_desktop_entry_and_appstream_validate(self):
        entry = self.path("share/applications/kestrix.desktop")
        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        # The AppStream file against the whole tree: its desktop entry must be there too.
        result = subprocess.run(["appstreamcli", "validate-tree", "--no-net", self.prefix],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(entry) as text:
            fields = dict(line.split("=", 1) for line in text.read().splitlines() if "=" in line)
        self.assertTrue(os.access(self.path("bin", fields["Exec"].split()[0]), os.X_OK))
        icon = fields["Icon"].strip()
        self.assertTrue(os.path.isfile(self.path(f"share/icons/hicolor/scalable/apps/{icon}.svg")))

    def test_manual_pages_render_without_warnings(self):
        for program in PROGRAMS:
            page = self.path(f"share/man/man1/{program}.1.gz")
            with self.subTest(program=program):
                result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                        text=True, env={**self.env, "MANWIDTH": "80"})
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("NAME", result.stdout)
                # What apropos and whatis index of the page.
                whatis = subprocess.run(["lexgrog", page], capture_output=True, text=True)
                self.assertIn(f"{program} - ", whatis.stdout)

    def test_manual_pages_name_every_option(self):
        """Every option and command that --help lists is in the program's manual page."""
        for program in PROGRAMS:
            with self.subTest(program=program):
                page = self.man_source(program)
                missing = [word for word in self.help_words(program) if word not in page]
                self.assertEqual(missing, [])

    def help_words(self, program):
        helps = [self.run_installed(program, "--help").stdout]
        commands = []
        if program == "kestrixctl":
            commands = self.ctl_commands(helps[0])
            helps += [self.run_installed(program, *command.split(), "--help").stdout
                      for command in commands]
        options = set()
        for text in helps:
            options.update(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))
        return commands + sorted(options)

    @staticmethod
    def ctl_commands(help_text):
        """The commands of kestrixctl --help: the leading lowercase words of each line of
        "Commands:" (a line indented further goes on with the synopsis of the one above)."""
        section = help_text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
        commands = []
        for line in section.splitlines():
            if line.startswith("   "):
                continue
            words = []
            for word in line.split():
                if not re.fullmatch(r"[a-z]+", word):
                    break
                words.append(word)
            commands.append(" ".join(words))
        return commands

    def man_source(self, program):
        """The page's text with roff's escapes for hyphens and fonts taken out."""
        result = subprocess.run(["zcat", self.path(f"share/man/man1/{program}.1.gz")],
                                capture_output=True, text=True, check=True)
        text = result.stdout.replace("\\-", "-")
        text = re.sub(r"\\f[BIRP]", "", text)
        return re.sub(r"^\.[A-Z]+ ?", "", text, flags=re.MULTILINE)

    def test_systemd_unit_starts_the_installed_agent(self):
        unit = self.path("lib/systemd/user/kestrix-agent.service")
        with open(unit) as text:
            self.assertIn(f"ExecStart={self.path('bin/kestrix-agent')}\n", text.read())
        # systemd's own check: the command exists and the documentation it names is there.
        env = {**self.env, "MANPATH": self.path("share/man")}
        result = subprocess.run(["systemd-analyze", "verify", "--user", unit], env=env,
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
