#pragma once
#include "CpuTime.h"
#include "Rates.h"

// The limit of the machine: a client and a server over plain sockets exchanging a 14-byte request
// and a 255-byte answer, one in flight. With a hand-over, every answer is also copied on the main
// thread while the worker waits, the limit of any design that reports every answer there: through
// Qt's blocking queued call, or through the program's own Synchronize.
enum class THandOver { None, Qt, Synchronize };
TRates MeasureBareLoop(bool udp, THandOver handOver, const char* address, const TTiming& timing);

// Processor time of this process per answer for a bare client that sends the master's read frame
// to the bare responder (a child process answering after delayMs), with or without the hand-over
// of every answer: what the hand-over alone costs a plant's line.
TCpuPerAnswer MeasureBareCpu(bool udp, THandOver handOver, const char* address, int delayMs, double seconds);
