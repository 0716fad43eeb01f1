#!/usr/bin/python3
"""tavik-sim as masters written apart from it meet it: a master of this
test's own (its own MBAP and RTU framing and CRC) over loopback TCP and a
pseudo-terminal pair made by socat, and pymodbus (Debian's python3-pymodbus)
on both. Every wait for a reply is bounded by WAIT and ends as soon as the
reply is in; the only pauses are the line's silences the RTU framing needs
and one request split in two.

Usage: outside-masters.py TAVIK_SIM
"""
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import tty

WAIT = 10.0  # seconds: a bound on a loaded machine, never a measure
BAUD = 9600
CHARACTER = 10 / BAUD  # seconds on the wire, 8N1
# 3.5 characters end an RTU frame; a sleep lasts at least this long.
SILENCE = 3.5 * CHARACTER

sim_path = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp()
os.chdir(work)
processes = []
passed = failed = 0


def check(name, condition):
    global passed, failed
    if condition:
        passed += 1
        print(f"ok: {name}")
    else:
        failed += 1
        print(f"FAILED: {name}")


def until(predicate):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def start_sim(log, *args):
    """tavik-sim with ARGS, once it says it serves; its log's first line."""
    with open(log, "w") as err:
        processes.append(subprocess.Popen([sim_path, *args], stderr=err))
    if not until(lambda: "serving" in open(log).read()):
        return None
    return open(log).readline()


def stop(process):
    process.terminate()
    return process.wait(WAIT)


def stop_sim(name):
    """Ends the last tavik-sim started: a stop signal ends it with status 0
    (a sanitizer's finding would give another)."""
    check(f"{name}: tavik-sim ends on SIGTERM with status 0", stop(processes[-1]) == 0)


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def read_pdu(first, count):
    return struct.pack(">BHH", 3, first, count)


# --- Modbus TCP -------------------------------------------------------------

class TcpMaster:
    def __init__(self, port):
        try:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        except OSError:
            self.sock = None  # not accepted: no request of it is answered
        self.held = b""

    def adu(self, tid, pdu, unit=1, protocol=0, length=None):
        length = len(pdu) + 1 if length is None else length
        return struct.pack(">HHHB", tid, protocol, length, unit) + pdu

    def send(self, *adus):
        if self.sock is None:
            return
        try:
            self.sock.sendall(b"".join(adus))
        except OSError:
            pass  # a connection lost: the reply awaited does not come

    def _take(self, count):
        deadline = time.monotonic() + WAIT
        while len(self.held) < count:
            left = deadline - time.monotonic()
            if self.sock is None or left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            try:
                got = self.sock.recv(4096)
            except ConnectionError:
                return None
            if not got:
                return None
            self.held += got
        taken, self.held = self.held[:count], self.held[count:]
        return taken

    def reply(self):
        """(transaction, unit, pdu) of the next reply; None for none or a close."""
        header = self._take(7)
        if header is None:
            return None
        tid, protocol, length, unit = struct.unpack(">HHHB", header)
        pdu = self._take(length - 1)
        return None if pdu is None or protocol != 0 else (tid, unit, pdu)

    def closed(self):
        """True once the server closes the connection without a reply."""
        if self.sock is None:
            return True
        if not select.select([self.sock], [], [], WAIT)[0]:
            return False
        try:
            return self.sock.recv(1) == b""
        except ConnectionError:
            return True

    def close(self):
        if self.sock is not None:
            self.sock.close()


def exception(function, code):
    return bytes([function | 0x80, code])


def registers(values):
    return bytes([3, 2 * len(values)]) + b"".join(struct.pack(">H", v) for v in values)


RETURN_AIR = read_pdu(2152, 5)
RETURN_AIR_REPLY = registers([245, 450, 180, 600, 302])


def tcp_cases(port):
    """Each case on a connection of its own, so that one's fault does not
    hide the others' result."""
    tid = 100
    master = None

    def connect():
        nonlocal master
        if master is not None:
            master.close()
        master = TcpMaster(port)

    def then_read(name):
        nonlocal tid
        tid += 1
        master.send(master.adu(tid, RETURN_AIR))
        check(f"tcp {name}: the next read on the connection is answered",
              master.reply() == (tid, 1, RETURN_AIR_REPLY))

    # Functions the unit does not serve, with data after the function code.
    unsupported = [
        ("read device identification (fc 43)", bytes([0x2B, 0x0E, 0x01, 0x00])),
        ("diagnostics (fc 8)", bytes([0x08, 0x00, 0x00, 0x12, 0x34])),
        ("fc 0x85", bytes([0x85, 0x00, 0x01])),
        ("fc 0xFF", bytes([0xFF])),
    ]
    for name, pdu in unsupported:
        connect()
        tid += 1
        master.send(master.adu(tid, pdu))
        check(f"tcp {name}: exception 1", master.reply() == (tid, 1, exception(pdu[0], 1)))
        then_read(name)

    # A request in two pieces, 0.7 s apart (longer than any idle wait a
    # reader might give up after).
    connect()
    tid += 1
    whole = master.adu(tid, RETURN_AIR)
    master.send(whole[:5])
    time.sleep(0.7)
    master.send(whole[5:])
    check("tcp split request: answered", master.reply() == (tid, 1, RETURN_AIR_REPLY))
    then_read("split request")

    # Lengths that disagree with the function, each sent together with a
    # read: exception 3, then the read answered; or the bad one dropped and
    # the read's reply the first to come.
    bad_lengths = [
        ("fc 3 with a byte too many", read_pdu(2152, 5) + b"\x00", exception(3, 3)),
        ("fc 3 a byte short", read_pdu(2152, 5)[:4], exception(3, 3)),
        ("fc 6 a byte short", bytes([6, 0x0B, 0xB9, 0x00]), exception(6, 3)),
        ("fc 16 whose byte count is not its data",
         struct.pack(">BHHB", 16, 3001, 1, 2) + b"\x00\x05\x00\x07", exception(16, 3)),
    ]
    for name, pdu, expected in bad_lengths:
        connect()
        master.send(master.adu(tid + 1, pdu), master.adu(tid + 2, RETURN_AIR))
        check(f"tcp {name}: exception 3", master.reply() == (tid + 1, 1, expected))
        check(f"tcp {name}: the read behind it is answered",
              master.reply() == (tid + 2, 1, RETURN_AIR_REPLY))
        tid += 2
    for name, adu in [("length 0", struct.pack(">HHH", 900, 0, 0)),
                      ("length 1 (no function code)", struct.pack(">HHHB", 901, 0, 1, 1))]:
        connect()
        tid += 1
        master.send(adu, master.adu(tid, RETURN_AIR))
        check(f"tcp {name}: dropped, the read behind it the first answered",
              master.reply() == (tid, 1, RETURN_AIR_REPLY))

    # Not Modbus: protocol id 1, then a read: the read's reply comes first,
    # and no late one for the other after it.
    connect()
    master.send(master.adu(902, RETURN_AIR, protocol=1), master.adu(tid + 1, RETURN_AIR))
    check("tcp protocol id 1: not answered, the read behind it is",
          master.reply() == (tid + 1, 1, RETURN_AIR_REPLY))
    tid += 1
    then_read("protocol id 1")

    # An ADU of 299 bytes (Modbus allows 260), a write of 143 registers
    # (its byte count cannot say 286): exception 3, the connection kept.
    connect()
    tid += 1
    values = bytes(286)
    master.send(master.adu(tid, struct.pack(">BHHB", 16, 2100, 143, 255) + values))
    check("tcp oversize ADU (299 bytes): exception 3", master.reply() == (tid, 1, exception(16, 3)))
    then_read("oversize ADU")
    master.close()


def concurrent_clients(port):
    """A client holding an idle connection, with half a request sent, while
    three others write and read back a register each and pymodbus asks for
    the device identification and reads."""
    holder = TcpMaster(port)
    held = holder.adu(1, RETURN_AIR)
    holder.send(held[:6])
    others = [TcpMaster(port) for _ in range(3)]
    for n, (client, register) in enumerate(zip(others, [3000, 3001, 3002])):
        client.send(client.adu(1, struct.pack(">BHH", 6, register, 40 + n)))
    for n, (client, register) in enumerate(zip(others, [3000, 3001, 3002])):
        check(f"tcp client {n + 2} of 4: its write answered while client 1 holds its connection",
              client.reply() == (1, 1, struct.pack(">BHH", 6, register, 40 + n)))
        client.send(client.adu(2, read_pdu(register, 1)))
        check(f"tcp client {n + 2} of 4: reads its own value back",
              client.reply() == (2, 1, registers([40 + n])))
    pymodbus_tcp(port)
    holder.send(held[6:])
    check("tcp client 1 of 4: its request, completed last, is answered",
          holder.reply() == (1, 1, RETURN_AIR_REPLY))
    for client in [holder, *others]:
        client.close()


# Debian 12's pymodbus (3.0.0rc1): the client's calls take `slave=`, request
# objects still `unit=`.
def pymodbus_tcp(port):
    from pymodbus.client import ModbusTcpClient
    from pymodbus.mei_message import ReadDeviceInformationRequest
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=WAIT, retries=0)
    if not client.connect():
        check("pymodbus tcp: connects", False)
        return
    identification = client.execute(ReadDeviceInformationRequest(unit=1))
    check("pymodbus tcp: read device identification gets exception 1",
          identification.isError() and getattr(identification, "exception_code", None) == 1)
    read = client.read_holding_registers(2152, 5, slave=1)
    check("pymodbus tcp: the read after it gets the registers",
          not read.isError() and read.registers == [245, 450, 180, 600, 302])
    client.close()


def connection_bound():
    log = start_sim("sim-bound.log", "--tcp", "127.0.0.1:0", "--max-connections", "2")
    check("tcp --max-connections 2: tavik-sim starts", log is not None)
    if log is None:
        return
    port = int(log.rsplit(":", 1)[1])
    first, second = TcpMaster(port), TcpMaster(port)
    for n, client in enumerate([first, second]):
        client.send(client.adu(1, RETURN_AIR))
        check(f"tcp --max-connections 2: client {n + 1} is answered",
              client.reply() == (1, 1, RETURN_AIR_REPLY))
    third = TcpMaster(port)
    check("tcp --max-connections 2: a third connection is closed at once", third.closed())
    third.close()
    first.close()

    def answered():
        client = TcpMaster(port)
        client.send(client.adu(1, RETURN_AIR))
        got = client.reply()
        client.close()
        return got == (1, 1, RETURN_AIR_REPLY)
    check("tcp --max-connections 2: once one leaves, a new client is answered", until(answered))
    second.close()
    stop_sim("tcp --max-connections 2")


def reconnect_at_once():
    """With room for one client, a client that closes and connects again at
    once, over and over: its old connection, closed, no longer counts, even
    before tavik-sim has read the close."""
    log = start_sim("sim-reconnect.log", "--tcp", "127.0.0.1:0", "--max-connections", "1")
    check("tcp --max-connections 1: tavik-sim starts", log is not None)
    if log is None:
        return
    port = int(log.rsplit(":", 1)[1])
    refused = 0
    for n in range(500):
        client = TcpMaster(port)
        client.send(client.adu(n, RETURN_AIR))
        if client.reply() != (n, 1, RETURN_AIR_REPLY):
            refused += 1
        client.close()
    check("tcp --max-connections 1: a client closing and connecting again at once is answered "
          "500 times out of 500", refused == 0)
    stop_sim("tcp --max-connections 1")


def stop_with_a_client_not_reading():
    """A client that sends requests as fast as it can and never reads a
    reply: once its window is full, tavik-sim's send to it waits. A stop
    signal must still end tavik-sim."""
    log = start_sim("sim-unread.log", "--tcp", "127.0.0.1:0")
    check("tcp client not reading: tavik-sim starts", log is not None)
    if log is None:
        return
    port = int(log.rsplit(":", 1)[1])
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    sock.setblocking(False)
    requests = b"".join(struct.pack(">HHHB", n, 0, 6, 1) + read_pdu(2500, 19) for n in range(1000))
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            sock.send(requests)
        except BlockingIOError:
            # Taken no more: tavik-sim no longer reads this connection.
            if not select.select([], [sock], [], 0.5)[1]:
                break
    processes[-1].terminate()
    try:
        status = processes[-1].wait(WAIT)
    except subprocess.TimeoutExpired:
        status = None
    check("tcp client not reading: tavik-sim ends on SIGTERM with status 0", status == 0)
    sock.close()


# --- Modbus RTU -------------------------------------------------------------

class RtuMaster:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.held = b""

    def send(self, *pieces):
        """Each piece written at once, a frame's silence between pieces."""
        for n, piece in enumerate(pieces):
            if n > 0:
                time.sleep(SILENCE)
            os.write(self.fd, piece)

    def _take(self, count):
        deadline = time.monotonic() + WAIT
        while len(self.held) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            self.held += os.read(self.fd, 512)
        taken, self.held = self.held[:count], self.held[count:]
        return taken

    def reply(self):
        """(address, pdu) of the next reply, framed by its function code; None
        for none or a bad CRC."""
        start = self._take(2)
        if start is None:
            return None
        function = start[1]
        if function & 0x80:
            rest = self._take(1)
        elif function == 3:
            count = self._take(1)
            rest = None if count is None else count + (self._take(count[0]) or b"")
        else:
            rest = self._take(4)
        crc = self._take(2)
        if rest is None or crc is None or crc16(start + rest) != crc:
            return None
        return start[0], start[1:] + rest


def rtu(address, pdu):
    frame = bytes([address]) + pdu
    return frame + crc16(frame)


def rtu_cases(master):
    def then_read(name, address=1):
        master.send(rtu(address, RETURN_AIR))
        check(f"rtu {name}: then a request after a silence of 3.5 characters is answered",
              master.reply() == (address, RETURN_AIR_REPLY))

    # What a line carries that is no request to a unit served here, each
    # followed by a silence and a read: the read is answered, and nothing
    # else comes back first.
    other_traffic = [
        ("a stray byte", b"\x01"),
        ("a partial frame", rtu(1, RETURN_AIR)[:4]),
        ("another unit's reply", rtu(9, registers([42]))),
        ("another unit's exception", rtu(9, exception(3, 2))),
        ("a request to another unit of fc 43", rtu(9, bytes([0x2B, 0x0E, 0x01, 0x00]))),
        ("a request to another unit of fc 8", rtu(9, bytes([0x08, 0x00, 0x00, 0x12, 0x34]))),
    ]
    for name, traffic in other_traffic:
        master.send(traffic, rtu(1, RETURN_AIR))
        check(f"rtu {name}, a silence, then a read: the read is answered",
              master.reply() == (1, RETURN_AIR_REPLY))

    # Functions the unit does not serve: exception 1, before the next request.
    unsupported = [
        ("read device identification (fc 43)", bytes([0x2B, 0x0E, 0x01, 0x00])),
        ("diagnostics (fc 8)", bytes([0x08, 0x00, 0x00, 0x12, 0x34])),
        ("fc 0x80", bytes([0x80])),
        ("fc 0x85", bytes([0x85, 0x00, 0x01])),
    ]
    for name, pdu in unsupported:
        master.send(rtu(2, pdu))
        check(f"rtu {name}: exception 1", master.reply() == (2, exception(pdu[0], 1)))
        then_read(name, 2)
    # One of unknown length and a read in one write, as a late read gathers
    # them: the first ends where its CRC does.
    master.send(rtu(2, unsupported[1][1]) + rtu(2, RETURN_AIR))
    check("rtu diagnostics and a read in one write: exception 1",
          master.reply() == (2, exception(8, 1)))
    check("rtu diagnostics and a read in one write: the read is answered",
          master.reply() == (2, RETURN_AIR_REPLY))

    # Broadcasts: carried out by every unit, answered by none; the first
    # reply after each is the read's.
    master.send(rtu(0, struct.pack(">BHH", 6, 3001, 0x1234)))
    for unit in (1, 2, 3):
        master.send(rtu(unit, read_pdu(3001, 1)))
        check(f"rtu broadcast fc 6: unit {unit} reads the value back, no reply came to the write",
              master.reply() == (unit, registers([0x1234])))
    master.send(rtu(0, struct.pack(">BHHB", 16, 3000, 3, 6) + struct.pack(">HHH", 11, 22, 33)))
    for unit in (1, 2, 3):
        master.send(rtu(unit, read_pdu(3000, 3)))
        check(f"rtu broadcast fc 16: unit {unit} reads the values back, no reply came to the write",
              master.reply() == (unit, registers([11, 22, 33])))

    # A two-wire adapter that echoes hands tavik-sim its own reply back. A
    # write's reply is the write itself: it must not be taken for a new
    # request, or each answer's echo asks for the next and the line never
    # falls quiet. Every reply up to the read's is collected, so that one
    # answer too many does not shift the checks after it.
    write = rtu(1, struct.pack(">BHH", 6, 3001, 0x0104))
    master.send(write)
    echo = master.reply()
    check("rtu echoed reply: the write is answered", echo == (1, write[1:-2]))
    master.send(write, rtu(1, RETURN_AIR))
    answers = []
    while len(answers) < 5 and (not answers or answers[-1] not in (None, (1, RETURN_AIR_REPLY))):
        answers.append(master.reply())
    check("rtu echoed reply: its own reply heard back is not answered, the next read is",
          answers == [(1, RETURN_AIR_REPLY)])


def pymodbus_rtu(path):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.mei_message import ReadDeviceInformationRequest
    client = ModbusSerialClient(path, baudrate=BAUD, timeout=WAIT, retries=0)
    if not client.connect():
        check("pymodbus rtu: opens the line", False)
        return
    identification = client.execute(ReadDeviceInformationRequest(unit=1))
    check("pymodbus rtu: read device identification gets exception 1",
          identification.isError() and getattr(identification, "exception_code", None) == 1)
    read = client.read_holding_registers(2152, 5, slave=1)
    check("pymodbus rtu: the read after it gets the registers",
          not read.isError() and read.registers == [245, 450, 180, 600, 302])
    client.close()


def main():
    log = start_sim("sim-tcp.log", "--tcp", "127.0.0.1:0")
    check("tcp: tavik-sim starts", log is not None)
    if log is not None:
        port = int(log.rsplit(":", 1)[1])
        tcp_cases(port)
        concurrent_clients(port)
        stop_sim("tcp")
    connection_bound()
    reconnect_at_once()
    stop_with_a_client_not_reading()

    with open("socat.log", "w") as err:
        processes.append(subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=ttySim", "pty,raw,echo=0,link=ttyHost"], stderr=err))
    socat = processes[-1]
    check("rtu: the pty pair is up", until(lambda: os.path.exists("ttySim") and os.path.exists("ttyHost")))
    log = start_sim("sim-rtu.log", "--serial", "ttySim", "--baud", str(BAUD), "--slaves", "1-3")
    check("rtu: tavik-sim starts", log is not None)
    if log is not None:
        master = RtuMaster("ttyHost")
        rtu_cases(master)
        os.close(master.fd)
        pymodbus_rtu("ttyHost")
        stop_sim("rtu")
    stop(socat)


try:
    main()
finally:
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()
    subprocess.run(["rm", "-rf", work])
print(f"outside masters: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
