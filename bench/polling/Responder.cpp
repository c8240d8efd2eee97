/*
 * Serves as a bare EPSNET responder: the constructor binds a UDP or TCP socket to a port the
 * kernel picks, writes the message text into the read answer, and serves on a thread or in a
 * forked child. Both serving loops pass each request frame to Answer, which recognises connect and
 * read frames by their first byte. It returns a prepared answer whose stations and check sum are
 * rebuilt only when the request's stations change. Pause waits before each send.
 */
#include "Responder.h"
#include "Sockets.h"
#include "epsnet/kxEPSNET_frames.h"
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Length = 246;
constexpr int ReadSize = ReadAnswerSize(Length);
constexpr unsigned char ShortStart = 0x10;
constexpr unsigned char VariableStart = 0x68;
constexpr unsigned char AnswerFunction = 0x08;
constexpr unsigned char FrameEnd = 0x16;
const char Message[] = "Line 3 stopped";

// The byte sum modulo 256: 0x80 and 0x90 give 0x10.
unsigned char Sum(const unsigned char* bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<unsigned char>(sum);
}

} // namespace

TBareResponder::TBareResponder(bool udp, const char* address, int delayMs, TWhere where) : FUdp(udp), FAddress(QString::fromLatin1(address)), FDelayMs(delayMs)
{
    FFd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel choose; getsockname reads the port back, and any failure leaves FPort
    // 0.
    sockaddr_in self = Loopback(address, 0);
    socklen_t length = sizeof self;
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 || (!udp && ::listen(FFd, 1) != 0) ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&self), &length) != 0)
        return;
    FPort = ntohs(self.sin_port);
    // The text goes in without its closing zero. Answer writes only the head and the last two
    // bytes of FRead, so these data bytes are set once here.
    std::memcpy(FRead + ReadAnswerDataOffset, Message, sizeof Message - 1);
    if (where == TWhere::Thread) {
        FThread = std::thread([this] { Serve(); });
        return;
    }
    // The child makes system calls only: nothing in it needs a lock another thread may hold.
    FChild = ::fork();
    if (FChild == 0) {
        Serve();
        ::_exit(0);
    }
    if (FChild < 0)
        FPort = 0;
}

TBareResponder::~TBareResponder()
{
    // The child is killed and reaped first. The shutdowns wake a thread blocked in recvfrom,
    // accept or recv before it is joined, and the sockets are closed only after the join.
    if (FChild > 0) {
        ::kill(FChild, SIGKILL);
        ::waitpid(FChild, nullptr, 0);
    }
    ::shutdown(FFd, SHUT_RDWR);
    if (FClient >= 0)
        ::shutdown(FClient, SHUT_RDWR);
    if (FThread.joinable())
        FThread.join();
    if (FClient >= 0)
        ::close(FClient);
    ::close(FFd);
}

QString TBareResponder::DeviceName() const { return QStringLiteral("%1:%2:%3").arg(FUdp ? "UDP" : "TCP", FAddress).arg(FPort); }

void TBareResponder::Serve()
{
    if (FUdp)
        ServeDatagrams();
    else
        ServeStream();
}

void TBareResponder::Pause() const
{
    if (FDelayMs <= 0)
        return;
    const timespec pause{0, long(FDelayMs) * 1'000'000L};
    ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

int TBareResponder::Answer(const unsigned char* request, int size, const unsigned char*& answer)
{
    // A frame shorter than its kind's size, or one with any other first byte, gets no answer.
    const bool connect = size >= ConnectFrameSize && request[0] == ShortStart;
    const bool read = size >= ReadFrameSize && request[0] == VariableStart;
    if (!connect && !read)
        return 0;
    // The answer comes from the station the request went to, back to the one that sent it.
    const unsigned char plc = connect ? request[1] : request[4];
    const unsigned char master = connect ? request[2] : request[5];
    // The plc byte is the high byte of the key, so plc 2 and master 1 give 0x0201. The starting
    // ~0u matches no pair, so the first request builds both answers.
    if (const unsigned stations = unsigned(plc) << 8 | master; stations != FStations) {
        FStations = stations;
        const unsigned char head[] = {ShortStart, master, plc, AnswerFunction};
        std::memcpy(FConnect, head, sizeof head);
        FConnect[4] = Sum(FConnect + 1, 3);
        FConnect[5] = FrameEnd;
        // The data bytes plus master, plc and function: 246 + 3 = 249.
        const unsigned char lengthByte = Length + 3;
        const unsigned char readHead[] = {VariableStart, lengthByte, lengthByte, VariableStart, master, plc, AnswerFunction};
        std::memcpy(FRead, readHead, sizeof readHead);
        // The sum covers everything between the four-byte head and the sum and end bytes.
        FRead[ReadSize - 2] = Sum(FRead + 4, ReadSize - 6);
        FRead[ReadSize - 1] = FrameEnd;
    }
    answer = connect ? FConnect : FRead;
    return connect ? ConnectFrameSize : ReadSize;
}

void TBareResponder::ServeDatagrams()
{
    unsigned char request[MaxDatagramSize];
    unsigned char reply[UdpHeaderSize + ReadSize + 1] = {};
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t n = ::recvfrom(FFd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n <= 0)
            return;
        const unsigned char* answer = nullptr;
        // A datagram no longer than its header is ignored; the frame starts right after the
        // header.
        const int size = n > UdpHeaderSize ? Answer(request + UdpHeaderSize, int(n) - UdpHeaderSize, answer) : 0;
        if (size == 0)
            continue;
        // The header names the request it answers; the frame behind it is ready.
        reply[0] = request[0];
        reply[1] = request[1];
        reply[2] = request[2];
        // The frame's size, high byte first: 6 gives 0x00, 0x06. Byte 3 is never written and stays
        // 0.
        reply[4] = static_cast<unsigned char>(size >> 8);
        reply[5] = static_cast<unsigned char>(size);
        std::memcpy(reply + UdpHeaderSize, answer, std::size_t(size));
        // Rounded up to an even count using the spare byte: a header and frame of 261 bytes are
        // sent as 262.
        const int total = (UdpHeaderSize + size + 1) & ~1;
        Pause();
        ::sendto(FFd, reply, std::size_t(total), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
}

void TBareResponder::ServeStream()
{
    FClient = ::accept(FFd, nullptr, nullptr);
    if (FClient < 0)
        return;
    NoDelay(FClient);
    unsigned char bytes[256];
    int held = 0;
    for (;;) {
        // Reads into the free space after the bytes still held from a partial frame.
        const ssize_t n = ::recv(FClient, bytes + held, sizeof bytes - std::size_t(held), 0);
        if (n <= 0)
            return;
        held += int(n);
        // Every whole frame held is answered; a frame's first byte tells its size.
        int used = 0;
        while (held - used > 0) {
            // An unknown byte counts as a one-byte frame: Answer refuses it, and it is skipped.
            const int size = bytes[used] == ShortStart ? ConnectFrameSize : bytes[used] == VariableStart ? ReadFrameSize : 1;
            if (held - used < size)
                break;
            const unsigned char* answer = nullptr;
            if (const int count = Answer(bytes + used, size, answer); count > 0) {
                Pause();
                // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; a
                // failed or short send ends the serving.
                if (::send(FClient, answer, std::size_t(count), MSG_NOSIGNAL) != count)
                    return;
            }
            used += size;
        }
        // The partial frame left over is moved to the front for the next receive.
        std::memmove(bytes, bytes + used, std::size_t(held - used));
        held -= used;
    }
}
