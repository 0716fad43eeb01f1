#!/usr/bin/python3
"""A Modbus TCP gateway of the test's own (its own MBAP framing) that serves
one connection at a time, as many serial gateways do: a second connection
is accepted by the kernel but not read until the first one closes. Its one
unit answers reads with every register holding its own address; requests
to any other unit id get the gateway's exception 11.

Usage: one-connection-gateway.py PORT_FILE UNIT
"""
import os
import socket
import struct
import sys

port_file, served = sys.argv[1], int(sys.argv[2])


def serve(connection):
    while True:
        header = connection.recv(7, socket.MSG_WAITALL)
        if len(header) < 7:
            return
        transaction, _, length, unit = struct.unpack(">HHHB", header)
        pdu = connection.recv(length - 1, socket.MSG_WAITALL)
        function = pdu[0]
        if unit != served or function != 3:
            body = bytes([function | 0x80, 11 if unit != served else 1])
        else:
            start, count = struct.unpack(">HH", pdu[1:5])
            body = bytes([3, 2 * count]) + b"".join(
                ((start + i) & 0xFFFF).to_bytes(2, "big") for i in range(count))
        connection.sendall(struct.pack(">HHHB", transaction, 0, len(body) + 1, unit) + body)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
# Written beside and renamed, so that the port file appears whole.
with open(port_file + ".part", "w") as out:
    out.write(str(listener.getsockname()[1]))
os.rename(port_file + ".part", port_file)
while True:
    connection, _ = listener.accept()
    try:
        serve(connection)
    except OSError:
        pass
    connection.close()
