#pragma once
#include "comm/kxasync_component.h"
#include "platform/DateTime.h"
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class TAction;
class TActionList;
class TDrawGrid2;
class TErrorMemo;
class TkxValueGrid;
class TTimer;

// A diagnostics window of a communication component: the component is its subject, and it shows
// name=value lines of its own beside those the window computes (ValueList).
class TDiagnosticForm : public QWidget, public IDiagnosticForm {
    Q_OBJECT
public:
    explicit TDiagnosticForm(QWidget* parent = nullptr);

    const QStringList& ValueList() const noexcept { return FValueList; }
    void SetValueList(const QStringList& value) { FValueList = value; }

    virtual void SetSubject(TComComponent* value) = 0;
    virtual TComComponent* GetSubject() const = 0;
    TComComponent* Subject() const { return GetSubject(); }

    void ShowNonModal() override;

protected:
    QStringList FValueList;
};

// The window of one line: a live property table, the line's own log memo with its switches, the
// line-sleep setting, a stack dump of the line's thread, its worker threads and its two
// transaction lists. Refreshed every 500 ms while shown; closing hides it. The subject and its
// thread are looked up afresh at every use, so a line that closes, reconnects or frees its thread
// meanwhile leaves nothing stale behind.
class TDiagnosticComForm : public TDiagnosticForm {
    Q_OBJECT
public:
    explicit TDiagnosticComForm(QObject* owner = nullptr, QWidget* parent = nullptr);
    ~TDiagnosticComForm() override;

    void SetSubject(TComComponent* value) override;
    TComComponent* GetSubject() const override { return FSubject.data(); }

    // The refresh of the property table; a derived window adds its own content.
    virtual void DataToList();
    // The refresh timer's work: DataToList, then the worker threads.
    void TimerTick();

    void StartLogging();
    void StopLogging();
    // The categories whose boxes are checked (item i stands for the category of ordinal i).
    static TLogCategorySet GetLoggingOptions(const QListWidget& list);
    // Bytes of stack in use by the running thread; 0 without one, or when it cannot be reached.
    static std::int64_t GetStackSize(const TThread* thread);

    // The clock of the rate measurement (UTC); a test may drive it.
    std::function<TDateTime()> NowUTCClock;
    double TransactionPerSec() const noexcept { return FTransactionPerSec; }

    TkxValueGrid* VG;
    QSplitter* Splitter1;
    QTabWidget* PageControl1;
    QWidget* TSLog;
    QWidget* TSOptions;
    QWidget* Clients;
    QWidget* TSRList;
    QWidget* TSList;
    QCheckBox* CheckBox1;
    QPushButton* Button1;
    QPushButton* Button3;
    QPushButton* Button4;
    TErrorMemo* EM;
    QListWidget* CLBLogOptions;
    QListWidget* CLBLogToFileOptions;
    QCheckBox* LogToFileCheckbox;
    QSpinBox* SELineSleep;
    QPushButton* Button2;
    TDrawGrid2* dgWorkers;
    TDrawGrid2* DGRList;
    TDrawGrid2* DGList;
    TTimer* Timer1;
    QMenu* PMVG;
    TActionList* ActionList1;
    TAction* ActClearMemo;
    TAction* ActApplySettings;
    TAction* ActClearMaxSyncTime;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The subject's thread at this moment, or none.
    TComThread* SubjectThread() const;
    // What the value grid needs beside the pages: both columns and a scroll bar.
    int ValueGridWidth() const;
    // At most as wide as the screen, centred on it.
    void ResizeCentred(int width, int height);

private:
    void BuildValueGrid();
    void BuildLogPage();
    void BuildOptionsPage();
    void BuildClientsPage();
    void BuildListPages();
    void BuildActions();
    void FormCreate();
    void ThreadRowsToList(TComThread& thread);
    void MeasureRate(int count);
    void SetPageCaption(QWidget* page, const QString& caption);
    void WorkersToList(TComThread& thread);
    void Button1Click();
    void Button4Click();
    void CLBLogOptionsClick();
    void CLBLogToFileOptionsClick();
    void LogToFileCheckboxClick();
    void ActApplySettingsExecute();
    void ActClearMaxSyncTimeExecute();
    QString DGRListText(int ACol, int ARow);
    QString dgWorkersText(int ACol, int ARow);
    void dgWorkersGetColor(int ARow, QColor& TextColor, QColor& BkColor);
    static void FillCategories(QListWidget& list, TLogCategorySet checked);

    QPointer<TComComponent> FSubject;
    int oldTransactionCount = 0;
    TDateTime oldTimestamp = 0;
    double FTransactionPerSec = 0;
    const double MeasuringInterval = 5.0 / 86400.0;
    std::vector<TWorkerInfo> fWorkersInfos;
    std::vector<double> fWorkersTransPerSec;
    bool FFillingLists = false;
};
