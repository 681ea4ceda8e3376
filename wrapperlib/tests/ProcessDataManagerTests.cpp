// Process data manager: the lock-free rings and the message arena, the push from the user interface, and the timer
// that delivers engine output to the parameters.

#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using namespace Quorvel::WrapperLib;

TEST(SpscRingTest, FullRingDropsAndCountsThenWrapsAround)
{
    auto ring = std::make_unique<SpscRing<int, 4>>();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ring->Push(i));
    EXPECT_TRUE(ring->IsFull());
    EXPECT_FALSE(ring->Push(99));
    EXPECT_FALSE(ring->Push(98));
    EXPECT_EQ(ring->TakeDropped(), 2u);
    EXPECT_EQ(ring->TakeDropped(), 0u);
    // Many rounds through the five places keep the order.
    int expected = 0;
    int next = 4;
    int value = -1;
    for (int round = 0; round < 50; ++round)
    {
        ASSERT_TRUE(ring->Pop(value));
        EXPECT_EQ(value, expected++);
        ASSERT_TRUE(ring->Push(next++));
        EXPECT_EQ(ring->Size(), 4u);
    }
    ring->ClearFromConsumer();
    EXPECT_TRUE(ring->IsEmpty());
    EXPECT_FALSE(ring->Pop(value));
}

TEST(MessageArenaTest, BlocksAreHandedOutAndReturnedInOrder)
{
    auto arena = std::make_unique<MessageArena>();
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 33; ++i)
    {
        uint8_t* block = arena->Allocate(1000);
        ASSERT_NE(block, nullptr) << i;
        blocks.push_back(block);
    }
    EXPECT_EQ(arena->Allocate(1000), nullptr); // the 34th does not fit while nothing was returned
    EXPECT_EQ(arena->Allocate(MessageArena::kMaxBlock + 1), nullptr);
    EXPECT_FALSE(arena->Release(blocks[1], 1000)); // out of order
    ASSERT_TRUE(arena->Release(blocks[0], 1000));
    ASSERT_TRUE(arena->Release(blocks[1], 1000));
    // Now the writer wraps to the start.
    uint8_t* wrapped = arena->Allocate(1000);
    EXPECT_EQ(wrapped, blocks[0]);
    for (size_t i = 2; i < blocks.size(); ++i)
        ASSERT_TRUE(arena->Release(blocks[i], 1000));
    EXPECT_TRUE(arena->Release(wrapped, 1000));
}

class FakeClient : public IProcessDataClient
{
public:
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override
    {
        mMessages.push_back({origin, id, value});
    }
    void ApplyEngineValueUpdates() override { ++mApplied; }
    bool IsProcessing() const override { return mProcessing; }
    uint32_t GetSlotInstrumentId(uint32_t) const override { return kInstrument; }
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void*) override
    {
        const ParameterDescriptors& set =
            InstrumentParamDescArray::GetInstance()->GetInstrumentDescriptors(kInstrument);
        return set.GetDescriptor(static_cast<int32_t>(id & kInternalParamBit) |
                                 static_cast<int32_t>(GetIndexOfParamId(id)));
    }
    IProcessorHandler* GetProcessorHandler(uint32_t) override { return nullptr; }

    struct SMessage
    {
        int32_t mOrigin;
        uint32_t mId;
        ParamValue mValue;
    };
    static constexpr uint32_t kInstrument = 4242;
    std::vector<SMessage> mMessages;
    int mApplied = 0;
    bool mProcessing = true;
};

class ProcessDataManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(FakeClient::kInstrument);
        ParameterDescriptor gain;
        gain.mName = "Gain";
        set.AddVstDescriptor(gain);
        ParameterDescriptor blob;
        blob.mName = "Blob";
        blob.mDefaultValue = ParamValue("0123456789abcdef", 16);
        set.AddInternalDescriptor(blob);
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(0, std::nullopt, 5));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit), std::nullopt, 6));
        mManager = std::make_unique<ProcessDataManager>(false);
        mManager->SetUp(&mClient);
    }
    void TearDown() override
    {
        mManager.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(FakeClient::kInstrument);
    }

    FakeClient mClient;
    std::unique_ptr<ProcessDataManager> mManager;
};

TEST_F(ProcessDataManagerTest, TimerDeliversEngineValuesAndDataToTheParameters)
{
    ProcessDataWithBuffers pd;
    pd.mOutParams[0] = ParamChange{5, 3, 0.25f};
    pd.mOutParamCount = 1;
    static const char small[16] = "sixteen bytes..";
    static const char large[17] = "seventeen bytes.";
    DataChange packets[2] = {DataChange{6, 0, 16, small}, DataChange{6, 0, 17, large}};
    pd.mOutData = packets;
    pd.mOutDataCount = 2;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, nullptr, true));
    EXPECT_EQ(pd.mOutParamCount, 0u);
    EXPECT_EQ(pd.mOutDataCount, 0u);
    EXPECT_TRUE(mClient.mMessages.empty()); // nothing crosses before the timer

    mManager->timerCallback();
    ASSERT_EQ(mClient.mMessages.size(), 3u);
    EXPECT_EQ(mClient.mMessages[0].mId, kInternalParamBit);
    EXPECT_EQ(mClient.mMessages[0].mValue.GetType(), ParamValue::eInlineData);
    EXPECT_EQ(mClient.mMessages[1].mValue.GetType(), ParamValue::eHeapData);
    EXPECT_EQ(std::memcmp(mClient.mMessages[1].mValue.GetBytes(), large, 17), 0);
    EXPECT_EQ(mClient.mMessages[2].mOrigin, 3);
    EXPECT_EQ(mClient.mMessages[2].mId, 0u);
    EXPECT_EQ(mClient.mMessages[2].mValue.GetFloat(), 0.25f);
    EXPECT_EQ(mClient.mApplied, 1);
}

TEST_F(ProcessDataManagerTest, FullMessageQueueDropsAndCountsAndATickDrainsIt)
{
    ProcessDataWithBuffers pd;
    static const char byte[1] = {7};
    std::vector<DataChange> packets(200, DataChange{6, 0, 1, byte});
    for (int block = 0; block < 3; ++block)
    {
        pd.mOutData = packets.data();
        pd.mOutDataCount = static_cast<uint32_t>(packets.size());
        ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 1, nullptr, true));
    }
    EXPECT_EQ(mManager->GetQueues().mMessageOutputQueue[1].Size(), 512u);
    EXPECT_EQ(mManager->TakeDroppedCount(1), 88u);
    mManager->timerCallback();
    EXPECT_EQ(mClient.mMessages.size(), 512u);
    // The arena was returned in order: the next blocks find room again.
    pd.mOutData = packets.data();
    pd.mOutDataCount = 1;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 1, nullptr, true));
    mManager->timerCallback();
    EXPECT_EQ(mClient.mMessages.size(), 513u);
}

TEST_F(ProcessDataManagerTest, FullParameterOutputQueueDropsUntilTheNextTick)
{
    ProcessDataWithBuffers pd;
    for (uint32_t i = 0; i < 4096; ++i)
        pd.mOutParams[i] = ParamChange{5, 0, 0.5f};
    for (int block = 0; block < 3; ++block)
    {
        pd.mOutParamCount = 4096;
        ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, nullptr, true));
    }
    EXPECT_EQ(mManager->GetQueues().mParamOutputQueue[0].Size(), 4096u);
    EXPECT_EQ(mManager->TakeDroppedCount(0),
              1u); // the second block stopped at the first refused push, the third sent none
    mManager->timerCallback();
    EXPECT_EQ(mClient.mMessages.size(), 514u);
    pd.mOutParamCount = 10;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, nullptr, true));
    EXPECT_EQ(mManager->GetQueues().mParamOutputQueue[0].Size(), 4096u - 514u + 10u);
}

TEST_F(ProcessDataManagerTest, UserInterfacePushesGoThroughTheRingsWhileProcessing)
{
    const testsupport::LogCapture capture("process error\ninternal error\n");
    const float value = 0.75f;
    EXPECT_FALSE(mManager->PushParamDataToProcessorFromUIThread(4000000, &value, 4));
    EXPECT_EQ(capture.CountContaining("out of range param id 4000000"), 1u);
    EXPECT_FALSE(mManager->PushParamDataToProcessorFromUIThread(99, &value, 4));

    ASSERT_TRUE(mManager->PushParamDataToProcessorFromUIThread(0, &value, 4));
    EXPECT_EQ(mManager->GetQueues().mParamInputQueue[0].Size(), 1u);
    const char bytes[8] = "abcdefg";
    ASSERT_TRUE(mManager->PushParamDataToProcessorFromUIThread(kInternalParamBit, bytes, 8));
    EXPECT_FALSE(mManager->PushParamDataToProcessorFromUIThread(kInternalParamBit, bytes, 17)); // larger than default

    // The audio thread moves the data change into the block; after the block its bytes are released by the timer.
    ProcessDataWithBuffers pd;
    ASSERT_TRUE(mManager->SetUpParams(nullptr, pd, 0, nullptr));
    ASSERT_EQ(pd.mDataCount, 1u);
    EXPECT_EQ(pd.mData[0].mId, 6u);
    EXPECT_EQ(std::memcmp(pd.mData[0].mData, bytes, 8), 0);
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, nullptr, true));
    EXPECT_EQ(mManager->GetQueues().mDataToFreeQueue[0].Size(), 1u);
    mManager->timerCallback();
    EXPECT_TRUE(mManager->GetQueues().mDataToFreeQueue[0].IsEmpty());
}

TEST_F(ProcessDataManagerTest, ReleasingSlotQueuesFreesWaitingBlocks)
{
    const char bytes[4] = "abc";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mManager->PushParamDataToProcessorFromUIThread(kInternalParamBit, bytes, 4));
    ProcessDataWithBuffers pd;
    static const char byte[1] = {1};
    DataChange packet{6, 0, 1, byte};
    pd.mOutData = &packet;
    pd.mOutDataCount = 1;
    ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, nullptr, 0, nullptr, true));
    mManager->ReleaseSlotQueues(0, true);
    EXPECT_TRUE(mManager->GetQueues().mMessageInputQueue[0].IsEmpty());
    EXPECT_TRUE(mManager->GetQueues().mMessageOutputQueue[0].IsEmpty());
    mManager->timerCallback();
    EXPECT_TRUE(mClient.mMessages.empty());
}

} // namespace
