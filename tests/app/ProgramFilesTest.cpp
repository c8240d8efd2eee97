// Where the program finds its ini file and writes its log, as a user starts it: from a build
// folder, with another ini file named, and installed (the marker beside the executable) for a
// desktop user, whose ini file is created from the packaged example on the first start.
#include "TestSupport.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

using TestSupport::ReadFileBytes;
using TestSupport::TTempDir;
using TestSupport::WriteFileBytes;

struct TFilesCase {
    const char* scenario;
    bool installed;
    const char* argument;   // the ini switch, with %1 for the test's folder, or null
    const char* iniFile;    // expected, relative to the test's folder
    const char* logFile;    // expected, relative to the test's folder
    bool iniCreated;        // from the packaged example
    const char* errorLine;  // on standard error, or null
};

// The installed layout: <root>/usr/lib/vocator/vocator with its marker, the examples in
// <root>/usr/share/vocator; a desktop user's folders under <root>/home.
const TFilesCase Cases[] = {
    {"beside the executable", false, nullptr, "usr/lib/vocator/vocator.ini", "usr/lib/vocator/vocator.log", false, nullptr},
    {"named ini, not installed", false, "/ini=%1/plc/hall2.ini", "plc/hall2.ini", "plc/hall2.log", false, nullptr},
    {"desktop user", true, nullptr, "home/config/vocator/vocator.ini", "home/state/vocator/vocator.log", true, nullptr},
    {"named ini, installed", true, "/INI=%1/plc/hall2.ini", "plc/hall2.ini", "home/state/vocator/hall2.log", false, nullptr},
    {"logs folder not writable", true, nullptr, "home/config/vocator/vocator.ini", nullptr, true,
     "The log folder /proc/vocator-test/vocator cannot be written"},
};

TEST(ProgramFiles, IniAndLogFileAreWhereTheUserExpectsThem)
{
    for (const TFilesCase& c : Cases) {
        SCOPED_TRACE(c.scenario);
        TTempDir root;
        const QString folder = root.File(QStringLiteral("usr/lib/vocator"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/vocator");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOCATOR_PATH), program));
        if (c.installed)
            WriteFileBytes(folder + QStringLiteral("/installed"), "");
        ASSERT_TRUE(QDir().mkpath(root.File(QStringLiteral("usr/share/vocator"))));
        ASSERT_TRUE(QDir().mkpath(root.File(QStringLiteral("plc"))));
        const QByteArray speaks = "[TTS]\nSAY_EXE=" RECORD_ARGS_PATH "\n";
        WriteFileBytes(root.File(QStringLiteral("usr/share/vocator/vocator.ini")), "; the example\n" + speaks);
        if (!c.iniCreated)
            WriteFileBytes(root.File(QString::fromLatin1(c.iniFile)), speaks);

        QProcess vocator;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "CONFIGURATION_DIRECTORY", "LOGS_DIRECTORY"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.File(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), c.logFile ? root.File(QStringLiteral("home/state")) : QStringLiteral("/proc/vocator-test"));
        vocator.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("/service")};
        if (c.argument)
            arguments << QString::fromLatin1(c.argument).arg(root.Path());
        vocator.start(program, arguments);
        ASSERT_TRUE(vocator.waitForStarted());
        const QString iniFile = root.File(QString::fromLatin1(c.iniFile));
        if (c.logFile) {
            const QString logFile = root.File(QString::fromLatin1(c.logFile));
            EXPECT_TRUE(TestSupport::WaitUntil([&] { return ReadFileBytes(logFile).contains("After vocator Initialize..."); }, 20000));
            EXPECT_TRUE(ReadFileBytes(logFile).contains(QStringLiteral("Ini file %1, log file %2\r\n").arg(iniFile, logFile).toUtf8()))
                << ReadFileBytes(logFile).constData();
        }
        QByteArray errors;
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            errors += vocator.readAllStandardError();
            return !c.errorLine || errors.contains(c.errorLine) || vocator.state() == QProcess::NotRunning;
        }, 20000));
        vocator.terminate();
        EXPECT_TRUE(vocator.waitForFinished(20000));
        errors += vocator.readAllStandardError();
        EXPECT_EQ(vocator.exitCode(), 0) << errors.constData();
        if (c.iniCreated) {
            EXPECT_TRUE(ReadFileBytes(iniFile).startsWith("; the example\n"));
        }
        if (c.errorLine) {
            EXPECT_EQ(errors.count(c.errorLine), 1) << errors.constData();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.constData();
        }
        // Nothing is written beside an installed program, nor beside one whose ini file is named.
        EXPECT_EQ(QFileInfo::exists(folder + QStringLiteral("/vocator.log")), !c.installed && !c.argument);
    }
}

} // namespace
