#!/usr/bin/env python3
"""The record store through its failures, under a closed-loop load of "IssueCard" requests.

Three scenarios, each with real VorskPolice --headless --mode doorlock desks in fresh program
folders (the simulated encoder with [Encoder] MemoryOnly=1, both store settings on), only on
127.0.0.1:

  outage    two desks on one PostgreSQL server of the script's own (fsync on), the server
            stopped at once (as in a crash) under load and started again OUTAGE seconds later:
            answers per second before, during and after, the slowest request;
  hang      two desks on that server through a TCP proxy of the script's own that holds every
            byte for HANG seconds: the slowest request, the answers during the hang;
  delivery  one desk on an SQLite Client.mdb of RECORDS old records, with SPOOLED entries left
            in its spool by an earlier run (made by that desk with Client.mdb moved away): the
            time from the start to the listening port, the time until the spool is delivered,
            the slowest live request meanwhile;
  locked    one desk on an SQLite Client.mdb that another program holds an exclusive lock on
            for LOCK (30) seconds under load: the slowest new card and the slowest copy begun
            while it is held.

Every load and every wait is bounded in count and time. With KEEP=1 the scenario's folder
(the desks' folders and logs) is kept and named. Usage:
  bench/shared_store_load.py BIN_FOLDER [SCENARIO...]
"""

import os
import random
import select
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PG_SCRIPT = os.path.join(ROOT, "scripts", "test-postgresql.sh")
CLIENTS = int(os.environ.get("CLIENTS", "8"))
OUTAGE = float(os.environ.get("OUTAGE", "10"))
HANG = float(os.environ.get("HANG", "25"))
RECORDS = int(os.environ.get("RECORDS", "400000"))
SPOOLED = int(os.environ.get("SPOOLED", "5000"))
LOCK = float(os.environ.get("LOCK", "30"))
ROOMS = 500


def free_port():
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


def request(register_id, room, copy):
    return (
        '<DoorRequest type="IssueCard"><RequestID>1</RequestID><RegisterId>%s</RegisterId>'
        "<Building>00</Building><Floor>01</Floor><Room>%s</Room><Guest>Load</Guest>"
        "<Date>2024-03-01</Date><Time>14:00:00</Time><Date>2024-03-03</Date>"
        "<Time>12:00:00</Time><IsCopy>%d</IsCopy></DoorRequest>\0" % (register_id, room, copy)
    ).encode()


def exchange(port, payload, timeout=60.0):
    """One exchange; the answer's bytes (empty when none came)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(payload)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


class Load:
    """Closed-loop clients at each port: every third request a new card, the others copies;
    each answer's end time, wait, whether it came, whether it was a copy and its port and room
    kept, until stop() or max_seconds."""

    def __init__(self, ports, clients=CLIENTS, max_seconds=600):
        self.results = []  # (end time, seconds waited, answered)
        self.lock = threading.Lock()
        self.stopping = False
        self.began = time.monotonic()
        self.threads = []
        for p, port in enumerate(ports):
            for c in range(clients):
                t = threading.Thread(target=self.run, args=(port, p, c, max_seconds), daemon=True)
                t.start()
                self.threads.append(t)

    def run(self, port, p, c, max_seconds):
        i = 0
        while not self.stopping and time.monotonic() - self.began < max_seconds:
            i += 1
            room = str(100 + (c * 7 + i) % ROOMS)
            sent = time.monotonic()
            try:
                answer = exchange(port, request("L%d-%d-%d" % (p, c, i), room, int(i % 3 != 0)))
            except OSError:
                answer = b""
            done = time.monotonic()
            with self.lock:
                self.results.append((done, done - sent, answer.endswith(b"\0"), i % 3 != 0,
                                     (port, room)))

    def answered(self):
        with self.lock:
            return sum(1 for r in self.results if r[2])

    def stop(self):
        self.stopping = True
        for t in self.threads:
            t.join(timeout=120)
        return list(self.results)


def per_second(results, start, end):
    """Answers per second in [start, end) and the slowest wait among them."""
    inside = [r for r in results if start <= r[0] < end and r[2]]
    seconds = max(end - start, 1e-9)
    slowest = max((r[1] for r in inside), default=0.0)
    return len(inside) / seconds, slowest


def series(results, start, end):
    counts = [0] * max(1, int(end - start + 0.999))
    for done, _, ok, *_ in results:
        if ok and start <= done < end:
            counts[int(done - start)] += 1
    return counts


class Proxy:
    """Forwards 127.0.0.1:port to a Unix-domain socket; hold() keeps every byte, forward()
    passes the held bytes on and then every byte again."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.socket()
        self.port = free_port()
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(256)
        self.listener.setblocking(False)
        self.holding = False
        self.stopping = False
        self.pairs = []  # [client, server, to_server bytes, to_client bytes]
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def hold(self):
        self.holding = True

    def forward(self):
        self.holding = False

    def close(self):
        self.stopping = True
        self.thread.join(timeout=10)

    def loop(self):
        while not self.stopping:
            # A pair whose end closed is read no more; it is closed once nothing is held.
            readers = [self.listener] + [s for p in self.pairs if not p[4] for s in p[:2]]
            writers = []
            if not self.holding:
                for p in self.pairs:
                    if p[2]:
                        writers.append(p[1])
                    if p[3]:
                        writers.append(p[0])
            r, w, _ = select.select(readers, writers, [], 0.2)
            if self.listener in r:
                try:
                    client, _ = self.listener.accept()
                    server = socket.socket(socket.AF_UNIX)
                    server.connect(self.target)
                    client.setblocking(False)
                    server.setblocking(False)
                    self.pairs.append([client, server, b"", b"", False])
                except OSError:
                    pass
            for p in list(self.pairs):
                for side, buffer in ((0, 2), (1, 3)):
                    if p[side] in r:
                        try:
                            data = p[side].recv(65536)
                        except OSError:
                            data = b""
                        if data:
                            p[buffer] += data
                        else:
                            p[4] = True
                if self.holding:
                    continue
                for side, buffer in ((1, 2), (0, 3)):
                    if p[buffer] and p[side] in w:
                        try:
                            n = p[side].send(p[buffer])
                            p[buffer] = p[buffer][n:]
                        except OSError:
                            p[4] = True
                            p[2] = p[3] = b""
                if p[4] and not p[2] and not p[3]:
                    for s in p[:2]:
                        s.close()
                    self.pairs.remove(p)


class Desk:
    def __init__(self, bin_folder, root, name, store_section, first_card):
        self.folder = os.path.join(root, name)
        os.makedirs(self.folder)
        for program in ("VorskPolice", "libDoorlockSim.so"):
            shutil.copy(os.path.join(bin_folder, program), self.folder)
        if os.path.exists(os.path.join(bin_folder, "libVorsk.so")):
            shutil.copy(os.path.join(bin_folder, "libVorsk.so"), self.folder)
        with open(os.path.join(self.folder, "DoorlockSim.ini"), "w") as f:
            f.write("[Card]\nNextCardNo=%d\n[Encoder]\nMemoryOnly=1\n" % first_card)
        self.port = free_port()
        with open(os.path.join(self.folder, "Option.ini"), "wb") as f:
            f.write(
                b"[SysOption]\r\nDoorlockPortNo=%d\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n"
                b"SaveDoorlockRecord=1\r\n" % self.port
                + store_section.encode()
            )
        self.process = None

    def run(self, *arguments):
        return subprocess.run([os.path.join(self.folder, "VorskPolice")] + list(arguments),
                              cwd=self.folder, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120).returncode

    def start(self, wait=120):
        """Starts the desk; the seconds until its port accepted."""
        began = time.monotonic()
        self.process = subprocess.Popen(
            [os.path.join(self.folder, "VorskPolice"), "--headless", "--mode", "doorlock",
             "--driver", os.path.join(self.folder, "libDoorlockSim.so")],
            cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while time.monotonic() - began < wait:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return time.monotonic() - began
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("desk %s did not listen" % self.folder)

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None

    def spool(self):
        return os.path.join(self.folder, "IssueCardRecords.spool")

    def spool_lines(self):
        try:
            with open(self.spool(), "rb") as f:
                return f.read().count(b"\n")
        except OSError:
            return 0


def wait_until(condition, bound):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


class Server:
    def __init__(self, root):
        self.state = os.path.join(root, "pg")
        env = dict(os.environ, VORSK_PG_CALLER=str(os.getpid()))
        self.env = env
        subprocess.run(["bash", PG_SCRIPT, "start", self.state, "--durable"], check=True,
                       env=env, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.state, "host")) as f:
            self.host = f.read().strip()
        subprocess.run(["psql", "-qh", self.host, "-U", "vorsk", "-d", "postgres", "-c",
                        "create database vorsk"], check=True)

    def section(self, host=None, port=None):
        text = "[RecordStore]\r\nKind=PostgreSQL\r\nHost=%s\r\n" % (host or self.host)
        if port:
            text += "Port=%d\r\n" % port
        return text + "Database=vorsk\r\nUser=vorsk\r\n"

    def action(self, name):
        subprocess.run(["bash", PG_SCRIPT, name, self.state], check=True, env=self.env,
                       stdout=subprocess.DEVNULL)

    def count(self, sql):
        return subprocess.run(["psql", "-qtAh", self.host, "-U", "vorsk", "-d", "vorsk", "-c", sql],
                              capture_output=True, text=True).stdout.strip()


def two_desks(bin_folder, root, section):
    desks = [Desk(bin_folder, root, "deskA", section, 1000),
             Desk(bin_folder, root, "deskB", section, 5000000)]
    desks[0].run("--create-record-store")
    for desk in desks:
        desk.start()
    return desks


def outage(bin_folder, root):
    server = Server(root)
    desks = two_desks(bin_folder, root, server.section())
    load = Load([d.port for d in desks])
    time.sleep(5)
    halted = time.monotonic()
    server.action("halt")
    time.sleep(OUTAGE)
    server.action("resume")
    resumed = time.monotonic()
    wait_until(lambda: all(not os.path.exists(d.spool()) for d in desks), 120)
    delivered = time.monotonic()
    time.sleep(10)
    end = time.monotonic()
    results = load.stop()
    for d in desks:
        d.stop()
    before, _ = per_second(results, load.began + 1, halted)
    during, _ = per_second(results, halted, resumed)
    after, _ = per_second(results, resumed, end)
    slowest = max((r[1] for r in results if r[2]), default=0)
    unanswered = sum(1 for r in results if not r[2])
    print("outage: answers/s before %.0f, during %.0f, after %.0f; slowest %.2f s; spools "
          "delivered %.1f s after the restart; %d unanswered" %
          (before, during, after, slowest, delivered - resumed, unanswered))
    print("outage: answers per second from the restart: %s" %
          series(results, resumed, min(end, resumed + 20)))
    first, slowest_first = per_second(results, resumed, resumed + 5)
    print("outage: first 5 s after the restart: %.0f answers/s, slowest %.2f s" %
          (first, slowest_first))
    print("outage: stored %s records, %s distinct" %
          (server.count("select count(*) from T_IssueCardRecord"),
           server.count("select count(distinct RegisterId) from T_IssueCardRecord")))
    server.action("stop")


def hang(bin_folder, root):
    server = Server(root)
    proxy = Proxy(os.path.join(server.host, ".s.PGSQL.5432"))
    desks = two_desks(bin_folder, root, server.section("127.0.0.1", proxy.port))
    load = Load([d.port for d in desks])
    time.sleep(5)
    held = time.monotonic()
    proxy.hold()
    time.sleep(HANG)
    proxy.forward()
    released = time.monotonic()
    wait_until(lambda: all(not os.path.exists(d.spool()) for d in desks), 120)
    time.sleep(5)
    results = load.stop()
    for d in desks:
        d.stop()
    proxy.close()
    during, slowest_during = per_second(results, held, released)
    slowest = max((r[1] for r in results if r[2]), default=0)
    print("hang %.0f s: answers/s during %.0f; slowest %.2f s (during the hang %.2f s); "
          "%d unanswered" % (HANG, during, slowest, slowest_during,
                             sum(1 for r in results if not r[2])))
    server.action("stop")


def delivery(bin_folder, root):
    desk = Desk(bin_folder, root, "desk", "", 1000)
    store = os.path.join(desk.folder, "Client.mdb")
    desk.run("--create-record-store")
    with sqlite3.connect(store) as db:
        db.execute(
            "insert into T_IssueCardRecord with recursive n(i) as (select 1 union all select i + 1 "
            "from n where i < ?) select 'Old' || i, i, '0001' || (100 + i % 500), 1, "
            "'2023-01-01 12:00:00.000', '2023-01-01 12:00:00.000', '2023-01-02 12:00:00.000', 0, "
            "'Old', strftime('%Y-%m-%d %H:%M:%f', '2023-01-01', '+' || i || ' seconds') from n",
            (RECORDS,))
    # The spool: this desk under load with Client.mdb moved away, until it holds SPOOLED
    # entries (each issue leaves a record, a new card also its room's start).
    desk.start()
    os.rename(store, store + ".away")
    load = Load([desk.port], clients=4, max_seconds=300)
    wait_until(lambda: desk.spool_lines() >= SPOOLED, 300)
    load.stop()
    desk.stop()
    spooled = desk.spool_lines()
    os.rename(store + ".away", store)
    listening = desk.start()
    began = time.monotonic() - listening
    load = Load([desk.port], clients=4, max_seconds=300)
    wait_until(lambda: not os.path.exists(desk.spool()), 300)
    delivered = time.monotonic()
    results = load.stop()
    desk.stop()
    _, slowest = per_second(results, began, delivered)
    print("delivery: %d spooled entries into %d records: listening after %.2f s, delivered "
          "after %.2f s, slowest live request meanwhile %.3f s (%d answered meanwhile)" %
          (spooled, RECORDS, listening, delivered - began, slowest,
           sum(1 for r in results if r[2] and r[0] < delivered)))


def locked(bin_folder, root):
    desk = Desk(bin_folder, root, "desk", "", 1000)
    store = os.path.join(desk.folder, "Client.mdb")
    desk.run("--create-record-store")
    desk.start()
    load = Load([desk.port], max_seconds=300)
    time.sleep(5)
    # Another program takes the file's write lock and keeps it: a shell, a report, a backup
    # tool that began an exclusive transaction.
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import sqlite3, sys, time\n"
         "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
         "db.execute('begin exclusive')\n"
         "print('locked', flush=True)\n"
         "time.sleep(float(sys.argv[2]))\n"
         "db.execute('rollback')\n", store, str(LOCK)],
        stdout=subprocess.PIPE, text=True)
    holder.stdout.readline()
    taken = time.monotonic()
    holder.wait(timeout=LOCK + 60)
    freed = time.monotonic()
    wait_until(lambda: not os.path.exists(desk.spool()), 120)
    time.sleep(2)
    results = load.stop()
    desk.stop()
    inside = sorted((r for r in results if r[2] and taken <= r[0] - r[1] < freed),
                    key=lambda r: r[0] - r[1])
    cards = [r[1] for r in inside if not r[3]]
    copies = [r[1] for r in inside if r[3]]
    # A copy whose start this desk knows: of a room whose new card it answered under the lock
    # (its start waits in the spool) before the copy was sent.
    answered = {}
    for r in inside:
        if not r[3]:
            answered[r[4]] = min(answered.get(r[4], r[0]), r[0])
    known = [r[1] for r in inside if r[3] and answered.get(r[4], freed) <= r[0] - r[1]]
    print("locked %.0f s: answers/s during %.0f; slowest new card %.2f s, slowest copy %.3f s, "
          "slowest copy of a room whose start this desk knows %.3f s (%d new cards, %d copies, "
          "%d of them known, begun under the lock); %d unanswered" %
          (LOCK, len(inside) / max(freed - taken, 1e-9), max(cards, default=0),
           max(copies, default=0), max(known, default=0), len(cards), len(copies), len(known),
           sum(1 for r in results if not r[2])))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    bin_folder = os.path.abspath(sys.argv[1])
    scenarios = sys.argv[2:] or ["outage", "hang", "delivery", "locked"]
    for scenario in scenarios:
        root = tempfile.mkdtemp(prefix="vorsk-shared-load-")
        try:
            {"outage": outage, "hang": hang, "delivery": delivery,
             "locked": locked}[scenario](bin_folder, root)
        finally:
            subprocess.run(["bash", PG_SCRIPT, "stop", os.path.join(root, "pg")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.environ.get("KEEP"):
                print("kept %s" % root)
            else:
                shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
