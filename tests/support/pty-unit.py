#!/usr/bin/python3
"""Modbus RTU units on the master side of a pseudo-terminal of their own,
written apart from the project's line code (their own framing and CRC).
The program under test opens the other side, whose path goes to PATH_FILE.

The master side of a pty reads the termios the other side set: the speed
and the stop bits (Linux clears PARENB on a pty, so parity cannot be seen).
These units hear only at their own speed and stop bits, as a UART at
another rate hears only garbage: at any other setting what arrives is
dropped, unanswered. The settings a request arrived with are logged.

Every register holds its own address. Reads (function 3) are answered; any
other function gets exception 1.

Usage: pty-unit.py PATH_FILE LOG_FILE [--units 1,3] [--baud 19200] [--stop-bits 1]

The log has a line per request: the monotonic time in ms, "heard" or
"deaf", the speed and stop bits the other side set, the unit, the function,
the first register and the count; and one per reply: the time, "reply",
the unit.
"""
import argparse
import os
import select
import struct
import termios
import time
import tty

SPEEDS = {getattr(termios, f"B{rate}"): rate
          for rate in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(frame):
    return frame + struct.pack("<H", crc16(frame))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path_file")
    parser.add_argument("log")
    parser.add_argument("--units", default="1")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--stop-bits", type=int, default=1)
    args = parser.parse_args()
    units = {int(u) for u in args.units.split(",")}

    master, slave = os.openpty()
    tty.setraw(slave)
    # The slave stays open here too, so that the master never reads EIO
    # between the program's opens.
    with open(args.path_file + ".part", "w") as out:
        out.write(os.ttyname(slave))
    os.rename(args.path_file + ".part", args.path_file)
    log = open(args.log, "a", buffering=1)
    got = b""
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            got += os.read(master, 512)
        except OSError:
            continue
        cflag, ispeed = termios.tcgetattr(master)[2], termios.tcgetattr(master)[4]
        speed = SPEEDS.get(ispeed, 0)
        stop_bits = 2 if cflag & termios.CSTOPB else 1
        heard = speed == args.baud and stop_bits == args.stop_bits
        # Requests of functions 3 and 6 are 8 bytes; a frame that fails its
        # CRC loses its first byte and is looked for again.
        while len(got) >= 8:
            frame = got[:8]
            if crc16(frame[:6]) != struct.unpack("<H", frame[6:])[0]:
                got = got[1:]
                continue
            got = got[8:]
            unit, function, start, count = struct.unpack(">BBHH", frame[:6])
            now = time.monotonic() * 1000
            log.write(f"{now:.3f} {'heard' if heard else 'deaf'} {speed} {stop_bits} "
                      f"{unit} {function} {start} {count}\n")
            if not heard or unit not in units:
                continue
            if function == 3 and 1 <= count <= 125:
                words = [(start + i) & 0xFFFF for i in range(count)]
                reply = with_crc(struct.pack(">BBB", unit, 3, 2 * count) +
                                 struct.pack(f">{count}H", *words))
            else:
                reply = with_crc(struct.pack(">BBB", unit, function | 0x80, 1))
            log.write(f"{time.monotonic() * 1000:.3f} reply {unit}\n")
            os.write(master, reply)
        if not heard:
            got = b""


if __name__ == "__main__":
    main()
