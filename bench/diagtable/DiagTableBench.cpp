// The EPSNET diagnostics window's refresh with 100,000 tags while the master polls the
// simulator: main-thread time per refresh tick (the refresh and the repaint it causes), and the
// polling rate with the window open and closed, measured in turns in one run. Run offscreen:
// QT_QPA_PLATFORM=offscreen vocator-bench-diagtable [TAGS] [SECONDS_PER_TURN] [TURNS]
#include "diagnostics/DiagnosticEPSNETFormU.h"
#include "diagnostics/DiagnosticFormFactory.h"
#include "diagnostics/DrawGrid2.h"
#include "epsnet/kxEPSNET_component.h"
#include "errorsystem/ErrorSystem.h"
#include "platform/ApplicationEvents.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Per device: 16 bits packed into two bytes, then a word, a real, a double word and a short text,
// area after area, so that the reads cover whole images as a large PLC's would.
QByteArray GeneratePubFile(int count)
{
    QByteArray pub = "; generated for the benchmark\r\n";
    const char areas[] = {'X', 'Y', 'S', 'R'};
    int area = 0, address = 0, made = 0;
    // Each device takes 20 tags and 20 bytes: 16 bits in 2 bytes, then 2+4+4+8 bytes of values.
    // For 100,000 tags that is 5,000 devices. Area X holds 3,276 of them (addresses 0 to 65500,
    // 65,520 tags) and Y holds the remaining 34,480 tags. Four areas hold at most 262,080 tags,
    // and a larger count is cut there.
    for (int device = 0; made < count && area < 4; ++device) {
        // An area is left once fewer than 32 bytes remain after the address, more than one
        // device's 20. The skipped iteration still uses up a device number, so names stay unique
        // but one number goes unused.
        if (address + 32 > 65536) {
            ++area;
            address = 0;
            continue;
        }
        // Devices are grouped 400 to a hall; for example, device 812 becomes Hall3.Device812.
        const QByteArray prefix = "Hall" + QByteArray::number(device / 400 + 1) + ".Device" + QByteArray::number(device) + '.';
        const char letter = areas[area];
        // Bit n sits in byte address + n/8 at bit n%8, so Bit11 of a device at address 40 is byte
        // 41, bit 3.
        for (int bit = 0; bit < 16 && made < count; ++bit, ++made)
            pub += prefix + "Bit" + QByteArray::number(bit) + ' ' + letter + " B " + QByteArray::number(address + bit / 8) + " ." +
                   QByteArray::number(bit % 8) + " BOOL ;signal\r\n";
        address += 2;
        const struct {
            const char* Name;
            const char* Type;
            int Size;
        } values[] = {{"Setpoint", "INT", 2}, {"Speed", "REAL", 4}, {"Position", "DINT", 4}, {"Label", "STRING[7]", 8}};
        for (const auto& value : values) {
            // The count may run out inside a device, which leaves that device's later values out.
            if (made >= count)
                break;
            pub += prefix + value.Name + ' ' + letter + " B " + QByteArray::number(address) + ' ' + value.Type + "\r\n";
            address += value.Size;
            ++made;
        }
    }
    return pub;
}

// Counts CPU time of the calling thread only, in milliseconds. The figures therefore hold the main
// thread's own work, not the master's communication thread or time spent blocked.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Keeps the event loop running for the given wall time. Each processEvents call is limited to 5 ms
// of event processing, so the clock is checked again soon.
void ServeEventsFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Sorts a copy. For an even count this is the upper of the two middle values, so 1,2,3,4 gives 3;
// an empty list gives 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The index is share times count, rounded down and clamped to the last. For example, 0.9 of 10
// values gives index 9, the largest, and 0.9 of 25 values gives index 22.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    TNotifyingApplication<QApplication> app(argc, argv);
    // Arguments are optional and positional: tag count (100000), seconds per turn (4, turned into
    // ms) and turns (3, never below 1).
    const int tags = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int turnMs = (argc > 2 ? std::atoi(argv[2]) : 4) * 1000;
    const int turns = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // The PUB file and the log go to a temporary folder that is removed when it goes out of scope.
    QTemporaryDir work;
    TLogSystemScope logSystem;
    SetDefaultFileName(work.filePath(QStringLiteral("bench.log")));

    const QString pubFile = work.filePath(QStringLiteral("var.pub"));
    QFile file(pubFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(GeneratePubFile(tags)) < 0)
        return 1;
    file.close();
    QProcess sim;
    // VOCATOR_PLCSIM overrides the simulator path set at build. Ports 0 let the simulator choose
    // free ports, which it reports on its first output line.
    sim.setProgram(qEnvironmentVariable("VOCATOR_PLCSIM", QStringLiteral(PLCSIM_PATH)));
    sim.setArguments({"--address", "127.0.0.231", "--udp", "0", "--tcp", "0", "--http", "0", "--pub", pubFile, "--password", "x"});
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    // Waits, in 1 s steps, for the first full line or for the process to exit.
    while (!sim.canReadLine() && sim.state() != QProcess::NotRunning)
        sim.waitForReadyRead(1000);
    const QString ready = QString::fromUtf8(sim.readLine()).trimmed();
    const auto port = [&](const char* service) {
        return QRegularExpression(QLatin1String(service) + QStringLiteral("=[0-9.]+:([0-9]+)")).match(ready).captured(1);
    };
    // A simulator that exited leaves ready empty and so fails here too.
    if (!ready.startsWith(QStringLiteral("vocator-plcsim ready:"))) {
        std::fprintf(stderr, "vocator-plcsim did not become ready: %s\n", qPrintable(ready));
        return 1;
    }

    InstallDiagnosticFormFactory();
    TkxEPSNETMaster master(nullptr);
    master.setObjectName(QStringLiteral("PLC"));
    master.SetDeviceName(QStringLiteral("UDP:127.0.0.231:") + port("udp"));
    master.SetHttpPort(port("http").toInt());
    master.SetPassword(QStringLiteral("x"));
    bool loaded = false;
    // When the master reports the PUB file loaded, the read list is rebuilt to cover every tag, so
    // each poll reads the whole image.
    master.SetOnPubFileLoaded([&](IComEventSender*) {
        master.GetComThread()->RList()->Clear();
        master.AddAllTagToRList();
        loaded = true;
    });
    master.Open();
    QElapsedTimer waited;
    waited.start();
    // Waits for the tags and more than 100 transactions, or at most 60 s. Only a missing load
    // counts as failure below.
    ProcessEventsUntil([&] { return (loaded && master.TransactionCount() > 100) || waited.elapsed() > 60000; });
    if (!loaded) {
        std::fprintf(stderr, "the PUB file was not loaded\n");
        return 1;
    }
    master.CreateDiagnosticForm();
    auto* form = dynamic_cast<TDiagnosticEPSNETForm*>(master.DiagnosticForm());
    int tagCount = 0;
    {
        // The braces end the tag list lock before the measured turns begin.
        const TEpsnetTagListLock list(master.TagList());
        tagCount = list->Count();
    }
    std::printf("tags %d, reads planned %d, %d s per turn, %d turns each\n", tagCount, master.ComThread()->RListCount(), turnMs / 1000,
                turns);

    std::vector<double> cpuMs, refreshMs, wallMs, closedRates, openRates;
    for (int turn = 0; turn < turns; ++turn) {
        // Each turn measures with the window closed, then open, so both rates see the same
        // conditions. Events are served for 300 ms before each count starts.
        form->close();
        ServeEventsFor(300);
        int before = master.TransactionCount();
        QElapsedTimer clock;
        clock.start();
        ServeEventsFor(turnMs);
        // Gives transactions per second over the measured span; for example, 6,000 transactions in
        // 4,000 ms is 1,500 req/s.
        closedRates.push_back((master.TransactionCount() - before) * 1000.0 / double(clock.elapsed()));

        form->ShowNonModal();
        form->Timer1->SetEnabled(false); // the ticks below stand in for the window's own timer
        ServeEventsFor(300);
        before = master.TransactionCount();
        clock.restart();
        // Ticks are about 500 ms apart plus the tick itself, so a 4 s turn gives about 8 of them.
        while (clock.elapsed() < turnMs) {
            QElapsedTimer wall;
            wall.start();
            // refreshMs holds the tick alone, cpuMs the tick plus the layout and repaint below,
            // and wallMs the same span in wall time.
            const double cpu = ThreadCpuMs();
            form->TimerTick();
            refreshMs.push_back(ThreadCpuMs() - cpu);
            // The repaint the tick asked for, and nothing else of the event queue.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::sendPostedEvents(form, QEvent::UpdateRequest);
            cpuMs.push_back(ThreadCpuMs() - cpu);
            wallMs.push_back(double(wall.nsecsElapsed()) / 1e6);
            // Between ticks, the master's answers are served as in a running program.
            ServeEventsFor(500);
        }
        openRates.push_back((master.TransactionCount() - before) * 1000.0 / double(clock.elapsed()));
        std::printf("turn %d: closed %.0f req/s, open %.0f req/s\n", turn + 1, closedRates.back(), openRates.back());
    }
    // Rates are medians across turns, while the tick figures pool the ticks of all turns.
    const double closed = Median(closedRates), open = Median(openRates);
    std::printf("refresh tick, main thread: cpu median %.2f ms, 90th percentile %.2f ms; wall median %.2f ms (%zu ticks)\n",
                Median(cpuMs), Percentile(cpuMs, 0.9), Median(wallMs), cpuMs.size());
    std::printf("  of which the refresh (DataToList and the worker table) %.2f ms, the repaint the rest\n", Median(refreshMs));
    std::printf("polling: window closed %.0f req/s, open %.0f req/s, open/closed %.2f\n", closed, open, open / closed);
    // The master is closed before the simulator it polls is stopped.
    master.Close();
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
