/*
 * Runs a communication line's worker thread and the helpers around it. TComThread takes
 * transactions from a command list and a repeat list, reports to the application through Do*
 * calls, and runs every handler on the main thread: LaunchWith parks the packet or transaction,
 * Launch synchronizes, and the Launch* methods call copies of the callbacks inside GuardCallbacks.
 * Line settings, log options, counters and the line backend are shared between threads under the
 * SO lock. Construct must have run before transactions are taken, since it creates both lists and
 * opens the line. TWorkersList holds a server's per-connection workers and sums their statistics,
 * and TComThreadDeleter frees a thread only once its worker has stopped.
 */
#include "comm/kxasync_thread.h"
#include "comm/kxasync_line.h"
#include "errorsystem/ErrorSystem.h"
#include "errorsystem/JCLAutoException.h"
#include "platform/BlockSocket.h"
#include "platform/CodePage.h"
#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <climits>

// A category is logged when the set holds it, when it is lgAll itself, or when the set holds
// lgAll; for example, {lgTx} rejects lgRx, while {lgAll} accepts every category.
bool CategoryIsInOptions(TLogCategorySet Options, TLogCategory Category)
{
    return Options.Contains(Category) || Category == lgAll || Options.Contains(lgAll);
}

namespace {

// DoLog drops the oldest entries until fewer than this many remain and then appends one, so
// FLastErrors keeps at most 21 messages.
constexpr int MostLastErrors = 21;
// GetWorkerInfo answers only for worker indexes 0..255.
constexpr int MostWorkerInfoIndex = 255;
// TDateTime counts days, so one hour is 1/24; this is the window for the reconnect history.
constexpr TDateTime OneHour = 1.0 / 24.0;

bool IsErrorCategory(TLogCategory category)
{
    return category == lgErrorLevel1 || category == lgErrorLevel2 || category == lgErrorLevel3;
}

// Both lists use this for a bad index, and the message carries the index, e.g. "List index out of
// bounds (5)".
[[noreturn]] void RaiseIndexError(int index)
{
    throw EkxComException(QStringLiteral("List index out of bounds (%1)").arg(index));
}

} // namespace

// ---- TComThreadDeleter ----

void TComThreadDeleter::operator()(TComThread* thread) const
{
    // Deleting a null pointer does nothing.
    if (!thread)
        return;
    const QCoreApplication* app = QCoreApplication::instance();
    // The deferred path is taken only when the thread is inside a launch and the call comes from
    // the application's main thread.
    if (thread->InLaunch() && app && app->thread() == QThread::currentThread()) {
        // Freed by a handler of one of its own launches: the worker waits for that very handler,
        // so waiting for the worker here could never end. It is stopped now and freed once the
        // launch has returned.
        thread->OnReceive = nullptr;
        thread->OnReceiveTransaction = nullptr;
        thread->OnBeforeSend = nullptr;
        thread->Terminate();
        thread->Event().SetEvent();
        // The queued call comes back to this deleter from the event loop; if the thread is still
        // inside a launch then, the call is posted again.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [thread] { TComThreadDeleter()(thread); }, Qt::QueuedConnection);
        return;
    }
    // StopWorker waits for the worker, so the object is never freed while its thread runs.
    thread->StopWorker();
    delete thread;
}

// ---- TTransactionList ----

TDataTransaction* TTransactionList::TLocked::Items(int index) const
{
    // The index must lie in 0..Count()-1; anything else raises EkxComException.
    if (index < 0 || index >= Count())
        RaiseIndexError(index);
    return FList->FItems[static_cast<std::size_t>(index)].get();
}

std::unique_ptr<TDataTransaction> TTransactionList::TLocked::Extract(int index)
{
    // Called only for its bounds check, so the move and erase below never touch an invalid index.
    Items(index);
    auto& items = FList->FItems;
    // Ownership is moved out before the slot is erased, so the caller gets the transaction and the
    // list no longer frees it.
    std::unique_ptr<TDataTransaction> item = std::move(items[static_cast<std::size_t>(index)]);
    items.erase(items.begin() + index);
    return item;
}

TDataTransaction* TTransactionList::TLocked::RotateFirstToEnd()
{
    auto& items = FList->FItems;
    if (items.empty())
        return nullptr;
    // Turns the list round robin: [A,B,C] becomes [B,C,A] and A is returned. An empty list gives
    // nullptr.
    std::rotate(items.begin(), items.begin() + 1, items.end());
    return items.back().get();
}

// The qualified call runs this class's own Clear, which frees every transaction the list still
// owns.
TTransactionList::~TTransactionList() { TTransactionList::Clear(); }

void TTransactionList::Add(std::unique_ptr<TDataTransaction> Transaction)
{
    std::lock_guard lock(FLock);
    AddLocked(std::move(Transaction));
}

// The caller must already hold FLock. A null transaction is ignored.
void TTransactionList::AddLocked(std::unique_ptr<TDataTransaction> Transaction)
{
    if (!Transaction)
        return;
    const auto same = [&](const std::unique_ptr<TDataTransaction>& item) { return item.get() == Transaction.get(); };
    // The linear scan means a duplicate pointer is released here rather than freed, and the list
    // keeps a single entry for it.
    if (std::any_of(FItems.begin(), FItems.end(), same)) {
        // Already ours: the list keeps its one reference instead of freeing it twice.
        (void)Transaction.release();
        return;
    }
    FItems.push_back(std::move(Transaction));
}

void TTransactionList::Clear()
{
    std::lock_guard lock(FLock);
    FItems.clear();
}

int TTransactionList::Count() const
{
    // The count is taken under the lock but may change as soon as the lock is released.
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
}

// ---- TWorkersList ----

TWorkersList::~TWorkersList()
{
    // Every worker is told to terminate before any is freed. Removal then runs from the back, with
    // FCount updated after each step.
    TerminateAll();
    while (!FItems.empty()) {
        FItems.pop_back();
        FCount = static_cast<int>(FItems.size());
    }
}

void TWorkersList::CheckIndex(int index) const
{
    // Valid indexes are 0..size-1; out-of-range indexes raise through RaiseIndexError.
    if (index < 0 || index >= static_cast<int>(FItems.size()))
        RaiseIndexError(index);
}

TComThread* TWorkersList::Items(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<std::size_t>(index)].get();
}

void TWorkersList::SetItems(int index, TComThreadPtr<TComThread> worker)
{
    CheckIndex(index);
    // Replaces the worker at an existing index; it cannot grow the list.
    FItems[static_cast<std::size_t>(index)] = std::move(worker);
}

void TWorkersList::Add(TComThreadPtr<TComThread> worker)
{
    FItems.push_back(std::move(worker));
    // FCount mirrors the vector size after every change.
    FCount = static_cast<int>(FItems.size());
}

void TWorkersList::TerminateAll()
{
    // Only signals the workers; it does not wait for any of them.
    for (const auto& worker : FItems)
        if (worker)
            worker->Terminate();
}

void TWorkersList::FreeTerminated()
{
    // Walks backwards so an erase does not shift entries not yet visited. Empty slots and finished
    // workers are removed.
    for (int index = static_cast<int>(FItems.size()) - 1; index >= 0; --index) {
        const auto& worker = FItems[static_cast<std::size_t>(index)];
        if (!worker || worker->Finished()) {
            FItems.erase(FItems.begin() + index);
            FCount = static_cast<int>(FItems.size());
        }
    }
}

std::int64_t TWorkersList::ThreadTime() const
{
    std::int64_t sum = 0;
    for (const auto& worker : FItems)
        if (worker)
            sum += worker->ThreadTime();
    return sum;
}

int TWorkersList::TransactionCount() const
{
    int sum = 0;
    for (const auto& worker : FItems)
        if (worker)
            sum += worker->GetTransactionCount();
    return sum;
}

int TWorkersList::ReconnectsCount() const
{
    int sum = 0;
    for (const auto& worker : FItems)
        if (worker)
            sum += worker->GetReconnectsCount();
    return sum;
}

int TWorkersList::ReconnectsCountLastHour() const
{
    int sum = 0;
    for (const auto& worker : FItems)
        if (worker)
            sum += worker->GetReconnectsCountLastHour();
    return sum;
}

TDateTime TWorkersList::LastReconnect() const
{
    // Starts at 0, so a list without reconnects reports 0.
    TDateTime latest = 0;
    for (const auto& worker : FItems)
        if (worker)
            latest = std::max(latest, worker->GetLastReconnect());
    return latest;
}

// ---- TTimedThread ----

TTimedThread::~TTimedThread() = default;

int TTimedThread::ListCount() const { return FList ? FList->Count() : 0; }

void TTimedThread::SetPause(bool value)
{
    // exchange returns the old value, so the event fires only on a real change and wakes the
    // thread to see the new pause state; setting true twice signals once.
    if (FPause.exchange(value) != value)
        FEvent.SetEvent();
}

// Construct calls this for both the command list and the repeat list.
std::unique_ptr<TTransactionList> TTimedThread::CreateList() { return std::make_unique<TTransactionList>(); }

std::int64_t TTimedThread::ThreadTime() const { return CpuTimeMs(); }

// ---- TComThread: construction and destruction ----

TComThread::TComThread(const QString& ADeviceName, bool AMultiServer)
    : FDeviceName(ADeviceName), FMultiServer(AMultiServer), FKind(LineKindOf(ADeviceName)), FLine(CreateLineBackend(*this, FKind))
{
}

// Builds the repeat list before the multi-server check, which throws for any line that is not a
// TCP server, before FList exists or the line is opened. SetParity goes through SetDCB and applies
// to the line, so it comes after Open.
void TComThread::Construct()
{
    FWorkersList = std::make_unique<TWorkersList>();
    FRList = CreateList();
    if (FMultiServer && !TCPServer())
        throw EkxComException(ClassName() + QStringLiteral("-") + FDeviceName + QStringLiteral(":")
                              + QStringLiteral("Multy server in not allowed for specified connection string"));
    FList = CreateList();
    FLine->Open();
    if (!FMultiServer)
        SetPriority(TThreadPriority::tpAboveNormal);
    SetParity(paNone);
    SetMaxRetries(8);
}

void TComThread::StopWorker()
{
    // Clearing the callbacks first means a launch already queued finds no handler to run.
    OnReceive = nullptr;
    OnReceiveTransaction = nullptr;
    OnBeforeSend = nullptr;
    // The event wakes a worker that is waiting for work, so it sees Terminate promptly.
    FEvent.SetEvent();
    Terminate();
    // On the main thread the wait keeps running the worker's launches.
    if (Started())
        WaitFor();
}

TComThread::~TComThread()
{
    // The worker stops before the line closes, and the workers and repeat list are freed after the
    // line.
    StopWorker();
    {
        // The port and sockets close before the workers go; under SO, as GetComHandle reads them.
        std::lock_guard lock(FSO);
        FLine.reset();
    }
    FWorkersList.reset();
    FRList.reset();
}

// Setting the signal cuts short any PauseUnlessTerminated wait in progress.
void TComThread::TerminatedSet() { FTerminateSignal.SetEvent(); }

// Waits up to the given milliseconds on the terminate signal, so the pause ends early on Terminate
// and is skipped when already terminated.
void TComThread::PauseUnlessTerminated(int milliseconds)
{
    if (!Terminated())
        FTerminateSignal.WaitFor(milliseconds);
}

// ---- Work ----

int TComThread::RListCount() const { return FRList ? FRList->Count() : 0; }

std::unique_ptr<TDataTransaction> TComThread::GetNextTransaction()
{
    // Without a spare, every repeat comes back as a new Clone.
    std::unique_ptr<TDataTransaction> noSpare;
    return TakeNextTransaction(noSpare);
}

std::unique_ptr<TDataTransaction> TComThread::TakeNextTransaction(std::unique_ptr<TDataTransaction>& spare)
{
    // Always the command list first, then the repeat list.
    TTransactionList::TLocked commands = FList->LockList();
    TTransactionList::TLocked repeats = FRList->LockList();
    // FCCounter counts calls made while repeats are waiting. With FCommandsPerRepeat 2 and both
    // lists filled, calls one and two return commands (counter 1, 2); call three sees 3, returns a
    // repeat and resets the counter to 0.
    if (repeats.Count() > 0)
        ++FCCounter;
    if (commands.Count() > 0 && FCCounter <= FCommandsPerRepeat)
        return commands.Extract(0);
    if (repeats.Count() > 0) {
        const TDataTransaction* turn = repeats.RotateFirstToEnd();
        FCCounter = 0;
        // A copy, so that the list may be edited or drawn while the worker uses it.
        if (spare && spare->RenewFrom(*turn))
            return std::move(spare);
        return turn->Clone();
    }
    // Both lists empty gives nullptr.
    return nullptr;
}

void TComThread::Assign(const TComThread& Source)
{
    // Copies timeouts, log settings and the two serve callbacks; the device name and the line
    // settings are not copied.
    SetTCPTimeOut(Source.GetTCPTimeOut());
    SetEnableLog(Source.GetEnableLog());
    SetLineSleep(Source.GetLineSleep());
    SetLogMemoIndex(Source.GetLogMemoIndex());
    SetLogOptions(Source.GetLogOptions());
    OnServe = Source.OnServe;
    OnServePacket = Source.OnServePacket;
}

// ---- Launches ----

void TComThread::Launch(const std::function<void()>& operation)
{
    // Synchronize runs the operation on the main thread and returns after it. The scope guard
    // lowers FLaunchDepth even when the operation throws.
    Synchronize([this, &operation] {
        ++FLaunchDepth;
        const auto leave = qScopeGuard([this] { --FLaunchDepth; });
        operation();
    });
}

void TComThread::LaunchWith(TDataPacket* packet, TDataTransaction* transaction, void (TComThread::*operation)())
{
    // The Launch* handlers read the packet and the transaction from these fields. The guard clears
    // them even on an exception, so a later launch never sees stale pointers.
    FLaunchPacket = packet;
    FLaunchTransaction = transaction;
    const auto forget = qScopeGuard([this] {
        FLaunchPacket = nullptr;
        FLaunchTransaction = nullptr;
    });
    // By reference: the launch ends before this call does, and two pointers fit into the
    // function object without an allocation.
    Launch([this, &operation] { (this->*operation)(); });
}

void TComThread::GuardCallbacks(const std::function<void()>& callbacks)
{
    try {
        callbacks();
    } catch (const Exception& E) {
        // The exception is logged with both class names, its details are written to file and memo,
        // and it is then rethrown to the launching code.
        WriteToLog(ClassName() + QStringLiteral(":") + E.ClassName() + QStringLiteral(":") + E.Message(), 0);
        WriteJCLInfoToFile(QString(), -1);
        WriteJCLInfoToMemo(0, -1);
        throw;
    }
}

// Each handler runs from a copy: it may replace or clear the callback that holds it.

void TComThread::LaunchBeforeSend()
{
    GuardCallbacks([this] {
        if (const TPacketEvent handler = OnBeforeSend)
            handler(this, FLaunchPacket);
    });
}

void TComThread::LaunchOnReceive()
{
    GuardCallbacks([this] {
        if (const TPacketEvent handler = OnReceive; handler && FLaunchPacket)
            handler(this, FLaunchPacket);
        if (const TTRansactionEvent handler = OnReceiveTransaction; handler && FLaunchTransaction)
            handler(this, FLaunchTransaction);
    });
}

void TComThread::LaunchOnServe()
{
    if (Terminated()) {
        // A terminating thread cancels the serve without calling any handler.
        FLaunchCancel = true;
        return;
    }
    GuardCallbacks([this] {
        if (const TTransactionCancelEvent handler = OnServe; handler && FLaunchTransaction)
            handler(this, FLaunchTransaction, FLaunchCancel);
        if (const TComCancelEvent handler = OnServePacket; handler && FLaunchPacket)
            handler(this, FLaunchPacket, FLaunchCancel);
    });
}

void TComThread::LaunchOnDisconnect()
{
    GuardCallbacks([this] {
        if (const TComCancelEvent handler = OnDisconnect)
            handler(this, FLaunchPacket, FLaunchCancel);
        if (const TTransactionCancelEvent handler = OnDisconnectTransaction)
            handler(this, FLaunchTransaction, FLaunchCancel);
    });
}

// ---- Reports of the worker ----

void TComThread::DoReceive(TDataPacket* Packet)
{
    FConnected = true;
    // The line counts as connected even for a null packet; only packets that ask for it are
    // counted and launched.
    if (!Packet || !Packet->LaunchOnReceive)
        return;
    const std::uint32_t started = GetTickCount();
    ++FTransactionCount;
    LaunchWith(Packet, nullptr, &TComThread::LaunchOnReceive);
    const std::uint32_t ended = GetTickCount();
    // A wrap of the tick count in between leaves the last value standing.
    if (ended >= started) {
        // Example: started 1000, ended 1015 gives FSyncTime 15. If the tick count wrapped, e.g.
        // started 4294967290 and ended 5, this block is skipped.
        const int waited = static_cast<int>(ended - started);
        FSyncTime = waited;
        if (waited > FMaxSyncTime)
            FMaxSyncTime = waited;
    }
}

void TComThread::DoDisconnect(TDataPacket* Packet, bool& Cancel)
{
    FConnected = false;
    LaunchWith(Packet, nullptr, &TComThread::LaunchOnDisconnect);
    // Cancel is what the disconnect handlers left in FLaunchCancel.
    Cancel = FLaunchCancel;
}

void TComThread::DoDisconnect(TDataTransaction* Transaction, bool& Cancel)
{
    FConnected = false;
    LaunchWith(nullptr, Transaction, &TComThread::LaunchOnDisconnect);
    Cancel = FLaunchCancel;
}

bool TComThread::DoServe(TDataPacket* Packet)
{
    // Reset before the launch, so the result is false unless a handler or termination sets it.
    FLaunchCancel = false;
    LaunchWith(Packet, nullptr, &TComThread::LaunchOnServe);
    return FLaunchCancel;
}

bool TComThread::DoServe(TDataTransaction* Transaction)
{
    FConnected = true;
    FLaunchCancel = false;
    LaunchWith(nullptr, Transaction, &TComThread::LaunchOnServe);
    return FLaunchCancel;
}

// ---- Line settings ----

DCB TComThread::GetDCB() const
{
    std::lock_guard lock(FSO);
    return FComDCB;
}

void TComThread::SetDCB(const DCB& dcb)
{
    QString failure;
    {
        std::lock_guard lock(FSO);
        FComDCB = dcb;
        // The record and the applied line settings change together under SO; the failure text is
        // logged only after the lock is released.
        failure = ApplyLineSettings();
    }
    LogLineSettingsFailure(failure);
}

void TComThread::SetBaudRate(TcmBaudrate value)
{
    // Each setter copies the record, changes one field through the free function and writes it
    // back through SetDCB. An out-of-range value throws before SetDCB, leaving the record
    // unchanged.
    DCB dcb = GetDCB();
    ::SetBaudRate(dcb, value);
    SetDCB(dcb);
}

TcmBaudrate TComThread::GetBaudRate() const { return ::GetBaudRate(GetDCB()); }

void TComThread::SetDataBits(TDatabits value)
{
    DCB dcb = GetDCB();
    ::SetDataBits(dcb, value);
    SetDCB(dcb);
}

TDatabits TComThread::GetDataBits() const { return ::GetDataBits(GetDCB()); }

void TComThread::SetParity(TcmParity value)
{
    DCB dcb = GetDCB();
    ::SetParity(dcb, value);
    SetDCB(dcb);
}

TcmParity TComThread::GetParity() const { return ::GetParity(GetDCB()); }

void TComThread::SetStopbits(TStopbits value)
{
    DCB dcb = GetDCB();
    ::SetStopbits(dcb, value);
    SetDCB(dcb);
}

TStopbits TComThread::GetStopbits() const { return ::GetStopbits(GetDCB()); }

void TComThread::SetFlowControl(TFlowControl value)
{
    DCB dcb;
    {
        // The chosen mode and the record are taken under one lock before the flag bits are
        // changed.
        std::lock_guard lock(FSO);
        FFlowControl = value;
        dcb = FComDCB;
    }
    ::SetFlowControl(dcb, value);
    SetDCB(dcb);
}

TFlowControl TComThread::GetFlowControl() const
{
    std::lock_guard lock(FSO);
    return FFlowControl;
}

void TComThread::SetRTSIsDirection(bool value)
{
    {
        std::lock_guard lock(FSO);
        FRTSIsDirection = value;
    }
    if (!value)
        return;
    // Flow control drops to fcNone before RTS is driven by hand.
    SetFlowControl(fcNone);
    std::lock_guard lock(FSO);
    // The direction signal rests low: the line listens until we send.
    FLine->ClearRTS();
}

bool TComThread::GetRTSIsDirection() const
{
    std::lock_guard lock(FSO);
    return FRTSIsDirection;
}

void TComThread::SetDTR(bool value)
{
    std::lock_guard lock(FSO);
    // Only stores the flag; nothing is sent to the line here.
    FDTR = value;
}

bool TComThread::GetDTR() const
{
    std::lock_guard lock(FSO);
    return FDTR;
}

int TComThread::GetBitsPerChar() const { return ::GetBitsPerChar(GetDCB()); }

int TComThread::GetMaxRetries() const
{
    std::lock_guard lock(FSO);
    return FMaxRetries;
}

void TComThread::SetMaxRetries(int value)
{
    std::lock_guard lock(FSO);
    FMaxRetries = value;
}

int TComThread::GetTCPTimeOut() const
{
    std::lock_guard lock(FSO);
    return FTCPTimeOut;
}

void TComThread::SetTCPTimeOut(int value)
{
    std::lock_guard lock(FSO);
    FTCPTimeOut = value;
}

// ---- Logging ----

void TComThread::DoLog(const QString& Msg, TLogCategory Category) { DoLog(ToAnsi(Msg), Category); }

void TComThread::DoLog(const QByteArray& Msg, TLogCategory Category)
{
    int memoIndex = 0;
    bool fileLog = false;
    QString fileName;
    TLogCategorySet memoOptions;
    TLogCategorySet fileOptions;
    {
        // Takes a snapshot of the log settings under SO; FEnableLog is read outside it.
        std::lock_guard lock(FSO);
        memoIndex = FLogMemoIndex;
        fileLog = FEnableFileLog;
        fileName = FLogFileName;
        memoOptions = FLogOptions;
        fileOptions = FLogToFileOptions;
    }
    // Written without holding SO: a memo line may wait for the main thread, which may want SO.
    const QByteArray line = ToAnsi(FDeviceName) + '\t' + Msg;
    if (FEnableLog && CategoryIsInOptions(memoOptions, Category))
        WriteToMemo(line, memoIndex);
    if (fileLog && CategoryIsInOptions(fileOptions, Category))
        WriteToFile(FromAnsi(line), fileName);
    // Error categories are kept in the last-errors list whatever the log options say.
    if (IsErrorCategory(Category)) {
        std::lock_guard lock(FSO);
        while (FLastErrors.size() >= MostLastErrors)
            FLastErrors.removeFirst();
        FLastErrors.append(FromAnsi(Msg));
    }
}

template <class TAction>
void TComThread::ForEachWorker(TAction action) const
{
    if (!FWorkersList)
        return;
    // Callers hold SO. Count is read again each step, and empty slots are skipped.
    for (int index = 0; index < FWorkersList->Count(); ++index)
        if (TComThread* worker = FWorkersList->Items(index))
            action(*worker);
}

void TComThread::SetEnableLog(bool value)
{
    // Set without SO; only the propagation to the workers runs under the lock.
    FEnableLog = value;
    std::lock_guard lock(FSO);
    ForEachWorker([value](TComThread& worker) { worker.SetEnableLog(value); });
}

bool TComThread::GetEnableFileLog() const
{
    std::lock_guard lock(FSO);
    return FEnableFileLog;
}

void TComThread::SetEnableFileLog(bool value)
{
    std::lock_guard lock(FSO);
    // An unchanged value returns early and leaves the workers untouched. SetLogFileName works the
    // same way, while the option setters always propagate.
    if (FEnableFileLog == value)
        return;
    FEnableFileLog = value;
    ForEachWorker([value](TComThread& worker) { worker.SetEnableFileLog(value); });
}

int TComThread::GetLogMemoIndex() const
{
    std::lock_guard lock(FSO);
    return FLogMemoIndex;
}

void TComThread::SetLogMemoIndex(int value)
{
    std::lock_guard lock(FSO);
    FLogMemoIndex = value;
    ForEachWorker([value](TComThread& worker) { worker.SetLogMemoIndex(value); });
}

QString TComThread::GetLogFileName() const
{
    std::lock_guard lock(FSO);
    return FLogFileName;
}

void TComThread::SetLogFileName(const QString& value)
{
    std::lock_guard lock(FSO);
    if (FLogFileName == value)
        return;
    FLogFileName = value;
    ForEachWorker([&value](TComThread& worker) { worker.SetLogFileName(value); });
}

TLogCategorySet TComThread::GetLogOptions() const
{
    std::lock_guard lock(FSO);
    return FLogOptions;
}

void TComThread::SetLogOptions(TLogCategorySet value)
{
    std::lock_guard lock(FSO);
    FLogOptions = value;
    ForEachWorker([value](TComThread& worker) { worker.SetLogOptions(value); });
}

TLogCategorySet TComThread::GetLogToFileOptions() const
{
    std::lock_guard lock(FSO);
    return FLogToFileOptions;
}

void TComThread::SetLogToFileOptions(TLogCategorySet value)
{
    std::lock_guard lock(FSO);
    FLogToFileOptions = value;
    ForEachWorker([value](TComThread& worker) { worker.SetLogToFileOptions(value); });
}

QStringList TComThread::LastErrors() const
{
    std::lock_guard lock(FSO);
    return FLastErrors;
}

QString TComThread::GetLastErrorMsg() const
{
    std::lock_guard lock(FSO);
    // An empty list gives an empty text.
    return FLastErrors.isEmpty() ? QString() : FLastErrors.last();
}

// ---- Statistics ----

int TComThread::GetTransactionCount() const
{
    std::lock_guard lock(FSO);
    // The own count plus the counts of all workers.
    return FTransactionCount + (FWorkersList ? FWorkersList->TransactionCount() : 0);
}

std::int64_t TComThread::ThreadTime() const
{
    std::lock_guard lock(FSO);
    return TTimedThread::ThreadTime() + (FWorkersList ? FWorkersList->ThreadTime() : 0);
}

void TComThread::LogReconnect() { LogReconnectAt(NowUTC()); }

void TComThread::LogReconnectAt(TDateTime utc)
{
    std::lock_guard lock(FSO);
    // FConnections counts every connection. Timestamps older than an hour before the newest are
    // dropped, but at least one is kept; with entries at t-2h and t-30m, a new one at t drops only
    // t-2h.
    ++FConnections;
    FReconnects.push_back(utc);
    while (FReconnects.size() > 1 && utc - FReconnects.front() > OneHour)
        FReconnects.pop_front();
}

// The first connection is no reconnect.
int TComThread::GetReconnectsCount() const
{
    std::lock_guard lock(FSO);
    // Connections minus one, clamped to INT_MAX; zero connections gives 0.
    const auto own = static_cast<int>(std::min<std::uint64_t>(FConnections > 0 ? FConnections - 1 : 0, INT_MAX));
    return own + (FWorkersList ? FWorkersList->ReconnectsCount() : 0);
}

int TComThread::GetReconnectsCountLastHour() const
{
    std::lock_guard lock(FSO);
    const TDateTime now = NowUTC();
    // The first connection, when it is still kept, is at the front and does not count.
    const std::size_t firstKept = FConnections == FReconnects.size() ? 1 : 0;
    int count = 0;
    // Walks from the newest entry backwards and stops at the first one older than an hour, relying
    // on the timestamps being pushed in rising order.
    for (std::size_t index = FReconnects.size(); index-- > firstKept;) {
        if (now - FReconnects[index] > OneHour)
            break;
        ++count;
    }
    return count + (FWorkersList ? FWorkersList->ReconnectsCountLastHour() : 0);
}

TDateTime TComThread::GetLastReconnect() const
{
    std::lock_guard lock(FSO);
    // The back of the deque is the newest connection, and it counts as a reconnect only from the
    // second connection on.
    const TDateTime own = FConnections >= 2 ? FReconnects.back() : 0;
    return std::max(own, FWorkersList ? FWorkersList->LastReconnect() : 0);
}

void TComThread::GetWorkerInfo(int Index, TWorkerInfo& Info) const
{
    {
        std::lock_guard lock(FSO);
        // An index out of range or above 255, or an empty slot, returns with Info untouched,
        // TimeStamp included.
        if (Index < 0 || Index >= GetWorkersCount() || Index > MostWorkerInfoIndex)
            return;
        const TComThread* found = FWorkersList->Items(Index);
        if (!found)
            return;
        const TComThread& worker = *found;
        Info.ThreadID = worker.ThreadID();
        Info.DeviceName = worker.GetDeviceName();
        // RemoteIP is written only when the worker has a socket; otherwise Info keeps its previous
        // value.
        if (const TBlockSocket* socket = worker.Socket())
            Info.RemoteIP = socket->GetRemoteSinIP() + QStringLiteral(":") + QString::number(socket->GetRemoteSinPort());
        Info.TransactionCount = static_cast<std::uint32_t>(worker.GetTransactionCount());
    }
    // Stamped after SO is released, when the details have been copied.
    Info.TimeStamp = NowUTC();
}
