#pragma once
#include <QString>
#include <sys/resource.h>

// Processor time of the whole process, every thread, user and system, in seconds.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of this process (every thread, user and system) per answer, polled from a peer
// that waits before each answer and runs in a child process, so that none of its time counts here.
struct TCpuPerAnswer {
    QString Name;
    double Micros = 0; // processor time per answer
    double Rate = 0;   // answers per second
    QString Error;
};
