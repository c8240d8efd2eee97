#include "comm/kxasync_line_tcp.h"
#include "comm/kxasync_thread.h"

namespace {

constexpr int AcceptWaitMs = 800;

} // namespace

// ---- TTCPClientLine ----

TTCPClientLine::TTCPClientLine(TComThread& thread) : TNetworkLine(thread, std::make_unique<TTCPBlockSocket>()) {}

bool TTCPClientLine::Establish(QString& errorDesc)
{
    const THostPort address = Address();
    // A peer that does not answer must not hold the worker (and whoever waits for it) longer
    // than the line's time-out.
    FSocket->SetConnectTimeout(Thread().GetTCPTimeOut());
    FSocket->Connect(address.Host, address.Port);
    return Succeeded(*FSocket, errorDesc);
}

// ---- TTCPSocketLine ----

TTCPSocketLine::TTCPSocketLine(TComThread& thread) : TNetworkLine(thread, std::make_unique<TTCPBlockSocket>()) {}

bool TTCPSocketLine::Establish(QString& errorDesc)
{
    AdoptSocket(DeviceSocketHandle(Thread().DeviceName()));
    return Succeeded(*FSocket, errorDesc);
}

void TTCPSocketLine::AfterClose()
{
    Thread().DoLog(QStringLiteral("TCP socket is terminated:") + Thread().DeviceName(), lgConnect);
    Thread().Terminate();
}

// ---- TTCPServerLine ----

TTCPServerLine::TTCPServerLine(TComThread& thread) : TNetworkLine(thread, std::make_unique<TTCPBlockSocket>()) {}

bool TTCPServerLine::Establish(QString& errorDesc)
{
    if (FServerSocket.Socket() == TBlockSocket::InvalidSocket) {
        const THostPort address = Address();
        FServerSocket.Bind(address.Host, address.Port);
        if (FServerSocket.LastError() == 0)
            FServerSocket.Listen();
        if (!Succeeded(FServerSocket, errorDesc)) {
            // Bound afresh at the next attempt instead of staying a socket that never listens.
            FServerSocket.CloseSocket();
            return false;
        }
    }
    // One client at a time; the line is up only once one is there.
    const int client = FServerSocket.Accept(AcceptWaitMs);
    if (client == TBlockSocket::InvalidSocket) {
        Succeeded(FServerSocket, errorDesc);
        return false;
    }
    AdoptSocket(client);
    return Succeeded(*FSocket, errorDesc);
}
