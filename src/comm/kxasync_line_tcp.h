#pragma once
#include "comm/kxasync_line_network.h"

// A TCP client: connects to the device name's host and port.
class TTCPClientLine : public TNetworkLine {
public:
    explicit TTCPClientLine(TComThread& thread);

protected:
    bool Establish(QString& errorDesc) override;
};

// A connection handed to the thread by its handle ("TCPSOCKET:<handle>"). It cannot be
// established again, so its close ends the thread.
class TTCPSocketLine : public TNetworkLine {
public:
    explicit TTCPSocketLine(TComThread& thread);

protected:
    bool Establish(QString& errorDesc) override;
    void AfterClose() override;
};

// A TCP server that serves one client at a time: it listens on the device name's address and
// the line is up only once a client is there.
class TTCPServerLine : public TNetworkLine {
public:
    explicit TTCPServerLine(TComThread& thread);

protected:
    bool Establish(QString& errorDesc) override;

private:
    TTCPBlockSocket FServerSocket;
};
