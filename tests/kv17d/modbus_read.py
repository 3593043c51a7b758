#!/usr/bin/env python3
# Reads kv17d over Modbus TCP with pymodbus, an independent client, and prints
# one JSON line: {"values": [...]} or {"exception": CODE} or {"error": TEXT}.
# Usage: modbus_read.py PORT discrete|registers ADDRESS COUNT [UNIT] [HOST]
import json
import sys

from pymodbus.client import ModbusTcpClient

port, table, address, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
unit = int(sys.argv[5]) if len(sys.argv) > 5 else 0
host = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
client = ModbusTcpClient(host, port=port, timeout=5, retries=0)
if not client.connect():
    print(json.dumps({"error": "no connection"}))
    sys.exit(0)
try:
    if table == "discrete":
        reply = client.read_discrete_inputs(address, count, slave=unit)
    else:
        reply = client.read_input_registers(address, count, slave=unit)
    if reply.isError():
        code = getattr(reply, "exception_code", None)
        print(json.dumps({"exception": code} if code is not None else {"error": str(reply)}))
    elif table == "discrete":
        print(json.dumps({"values": [int(bit) for bit in reply.bits[:count]]}))
    else:
        print(json.dumps({"values": list(reply.registers)}))
except Exception as error:  # noqa: BLE001 - the test prints what went wrong
    print(json.dumps({"error": str(error)}))
finally:
    client.close()
