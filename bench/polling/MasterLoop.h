#pragma once
#include "CpuTime.h"
#include "Rates.h"

// Our master as the program runs it: the EPSNET master thread behind a TkxEPSNETMaster on the main
// thread, with one 246-byte read request in its cyclic list; every answer is handed to the main
// thread, which reads the message tag as the data module does. It polls vocator-plcsim (a child
// process, which also serves the PUB file), or the bare responder on a thread of this process,
// for which the tag list is loaded from the same PUB file directly.
enum class TMasterPeer { Simulator, BareResponder };
TRates MeasureMasterLoop(bool udp, TMasterPeer peer, const char* address, const TTiming& timing);

// Processor time of this process per answer, polled from the bare responder in a child process
// that answers after delayMs.
TCpuPerAnswer MeasureMasterCpu(bool udp, const char* address, int delayMs, double seconds);
