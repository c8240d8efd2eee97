// The diagnostics windows of a real EPSNET master polling the simulator, found by object name.
#include "SimProcess.h"
#include "TestSupport.h"
#include "diagnostics/DiagnosticEPSNETFormU.h"
#include "diagnostics/DiagnosticFormFactory.h"
#include "diagnostics/DrawGrid2.h"
#include "epsnet/kxEPSNET_component.h"
#include "errorsystem/ErrorSystem.h"
#include "errorsystem/gui/ErrorMemo.h"
#include "platform/Paths.h"
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <memory>

using TestSupport::WaitUntil;

namespace {

const QByteArray LongName = QByteArray(300, 'N');
const QByteArray PubText = "Flag R B 10 .2 BOOL ;a bit\r\n"
                           "Msg R B 100 STRING[40] ;message for the speaker\r\n"
                           "Tm R D 20 TIME\r\n" +
                           LongName + " R W 30 INT ;" + QByteArray(400, 'd') + "\xff\x9a\x81\r\n";

QStringList Names(const TkxValueGrid& grid)
{
    QStringList names;
    for (const QString& item : grid.Items())
        names << item.left(item.indexOf('='));
    return names;
}

// A master on the simulator over UDP, with the windows' factory installed, its reads planned at
// every load as the data module plans them.
class DiagnosticForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallDiagnosticFormFactory();
        SetDefaultFileName(Dir.File("vocator.log"));
        TestSupport::WriteFileBytes(Dir.File("var.pub"), PubText);
        Sim = std::make_unique<TSimProcess>(QStringList{"--udp", "0", "--tcp", "0", "--http", "0", "--pub", Dir.File("var.pub"),
                                                        "--password", "secret"});
        Configure(Master, *Sim);
    }
    void TearDown() override { SetDiagnosticFormFactory({}); }

    static void Configure(TkxEPSNETMaster& master, const TSimProcess& sim)
    {
        master.setObjectName("PLC");
        master.SetDeviceName(QStringLiteral("UDP:%1:%2").arg(sim.Address()).arg(sim.Port("udp")));
        master.SetHttpPort(sim.Port("http"));
        master.SetPassword("secret");
        master.SetOnPubFileLoaded([&master](IComEventSender*) {
            master.GetComThread()->RList()->Clear();
            master.AddAllTagToRList();
        });
    }
    // The window the component shows, looked up among the application's windows.
    static TDiagnosticEPSNETForm* Shown(TComComponent& component)
    {
        component.ShowDiagnosticForm();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "DiagnosticEPSNETForm" && window->isVisible() &&
                window == dynamic_cast<QWidget*>(component.DiagnosticForm()))
                return static_cast<TDiagnosticEPSNETForm*>(window);
        return nullptr;
    }
    bool WaitForReads() { return WaitUntil([&] { return Master.TransactionCount() >= 3; }, 20000); }
    QString Cell(TDrawGrid2& grid, int col, int row) { return grid.CellText(col, row); }

    TestSupport::TTempDir Dir;
    TLogSystemScope LogSystem;
    std::unique_ptr<TSimProcess> Sim;
    TkxEPSNETMaster Master{nullptr};
};

} // namespace

// The value table lists its rows in their order; closing the line drops "Enabled" and keeps the
// thread's last values, and opening it again brings "Enabled" back as the last row. The pages
// carry the queue lengths, and both list grids shrink to two rows without a thread.
TEST_F(DiagnosticForm, ValueRowsPagesAndTheLineClosing)
{
    Master.Open();
    ASSERT_TRUE(WaitForReads());
    TDiagnosticEPSNETForm* form = Shown(Master);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Diagnostics:PLC - TkxEPSNETMaster");
    for (const QWidget* control : form->findChildren<QWidget*>())
        if (!control->objectName().isEmpty() && !control->objectName().startsWith("qt_")) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        }
    form->TimerTick();
    const QStringList rows{"Memo Index", "DeviceName", "BaudRate", "Enabled", "Line Sleep [ms]", "MultiServer", "TCP",
                           "Working threads", "C. Queue", "R. Queue", "Thread Time [ms]", "Actual stack size", "CRC Fails",
                           "State", "TransactionCount", "Transaction Per Sec", "MaxSyncTime [ms]", "SyncTime [ms]",
                           "Logging to file", "File to log", "Reconnects", "Reconnects last hour", "Last reconnect"};
    QStringList expected = rows;
    if (form->VG->Value("Last reconnect").isEmpty())
        expected.removeOne("Last reconnect");
    EXPECT_EQ(Names(*form->VG), expected);
    EXPECT_EQ(form->VG->Value("State"), "Connected");
    EXPECT_GT(form->VG->Value("Actual stack size").toLongLong(), 0);
    EXPECT_EQ(form->VG->Value("File to log"), ExtractFileName(DefaultFileName()));

    const int repeats = Master.ComThread()->RListCount();
    ASSERT_GT(repeats, 0);
    QTabWidget& pages = *form->findChild<QTabWidget*>("PageControl1");
    QStringList captions;
    for (int i = 0; i < pages.count(); ++i)
        captions << pages.tabText(i);
    EXPECT_EQ(captions, (QStringList{"Log", "Options", "Clients", QStringLiteral("R. Queue (%1)").arg(repeats), "C. Queue (0)", "PLC Tags"}));
    EXPECT_FALSE(pages.isTabVisible(pages.indexOf(form->Clients)));
    EXPECT_EQ(pages.currentWidget()->objectName(), "TabSheet3");
    TDrawGrid2& rlist = *form->findChild<TDrawGrid2*>("DGRList");
    EXPECT_EQ(rlist.RowCount(), repeats + 1);
    EXPECT_EQ(Cell(rlist, 0, 1), "0");
    EXPECT_FALSE(Cell(rlist, 2, 1).isEmpty());

    const QString threadTime = form->VG->Value("Thread Time [ms]");
    form->findChild<QPushButton*>("Button1")->click(); // "Stop comm"
    ASSERT_FALSE(Master.Enabled());
    form->TimerTick();
    EXPECT_FALSE(Names(*form->VG).contains("Enabled"));
    EXPECT_EQ(form->VG->Value("Thread Time [ms]"), threadTime);
    EXPECT_EQ(rlist.RowCount(), 2);
    EXPECT_EQ(form->findChild<TDrawGrid2*>("DGList")->RowCount(), 2);
    EXPECT_EQ(Cell(rlist, 0, 1), "");
    form->findChild<QPushButton*>("Button4")->click(); // no thread: nothing happens

    form->findChild<QPushButton*>("Button1")->click();
    ASSERT_TRUE(Master.Enabled());
    form->TimerTick();
    EXPECT_EQ(Names(*form->VG).last(), "Enabled");
}

// The rate is the transactions counted between two measurements at least 5 s apart, divided by
// 5; a tick in between keeps it.
TEST_F(DiagnosticForm, TransactionsPerSecondOverFiveSeconds)
{
    Master.Open();
    ASSERT_TRUE(WaitForReads());
    TDiagnosticEPSNETForm* form = Shown(Master);
    ASSERT_NE(form, nullptr);
    TDateTime now = NowUTC();
    form->NowUTCClock = [&] { return now; };
    form->TimerTick();
    const int first = form->VG->Value("TransactionCount").toInt();
    ASSERT_TRUE(WaitUntil([&] { return Master.TransactionCount() >= first + 10; }, 20000));
    now += 2.0 / 86400;
    form->TimerTick();
    const double before = form->TransactionPerSec();
    now += 3.5 / 86400;
    form->TimerTick();
    const int second = form->VG->Value("TransactionCount").toInt();
    EXPECT_NE(form->TransactionPerSec(), before);
    EXPECT_DOUBLE_EQ(form->TransactionPerSec(), (second - first) / 5.0);
    now += 1.0 / 86400;
    form->TimerTick();
    EXPECT_EQ(form->VG->Value("Transaction Per Sec"), QString::number((second - first) / 5.0, 'f', 1));
}

// Two lines, two windows: each memo has its own index and shows only its own line's lines.
// The options page drives the component: categories, file logging and the line sleep.
TEST_F(DiagnosticForm, OwnMemoPerLineAndTheOptionsPage)
{
    TSimProcess otherSim({"--udp", "0", "--tcp", "0", "--http", "0", "--pub", Dir.File("var.pub"), "--password", "secret"});
    TkxEPSNETMaster other{nullptr};
    Configure(other, otherSim);
    TDiagnosticEPSNETForm* form = Shown(Master);
    TDiagnosticEPSNETForm* otherForm = Shown(other);
    ASSERT_TRUE(form && otherForm);
    EXPECT_NE(form->EM->MemoIndex(), otherForm->EM->MemoIndex());
    EXPECT_EQ(Master.LogMemoIndex(), form->EM->MemoIndex());
    form->CheckBox1->click();
    otherForm->CheckBox1->click();
    Master.Open();
    other.Open();
    ASSERT_TRUE(WaitForReads());
    ASSERT_TRUE(WaitUntil([&] { return other.TransactionCount() >= 3; }, 20000));
    const auto memo = [](const TDiagnosticComForm* f) { return f->EM->Lines().join('\n'); };
    ASSERT_TRUE(WaitUntil([&] { return memo(form).contains(Master.DeviceName()) && memo(otherForm).contains(other.DeviceName()); }));
    EXPECT_FALSE(memo(form).contains(other.DeviceName()));
    EXPECT_FALSE(memo(otherForm).contains(Master.DeviceName()));
    otherForm->close();
    EXPECT_FALSE(other.EnableLogging());
    EXPECT_FALSE(otherForm->isVisible());

    QListWidget& options = *form->findChild<QListWidget*>("CLBLogOptions");
    ASSERT_EQ(options.count(), 9);
    EXPECT_EQ(options.item(7)->text(), "lgAll");
    options.item(7)->setCheckState(Qt::Unchecked);
    options.item(3)->setCheckState(Qt::Checked);
    EXPECT_EQ(Master.LogOptions(), TLogCategorySet({lgTx}));
    QListWidget& fileOptions = *form->findChild<QListWidget*>("CLBLogToFileOptions");
    EXPECT_EQ(fileOptions.item(7)->checkState(), Qt::Checked); // the component's own set
    fileOptions.item(0)->setCheckState(Qt::Unchecked);
    fileOptions.item(7)->setCheckState(Qt::Unchecked);
    fileOptions.item(5)->setCheckState(Qt::Checked);
    EXPECT_EQ(Master.LogToFileOptions(), TLogCategorySet({lgConnect}));
    form->findChild<QCheckBox*>("LogToFileCheckbox")->click();
    EXPECT_TRUE(Master.EnableLoggingToFile());
    form->findChild<QSpinBox*>("SELineSleep")->setValue(25);
    form->findChild<QPushButton*>("Button2")->click(); // "Apply Settings"
    EXPECT_EQ(Master.LineSleep(), 25);
    const int before = form->EM->LineCount();
    form->findChild<QPushButton*>("Button4")->click(); // "Thread call stack"
    EXPECT_GT(form->EM->LineCount(), before);
    other.Close();
}

// The tag table shows each tag's name, type, address (a bit as R:10.2), size, live value and
// description in the list's order; a tag not yet pointed into its image and a TIME tag say so,
// long texts with bytes outside the code page draw, and a list that shrinks leaves the rows past
// its end empty until the next refresh sets the row count.
TEST_F(DiagnosticForm, TagTableCells)
{
    Master.Open();
    ASSERT_TRUE(WaitForReads());
    EXPECT_EQ(Sim->Command("set Flag 1"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return Master.TagList().GetAsBool("Flag"); }, 20000));
    TDiagnosticEPSNETForm* form = Shown(Master);
    ASSERT_NE(form, nullptr);
    form->TimerTick();
    TDrawGrid2& grid = *form->findChild<TDrawGrid2*>("DG");
    ASSERT_EQ(grid.RowCount(), 5);
    const QStringList titles{"Tag Name", "Data Type", "Address", "Size", "Value", "Description"};
    EXPECT_EQ(grid.Titles(), titles);
    const struct {
        int Row;
        QStringList Cells;
    } rows[] = {
        {1, {"Flag", "BOOL", "R:10.2", "1", "1", "a bit"}},
        {2, {"Msg", "STRING", "R:100", "41", "", "message for the speaker"}},
        {4, {"Tm", "TIME", "R:20", "4", "Unssuported datatype", ""}},
    };
    for (const auto& row : rows)
        for (int col = 0; col < 6; ++col)
            EXPECT_EQ(Cell(grid, col, row.Row), row.Cells[col]) << row.Row << "/" << col;
    EXPECT_EQ(Cell(grid, 0, 3).size(), 300);
    EXPECT_GE(Cell(grid, 5, 3).size(), 400);
    EXPECT_FALSE(form->grab().isNull());

    Master.Close();
    {
        const TEpsnetTagListLock tags(Master.TagList());
        tags->LoadFromString("Lamp X B 0 .1 BOOL\r\n");
    }
    EXPECT_EQ(Cell(grid, 4, 1), "DataPtr is not assigned");
    EXPECT_EQ(Cell(grid, 0, 2), "");
    form->TimerTick();
    EXPECT_EQ(grid.RowCount(), 2);
}
