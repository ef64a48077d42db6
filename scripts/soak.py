#!/usr/bin/env python3
"""make soak: a bounded load and fault run against the real VorskPolice --headless.

The release programs from build/bin run in a fresh folder in memory (/dev/shm when there is
one) with the simulated reader, on a free port below 32768 on 127.0.0.1. Phases:

  load       pms-load: EXCHANGES exchanges (100,000) at concurrency 32
  slow       200 silent connections and 200 clients that send one byte every 20 ms, while
             normal exchanges go on; every client must be answered
  framing    random framing (cut-off requests, resets, oversize, pieces, bytes after the
             NUL), with a normal exchange after every 50 probes that must be answered
  stop       SIGTERM while 32 clients exchange; the program must end with status 0 within
             the stop limit

Prints what was sent and answered per phase and the server's descriptors, threads and
resident memory before, during and after. Every phase is bounded in count and in time.
Exit status 0 when nothing failed. SOAK_BIN names another folder of built programs (for
example build-test/bin, the sanitizer build), SOAK_EXCHANGES another count for the load.
"""

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("SOAK_BIN", os.path.join(ROOT, "build", "bin"))
EXCHANGES = int(os.environ.get("SOAK_EXCHANGES", "100000"))
REQUEST = b"<PoliceRequest/>\0"
PHASE_LIMIT = 600  # seconds; no phase runs longer

failures = []


def fail(message):
    failures.append(message)
    print("FAILED: " + message, flush=True)


def free_port():
    for _ in range(200):
        port = random.randint(10000, 32767)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    raise SystemExit("no free port below 32768")


def counts(pid):
    try:
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        status = open(f"/proc/{pid}/status").read().splitlines()
        fields = dict(line.split(":", 1) for line in status if ":" in line)
        threads = int(fields["Threads"].strip())
        rss_kb = int(fields["VmRSS"].split()[0])
        return fds, threads, rss_kb
    except (OSError, KeyError, ValueError):
        return None


def report(label, pid):
    c = counts(pid)
    if c is None:
        print(f"  {label:<28} (not running)", flush=True)
    else:
        print(f"  {label:<28} descriptors {c[0]:>5}  threads {c[1]:>4}  memory {c[2] / 1024:7.1f} MiB",
              flush=True)
    return c


def exchange(port, payload=REQUEST, timeout=60.0, pieces=None, pause=0.0):
    """One exchange; the bytes received up to the close (b"" when none)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        if pieces:
            for piece in pieces:
                s.sendall(piece)
                if pause:
                    time.sleep(pause)
        else:
            s.sendall(payload)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def answered(data):
    return data.startswith(b"<PoliceResponse>") and data.endswith(b"</PoliceResponse>\0")


def run_clients(count, work, deadline):
    """Runs work(i) on `count` threads; returns how many returned True."""
    results = [False] * count

    def run(i):
        try:
            results[i] = work(i)
        except OSError:
            results[i] = False

    threads = [threading.Thread(target=run, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    return sum(results)


def phase_load(port, pid):
    print(f"load: {EXCHANGES} exchanges at concurrency 32", flush=True)
    load = subprocess.Popen([os.path.join(BIN, "pms-load"), "127.0.0.1", str(port), "--requests",
                             str(EXCHANGES), "--concurrency", "32", "--timeout", "60"],
                            stdout=subprocess.PIPE, text=True)
    start = time.monotonic()
    next_report = start + 5
    while load.poll() is None and time.monotonic() - start < PHASE_LIMIT:
        time.sleep(0.2)
        if time.monotonic() >= next_report:
            report(f"during load ({time.monotonic() - start:.0f} s)", pid)
            next_report += 15
    if load.poll() is None:
        load.kill()
        fail("load did not finish within the phase limit")
    out = load.stdout.read()
    answered_count = failed = 0
    for line in out.splitlines():
        if line.startswith("answered"):
            answered_count = int(line.split()[1])
        if line.startswith("failed"):
            failed = int(line.split()[1])
        if line.startswith(("rate", "latency", "elapsed")):
            print("  " + line)
    print(f"  sent {EXCHANGES}  answered {answered_count}  failed {failed}", flush=True)
    if failed or answered_count != EXCHANGES:
        fail(f"load: {failed} failed, {answered_count} of {EXCHANGES} answered")


def phase_slow(port, pid):
    print("slow: 200 silent connections, 200 clients sending one byte every 20 ms, "
          "1000 normal exchanges beside them", flush=True)
    deadline = time.monotonic() + PHASE_LIMIT
    silent = []
    for _ in range(200):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        silent.append(s)
    slow_result = {}

    def slow_client(i):
        data = exchange(port, pieces=[bytes([b]) for b in REQUEST], pause=0.02, timeout=120)
        return answered(data)

    slow_thread = threading.Thread(
        target=lambda: slow_result.setdefault("n", run_clients(200, slow_client, deadline)),
        daemon=True)
    slow_thread.start()
    time.sleep(0.5)
    report("during slow clients", pid)
    normal = run_clients(8, lambda i: all(answered(exchange(port)) for _ in range(125)), deadline)
    slow_thread.join(max(0.0, deadline - time.monotonic()))
    report("slow clients done, silent open", pid)
    for s in silent:
        s.close()
    slow = slow_result.get("n", 0)
    print(f"  normal: sent 1000  answered {normal * 125 if normal == 8 else '<1000'}", flush=True)
    print(f"  slow:   sent 200   answered {slow}", flush=True)
    if normal != 8:
        fail("slow: normal exchanges failed beside slow clients")
    if slow != 200:
        fail(f"slow: {200 - slow} slow clients not answered")


def phase_framing(port, pid, probes=5000):
    print(f"framing: {probes} random probes, a normal exchange after every 50", flush=True)
    rng = random.Random(13)
    deadline = time.monotonic() + PHASE_LIMIT
    sent = checks = checked_ok = 0
    kinds = {}
    for i in range(probes):
        if time.monotonic() > deadline:
            fail("framing: phase limit reached")
            break
        kind = rng.choice(["cut", "reset", "oversize", "pieces", "after-nul", "garbage"])
        kinds[kind] = kinds.get(kind, 0) + 1
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            if kind == "cut":
                s.sendall(REQUEST[: rng.randrange(len(REQUEST) - 1)])
                s.close()
            elif kind == "reset":
                s.sendall(REQUEST[: rng.randrange(len(REQUEST))])
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
                s.close()
            elif kind == "oversize":
                s.sendall(b"a" * (16385 + rng.randrange(100)))
                s.shutdown(socket.SHUT_WR)
                data = s.recv(16)
                if data:
                    fail("framing: an oversize request was answered")
                s.close()
            elif kind in ("pieces", "after-nul"):
                payload = REQUEST + (bytes(rng.randrange(256) for _ in range(rng.randrange(64)))
                                     if kind == "after-nul" else b"")
                cuts = sorted(rng.sample(range(1, len(payload)), min(4, len(payload) - 1)))
                last = 0
                for cut in cuts + [len(payload)]:
                    s.sendall(payload[last:cut])
                    last = cut
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                if not answered(data):
                    fail(f"framing: a {kind} request was not answered")
                s.close()
            else:
                s.sendall(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 512))))
                s.close()
            sent += 1
        except OSError:
            sent += 1  # the server may close first; only the probes below must succeed
        if i % 50 == 49:
            checks += 1
            try:
                if answered(exchange(port, timeout=30)):
                    checked_ok += 1
            except OSError:
                pass
    report("after framing", pid)
    print(f"  probes {sent} ({', '.join(f'{k} {v}' for k, v in sorted(kinds.items()))})")
    print(f"  normal: sent {checks}  answered {checked_ok}", flush=True)
    if checked_ok != checks:
        fail(f"framing: {checks - checked_ok} normal exchanges between probes not answered")


def phase_stop(port, server):
    print("stop: SIGTERM while 32 clients exchange", flush=True)
    stop = threading.Event()
    tally = {"sent": 0, "answered": 0, "empty": 0}
    lock = threading.Lock()

    def client(i):
        while not stop.is_set():
            try:
                data = exchange(port, timeout=30)
            except OSError:
                if stop.is_set():
                    return True
                continue
            with lock:
                tally["sent"] += 1
                tally["answered" if answered(data) else "empty"] += 1
        return True

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(32)]
    for t in threads:
        t.start()
    time.sleep(3)
    began = time.monotonic()
    server.send_signal(signal.SIGTERM)
    try:
        status = server.wait(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        status = None
    took = time.monotonic() - began
    stop.set()
    for t in threads:
        t.join(35)
    print(f"  connections made {tally['sent']}  answered {tally['answered']}  "
          f"closed without an answer {tally['empty']}")
    print(f"  exit status {status} after {took:.2f} s", flush=True)
    if status != 0:
        fail(f"stop: exit status {status}")


def main():
    for program in ("VorskPolice", "libVorsk.so", "pms-load"):
        if not os.path.exists(os.path.join(BIN, program)):
            raise SystemExit(f"soak: {BIN}/{program} is missing; run `make build` first")
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="vorsk-soak-", dir=base)
    try:
        for program in ("VorskPolice", "libVorsk.so"):
            shutil.copy2(os.path.join(BIN, program), folder)
        shutil.copy(os.path.join(ROOT, "platform", "vorsk", "VorskSim.sample.ini"),
                    os.path.join(folder, "VorskSim.ini"))
        port = free_port()
        with open(os.path.join(folder, "Option.ini"), "wb") as f:
            f.write(b"[SysOption]\r\nPolicePortNo=%d\r\n" % port)
        out = open(os.path.join(folder, "stdout.txt"), "wb")
        server = subprocess.Popen([os.path.join(folder, "VorskPolice"), "--headless"],
                                  stdout=out, stderr=subprocess.STDOUT, cwd="/")
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        print(f"VorskPolice pid {server.pid} on 127.0.0.1:{port} in {folder}", flush=True)
        before = report("before", server.pid)
        phase_load(port, server.pid)
        report("after load", server.pid)
        phase_slow(port, server.pid)
        time.sleep(1)
        report("after slow clients", server.pid)
        phase_framing(port, server.pid)
        time.sleep(1)
        after = report("after all phases", server.pid)
        if before and after and (after[0] > before[0] + 2 or after[1] > before[1] + 2):
            fail(f"descriptors or threads grew: {before[:2]} -> {after[:2]}")
        phase_stop(port, server)
        out.close()
        print("server output:\n  " + open(os.path.join(folder, "stdout.txt"), errors="replace")
              .read().strip().replace("\n", "\n  "))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("soak: " + ("passed" if not failures else f"{len(failures)} failures"), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
