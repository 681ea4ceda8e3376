// The MIDI assignments as the audio thread reads them: a table published by the message thread, read without locks.

#include "basictools/PublishedSnapshot.h"
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Midi/MidiConfigManager.h"
#include "wrapperlib/src/Midi/ProcessMidiAssignments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Quorvel;
using namespace Quorvel::WrapperLib;

namespace
{

class ProcessMidiAssignmentsTest : public ::testing::Test
{
protected:
    void SetUp() override { mManager.SetProductName("Tessaro"); }

    testsupport::TempDir mTemp{"tessaro_processmidi"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mTemp.Path() + "/data"};
    MidiConfigManager mManager;
    ProcessMidiAssignments mAssignments{mManager};
};

} // namespace

// An assignment reaches the processing side with the next refresh, not before; an unchanged refresh publishes nothing.
TEST_F(ProcessMidiAssignmentsTest, AssignmentsReachTheProcessingSideWithTheNextRefresh)
{
    EXPECT_FALSE(mAssignments.FindAssignedParameter(74, 3).mFound) << "nothing published yet";
    EXPECT_TRUE(mAssignments.Refresh());
    EXPECT_FALSE(mAssignments.FindAssignedParameter(74, 3).mFound);

    ASSERT_TRUE(mManager.SetMIDICCAssigned(100, 74, 3, false, true));
    EXPECT_FALSE(mAssignments.FindAssignedParameter(74, 3).mFound) << "the edit is not published yet";
    EXPECT_TRUE(mAssignments.Refresh());
    const SMidiAssignment found = mAssignments.FindAssignedParameter(74, 3);
    EXPECT_TRUE(found.mFound);
    EXPECT_EQ(found.mParamId, 100);
    EXPECT_FALSE(mAssignments.FindAssignedParameter(74, 2).mFound) << "another channel";
    EXPECT_FALSE(mAssignments.Refresh()) << "unchanged";

    // Out-of-range controls and channels are never assigned.
    EXPECT_FALSE(mAssignments.FindAssignedParameter(130, 0).mFound);
    EXPECT_FALSE(mAssignments.FindAssignedParameter(0, 16).mFound);

    ASSERT_TRUE(mManager.SetMIDICCAssigned(100, -1, -1, false, true));
    EXPECT_TRUE(mAssignments.Refresh());
    EXPECT_FALSE(mAssignments.FindAssignedParameter(74, 3).mFound);
    EXPECT_EQ(mAssignments.GetRetiredTableCount(), 0u) << "no reader holds a replaced table";
}

// The message thread keeps reassigning a control while the audio thread resolves it: every answer is a published
// one (one of the two parameters), and nothing is freed under the reader.
TEST_F(ProcessMidiAssignmentsTest, ConcurrentRefreshesAndLookupsSeeOnlyPublishedTables)
{
    ASSERT_TRUE(mManager.SetMIDICCAssigned(100, 7, 0, false, false));
    mAssignments.Refresh();
    std::atomic<bool> done{false};
    std::atomic<bool> readerRunning{false};
    std::atomic<uint32_t> badAnswers{0};
    std::thread audio(
        [&]
        {
            readerRunning.store(true);
            while (!done.load())
            {
                const SMidiAssignment answer = mAssignments.FindAssignedParameter(7, 0);
                if (!answer.mFound || (answer.mParamId != 100 && answer.mParamId != 200))
                {
                    badAnswers.fetch_add(1);
                }
            }
        });
    while (!readerRunning.load())
    {
        std::this_thread::yield();
    }
    for (int k = 0; k < 300; ++k)
    {
        ASSERT_TRUE(mManager.SetMIDICCAssigned(k % 2 == 0 ? 200 : 100, 7, 0, false, false));
        mAssignments.Refresh();
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(badAnswers.load(), 0u);
    EXPECT_LE(mAssignments.GetRetiredTableCount(), 1u);
}

// The snapshot itself: the reader's held value survives a publish and is freed by a later one.
TEST(ConcurrentPublishedSnapshot, AHeldValueOutlivesItsReplacement)
{
    PublishedSnapshot<int> snapshot;
    EXPECT_EQ(snapshot.Acquire(), nullptr);
    snapshot.Release();
    snapshot.Publish(std::make_unique<const int>(1));
    const int* held = snapshot.Acquire();
    ASSERT_NE(held, nullptr);
    snapshot.Publish(std::make_unique<const int>(2));
    EXPECT_EQ(*held, 1) << "still readable";
    EXPECT_EQ(snapshot.GetRetiredCount(), 1u);
    snapshot.Release();
    snapshot.Publish(std::make_unique<const int>(3));
    EXPECT_EQ(snapshot.GetRetiredCount(), 0u);
    EXPECT_EQ(*snapshot.Peek(), 3);
}
