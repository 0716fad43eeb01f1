#!/usr/bin/env python3
"""hubhost under a service manager stood in for by this test: a datagram
socket of its own in NOTIFY_SOCKET, WATCHDOG_USEC in the environment (no
systemd needed). A site of two lines: READY=1 with the status, pings while a
gateway keeps its connect hanging within the line's bound, the lost unit in
STATUS=, STOPPING=1 on SIGTERM. Then a line's thread held in a write with no
bound (standard output a pipe nobody reads): the pings stop, a stop signal is still
told with STOPPING=1, and a second one ends the run. Last, a history whose
records the long-term tier does not hold yet: its build, in steps, tells
EXTEND_TIMEOUT_USEC= and STATUS= with its progress before READY=1. Every
wait is bounded.

Usage: notify.py BUILD_DIR MODBUS_PEER"""
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

build, peer = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
hubhost = os.path.join(build, "hubhost")
work = tempfile.mkdtemp()
results = []


def check(name, ok):
    results.append(ok)
    print(("ok: " if ok else "FAILED: ") + name, flush=True)


class Manager:
    """The socket hubhost notifies, and every datagram it got, in order."""

    def __init__(self, name):
        self.path = os.path.join(work, name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.got = []  # (time, fields)

    def read_until(self, wanted, bound):
        """Datagrams until one satisfies `wanted` or `bound` seconds pass."""
        end = time.monotonic() + bound
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = self.sock.recv(4096).decode()
            except socket.timeout:
                break
            fields = dict(line.split("=", 1) for line in data.split("\n") if "=" in line)
            self.got.append((time.monotonic(), fields))
            if wanted(fields):
                return fields
        return None

    def count(self, name):
        return sum(1 for _, f in self.got if name in f)


def run(site, manager, watchdog_usec, options=(), **popen):
    env = dict(os.environ, NOTIFY_SOCKET=manager.path, WATCHDOG_USEC=str(watchdog_usec))
    with open(os.path.join(work, "site.json"), "w") as f:
        json.dump(site, f)
    return subprocess.Popen([hubhost, "--site", os.path.join(work, "site.json"), "--interval", "0",
                             *options, "pass=0"], env=env, cwd=work, **popen)


# A gateway whose listener's queue is full: every connect hangs until the
# line's timeout, a wait within the line's bound.
port_file = os.path.join(work, "port")
full = subprocess.Popen([peer, "--tcp", port_file, "--full"])
for _ in range(50):
    if os.path.exists(port_file) and open(port_file).read().strip():
        break
    time.sleep(0.1)
port = open(port_file).read().strip()

manager = Manager("notify")
site = {"name": "plant", "lines": [
    {"name": "sim", "units": [{"name": "s1"}, {"name": "s2"}]},
    {"name": "gw", "tcp": "127.0.0.1:" + port, "timeout": 2, "retries": 0,
     "units": [{"name": "d1", "unit": 1}]}]}
log = open(os.path.join(work, "run1.txt"), "w")
hub = run(site, manager, 400000, stdout=log, stderr=subprocess.STDOUT)
ready = manager.read_until(lambda f: "READY" in f, 30)
check("READY=1 once polling began", ready is not None and ready["READY"] == "1")
check("with the status: " + str(ready and ready.get("STATUS")),
      ready is not None and ready.get("STATUS", "").startswith("2 lines, 3 units: "))
lost = manager.read_until(lambda f: "(d1)" in f.get("STATUS", ""), 30)
check("STATUS= names the lost unit: " + str(lost and lost["STATUS"]),
      lost is not None and lost["STATUS"] == "2 lines, 3 units: 2 up, 1 lost (d1)")
ready_at = next(t for t, f in manager.got if "READY" in f)
lost_at = manager.got[-1][0]
pings = sum(1 for t, f in manager.got if "WATCHDOG" in f and ready_at <= t <= lost_at)
check("pings while the gateway's connect hung within its bound (%d)" % pings, pings >= 3)
check("every ping is WATCHDOG=1", all(f["WATCHDOG"] == "1" for _, f in manager.got if "WATCHDOG" in f))
hub.send_signal(signal.SIGTERM)
stopping = manager.read_until(lambda f: "STOPPING" in f, 20)
check("STOPPING=1 on SIGTERM", stopping is not None and stopping["STOPPING"] == "1")
try:
    status = hub.wait(20)
except subprocess.TimeoutExpired:
    hub.kill()
    status = None
check("the run ends as SIGTERM ended it (%s)" % status, status == -signal.SIGTERM or status == 143)
full.terminate()
full.wait()

# Standard output a pipe this test never reads: once it is full, the line
# that writes its pass there waits with no bound, and the pings stop.
manager = Manager("notify-stuck")
site = {"name": "plant", "lines": [{"name": "a", "units": [{"name": "a1"}]},
                                   {"name": "b", "units": [{"name": "b1"}]}]}
errors = open(os.path.join(work, "run2.err"), "w")
hub = run(site, manager, 400000, stdout=subprocess.PIPE, stderr=errors)
check("READY=1", manager.read_until(lambda f: "READY" in f, 30) is not None)
check("pings come", manager.read_until(lambda f: "WATCHDOG" in f, 30) is not None)


def silence(seconds, bound):
    """Reads until no ping came for `seconds`, `bound` seconds at most."""
    end = time.monotonic() + bound
    last = time.monotonic()
    while time.monotonic() < end:
        got = manager.read_until(lambda f: "WATCHDOG" in f, min(seconds, end - time.monotonic()))
        if got is None:
            return time.monotonic() - last >= seconds
        last = time.monotonic()
    return False


# Ten ping periods without one; the line's bound is some 7 s.
check("the pings stop for the held line", silence(2.0, 60))
with open(os.path.join(work, "run2.err")) as f:
    told = f.read()
check("and hubhost says why", "a line's thread is held in a wait past its bound" in told)
hub.send_signal(signal.SIGTERM)
stopping = manager.read_until(lambda f: "STOPPING" in f, 20)
check("STOPPING=1 on SIGTERM, the line still held", stopping is not None)
# The held write does not see the first signal (another thread took it);
# a second one ends hubhost at once, as systemd's SIGKILL would.
hub.send_signal(signal.SIGTERM)
try:
    status = hub.wait(20)
except subprocess.TimeoutExpired:
    hub.kill()
    status = None
check("a second SIGTERM ends the run (%s)" % status, status == -signal.SIGTERM)

# A history of 32,768 records of one unit a second apart, ending an hour
# ago, none of them in the tier: 128 real passes, doubled with SQL (as
# scripts/tier-bench.sh does). Its build takes four steps (three of some
# 10,000 records, HistoryStore::kTierStepRecords, and the rest), each told
# after its commit, and the start before any.
site = {"name": "plant", "lines": [{"name": "sim", "units": [{"name": "s1"}]}]}
history = os.path.join(work, "h.db")
with open(os.path.join(work, "site.json"), "w") as f:
    json.dump(site, f)
subprocess.run([hubhost, "--site", os.path.join(work, "site.json"), "--history", history,
                "--interval", "0", "pass=128"], cwd=work, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL, timeout=60, check=True)
records = 128 * 256
start_ms = (int(time.time()) - 3600 - records) * 1000
db = sqlite3.connect(history)
db.executescript("""
  DELETE FROM tier; DELETE FROM tier_unit; DELETE FROM tier_point;
  UPDATE record SET time_ms = %d + (id - 1) * 1000, clock = 0;
  UPDATE segment SET min_time = %d + (first_id - 1) * 1000, max_time = %d + (last_id - 1) * 1000,
                     clock = 0;""" % (start_ms, start_ms, start_ms))
stored = 128
while stored < records:
    db.executescript("""
      INSERT INTO record (id, unit, data_id, time_ms, bytes, form, clock)
        SELECT id + %(n)d, unit, data_id, time_ms + %(n)d * 1000, bytes, form, clock FROM record;
      INSERT INTO segment (first_id, unit, last_id, count, min_time, max_time, clock)
        SELECT first_id + %(n)d, unit, last_id + %(n)d, count, min_time + %(n)d * 1000,
               max_time + %(n)d * 1000, clock FROM segment;""" % {"n": stored})
    stored *= 2
db.commit()
db.close()

manager = Manager("notify-tier")
errors = open(os.path.join(work, "run3.err"), "w")
hub = run(site, manager, 400000, options=["--history", history], stdout=subprocess.DEVNULL,
          stderr=errors)
ready = manager.read_until(lambda f: "READY" in f, 60)
check("READY=1 after the tier's build", ready is not None)
before = [f for t, f in manager.got if "READY" not in f]
told = [f for f in before if "EXTEND_TIMEOUT_USEC" in f]
check("the build told its steps before READY=1 (%d)" % len(told), len(told) >= 4)
check("each with EXTEND_TIMEOUT_USEC= of some seconds and STATUS=",
      all(f["EXTEND_TIMEOUT_USEC"].isdigit() and int(f["EXTEND_TIMEOUT_USEC"]) >= 10000000
          and f.get("STATUS", "").startswith("building the long-term tier: ") for f in told))
check("from the first: " + str(told and told[0].get("STATUS")),
      bool(told) and told[0].get("STATUS") == "building the long-term tier: 0 of %d records" % records)
check("to the last: " + str(told and told[-1].get("STATUS")),
      bool(told) and told[-1].get("STATUS") == "building the long-term tier: %d of %d records" % (records, records))
check("no ping before READY=1", all("WATCHDOG" not in f for f in before))
hub.send_signal(signal.SIGTERM)
try:
    status = hub.wait(20)
except subprocess.TimeoutExpired:
    hub.kill()
    status = None
check("the run ends as SIGTERM ended it (%s)" % status, status == -signal.SIGTERM or status == 143)
with open(os.path.join(work, "run3.err")) as f:
    lines = f.read()
check("and the history says it built the tier",
      "long-term tier built from %d stored records (1 unit)" % records in lines)

print("notify: %d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
