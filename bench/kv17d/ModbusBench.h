// ModbusBench: kv17d's Modbus TCP figures (kv17d-bench --modbus). The time
// from a state report's byte leaving the simulator to the new state read over
// Modbus by a client polling back to back; the answer time with 1 and with 50
// clients each polling every 10 ms (p50, p99, worst), every answer checked
// against the module's state, with kv17d's CPU and memory meanwhile.
#pragma once

int runModbusBench(bool quick);
