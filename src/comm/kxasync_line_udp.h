#pragma once
#include "comm/kxasync_line_network.h"

// A UDP line: a client bound to a port of the system's choice that takes datagrams from its
// server only, or a server bound to the device name's address that answers whoever asked last.
// Datagrams from other senders are dropped by the socket and logged here, once per run.
class TUDPLine : public TNetworkLine {
public:
    TUDPLine(TComThread& thread, bool server);

    int Receive(void* buffer, int count, int timeOut) override;
    int ReadDatagram(void* buffer, int capacity, int timeOut) override;

protected:
    bool Establish(QString& errorDesc) override;

private:
    // Logs the datagrams the socket dropped as not from its peer: the first of a run with its
    // sender, and at the end of the run how many there were.
    void NoteForeignDatagrams();

    TUDPBlockSocket& FUDPSocket;
    const bool FServer;
    std::uint64_t FForeignSeen = 0;
    std::uint64_t FForeignRun = 0;
};
