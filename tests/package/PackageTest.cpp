// The Debian package as a machine gets it: its files, its units, and the unpacked program run as
// the system service runs it, with the folders and the notification socket systemd would give.
#include "SimProcess.h"
#include "TestSupport.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct TCommandRun {
    int Status = -1;
    QString Output;
};

// Runs a program to its end and returns its exit code with stdout and stderr merged into one text.
// The wait lasts timeOut milliseconds, five minutes by default; after that the process is killed
// and then reaped. Status is -1 whenever the process did not exit normally, so a killed or crashed
// run can never look like success.
TCommandRun RunCommand(const QString& program, const QStringList& arguments, const QString& folder = {}, int timeOut = 300000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(timeOut)) {
        process.kill();
        process.waitForFinished();
    }
    // exitCode is only meaningful after a normal exit, which is why any other ending is reported
    // as -1.
    const bool exited = process.exitStatus() == QProcess::NormalExit;
    return {exited ? process.exitCode() : -1, QString::fromLocal8Bit(process.readAll())};
}

// The socket systemd listens on for a Type=notify unit: one datagram per message.
class TNotifySocket {
public:
    // Opens a datagram socket and binds it to the given path. If either the socket or the bind
    // fails, Bound() returns false, which callers must check before relying on messages.
    explicit TNotifySocket(const QString& path) : FPath(path)
    {
        // The socket is non-blocking so that Drain reads only what is already queued and returns
        // at once when the queue is empty.
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        // The address is zero-filled and at most sizeof sun_path - 1 bytes are copied, so the path
        // stays zero-terminated; a longer path is cut short.
        std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        FBound = FFd >= 0 && ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~TNotifySocket()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    bool Bound() const { return FBound; }

    // Every message that came so far, in order, appended to Messages.
    void Drain()
    {
        char buffer[4096];
        ssize_t n;
        // The loop stops when recv returns -1 for an empty queue, or 0. Each datagram is one
        // message, trimmed of the trailing newline.
        while ((n = ::recv(FFd, buffer, sizeof buffer, 0)) > 0)
            Messages << QString::fromUtf8(buffer, n).trimmed();
    }
    // Returns the index of the first message at or after from that starts with prefix, or -1 if
    // there is none. Passing a from index lets a caller check that one message came after another.
    qsizetype IndexOf(const QString& prefix, qsizetype from = 0) const
    {
        for (qsizetype i = from; i < Messages.size(); ++i)
            if (Messages[i].startsWith(prefix))
                return i;
        return -1;
    }
    QStringList Messages;

private:
    QString FPath;
    int FFd = -1;
    bool FBound = false;
};

// The package is built once for the tests of this file, from the build the tests belong to.
class DebianPackage : public ::testing::Test {
protected:
    // Builds the package once per suite. If dpkg-deb is missing it builds nothing, so Out stays
    // null and Deb stays empty, and SetUp then skips every test. cpack runs under fakeroot when
    // that is available, so the archive records root as the owner of its files.
    static void SetUpTestSuite()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            return;
        Out = new TestSupport::TTempDir;
        const QString fakeroot = QStandardPaths::findExecutable(QStringLiteral("fakeroot"));
        const QStringList cpack{QStringLiteral("cpack"), QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                QStringLiteral("CPackConfig.cmake"), QStringLiteral("-B"), Out->Path()};
        // Without fakeroot, cpack[0] becomes the program and the rest become its arguments; with
        // fakeroot, the whole list becomes fakeroot's arguments.
        const TCommandRun built = fakeroot.isEmpty() ? RunCommand(cpack[0], cpack.mid(1), QStringLiteral(VOCATOR_BINARY_DIR))
                                                     : RunCommand(fakeroot, cpack, QStringLiteral(VOCATOR_BINARY_DIR));
        BuildOutput = built.Output;
        // Exactly one vocator_*.deb must appear. Finding none, or more than one, leaves Deb empty,
        // and every test then fails with the cpack output.
        const QStringList debs = QDir(Out->Path()).entryList({QStringLiteral("vocator_*.deb")});
        if (built.Status == 0 && debs.size() == 1)
            Deb = Out->File(debs[0]);
    }
    static void TearDownTestSuite()
    {
        delete Out;
        Out = nullptr;
    }
    // A missing dpkg-deb skips the test, while a failed build fails it, so a broken build is not
    // hidden as a skip.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
            GTEST_SKIP() << "dpkg-deb is not installed: the package cannot be built or unpacked here";
        ASSERT_FALSE(Deb.isEmpty()) << "cpack did not build the package: " << BuildOutput.toStdString();
    }

    // The folder that holds the built package; the suite owns it and TearDownTestSuite deletes it.
    static inline TestSupport::TTempDir* Out = nullptr;
    static inline QString Deb;
    static inline QString BuildOutput;
};

// The package holds the programs in their own folder with links in /usr/bin, the units, the
// desktop entry, the icon, the man pages, the examples and the documents.
TEST_F(DebianPackage, HoldsEveryFileAUserNeeds)
{
    // dpkg-deb -c lists link entries as "path -> target", so each link is checked together with
    // its target.
    const TCommandRun listed = RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), Deb});
    ASSERT_EQ(listed.Status, 0) << listed.Output.toStdString();
    for (const char* file :
         {"./usr/lib/vocator/vocator", "./usr/lib/vocator/say", "./usr/lib/vocator/vocator-plcsim", "./usr/lib/vocator/installed",
          "./usr/bin/vocator -> ../lib/vocator/vocator", "./usr/bin/vocator-plcsim -> ../lib/vocator/vocator-plcsim",
          "./lib/systemd/system/vocator.service", "./lib/systemd/system/vocator@.service", "./usr/lib/systemd/user/vocator.service",
          "./usr/share/applications/vocator.desktop", "./usr/share/icons/hicolor/scalable/apps/vocator.svg",
          "./usr/share/man/man1/vocator.1.gz", "./usr/share/man/man1/say.1.gz", "./usr/share/man/man1/vocator-plcsim.1.gz",
          "./etc/vocator/vocator.ini", "./etc/vocator/say.ini", "./usr/share/vocator/vocator.ini",
          "./usr/share/doc/vocator/copyright", "./usr/share/doc/vocator/README.md"})
        EXPECT_TRUE(listed.Output.contains(QString::fromLatin1(file))) << file;
    const TCommandRun control = RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), Deb, QStringLiteral("Depends")});
    EXPECT_TRUE(control.Output.contains(QStringLiteral("espeak-ng-data"))) << control.Output.toStdString();
    EXPECT_TRUE(control.Output.contains(QStringLiteral("libqt6core6"))) << control.Output.toStdString();

    TestSupport::TTempDir root;
    ASSERT_EQ(RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), Deb, root.Path()}).Status, 0);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) {
        std::printf("systemd-analyze is not installed: the units are not verified\n");
        return;
    }
    // The units point at the unpacked programs, so that verify finds their executables.
    TestSupport::TTempDir units;
    for (const auto& [from, to] : {std::pair{"lib/systemd/system/vocator.service", "vocator.service"},
                                   std::pair{"lib/systemd/system/vocator@.service", "vocator@hall2.service"}}) {
        QByteArray text = TestSupport::ReadFileBytes(root.File(QString::fromLatin1(from)));
        text.replace("/usr/lib/vocator/", (root.Path() + QStringLiteral("/usr/lib/vocator/")).toLocal8Bit());
        TestSupport::WriteFileBytes(units.File(QString::fromLatin1(to)), text);
    }
    // --man=no stops verify from checking the unit's manual pages.
    const TCommandRun verified =
        RunCommand(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), units.File(QStringLiteral("vocator.service")),
                             units.File(QStringLiteral("vocator@hall2.service"))});
    EXPECT_EQ(verified.Status, 0) << verified.Output.toStdString();
    // Empty output is required as well as status 0, so a warning fails the test too.
    EXPECT_TRUE(verified.Output.trimmed().isEmpty()) << verified.Output.toStdString();
}

// Unpacked into a fresh root and started as the service is, the program reads its ini file from
// the configuration folder, logs into the logs folder, hands the speech program its own files'
// places, and tells systemd that it is ready, how it does, that it lives, and that it stops.
TEST_F(DebianPackage, UnpackedProgramRunsAsTheService)
{
    TestSupport::TTempDir root;
    ASSERT_EQ(RunCommand(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), Deb, root.Path()}).Status, 0);
    const QString config = root.File(QStringLiteral("etc/vocator"));
    const QString logs = root.File(QStringLiteral("var/log/vocator"));
    TestSupport::TTempDir work;
    const QString spoken = work.File(QStringLiteral("spoken.txt"));
    const QString speech = TestSupport::WriteScript(
        work.File(QStringLiteral("speech")), "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$SAY_INI\" \"$SAY_HISTORY\" \"$1\" >> " + spoken.toLocal8Bit() + "\n");
    // The publication file the simulator serves; it declares the Message variable that the ini's
    // Tag_Message names.
    TestSupport::WriteFileBytes(work.File(QStringLiteral("var.pub")), "Message R B 0 STRING[40]\r\n");
    // Port 0 for UDP and HTTP lets the system choose free ports, which are read back through
    // Port() when the ini is written.
    TSimProcess sim({QStringLiteral("--udp"), QStringLiteral("0"), QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--pub"),
                     work.File(QStringLiteral("var.pub")), QStringLiteral("--password"), QStringLiteral("heslo")});
    // The welcome text Vitejte is spoken first. The PLC line points at the simulator's address and
    // UDP port, with the same password the simulator was given.
    TestSupport::WriteFileBytes(config + QStringLiteral("/vocator.ini"),
                                QStringLiteral("[common]\ntimer=100\nWelcomeMsg=Vitejte\n[TTS]\nSAY_EXE=%1\nTag_Message=Message\n"
                                               "[PLC]\nDeviceName=UDP:%2:%3\nHttpPort=%4\nPassword=heslo\n")
                                    .arg(speech, sim.Address())
                                    .arg(sim.Port(QStringLiteral("udp")))
                                    .arg(sim.Port(QStringLiteral("http")))
                                    .toUtf8());
    // The socket is bound before the program starts so that no early message, such as READY=1, is
    // lost.
    TNotifySocket notify(work.File(QStringLiteral("notify")));
    ASSERT_TRUE(notify.Bound());

    QProcess vocator;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CONFIGURATION_DIRECTORY"), config);
    environment.insert(QStringLiteral("LOGS_DIRECTORY"), logs);
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), work.File(QStringLiteral("notify")));
    // A watchdog interval of 400000 µs, that is 0.4 s, so several WATCHDOG=1 beats can arrive
    // within the 30 s wait.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    // The display variables are removed so that the program runs with no display, as under the
    // service manager.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    vocator.setProcessEnvironment(environment);
    vocator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vocator.start(root.File(QStringLiteral("usr/lib/vocator/vocator")), {QStringLiteral("/service")});
    ASSERT_TRUE(vocator.waitForStarted());

    // Pozor becomes the second text spoken, after the welcome, which is what makes "2 message(s)
    // spoken" appear.
    ASSERT_TRUE(sim.Command(QStringLiteral("set Message Pozor")) == u"ok");
    // Each call drains new messages and requires all of these: READY=1; a STATUS naming the UDP
    // line at or after READY; a WATCHDOG=1 after READY; a status containing "2 message(s) spoken";
    // and at least three WATCHDOG=1 beats in total.
    const auto sawSpokenAndBeat = [&] {
        notify.Drain();
        const qsizetype ready = notify.IndexOf(QStringLiteral("READY=1"));
        return ready >= 0 && notify.IndexOf(QStringLiteral("STATUS=PLC line UDP:") + sim.Address(), ready) >= 0 &&
               notify.IndexOf(QStringLiteral("WATCHDOG=1"), ready + 1) > ready && notify.Messages.filter(QStringLiteral("2 message(s) spoken")).size() > 0 &&
               notify.Messages.filter(QStringLiteral("WATCHDOG=1")).size() >= 3;
    };
    EXPECT_TRUE(TestSupport::WaitUntil(sawSpokenAndBeat, 30000)) << notify.Messages.join(u'\n').toStdString();
    // terminate sends SIGTERM. The program must exit with code 0 and send STOPPING=1 as its very
    // last message.
    vocator.terminate();
    ASSERT_TRUE(vocator.waitForFinished(20000));
    EXPECT_EQ(vocator.exitCode(), 0);
    notify.Drain();
    // value() returns an empty string when no message came, so the check fails instead of reading
    // out of range.
    EXPECT_EQ(notify.Messages.value(notify.Messages.size() - 1), QStringLiteral("STOPPING=1")) << notify.Messages.join(u'\n').toStdString();
    EXPECT_LT(notify.IndexOf(QStringLiteral("READY=1")), notify.IndexOf(QStringLiteral("STOPPING=1")));

    const QString log = QString::fromUtf8(TestSupport::ReadFileBytes(logs + QStringLiteral("/vocator.log")));
    // The first line of the log must name both the ini path and the log path, inside the
    // configuration and logs folders.
    EXPECT_TRUE(log.section(u'\n', 0, 0).contains(QStringLiteral("Ini file %1/vocator.ini, log file %2/vocator.log").arg(config, logs)))
        << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.File(QStringLiteral("usr/lib/vocator/vocator.log"))));
    const QString expectedFiles = QStringLiteral("%1/say.ini|%2/announcements.csv|").arg(config, logs);
    EXPECT_EQ(QString::fromUtf8(TestSupport::ReadFileBytes(spoken)).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{expectedFiles + QStringLiteral("Vitejte"), expectedFiles + QStringLiteral("Pozor")}));
}

} // namespace
