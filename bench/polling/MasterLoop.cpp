/*
 * Measures the program's own EPSNET master as a poller: how many answers per second it gets and
 * how much processor time each costs. TPollingMaster sets up a TkxEPSNETMaster with handlers that
 * count answers. MeasureMasterLoop starts a peer, either the simulator, whose HTTP port is handed
 * to the master, or a bare responder thread. It checks the first answer against the expected plan
 * and message, then counts answers over timed repetitions. MeasureMasterCpu polls a child-process
 * responder that delays each answer and divides this process's processor time by the answers.
 */
#include "MasterLoop.h"
#include "CpuTime.h"
#include "Responder.h"
#include "Simulator.h"
#include "epsnet/kxEPSNET_component.h"
#include "errorsystem/ErrorSystem.h"
#include <QElapsedTimer>
#include <memory>

namespace {

// The planned reads as "R0/246 X0/1".
QString PlannedRequests(TkxEPSNETMaster& master)
{
    // Builds one entry per planned read: area letter, address and length, so a single read of area
    // R from 0 for 246 bytes gives "R0/246".
    QStringList requests;
    auto list = master.GetComThread()->RList()->LockList();
    for (int i = 0; i < list.Count(); ++i) {
        // Every request in the list is taken to be an EPSNET packet.
        const auto* packet = static_cast<const TEPSNETPacket*>(list.Items(i)->Request.get());
        requests << QStringLiteral("%1%2/%3").arg(AreaToChar(packet->Area)).arg(packet->Address).arg(packet->Length);
    }
    return requests.join(u' ');
}

// A master with the data module's handlers: every load re-plans the reads, every answer reads the
// message. Without an HTTP port the tag list is loaded here and the reads planned at once.
class TPollingMaster {
public:
    TPollingMaster(const QString& deviceName, int httpPort) : FMaster(nullptr)
    {
        FMaster.SetDeviceName(deviceName);
        // Turning logging off keeps its cost out of the figures.
        FMaster.SetEnableLogging(false);
        FMaster.SetEnableLoggingToFile(false);
        // With an HTTP port, the reads are planned each time the master reports a loaded PUB file.
        // Without one, the PUB file name is cleared and the fixed 246-byte tag list is loaded from
        // memory.
        if (httpPort > 0) {
            FMaster.SetHttpPort(httpPort);
            FMaster.SetOnPubFileLoaded([this](IComEventSender*) {
                FMaster.GetComThread()->RList()->Clear();
                FMaster.AddAllTagToRList();
            });
        } else {
            FMaster.SetPubFileName(QString());
            FMaster.TagList().LoadFromString(QString::fromLatin1(PubFileOf246Bytes()));
        }
        // Runs for every received packet: counts it and reads the Msg tag, which Check compares.
        FMaster.OnReceivePacket = [this](IComEventSender*, TDataPacket*) {
            ++FAnswers;
            FMessage = FMaster.TagList().GetAsString(QStringLiteral("Msg"));
        };
        FMaster.Open();
        // Without HTTP, the reads are planned right after Open.
        if (httpPort <= 0)
            FMaster.AddAllTagToRList();
    }
    ~TPollingMaster() { FMaster.Close(); }

    // Waits for the first answer and checks the plan and the message; the reason when they fail.
    QString Check()
    {
        QElapsedTimer waited;
        waited.start();
        // Serves events for up to 20 s until the first answer arrives.
        while (FAnswers == 0 && waited.elapsed() < 20000)
            ServeEventsFor(0.05);
        if (FAnswers == 0)
            return QStringLiteral("no answer from the peer");
        const QString planned = PlannedRequests(FMaster);
        if (planned != QStringLiteral("R0/246") || FMessage != QStringLiteral("Line 3 stopped"))
            return QStringLiteral("unexpected plan \"%1\" or message \"%2\"").arg(planned, FMessage);
        return QString();
    }

    long Answers() const { return FAnswers; }

private:
    TkxEPSNETMaster FMaster;
    long FAnswers = 0;
    QString FMessage;
};

} // namespace

TRates MeasureMasterLoop(bool udp, TMasterPeer peer, const char* address, const TTiming& timing)
{
    TRates result;
    result.Name = QStringLiteral("(c)  our master %1 %2").arg(udp ? "UDP" : "TCP", peer == TMasterPeer::Simulator ? "plcsim" : "bare");
    std::unique_ptr<TSimulator> simulator;
    std::unique_ptr<TBareResponder> responder;
    QString deviceName;
    int httpPort = 0;
    if (peer == TMasterPeer::Simulator) {
        simulator = std::make_unique<TSimulator>(address);
        if (!simulator->Ready()) {
            result.Error = simulator->Error();
            return result;
        }
        deviceName = QStringLiteral("%1:%2:%3").arg(udp ? "UDP" : "TCP", address, simulator->Port(udp ? "udp" : "tcp"));
        httpPort = simulator->Port(QStringLiteral("http")).toInt();
    } else {
        responder = std::make_unique<TBareResponder>(udp, address, 0, TBareResponder::TWhere::Thread);
        if (!responder->Port()) {
            result.Error = QStringLiteral("the responder could not bind %1").arg(address);
            return result;
        }
        deviceName = responder->DeviceName();
    }
    // Declared after the peer, the master is destroyed, and so closed, before the peer goes away.
    TPollingMaster master(deviceName, httpPort);
    result.Error = master.Check();
    if (!result.Error.isEmpty())
        return result;
    // The warm-up's answers are not counted.
    ServeEventsFor(timing.WarmUp);
    for (int i = 0; i < timing.Repetitions; ++i) {
        const long before = master.Answers();
        const double seconds = ServeEventsFor(timing.Seconds);
        // Answers per repetition over the time actually served; for example, 9,000 answers in 1.0
        // s is 9,000 per second.
        result.PerSecond.push_back(double(master.Answers() - before) / seconds);
    }
    return result;
}

TCpuPerAnswer MeasureMasterCpu(bool udp, const char* address, int delayMs, double seconds)
{
    TCpuPerAnswer result;
    result.Name = QStringLiteral("(c)  our master %1").arg(udp ? "UDP" : "TCP");
    TBareResponder responder(udp, address, delayMs, TBareResponder::TWhere::ChildProcess);
    if (!responder.Port()) {
        result.Error = QStringLiteral("the responder could not bind %1").arg(address);
        return result;
    }
    TPollingMaster master(responder.DeviceName(), 0);
    result.Error = master.Check();
    if (!result.Error.isEmpty())
        return result;
    // A short settle after the first answer, not counted.
    ServeEventsFor(0.2);
    const long before = master.Answers();
    const double cpuBefore = ProcessCpuSeconds();
    const double elapsed = ServeEventsFor(seconds);
    // This is the CPU of every thread in this process; the responder's child process is not
    // included.
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const long answers = master.Answers() - before;
    if (answers <= 0) {
        result.Error = QStringLiteral("no answers");
        return result;
    }
    // For example, 0.06 s of CPU over 2,000 answers is 30 us per answer.
    result.Micros = cpu * 1e6 / double(answers);
    result.Rate = double(answers) / elapsed;
    return result;
}
