/*
 * Holds the defaults shared by the line backends and the factory that picks one for a line kind.
 * The protected helpers forward to the owning TComThread, so a backend reaches the thread's read
 * framing, pauses, connect hook, logging and line record only through them. The base Read goes
 * through the thread's TryReadBuf with no recovery of its own, and the base Handle reports that
 * there is no serial handle.
 */
#include "comm/kxasync_line.h"
#include "comm/kxasync_line_serial.h"
#include "comm/kxasync_line_tcp.h"
#include "comm/kxasync_line_udp.h"
#include "comm/kxasync_thread.h"

TLineBackend::~TLineBackend() = default;

int TLineBackend::Handle() const { return INVALID_HANDLE_VALUE; }

int TLineBackend::Read(void* buffer, int count, int timeOut) { return TryReadBuf(buffer, count, timeOut); }

// A line without datagrams reads none: 0 bytes, the buffer untouched.
int TLineBackend::ReadDatagram(void*, int, int) { return 0; }

int TLineBackend::TryReadBuf(void* buffer, int count, int timeOut) { return FThread.TryReadBuf(buffer, count, timeOut); }

void TLineBackend::PauseUnlessTerminated(int milliseconds) { FThread.PauseUnlessTerminated(milliseconds); }

// Runs the thread's DoTCPConnect; a network line calls it after each new connection.
void TLineBackend::RunConnectHook() { FThread.DoTCPConnect(); }

void TLineBackend::LogReconnect() { FThread.LogReconnect(); }

void TLineBackend::LogReceived(const void* buffer, int count) { FThread.LogReceived(buffer, count); }

DCB& TLineBackend::Record() { return FThread.FComDCB; }

void TLineBackend::SetUpDCB() { FThread.SetUpDCB(); }

std::unique_ptr<TLineBackend> CreateLineBackend(TComThread& thread, TLineKind kind)
{
    switch (kind) {
    case TLineKind::DeferedSerial:
        return std::make_unique<TDeferedSerialLine>(thread);
    case TLineKind::TCPClient:
        return std::make_unique<TTCPClientLine>(thread);
    case TLineKind::TCPServer:
        return std::make_unique<TTCPServerLine>(thread);
    case TLineKind::TCPSocket:
        return std::make_unique<TTCPSocketLine>(thread);
    case TLineKind::UDPClient:
        return std::make_unique<TUDPLine>(thread, false);
    case TLineKind::UDPServer:
        return std::make_unique<TUDPLine>(thread, true);
    case TLineKind::Serial:
        break;
    }
    // Serial, and any value outside the listed kinds, ends up as a plain serial line.
    return std::make_unique<TSerialLine>(thread);
}
