#include "tessaroprocessor/oscillators/SampleCue.h"

#include "basictools/Log.h"
#include "tessaroprocessor/core/AudioThreadLog.h"

#include <algorithm>
#include <cstring>

namespace Quorvel::dsp
{

SampleCue::SampleCue(SampleManagerInterface* manager) : Player("Cue"), mManager(manager)
{
    AddParameter(ModuleParam("On", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f));
    AddParameter(ModuleParam("Abort", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f));
    // The preview level runs from -60 dB (silent) to 0 dB; the preview plays at the sample's own pitch.
    SetParameterMapping(kMainVolumeId, 4u, false, -60.0f, 0.0f, -2.0f, 0.0f);
    mParams[kKeyTrackId].SetNormalizedValue(0.0f);
    mFade.SetValue(0.0f);
    mCuePath.reserve(kMaxPathBytes);
}

SampleCue::~SampleCue() = default;

bool SampleCue::IsBusy() const
{
    return mManager != nullptr && mManager->IsBusy();
}

void SampleCue::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    Player::DoInit(sampleRate, maxBlockSize);
    mCapacity = (maxBlockSize + 3u) & ~3u;
    mBuffer.assign(static_cast<size_t>(mCapacity) * 3, 0.0f);
    mGain = mBuffer.data();
    mOutputs[0] = mGain + mCapacity;
    mOutputs[1] = mGain + 2 * static_cast<size_t>(mCapacity);
    mFade.SetSampleRate(sampleRate);
}

void SampleCue::DoReset(bool hard)
{
    Player::DoReset(hard);
    mFade.SetValue(1.0f);
    mPending = false;
}

void SampleCue::ApplyPendingSample(const void* data, uint32_t size)
{
    if (IsBusy())
    {
        return;
    }
    if (size > kMaxPathBytes || (size > 0 && data == nullptr))
    {
        dsp::AudioThreadLog::Record("audio_engine", "SampleCue::ApplyPendingSample: path of ", size, " bytes refused");
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (mManager != nullptr)
    {
        const std::vector<uint8_t>& current = mManager->GetCuePath();
        if (current.size() == size && (size == 0 || std::memcmp(current.data(), bytes, size) == 0))
        {
            Reset(false);
            return;
        }
    }
    if (size > 0)
    {
        mCuePath.assign(bytes, bytes + size);
        mPending = true;
    }
    mFade.SetCurrentAndTarget(1.0f, 0.0f);
}

ModuleBlock SampleCue::PlayerBlock(const ModuleBlock& block) noexcept
{
    ModuleBlock player = block.ForChild(mInputs, Player::eNumInputs, mOutputs, 2);
    player.mNumFrames = std::min(block.mNumFrames, mCapacity);
    return player;
}

bool SampleCue::UpdateParameters(const ModuleBlock& block)
{
    if (GetChangedFlag(kAbortId) || mHardResetPending)
    {
        mFade.SetCurrentAndTarget(1.0f, 0.0f);
        mCuePath.clear();
        mPending = true;
    }
    return Player::UpdateParameters(PlayerBlock(block));
}

bool SampleCue::Process(const ModuleBlock& block)
{
    if (GetParameterValue(kOnId) < 0.5f || IsBusy())
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mCapacity);
    if (n == 0)
    {
        return true;
    }
    platform::VectorZero(mOutputs[0], n);
    platform::VectorZero(mOutputs[1], n);
    if (mFade.IsSettled() && mPending)
    {
        Player::SetSample(nullptr, 0);
        if (!mCuePath.empty() && mManager != nullptr)
        {
            mManager->RequestCueSample(mCuePath);
        }
        mPending = false;
        mFade.SetValue(1.0f);
    }
    mFade.ProcessBlock(mGain, n);
    const bool result = Player::Process(PlayerBlock(block));
    float* outL = block.mNumOutputs > 0 && block.mOutputs != nullptr ? block.mOutputs[0] : nullptr;
    float* outR = block.mNumOutputs > 1 && block.mOutputs != nullptr ? block.mOutputs[1] : nullptr;
    const uint32_t groups = n & ~3u;
    if (outL != nullptr)
    {
        for (uint32_t i = 0; i < groups; ++i)
        {
            outL[i] += mGain[i] * mOutputs[0][i];
        }
    }
    if (outR != nullptr)
    {
        for (uint32_t i = 0; i < groups; ++i)
        {
            outR[i] += mGain[i] * mOutputs[1][i];
        }
    }
    return result;
}

} // namespace Quorvel::dsp
