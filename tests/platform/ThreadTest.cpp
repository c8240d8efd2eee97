#include "platform/Thread.h"
#include "platform/Exceptions.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <vector>

namespace {

class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : FBody(std::move(body)) {}
    using TThread::SetReturnValue;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TLambdaThread&)> FBody;
};

} // namespace

// A worker's hand-over runs on the main thread while the main thread waits for that worker,
// and an exception thrown there arrives in the worker.
TEST(Thread, SynchronizeWhileMainThreadWaits)
{
    std::atomic<bool> ranOnMain{false};
    QString caught;
    TLambdaThread worker([&](TLambdaThread& self) {
        Synchronize([&] { ranOnMain = IsMainThread(); });
        try {
            Synchronize([] { throw EConvertError("bad value"); });
        } catch (const Exception& e) {
            caught = e.ClassName() + ":" + e.Message();
        }
        self.SetReturnValue(7);
    });
    worker.Start();
    EXPECT_EQ(worker.WaitFor(), 7);
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(caught, "EConvertError:bad value");
}

// Several workers hand over at once while the main thread waits for them: every hand-over runs
// once, on the main thread, in each worker's order, and each exception returns to its own worker.
TEST(Thread, ManyWorkersHandOverAtOnce)
{
    constexpr int Workers = 4;
    constexpr int HandOvers = 2000;
    std::vector<int> lastSeen(Workers, -1);
    std::atomic<int> outOfOrder{0};
    std::atomic<int> offMain{0};
    std::vector<std::unique_ptr<TLambdaThread>> workers;
    std::vector<int> caught(Workers, 0);
    for (int w = 0; w < Workers; ++w) {
        workers.push_back(std::make_unique<TLambdaThread>([&, w](TLambdaThread&) {
            for (int i = 0; i < HandOvers; ++i) {
                try {
                    Synchronize([&, w, i] {
                        offMain += IsMainThread() ? 0 : 1;
                        outOfOrder += lastSeen[w] == i - 1 ? 0 : 1;
                        lastSeen[w] = i;
                        if (i % 100 == 0)
                            throw EConvertError(QString::number(w));
                    });
                } catch (const EConvertError& e) {
                    caught[w] += e.Message() == QString::number(w) ? 1 : 0;
                }
            }
        }));
    }
    for (auto& worker : workers)
        worker->Start();
    for (auto& worker : workers)
        worker->WaitFor();
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
    for (int w = 0; w < Workers; ++w) {
        EXPECT_EQ(lastSeen[w], HandOvers - 1);
        EXPECT_EQ(caught[w], HandOvers / 100);
    }
}

// A thread created suspended runs nothing until started; Terminate is a request it polls.
TEST(Thread, SuspendedStartAndTerminate)
{
    std::atomic<int> loops{0};
    TLambdaThread worker([&](TLambdaThread& self) {
        while (!self.Terminated())
            loops++, SleepMs(1);
    });
    SleepMs(20);
    EXPECT_EQ(loops.load(), 0);
    worker.Start();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return loops > 0; }));
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
}

// A self-freeing thread deletes itself; an exception escaping Execute is kept, not fatal.
TEST(Thread, FreeOnTerminateAndFatalException)
{
    std::atomic<bool> done{false};
    auto* selfFreeing = new TLambdaThread([&](TLambdaThread&) { done = true; });
    selfFreeing->SetFreeOnTerminate(true);
    selfFreeing->Start();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return done.load(); }));

    TLambdaThread failing([](TLambdaThread&) { throw Exception("boom"); });
    failing.Start();
    failing.WaitFor();
    ASSERT_TRUE(failing.FatalException());
    EXPECT_EQ(DescribeException(failing.FatalException()).Message, "boom");
}

// An auto-reset event releases one wait per signal; a manual-reset one stays set.
TEST(Thread, Events)
{
    TEvent autoReset;
    EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);
    autoReset.SetEvent();
    EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(autoReset.WaitFor(10), TWaitResult::wrTimeout);

    TEvent manual(true, true);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);

    TEvent crossThread;
    TLambdaThread setter([&](TLambdaThread&) { SleepMs(20), crossThread.SetEvent(); });
    setter.Start();
    EXPECT_EQ(crossThread.WaitFor(5000), TWaitResult::wrSignaled);
    setter.WaitFor();
}

namespace {

// A named frame the captured stack must show.
[[gnu::noinline]] void SpinInNamedFrame(const std::atomic<bool>& stop, std::atomic<bool>& running)
{
    running = true;
    while (!stop)
        SleepMs(1);
    asm volatile("" ::: "memory");
}

} // namespace

// Another thread's stack is taken while that thread runs: its frames, with the module that holds
// each, and the bytes of stack it uses; a thread that has ended gives nothing, at once.
TEST(Thread, StackOfARunningAndOfAnEndedThread)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    TLambdaThread worker([&](TLambdaThread&) { SpinInNamedFrame(stop, running); });
    worker.Start();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return running.load(); }));

    const TThreadStackCapture capture = worker.CaptureStack(2000);
    ASSERT_TRUE(capture.Taken);
    EXPECT_GT(capture.StackBytesInUse(), 0u);
    EXPECT_LT(capture.StackBytesInUse(), 1024u * 1024u);
    const QStringList lines = RenderStackWithModules(capture.Stack);
    EXPECT_TRUE(lines.join('\n').contains("SpinInNamedFrame")) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.value(0).startsWith('[')) << qPrintable(lines.value(0));

    stop = true;
    worker.WaitFor();
    const TThreadStackCapture ended = worker.CaptureStack(2000);
    EXPECT_FALSE(ended.Taken);
    EXPECT_EQ(ended.StackBytesInUse(), 0u);
    EXPECT_EQ(ended.Stack.Count, 0u);
}
