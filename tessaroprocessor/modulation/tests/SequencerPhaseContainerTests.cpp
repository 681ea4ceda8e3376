#include "tessaroprocessor/modulation/SequencerPhaseContainer.h"

#include "tessaroprocessor/modulation/ModSlotFunction.h"
#include "tessaroprocessor/modulation/tests/RateGeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Quorvel::dsp::ESequencerClockMode;
using Quorvel::dsp::IGenerator;
using Quorvel::dsp::IGeneratorObserver;
using Quorvel::dsp::ModFunction;
using Quorvel::dsp::ReadSequencerParameter;
using Quorvel::dsp::SetSequencerClockGate;
using Quorvel::dsp::SetSequencerClockMode;
using Quorvel::dsp::testing::ParameterName;
using Quorvel::engine::Sequencer;
namespace Ids = Quorvel::dsp::SequencerIds;

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(SequencerPhaseContainer, IdsAddressTheClockTheBarCounterAndTheOwnParameters)
{
    struct SCase
    {
        uint32_t mId;
        const char* mSuffix;
        bool mBarCounter;
    };
    const SCase cases[] = {
        {Ids::kClockMode, "Mode", false},
        {Ids::kClockGateIn, "GateIn", false},
        {Ids::kClockSppHardFollow, "SppHardFollow", false},
        {13, "Swing", false},
        {14, "BarCounterPhaseHelper_Mode", true},
        {Ids::kBarCounterGateIn, "BarCounterPhaseHelper_GateIn", true},
        {27, "BarCounterPhaseHelper_Swing", true},
        {Ids::Own(Sequencer::eLength), "Length", false},
        {33, "Scale", false},
        {40, "ShiftRight", false},
        {41, "Step1_Val", false},
        {88, "Step16_RandomGenerated", false},
    };
    Sequencer sequencer("Sequencer", 1u);
    EXPECT_EQ(sequencer.GetNumParameters(), Ids::kNumIds);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mId);
        const std::string name = ParameterName(sequencer, c.mId);
        EXPECT_TRUE(EndsWith(name, c.mSuffix)) << name;
        EXPECT_EQ(name.find("BarCounter") != std::string::npos, c.mBarCounter) << name;
    }
}

TEST(SequencerPhaseContainer, ReadsPlainValuesByIdAndZeroPastTheEnd)
{
    Sequencer sequencer("Sequencer", 1u);
    sequencer.SetParameterValue(Ids::kClockFirstId + IGenerator::eSwing, 60.0f);
    sequencer.SetParameterValue(Ids::kBarCounterFirstId + IGenerator::eSwing, 70.0f);
    sequencer.SetParameterValue(Ids::Own(Sequencer::eLength), 5.0f);
    sequencer.SetParameterNormalized(Ids::Own(Sequencer::eStepValue + 15), 0.5f);

    struct SCase
    {
        uint32_t mId;
        float mPlain;
    };
    const SCase cases[] = {
        {Ids::kClockFirstId + IGenerator::eSwing, 60.0f},
        {Ids::kBarCounterFirstId + IGenerator::eSwing, 70.0f},
        {Ids::Own(Sequencer::eLength), 5.0f},
        {Ids::Own(Sequencer::eStepValue + 15), 0.5f},
        {Ids::kNumIds, 0.0f},
        {1000, 0.0f},
        {0xFFFFFFFFu, 0.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mId);
        EXPECT_FLOAT_EQ(ReadSequencerParameter(sequencer, c.mId), c.mPlain);
    }
    EXPECT_FLOAT_EQ(sequencer.GetStepClock().GetParameterValue(IGenerator::eSwing), 60.0f);
    EXPECT_FLOAT_EQ(sequencer.GetBarClock().GetParameterValue(IGenerator::eSwing), 70.0f);
}

TEST(SequencerPhaseContainer, ClockModeSetsModeAndSongPositionFollowing)
{
    struct SCase
    {
        ESequencerClockMode mMode;
        float mPlainMode;
        float mHardFollow;
    };
    const SCase cases[] = {
        {ESequencerClockMode::eSongPosition, 2.0f, 1.0f},
        {ESequencerClockMode::eFree, 1.0f, 0.0f},
        {ESequencerClockMode::eSongPosition, 2.0f, 1.0f},
    };
    Sequencer sequencer("Sequencer", 1u);
    const float barMode = ReadSequencerParameter(sequencer, Ids::kBarCounterFirstId + IGenerator::eMode);
    const float barFollow = ReadSequencerParameter(sequencer, Ids::kBarCounterFirstId + IGenerator::eSppHardFollow);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mPlainMode);
        SetSequencerClockMode(sequencer, c.mMode);
        EXPECT_FLOAT_EQ(ReadSequencerParameter(sequencer, Ids::kClockMode), c.mPlainMode);
        EXPECT_FLOAT_EQ(ReadSequencerParameter(sequencer, Ids::kClockSppHardFollow), c.mHardFollow);
        EXPECT_FLOAT_EQ(ReadSequencerParameter(sequencer, Ids::kBarCounterFirstId + IGenerator::eMode), barMode);
        EXPECT_FLOAT_EQ(ReadSequencerParameter(sequencer, Ids::kBarCounterFirstId + IGenerator::eSppHardFollow),
                        barFollow);
    }
}

TEST(SequencerPhaseContainer, GateGoesToTheClockNotTheBarCounter)
{
    Sequencer sequencer("Sequencer", 1u);
    const float barGate = sequencer.GetParameterNormalized(Ids::kBarCounterGateIn);
    for (const float gate : {1.0f, 0.0f, 1.0f})
    {
        SCOPED_TRACE(gate);
        SetSequencerClockGate(sequencer, gate);
        EXPECT_FLOAT_EQ(sequencer.GetStepClock().GetParameterNormalized(IGenerator::eGateIn), gate);
        EXPECT_FLOAT_EQ(sequencer.GetParameterNormalized(Ids::kClockGateIn), gate);
        EXPECT_FLOAT_EQ(sequencer.GetParameterNormalized(Ids::kBarCounterGateIn), barGate);
    }
}

// Records every notification.
class RecordingObserver : public IGeneratorObserver
{
public:
    void OnParameterChanged(uint32_t index, float value) override { mCalls.emplace_back(index, value); }

    std::vector<std::pair<uint32_t, float>> mCalls;
};

class ObservableGeneratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mGenerator.AddObserver(mFirst);
        mGenerator.AddObserver(mSecond);
        mGenerator.SetAllParametersChanged(false);
    }

    // The observers outlive the generator, which unlinks them when it goes.
    RecordingObserver mFirst;
    RecordingObserver mSecond;
    ModFunction<72, true> mGenerator;
};

TEST_F(ObservableGeneratorTest, NormalizedSetsNotifyEveryObserverEvenWithoutAChange)
{
    struct SCase
    {
        uint32_t mIndex;
        float mValue;
        bool mChanged;
    };
    const SCase cases[] = {
        {IGenerator::eGateIn, 1.0f, true},
        {IGenerator::eGateIn, 1.0f, false},
        {IGenerator::eGateIn, 0.0f, true},
        {IGenerator::eMode, 0.5f, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mIndex << " <- " << c.mValue);
        mGenerator.SetAllParametersChanged(false);
        const size_t before = mFirst.mCalls.size();
        EXPECT_TRUE(mGenerator.SetParameterNormalized(c.mIndex, c.mValue));
        EXPECT_EQ(mGenerator.GetChangedFlag(c.mIndex), c.mChanged);
        ASSERT_EQ(mFirst.mCalls.size(), before + 1);
        EXPECT_EQ(mFirst.mCalls.back(), std::make_pair(c.mIndex, c.mValue));
        EXPECT_EQ(mSecond.mCalls, mFirst.mCalls);
    }
}

TEST_F(ObservableGeneratorTest, PlainSetsNotifyTheNewNormalizedValue)
{
    // "PhaseInit" runs linearly over 0..360 degrees.
    EXPECT_TRUE(mGenerator.SetParameterValue(IGenerator::ePhaseInit, 90.0f));
    ASSERT_EQ(mFirst.mCalls.size(), 1u);
    EXPECT_EQ(mFirst.mCalls[0].first, static_cast<uint32_t>(IGenerator::ePhaseInit));
    EXPECT_NEAR(mFirst.mCalls[0].second, 0.25f, 1e-6f);
    EXPECT_EQ(mSecond.mCalls, mFirst.mCalls);

    // Writing the plain value it already holds tells nobody, whichever parameter.
    EXPECT_TRUE(mGenerator.SetParameterValue(IGenerator::ePhaseInit, 90.0f));
    mGenerator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    mGenerator.SetParameterValue(IGenerator::eGateIn, mGenerator.GetParameterValue(IGenerator::eGateIn));
    EXPECT_EQ(mFirst.mCalls.size(), 2u);
    EXPECT_EQ(mSecond.mCalls, mFirst.mCalls);
}

TEST_F(ObservableGeneratorTest, ObserversAreCalledInListOrderAndCanLeave)
{
    std::vector<int> order;
    class OrderObserver : public IGeneratorObserver
    {
    public:
        OrderObserver(std::vector<int>& order, int tag) : mOrder(order), mTag(tag) {}
        void OnParameterChanged(uint32_t, float) override { mOrder.push_back(mTag); }

    private:
        std::vector<int>& mOrder;
        int mTag;
    };
    OrderObserver a(order, 1);
    OrderObserver b(order, 2);
    ModFunction<72, true> generator;
    generator.AddObserver(a);
    generator.AddObserver(b);
    generator.AddObserver(a); // already listed: no second call
    generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    generator.RemoveObserver(a);
    generator.SetParameterNormalized(IGenerator::eGateIn, 0.0f);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
    generator.RemoveAllObservers();
    generator.SetParameterNormalized(IGenerator::eGateIn, 1.0f);
    EXPECT_EQ(order.size(), 3u);
}

} // namespace
