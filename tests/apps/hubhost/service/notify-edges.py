#!/usr/bin/env python3
"""The notification protocol at its edges, with a socket of the test's own
standing in for the service manager (no systemd needed):
- a manager that stops reading (its queue full, as of a manager busy with
  other work): the pings may be lost, but a stop signal still ends hubhost
  on its own, in bounded time, with status 143;
- WATCHDOG_USEC far out of the usual range, 1 and more than a 64-bit count
  of nanoseconds holds: the pings keep a sane pace instead of a flood.
- a NOTIFY_SOCKET that cannot be reached (none at its path, not a path,
  too long): said once, and the run polls on as without one.
A site of one simulated unit. Every wait is bounded.

Usage: notify-edges.py BUILD_DIR"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
hubhost = os.path.join(build, "hubhost")
work = tempfile.mkdtemp()
results = []


def check(name, ok):
    results.append(ok)
    print(("ok: " if ok else "FAILED: ") + name, flush=True)


with open(os.path.join(work, "site.json"), "w") as f:
    json.dump({"units": [{"name": "s1"}]}, f)


def manager(name):
    path = os.path.join(work, name)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    return path, sock


def start(path, watchdog_usec):
    env = dict(os.environ, NOTIFY_SOCKET=path, WATCHDOG_USEC=watchdog_usec)
    return subprocess.Popen([hubhost, "--site", "site.json", "--interval", "0.2", "pass=0"], env=env,
                            cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ended(run, bound):
    try:
        return run.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        return None


def end(run):
    if run.poll() is None:
        run.kill()
        run.wait()


# A manager that stops reading: its queue filled to the brim by the test.
path, sock = manager("full")
run = start(path, "200000")
ready = False
deadline = time.monotonic() + 20
while not ready and time.monotonic() < deadline:
    sock.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        ready = "READY=1" in sock.recv(4096).decode()
    except socket.timeout:
        break
check("READY=1", ready)
filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
filler.connect(path)
filler.setblocking(False)
try:
    while True:
        filler.send(b"X=1")
except BlockingIOError:
    pass
time.sleep(0.5)  # a ping or two meets the full queue
run.send_signal(signal.SIGTERM)
status = ended(run, 10)
check("SIGTERM ends it while the manager's queue is full (status %s)" % status, status == 143)
end(run)
sock.close()
filler.close()

# WATCHDOG_USEC out of range: the pings within 2 s, counted.
for usec, most in (("1", 400), ("99999999999999999999", 5)):
    path, sock = manager("usec" + usec[:4] + str(len(usec)))
    run = start(path, usec)
    sock.settimeout(0.1)
    pings = 0
    finish = time.monotonic() + 2
    while time.monotonic() < finish:
        try:
            pings += sock.recv(4096) == b"WATCHDOG=1"
        except socket.timeout:
            pass
    run.send_signal(signal.SIGTERM)
    status = ended(run, 10)
    check("WATCHDOG_USEC=%s: %d pings in 2 s, at most %d" % (usec, pings, most), pings <= most)
    check("WATCHDOG_USEC=%s: SIGTERM ends it (status %s)" % (usec, status), status == 143)
    end(run)
    sock.close()

# A socket that cannot be reached: the run goes on, and says why once.
for address in (os.path.join(work, "gone"), "relative", "/" + "x" * 200):
    run = subprocess.run([hubhost, "--site", "site.json", "--interval", "0", "pass=2"],
                         env=dict(os.environ, NOTIFY_SOCKET=address), cwd=work, capture_output=True,
                         text=True, timeout=60)
    told = run.stderr.count("the service manager is not told of this run")
    check("NOTIFY_SOCKET=%s...: polls on (status %d), said %d time(s)" % (address[:24], run.returncode, told),
          run.returncode == 0 and told == 1 and "completed" in run.stdout + run.stderr)

print("notify-edges: %d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
