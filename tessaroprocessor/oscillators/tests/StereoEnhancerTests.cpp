#include "tessaroprocessor/oscillators/StereoEnhancer.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"
#include "tessaroprocessor/testsupport/AllocationCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Quorvel::dsp;
using namespace osctest;

namespace
{

constexpr float kFs = 48000.0f;
constexpr uint32_t kBlock = 48;

// A stereo pair with partly correlated channels.
float Left(size_t i)
{
    return 0.6f * std::sin(0.05f * static_cast<float>(i)) + 0.2f * std::sin(0.31f * static_cast<float>(i));
}
float Right(size_t i)
{
    return 0.6f * std::sin(0.05f * static_cast<float>(i)) - 0.3f * std::cos(0.17f * static_cast<float>(i));
}

// Runs the enhancer over `blocks` blocks of the test pair; optional constant modulation on input 2.
struct SEnhancerRig
{
    SEnhancerRig() : mEnhancer("StereoEnhancer"), mModulation(kBlock)
    {
        mInL.resize(kBlock);
        mInR.resize(kBlock);
        mOutL.resize(kBlock);
        mOutR.resize(kBlock);
    }

    void Run(uint32_t blocks, bool inPlace = false)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                mInL[i] = Left(mFrame + i);
                mInR[i] = Right(mFrame + i);
            }
            float* inputs[3] = {mInL.data(), mInR.data(), mModulated ? mModulation.Data() : nullptr};
            float* outputs[2] = {inPlace ? mInL.data() : mOutL.data(), inPlace ? mInR.data() : mOutR.data()};
            ModuleBlock block;
            block.mInputs = inputs;
            block.mNumInputs = 3;
            block.mOutputs = outputs;
            block.mNumOutputs = 2;
            block.mNumFrames = kBlock;
            RunModuleBlock(mEnhancer, block);
            for (uint32_t i = 0; i < kBlock; ++i)
            {
                mLeft.push_back(outputs[0][i]);
                mRight.push_back(outputs[1][i]);
                mWidths.push_back(mEnhancer.GetWidths()[i]);
            }
            mFrame += kBlock;
        }
    }

    StereoEnhancer mEnhancer;
    ModulationChannel mModulation;
    bool mModulated = false;
    std::vector<float> mInL, mInR, mOutL, mOutR;
    std::vector<float> mLeft, mRight, mWidths;
    size_t mFrame = 0;
};

} // namespace

TEST(StereoEnhancer, WidthScalesTheSideAndCompensationHoldsTheLevel)
{
    struct SCase
    {
        float width;
        bool compensation;
        float gain; // expected compensation gain
    };
    const SCase cases[] = {
        {0.5f, false, 1.0f}, {0.5f, true, 1.0f},       {0.0f, false, 1.0f},       {0.0f, true, 1.41421356f},
        {1.0f, false, 1.0f}, {1.0f, true, 0.8164966f}, {0.25f, true, 1.1547005f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " compensation " << c.compensation);
        SEnhancerRig rig;
        rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, c.width);
        rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamConfGainComp, c.compensation ? 1.0f : 0.0f);
        rig.mEnhancer.Init(kFs, kBlock);
        rig.Run(20);
        double inMid = 0.0, inSide = 0.0, outMid = 0.0, outSide = 0.0;
        for (size_t i = 0; i < rig.mLeft.size(); ++i)
        {
            const float l = Left(i);
            const float r = Right(i);
            const float mid = 0.5f * (l + r);
            const float side = (l - r) * c.width;
            ASSERT_NEAR(rig.mLeft[i], (mid + side) * c.gain, 2e-5f) << i;
            ASSERT_NEAR(rig.mRight[i], (mid - side) * c.gain, 2e-5f) << i;
            inMid += static_cast<double>(l + r) * (l + r);
            inSide += static_cast<double>(l - r) * (l - r);
            outMid += static_cast<double>(rig.mLeft[i] + rig.mRight[i]) * (rig.mLeft[i] + rig.mRight[i]);
            outSide += static_cast<double>(rig.mLeft[i] - rig.mRight[i]) * (rig.mLeft[i] - rig.mRight[i]);
        }
        // Side-to-mid ratio of the output: 2w times the input's.
        EXPECT_NEAR(std::sqrt(outSide / outMid), 2.0 * c.width * std::sqrt(inSide / inMid), 1e-4);
        EXPECT_TRUE(AllNormalOrZero(rig.mLeft));
    }
}

TEST(StereoEnhancer, WidthGlidesWithTenMillisecondOnePoleAndSnapsAfterReset)
{
    const double p = std::exp(-5.0 / (0.01 * kFs));
    SEnhancerRig rig;
    rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, 0.0f);
    rig.mEnhancer.Init(kFs, kBlock);
    rig.Run(2);
    for (float w : rig.mWidths)
        ASSERT_EQ(w, 0.0f);

    // Step 0 -> 1: the first frame rises by 1 - p, the k-th is 1 - p^k, and the glide lands exactly on the target.
    rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, 1.0f);
    rig.mWidths.clear();
    rig.Run(200);
    EXPECT_NEAR(rig.mWidths[0], 1.0 - p, 1e-6);
    EXPECT_NEAR(rig.mWidths[479], 1.0 - std::pow(p, 480.0), 1e-5); // 99.3 % after 10 ms
    EXPECT_NEAR(rig.mWidths[479], 0.9933, 1e-4);
    EXPECT_EQ(rig.mWidths.back(), 1.0f);
    for (size_t i = 1; i < rig.mWidths.size(); ++i)
        ASSERT_GE(rig.mWidths[i], rig.mWidths[i - 1]);

    // A reset makes the next block jump to the parameter's value (here with a modulation of -0.3 on input 2).
    rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, 0.5f);
    rig.mModulation.Fill(-0.3f);
    rig.mModulated = true;
    rig.mEnhancer.Reset(false);
    rig.mWidths.clear();
    rig.Run(1);
    for (float w : rig.mWidths)
        ASSERT_NEAR(w, 0.2f, 1e-6f);

    // Modulation beyond the range is clamped.
    rig.mModulation.Fill(2.0f);
    rig.mEnhancer.Reset(false);
    rig.mWidths.clear();
    rig.Run(1);
    EXPECT_EQ(rig.mWidths.front(), 1.0f);
}

TEST(StereoEnhancer, ProcessesInPlaceWithoutAllocating)
{
    SEnhancerRig reference;
    reference.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, 0.8f);
    reference.mEnhancer.Init(kFs, kBlock);
    reference.Run(10);

    SEnhancerRig rig;
    rig.mEnhancer.SetParameterValue(StereoEnhancer::eParamMidSideMix, 0.8f);
    rig.mEnhancer.Init(kFs, kBlock);
    rig.mLeft.reserve(1000);
    rig.mRight.reserve(1000);
    rig.mWidths.reserve(1000);
    {
        enginetest::CAllocationCounter counter;
        rig.Run(10, true);
        EXPECT_EQ(counter.Count(), 0u);
    }
    EXPECT_EQ(rig.mLeft, reference.mLeft);
    EXPECT_EQ(rig.mRight, reference.mRight);
}
