"""The repository's own scripts, run for real.

run.sh runs from a copy of itself and example/ in a throw-away tree, with the
executable under test (OSTREL_EXE) as its build/ostrelx; where it must build,
a stand-in cmake that records its arguments makes build/ostrelx. Its scratch
directories are made under a TMPDIR of the test's own.

dist/build-deb.sh runs in the source tree with stand-ins for dpkg-query and
dpkg-checkbuilddeps first on PATH, which answer as a machine without the
chosen packages would; it stops before it makes or copies anything.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.path.abspath(os.environ.get("OSTREL_EXE", ""))

# What a bash script needs to find on PATH besides the stand-ins.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"


def write_tool(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="ascii") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
    return path


class ScriptTest(unittest.TestCase):

    def setUp(self):
        if not os.environ.get("OSTREL_EXE") or not os.path.isfile(EXE):
            self.fail(f"OSTREL_EXE={EXE!r} must name the executable under test")
        self.tmp = tempfile.mkdtemp(prefix="ostrel-scripts-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)

    def run_tool(self, argv, cwd, env=None):
        full = {"PATH": self.bin + ":" + SYSTEM_PATH, "LC_ALL": "C",
                "TZ": "UTC", "HOME": self.tmp}
        full.update(env or {})
        return subprocess.run(argv, cwd=cwd, env=full, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=300, check=False)


class RunScript(ScriptTest):
    """./run.sh: only ostrelx is built, and the scratch copy of the example
    is removed unless --keep asks to keep it."""

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.tmp, "tree")
        os.mkdir(self.tree)
        shutil.copy2(os.path.join(ROOT, "run.sh"), self.tree)
        shutil.copytree(os.path.join(ROOT, "example"),
                        os.path.join(self.tree, "example"))
        self.scratch_parent = os.path.join(self.tmp, "scratch")
        os.mkdir(self.scratch_parent)
        # g++ and make only have to be found, never run: cmake is a stand-in.
        for name in ("g++", "make"):
            write_tool(self.bin, name, "exit 1\n")

    def built(self, exe=EXE):
        os.mkdir(os.path.join(self.tree, "build"))
        shutil.copy2(exe, os.path.join(self.tree, "build", "ostrelx"))

    def run_sh(self, *args):
        return self.run_tool(["bash", os.path.join(self.tree, "run.sh")]
                             + list(args), cwd=self.tree,
                             env={"TMPDIR": self.scratch_parent})

    def last_line(self, result):
        return result.stdout.rstrip("\n").split("\n")[-1]

    def test_example_run_removes_its_scratch_directory(self):
        self.built()
        result = self.run_sh()
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([], os.listdir(self.scratch_parent))
        first = result.stdout.split("\n")[0]
        self.assertRegex(first, r"^Example copied to .*; running ./ostrelx -n there$")
        scratch = first[len("Example copied to "):-len("; running ./ostrelx -n there")]
        self.assertEqual(self.scratch_parent,
                         os.path.dirname(scratch))
        self.assertIn(f"\n==== {scratch}/ostrel.log\n", result.stdout)
        self.assertIn(f"\n==== {scratch}/killed.txt\n", result.stdout)
        self.assertEqual(
            f"ostrelx exit status 0; scratch directory {scratch} removed "
            "(./run.sh --keep keeps it)", self.last_line(result))

    def test_keep_keeps_the_scratch_directory(self):
        self.built()
        result = self.run_sh("--keep")
        self.assertEqual(0, result.returncode, result.stderr)
        [name] = os.listdir(self.scratch_parent)
        scratch = os.path.join(self.scratch_parent, name)
        self.assertEqual(
            f"ostrelx exit status 0; scratch directory kept: {scratch}",
            self.last_line(result))
        with open(os.path.join(scratch, "ostrel.log"), encoding="latin-1") as f:
            log = f.read()
        self.assertIn(f"==== {scratch}/ostrel.log\n{log}", result.stdout)
        self.assertTrue(os.path.isfile(os.path.join(scratch, "ostrelx")))
        # The example itself is left as it was.
        self.assertFalse(os.path.exists(
            os.path.join(self.tree, "example", "ostrel.log")))

    def test_a_failed_run_removes_it_too(self):
        failing = write_tool(self.tmp, "failing", "echo broken >&2\nexit 2\n")
        self.built(failing)
        result = self.run_sh()
        self.assertEqual(2, result.returncode)
        self.assertIn("broken", result.stderr)
        self.assertEqual([], os.listdir(self.scratch_parent))
        self.assertRegex(self.last_line(result),
                         r"^ostrelx exit status 2; scratch directory .* removed")

    def test_builds_only_ostrelx(self):
        # No build yet: run.sh configures and builds, then runs the program.
        calls = os.path.join(self.tmp, "cmake-calls")
        write_tool(self.bin, "cmake", f"""\
printf '%s\\n' "$*" >>'{calls}'
if [ "$1" = --build ]; then
  cp '{EXE}' build/ostrelx
else
  mkdir -p build
fi
""")
        result = self.run_sh("--version")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stdout, r"^Ostrel [0-9.]+\.[A-Z]+\n$")
        with open(calls, encoding="ascii") as f:
            self.assertEqual(
                ["-S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF",
                 "--build build --target ostrelx -j2"], f.read().splitlines())
        self.assertEqual([], os.listdir(self.scratch_parent))


class BuildDebScript(ScriptTest):
    """dist/build-deb.sh names the missing packages and the apt-get line
    that installs them, and builds nothing."""

    def setUp(self):
        super().setUp()
        self.build_dir = os.path.join(self.tmp, "pkg")

    def build_deb(self, missing, unmet=None):
        # dpkg-query -W -f=FORMAT PACKAGE, as build-deb.sh asks it.
        write_tool(self.bin, "dpkg-query", """\
for arg; do package=$arg; done
case " $TEST_MISSING " in
  *" $package "*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf installed
""")
        if unmet is None:
            write_tool(self.bin, "dpkg-checkbuilddeps", "exit 0\n")
        else:
            write_tool(self.bin, "dpkg-checkbuilddeps",
                       f"echo '{unmet}' >&2\nexit 1\n")
        return self.run_tool(
            ["bash", os.path.join(ROOT, "dist", "build-deb.sh"), self.build_dir],
            cwd=self.tmp, env={"TEST_MISSING": " ".join(missing)})

    def test_missing_packages_are_named_with_the_apt_get_line(self):
        cases = [
            ["debhelper"],
            ["build-essential", "cmake"],
            ["build-essential", "dpkg-dev", "debhelper", "cmake"],
        ]
        for missing in cases:
            with self.subTest(missing=missing):
                result = self.build_deb(missing)
                names = " ".join(missing)
                self.assertEqual(1, result.returncode)
                self.assertEqual("", result.stdout)
                self.assertEqual(
                    f"build-deb.sh: missing packages: {names}\n"
                    "build-deb.sh: install them as root with: "
                    f"apt-get install {names}\n", result.stderr)
                self.assertFalse(os.path.exists(self.build_dir))

    def test_an_unmet_version_is_shown_with_the_build_dep_line(self):
        unmet = ("dpkg-checkbuilddeps: error: Unmet build dependencies: "
                 "cmake (>= 3.25)")
        result = self.build_deb([], unmet)
        self.assertEqual(1, result.returncode)
        # The source tree as bash quotes it (printf %q).
        quoted = subprocess.run(["bash", "-c", 'printf %q "$1"', "-", ROOT],
                                stdout=subprocess.PIPE, text=True,
                                check=True).stdout
        self.assertEqual(
            f"{unmet}\nbuild-deb.sh: install them as root with: "
            f"apt-get build-dep {quoted}\n", result.stderr)
        self.assertFalse(os.path.exists(self.build_dir))


if __name__ == "__main__":
    unittest.main()
