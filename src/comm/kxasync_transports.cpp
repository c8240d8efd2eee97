#include "comm/kxasync_line.h"
#include "comm/kxasync_thread.h"
#include <algorithm>

// The transports of a communication thread, as its protocol sees them: each operation goes to the
// backend of the line's kind (serial, deferred serial, TCP client, server or adopted socket, UDP),
// and the thread adds what every kind shares, the logging of the bytes.

int TComThread::GetComHandle() const
{
    std::lock_guard lock(FSO);
    return FLine ? FLine->Handle() : INVALID_HANDLE_VALUE;
}

TBlockSocket* TComThread::Socket() const noexcept { return FLine->Socket(); }

// ---- Line settings ----

QString TComThread::ApplyLineSettings()
{
    std::lock_guard lock(FSO);
    return FLine->ApplySettings(FComDCB, FDTR);
}

void TComThread::LogLineSettingsFailure(const QString& failure)
{
    {
        std::lock_guard lock(FSO);
        // Every setting re-applies the record, so one bad value would otherwise log again and again.
        if (failure == FLastLineSettingsFailure)
            return;
        FLastLineSettingsFailure = failure;
    }
    if (!failure.isEmpty())
        DoLog(QStringLiteral("Serial: line settings not applied:") + failure, lgErrorLevel1);
}

void TComThread::SetUpDCB() { LogLineSettingsFailure(ApplyLineSettings()); }

// ---- Network ----

bool TComThread::TCPConnect() { return FLine->Connect(); }

void TComThread::TCPClose() { FLine->Close(); }

// ---- Reading and writing ----

void TComThread::LogData(const QByteArray& head, const void* Buffer, int Count, TLogCategory Category)
{
    DoLog(head + QByteArray(static_cast<const char*>(Buffer), Count), Category);
}

void TComThread::LogReceived(const void* Buffer, int Count)
{
    if (FEnableLog && Count > 0)
        LogData("Rx(" + QByteArray::number(Count) + "):", Buffer, Count, lgRx);
}

int TComThread::TryReadBuf(void* Buffer, int Count, int TimeOut)
{
    const int received = FLine->Receive(Buffer, std::max(Count, 0), TimeOut);
    LogReceived(Buffer, received);
    return received;
}

int TComThread::ReadBuf(void* Buffer, int Count, int TimeOut)
{
    const int received = FLine->Read(Buffer, Count, TimeOut);
    if (FEnableLog && received == 0)
        DoLog(QStringLiteral("Rx(%1):No data to read").arg(Count), lgErrorLevel1);
    return received;
}

int TComThread::ReadDatagram(void* Buffer, int Capacity, int TimeOut)
{
    return FLine->ReadDatagram(Buffer, std::max(Capacity, 0), TimeOut);
}

bool TComThread::ReadData(int Count, QByteArray& S, int TimeOut)
{
    if (Count < 1)
        return true;
    S.resize(Count);
    const int received = ReadBuf(S.data(), Count, TimeOut);
    S.resize(std::clamp(received, 0, Count));
    return received == Count;
}

int TComThread::WriteBuf(const void* Buffer, int Count, int TimeOut)
{
    Count = std::max(Count, 0);
    const int written = FLine->Write(Buffer, Count, TimeOut);
    if (FEnableLog && written == Count)
        LogData("Tx:", Buffer, Count, lgTx);
    return written;
}

bool TComThread::WriteData(const QByteArray& S, int TimeOut)
{
    const int length = static_cast<int>(S.size());
    return WriteBuf(S.constData(), length, TimeOut) == length;
}

bool TComThread::Purge() { return FLine->Purge(); }
