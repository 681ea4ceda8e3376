#include "wrapperlib/src/VST3/HostEditQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Quorvel::WrapperLib::HostEditQueue;

TEST(ConcurrentHostEditQueue, EditsCollapseToTheNewestValueInArrivalOrder)
{
    HostEditQueue queue;
    queue.Resize(8);
    std::vector<std::pair<uint32_t, double>> applied;
    const auto drain = [&] { queue.Drain([&](uint32_t index, double value) { applied.emplace_back(index, value); }); };

    EXPECT_TRUE(queue.Push(5, 0.1)) << "the first edit wakes the consumer";
    EXPECT_FALSE(queue.Push(2, 0.2));
    EXPECT_FALSE(queue.Push(5, 0.3)) << "a waiting parameter takes the newer value";
    EXPECT_FALSE(queue.Push(8, 0.4)) << "outside the parameters";
    EXPECT_TRUE(queue.IsPending(5));
    drain();
    EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, double>>{{5, 0.3}, {2, 0.2}}));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.IsPending(5));
    EXPECT_TRUE(queue.Push(5, 0.5)) << "a taken parameter can wait again";
    applied.clear();
    drain();
    EXPECT_EQ(applied, (std::vector<std::pair<uint32_t, double>>{{5, 0.5}}));
}

TEST(ConcurrentHostEditQueue, FourProducersAndOneConsumerLoseNoNewestValue)
{
    constexpr uint32_t kParameters = 64;
    constexpr int kThreads = 4;
    constexpr int kEdits = 20000;
    HostEditQueue queue;
    queue.Resize(kParameters);
    std::vector<double> latest(kParameters, -1.0);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
    {
        producers.emplace_back(
            [&, t]
            {
                // Each producer owns every fourth parameter, so the newest value of each is known.
                for (int i = 0; i < kEdits; ++i)
                {
                    const auto index = static_cast<uint32_t>(t + kThreads * (i % (kParameters / kThreads)));
                    queue.Push(index, static_cast<double>(i));
                }
                --running;
            });
    }
    const auto apply = [&](uint32_t index, double value)
    {
        // Values of one parameter only grow: an older edit never comes after a newer one.
        EXPECT_GE(value, latest[index]) << index;
        latest[index] = value;
    };
    while (running.load() > 0)
    {
        queue.Drain(apply);
    }
    for (std::thread& producer : producers)
    {
        producer.join();
    }
    queue.Drain(apply);
    EXPECT_TRUE(queue.IsEmpty());
    for (uint32_t index = 0; index < kParameters; ++index)
    {
        const int owned = static_cast<int>(index / kThreads);
        const int last = kEdits - 1 - ((kEdits - 1 - owned) % static_cast<int>(kParameters / kThreads));
        EXPECT_EQ(latest[index], static_cast<double>(last)) << index;
    }
}
