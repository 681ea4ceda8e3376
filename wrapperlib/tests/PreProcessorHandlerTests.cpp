// A pre-processor and a main processor driven as one instrument: handler creation, id routing, held-back values during
// a transition and their flush on activation.

#include "FakeHostEngine.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/PreProcessorHandler.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using namespace Quorvel::WrapperLib;
using hosttest::FakeEngineFactory;

ParameterDescriptor Descriptor(int32_t engineTarget, int32_t processorParamId)
{
    ParameterDescriptor descriptor;
    descriptor.mName = "P" + std::to_string(processorParamId);
    descriptor.mEngineTarget = engineTarget;
    descriptor.mProcessorParamId = processorParamId;
    return descriptor;
}

class PreProcessorHandlerTest : public ::testing::Test
{
protected:
    // Main engine: 4 parameters (slot ids 0-3); pre-processor: 3 (slot ids 4-6), "PresetLoading" is 6.
    FakeEngineFactory mMainFactory{{"M0", "M1", "M2", "M3"}};
    FakeEngineFactory mPreFactory{{"Drive", "Tone", "PresetLoading"}};
    std::unique_ptr<PreProcessorHandler> mSlotPre;
};

TEST_F(PreProcessorHandlerTest, ALibraryWithoutPreProcessorGetsAPlainHandler)
{
    auto handler = ProcessorHandler::CreateHandler("main", 0, {nullptr, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_TRUE(handler->InitProcessor(false));
    EXPECT_EQ(dynamic_cast<MultiProcessorHandler*>(handler.get()), nullptr);
    EXPECT_EQ(mSlotPre, nullptr);
    for (uint32_t id : {0u, 3u, 4u, 108692u})
        EXPECT_FALSE(handler->IsPreProcessorParam(id)) << id;
}

TEST_F(PreProcessorHandlerTest, TwoProcessorsRunAsOneInstrument)
{
    auto handler = ProcessorHandler::CreateHandler("main", 0, {&mPreFactory, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_NE(mSlotPre, nullptr);
    ASSERT_TRUE(handler->InitProcessor(false));
    EXPECT_TRUE(handler->IsPreProcessorActive());
    EXPECT_EQ(mSlotPre->GetIdBase(), 4u);
    EXPECT_EQ(mSlotPre->GetPresetLoadingId(), 6u);
    EXPECT_EQ(handler->FindParamIdByName("Tone"), 5u);
    EXPECT_FALSE(handler->IsPreProcessorParam(3));
    EXPECT_TRUE(handler->IsPreProcessorParam(4));

    // Each id reaches its own engine, the pre-processor's less the base.
    ASSERT_TRUE(handler->SetParameterValue(Descriptor(eEngineProcessor, 2), 0.2f));
    ASSERT_TRUE(handler->SetParameterValue(Descriptor(eEnginePreProcessor, 5), 0.5f));
    EXPECT_EQ(mMainFactory.mLast->mValues[2], 0.2f);
    EXPECT_EQ(mPreFactory.mLast->mValues[1], 0.5f);
    float value = 0.0f;
    ASSERT_TRUE(handler->GetParameterValue(5, &value));
    EXPECT_EQ(value, 0.5f);
    EXPECT_FALSE(handler->ApplyParameterChange(ParamChange{4, 0, 0.7f}));
    EXPECT_EQ(mPreFactory.mLast->mValues[0], 0.7f);

    // A shared parameter goes to both engines; it succeeds only when both accept it.
    ParameterDescriptor shared = Descriptor(eEngineShared, 1);
    shared.mHasPreProcessorParamId = true;
    shared.mPreProcessorParamId = 5;
    EXPECT_TRUE(handler->SetParameterValue(shared, 0.9f));
    EXPECT_EQ(mMainFactory.mLast->mValues[1], 0.9f);
    EXPECT_EQ(mPreFactory.mLast->mValues[1], 0.9f);
    shared.mPreProcessorParamId = 9; // beyond the pre-processor's parameters
    EXPECT_FALSE(handler->SetParameterValue(shared, 0.4f));
    EXPECT_EQ(mMainFactory.mLast->mValues[1], 0.4f);

    // Both engines render the slot's block.
    float rate = 44100.0f;
    ASSERT_TRUE(handler->SetUpProcessing(&rate));
    ProcessDataWithBuffers pd;
    std::vector<float> left(64), right(64), feedback(4096);
    float* outputs[2] = {left.data(), right.data()};
    float* feedbackTable[1] = {feedback.data()};
    pd.mOutputs = outputs;
    pd.mNumOutputs = 2;
    pd.mFeedback = feedbackTable;
    pd.mFeedbackCount = 1;
    pd.mNumFrames = 64;
    EXPECT_TRUE(handler->ProcessPreProcessor(pd));
    EXPECT_TRUE(handler->Process(pd));
    EXPECT_GT(mPreFactory.mLast->mBlocks, 0);
    EXPECT_GT(mMainFactory.mLast->mBlocks, 0);
}

TEST_F(PreProcessorHandlerTest, ValuesHeldBackDuringATransitionAreFlushedOnActivation)
{
    auto first = ProcessorHandler::CreateHandler("main", 0, {&mPreFactory, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_TRUE(first->InitProcessor(false));
    PreProcessorHandler* pre = mSlotPre.get();
    hosttest::FakeEngine* preEngine = mPreFactory.mLast;

    // A second engine of the slot shares the pre-processor but starts inactive.
    auto second = ProcessorHandler::CreateHandler("next", 0, {&mPreFactory, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_TRUE(second->InitProcessor(false));
    EXPECT_EQ(mSlotPre.get(), pre);
    EXPECT_EQ(mPreFactory.mCreated, 1);
    EXPECT_FALSE(second->IsPreProcessorActive());
    auto* multi = dynamic_cast<MultiProcessorHandler*>(second.get());
    ASSERT_NE(multi, nullptr);

    preEngine->mSetCalls.clear();
    EXPECT_TRUE(second->SetParameterValue(Descriptor(eEnginePreProcessor, 4), 0.1f));
    EXPECT_TRUE(second->SetParameterValue(Descriptor(eEnginePreProcessor, 4), 0.3f)); // replaces the first
    EXPECT_FALSE(second->ApplyParameterChange(ParamChange{5, 0, 0.6f}));
    const char bytes[3] = {'a', 'b', 'c'};
    uint32_t size = 3;
    EXPECT_TRUE(second->SetParameterData(5, bytes, &size));
    // Marked to travel during transitions: reaches the pre-processor at once, nothing stays pending.
    ParameterDescriptor during = Descriptor(eEnginePreProcessor, 5);
    during.mSendToPreProDuringTransition = true;
    EXPECT_TRUE(second->SetParameterValue(during, 0.8f));
    EXPECT_EQ(preEngine->mSetCalls, (std::vector<std::pair<uint32_t, float>>{{1, 0.8f}}));
    EXPECT_EQ(multi->GetPendingValueCount(), 1u);
    EXPECT_EQ(multi->GetPendingDataCount(), 1u);

    preEngine->mSetCalls.clear();
    second->SetPreProcessorActive(true);
    EXPECT_TRUE(second->IsPreProcessorActive());
    EXPECT_EQ(preEngine->mSetCalls, (std::vector<std::pair<uint32_t, float>>{{2, 1.0f}, {0, 0.3f}, {2, 0.0f}}));
    ASSERT_EQ(preEngine->mDataCalls.size(), 1u);
    EXPECT_EQ(preEngine->mDataCalls[0], std::make_pair(1u, std::string("abc")));
    EXPECT_EQ(multi->GetPendingValueCount(), 0u);

    // Destroying a handler leaves the slot's pre-processor alone.
    second.reset();
    first.reset();
    EXPECT_TRUE(mSlotPre->HasProcessor());
}

TEST_F(PreProcessorHandlerTest, ActivationWithoutPresetLoadingFlushesOnlyThePendingValues)
{
    FakeEngineFactory plainPre{{"Drive", "Tone"}};
    auto first = ProcessorHandler::CreateHandler("main", 0, {&plainPre, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_TRUE(first->InitProcessor(false));
    auto second = ProcessorHandler::CreateHandler("next", 0, {&plainPre, &mMainFactory}, mSlotPre, nullptr);
    ASSERT_TRUE(second->InitProcessor(false));
    EXPECT_FALSE(second->ApplyParameterChange(ParamChange{5, 0, 0.25f}));
    plainPre.mLast->mSetCalls.clear();
    second->SetPreProcessorActive(true);
    EXPECT_EQ(plainPre.mLast->mSetCalls, (std::vector<std::pair<uint32_t, float>>{{1, 0.25f}}));
}

} // namespace
