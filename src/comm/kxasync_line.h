#pragma once
#include "comm/kxasync_settings.h"
#include <QString>
#include <memory>

class TBlockSocket;
class TComThread;

// One kind of line under a communication thread: how it is opened, configured, connected, read,
// written, purged and closed, and how it recovers from a failed transfer. The thread picks its
// backend once, from the device name, and calls it instead of asking which kind of line it runs.
// Everything runs on the worker, except Open, which runs while the thread is built, and Handle,
// ApplySettings and ClearRTS, which the thread calls under its SO lock from whichever thread asks
// or changes a setting.
class TLineBackend {
public:
    explicit TLineBackend(TComThread& thread) noexcept : FThread(thread) {}
    virtual ~TLineBackend();
    TLineBackend(const TLineBackend&) = delete;
    TLineBackend& operator=(const TLineBackend&) = delete;

    // Opens what must be open before the worker starts; raises EkxComException when it cannot.
    virtual void Open() {}
    // The serial handle, INVALID_HANDLE_VALUE where there is none.
    virtual int Handle() const;
    // Applies the line record and the DTR level, or a socket's time-outs; the failure text, empty
    // on success and on a port that is not open yet.
    virtual QString ApplySettings(const DCB& dcb, bool dtr) = 0;
    virtual void ClearRTS() {}

    // A network line connects unless it is connected; a serial line never does.
    virtual bool Connect() { return false; }
    virtual void Close() {}

    // The bytes of one read, at most count, without the line's recovery.
    virtual int Receive(void* buffer, int count, int timeOut) = 0;
    // One read through the thread's TryReadBuf (where a protocol adds its framing), followed by
    // the line's recovery.
    virtual int Read(void* buffer, int count, int timeOut);
    // One whole datagram with the line's recovery; 0 on a line without datagrams.
    virtual int ReadDatagram(void* buffer, int capacity, int timeOut);
    // Bytes written, or -1.
    virtual int Write(const void* buffer, int count, int timeOut) = 0;
    // Discards received input.
    virtual bool Purge() = 0;
    // The data socket of a network line, null on a serial one.
    virtual TBlockSocket* Socket() const noexcept { return nullptr; }

protected:
    TComThread& Thread() const noexcept { return FThread; }
    // The parts of the thread a backend drives beyond its public face.
    int TryReadBuf(void* buffer, int count, int timeOut);
    void PauseUnlessTerminated(int milliseconds);
    void RunConnectHook();
    void LogReconnect();
    void LogReceived(const void* buffer, int count);
    // The thread's line record; only under SO.
    DCB& Record();
    void SetUpDCB();

private:
    TComThread& FThread;
};

// The backend for the kind of line the thread's device name asks for.
std::unique_ptr<TLineBackend> CreateLineBackend(TComThread& thread, TLineKind kind);
