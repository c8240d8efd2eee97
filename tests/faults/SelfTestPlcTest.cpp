// The self-test of the configured PLC, as a commissioning engineer runs it: against the simulator
// as it comes and with each fault that keeps a PLC from being announced, it says per step what
// worked and, for the step that failed, why, and its exit status tells the two apart.
#include "FaultTestSupport.h"

namespace {

using namespace Faults;

struct TSelfTestCase {
    const char* scenario;
    TLine line;
    const char* messageTag;
    const char* simCommand; // sent to the simulator before the self-test, or null
    const char* extraPlc;   // more keys of [PLC]
    bool closedPort;        // the ini names a port nobody listens on
    bool passes;
    const char* expected; // a line of the self-test's output
};

const TSelfTestCase Cases[] = {
    {"udp ok", TLine::Udp, "Message", nullptr, "", false, true, "selftest: message read: ok ("},
    {"tcp ok", TLine::Tcp, "Message", nullptr, "", false, true, "selftest: message read: ok ("},
    {"refused", TLine::Tcp, "Message", nullptr, "", true, false, "selftest: PLC line: FAILED ("},
    {"silent line", TLine::Udp, "Message", "drop 100000", "", false, false, "selftest: PLC line: FAILED ("},
    {"login refused", TLine::Udp, "Message", nullptr, "Password=wrong\n", false, false, "selftest: PUB file: FAILED ("},
    {"empty pub file", TLine::Udp, "Message", "pub empty", "", false, false, "selftest: PUB file: FAILED ("},
    {"tag missing", TLine::Udp, "Hlaseni", nullptr, "", false, false, "selftest: message tag: FAILED ("},
    {"wrong type", TLine::Udp, "Counter", nullptr, "", false, false, "selftest: message tag: FAILED (Tag_Message Counter is INT"},
};

// The reason each failing case names.
const char* Reason(const TSelfTestCase& c)
{
    const std::string scenario = c.scenario;
    if (scenario == "refused")
        return ": refused (";
    if (scenario == "silent line")
        return ": no answer within the retries (";
    if (scenario == "login refused")
        return ": login refused (";
    if (scenario == "empty pub file")
        return ": PUB file empty (";
    if (scenario == "tag missing")
        return "Tag_Message Hlaseni is not in the PUB file";
    if (scenario == "wrong type")
        return "not a STRING";
    return "Message reads \"Pozor\"";
}

TEST(SelfTestOfThePlc, SaysWhatWorkedAndWhyAStepFailed)
{
    for (const TSelfTestCase& c : Cases) {
        SCOPED_TRACE(c.scenario);
        TPlcWithVocator plc(c.line, PubText);
        plc.StartSim({QStringLiteral("--set"), QStringLiteral("Message=Pozor")});
        if (c.simCommand)
            plc.Sim->Command(QString::fromLatin1(c.simCommand));
        QByteArray ini = plc.Ini(Welcome, QString::fromLatin1(c.messageTag), 200, QStringLiteral("TCPTimeOut=200\n") + QString::fromLatin1(c.extraPlc));
        if (c.closedPort)
            ini.replace(plc.DeviceName().toUtf8(), QStringLiteral("TCP:%1:1").arg(plc.SimAddress).toUtf8());
        if (QByteArray(c.extraPlc).startsWith("Password="))
            ini.replace("Password=heslo\n", "");
        plc.Vocator.WriteIni(ini);
        ASSERT_TRUE(plc.Vocator.Start({"/selftest"}));
        ASSERT_TRUE(plc.Vocator.Process().waitForFinished(PatientMs));
        const QString out = plc.Vocator.Output();
        EXPECT_EQ(plc.Vocator.Process().exitCode() == 0, c.passes) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromLatin1(c.expected))) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromLatin1(Reason(c)))) << out.toStdString();
    }
}

} // namespace
