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
bash script and must exit 0. The servers listen on the README's default ports, so the test
runs alone (RUN_SERIAL).
"""
import os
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


def port_accepts(port):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Server:
    """scripts/run.sh in the scratch folder, as `make run MODE=...` runs it after the build."""

    def __init__(self, scratch, mode, environment):
        self.mode = mode
        self.port = PORTS[mode]
        if port_accepts(self.port):
            sys.exit(f"FAIL: port {self.port} is in use on this machine; the README's "
                     "examples need it")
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
        # A reader's terminal without a desktop: make run serves headless.
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        environment["LC_ALL"] = "C.UTF-8"

        for number, (mode, body) in enumerate(runnable, 1):
            where = f"block {number}" + (f" (while make run MODE={mode} runs)" if mode else "")
            server = Server(scratch, mode, environment) if mode else None
            try:
                steps = transcript(body)
                if steps is None:
                    done = subprocess.run(["bash", "-euo", "pipefail", "-c", body], cwd=scratch,
                                          env=environment, capture_output=True, text=True)
                    if done.returncode != 0:
                        failures += 1
                        print(f"FAIL: {where} exited {done.returncode}:\n{body}\n"
                              f"{done.stdout}{done.stderr}")
                    continue
                for command, expected in steps:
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
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if failures:
        sys.exit(f"{failures} failure(s)")
    print(f"README: {len(runnable)} runnable blocks as shown")


if __name__ == "__main__":
    main()
