#!/usr/bin/env python3
"""The README's runnable command blocks, run as a new user would run them.

    ReadmeTest.py SOURCE_DIR BIN_DIR

A fenced block right after one of these markers is run, in the README's order, in one
scratch folder laid out like the source tree after a build (build/bin with the built
programs, scripts/run.sh and the sample files run.sh copies), so that state carries from
block to block as it does for the reader:

    <!-- runnable -->                               run as it stands
    <!-- runnable while make run runs -->           the same while scripts/run.sh serves
    <!-- runnable while make run MODE=doorlock runs -->   (MODE=member likewise)

A block whose lines begin with "$ " is a transcript: each command runs on its own and its
output (standard output and error) must be the lines under it, where "..." matches any text
within a line and a line of its own "..." any number of lines. Any other block runs as one
bash script and must exit 0.

The README shows the default ports (8885, 8886, 8883), which another server on the machine may
hold. The scratch folder's programs take free ports instead; ScratchPorts is the one place
that says how: the ports are set in the scratch Option.ini for each block (and by the scratch
copy of scripts/run.sh, once it has written its own settings, right before it starts the
server), taken out again after it, and the README's commands and outputs are compared with
the ports the scratch folder uses.
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(
    r"^<!-- runnable(?P<server> while make run(?: MODE=(?P<mode>\w+))? runs)? -->\n"
    r"```[\w-]*\n(?P<body>.*?)^```$",
    re.M | re.S)
ANY_MARKER = re.compile(r"^<!-- runnable.*-->$", re.M)
PORTS = {"police": 8885, "doorlock": 8886, "member": 8883}
PORT_KEYS = {"police": "PolicePortNo", "doorlock": "DoorlockPortNo", "member": "MemberPortNo"}
BIN_FILES = ["VorskPolice", "libVorsk.so", "pms-send", "libDoorlockSim.so", "libMemberSim.so",
             "Option.sample.ini"]
SOURCE_FILES = ["scripts/run.sh", "platform/vorsk/VorskSim.sample.ini",
                "drivers/DoorlockSim.sample.ini", "drivers/MemberSim.sample.ini",
                "recordstore/schema/sqlite.sql"]


def blocks(readme):
    """(server mode or None, body) of every runnable block, in order."""
    found = []
    for match in MARKER.finditer(readme):
        server = (match.group("mode") or "police") if match.group("server") else None
        found.append((server, match.group("body")))
    markers = len(ANY_MARKER.findall(readme))
    if markers != len(found):
        sys.exit(f"FAIL: {markers} runnable markers, but only {len(found)} stand right before "
                 "a block in a form this test knows")
    return found


def line_pattern(line):
    return re.compile("^" + ".*".join(re.escape(part) for part in line.split("...")) + "$")


def output_matches(expected, actual):
    """Whether the actual lines are the expected ones, with "..." as described above."""
    def match(e, a):
        if e == len(expected):
            return a == len(actual)
        if expected[e] == "...":
            return any(match(e + 1, rest) for rest in range(a, len(actual) + 1))
        return a < len(actual) and line_pattern(expected[e]).match(actual[a]) is not None \
            and match(e + 1, a + 1)
    return match(0, 0)


def transcript(body):
    """(command, expected output lines) of a block of "$ " commands; None for a script."""
    lines = body.rstrip("\n").split("\n")
    if not lines or not lines[0].startswith("$ "):
        return None
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


def port_is_free(port):
    with socket.socket() as probe:
        try:
            probe.bind(("", port))
        except OSError:
            return False
        return True


class ScratchPorts:
    """The ports the scratch folder's programs take in place of the README's defaults.

    Free ports below 32768 (the kernel hands out ports from 32768 up to outgoing
    connections). They are set in [SysOption] of build/bin/Option.ini only while a block runs,
    so that every block finds the files a reader would find, and the README's texts are
    compared as the scratch folder prints them: its ports, and the ports' keys listed by
    --check as coming from the file.
    """

    FIRST, END = 20000, 32768

    def __init__(self, ports=None):
        if ports is None:
            ports, candidates = {}, random.Random(os.getpid()).sample(
                range(self.FIRST, self.END), self.END - self.FIRST)
            for mode in PORTS:
                ports[mode] = next(p for p in candidates
                                   if p not in ports.values() and port_is_free(p))
        self.ports = ports

    def arguments(self):
        return [f"{mode}={port}" for mode, port in self.ports.items()]

    @classmethod
    def from_arguments(cls, arguments):
        return cls({mode: int(port) for mode, port in (a.split("=") for a in arguments)})

    def _lines(self):
        return [f"{PORT_KEYS[mode]}={port}\r\n" for mode, port in self.ports.items()]

    def _section(self):
        return "[SysOption]\r\n" + "".join(self._lines())

    def set_in(self, option_ini):
        """Adds the port keys to option_ini (created when missing)."""
        text = ""
        if os.path.exists(option_ini):
            with open(option_ini, encoding="latin-1", newline="") as file:
                text = file.read()
        header = re.search(r"^\[SysOption\][ \t]*\r?\n", text, re.M | re.I)
        if header:
            text = text[:header.end()] + "".join(self._lines()) + text[header.end():]
        else:
            if text and not text.endswith("\n"):
                text += "\r\n"
            text += self._section()
        with open(option_ini, "w", encoding="latin-1", newline="") as file:
            file.write(text)

    def take_out_of(self, option_ini):
        """Undoes set_in: the file as it was (none when set_in created it)."""
        if not os.path.exists(option_ini):
            return
        with open(option_ini, encoding="latin-1", newline="") as file:
            text = file.read()
        if text.endswith(self._section()):
            text = text[:-len(self._section())]
        else:
            for line in self._lines():
                text = text.replace(line, "", 1)
        if text:
            with open(option_ini, "w", encoding="latin-1", newline="") as file:
                file.write(text)
        else:
            os.remove(option_ini)

    def run_sh(self, script, test_script):
        """The scratch copy of scripts/run.sh: the ports set right before the server starts."""
        start = re.compile(r'^(?P<indent>[ \t]*)exec "\$bin/VorskPolice"', re.M)
        if not start.search(script):
            sys.exit('FAIL: scripts/run.sh no longer starts the server with exec "$bin/VorskPolice"')
        hook = (f"python3 '{test_script}' --set-ports \"$bin/Option.ini\" "
                + " ".join(self.arguments()))
        return start.sub(lambda m: m.group("indent") + hook + "\n" + m.group(0), script)

    def text(self, readme_text):
        """A command or output line of the README as the scratch folder runs or prints it."""
        for mode, port in self.ports.items():
            readme_text = re.sub(rf"\b{PORTS[mode]}\b", str(port), readme_text)
            readme_text = re.sub(rf"^(SysOption\s+{PORT_KEYS[mode]}\s.*?)(default: .*)$",
                                 r"\1file", readme_text)
        return readme_text


def port_accepts(port):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Server:
    """scripts/run.sh in the scratch folder, as `make run MODE=...` runs it after the build."""

    def __init__(self, scratch, mode, environment, ports):
        self.mode = mode
        self.port = ports.ports[mode]
        if port_accepts(self.port):
            sys.exit(f"FAIL: port {self.port}, found free, is in use already")
        self.log = open(os.path.join(scratch, f"run-{mode}.out"), "w+b")
        self.process = subprocess.Popen(["bash", "scripts/run.sh"], cwd=scratch,
                                        env=dict(environment, MODE=mode),
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not port_accepts(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                sys.exit(f"FAIL: make run MODE={mode} did not start:\n{self.output()}")
            time.sleep(0.1)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def main():
    if sys.argv[1] == "--set-ports":
        ScratchPorts.from_arguments(sys.argv[3:]).set_in(sys.argv[2])
        return
    source, bin_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    runnable = blocks(readme)
    if not runnable:
        sys.exit("FAIL: the README marks no block as runnable")

    scratch = tempfile.mkdtemp(prefix="vorsk-readme-")
    failures = 0
    try:
        os.makedirs(os.path.join(scratch, "build", "bin"))
        for name in BIN_FILES:
            shutil.copy2(os.path.join(bin_dir, name), os.path.join(scratch, "build", "bin", name))
        for name in SOURCE_FILES:
            os.makedirs(os.path.dirname(os.path.join(scratch, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(scratch, name))
        ports = ScratchPorts()
        run_sh = os.path.join(scratch, "scripts", "run.sh")
        with open(run_sh, encoding="utf-8") as file:
            script = ports.run_sh(file.read(), os.path.abspath(__file__))
        with open(run_sh, "w", encoding="utf-8") as file:
            file.write(script)
        option_ini = os.path.join(scratch, "build", "bin", "Option.ini")
        # A reader's terminal without a desktop: make run serves headless.
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment["LC_ALL"] = "C.UTF-8"

        for number, (mode, body) in enumerate(runnable, 1):
            where = f"block {number}" + (f" (while make run MODE={mode} runs)" if mode else "")
            server = Server(scratch, mode, environment, ports) if mode else None
            if not server:
                ports.set_in(option_ini)
            try:
                steps = transcript(body)
                if steps is None:
                    done = subprocess.run(["bash", "-euo", "pipefail", "-c", ports.text(body)],
                                          cwd=scratch,
                                          env=environment, capture_output=True, text=True)
                    if done.returncode != 0:
                        failures += 1
                        print(f"FAIL: {where} exited {done.returncode}:\n{body}\n"
                              f"{done.stdout}{done.stderr}")
                    continue
                for command, expected in steps:
                    command = ports.text(command)
                    expected = [ports.text(line) for line in expected]
                    done = subprocess.run(["bash", "-c", command], cwd=scratch, env=environment,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    actual = done.stdout.decode("utf-8", "replace").rstrip("\n").split("\n")
                    if actual == [""]:
                        actual = []
                    if not output_matches(expected, actual):
                        failures += 1
                        print(f"FAIL: {where}: $ {command}\n--- the README shows:\n"
                              + "\n".join(expected) + "\n--- the program printed:\n"
                              + "\n".join(actual))
            finally:
                if server:
                    status = server.stop()
                    if status != 0:
                        failures += 1
                        print(f"FAIL: {where}: the server ended with {status}:\n{server.output()}")
                ports.take_out_of(option_ini)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if failures:
        sys.exit(f"{failures} failure(s)")
    print(f"README: {len(runnable)} runnable blocks as shown")


if __name__ == "__main__":
    main()
