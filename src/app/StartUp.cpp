#include "app/StartUp.h"
#include "announce/ExternalScripting.h"
#include "app/PlcCheck.h"
#include "app/PlcLoopbackCheck.h"
#include "common/kxtools.h"
#include "errorsystem/ErrorSystem.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/ProgramFiles.h"
#include "platform/VersionInfo.h"
#include <QFileInfo>
#include <cstdio>

bool FindCmdLineSwitch(const QStringList& arguments, const QString& name)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(u'/') && arguments[i].mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString CmdLineSwitchValue(const QStringList& arguments, const QString& name)
{
    const QString prefix = u'/' + name + u'=';
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(prefix, Qt::CaseInsensitive))
            return arguments[i].mid(prefix.size());
    return {};
}

void WriteVersionsFile()
{
    const TProgramFiles& files = ProgramFiles();
    const QString versions = files.Installed ? files.LogDir + QStringLiteral("/versions.txt") : QStringLiteral("versions.txt");
    // Modules initialised after the log system, in their order, then the program itself.
    for (const char* module : {"VersionInfo.cpp", "DMod.cpp", "Vocator.cpp"})
        WriteToFile(VersionIdLine(QString::fromLatin1(module)), versions);
    WriteToFile(QString(), versions);
}

namespace {

constexpr int SpeechCheckTimeoutMs = 60000;

void PrintCheckLine(const QString& check, const char* outcome, const QString& detail)
{
    std::printf("selftest: %s: %s%s\n", qPrintable(check), outcome, detail.isEmpty() ? "" : qPrintable(" (" + detail + ")"));
    std::fflush(stdout);
}

bool Report(const QString& check, bool ok, const QString& detail)
{
    PrintCheckLine(check, ok ? "ok" : "FAILED", detail);
    return ok;
}

// A check that cannot run here is reported as skipped and does not fail the self-test.
bool Report(const QString& check, const TCheckResult& result)
{
    if (result.Status == TCheckResult::csSkipped) {
        PrintCheckLine(check, "skipped", result.Detail);
        return true;
    }
    return Report(check, result.Status == TCheckResult::csPassed, result.Detail);
}

bool CheckLogFile()
{
    const QString file = DefaultFileName();
    const qint64 before = QFileInfo(file).size();
    WriteToFile(QStringLiteral("Self-test: log file check"));
    const QFileInfo after(file);
    return Report(QStringLiteral("log file"), after.exists() && after.size() > before, file);
}

// Runs the configured speech program with an empty text, which speaks nothing, and waits until
// it has closed its output and ended, within a bound so that a hanging program fails the check
// (its process group is then ended); an exit status other than 0 or a signal fails it too.
bool CheckSpeechProgram()
{
    const TIniFile ini(DefaultIniFileName());
    TExternalScripting runner;
    runner.SetExternalScriptor(ParsePath(ini.ReadString(QStringLiteral("TTS"), QStringLiteral("SAY_EXE"), QStringLiteral("($APPLICATION$)/say"))));
    runner.SetCommandLine(QStringLiteral("@ "));
    runner.SetWaitForCompleteRead(true);
    runner.SetTimeLimit(SpeechCheckTimeoutMs);
    const QString check = QStringLiteral("speech program");
    try {
        if (const int result = runner.ExecScript())
            return Report(check, false, QStringLiteral("runner code %1").arg(result));
    } catch (const Exception& e) {
        return Report(check, false, e.Message());
    }
    const TRunOutcome& outcome = runner.LastOutcome();
    const bool ok = outcome.Kind == TRunOutcome::rkExited && outcome.Code == 0;
    return Report(check, ok, ok ? runner.ExternalScriptor() : runner.ExternalScriptor() + QStringLiteral(": ") + outcome.Text());
}

} // namespace

int RunSelfTest()
{
    int failed = 0;
    failed += CheckLogFile() ? 0 : 1;
    failed += CheckSpeechProgram() ? 0 : 1;
    TIniFile ini(DefaultIniFileName());
    for (const TNamedCheck& line : CheckConfiguredPlc(ini))
        failed += Report(line.Check, line.Result) ? 0 : 1;
    for (const QString& line : {QStringLiteral("UDP"), QStringLiteral("TCP")})
        failed += Report(QStringLiteral("PLC loopback over ") + line, CheckPlcLoopback(line)) ? 0 : 1;
    std::printf("selftest: %s\n", failed ? qPrintable(QString::number(failed) + " check(s) failed") : "all checks passed");
    return failed ? 1 : 0;
}
