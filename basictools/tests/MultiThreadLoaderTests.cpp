#include "basictools/Log.h"
#include "basictools/MultiThreadLoader.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using Quorvel::MultiThreadLoader;

namespace
{

// A loader that runs a test's function and records the paths it was given. The registry is process-wide, so every
// test uses paths of its own.
class TestLoader : public MultiThreadLoader
{
public:
    explicit TestLoader(std::function<int32_t()> load) : mLoad(std::move(load)) {}

    std::atomic<int> mCalls{0};
    std::string mSeenPath;

protected:
    int32_t DoLoad() override
    {
        ++mCalls;
        mSeenPath = mPath;
        return mLoad();
    }

private:
    std::function<int32_t()> mLoad;
};

// Generous bound so that a deadlock fails the test instead of hanging it.
constexpr auto kDeadlockGuard = std::chrono::seconds(20);

} // namespace

TEST(MultiThreadLoader, DifferentSpellingsOfOnePathLoadOnce)
{
    TestLoader first([] { return MultiThreadLoader::eLoaded; });
    TestLoader second([] { return MultiThreadLoader::eLoaded; });

    EXPECT_EQ(MultiThreadLoader::LoadOnce(first, "spell/a/b/../c.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(MultiThreadLoader::LoadOnce(second, "spell/a/./c.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(first.mCalls, 1);
    EXPECT_EQ(second.mCalls, 0);
    EXPECT_EQ(first.mSeenPath, "spell/a/c.xml");
    EXPECT_EQ(MultiThreadLoader::IsLoaded("spell/a/c.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(MultiThreadLoader::IsLoaded("spell/x/../a/c.xml"), MultiThreadLoader::eLoaded);
}

TEST(MultiThreadLoader, IsLoadedIsZeroForAPathNeverRequested)
{
    EXPECT_EQ(MultiThreadLoader::IsLoaded("never/requested.xml"), MultiThreadLoader::eNotLoaded);
    // Asking did not register anything that would stop a later load.
    TestLoader loader([] { return MultiThreadLoader::eLoaded; });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "never/requested.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(loader.mCalls, 1);
}

TEST(MultiThreadLoader, ConcurrentCallersLoadExactlyOnce)
{
    constexpr int kThreads = 16;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    TestLoader loader(
        []
        {
            // Keep the load open a little so that the other callers pile up on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return MultiThreadLoader::eLoaded;
        });
    std::vector<std::future<int32_t>> results;
    for (int i = 0; i < kThreads; ++i)
    {
        results.push_back(std::async(std::launch::async,
                                     [&, i]
                                     {
                                         start.wait();
                                         // Half the callers spell the path differently.
                                         return MultiThreadLoader::LoadOnce(
                                             loader, i % 2 == 0 ? "concurrent/p.xml" : "concurrent/q/../p.xml");
                                     }));
    }
    go.set_value();
    for (auto& result : results)
    {
        ASSERT_EQ(result.wait_for(kDeadlockGuard), std::future_status::ready);
        EXPECT_EQ(result.get(), MultiThreadLoader::eLoaded);
    }
    EXPECT_EQ(loader.mCalls, 1);
}

TEST(MultiThreadLoader, LoadsOfDifferentPathsRunInParallel)
{
    // The first load can only finish once the second one has run: this deadlocks if a load holds up other paths.
    std::promise<void> secondDone;
    std::shared_future<void> secondDoneFuture = secondDone.get_future().share();
    std::promise<void> firstStarted;
    TestLoader first(
        [&]
        {
            firstStarted.set_value();
            return secondDoneFuture.wait_for(kDeadlockGuard) == std::future_status::ready ? 1 : 0;
        });
    TestLoader second([] { return MultiThreadLoader::eLoaded; });

    auto firstResult =
        std::async(std::launch::async, [&] { return MultiThreadLoader::LoadOnce(first, "parallel/one.xml"); });
    firstStarted.get_future().wait();
    EXPECT_EQ(MultiThreadLoader::LoadOnce(second, "parallel/two.xml"), MultiThreadLoader::eLoaded);
    // Asking about another path is not held up by the load in progress either.
    EXPECT_EQ(MultiThreadLoader::IsLoaded("parallel/two.xml"), MultiThreadLoader::eLoaded);
    secondDone.set_value();
    EXPECT_EQ(firstResult.get(), MultiThreadLoader::eLoaded);
}

TEST(MultiThreadLoader, IsLoadedWaitsForALoadInProgress)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    TestLoader loader(
        [&]
        {
            started.set_value();
            released.wait();
            return MultiThreadLoader::eLoaded;
        });
    auto loading =
        std::async(std::launch::async, [&] { return MultiThreadLoader::LoadOnce(loader, "waiting/file.xml"); });
    started.get_future().wait();
    auto asking = std::async(std::launch::async, [] { return MultiThreadLoader::IsLoaded("waiting/file.xml"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the question reach the entry's lock
    release.set_value();
    EXPECT_EQ(asking.get(), MultiThreadLoader::eLoaded);
    EXPECT_EQ(loading.get(), MultiThreadLoader::eLoaded);
}

TEST(MultiThreadLoader, AZeroResultLetsTheNextRequestLoadAgain)
{
    int attempts = 0;
    TestLoader loader([&] { return ++attempts < 2 ? MultiThreadLoader::eNotLoaded : MultiThreadLoader::eLoaded; });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "retry/file.xml"), MultiThreadLoader::eNotLoaded);
    EXPECT_EQ(MultiThreadLoader::IsLoaded("retry/file.xml"), MultiThreadLoader::eNotLoaded);
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "retry/file.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "retry/file.xml"), MultiThreadLoader::eLoaded);
    EXPECT_EQ(loader.mCalls, 2);
}

TEST(MultiThreadLoader, AStdExceptionMarksThePathFailedAndIsLogged)
{
    testsupport::LogCapture capture("description error\n");
    TestLoader loader([]() -> int32_t { throw std::runtime_error("bad attribute"); });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "failing/./std.xml"), MultiThreadLoader::eFailed);

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("| description"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("| error"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] [XML] Error on parse file failing/std.xml : bad attribute\n"), std::string::npos)
        << lines[0];

    // A failed path is not retried.
    TestLoader again([] { return MultiThreadLoader::eLoaded; });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(again, "failing/std.xml"), MultiThreadLoader::eFailed);
    EXPECT_EQ(again.mCalls, 0);
    EXPECT_EQ(MultiThreadLoader::IsLoaded("failing/std.xml"), MultiThreadLoader::eFailed);
    EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(MultiThreadLoader, AnyOtherExceptionMarksThePathFailedAndIsLogged)
{
    testsupport::LogCapture capture("description error\n");
    TestLoader loader([]() -> int32_t { throw 42; });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "failing/other.xml"), MultiThreadLoader::eFailed);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] [XML] Error on parse file failing/other.xml\n"), std::string::npos) << lines[0];
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "failing/other.xml"), MultiThreadLoader::eFailed);
    EXPECT_EQ(loader.mCalls, 1);
}

TEST(MultiThreadLoader, OtherResultsAreRecordedAsReturned)
{
    TestLoader loader([] { return 7; });
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "custom/state.xml"), 7);
    EXPECT_EQ(MultiThreadLoader::LoadOnce(loader, "custom/state.xml"), 7);
    EXPECT_EQ(loader.mCalls, 1);
}
