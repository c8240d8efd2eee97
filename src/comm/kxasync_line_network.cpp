#include "comm/kxasync_line_network.h"
#include "comm/kxasync_thread.h"
#include <QScopeGuard>

namespace {

constexpr int SocketTimeoutMs = 500;
constexpr int SocketClosePauseMs = 1500;

} // namespace

bool TNetworkLine::Succeeded(const TBlockSocket& socket, QString& errorDesc)
{
    if (socket.LastError() == 0)
        return true;
    errorDesc = socket.LastErrorDesc();
    return false;
}

TNetworkLine::TNetworkLine(TComThread& thread, std::unique_ptr<TBlockSocket> socket) : TLineBackend(thread), FSocket(std::move(socket))
{
    // Kept for every socket the line makes or adopts: a close resets the connection at once
    // instead of leaving the peer a half-closed one.
    FSocket->SetLinger(true, 0);
}

QString TNetworkLine::ApplySettings(const DCB&, bool)
{
    FSocket->SetRecvTimeout(SocketTimeoutMs);
    FSocket->SetSendTimeout(SocketTimeoutMs);
    return {};
}

bool TNetworkLine::ConnectAnew()
{
    // The hook of a connection may read and write, which must not connect once more.
    if (FConnecting)
        return false;
    Thread().DoLog(QStringLiteral("Try to TCP connect ") + Thread().DeviceName(), lgConnect);
    FConnecting = true;
    const auto done = qScopeGuard([this] { FConnecting = false; });
    QString errorDesc;
    if (!Establish(errorDesc)) {
        Thread().DoLog(QStringLiteral("TCP: Connect:") + errorDesc, lgErrorLevel1);
        Close();
        return false;
    }
    RunConnectHook();
    // The hook may refuse the connection by closing it (a peer without what the line needs).
    if (FSocket->Socket() == TBlockSocket::InvalidSocket)
        return false;
    LogReconnect();
    return true;
}

void TNetworkLine::Close()
{
    Thread().DoLog(QStringLiteral("TCP Close"), lgDisconnect);
    FSocket->CloseSocket();
    AfterClose();
    PauseUnlessTerminated(SocketClosePauseMs);
}

THostPort TNetworkLine::Address() const { return ParseHostPort(DeviceAddressPart(Thread().DeviceName())); }

void TNetworkLine::AdoptSocket(int handle)
{
    FSocket->SetSocket(handle);
    if (Thread().GetEnableLog() && FSocket->LastError() == 0)
        Thread().DoLog(QStringLiteral("TCP Accep connection:") + FSocket->GetRemoteSinIP() + QStringLiteral(":")
                           + QString::number(FSocket->GetRemoteSinPort()),
                       lgConnect);
}

int TNetworkLine::Receive(void* buffer, int count, int timeOut)
{
    EnsureConnected();
    return FSocket->RecvBufferEx(buffer, count, timeOut);
}

int TNetworkLine::Read(void* buffer, int count, int timeOut)
{
    const int received = TryReadBuf(buffer, count, timeOut);
    RecoverFromRead(received);
    return received;
}

void TNetworkLine::RecoverFromRead(int received)
{
    // A time-out is such an error too: every incomplete read starts the connection afresh.
    if (FSocket->LastError() == 0)
        return;
    Thread().DoLog(QStringLiteral("TCP: Read(%1):%2").arg(received).arg(FSocket->LastErrorDesc()), lgRx);
    Close();
}

int TNetworkLine::Write(const void* buffer, int count, int timeOut)
{
    if (!EnsureConnected())
        return -1;
    FSocket->SetSendTimeout(timeOut);
    const int written = FSocket->SendBuffer(buffer, count);
    if (FSocket->LastError() != 0) {
        Thread().DoLog(QStringLiteral("TCP: Write:") + FSocket->LastErrorDesc(), lgTx);
        Close();
    }
    return written;
}

bool TNetworkLine::Purge()
{
    FSocket->Purge();
    return true;
}
