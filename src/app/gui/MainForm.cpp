/*
 * Builds the main window around a data module: the constructor names it, creates a half-second
 * timer and a diagnostics command with its "Process" menu item, and InitModule and FinalizeModule
 * bracket the module's life. InitModule makes the window the module's notifier only when none is
 * set, initialises the module and then starts the timer. FinalizeModule stops the timer and clears
 * the notifier before finalizing the module, and the destructor clears the notifier only if it
 * still points here. Each tick writes the module's LastFinished time into the grid VG and redraws
 * it.
 */
#include "app/gui/MainForm.h"
#include "app/gui/Action.h"
#include "app/gui/Controls.h"
#include "diagnostics/DrawGrid2.h"
#include "epsnet/kxEPSNET_component.h"
#include "platform/DateTime.h"
#include "platform/Timer.h"
#include <QMenu>

TMain::TMain(TDM* dm, QWidget* parent) : TAbstractSrvMainForm(parent), DM(dm)
{
    NameControl(this, QStringLiteral("Main"));
    Timer = new TTimer(this, QStringLiteral("Timer"));
    // The timer stays off until InitModule has initialised the data module, so no tick reads
    // LastFinished before that.
    Timer->SetEnabled(false);
    Timer->SetInterval(500);
    Timer->OnTimer = [this](QObject*) { TimerTimer(); };
    ActEPSNETDiagnostics = new TAction(this, QStringLiteral("ActEPSNETDiagnostics"), QStringLiteral("Show EPSNET Diagnostics form..."),
                                       QStringLiteral("Process"));
    ActEPSNETDiagnostics->OnExecute = [this](QObject*) { ActEPSNETDiagnosticsExecute(); };
    ActListAbstractForm->Add(ActEPSNETDiagnostics);
    // The "Process" menu's item for it, after "Stop processing": it shows the command's caption
    // and state and runs it.
    ShowEPSNETDiagnosticsform1 = new QAction(ActEPSNETDiagnostics->text(), MenuProcess);
    ShowEPSNETDiagnosticsform1->setObjectName(QStringLiteral("ShowEPSNETDiagnosticsform1"));
    connect(ShowEPSNETDiagnosticsform1, &QAction::triggered, ActEPSNETDiagnostics, [this] { ActEPSNETDiagnostics->Execute(); });
    connect(ActEPSNETDiagnostics, &QAction::changed, ShowEPSNETDiagnosticsform1,
            [this] { ShowEPSNETDiagnosticsform1->setEnabled(ActEPSNETDiagnostics->isEnabled()); });
    MenuProcess->addAction(ShowEPSNETDiagnosticsform1);
    resize(886, 676);
    move(392, 187);
    KeepOnScreen();
    Loaded();
}

TMain::~TMain()
{
    // Only a pointer that still names this window is cleared, so a notifier set by someone else
    // stays and the module is not left pointing at a destroyed window.
    if (DM && DM->INot == this)
        DM->INot = nullptr;
}

void TMain::InitModule(const QString& IniFile)
{
    TAbstractSrvMainForm::InitModule(IniFile);
    // An existing notifier is kept; this window takes the place only when none is set.
    if (!DM->INot)
        DM->INot = this;
    DM->InitModule(IniFile, QStringLiteral("DB"));
    Timer->SetEnabled(true);
}

void TMain::FinalizeModule()
{
    TAbstractSrvMainForm::FinalizeModule();
    // Stopped before the module is finalized, so that no tick reads the module while it is torn
    // down.
    Timer->SetEnabled(false);
    DM->INot = nullptr;
    DM->FinalizeModule();
}

void TMain::TimerTimer()
{
    VG->SetValue(QStringLiteral("Last Finished"), FormatRegionalDateTime(DM->LastFinished));
    VG->Invalidate();
}

void TMain::ActEPSNETDiagnosticsExecute()
{
    // Does nothing without a data module or without its PLC component.
    if (DM && DM->PLC)
        DM->PLC->ShowDiagnosticForm();
}

void TMain::ActStartExecute() { DM->Start(); }

void TMain::ActStopExecute() { DM->Stop(); }

// Stop is offered only while the data module reports that it is working.
void TMain::ActListAbstractFormUpdate() { ActStop->setEnabled(DM->Working()); }
