#pragma once
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// Call stacks as raw return addresses, rendered to one text line per frame (function, and file
// and line where debug information has them) only when somebody shows them.
struct TRawStack {
    static constexpr std::size_t MaxFrames = 128;
    const void* Frames[MaxFrames];
    std::size_t Count;
};

// From the first call on, every exception raised by any thread records the raising thread's
// stack, so that a handler can show where its exception came from. Tracking stays on until the
// process ends; before it is switched on, raising costs one flag test more than usual.
void StartExceptionTracking();
bool ExceptionTrackingActive();

// The stack of the exception most recently raised by the calling thread, while tracking is on.
// Catching, rethrowing with "throw;" or std::rethrow_exception keep it; the next raise replaces it.
bool HasLastExceptionStack();
TRawStack LastExceptionRawStack();
QStringList LastExceptionStack();
void ClearLastExceptionStack();

// The calling thread's stack at this moment, starting with the caller of these functions.
TRawStack CaptureCurrentStack();
QStringList CurrentThreadStack();

QStringList RenderStack(const TRawStack& stack);
QString RenderFrame(const void* returnAddress);
// Each line led by the file name of the module that holds the frame's code, in brackets.
QStringList RenderStackWithModules(const TRawStack& stack);

// Another thread's stack at one moment, taken by that thread itself in a signal handler: its raw
// frames (innermost first) and its stack pointer, with the top of its stack.
struct TThreadStackCapture {
    bool Taken = false;
    TRawStack Stack{{}, 0};
    std::uintptr_t StackPointer = 0;
    std::uintptr_t StackTop = 0;
    // Bytes between the top of the stack and the stack pointer; 0 when nothing was taken.
    std::size_t StackBytesInUse() const noexcept
    {
        return Taken && StackTop > StackPointer ? StackTop - StackPointer : 0;
    }
};

// Signals the thread (its handle and its kernel id) and waits at most timeoutMs for its handler to store the stack. The handle
// must stay valid for the whole call (the caller keeps the thread from ending). A thread that
// blocks the signal, or does not run within the time, gives nothing taken; one capture at a time.
TThreadStackCapture CaptureThreadStack(pthread_t thread, std::uint32_t threadId, int timeoutMs);
