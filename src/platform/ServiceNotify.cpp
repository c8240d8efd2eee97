/*
 * Sends systemd notification lines through sd_notify only while NOTIFY_SOCKET is set.
 */
#include "platform/ServiceNotify.h"
#include <QByteArray>
#include <systemd/sd-daemon.h>

namespace ServiceNotify {

namespace {

void Send(const QByteArray& state)
{
    if (Active())
        sd_notify(0, state.constData()); // a lost message only costs systemd's view of us
}

} // namespace

bool Active() { return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"); }

void Ready() { Send("READY=1"); }

void Stopping() { Send("STOPPING=1"); }

void Status(const QString& text)
{
    QByteArray line = text.toUtf8();
    // sd_notify separates assignments by newlines, so a line break would end the status early.
    line.replace('\n', ' ');
    Send("STATUS=" + line);
}

void Watchdog() { Send("WATCHDOG=1"); }

std::chrono::microseconds WatchdogInterval()
{
    uint64_t usec = 0;
    // An error (negative) or a disabled watchdog (zero) both give zero.
    if (!Active() || sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

} // namespace ServiceNotify
