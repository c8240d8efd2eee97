/*
 * Connects a UDP line and reads from it, logging the datagrams its socket drops as not from its
 * peer. A server binds the device name's address. A client binds a local port of the system's
 * choice, connects to the server and locks the peer. Receive and ReadDatagram both compare the
 * socket's running count of dropped datagrams with the last count seen, so a run of drops logs its
 * first sender once and its length when it ends.
 */
#include "comm/kxasync_line_udp.h"
#include "comm/kxasync_thread.h"

// FUDPSocket is a typed view of the base's socket, which this constructor creates as a
// TUDPBlockSocket, so the cast holds.
TUDPLine::TUDPLine(TComThread& thread, bool server)
    : TNetworkLine(thread, std::make_unique<TUDPBlockSocket>()), FUDPSocket(static_cast<TUDPBlockSocket&>(*FSocket)), FServer(server)
{
}

bool TUDPLine::Establish(QString& errorDesc)
{
    const THostPort address = Address();
    if (FServer) {
        FSocket->Bind(address.Host, address.Port);
        return Succeeded(*FSocket, errorDesc);
    }
    // Port 0 lets the system choose the client's local port.
    FSocket->Bind(QStringLiteral("0.0.0.0"), QStringLiteral("0"));
    if (!Succeeded(*FSocket, errorDesc))
        return false;
    FSocket->Connect(address.Host, address.Port);
    // Only the server may answer: another host's datagrams must not take over the line.
    FUDPSocket.SetPeerLocked(true);
    return Succeeded(*FSocket, errorDesc);
}

int TUDPLine::Receive(void* buffer, int count, int timeOut)
{
    const int received = TNetworkLine::Receive(buffer, count, timeOut);
    NoteForeignDatagrams();
    return received;
}

int TUDPLine::ReadDatagram(void* buffer, int capacity, int timeOut)
{
    // The result is not checked here; a failed connect leaves its error to the receive and to
    // RecoverFromRead.
    EnsureConnected();
    const int received = FSocket->RecvDatagram(buffer, capacity, timeOut);
    NoteForeignDatagrams();
    LogReceived(buffer, received);
    RecoverFromRead(received);
    return received;
}

void TUDPLine::NoteForeignDatagrams()
{
    const std::uint64_t count = FUDPSocket.ForeignDatagrams();
    // No new drops since the last check ends a run: a run of more than one is summed up, while a
    // single drop was already logged with its sender.
    if (count == FForeignSeen) {
        if (FForeignRun > 1)
            Thread().DoLog(QStringLiteral("UDP: %1 datagrams from other senders dropped").arg(FForeignRun), lgErrorLevel1);
        FForeignRun = 0;
        return;
    }
    if (FForeignRun == 0)
        Thread().DoLog(QStringLiteral("UDP: datagram from %1 dropped: not from %2:%3")
                           .arg(FUDPSocket.LastForeignSender(), FUDPSocket.GetRemoteSinIP())
                           .arg(FUDPSocket.GetRemoteSinPort()),
                       lgErrorLevel1);
    // Example: seen 5, count now 8, run 0: the sender is logged, the run becomes 3 and seen 8;
    // when the next check finds 8 again, "3 datagrams ... dropped" is logged and the run resets to
    // 0.
    FForeignRun += count - FForeignSeen;
    FForeignSeen = count;
}
