/*
 * Times libmodbus TCP polling: a TModbusServer listens on a port the kernel picks and serves one
 * connection on a thread or in a forked child, and Connect opens a client to that port, treating
 * port 0 as a server that failed to start. MeasureModbusLoop hands one full register read to
 * MeasureOnWorker, while MeasureModbusCpu runs the reads on its own thread and takes this
 * process's processor time over a measured span. In both, the client is closed before the server
 * is destroyed, so a serving thread leaves modbus_receive.
 */
#include "ModbusLoop.h"
#include "CpuTime.h"
#include <QElapsedTimer>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 123 registers of two bytes each make the 246 data bytes of every answer.
constexpr int Registers = 123;

// The server answers one connection until the client goes, on a thread of this process or, when
// the processor time of this one is measured, in a child process; it waits delayMs before each
// answer.
class TModbusServer {
public:
    explicit TModbusServer(const char* address, int delayMs = 0, bool inChild = false) : FDelayMs(delayMs)
    {
        // Port 0 lets the kernel choose a free port at listen; getsockname reads it back below.
        FContext = modbus_new_tcp(address, 0);
        FMapping = modbus_mapping_new(0, 0, Registers, 0);
        // A failure anywhere in setup returns with FPort still 0, which Connect reports.
        if (!FContext || !FMapping)
            return;
        FListen = modbus_tcp_listen(FContext, 1);
        sockaddr_in self{};
        socklen_t length = sizeof self;
        if (FListen < 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&self), &length) != 0)
            return;
        // Register i holds i, so every answer carries the same known contents.
        for (int i = 0; i < Registers; ++i)
            FMapping->tab_registers[i] = std::uint16_t(i);
        FPort = ntohs(self.sin_port);
        if (!inChild) {
            FThread = std::thread([this] { Serve(); });
            return;
        }
        // The child serves and leaves with _exit, so it never runs this object's destructor.
        FChild = ::fork();
        if (FChild == 0) {
            Serve();
            ::_exit(0);
        }
        if (FChild < 0)
            FPort = 0;
    }

    ~TModbusServer()
    {
        // The child is killed and reaped first. The shutdown is for a thread still waiting in
        // accept, and the join comes before the sockets are closed and freed.
        if (FChild > 0) {
            ::kill(FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        if (FListen >= 0)
            ::shutdown(FListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
        if (FMapping)
            modbus_mapping_free(FMapping);
        if (FContext) {
            modbus_close(FContext);
            modbus_free(FContext);
        }
    }

    int Port() const { return FPort; }

private:
    void Serve()
    {
        // A copy is passed, so FListen keeps the listening socket for the destructor to close.
        int listen = FListen;
        if (modbus_tcp_accept(FContext, &listen) < 0)
            return;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            // A negative length, as when the client closes its connection, ends the serving; 0 is
            // a request that gets no answer.
            const int length = modbus_receive(FContext, query);
            if (length < 0)
                return;
            if (length <= 0)
                continue;
            if (FDelayMs > 0) {
                // A delay of 5 ms, for example, is a pause of 5'000'000 ns.
                const timespec pause{0, long(FDelayMs) * 1'000'000L};
                ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            }
            modbus_reply(FContext, query, length, FMapping);
        }
    }

    modbus_t* FContext = nullptr;
    modbus_mapping_t* FMapping = nullptr;
    int FListen = -1;
    int FPort = 0;
    int FDelayMs = 0;
    pid_t FChild = -1;
    std::thread FThread;
};

modbus_t* Connect(const TModbusServer& server, const char* address, QString& error)
{
    if (!server.Port()) {
        error = QStringLiteral("the libmodbus server could not listen on %1").arg(address);
        return nullptr;
    }
    modbus_t* client = modbus_new_tcp(address, server.Port());
    if (!client || modbus_connect(client) != 0) {
        error = QStringLiteral("the libmodbus client could not connect");
        if (client)
            modbus_free(client);
        return nullptr;
    }
    return client;
}

} // namespace

TRates MeasureModbusLoop(const char* address, const TTiming& timing)
{
    TRates result;
    result.Name = QStringLiteral("(b)  libmodbus TCP");
    TModbusServer server(address);
    modbus_t* client = Connect(server, address, result.Error);
    if (!client)
        return result;
    std::uint16_t registers[Registers];
    // An exchange counts only when all 123 registers come back.
    const auto exchange = [&] { return modbus_read_registers(client, 0, Registers, registers) == Registers; };
    result.PerSecond = MeasureOnWorker(exchange, timing, result.Error);
    modbus_close(client);
    modbus_free(client);
    return result;
}

TCpuPerAnswer MeasureModbusCpu(const char* address, int delayMs, double seconds)
{
    TCpuPerAnswer result;
    result.Name = QStringLiteral("(b)  libmodbus TCP");
    // The server runs in a child process, so this process's processor time is the client's alone.
    TModbusServer server(address, delayMs, true);
    modbus_t* client = Connect(server, address, result.Error);
    if (!client)
        return result;
    std::uint16_t registers[Registers];
    // The client polls on a thread of its own, the main thread idles in its event loop, as in
    // the rate measurement.
    long answers = 0;
    double cpu = 0;
    double elapsed = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        using Clock = std::chrono::steady_clock;
        // Reads until the span is over or a read fails, counting the good reads.
        const auto run = [&](double span) {
            const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span));
            long count = 0;
            while (Clock::now() < end && modbus_read_registers(client, 0, Registers, registers) == Registers)
                ++count;
            return count;
        };
        // A 0.2 s warm-up that is not counted.
        run(0.2);
        QElapsedTimer timer;
        timer.start();
        const double before = ProcessCpuSeconds();
        answers = run(seconds);
        cpu = ProcessCpuSeconds() - before;
        elapsed = double(timer.nsecsElapsed()) / 1e9;
        done = true;
    });
    // The main thread serves events in steps of 0.05 until the worker sets done; answers, cpu and
    // elapsed are read only after the join.
    while (!done)
        ServeEventsFor(0.05);
    worker.join();
    modbus_close(client);
    modbus_free(client);
    if (answers <= 0) {
        result.Error = QStringLiteral("no answers");
        return result;
    }
    // For example, 0.5 s of processor time over 10000 answers in 5 s gives 50 us per answer at
    // 2000 answers a second.
    result.Micros = cpu * 1e6 / double(answers);
    result.Rate = double(answers) / elapsed;
    return result;
}
