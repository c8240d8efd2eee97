#include "platform/StackTrace.h"
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <typeinfo>

namespace {

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

std::atomic<bool> TrackingActive{false};

// Plain data without constructor or destructor, so a raise on any thread reaches it without
// initialisation code and without allocating (the exception may be std::bad_alloc).
struct TThreadRecord {
    TRawStack Stack;
    bool Recorded;
};
thread_local TThreadRecord LastRaised;

// The definition that ours hides: the runtime's, or a sanitizer's that forwards to the runtime.
TCxaThrow NextCxaThrow()
{
    static std::atomic<TCxaThrow> next{nullptr};
    TCxaThrow found = next.load(std::memory_order_acquire);
    if (!found) {
        found = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
        if (!found) {
            std::fputs("__cxa_throw of the C++ runtime not found\n", stderr);
            std::abort();
        }
        next.store(found, std::memory_order_release);
    }
    return found;
}

// Looked up during start-up, because dlsym may allocate and the first raise may be for lack of memory.
[[maybe_unused]] const TCxaThrow NextCxaThrowAtStart = NextCxaThrow();

// Inlined, so that the frames to skip are the same wherever it is used.
[[gnu::always_inline]] inline std::size_t DumpFrames(std::size_t skip, TRawStack& stack) noexcept
{
    // The dump ends with a null frame that the count includes.
    const std::size_t stored = boost::stacktrace::safe_dump_to(skip, stack.Frames, sizeof stack.Frames);
    return stored > 0 ? stored - 1 : 0;
}

// One request for another thread's stack at a time. The handler claims the armed request (Armed
// to Busy), fills it and posts the semaphore; a caller that gives up withdraws a request nobody
// claimed, or waits for the handler that did, so no handler ever writes into a later request.
enum TCaptureState : int { csIdle, csArmed, csBusy, csDone };
struct TCaptureSlot {
    std::atomic<int> State{csIdle};
    std::atomic<int> Generation{0};
    std::atomic<pid_t> Target{0};
    TRawStack Stack;
    std::uintptr_t StackPointer;
    sem_t Done;
};
TCaptureSlot CaptureSlot;
std::mutex CaptureMutex;

std::uintptr_t InterruptedStackPointer(const void* context, [[maybe_unused]] const void* fallback) noexcept
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return reinterpret_cast<std::uintptr_t>(fallback);
#endif
}

// Runs on the thread asked; only async-signal-safe calls.
void CaptureSignalHandler(int, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    int armed = csArmed;
    if (info->si_value.sival_int == CaptureSlot.Generation.load() && static_cast<pid_t>(::syscall(SYS_gettid)) == CaptureSlot.Target.load() &&
        CaptureSlot.State.compare_exchange_strong(armed, csBusy)) {
        // Two frames are the handler and the kernel's return trampoline: the stack starts where
        // the thread was interrupted.
        CaptureSlot.Stack.Count = DumpFrames(2, CaptureSlot.Stack);
        CaptureSlot.StackPointer = InterruptedStackPointer(context, &armed);
        CaptureSlot.State.store(csDone);
        ::sem_post(&CaptureSlot.Done);
    }
    errno = savedErrno;
}

int CaptureSignal()
{
    static const int signal = [] {
        const int number = SIGRTMIN + 4;
        ::sem_init(&CaptureSlot.Done, 0, 0);
        struct sigaction action {};
        action.sa_sigaction = CaptureSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

bool WaitForHandler(int timeoutMs)
{
    timespec deadline{};
    // The monotonic clock, so that a change of the wall clock neither shortens nor stretches the wait.
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::sem_clockwait(&CaptureSlot.Done, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR)
            break;
    }
    int armed = csArmed;
    if (CaptureSlot.State.compare_exchange_strong(armed, csIdle))
        return false;
    // Claimed by the handler: it finishes without blocking, and posts.
    while (CaptureSlot.State.load() != csDone)
        while (::sem_wait(&CaptureSlot.Done) != 0 && errno == EINTR) {
        }
    return true;
}

} // namespace

// Every raise of a C++ exception passes here, also those inside the standard library and Qt,
// which call it through the dynamic linker, so the stack is taken where the exception begins.
// The compiler declares the runtime's function with its own signature, so ours gets that symbol
// under a name of its own.
extern "C" [[noreturn]] void InterposedCxaThrow(void* thrown, std::type_info* type, void (*destructor)(void*)) __asm__("__cxa_throw");

extern "C" void InterposedCxaThrow(void* thrown, std::type_info* type, void (*destructor)(void*))
{
    if (TrackingActive.load(std::memory_order_relaxed)) {
        // Skipping one frame leaves this function out: the stack starts at the raising code.
        LastRaised.Stack.Count = DumpFrames(1, LastRaised.Stack);
        LastRaised.Recorded = true;
    }
    NextCxaThrow()(thrown, type, destructor);
    std::abort();
}

void StartExceptionTracking() { TrackingActive.store(true); }

bool ExceptionTrackingActive() { return TrackingActive.load(); }

bool HasLastExceptionStack() { return LastRaised.Recorded; }

TRawStack LastExceptionRawStack()
{
    if (!LastRaised.Recorded)
        return TRawStack{{}, 0};
    return LastRaised.Stack;
}

QStringList LastExceptionStack() { return RenderStack(LastExceptionRawStack()); }

void ClearLastExceptionStack()
{
    LastRaised.Recorded = false;
    LastRaised.Stack.Count = 0;
}

[[gnu::noinline]] TRawStack CaptureCurrentStack()
{
    TRawStack stack;
    stack.Count = DumpFrames(1, stack);
    return stack;
}

[[gnu::noinline]] QStringList CurrentThreadStack()
{
    TRawStack stack = CaptureCurrentStack();
    // The first frame is this function; the caller asked for its own stack.
    QStringList lines = RenderStack(stack);
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

QStringList RenderStack(const TRawStack& stack)
{
    QStringList lines;
    const std::size_t count = std::min(stack.Count, TRawStack::MaxFrames);
    lines.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i)
        lines.append(RenderFrame(stack.Frames[i]));
    return lines;
}

QString RenderFrame(const void* returnAddress)
{
    if (!returnAddress)
        return QString();
    // A return address points behind the call; one byte back is the call, whose line is wanted.
    const boost::stacktrace::frame callSite(static_cast<const char*>(returnAddress) - 1);
    return QString::fromStdString(boost::stacktrace::to_string(callSite));
}

TThreadStackCapture CaptureThreadStack(pthread_t thread, std::uint32_t threadId, int timeoutMs)
{
    TThreadStackCapture capture;
    const int signal = CaptureSignal();
    pthread_attr_t attributes;
    if (::pthread_getattr_np(thread, &attributes) != 0)
        return capture;
    void* stackAddress = nullptr;
    std::size_t stackSize = 0;
    const bool bounds = ::pthread_attr_getstack(&attributes, &stackAddress, &stackSize) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!bounds)
        return capture;

    const std::lock_guard lock(CaptureMutex);
    // A post left from a handler that finished after its caller had already seen the time-out.
    while (::sem_trywait(&CaptureSlot.Done) == 0) {
    }
    const int generation = CaptureSlot.Generation.load() + 1;
    CaptureSlot.Generation.store(generation);
    CaptureSlot.Stack.Count = 0;
    CaptureSlot.StackPointer = 0;
    // Only that thread may answer, so a late signal to another one is passed over.
    CaptureSlot.Target.store(static_cast<pid_t>(threadId));
    CaptureSlot.State.store(csArmed);
    sigval value{};
    value.sival_int = generation;
    if (::pthread_sigqueue(thread, signal, value) != 0) {
        CaptureSlot.State.store(csIdle);
        return capture;
    }
    if (!WaitForHandler(timeoutMs))
        return capture;
    capture.Taken = true;
    capture.Stack = CaptureSlot.Stack;
    capture.StackPointer = CaptureSlot.StackPointer;
    capture.StackTop = reinterpret_cast<std::uintptr_t>(stackAddress) + stackSize;
    CaptureSlot.State.store(csIdle);
    return capture;
}

QStringList RenderStackWithModules(const TRawStack& stack)
{
    QStringList lines;
    const std::size_t count = std::min(stack.Count, TRawStack::MaxFrames);
    for (std::size_t i = 0; i < count; ++i) {
        const void* address = stack.Frames[i];
        if (!address)
            continue;
        Dl_info info{};
        QString module = QStringLiteral("?");
        if (::dladdr(static_cast<const char*>(address) - 1, &info) != 0 && info.dli_fname) {
            module = QString::fromLocal8Bit(info.dli_fname);
            module = module.mid(module.lastIndexOf(u'/') + 1);
        }
        lines.append(QStringLiteral("[%1] %2").arg(module, RenderFrame(address)));
    }
    return lines;
}
