#!/usr/bin/python3
"""A Modbus RTU unit served by pymodbus (Debian's python3-pymodbus, a stack
this project did not write) whose every register holds its own address, and
whose reads covering one register are answered only after a delay. The
server handles one request at a time: a request that arrives while it waits
is answered after the slow reply, as a real unit does.

Usage: slow-unit.py DEVICE SLOW_ADDRESS DELAY_SECONDS
"""
import sys
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

device, slow, delay = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])


class SlowBlock(ModbusSequentialDataBlock):
    def getValues(self, address, count=1):
        if address <= slow < address + count:
            time.sleep(delay)  # blocks the server: the next request waits behind
        return super().getValues(address, count)


registers = SlowBlock(0, list(range(4000)))
unit = ModbusSlaveContext(hr=registers, zero_mode=True)
StartSerialServer(context=ModbusServerContext(slaves={1: unit}, single=False),
                  framer=ModbusRtuFramer, port=device, baudrate=9600)
