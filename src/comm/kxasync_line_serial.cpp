/*
 * Drives serial ports for the communication thread. TSerialLine opens its port while the thread is
 * built and sets 115200 bit/s. TDeferedSerialLine opens the port inside Read or Write and closes
 * it again after a short read. Opening, closing and the thread's line record are touched under the
 * thread's SO lock, while the pauses after an open or close run outside it. A write with RTS as
 * direction raises RTS first and drops it only after the last character has gone out.
 */
#include "comm/kxasync_line_serial.h"
#include "comm/kxasync_serial.h"
#include "comm/kxasync_thread.h"
#include <QScopeGuard>
#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t OpenedPortBaudRate = 115200;
constexpr int DeferedOpenPauseMs = 300;
constexpr int DeferedClosePauseMs = 1000;

} // namespace

// ---- TSerialLine ----

void TSerialLine::Open()
{
    // Filled while the lock is held; SetDCB runs only after the lock is released.
    DCB dcb;
    {
        std::lock_guard lock(Thread().SO());
        // A failure raises with the thread's class name, the device name and the port's error
        // text.
        if (!FPort.Open(CheckComName(Thread().DeviceName())))
            throw EkxComException(Thread().ClassName() + QStringLiteral("-") + Thread().DeviceName() + QStringLiteral(":")
                                  + FPort.LastErrorDesc());
        TSerialSettings driver;
        FPort.GetSettings(driver);
        dcb = DCBFromSerialSettings(driver);
    }
    // The flow control stays as the driver has it.
    dcb.BaudRate = OpenedPortBaudRate;
    Thread().SetDCB(dcb);
}

int TSerialLine::Handle() const { return FPort.IsOpen() ? FPort.Handle() : INVALID_HANDLE_VALUE; }

QString TSerialLine::ApplySettings(const DCB& dcb, bool dtr)
{
    // A port that is not open (a deferred one) takes the settings when it opens.
    if (!FPort.IsOpen())
        return {};
    // Time-outs are set before the line settings; a failed SetSettings returns the port's error
    // text for the caller to report.
    FPort.SetTimeouts(ComLineTimeouts());
    TSerialSettings settings = SerialSettingsFromDCB(dcb);
    settings.Dtr = dtr;
    if (!FPort.SetSettings(settings))
        return FPort.LastErrorDesc();
    return {};
}

void TSerialLine::ClearRTS() { FPort.ClrRTS(); }

int TSerialLine::Receive(void* buffer, int count, int) { return FPort.Read(buffer, count); }

int TSerialLine::Write(const void* buffer, int count, int)
{
    const bool direction = Thread().GetRTSIsDirection();
    if (direction)
        FPort.SetRTS();
    const int written = FPort.Write(buffer, count);
    // Any negative count from the port closes it and is returned as -1.
    if (written < 0)
        ClosePort();
    if (direction)
        DropRTSAfterLastCharacter();
    return written < 0 ? -1 : written;
}

bool TSerialLine::Purge() { return FPort.PurgeInput(); }

void TSerialLine::ClosePort()
{
    {
        std::lock_guard lock(Thread().SO());
        FPort.Close();
    }
    PauseUnlessTerminated(DeferedClosePauseMs);
}

void TSerialLine::DropRTSAfterLastCharacter()
{
    // Only the flush and the one-character wait run at the highest priority, so that a half-duplex
    // partner may answer as soon as our last character is out.
    const TThreadPriority previous = CurrentThreadPriority();
    SetCurrentThreadPriority(TThreadPriority::tpTimeCritical);
    const auto restore = qScopeGuard([previous] { SetCurrentThreadPriority(previous); });
    FPort.Flush();
    // One character time after the flush, so the last character has left the line before RTS
    // falls.
    SleepMs(CharacterTimeMs());
    FPort.ClrRTS();
}

int TSerialLine::CharacterTimeMs() const
{
    // Example: 10 bits per character at 9600 bit/s gives ceil(10000 / 9600) = 2 ms; at 115200
    // bit/s ceil(0.087) = 1 ms.
    const double baudRate = TcmBaudrateToBaudRate[Thread().GetBaudRate()];
    return std::max(1, static_cast<int>(std::ceil(Thread().GetBitsPerChar() * 1000.0 / baudRate)));
}

// ---- TDeferedSerialLine ----

int TDeferedSerialLine::Read(void* buffer, int count, int timeOut)
{
    OpenOnDemand();
    const int received = TryReadBuf(buffer, count, timeOut);
    // Any read short of count, a time-out included, closes the port, so the next read or write
    // opens it anew.
    if (received != count)
        ClosePort();
    return received;
}

int TDeferedSerialLine::Write(const void* buffer, int count, int timeOut)
{
    OpenOnDemand();
    return TSerialLine::Write(buffer, count, timeOut);
}

void TDeferedSerialLine::OpenOnDemand()
{
    {
        std::lock_guard lock(Thread().SO());
        // Already open, or the device cannot be opened yet: nothing changes and no pause follows.
        if (FPort.IsOpen() || !FPort.Open(DeferedDevicePath(Thread().DeviceName())))
            return;
        TSerialSettings driver;
        FPort.GetSettings(driver);
        // The line settings are ours, the flow control stays as the driver has it.
        DCB dcb = DCBFromSerialSettings(driver);
        // The thread's line record, held under SO here.
        DCB& record = Record();
        dcb.BaudRate = record.BaudRate;
        dcb.ByteSize = record.ByteSize;
        dcb.Parity = record.Parity;
        dcb.StopBits = record.StopBits;
        // Example: a record of 9600 bit/s, 8 data bits, no parity over a driver with hardware flow
        // control keeps those four fields and takes the driver's flags.
        record = dcb;
    }
    // The merged record goes to the thread's SetUpDCB outside the lock, then the device gets 300
    // ms before the first transfer.
    SetUpDCB();
    PauseUnlessTerminated(DeferedOpenPauseMs);
}
