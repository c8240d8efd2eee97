#pragma once
#include "comm/kxasync_line.h"
#include "platform/SerialPort.h"

// A serial port, opened when the thread is built (at 115200 bit/s, the rest as the driver has
// it). A failed write closes it.
class TSerialLine : public TLineBackend {
public:
    using TLineBackend::TLineBackend;

    void Open() override;
    int Handle() const override;
    QString ApplySettings(const DCB& dcb, bool dtr) override;
    void ClearRTS() override;
    // The port's time-outs bound the read.
    int Receive(void* buffer, int count, int timeOut) override;
    int Write(const void* buffer, int count, int timeOut) override;
    // Input only: bytes already queued for sending still go out.
    bool Purge() override;

protected:
    // Closes the port and gives the device a while before it is opened again.
    void ClosePort();

    TSerialPort FPort;

private:
    void DropRTSAfterLastCharacter();
    int CharacterTimeMs() const;
};

// A serial port opened only when a read or write needs it, and closed again after a read that
// brought less than asked, so that a device which comes and goes (a USB adapter) is found again.
class TDeferedSerialLine : public TSerialLine {
public:
    using TSerialLine::TSerialLine;

    void Open() override {}
    int Read(void* buffer, int count, int timeOut) override;
    int Write(const void* buffer, int count, int timeOut) override;

private:
    void OpenOnDemand();
};
