#pragma once
#include <QString>
#include <QtGlobal>
#include <sys/types.h>
#include <thread>

// A bare EPSNET responder of the same cost as the bare loop's server: no event loop, one receive
// and one send per request, the answer ready in a buffer. A read is answered with 246 data bytes
// (the message tag's text at the start), the request's stations swapped, a correct check sum and,
// over UDP, the request's identifier. It serves on a thread of this process, or in a child process
// when the processor time of this one is measured; DelayMs waits that long before each answer, as
// an Ethernet PLC does.
class TBareResponder {
public:
    enum class TWhere { Thread, ChildProcess };
    TBareResponder(bool udp, const char* address, int delayMs, TWhere where);
    ~TBareResponder();
    TBareResponder(const TBareResponder&) = delete;
    TBareResponder& operator=(const TBareResponder&) = delete;

    quint16 Port() const { return FPort; }
    // "UDP:address:port" or "TCP:address:port" for the master.
    QString DeviceName() const;

private:
    void Serve();
    void ServeDatagrams();
    void ServeStream();
    // The answer to the frame at request, of size bytes: its bytes and their count, 0 for none.
    int Answer(const unsigned char* request, int size, const unsigned char*& answer);
    void Pause() const;

    bool FUdp;
    QString FAddress;
    int FDelayMs;
    int FFd = -1;
    int FClient = -1;
    quint16 FPort = 0;
    std::thread FThread;
    pid_t FChild = -1;
    // Built for the stations of the last request; rebuilt only when they change.
    unsigned char FConnect[6] = {};
    unsigned char FRead[255] = {};
    unsigned FStations = ~0u;
};
