// The synthesizer's set-up, reset and termination hooks, and the voice-clearing services: the scratch buffers and
// the channel wiring of every child, the smoothers' rates, and forgetting notes, voices and MPE state.

#include "tessaroprocessor/core/Tessaro.h"

#include <algorithm>
#include <numbers>

namespace Quorvel::dsp
{

namespace
{

// Scratch buffer roles.
enum EScratch : uint32_t
{
    eScratchFilterOut0 = 0,
    eScratchAmpEnv = 2,
    eScratchPitchEnv = 3,
    eScratchFilterEnv = 4,
    eScratchVibrato = 5,
    eScratchCleanSubGain = 8,
    eScratchSubProcessorIn0 = 9,
    eScratchEngineOut0 = 11,
    eScratchFilterIn0 = 13,
    eScratchTextureOut0 = 17,
    eScratchPeakMeterIn0 = 19,
    eScratchSubProcessorOut0 = 21,
    eScratchEngineGain = 23,
    eScratchSubGain = 24,
    eScratchVibratoDepth = 25,
    eScratchMainRackOut0 = 26,
};

// Floats in front of each scratch buffer (keeps the buffers 16-byte aligned; the last one is the marker).
constexpr size_t kScratchHeader = 4;
// Destination of the vibrato LFO's first input.
constexpr uint32_t kDestinationVibratoLfo = 33;
// First destination of the main effects rack's modulation rows (inputs 2..109).
constexpr uint32_t kDestinationFirstMainRack = 53;

} // namespace

// ---- Set-up ---------------------------------------------------------------------------------------------------------

void Tessaro::OnDoInit(uint32_t maxBlockLength, float sampleRate)
{
    using SynthProcessorDetail::DecibelsToGain;

    GetCpuLimiter().SetTimeScale(CpuUsageLimiter::ComputeTimeScale(sampleRate, maxBlockLength));
    mBlockSize = maxBlockLength;

    // Every buffer holds the maximum block rounded up to a multiple of 4 (at least 4). Each buffer is preceded by
    // four floats whose last one is its modulation marker: children read a wired buffer as a connected input, so the
    // marker must not be the previous buffer's last sample (or memory before the area for the first buffer).
    const uint32_t length = maxBlockLength == 0 ? 4u : ((maxBlockLength - 1u) & ~3u) + 4u;
    const size_t stride = static_cast<size_t>(length) + kScratchHeader;
    mScratch.reset();
    mScratch = platform::MakeAlignedArray<float>(static_cast<size_t>(kNumScratchBuffers) * stride);
    mScratchLength = length;
    for (uint32_t k = 0; k < kNumScratchBuffers; ++k)
    {
        mScratchBuffers[k] = mScratch.get() + static_cast<size_t>(k) * stride + kScratchHeader;
        mScratchBuffers[k][-1] = 1.0f;
    }
    mEngineGainBuffer = mScratchBuffers[eScratchEngineGain];
    mSubGainBuffer = mScratchBuffers[eScratchSubGain];
    mCleanSubGainBuffer = mScratchBuffers[eScratchCleanSubGain];
    mVibratoDepthBuffer = mScratchBuffers[eScratchVibratoDepth];

    WireChannels();

    for (SmootherInterpLPF* smoother :
         {&mEngineGainSmoother, &mSubGainSmoother, &mVibratoDepthSmoother, &mCleanSubGainSmoother})
    {
        smoother->mSampleRate = static_cast<double>(sampleRate);
        smoother->mStepSamples = 1;
        smoother->UpdateCoefficients();
        smoother->SetInterpolationSteps(maxBlockLength);
    }

    SetVoiceCount(1);

    // The slew-rate limiters move once per block: a ramp of any size completes in their ramp time.
    auto setUpSlewRate = [&](SmootherSRL& smoother)
    {
        smoother.mStepSamples = maxBlockLength;
        smoother.SetSampleRate(sampleRate);
    };
    setUpSlewRate(mAftertouchSmoother);
    setUpSlewRate(mPitchBendSmoother);
    for (auto& smoother : mChannelPressureSmoothers)
    {
        setUpSlewRate(smoother);
    }
    for (auto& smoother : mChannelBrightnessSmoothers)
    {
        setUpSlewRate(smoother);
    }
    for (auto& smoother : mChannelPitchBendSmoothers)
    {
        setUpSlewRate(smoother);
    }

    mCleanSubHighPass.Prepare(static_cast<double>(sampleRate), length);

    const float frequencyFactor = std::numbers::pi_v<float> / sampleRate;
    for (SStateVariableFilter& filter : mStateFilters)
    {
        filter.mFrequencyFactor = frequencyFactor;
        filter.mState.fill(0.0f);
    }

    mSubSilenceGain = DecibelsToGain(GetOwnParameter(TessaroParam::eSubVolume).mMin);
    mEngineSilenceGain = DecibelsToGain(GetOwnParameter(TessaroParam::eOutputVolumeMultiModeEngine).mMin);
}

// Fills every child's channel table from the scratch buffers and the matrix's current destination table.
void Tessaro::WireChannels()
{
    auto buffer = [this](uint32_t k) { return mScratchBuffers[k]; };
    auto destination = [this](uint32_t d) { return GetDestinationAmountSlot(d); };

    mGliderChannels.mInputs[0] = destination(1);

    static constexpr uint32_t kEngineDestinations[11] = {~0u, 0, 3, 4, 5, 2, 7, 8, 6, ~0u, 11};
    for (uint32_t k = 0; k < 11; ++k)
    {
        mMultiModeEngineChannels.mInputs[k] =
            kEngineDestinations[k] == ~0u ? nullptr : destination(kEngineDestinations[k]);
    }
    mMultiModeEngineChannels.mInputs[0] = buffer(eScratchPitchEnv);
    for (uint32_t k = 0; k < 6; ++k)
    {
        mMultiModeEngineChannels.mOutputs[k] = buffer(eScratchEngineOut0 + k);
    }

    for (uint32_t k = 0; k < 6; ++k)
    {
        mTextureEngineChannels.mInputs[k] = buffer(eScratchEngineOut0 + k);
        mTextureEngineChannels.mInputs[8 + k] = destination(12 + k);
    }
    mTextureEngineChannels.mInputs[6] = buffer(eScratchPitchEnv);
    mTextureEngineChannels.mInputs[7] = destination(0);
    mTextureEngineChannels.mOutputs = {buffer(eScratchTextureOut0), buffer(eScratchTextureOut0 + 1)};

    mFilterChannels.mInputs.fill(nullptr);
    for (uint32_t k = 0; k < 6; ++k)
    {
        mFilterChannels.mInputs[k] = buffer(eScratchFilterIn0 + k);
    }
    for (uint32_t k = 0; k < 3; ++k)
    {
        mFilterChannels.mInputs[6 + k] = destination(18 + k);
    }
    mFilterChannels.mInputs[9] = destination(0);
    mFilterChannels.mInputs[10] = buffer(eScratchPitchEnv);
    mFilterChannels.mInputs[11] = &mFilterVibratoInput[4];
    for (uint32_t k = 0; k < 11; ++k)
    {
        mFilterChannels.mInputs[12 + k] = destination(21 + k);
    }
    mFilterChannels.mInputs[26] = destination(32);
    mFilterChannels.mOutputs = {buffer(eScratchFilterOut0), buffer(eScratchFilterOut0 + 1)};

    mPitchEnvChannels.mInputs.fill(nullptr);
    mPitchEnvChannels.mInputs[2] = destination(35);
    mPitchEnvChannels.mInputs[4] = destination(36);
    mPitchEnvChannels.mInputs[5] = destination(37);
    mPitchEnvChannels.mOutputs[0] = buffer(eScratchPitchEnv);

    auto wireEnvelope = [&](SChannelTable<7, 1>& table, uint32_t firstDestination, uint32_t output)
    {
        table.mInputs.fill(nullptr);
        table.mInputs[0] = destination(firstDestination);
        table.mInputs[2] = destination(firstDestination + 1);
        table.mInputs[4] = destination(firstDestination + 2);
        table.mInputs[5] = destination(firstDestination + 3);
        table.mOutputs[0] = buffer(output);
    };
    wireEnvelope(mAmpEnvChannels, 38, eScratchAmpEnv);
    wireEnvelope(mFilterEnvChannels, 42, eScratchFilterEnv);

    mSubProcessorChannels.mInputs[0] = buffer(eScratchSubProcessorIn0);
    mSubProcessorChannels.mInputs[1] = buffer(eScratchSubProcessorIn0 + 1);
    for (uint32_t k = 0; k < 7; ++k)
    {
        mSubProcessorChannels.mInputs[2 + k] = destination(46 + k);
    }
    mSubProcessorChannels.mOutputs = {buffer(eScratchSubProcessorOut0), buffer(eScratchSubProcessorOut0 + 1)};

    mMainRackChannels.mInputs[0] = buffer(eScratchSubProcessorOut0);
    mMainRackChannels.mInputs[1] = buffer(eScratchSubProcessorOut0 + 1);
    mMainRackChannels.mOutputs = {buffer(eScratchMainRackOut0), buffer(eScratchMainRackOut0 + 1)};
    mOutputModuleChannels.mInputs = {buffer(eScratchMainRackOut0), buffer(eScratchMainRackOut0 + 1), nullptr};
    for (uint32_t k = 0; k < 108; ++k)
    {
        mMainRackChannels.mInputs[2 + k] = destination(kDestinationFirstMainRack + k);
    }

    mPeakMeterChannels.mInputs = {buffer(eScratchPeakMeterIn0), buffer(eScratchPeakMeterIn0 + 1)};

    // The vibrato LFO's first input follows the matrix table too; its first output is the vibrato wave.
    mVibratoChannels.mInputs[0] = destination(kDestinationVibratoLfo);
    mVibratoChannels.mOutputs[0] = buffer(eScratchVibrato);
}

// ---- Reset ----------------------------------------------------------------------------------------------------------

void Tessaro::OnDoReset(bool)
{
    ResetMpeState();
    ClearHeldNotes();
    MonoVoiceManager::Reset();
    for (std::vector<uint32_t>& voices : mChannelVoices)
    {
        voices.clear();
    }
    mKillRequest = false;
    for (SStateVariableFilter& filter : mStateFilters)
    {
        filter.mState.fill(0.0f);
    }
    mCleanSubHighPass.Reset();
    mCleanSubGainSmoother.SetValue(
        SynthProcessorDetail::DecibelsToGain(GetOwnParameter(TessaroParam::eCleanSubVolume).GetPlainValue()));
}

void Tessaro::AllNotesOff() noexcept
{
    ClearHeldNotes();
    MonoVoiceManager::Reset();
    for (std::vector<uint32_t>& voices : mChannelVoices)
    {
        voices.clear();
    }
    for (std::vector<uint8_t>& voices : mMpeChannelVoices)
    {
        voices.clear();
    }
    mKillRequest = false;
}

void Tessaro::ClearVoices(bool presetLoading)
{
    if (presetLoading)
    {
        return;
    }
    MonoVoiceManager::Reset();
    mKillRequest = false;
}

// ---- Events and termination -----------------------------------------------------------------------------------------

void Tessaro::OnFinalize()
{
    JoinResourceWorker();
}

void Tessaro::JoinResourceWorker()
{
    mSampleManager.GetResourceManager().Stop();
}

} // namespace Quorvel::dsp
