#!/usr/bin/python3
"""A Modbus RTU master for the monitor's test, written apart from the
project's line code (its own framing and CRC): it polls a unit with the
poll plan's reads, CYCLES times over, and between the first cycles does
what a master on a real line meets now and then: a request whose CRC it
garbles, a read of a function the unit does not serve (an exception),
a read of an address where no unit is (a timeout); with --other, at the
end, a few reads of another unit (whose replies a test may follow with
noise). Each request waits
for its reply up to a timeout; one unanswered is sent once more. It keeps
the line's silence after each reply, as a master does.

The log has one JSON line per request as sent: unit, function, register,
count and what came back ("reply", "exception", "crc", "timeout"), or "garbled"
for the request sent with a bad CRC.

Usage: monitor-master.py DEVICE LOG [--unit 1] [--cycles 3] [--other 2]
"""
import argparse
import json
import os
import select
import struct
import termios
import time
import tty

# The plug-in's poll plan: the 31 reads of a pass, in order.
POLL_PLAN = [(2100, 20), (2130, 4), (2139, 9), (2142, 1), (2145, 3), (2152, 5), (2173, 2),
             (2180, 3), (2206, 7), (2217, 1), (2226, 2), (2500, 5), (2505, 9), (2515, 1),
             (2516, 3), (2530, 2), (2532, 4), (2537, 2), (2539, 1), (2540, 1), (2542, 2),
             (2544, 1), (2600, 1), (2603, 1), (2604, 1), (2974, 2), (3000, 1), (3001, 2),
             (3052, 1), (3064, 4), (3184, 4)]
TIMEOUT = 0.3       # seconds a reply is waited for
SILENCE = 0.005     # after a reply, before the next request (above 3.5 characters at 9600)


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(frame):
    return frame + struct.pack("<H", crc16(frame))


class Master:
    def __init__(self, device, log):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.log = log

    def reply(self, unit, function, expected):
        """Waits for a frame of `unit` answering `function`: its outcome."""
        got = b""
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                # A whole frame of the unit came, but its CRC did not hold.
                whole = len(got) >= expected and got[0] == unit and got[1] == function
                return "crc" if whole else "timeout"
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                got += os.read(self.fd, 256)
            if len(got) >= 5 and got[0] == unit and got[1] == function | 0x80:
                if crc16(got[:3]) == struct.unpack("<H", got[3:5])[0]:
                    return "exception"
            if len(got) >= expected and got[0] == unit and got[1] == function:
                if crc16(got[:expected - 2]) == struct.unpack("<H", got[expected - 2:expected])[0]:
                    return "reply"

    def ask(self, unit, function, register, count, garble=False, retry=True):
        frame = with_crc(struct.pack(">BBHH", unit, function, register, count))
        if garble:
            frame = frame[:-1] + bytes([frame[-1] ^ 0xFF])
        os.write(self.fd, frame)
        outcome = "garbled" if garble else self.reply(unit, function, 5 + 2 * count)
        if garble:
            # The unit drops it: a master hears nothing either.
            self.reply(unit, function, 5 + 2 * count)
        self.log.write(json.dumps({"unit": unit, "function": function, "register": register,
                                   "count": count, "outcome": outcome}) + "\n")
        time.sleep(SILENCE)
        if outcome == "timeout" and retry:
            self.ask(unit, function, register, count, retry=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("log")
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--cycles", type=int, default=3)
    parser.add_argument("--other", type=int)
    args = parser.parse_args()
    with open(args.log, "w", buffering=1) as log:
        master = Master(args.device, log)
        for cycle in range(args.cycles):
            for register, count in POLL_PLAN:
                master.ask(args.unit, 3, register, count)
            if cycle == 0:
                master.ask(args.unit, 3, 2100, 1, garble=True)
                master.ask(args.unit, 4, 2100, 1)
                master.ask(9, 3, 2100, 1, retry=False)
        # Last: a unit that hears only requests to it may take the other
        # unit's replies for the start of a request, and miss the next one.
        for _ in range(3 if args.other else 0):
            master.ask(args.other, 3, 2100, 1, retry=False)


if __name__ == "__main__":
    main()
