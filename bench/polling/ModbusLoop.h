#pragma once
#include "CpuTime.h"
#include "Rates.h"

// What a user would pick instead: a libmodbus client reading 123 holding registers (246 bytes)
// from a libmodbus server in its own thread, one request in flight. libmodbus has no UDP
// transport, so this is TCP only.
TRates MeasureModbusLoop(const char* address, const TTiming& timing);

// Its processor time per answer (this process, every thread) from a libmodbus server in a child
// process that waits delayMs before each answer.
TCpuPerAnswer MeasureModbusCpu(const char* address, int delayMs, double seconds);
