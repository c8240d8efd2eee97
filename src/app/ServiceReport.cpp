/*
 * Reports the data module's state to systemd. Started sends a first status and the readiness
 * message, then starts a watchdog timer at half systemd's interval and a status timer every
 * second. ReportStatus builds the text from the PLC line and the spoken count and sends it only
 * when it changed. Stopping halts both timers before announcing the shut-down. The module is held
 * by reference and must outlive this object.
 */
#include "app/ServiceReport.h"
#include "announce/DMod.h"
#include "epsnet/kxEPSNET_component.h"
#include "platform/ServiceNotify.h"
#include <algorithm>
#include <chrono>

namespace {

constexpr int StatusPeriodMs = 1000;

} // namespace

TServiceReport::TServiceReport(const TDM& dm, QObject* owner) : QObject(owner), FDM(dm)
{
    FWatchdog.setObjectName(QStringLiteral("WatchdogTimer"));
    FStatus.setObjectName(QStringLiteral("StatusTimer"));
    connect(&FWatchdog, &QTimer::timeout, this, [] { ServiceNotify::Watchdog(); });
    connect(&FStatus, &QTimer::timeout, this, [this] { ReportStatus(); });
}

QString TServiceReport::StatusText(bool connected, const QString& deviceName, std::uint64_t spoken)
{
    const QString line = deviceName.isEmpty() ? QStringLiteral("No PLC line configured")
                                              : (connected ? QStringLiteral("PLC line %1 connected") : QStringLiteral("PLC line %1 not connected")).arg(deviceName);
    return line + QStringLiteral(", %1 message(s) spoken").arg(spoken);
}

void TServiceReport::Started()
{
    // Outside a notify unit neither timer is started.
    if (!ServiceNotify::Active())
        return;
    ReportStatus();
    ServiceNotify::Ready();
    // Half of systemd's interval, so that one late tick does not count as a hang.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(ServiceNotify::WatchdogInterval() / 2);
    if (interval.count() > 0) {
        ServiceNotify::Watchdog();
        FWatchdog.start(std::max<int>(1, int(std::min<std::int64_t>(interval.count(), INT32_MAX))));
    }
    FStatus.start(StatusPeriodMs);
}

void TServiceReport::Stopping()
{
    FStatus.stop();
    FWatchdog.stop();
    ServiceNotify::Stopping();
}

void TServiceReport::ReportStatus()
{
    // FDM.PLC must be set for as long as the status timer runs.
    const QString status = StatusText(FDM.PLC->Connected(), FDM.PLC->DeviceName(), FDM.SpokenMessages());
    if (status == FLastStatus)
        return;
    FLastStatus = status;
    ServiceNotify::Status(status);
}
