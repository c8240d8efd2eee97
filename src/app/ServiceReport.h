#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

class TDM;

// Keeps systemd informed about the windowless program: ready once the start-up is done, its
// state (the PLC line and the messages spoken) whenever it changes, a watchdog message from the
// main thread's timer, so that a main thread that hangs gets the service restarted, and the
// shut-down. Outside a Type=notify unit it does nothing.
class TServiceReport : public QObject {
    Q_OBJECT
public:
    explicit TServiceReport(const TDM& dm, QObject* owner = nullptr);

    // After the start-up's "After" line.
    void Started();
    // When the message loop has ended, before the data module is finalised.
    void Stopping();

    // The STATUS= text for the data module's state.
    static QString StatusText(bool connected, const QString& deviceName, std::uint64_t spoken);

private:
    void ReportStatus();

    const TDM& FDM;
    QTimer FWatchdog;
    QTimer FStatus;
    QString FLastStatus;
};
