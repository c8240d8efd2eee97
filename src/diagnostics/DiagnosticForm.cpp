/*
 * Builds a communication component's diagnostics window and refreshes it while it is shown. The
 * constructor creates the actions first, then the value grid and the tab pages that wire buttons
 * and menus to those actions, and leaves the 500 ms timer off until a show event. Each tick calls
 * the virtual DataToList, which fills the property grid and sizes the queue grids, and then
 * refreshes the worker table, but only for a multi-server subject. The grids pull cell text
 * through callbacks that map grid row r to item r-1. FFillingLists mutes the option lists' change
 * signals while they are being rebuilt.
 */
#include "diagnostics/DiagnosticForm.h"
#include "app/gui/Action.h"
#include "app/gui/Controls.h"
#include "diagnostics/DrawGrid2.h"
#include "errorsystem/ErrorSystem.h"
#include "errorsystem/gui/ErrorMemo.h"
#include "platform/Paths.h"
#include "platform/StackTrace.h"
#include "platform/Timer.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace {

// The interval of Timer1. Each tick redraws the whole property grid, so a shorter interval costs
// more painting.
constexpr int RefreshIntervalMs = 500;
// The worker table shows at most this many workers.
constexpr int MaxWorkerRows = 256;

// Used for rows where false should read "False". The Enabled and TCP rows show an empty cell
// instead.
QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// A five-column grid that fills its page. Two rows keep one empty body row under the titles while
// the list is empty, matching the minimum that DataToList keeps.
TDrawGrid2* NewListGrid(QWidget* page, const QString& name)
{
    auto* grid = new TDrawGrid2(page);
    NameControl(grid, name);
    grid->SetTitles({QStringLiteral("#"), QStringLiteral("Tag"), QStringLiteral("Debug Info"), QStringLiteral("Description"),
                     QStringLiteral("Data")});
    const int widths[] = {34, 41, 124, 169, 135};
    for (int i = 0; i < 5; ++i)
        grid->SetColWidth(i, widths[i]);
    grid->SetDefaultRowHeight(16);
    grid->SetRowCount(2);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid);
    return grid;
}

QPushButton* NewButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    NameControl(button, name, caption);
    return button;
}

// The caption and tooltip are copied from the action once, so later changes to the action's text
// do not reach the button. A click runs the action's Execute.
QPushButton* NewActionButton(QWidget* parent, const QString& name, TAction* action)
{
    QPushButton* button = NewButton(parent, name, action->text());
    button->setToolTip(action->toolTip());
    QObject::connect(button, &QPushButton::clicked, action, [action] { action->Execute(); });
    return button;
}

} // namespace

// Qt::Window makes the form a top-level window even when it has a parent.
TDiagnosticForm::TDiagnosticForm(QWidget* parent) : QWidget(parent, Qt::Window) {}

// raise and activateWindow bring an already open window in front of others, so calling this again
// on a shown form is not a no-op.
void TDiagnosticForm::ShowNonModal()
{
    show();
    raise();
    activateWindow();
}

// ---- Building ----

TDiagnosticComForm::TDiagnosticComForm(QObject* owner, QWidget* parent) : TDiagnosticForm(parent)
{
    // Order matters here. The actions must exist before the value grid's menu and the page buttons
    // use them, the splitter must exist before the grid it parents, and the tab widget must exist
    // before the pages. EM comes from BuildLogPage and is used below.
    NameControl(this, QStringLiteral("DiagnosticComForm"));
    NowUTCClock = [] { return NowUTC(); };
    Timer1 = new TTimer(this, QStringLiteral("Timer1"));
    Timer1->SetEnabled(false);
    Timer1->SetInterval(RefreshIntervalMs);
    Timer1->OnTimer = [this](QObject*) { TimerTick(); };

    BuildActions();
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    NameControl(Splitter1, QStringLiteral("Splitter1"));
    BuildValueGrid();
    PageControl1 = new QTabWidget(Splitter1);
    NameControl(PageControl1, QStringLiteral("PageControl1"));
    BuildLogPage();
    BuildOptionsPage();
    BuildClientsPage();
    BuildListPages();
    Splitter1->addWidget(VG);
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(1, 1);
    // The pages get 562 px to start, and the stretch factor gives them any extra width later, so
    // the value grid keeps its fitted width.
    Splitter1->setSizes({ValueGridWidth(), 562});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter1);

    QString caption = QStringLiteral("Diagnostics:");
    // For an owner named "Line1" of class TFoo, the title is "Diagnostics:Line1 - TFoo", with no
    // space after the colon.
    if (owner)
        caption += owner->objectName() + QStringLiteral(" - ") + QString::fromLatin1(owner->metaObject()->className());
    setWindowTitle(caption);
    setAccessibleName(caption);
    ResizeCentred(808, 559);

    // One above the highest memo in use, so that this memo shows only its own line's lines.
    int count = 0;
    EM->SetMemoIndex(GetLastMemoIndex(0, count) + 1);
    EM->Loaded();
    // Fills the option lists. Only after this do the list signals find FFillingLists back at
    // false.
    FormCreate();
}

TDiagnosticComForm::~TDiagnosticComForm()
{
    // The timer stops first so that no tick reaches the subject or EM while the window is being
    // torn down.
    Timer1->SetEnabled(false);
    // Clears the file-option list and drops the subject pointer.
    SetSubject(nullptr);
    // The memo leaves the log registry while the window is still whole.
    delete EM;
    EM = nullptr;
}

void TDiagnosticComForm::BuildActions()
{
    // Must run before any builder that hands these actions to buttons or menus.
    ActionList1 = new TActionList(this, QStringLiteral("ActionList1"));
    ActClearMemo = new TAction(this, QStringLiteral("ActClearMemo"), QStringLiteral("Clear Memo"), QString());
    ActClearMemo->OnExecute = [this](QObject*) { EM->clear(); };
    ActApplySettings = new TAction(this, QStringLiteral("ActApplySettings"), QStringLiteral("Apply Settings"), QString());
    ActApplySettings->OnExecute = [this](QObject*) { ActApplySettingsExecute(); };
    ActClearMaxSyncTime = new TAction(this, QStringLiteral("ActClearMaxSyncTime"), QStringLiteral("Clear MaxSyncTime"), QString(),
                                      QStringLiteral("Set MaxSync Time to 0 ms"));
    ActClearMaxSyncTime->OnExecute = [this](QObject*) { ActClearMaxSyncTimeExecute(); };
    for (TAction* action : {ActClearMemo, ActApplySettings, ActClearMaxSyncTime})
        ActionList1->Add(action);
}

void TDiagnosticComForm::BuildValueGrid()
{
    VG = new TkxValueGrid(Splitter1);
    NameControl(VG, QStringLiteral("VG"));
    // The longest property name and a full network address fit without clipping in the
    // desktop's font; the value column takes what the splitter leaves.
    const QFontMetrics metrics = VG->fontMetrics();
    // The larger of a fixed minimum and the measured text plus a 12 px margin. If the label
    // measures 120 px, the column is max(118, 132) = 132.
    VG->SetColWidth(0, std::max(118, metrics.horizontalAdvance(QStringLiteral("Reconnects last hour")) + 12));
    VG->SetColWidth(1, std::max(125, metrics.horizontalAdvance(QStringLiteral("UDP:255.255.255.255:65535")) + 12));
    VG->horizontalHeader()->setStretchLastSection(true);
    VG->setFrameShape(QFrame::NoFrame);
    PMVG = new QMenu(VG);
    NameControl(PMVG, QStringLiteral("PMVG"));
    PMVG->addAction(ActClearMaxSyncTime);
    VG->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request comes in the grid's own coordinates, and popup needs global ones. The menu's
    // single entry clears MaxSyncTime.
    connect(VG, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { PMVG->popup(VG->mapToGlobal(at)); });
}

void TDiagnosticComForm::ResizeCentred(int width, int height)
{
    // Only the width is clamped to the screen; the height is taken as given. Without a primary
    // screen, the size is used unclamped and the position is left to the system.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen)
        width = std::min(width, screen->availableGeometry().width());
    resize(width, height);
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
}

int TDiagnosticComForm::ValueGridWidth() const
{
    // Both columns, three grid-line widths and the scroll bar's width. Columns of 118 and 125, 1
    // px lines and a 15 px bar give 261.
    return VG->ColWidth(0) + VG->ColWidth(1) + 3 * VG->GridLineWidth() + VG->verticalScrollBar()->sizeHint().width();
}

void TDiagnosticComForm::BuildLogPage()
{
    TSLog = new QWidget(PageControl1);
    NameControl(TSLog, QStringLiteral("TSLog"), QStringLiteral("Log"));
    auto* bar = new QWidget(TSLog);
    NameControl(bar, QStringLiteral("Panel1"));
    CheckBox1 = new QCheckBox(QStringLiteral("Logging"), bar);
    NameControl(CheckBox1, QStringLiteral("CheckBox1"), CheckBox1->text());
    // clicked fires only on a user's click, not on setChecked. The box therefore keeps its state
    // across close and show, and showEvent restarts logging from it.
    connect(CheckBox1, &QCheckBox::clicked, this, [this](bool checked) { checked ? StartLogging() : StopLogging(); });
    Button1 = NewButton(bar, QStringLiteral("Button1"), QStringLiteral("Stop comm"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    Button3 = NewActionButton(bar, QStringLiteral("Button3"), ActClearMemo);
    Button4 = NewButton(bar, QStringLiteral("Button4"), QStringLiteral("Thread call stack"));
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    for (QWidget* control : std::initializer_list<QWidget*>{CheckBox1, Button1, Button3, Button4})
        barLayout->addWidget(control);
    barLayout->addStretch(1);

    EM = new TErrorMemo(TSLog);
    NameControl(EM, QStringLiteral("EM"));
    EM->SetDateTimeFormat(QStringLiteral("dd.mm.yyyy h:nn:ss"));
    // The memo holds at most 400 lines.
    EM->SetMaxLines(400);
    EM->setFont(QFont(QStringLiteral("Courier")));
    EM->setReadOnly(true);
    EM->setLineWrapMode(QPlainTextEdit::NoWrap);
    EM->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EM->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(TSLog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    // The stretch factor of 1 gives all height below the button bar to the memo.
    layout->addWidget(EM, 1);
    PageControl1->addTab(TSLog, QStringLiteral("Log"));
}

void TDiagnosticComForm::BuildOptionsPage()
{
    TSOptions = new QWidget(PageControl1);
    NameControl(TSOptions, QStringLiteral("TSOptions"), QStringLiteral("Options"));
    auto* label1 = new QLabel(QStringLiteral("Log Options:"), TSOptions);
    NameControl(label1, QStringLiteral("Label1"), label1->text());
    CLBLogOptions = new QListWidget(TSOptions);
    NameControl(CLBLogOptions, QStringLiteral("CLBLogOptions"), label1->text());
    // itemChanged also fires when code fills or checks items. That is why the handler checks
    // FFillingLists.
    connect(CLBLogOptions, &QListWidget::itemChanged, this, [this] { CLBLogOptionsClick(); });
    auto* label2 = new QLabel(QStringLiteral("Log to File Options:"), TSOptions);
    NameControl(label2, QStringLiteral("Label2"), label2->text());
    CLBLogToFileOptions = new QListWidget(TSOptions);
    NameControl(CLBLogToFileOptions, QStringLiteral("CLBLogToFileOptions"), label2->text());
    connect(CLBLogToFileOptions, &QListWidget::itemChanged, this, [this] { CLBLogToFileOptionsClick(); });
    LogToFileCheckbox = new QCheckBox(QStringLiteral("Logging to file"), TSOptions);
    NameControl(LogToFileCheckbox, QStringLiteral("LogToFileCheckbox"), LogToFileCheckbox->text());
    // Like CheckBox1, this reacts only to clicks, so showEvent can mirror the subject's flag with
    // setChecked without writing it back.
    connect(LogToFileCheckbox, &QCheckBox::clicked, this, [this] { LogToFileCheckboxClick(); });
    auto* label3 = new QLabel(QStringLiteral("Line Sleep [ms]:"), TSOptions);
    NameControl(label3, QStringLiteral("Label3"), label3->text());
    SELineSleep = new QSpinBox(TSOptions);
    NameControl(SELineSleep, QStringLiteral("SELineSleep"), label3->text());
    // The full int range, so whatever line sleep the subject reports can be shown.
    SELineSleep->setRange(INT_MIN, INT_MAX);
    SELineSleep->setValue(0);
    // Line sleep goes to the subject only when this is pressed, not when the spin box changes.
    Button2 = NewActionButton(TSOptions, QStringLiteral("Button2"), ActApplySettings);

    auto* lists = new QGridLayout();
    lists->addWidget(label1, 0, 0);
    lists->addWidget(CLBLogOptions, 1, 0);
    lists->addWidget(label2, 0, 1);
    lists->addWidget(CLBLogToFileOptions, 1, 1);
    auto* sleepRow = new QHBoxLayout();
    sleepRow->addWidget(label3);
    sleepRow->addWidget(SELineSleep);
    sleepRow->addStretch(1);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    bottom->addWidget(Button2);
    auto* layout = new QVBoxLayout(TSOptions);
    layout->addLayout(lists);
    layout->addWidget(LogToFileCheckbox);
    layout->addLayout(sleepRow);
    layout->addStretch(1);
    layout->addLayout(bottom);
    PageControl1->addTab(TSOptions, QStringLiteral("Options"));
}

void TDiagnosticComForm::BuildClientsPage()
{
    Clients = new QWidget(PageControl1);
    NameControl(Clients, QStringLiteral("Clients"), QStringLiteral("Clients"));
    dgWorkers = new TDrawGrid2(Clients);
    NameControl(dgWorkers, QStringLiteral("dgWorkers"));
    dgWorkers->SetTitles({QStringLiteral("ThreadID"), QStringLiteral("DeviceName"), QStringLiteral("RemoteIP"),
                          QStringLiteral("TransactionsCount"), QStringLiteral("Transactions per sec")});
    const int widths[] = {58, 115, 104, 105, 122};
    for (int i = 0; i < 5; ++i)
        dgWorkers->SetColWidth(i, widths[i]);
    dgWorkers->SetDefaultRowHeight(18);
    dgWorkers->SetColSizing(true);
    dgWorkers->SetRowCount(2);
    // With no workers, the grid still has one body row. dgWorkersText returns empty text for it
    // because its index is out of range.
    dgWorkers->OnGetText = [this](TDrawGrid2*, int ACol, int ARow) { return dgWorkersText(ACol, ARow); };
    dgWorkers->OnGetColor = [this](TDrawGrid2*, int, int ARow, TGridDrawState, QColor& TextColor, QColor& BkColor) {
        dgWorkersGetColor(ARow, TextColor, BkColor);
    };
    auto* layout = new QVBoxLayout(Clients);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dgWorkers);
    PageControl1->addTab(Clients, QStringLiteral("Clients"));
}

void TDiagnosticComForm::BuildListPages()
{
    TSRList = new QWidget(PageControl1);
    NameControl(TSRList, QStringLiteral("TSRList"));
    DGRList = NewListGrid(TSRList, QStringLiteral("DGRList"));
    // Only the repeat list gets a text callback. The other grid is only resized by DataToList.
    DGRList->OnGetText = [this](TDrawGrid2*, int ACol, int ARow) { return DGRListText(ACol, ARow); };
    PageControl1->addTab(TSRList, QStringLiteral("TSRList"));
    TSList = new QWidget(PageControl1);
    NameControl(TSList, QStringLiteral("TSList"));
    DGList = NewListGrid(TSList, QStringLiteral("DGList"));
    PageControl1->addTab(TSList, QStringLiteral("TSList"));
    // Opens on the command queue page. ThreadRowsToList later renames both list tabs to "C. Queue
    // (n)" and "R. Queue (n)".
    PageControl1->setCurrentWidget(TSList);
}

void TDiagnosticComForm::FillCategories(QListWidget& list, TLogCategorySet checked)
{
    // Cleared first so that refilling does not append a second set of items.
    list.clear();
    // Item i stands for the category of ordinal i. GetLoggingOptions relies on this to read the
    // set back. Each setCheckState emits itemChanged, so callers raise FFillingLists around this.
    for (int i = 0; i < LogCategoryCount; ++i) {
        const auto category = static_cast<TLogCategory>(i);
        auto* item = new QListWidgetItem(LogCategoryName(category), &list);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(checked.Contains(category) ? Qt::Checked : Qt::Unchecked);
    }
}

void TDiagnosticComForm::FormCreate()
{
    FFillingLists = true;
    // The display log starts from the set holding lgAll. The file log starts empty until a subject
    // supplies its own options.
    FillCategories(*CLBLogOptions, {lgAll});
    FillCategories(*CLBLogToFileOptions, {});
    FFillingLists = false;
}

// ---- The subject ----

void TDiagnosticComForm::SetSubject(TComComponent* value)
{
    // FSubject is a QPointer, so it reads as null once the component is destroyed. Every handler
    // below tests it before use.
    FSubject = value;
    FFillingLists = true;
    // Cleared even for a null subject so that the previous subject's file options do not linger.
    // With null, the line sleep and the Clients tab keep their last state.
    CLBLogToFileOptions->clear();
    if (value) {
        // Points the subject's logging at this window's memo.
        value->SetLogMemoIndex(EM->MemoIndex());
        SELineSleep->setValue(value->LineSleep());
        // The Clients tab, and with it the worker refresh in TimerTick, exists only for
        // multi-server subjects.
        PageControl1->setTabVisible(PageControl1->indexOf(Clients), value->MultiServer());
        FillCategories(*CLBLogToFileOptions, value->LogToFileOptions());
    }
    FFillingLists = false;
}

// Looked up on every call, since the subject may replace or free its thread between ticks.
TComThread* TDiagnosticComForm::SubjectThread() const { return FSubject ? FSubject->ComThread() : nullptr; }

void TDiagnosticComForm::StartLogging()
{
    if (FSubject)
        FSubject->SetEnableLogging(true);
}

void TDiagnosticComForm::StopLogging()
{
    if (FSubject)
        FSubject->SetEnableLogging(false);
}

TLogCategorySet TDiagnosticComForm::GetLoggingOptions(const QListWidget& list)
{
    TLogCategorySet options;
    // Bounded by both counts, so extra items are ignored. If items 0 and 2 are checked, the set
    // holds the categories of ordinals 0 and 2.
    for (int i = 0; i < list.count() && i < LogCategoryCount; ++i)
        if (list.item(i)->checkState() == Qt::Checked)
            options.Include(static_cast<TLogCategory>(i));
    return options;
}

std::int64_t TDiagnosticComForm::GetStackSize(const TThread* thread)
{
    // This captures the thread's stack on every call, and ThreadRowsToList calls it on every tick.
    return thread ? static_cast<std::int64_t>(thread->CaptureStack().StackBytesInUse()) : 0;
}

// ---- Showing and closing ----

void TDiagnosticComForm::showEvent(QShowEvent* event)
{
    TDiagnosticForm::showEvent(event);
    // Shows the window system sends on its own, such as a restore, do not reset the counters.
    // Shows triggered by code, or one with no subject, are treated differently: the first returns
    // early and the second skips the rest.
    if (event->spontaneous() || !FSubject)
        return;
    // Resets the baseline count so that transactions made while hidden do not count toward the
    // first rate.
    oldTransactionCount = FSubject->TransactionCount();
    Timer1->SetEnabled(true);
    if (CheckBox1->isChecked())
        StartLogging();
    LogToFileCheckbox->setChecked(FSubject->EnableLoggingToFile());
}

void TDiagnosticComForm::closeEvent(QCloseEvent* event)
{
    // Hidden, not freed: the component owns the window and shows it again.
    event->accept();
    // Logging stops here, but CheckBox1 keeps its state, so the next show restarts it.
    Timer1->SetEnabled(false);
    StopLogging();
}

void TDiagnosticComForm::hideEvent(QHideEvent* event)
{
    TDiagnosticForm::hideEvent(event);
    // Only hides triggered by code stop the timer. Spontaneous ones leave it running.
    if (!event->spontaneous())
        Timer1->SetEnabled(false);
}

// ---- Refreshing ----

void TDiagnosticComForm::TimerTick()
{
    // Runs first so that derived windows refresh their content on the same tick.
    DataToList();
    // Worker rows are fetched only while a thread exists and the Clients tab is visible, which
    // means a multi-server subject.
    if (TComThread* thread = SubjectThread(); thread && PageControl1->isTabVisible(PageControl1->indexOf(Clients)))
        WorkersToList(*thread);
}

void TDiagnosticComForm::DataToList()
{
    VG->SetValue(QStringLiteral("Memo Index"), QString::number(EM->MemoIndex()));
    // Without a subject, the lists shrink to the minimum and every other row keeps its last value.
    if (!FSubject) {
        DGRList->SetRowCount(2);
        DGList->SetRowCount(2);
        return;
    }
    TComComponent& subject = *FSubject;
    VG->SetValue(QStringLiteral("DeviceName"), subject.DeviceName());
    // The subject's baud-rate setting indexes this table to give the displayed rate.
    VG->SetValue(QStringLiteral("BaudRate"), QString::number(TcmBaudrateToBaudRate[subject.BaudRate()]));
    VG->SetValue(QStringLiteral("Enabled"), subject.Enabled() ? QStringLiteral("True") : QString());
    VG->SetValue(QStringLiteral("Line Sleep [ms]"), QString::number(subject.LineSleep()));
    VG->SetValue(QStringLiteral("MultiServer"), BoolText(subject.MultiServer()));
    TComThread* thread = SubjectThread();
    if (thread)
        ThreadRowsToList(*thread);
    // One title row plus one per item, with at least two rows. A list of 5 gives 6 rows.
    DGRList->SetRowCount(std::max(2, (thread ? thread->RListCount() : 0) + 1));
    DGList->SetRowCount(std::max(2, (thread ? thread->ListCount() : 0) + 1));
    VG->SetValue(QStringLiteral("CRC Fails"), QString::number(subject.CRCFails()));
    VG->SetValue(QStringLiteral("State"), subject.Connected() ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    // One reading for the row and the rate, so that both tell the same count.
    const int transactions = subject.TransactionCount();
    VG->SetValue(QStringLiteral("TransactionCount"), QString::number(transactions));
    VG->SetValue(QStringLiteral("Transaction Per Sec"), QString::number(FTransactionPerSec, 'f', 1));
    VG->SetValue(QStringLiteral("MaxSyncTime [ms]"), QString::number(subject.MaxSyncTime()));
    VG->SetValue(QStringLiteral("SyncTime [ms]"), QString::number(subject.SyncTime()));
    VG->SetValue(QStringLiteral("Logging to file"), BoolText(subject.EnableLoggingToFile()));
    // An empty log file name falls back to DefaultFileName. Only the file-name part is shown.
    const QString logFile = subject.LogFileName().isEmpty() ? DefaultFileName() : subject.LogFileName();
    VG->SetValue(QStringLiteral("File to log"), ExtractFileName(logFile));
    for (const QString& line : FValueList) {
        const qsizetype separator = line.indexOf(u'=');
        // A line with no '=', or one starting with '=', is skipped. "Port=COM3" gives name "Port"
        // and value "COM3", and "A=b=c" gives "A" and "b=c".
        if (separator > 0)
            VG->SetValue(line.left(separator), line.mid(separator + 1));
    }
    if (thread) {
        VG->SetValue(QStringLiteral("Reconnects"), QString::number(thread->GetReconnectsCount()));
        VG->SetValue(QStringLiteral("Reconnects last hour"), QString::number(thread->GetReconnectsCountLastHour()));
        // Values not above zero leave the row unset, so it appears only once a reconnect has
        // happened.
        if (const TDateTime last = thread->GetLastReconnect(); last > 0)
            VG->SetValue(QStringLiteral("Last reconnect"), FormatRegionalDateTime(last));
    }
    MeasureRate(transactions);
    // Only the repeat list repaints its visible rows here.
    DGRList->RefreshVisibleRows();
}

void TDiagnosticComForm::ThreadRowsToList(TComThread& thread)
{
    VG->SetValue(QStringLiteral("TCP"), thread.TCP() ? QStringLiteral("True") : QString());
    VG->SetValue(QStringLiteral("Working threads"), QString::number(thread.GetWorkersCount()));
    // Each count is read once as text, so the grid row and the tab caption show the same number,
    // for example 12 and "C. Queue (12)".
    const QString commands = QString::number(thread.ListCount());
    VG->SetValue(QStringLiteral("C. Queue"), commands);
    SetPageCaption(TSList, QStringLiteral("C. Queue (%1)").arg(commands));
    const QString repeats = QString::number(thread.RListCount());
    VG->SetValue(QStringLiteral("R. Queue"), repeats);
    SetPageCaption(TSRList, QStringLiteral("R. Queue (%1)").arg(repeats));
    VG->SetValue(QStringLiteral("Thread Time [ms]"), QString::number(thread.ThreadTime()));
    // This costs a stack capture of the thread on every refresh.
    VG->SetValue(QStringLiteral("Actual stack size"), QString::number(GetStackSize(&thread)));
}

void TDiagnosticComForm::SetPageCaption(QWidget* page, const QString& caption)
{
    // An unchanged caption is not set again: that would lay out and repaint the whole tab bar.
    const int index = PageControl1->indexOf(page);
    if (PageControl1->tabText(index) != caption)
        PageControl1->setTabText(index, caption);
}

void TDiagnosticComForm::MeasureRate(int count)
{
    const TDateTime now = NowUTCClock();
    // MeasuringInterval is 5 seconds in TDateTime days. Until more than that has passed, the
    // previous rate stays on show.
    if (now - oldTimestamp <= MeasuringInterval)
        return;
    // The delta is divided by a fixed 5, whatever the exact elapsed time. A count going from 1000
    // to 1600 shows 120.0.
    FTransactionPerSec = (count - oldTransactionCount) / 5.0;
    oldTransactionCount = count;
    oldTimestamp = now;
}

void TDiagnosticComForm::WorkersToList(TComThread& thread)
{
    const int n = std::min(thread.GetWorkersCount(), MaxWorkerRows);
    // Resizing keeps existing entries, so worker i keeps its previous sample. The rate is right
    // only while index i stays the same worker across ticks.
    fWorkersInfos.resize(static_cast<std::size_t>(n));
    fWorkersTransPerSec.resize(static_cast<std::size_t>(n));
    dgWorkers->SetRowCount(std::max(n + 1, 2));
    for (int i = 0; i < n; ++i) {
        TWorkerInfo& info = fWorkersInfos[static_cast<std::size_t>(i)];
        const TDateTime oldStamp = info.TimeStamp;
        const std::uint32_t oldCount = info.TransactionCount;
        thread.GetWorkerInfo(i, info);
        // TDateTime is in days, so ×86400 gives seconds. 150 transactions more over 0.5 s gives
        // 300.0 per second, and an unchanged stamp gives 0.
        const double seconds = (info.TimeStamp - oldStamp) * 86400.0;
        fWorkersTransPerSec[static_cast<std::size_t>(i)] = seconds > 0 ? (info.TransactionCount - oldCount) / seconds : 0.0;
    }
    dgWorkers->RefreshVisibleRows();
}

// ---- Cells ----

QString TDiagnosticComForm::DGRListText(int ACol, int ARow)
{
    TComThread* thread = SubjectThread();
    // Columns past 2 stay empty.
    if (!thread || !thread->RList() || ACol > 2)
        return QString();
    // The lock lasts as long as `list`, which covers the count check and the item's conversion.
    const TTransactionList::TLocked list = thread->RList()->LockList();
    // The grid's row count can be larger than a list that shrank since the last refresh, so those
    // rows stay empty.
    if (ARow - 1 >= list.Count())
        return QString();
    const TDataTransaction* item = list.Items(ARow - 1);
    // The index shows even when the item or its request is null.
    if (ACol == 0)
        return QString::number(ARow - 1);
    if (!item || !item->Request)
        return QString();
    return ACol == 1 ? QString::number(item->Request->Tag) : item->Request->LogString();
}

QString TDiagnosticComForm::dgWorkersText(int ACol, int ARow)
{
    const int i = ARow - 1;
    if (i < 0 || i >= static_cast<int>(fWorkersInfos.size()))
        return QString();
    const TWorkerInfo& info = fWorkersInfos[static_cast<std::size_t>(i)];
    switch (ACol) {
    case 0: return QString::number(info.ThreadID);
    case 1: return info.DeviceName;
    case 2: return info.RemoteIP;
    case 3: return QString::number(info.TransactionCount);
    // Filled by WorkersToList in step with fWorkersInfos, so the bound checked above also holds
    // here.
    case 4: return QString::number(fWorkersTransPerSec[static_cast<std::size_t>(i)], 'f', 1);
    default: return QString();
    }
}

void TDiagnosticComForm::dgWorkersGetColor(int ARow, QColor& TextColor, QColor& BkColor)
{
    const int i = ARow - 1;
    // Highlighting needs at least two workers; a single worker is never marked.
    if (i < 0 || fWorkersTransPerSec.size() < 2 || i >= static_cast<int>(fWorkersTransPerSec.size()))
        return;
    // The first of the busiest workers.
    const auto busiest = std::max_element(fWorkersTransPerSec.begin(), fWorkersTransPerSec.end()) - fWorkersTransPerSec.begin();
    if (busiest != i)
        return;
    BkColor = QColor(255, 255, 0);
    TextColor = Qt::black;
}

// ---- Commands ----

void TDiagnosticComForm::Button1Click()
{
    if (!FSubject)
        return;
    // Toggles according to Enabled, so the same button both stops and restarts communication while
    // its caption stays "Stop comm".
    FSubject->Enabled() ? FSubject->Close() : FSubject->Open();
}

void TDiagnosticComForm::Button4Click()
{
    TComThread* thread = SubjectThread();
    if (!thread)
        return;
    const TThreadStackCapture capture = thread->CaptureStack();
    // Taken is false when the capture gets no stack from the thread. One line in the memo then
    // reports that, instead of an empty dump.
    if (!capture.Taken) {
        EM->AddLine(QStringLiteral("Thread call stack: the thread did not answer"));
        return;
    }
    for (const QString& line : RenderStackWithModules(capture.Stack))
        EM->AddLine(line);
}

void TDiagnosticComForm::CLBLogOptionsClick()
{
    // Sends the whole checked set on every change, not just the toggled item.
    if (FSubject && !FFillingLists)
        FSubject->SetLogOptions(GetLoggingOptions(*CLBLogOptions));
}

void TDiagnosticComForm::CLBLogToFileOptionsClick()
{
    if (FSubject && !FFillingLists)
        FSubject->SetLogToFileOptions(GetLoggingOptions(*CLBLogToFileOptions));
}

void TDiagnosticComForm::LogToFileCheckboxClick()
{
    // Sends the box's current state, so repeated clicks stay in step with the subject.
    if (FSubject)
        FSubject->SetEnableLoggingToFile(LogToFileCheckbox->isChecked());
}

void TDiagnosticComForm::ActApplySettingsExecute()
{
    if (FSubject)
        FSubject->SetLineSleep(SELineSleep->value());
}

void TDiagnosticComForm::ActClearMaxSyncTimeExecute()
{
    // Without a thread there is nothing to reset, and the click does nothing.
    if (TComThread* thread = SubjectThread())
        thread->SetMaxSyncTime(0);
}
