// vocator-bench-polling: request/response rates on loopback, one request in flight, all measured
// in one run so that their ratios hold on whatever machine runs it.
#include "BareLoop.h"
#include "MasterLoop.h"
#include "ModbusLoop.h"
#include "PeerLoop.h"
#include "errorsystem/ErrorSystem.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <sched.h>

namespace {

// Prints one row: min, median and max requests per second, then microseconds per request from the
// median (a median of 20,000 req/s prints 50.0). An error prints the reason instead.
void PrintRates(const TRates& rates)
{
    if (!rates.Error.isEmpty()) {
        std::printf("%-24s not measured: %s\n", qPrintable(rates.Name), qPrintable(rates.Error));
        return;
    }
    std::printf("%-24s %9.0f %9.0f %9.0f   %7.1f\n", qPrintable(rates.Name), rates.Min(), rates.Median(), rates.Max(),
                rates.Median() > 0 ? 1e6 / rates.Median() : 0.0);
}

// The ratio of two medians with the goal it is held against; goal 0 prints no verdict.
void PrintRatio(const char* name, const TRates& ours, const TRates& other, double goal)
{
    // A skipped side prints nothing, while any other error or a zero median below prints a dash.
    if (ours.Error == QLatin1String("skipped") || other.Error == QLatin1String("skipped"))
        return;
    if (!ours.Error.isEmpty() || !other.Error.isEmpty() || other.Median() <= 0) {
        std::printf("  %-18s -\n", name);
        return;
    }
    // For example, 18,000 over 20,000 req/s is 0.90, which meets a goal of 0.90.
    const double ratio = ours.Median() / other.Median();
    if (goal > 0)
        std::printf("  %-18s %5.2f   goal >= %.2f: %s\n", name, ratio, goal, ratio >= goal ? "met" : "MISSED");
    else
        std::printf("  %-18s %5.2f\n", name, ratio);
}

// Turns the median rate into microseconds per request, or 0 when there is none.
double Micros(const TRates& rates) { return rates.Median() > 0 ? 1e6 / rates.Median() : 0.0; }

// Our master's time per request split into the bare exchange, the hand-over, what the simulator
// costs beyond a bare server, and the rest, which is the master's own.
void PrintShares(const char* transport, const TRates& bare, const TRates& handOver, const TRates& peer, const TRates& ours)
{
    // Any missing input stops the row, printing a dash, or nothing when that input was skipped.
    for (const TRates* rates : {&bare, &handOver, &peer, &ours})
        if (!rates->Error.isEmpty() || rates->Median() <= 0) {
            if (rates->Error != QLatin1String("skipped"))
                std::printf("  %s -\n", transport);
            return;
        }
    // Each share is a difference of medians. Bare 20 us, ours with hand-over 25, simulator peer 30
    // and our master 40 give 40 = 20 + 5 + 10 + 5; noise can make the last share negative.
    const double exchange = Micros(bare);
    const double handOff = Micros(handOver) - exchange;
    const double simulator = Micros(peer) - exchange;
    std::printf("  %s %5.1f = exchange %.1f + hand-over %.1f + simulator beyond a bare server %.1f + our master's own %.1f\n", transport,
                Micros(ours), exchange, handOff, simulator, Micros(ours) - exchange - handOff - simulator);
}

// What one hand-over costs: the loop with it less the bare loop, UDP and TCP.
void PrintHandOver(const char* kind, const TRates& bareUdp, const TRates& bareTcp, const TRates& udp, const TRates& tcp, double goal)
{
    for (const TRates* rates : {&bareUdp, &bareTcp, &udp, &tcp})
        if (!rates->Error.isEmpty() || rates->Median() <= 0) {
            if (rates->Error != QLatin1String("skipped"))
                std::printf("  %-20s -\n", kind);
            return;
        }
    // For example, the Qt loop at 25 us against the bare loop at 20 us is 5 us per hand-over.
    const double udpMicros = Micros(udp) - Micros(bareUdp);
    const double tcpMicros = Micros(tcp) - Micros(bareTcp);
    std::printf("  %-20s UDP %5.1f  TCP %5.1f", kind, udpMicros, tcpMicros);
    // The goal is judged on the worse of UDP and TCP.
    if (goal > 0)
        std::printf("   goal <= %.1f: %s", goal, std::max(udpMicros, tcpMicros) <= goal ? "met" : "MISSED");
    std::printf("\n");
}

void PrintCpu(const TCpuPerAnswer& cpu)
{
    if (!cpu.Error.isEmpty())
        std::printf("  %-22s not measured: %s\n", qPrintable(cpu.Name), qPrintable(cpu.Error));
    else
        std::printf("  %-22s %6.1f us per answer, %5.0f answers/s\n", qPrintable(cpu.Name), cpu.Micros, cpu.Rate);
}

void PrintCpuRatio(const char* name, const TCpuPerAnswer& ours, const TCpuPerAnswer& other)
{
    // A ratio needs both CPU figures, and the goal of at most 1.5 times libmodbus's processor time
    // is fixed.
    if (!ours.Error.isEmpty() || !other.Error.isEmpty() || other.Micros <= 0) {
        std::printf("  %-18s -\n", name);
        return;
    }
    // For example, 30 us against 24 us is 1.25, which is met.
    const double ratio = ours.Micros / other.Micros;
    std::printf("  %-18s %5.2f   goal <= 1.50: %s\n", name, ratio, ratio <= 1.5 ? "met" : "MISSED");
}

// Lists the CPUs this process may run on, as "0,2,3", or "?" when the mask cannot be read.
QString Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("?");
    QStringList cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            cpus << QString::number(i);
    return cpus.join(u',');
}

// An Ethernet PLC takes about this long to answer.
constexpr int PlantAnswerMs = 1;

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vocator-bench-polling"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Polling rates on loopback: bare sockets, with a Qt hand-over, libmodbus, our master."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of one repetition (default 1)."), QStringLiteral("s"), QStringLiteral("1"));
    const QCommandLineOption repetitions(QStringLiteral("repetitions"), QStringLiteral("Repetitions of each measurement (default 5)."),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Measure only a, a2, a3, b, c, cr, s or cpu (for profiling)."), QStringLiteral("which"));
    parser.addOptions({seconds, repetitions, only});
    parser.process(app);
    TTiming timing;
    // Seconds are at least 0.1 and repetitions at least 1, so a value that does not parse falls to
    // those floors, not to the defaults.
    timing.Seconds = std::max(0.1, parser.value(seconds).toDouble());
    timing.Repetitions = std::max(1, parser.value(repetitions).toInt());

    // The log goes to a folder of its own, never beside the benchmark.
    QTemporaryDir logDir;
    TLogSystemScope logSystem;
    SetDefaultFileName(logDir.filePath(QStringLiteral("bench.log")));

    // Pinned to one processor, the goals against libmodbus are lower: there the hand-over's two
    // thread switches cost what the second processor hides otherwise.
    const bool pinned = !Processors().contains(u',');
    std::printf("vocator-bench-polling: %d repetitions of %.1f s each, one request in flight, loopback; processors %s of %d\n",
                timing.Repetitions, timing.Seconds, qPrintable(Processors()), QThread::idealThreadCount());
    std::printf("%-24s %9s %9s %9s   %7s\n", "", "req/s min", "median", "max", "us/req");
    std::fflush(stdout);

    // Each peer gets a loopback address of its own.
    const QString chosen = parser.value(only);
    // Runs one measurement unless --only names another key; a skipped one comes back with the
    // error "skipped", which the printers below pass over silently. Each row is flushed as soon as
    // it is measured.
    const auto measure = [&chosen](const char* key, const auto& run) {
        if (!chosen.isEmpty() && chosen != QLatin1String(key))
            return TRates{QString(), {}, QStringLiteral("skipped")};
        TRates rates = run();
        PrintRates(rates);
        std::fflush(stdout);
        return rates;
    };
    // A key covers both transports, so --only a runs both the UDP and the TCP bare loop.
    const TRates bareUdp = measure("a", [&] { return MeasureBareLoop(true, THandOver::None, "127.0.0.71", timing); });
    const TRates bareTcp = measure("a", [&] { return MeasureBareLoop(false, THandOver::None, "127.0.0.71", timing); });
    const TRates handOverUdp = measure("a2", [&] { return MeasureBareLoop(true, THandOver::Qt, "127.0.0.72", timing); });
    const TRates handOverTcp = measure("a2", [&] { return MeasureBareLoop(false, THandOver::Qt, "127.0.0.72", timing); });
    const TRates oursUdp = measure("a3", [&] { return MeasureBareLoop(true, THandOver::Synchronize, "127.0.0.77", timing); });
    const TRates oursTcp = measure("a3", [&] { return MeasureBareLoop(false, THandOver::Synchronize, "127.0.0.77", timing); });
    // libmodbus is measured over TCP only, and that one figure is the denominator of both the UDP
    // and TCP ratios below.
    const TRates modbus = measure("b", [&] { return MeasureModbusLoop("127.0.0.73", timing); });
    if (chosen.isEmpty() || chosen == QLatin1String("b"))
        std::printf("%-24s no UDP transport in libmodbus\n", "(b)  libmodbus UDP");
    // (c) polls the simulator and (cr) polls the bare responder, so comparing them separates the
    // peer's cost from the master's.
    const TRates masterUdp = measure("c", [&] { return MeasureMasterLoop(true, TMasterPeer::Simulator, "127.0.0.74", timing); });
    const TRates masterTcp = measure("c", [&] { return MeasureMasterLoop(false, TMasterPeer::Simulator, "127.0.0.75", timing); });
    const TRates bareMasterUdp = measure("cr", [&] { return MeasureMasterLoop(true, TMasterPeer::BareResponder, "127.0.0.78", timing); });
    const TRates bareMasterTcp = measure("cr", [&] { return MeasureMasterLoop(false, TMasterPeer::BareResponder, "127.0.0.78", timing); });
    const TRates peerUdp = measure("s", [&] { return MeasureSimulatorPeer(true, "127.0.0.76", timing); });
    const TRates peerTcp = measure("s", [&] { return MeasureSimulatorPeer(false, "127.0.0.76", timing); });

    std::printf("ratios of the medians:\n");
    // Ratios with goal 0 are printed for information only.
    PrintRatio("(c)/(a)   UDP", masterUdp, bareUdp, 0);
    PrintRatio("(c)/(a)   TCP", masterTcp, bareTcp, 0);
    PrintRatio("(c)/(a2)  UDP", masterUdp, handOverUdp, 0);
    PrintRatio("(c)/(a2)  TCP", masterTcp, handOverTcp, 0);
    PrintRatio("(c)/(b)   UDP", masterUdp, modbus, 0);
    PrintRatio("(c)/(b)   TCP", masterTcp, modbus, 0);
    PrintRatio("(c)/(s)   UDP", masterUdp, peerUdp, 0);
    PrintRatio("(c)/(s)   TCP", masterTcp, peerTcp, 0);
    // On equal terms: our master against a peer as cheap as the bare loops' server.
    PrintRatio("(cr)/(a2) UDP", bareMasterUdp, handOverUdp, 0.9);
    PrintRatio("(cr)/(a2) TCP", bareMasterTcp, handOverTcp, 0.9);
    PrintRatio("(cr)/(a3) UDP", bareMasterUdp, oursUdp, 0);
    PrintRatio("(cr)/(a3) TCP", bareMasterTcp, oursTcp, 0);
    // When pinned, the goal against libmodbus drops from 1.0 to 0.85.
    PrintRatio("(cr)/(b)  UDP", bareMasterUdp, modbus, pinned ? 0.85 : 1.0);
    PrintRatio("(cr)/(b)  TCP", bareMasterTcp, modbus, pinned ? 0.85 : 1.0);
    // No design that hands every answer to the main thread gets past this against libmodbus.
    PrintRatio("(a2)/(b)  UDP", handOverUdp, modbus, 0);
    PrintRatio("(a2)/(b)  TCP", handOverTcp, modbus, 0);
    PrintRatio("(a3)/(b)  UDP", oursUdp, modbus, 0);
    PrintRatio("(a3)/(b)  TCP", oursTcp, modbus, 0);
    std::printf("the hand-over alone, microseconds per answer beyond the bare loop:\n");
    PrintHandOver("Qt's blocking call", bareUdp, bareTcp, handOverUdp, handOverTcp, 0);
    // Our own hand-over has a goal of at most 4 us only when pinned; otherwise it is printed
    // without a verdict.
    PrintHandOver("ours (Synchronize)", bareUdp, bareTcp, oursUdp, oursTcp, pinned ? 4.0 : 0);
    std::printf("microseconds per request of our master, from the medians:\n");
    // Splits our master's time per request using the bare loop, our hand-over loop and the
    // simulator peer of the same transport.
    PrintShares("UDP", bareUdp, oursUdp, peerUdp, masterUdp);
    PrintShares("TCP", bareTcp, oursTcp, peerTcp, masterTcp);

    bool failed = false;
    // The CPU section runs with no --only or with --only cpu. Each measurement lasts three times
    // the repetition length, 3 s by default.
    if (chosen.isEmpty() || chosen == QLatin1String("cpu")) {
        std::printf("processor time of this process per answer, the peer answering after %d ms in a child process:\n", PlantAnswerMs);
        const double cpuSeconds = 3 * timing.Seconds;
        // UDP and TCP share an address because they run one after another, and each responder goes
        // out of scope before the next is made.
        const TCpuPerAnswer cpuUdp = MeasureMasterCpu(true, "127.0.0.79", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuTcp = MeasureMasterCpu(false, "127.0.0.79", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuModbus = MeasureModbusCpu("127.0.0.80", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuBareUdp = MeasureBareCpu(true, THandOver::None, "127.0.0.81", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuBareTcp = MeasureBareCpu(false, THandOver::None, "127.0.0.81", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuOursUdp = MeasureBareCpu(true, THandOver::Synchronize, "127.0.0.82", PlantAnswerMs, cpuSeconds);
        const TCpuPerAnswer cpuOursTcp = MeasureBareCpu(false, THandOver::Synchronize, "127.0.0.82", PlantAnswerMs, cpuSeconds);
        // Any CPU measurement that fails marks the run as failed.
        for (const TCpuPerAnswer* cpu : {&cpuUdp, &cpuTcp, &cpuModbus, &cpuBareUdp, &cpuBareTcp, &cpuOursUdp, &cpuOursTcp}) {
            PrintCpu(*cpu);
            failed = failed || !cpu->Error.isEmpty();
        }
        PrintCpuRatio("(c)/(b)   UDP", cpuUdp, cpuModbus);
        PrintCpuRatio("(c)/(b)   TCP", cpuTcp, cpuModbus);
        // The hand-over's CPU cost is our hand-over loop less the bare loop, per transport.
        std::printf("  the hand-over alone: UDP %.1f, TCP %.1f us of processor time per answer\n", cpuOursUdp.Micros - cpuBareUdp.Micros,
                    cpuOursTcp.Micros - cpuBareTcp.Micros);
    }
    // Only errors other than skipped set the exit code; a MISSED goal does not.
    for (const TRates* rates : {&bareUdp, &bareTcp, &handOverUdp, &handOverTcp, &oursUdp, &oursTcp, &modbus, &masterUdp, &masterTcp,
                                &bareMasterUdp, &bareMasterTcp, &peerUdp, &peerTcp})
        if (!rates->Error.isEmpty() && rates->Error != QLatin1String("skipped"))
            failed = true;
    return failed ? 1 : 0;
}
