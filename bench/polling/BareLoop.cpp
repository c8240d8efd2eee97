/*
 * Measures how fast a client can exchange one request and one answer at a time over plain loopback
 * sockets, the ceiling the master's rates are compared with. TBareServer binds a free port and
 * answers on its own thread. MeasureBareLoop connects to it and hands an exchange lambda to
 * MeasureOnWorker; that lambda may also copy each answer onto the main thread and wait for the
 * copy. MeasureBareCpu instead sends the master's read frame to a TBareResponder in a child
 * process and divides this process's CPU time by the answers counted.
 */
#include "BareLoop.h"
#include "Responder.h"
#include "Sockets.h"
#include "epsnet/kxEPSNET_frames.h"
#include "platform/Thread.h"
#include <QByteArray>
#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// These are fixed sizes of the bare exchange: over TCP the server reads exactly RequestSize bytes
// per request, and the client expects exactly AnswerSize back.
constexpr int RequestSize = 14;
constexpr int AnswerSize = 255;

// The server thread: bound before the client starts, it answers every request until its socket
// is shut down.
class TBareServer {
public:
    // Port 0 lets the system pick a free port, which getsockname reads back. Any failed step
    // returns with FPort 0 and no thread, which callers check through Port().
    TBareServer(bool udp, const char* address) : FUdp(udp)
    {
        FFd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in self = Loopback(address, 0);
        socklen_t length = sizeof self;
        // A backlog of 1 is enough, since only one client is ever accepted.
        if (::bind(FFd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 || (!udp && ::listen(FFd, 1) != 0) ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&self), &length) != 0)
            return;
        FPort = ntohs(self.sin_port);
        // The thread starts only after the port is known. It captures this, so the object must
        // outlive it, and the destructor joins it.
        FThread = std::thread([this] { Serve(); });
    }

    // Shutting the sockets down first wakes the thread out of recvfrom, accept or a read, so join
    // returns. The descriptors are closed only after the thread has ended.
    ~TBareServer()
    {
        ::shutdown(FFd, SHUT_RDWR);
        if (FClient >= 0)
            ::shutdown(FClient, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FClient >= 0)
            ::close(FClient);
        ::close(FFd);
    }

    quint16 Port() const { return FPort; }

private:
    // For UDP, each datagram is answered to its sender until a receive returns 0 or fails. For
    // TCP, exactly one accepted client is served until it stops sending or a send falls short.
    void Serve()
    {
        char request[RequestSize];
        // The answer is zeroed once and never changes, so only the transfer is measured.
        char answer[AnswerSize] = {};
        if (FUdp) {
            for (;;) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                const ssize_t n = ::recvfrom(FFd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &length);
                if (n <= 0)
                    return;
                ::sendto(FFd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&peer), length);
            }
        }
        FClient = ::accept(FFd, nullptr, nullptr);
        if (FClient < 0)
            return;
        NoDelay(FClient);
        while (ReadAll(FClient, request, RequestSize))
            if (::send(FClient, answer, sizeof answer, MSG_NOSIGNAL) != AnswerSize)
                return;
    }

    bool FUdp;
    int FFd = -1;
    // Atomic because the server thread sets it while the destructor reads it.
    std::atomic<int> FClient{-1};
    quint16 FPort = 0;
    std::thread FThread;
};

} // namespace

TRates MeasureBareLoop(bool udp, THandOver handOver, const char* address, const TTiming& timing)
{
    TRates result;
    // Both tables are indexed by the THandOver value (None 0, Qt 1, Synchronize 2), so a Qt UDP
    // run is named "(a2) bare loop UDP Qt".
    const char* const names[] = {"(a) ", "(a2)", "(a3)"};
    const char* const kinds[] = {"", " Qt", " ours"};
    result.Name = QStringLiteral("%1 bare loop %2%3").arg(names[int(handOver)], udp ? "UDP" : "TCP", kinds[int(handOver)]);
    TBareServer server(udp, address);
    if (!server.Port()) {
        result.Error = QStringLiteral("the server could not bind %1").arg(address);
        return result;
    }
    const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    const sockaddr_in peer = Loopback(address, server.Port());
    // On UDP, connect fixes the peer, so plain send and recv can be used.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        result.Error = QStringLiteral("the client could not connect");
        return result;
    }
    if (!udp)
        NoDelay(fd);
    // A UDP answer lost on loopback would hang the loop; a time-out turns it into a failure.
    const timeval timeOut{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeOut, sizeof timeOut);

    char request[RequestSize] = {};
    char answer[AnswerSize];
    QByteArray onMainThread;
    QCoreApplication* app = QCoreApplication::instance();
    // Performs one exchange. A false return marks a failed send, a short or missing answer, or a
    // time-out.
    const auto exchange = [&] {
        if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != RequestSize)
            return false;
        // Over UDP, a datagram of any other size fails; over TCP, exactly AnswerSize bytes must
        // arrive.
        if (udp ? ::recv(fd, answer, sizeof answer, 0) != AnswerSize : !ReadAll(fd, answer, AnswerSize))
            return false;
        // The copy reads the shared buffer, so it must finish before the next exchange overwrites
        // it. A blocking queued call keeps the worker waiting until the main thread has run it.
        const auto copy = [&] { onMainThread = QByteArray(answer, AnswerSize); };
        if (handOver == THandOver::Qt)
            QMetaObject::invokeMethod(app, copy, Qt::BlockingQueuedConnection);
        else if (handOver == THandOver::Synchronize)
            Synchronize(copy);
        return true;
    };
    result.PerSecond = MeasureOnWorker(exchange, timing, result.Error);
    ::close(fd);
    return result;
}

TCpuPerAnswer MeasureBareCpu(bool udp, THandOver handOver, const char* address, int delayMs, double seconds)
{
    TCpuPerAnswer result;
    const char* const kinds[] = {"(a)  bare", "(a2) bare + Qt's", "(a3) bare + ours"};
    result.Name = QStringLiteral("%1 %2").arg(kinds[int(handOver)], udp ? "UDP" : "TCP");
    // The responder runs in a child process, so its CPU time is not counted here, and it waits
    // delayMs before each answer.
    TBareResponder responder(udp, address, delayMs, TBareResponder::TWhere::ChildProcess);
    const int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    const sockaddr_in peer = Loopback(address, responder.Port());
    if (!responder.Port() || ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        result.Error = QStringLiteral("the client could not connect");
        return result;
    }
    if (!udp)
        NoDelay(fd);
    const timeval timeOut{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeOut, sizeof timeOut);
    const QByteArray frame = FormatReadN(0, 126, _epsnet_r, 0, 246);
    const int answerSize = ReadAnswerSize(246);
    std::uint16_t mesi = 0;
    char answer[MaxDatagramSize];
    QByteArray onMainThread;
    QCoreApplication* app = QCoreApplication::instance();
    const auto exchange = [&] {
        // Each request is wrapped again with the next mesi value.
        mesi = NextMESI(mesi);
        const QByteArray wire = WrapFrame(frame, udp, mesi);
        if (::send(fd, wire.constData(), std::size_t(wire.size()), MSG_NOSIGNAL) != wire.size())
            return false;
        // UDP needs at least the header plus the answer; TCP reads exactly answerSize bytes.
        if (udp ? ::recv(fd, answer, sizeof answer, 0) < UdpHeaderSize + answerSize : !ReadAll(fd, answer, answerSize))
            return false;
        const auto copy = [&] { onMainThread = QByteArray(answer, answerSize); };
        if (handOver == THandOver::Qt)
            QMetaObject::invokeMethod(app, copy, Qt::BlockingQueuedConnection);
        else if (handOver == THandOver::Synchronize)
            Synchronize(copy);
        return true;
    };
    long answers = 0;
    // Counts only successful exchanges. The increment sits behind &&, so a failure adds nothing,
    // and ++answers > 0 keeps the result true.
    const auto counted = [&] { return exchange() && ++answers > 0; };
    TTiming timing;
    timing.Seconds = seconds;
    // With a single repetition, the rate is that repetition's one value.
    timing.Repetitions = 1;
    // Over the warm-up too, as its answers are counted.
    const double before = ProcessCpuSeconds();
    const std::vector<double> rates = MeasureOnWorker(counted, timing, result.Error);
    const double cpu = ProcessCpuSeconds() - before;
    ::close(fd);
    // An error from MeasureOnWorker is kept; otherwise an empty run is reported as no answers.
    if (rates.empty() || answers <= 0) {
        if (result.Error.isEmpty())
            result.Error = QStringLiteral("no answers");
        return result;
    }
    // For example, 0.3 s of CPU over 3,000 answers is 100 us per answer.
    result.Micros = cpu * 1e6 / double(answers);
    result.Rate = rates.front();
    return result;
}
