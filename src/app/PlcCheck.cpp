/*
 * Runs the commissioning check of the configured PLC line. A master built from the ini file's PLC
 * section opens the line, and the main thread then processes events until the PUB file has loaded
 * and the line is connected, or a refusal shows up. After that it checks the message tag and waits
 * for a round of cyclic reads before reading the tag as text. The master's callbacks only set a
 * flag and count packets. The error lines of its com thread are sorted into a PUB failure, a
 * refusal and the last error, and these choose which line fails. Every step after Open leaves
 * through Closed, so the master is closed on each path.
 */
#include "app/PlcCheck.h"
#include "announce/DMod.h"
#include "comm/kxasync_thread.h"
#include "epsnet/kxEPSNET_component.h"
#include "platform/IniFile.h"
#include "platform/Thread.h"
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

namespace {

// These names are the first field of each self-test line that this check produces.
const QString LineCheck = QStringLiteral("PLC line");
const QString PubFileCheck = QStringLiteral("PUB file");
const QString TagCheck = QStringLiteral("message tag");
const QString ReadCheck = QStringLiteral("message read");

// The download comes before the line's greeting and takes up to three requests of the web server.
constexpr int SmallestBoundMs = 5000;

TNamedCheck Passed(const QString& check, const QString& detail) { return {check, {TCheckResult::csPassed, detail}}; }
TNamedCheck Failed(const QString& check, const QString& detail) { return {check, {TCheckResult::csFailed, detail}}; }

// What the master saw going wrong, in its own words.
struct TLineTrouble {
    QString PubFailure;
    QString Refusal;
    QString Last;
};

// "TkxEPSNETMasterThread:UDP:host:port:EEPSNETException:text" without the master's prefix.
QString WithoutPrefix(const QString& error)
{
    // Keeps the text after the last "Exception:", which is 10 characters long; for example,
    // "...:EEPSNETException:timeout" gives "timeout". A line without that marker stays whole.
    const qsizetype at = error.lastIndexOf(QStringLiteral("Exception:"));
    return at < 0 ? error : error.mid(at + 10);
}

TLineTrouble Trouble(const QStringList& errors)
{
    TLineTrouble trouble;
    for (const QString& line : errors) {
        const QString error = WithoutPrefix(line);
        // Later lines overwrite earlier ones, so each field holds the last matching error. Last
        // holds the last non-empty error of any kind, whether or not it matched.
        if (error.contains(QStringLiteral("pub file"), Qt::CaseInsensitive))
            trouble.PubFailure = error;
        else if (error.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
            trouble.Refusal = error;
        if (!error.isEmpty())
            trouble.Last = error;
    }
    return trouble;
}

// The download failed: the login, an empty file, or what the web server or the network said.
TNamedCheck PubFileFailure(const QString& device, const QString& failure)
{
    // The failure text is matched by substring, ignoring case, so the master's wording decides
    // which of the three lines is shown.
    if (failure.contains(QStringLiteral("login was answered"), Qt::CaseInsensitive))
        return Failed(PubFileCheck, QStringLiteral("%1: login refused (%2)").arg(device, failure));
    if (failure.contains(QStringLiteral("empty file"), Qt::CaseInsensitive))
        return Failed(PubFileCheck, QStringLiteral("%1: PUB file empty (%2)").arg(device, failure));
    return Failed(PubFileCheck, QStringLiteral("%1: %2").arg(device, failure));
}

class TConfiguredPlc {
public:
    explicit TConfiguredPlc(TIniFile& ini) : FMaster(nullptr)
    {
        FTagName = ini.ReadString(QStringLiteral("TTS"), QStringLiteral("Tag_Message"), QString());
        FMaster.SetIniFileSection(QStringLiteral("PLC"));
        FMaster.SetPubFileName(QStringLiteral("var.pub"));
        FMaster.ReadFromIni(ini);
        // Both callbacks capture this, so they must not outlive the object. They only record that
        // the file loaded and count every packet received.
        FMaster.SetOnPubFileLoaded([this](IComEventSender*) { FLoaded = true; });
        FMaster.OnReceivePacket = [this](IComEventSender*, TDataPacket*) { ++FAnswers; };
    }

    QString Device() const { return FMaster.DeviceName(); }
    const QString& TagName() const { return FTagName; }

    QList<TNamedCheck> Run()
    {
        QList<TNamedCheck> lines;
        FMaster.Open();
        // The line's own bound: every retry of a request waits for its time-out.
        const int bound = std::max(SmallestBoundMs, (FMaster.MaxRetries() + 1) * FMaster.TCPTimeOut());
        QTimer heartbeat; // wakes the waits when the PLC stays silent
        heartbeat.start(50);
        // A refusal ends the wait at once, because waiting longer would not change the outcome.
        WaitFor(bound, [this] { return (FLoaded && FMaster.Connected()) || Trouble(Errors()).Refusal.size() > 0; });
        const TLineTrouble trouble = Trouble(Errors());
        // Without a loaded file, a refusal is reported first, then a download failure, and
        // otherwise no answer at all.
        if (!FLoaded) {
            if (!trouble.Refusal.isEmpty())
                lines << Failed(LineCheck, QStringLiteral("%1: refused (%2)").arg(Device(), trouble.Refusal));
            else if (!trouble.PubFailure.isEmpty())
                lines << PubFileFailure(Device(), trouble.PubFailure);
            else
                lines << Failed(LineCheck, NoAnswer(trouble));
            return Closed(lines);
        }
        if (!FMaster.Connected()) {
            // The file loaded but the line did not connect: the PUB file line passes while the
            // line check fails.
            lines << Passed(PubFileCheck, LoadedText()) << Failed(LineCheck, NoAnswer(trouble));
            return Closed(lines);
        }
        lines << Passed(PubFileCheck, LoadedText()) << Passed(LineCheck, Device() + QStringLiteral(": connected"));
        const TNamedCheck tag = CheckTag();
        lines << tag;
        // A missing tag, or one of the wrong type, makes the read pointless, so the check stops
        // here.
        if (tag.Result.Status != TCheckResult::csPassed)
            return Closed(lines);
        lines << ReadTagOnce(bound);
        return Closed(lines);
    }

private:
    QStringList Errors() const
    {
        const TComThread* thread = FMaster.GetComThread();
        return thread ? thread->LastErrors() : QStringList();
    }

    void WaitFor(int milliseconds, const std::function<bool()>& done)
    {
        const QDeadlineTimer deadline(milliseconds);
        // The predicate is only evaluated as events are processed; the 50 ms heartbeat in Run
        // keeps them coming while the PLC is silent.
        ProcessEventsUntil([&] { return done() || deadline.hasExpired(); });
    }

    QString NoAnswer(const TLineTrouble& trouble) const
    {
        QString text = QStringLiteral("%1: no answer within the retries (%2 of %3 ms)").arg(Device()).arg(FMaster.MaxRetries()).arg(FMaster.TCPTimeOut());
        if (!trouble.Last.isEmpty())
            text += QStringLiteral("; last error: ") + trouble.Last;
        return text;
    }

    QString LoadedText() const
    {
        const TEpsnetTagListLock tags(FMaster.TagList());
        return QStringLiteral("%1: %2 loaded, %3 tag(s)").arg(Device(), FMaster.PubFileName()).arg(tags->Count());
    }

    TNamedCheck CheckTag()
    {
        // An empty refusal means either a STRING or a missing tag, so the lookup under the lock
        // tells these two cases apart.
        if (const QString refusal = RefuseMessageTag(FMaster.TagList(), FTagName); !refusal.isEmpty())
            return Failed(TagCheck, refusal);
        const TEpsnetTagListLock tags(FMaster.TagList());
        if (!tags->GetTagByName(FTagName))
            return Failed(TagCheck, QStringLiteral("%1: Tag_Message %2 is not in the PUB file").arg(Device(), FTagName));
        return Passed(TagCheck, QStringLiteral("%1: Tag_Message %2 is a STRING").arg(Device(), FTagName));
    }

    TNamedCheck ReadTagOnce(int bound)
    {
        // The reads are planned as the data module plans them; once each of them was answered
        // after that, the image holds the tag as the PLC has it.
        TComThread* thread = FMaster.GetComThread();
        if (thread)
            thread->RList()->Clear();
        FMaster.AddAllTagToRList();
        // The wait is for one answer more than there are planned reads. For example, 3 reads with
        // FAnswers at 10 wait for 14. An empty list, or no thread, counts as one read.
        const int reads = thread ? std::max(1, thread->RList()->Count()) : 1;
        const int before = FAnswers;
        WaitFor(bound, [&] { return FAnswers >= before + reads + 1; });
        if (FAnswers < before + reads + 1)
            return Failed(ReadCheck, NoAnswer(Trouble(Errors())));
        // A read that throws becomes a failed line carrying the exception's message.
        try {
            const QString text = FMaster.TagList().GetAsString(FTagName);
            return Passed(ReadCheck, QStringLiteral("%1: %2 reads \"%3\"").arg(Device(), FTagName, text.trimmed()));
        } catch (const Exception& e) {
            return Failed(ReadCheck, QStringLiteral("%1: %2").arg(Device(), e.Message()));
        }
    }

    QList<TNamedCheck> Closed(const QList<TNamedCheck>& lines)
    {
        FMaster.Close();
        return lines;
    }

    TkxEPSNETMaster FMaster;
    QString FTagName;
    bool FLoaded = false;
    int FAnswers = 0;
};

} // namespace

QList<TNamedCheck> CheckConfiguredPlc(TIniFile& ini)
{
    TConfiguredPlc plc(ini);
    const QString device = plc.Device();
    // Only UDP and TCP lines have a PUB file. Any other device name, or none, is reported as a
    // single skipped line.
    if (!device.startsWith(QStringLiteral("UDP:"), Qt::CaseInsensitive) && !device.startsWith(QStringLiteral("TCP:"), Qt::CaseInsensitive))
        return {{TagCheck, {TCheckResult::csSkipped, device.isEmpty() ? QStringLiteral("no PLC line configured") : device + QStringLiteral(": no PUB file on this line")}}};
    if (plc.TagName().isEmpty())
        return {Failed(TagCheck, QStringLiteral("TTS/Tag_Message is empty: nothing of the PLC is announced"))};
    return plc.Run();
}
