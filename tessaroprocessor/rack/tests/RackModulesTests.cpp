#include "tessaroprocessor/rack/tests/RackTestSupport.h"

#include "tessaroprocessor/rack/BypassedModule.h"
#include "tessaroprocessor/rack/DigitalPPM.h"
#include "tessaroprocessor/rack/ParameterDeclaration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace racktest
{
namespace
{

TEST(BypassedModule, CopiesBothChannelsAndIgnoresEverythingElse)
{
    dsp::BypassedModule module;
    module.Init(kSampleRate, kBlock);
    EXPECT_EQ(module.GetNumInputs(), 3u);
    EXPECT_EQ(module.GetNumParameters(), 1u);
    SStereoIo io(kBlock, 3);
    io.Fill(0.25f, -0.75f);
    io.Modulate(2, 9.0f);
    module.SetParameterNormalized(0, 1.0f);
    EXPECT_TRUE(RunBlock(module, io.Block()));
    EXPECT_EQ(io.mOut[0], std::vector<float>(kBlock, 0.25f));
    EXPECT_EQ(io.mOut[1], std::vector<float>(kBlock, -0.75f));
    // In place, and a block of 0 frames leaves the outputs alone.
    ModuleBlock inPlace = io.Block();
    inPlace.mOutputs = io.mInputs.data();
    EXPECT_TRUE(module.Process(inPlace));
    EXPECT_EQ(io.In(0)[kBlock - 1], 0.25f);
    ModuleBlock empty = io.Block();
    empty.mNumFrames = 0;
    io.mOut[0][0] = 5.0f;
    EXPECT_TRUE(module.Process(empty));
    EXPECT_EQ(io.mOut[0][0], 5.0f);
}

TEST(DigitalPPM, InstantAttackAndTwentyDbReleaseIn1700ms)
{
    dsp::DigitalPPMN<2> meter;
    meter.Init(kSampleRate, kBlock);
    dsp::FixedParamNameBuffer<32> name;
    meter.GetParameterName(1, name);
    EXPECT_EQ(name.GetView(), "DigitalPPM_Level2");
    SStereoIo io(kBlock, 2);
    io.Fill(1.0f, -2.0f);
    ModuleBlock block = io.Block();
    block.mNumOutputs = 0;
    EXPECT_TRUE(RunBlock(meter, block));
    EXPECT_EQ(meter.GetParameterNormalized(0), 1.0f);
    EXPECT_EQ(meter.GetParameterNormalized(1), 1.0f);
    EXPECT_EQ(meter.GetLevel(1), 2.0f);
    // 1.7 s of silence: 20 dB lower.
    io.Fill(0.0f, 0.0f);
    const uint32_t blocks = static_cast<uint32_t>(std::lround(1.7 * kSampleRate / kBlock));
    for (uint32_t b = 0; b < blocks; ++b)
    {
        RunBlock(meter, block);
    }
    EXPECT_NEAR(meter.GetParameterNormalized(0), 0.1f, 0.002f);
    meter.Reset(false);
    RunBlock(meter, block);
    EXPECT_EQ(meter.GetParameterNormalized(0), 0.0f);
}

TEST(ParameterDeclaration, AppendsEachForm)
{
    std::vector<ModuleParam> params;
    dsp::ParameterDeclaration::AppendLinear(params, "Mix");
    dsp::ParameterDeclaration::AppendDiscrete(params, "Mode", 4);
    dsp::ParameterDeclaration::AppendMapped(params, "Time", 4, 1.0f, 100.0f, 3.0f);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].mMappingKind, ModuleParam::eKindIdentity);
    EXPECT_EQ(params[1].NormalizedToPlain(1.0f), 3.0f);
    EXPECT_EQ(params[2].mMappingKind, 4u);
    EXPECT_EQ(params[2].GetPlainValue(), 1.0f);
    EXPECT_EQ(params[2].NormalizedToPlain(1.0f), 100.0f);
}

// A new mapping given through the slot reaches an alternative that is not selected, and own links are followed.
TEST(SlotParameterMapping, ReachesIdleAlternativesAndFollowsLinks)
{
    TestSlot slot("FX1");
    const uint32_t gainB = slot.GetAlternativeFirstId(TestSlot::eGainB);
    slot.SetParameterMapping(gainB, 1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    slot.SetParameterValue(gainB, 0.0f);
    EXPECT_FLOAT_EQ(slot.GetParameterNormalized(gainB), 0.5f);
    // "Dry_Wet_Internal" passes its new range on to every linked mix parameter.
    slot.SetParameterMapping(slot.GetOwnId(TestSlot::eDryWetInternal), 1, true, 0.0f, 2.0f, 1.0f, 0.5f);
    slot.SetParameterNormalized(slot.GetOwnId(TestSlot::eDryWetInternal), 0.25f);
    EXPECT_FLOAT_EQ(slot.GetParameterValue(slot.GetAlternativeFirstId(TestSlot::eGainA) + 1), 1.5f);
    // Ids past the slot change nothing.
    slot.SetParameterMapping(slot.GetNumParameters(), 1, false, 0.0f, 9.0f, 1.0f, 0.5f);
    EXPECT_EQ(slot.GetParameterValue(slot.GetNumParameters()), 0.0f);
}

} // namespace
} // namespace racktest
