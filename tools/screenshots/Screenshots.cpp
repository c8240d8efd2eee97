// Renders the splash window, both pages of the main window, the about box, the category editor
// and the pages of the EPSNET diagnostics window into PNG files:
// vocator-screenshots OUTPUT_FOLDER, under QT_QPA_PLATFORM=offscreen. The main window runs a real
// data module for a moment, so its log page shows the lines the program writes.
#include "announce/DMod.h"
#include "app/gui/AboutBox.h"
#include "app/gui/MainForm.h"
#include "app/gui/SplashScreen.h"
#include "diagnostics/DiagnosticEPSNETFormU.h"
#include "diagnostics/DiagnosticFormFactory.h"
#include "epsnet/kxEPSNET_component.h"
#include "errorsystem/gui/ErrorMemo.h"
#include "errorsystem/ErrorSystem.h"
#include "errorsystem/ErrorSystem_categories.h"
#include "errorsystem/ErrorSystem_texts.h"
#include "errorsystem/gui/CategoryEditor.h"
#include "platform/ApplicationEvents.h"
#include "platform/Thread.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

namespace {

// Renders the widget into a pixmap and saves it, with the image format taken from the file's
// suffix. On success the path goes to stdout, on failure a message goes to stderr, and false is
// returned so callers can AND it into their result and still take the remaining pictures.
bool Save(QWidget* widget, const QString& file)
{
    if (!widget->grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Keeps the event loop running until the given time has passed. Timers, layout, painting and
// signals from worker threads then get processed, so a later grab shows a window that has settled
// rather than one that was just built.
void RunEventsFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    ProcessEventsUntil([&] { return clock.elapsed() >= milliseconds; });
}

// The category editor on a small tree of a hall's lines, with texts for its codes, taken while it
// runs modally.
bool SaveCategoryEditor(const QDir& out)
{
    // Gives the editor a text for each code placed in the tree below.
    TErrorTextList texts;
    const std::pair<int, const char*> codes[] = {{101, "Linka 1: porucha dopravníku"}, {102, "Linka 1: nouzové zastavení"},
                                                 {111, "Dopravník: přetížení motoru"}, {112, "Dopravník: ucpaný výstup"},
                                                 {201, "Linka 2: chybí materiál"}, {301, "Kompresor: nízký tlak"}};
    for (const auto& [code, text] : codes) {
        TErrorTextItem* item = texts.Items().Add();
        item->SetErrorCode(code);
        item->SetText(QString::fromUtf8(text));
    }
    // The tree is Hala with Linka 1 (101, 102, and Dopravník below it with 111, 112), Linka 2
    // (201) and Energie (301).
    TCategoriesStructure root;
    root.SetCategoryName(QString::fromUtf8("Hala"));
    TCategoriesStructure* line1 = root.AddSubCategory();
    line1->SetCategoryName(QStringLiteral("Linka 1"));
    line1->Data().Add(101);
    line1->Data().Add(102);
    TCategoriesStructure* conveyor = line1->AddSubCategory();
    conveyor->SetCategoryName(QString::fromUtf8("Dopravník"));
    conveyor->Data().Add(111);
    conveyor->Data().Add(112);
    root.AddSubCategory()->SetCategoryName(QStringLiteral("Linka 2"));
    // Index 1 is Linka 2, because it was the second child added to root.
    root.SubCategory(1)->Data().Add(201);
    TCategoriesStructure* utilities = root.AddSubCategory();
    utilities->SetCategoryName(QString::fromUtf8("Energie"));
    utilities->Data().Add(301);

    TCategoryEditorForm form;
    bool ok = false;
    // EditorRun shows the form modally and returns only when the form closes, so the picture must
    // be scheduled before it. Inside the modal loop, after 100 ms, the tree is expanded, the form
    // is saved, and reject() closes it so that EditorRun returns.
    QTimer::singleShot(100, &form, [&] {
        form.TW->expandAll();
        ok = Save(&form, out.filePath(QStringLiteral("category-editor.png")));
        form.reject();
    });
    form.EditorRun(&root, line1, TEditorType::etSelector);
    return ok;
}

// The PLC of the diagnostics pictures: a conveyor line with a few values set.
const char* const DiagnosticsPub = "Speed R W 0 INT ;conveyor speed, mm/s\r\n"
                                   "Temperature R W 2 REAL ;oil temperature, degrees Celsius\r\n"
                                   "Pieces R W 6 UDINT ;pieces made this shift\r\n"
                                   "Hlaseni R B 16 STRING[120] ;text for the loudspeakers\r\n"
                                   "Running X B 0 .0 BOOL ;line running\r\n"
                                   "Alarm X B 0 .1 BOOL ;alarm active\r\n"
                                   "Door R B 10 .2 BOOL ;door of the press closed\r\n"
                                   "RunTime R W 140 TIME ;time since the start\r\n"
                                   "ShiftStart R W 150 DT ;start of the shift\r\n";

// The EPSNET diagnostics window of a master polling the simulator, one picture per page.
bool SaveDiagnosticsWindows(const QDir& out, const QTemporaryDir& work)
{
    // The pub file goes into the temporary folder, and both the simulator and the master load it.
    const QString pubFile = work.filePath(QStringLiteral("diagnostics.pub"));
    QFile pub(pubFile);
    if (!pub.open(QIODevice::WriteOnly) || pub.write(DiagnosticsPub) < 0)
        return false;
    pub.close();
    // Port 0 for every service leaves the choice of port to the simulator. Its first line of
    // output is read to learn which ports it took.
    QProcess sim;
    sim.setProgram(QStringLiteral(PLCSIM_PATH));
    sim.setArguments({"--address", "127.0.0.232", "--udp", "0", "--tcp", "0", "--http", "0", "--pub", pubFile, "--password", "x",
                      "--set", "Speed=420", "--set", "Temperature=41.5", "--set", "Pieces=1873", "--set", "Running=1", "--set",
                      "Door=1", "--set", QString::fromUtf8("Hlaseni=Linka 3: porucha dopravníku")});
    sim.start();
    // Waits in rounds of up to one second until a whole line has arrived or the simulator has
    // exited.
    while (!sim.canReadLine() && sim.state() != QProcess::NotRunning)
        sim.waitForReadyRead(1000);
    const QString ready = QString::fromUtf8(sim.readLine());
    const auto port = [&](const char* service) {
        return QRegularExpression(QLatin1String(service) + QStringLiteral("=[0-9.]+:([0-9]+)")).match(ready).captured(1);
    };
    // Only the UDP port is checked. A missing HTTP port gives toInt() 0.
    if (port("udp").isEmpty()) {
        std::fprintf(stderr, "vocator-plcsim did not become ready: %s\n", qPrintable(ready));
        return false;
    }

    // Installed before CreateDiagnosticForm below is called.
    InstallDiagnosticFormFactory();
    TkxEPSNETMaster master(nullptr);
    master.setObjectName(QStringLiteral("PLC"));
    master.SetDeviceName(QStringLiteral("UDP:127.0.0.232:") + port("udp"));
    master.SetHttpPort(port("http").toInt());
    master.SetPassword(QStringLiteral("x"));
    // Once the pub file is loaded, the read list is cleared and refilled with every tag, so the
    // tags page shows all of the simulator's values.
    master.SetOnPubFileLoaded([&master](IComEventSender*) {
        master.GetComThread()->RList()->Clear();
        master.AddAllTagToRList();
    });
    master.CreateDiagnosticForm();
    auto* form = dynamic_cast<TDiagnosticEPSNETForm*>(master.DiagnosticForm());
    form->CheckBox1->setChecked(true);
    // The memo shows the connection and the errors, not every frame.
    for (TLogCategory category : {lgAll, lgConnect, lgDisconnect, lgErrorLevel1})
        form->CLBLogOptions->item(category)->setCheckState(category == lgAll ? Qt::Unchecked : Qt::Checked);
    master.ShowDiagnosticForm();
    // The offscreen screen is only 800 pixels wide; on a desktop the window opens as wide as its
    // table needs.
    RunEventsFor(100);
    // The left pane's width is read after a first layout. The window is then widened, and all the
    // added width goes to the right pane.
    const int valueGridWidth = form->Splitter1->sizes().value(0);
    form->resize(1120, form->height());
    RunEventsFor(100);
    form->Splitter1->setSizes({valueGridWidth, form->width() - valueGridWidth});
    // After opening, 2.5 s of events give the master time to connect and poll. The click and a
    // direct TimerTick come before a last pause, so the queues and the log have content when the
    // pages are grabbed.
    master.Open();
    RunEventsFor(2500);
    form->Button4->click();
    form->TimerTick();
    RunEventsFor(600);

    bool ok = true;
    const struct {
        QWidget* Page;
        const char* File;
    } pages[] = {{form->TabSheet3, "diagnostics-tags.png"}, {form->TSLog, "diagnostics-log.png"},
                 {form->TSOptions, "diagnostics-options.png"}, {form->TSRList, "diagnostics-rqueue.png"},
                 {form->TSList, "diagnostics-cqueue.png"}};
    // Each page is made current, and its events run before the whole window is grabbed.
    for (const auto& page : pages) {
        form->PageControl1->setCurrentWidget(page.Page);
        RunEventsFor(100);
        ok &= Save(form, out.filePath(QString::fromLatin1(page.File)));
    }
    // The master is closed before the simulator is stopped. The wait for the simulator's exit is
    // limited to five seconds.
    master.Close();
    sim.terminate();
    sim.waitForFinished(5000);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists before any widget is built.
    TNotifyingApplication<QApplication> app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vocator-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    // The output folder is not created here, so saving fails when the folder is missing.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Holds the log, the ini file and the pub file. QTemporaryDir deletes the folder when work is
    // destroyed at the end of main.
    QTemporaryDir work;
    TLogSystemScope logSystem;
    // The program's log goes into the temporary folder rather than beside the tool.
    SetDefaultFileName(work.filePath(QStringLiteral("vocator.log")));
    bool ok = true;

    TSplashForm splash;
    splash.SetAppName(QStringLiteral("Vocator"));
    splash.SetStatus(QStringLiteral("Creating forms ..."));
    splash.SetProgress(40);
    ok &= Save(&splash, out.filePath(QStringLiteral("splash.png")));

    // A speech program that finishes at once stands in for the real one.
    QFile ini(work.filePath(QStringLiteral("vocator.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    // SAY_EXE=/bin/true is the speech program that returns at once. Tag_Message names the same
    // tag, Hlaseni, that the diagnostics pub file declares.
    ini.write(QString::fromUtf8("[common]\ntimer=150\nWelcomeMsg=Dobrý den, Vocator je připraven.\n"
                                "[TTS]\nSAY_EXE=/bin/true\nTag_Message=Hlaseni\n")
                  .toUtf8());
    ini.close();
    // The data module reads the ini file the tool writes, not one beside the tool.
    TDM dm;
    // Set before InitModule, which follows.
    dm.SetModuleIniFileName(ini.fileName());
    TMain main(&dm);
    main.InitModule(QString());
    main.show();
    // Two announcements, followed by 1.5 s of events, give the log page lines to show.
    dm.Say(QString::fromUtf8("Linka 3: porucha dopravníku, prosím údržbu."), 0);
    dm.Say(QStringLiteral("Shift change in ten minutes."), 0);
    RunEventsFor(1500);
    main.PC->setCurrentWidget(main.TSMain);
    ok &= Save(&main, out.filePath(QStringLiteral("main-window.png")));
    main.PC->setCurrentWidget(main.TSLog);
    ok &= Save(&main, out.filePath(QStringLiteral("log-page.png")));

    // The box is refreshed and sized to its contents before it is grabbed.
    main.AboutBox->Refresh();
    main.AboutBox->adjustSize();
    ok &= Save(main.AboutBox, out.filePath(QStringLiteral("about-box.png")));
    // The module is finalized once its three pictures are taken, before the category editor and
    // the diagnostics run.
    main.FinalizeModule();

    ok &= SaveCategoryEditor(out);
    ok &= SaveDiagnosticsWindows(out, work);
    // Exits 0 only when every picture was saved. A wrong usage gives 2, and an ini file that
    // cannot be written gives 1.
    return ok ? 0 : 1;
}
