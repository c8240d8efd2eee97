#pragma once
#include <QString>
#include <chrono>

// The readiness protocol of a systemd Type=notify unit. Every call does nothing unless the
// process was started with NOTIFY_SOCKET, so the program behaves the same outside systemd.
namespace ServiceNotify {

bool Active();
void Ready();
void Stopping();
// A short human-readable state, shown by "systemctl status".
void Status(const QString& text);
void Watchdog();
// The interval within which systemd wants a watchdog message, zero when it wants none.
std::chrono::microseconds WatchdogInterval();

} // namespace ServiceNotify
