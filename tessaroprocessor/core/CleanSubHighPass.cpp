#include "tessaroprocessor/core/CleanSubHighPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Quorvel::dsp
{

namespace
{

// States smaller than this are flushed to 0, so that a decaying tail never reaches the denormal range.
constexpr float kStateFloor = 1e-20f;

inline float FlushTiny(float v) noexcept
{
    return std::fabs(v) < kStateFloor ? 0.0f : v;
}

// Runs one section over one channel's buffer in place, keeping the high-pass output.
void RunSection(float* buffer, uint32_t frames, float g, float b, float h, float& s1Ref, float& s2Ref) noexcept
{
    float s1 = s1Ref;
    float s2 = s2Ref;
    const float twoG = 2.0f * g;
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float x = buffer[i];
        const float hp = (x - (b * s1 + s2)) * h;
        const float v = g * hp;
        const float bp = s1 + v;
        s1 = FlushTiny(bp + v);
        s2 = FlushTiny(s2 + twoG * bp);
        buffer[i] = hp;
    }
    s1Ref = s1;
    s2Ref = s2;
}

} // namespace

void CleanSubHighPass::Prepare(double sampleRate, uint32_t maxFrames)
{
    const uint32_t frames = std::max<uint32_t>(maxFrames, 4u);
    if (frames != mMaxFrames || !mWorkLeft || !mWorkRight)
    {
        mWorkLeft = platform::MakeAlignedArray<float>(frames);
        mWorkRight = platform::MakeAlignedArray<float>(frames);
        mMaxFrames = frames;
    }
    const float factor = sampleRate > 0.0 ? static_cast<float>(std::numbers::pi / sampleRate) : 0.0f;
    for (SSection& section : mSections)
    {
        section.mFrequencyFactor = factor;
    }
    Reset();
    UpdateCoefficients();
}

void CleanSubHighPass::Reset() noexcept
{
    for (SSection& section : mSections)
    {
        section.mS1.fill(0.0f);
        section.mS2.fill(0.0f);
    }
}

float CleanSubHighPass::ComputeCutoff(float transposition, float noteFrequency, float pitchEnvAmount,
                                      float pitchEnvelope) noexcept
{
    const float f = std::exp2(transposition / 12.0f) * kCutoffNoteRatio * noteFrequency *
                    std::exp2(pitchEnvAmount * 6.0f * pitchEnvelope);
    if (std::isnan(f))
    {
        return kMinCutoff;
    }
    return std::clamp(f, kMinCutoff, kMaxCutoff);
}

float CleanSubHighPass::ApproximateTan(float w) noexcept
{
    const float w2 = w * w;
    const float w4 = w2 * w2;
    const float w6 = w4 * w2;
    return w * (w6 - 378.0f * w4 + 17325.0f * w2 - 135135.0f) / (28.0f * w6 - 3150.0f * w4 + 62370.0f * w2 - 135135.0f);
}

void CleanSubHighPass::SetCutoff(float cutoffHz) noexcept
{
    if (std::isnan(cutoffHz))
    {
        return;
    }
    mCutoff = cutoffHz;
    UpdateCoefficients();
}

void CleanSubHighPass::UpdateCoefficients() noexcept
{
    for (SSection& section : mSections)
    {
        const float w = std::clamp(mCutoff * section.mFrequencyFactor, 0.0f, kMaxTanArgument);
        const float g = section.mGainFactor * ApproximateTan(w);
        section.mG = g;
        section.mB = kDamping + g;
        section.mH = 1.0f / ((g + kDamping) * g + 1.0f);
    }
}

void CleanSubHighPass::Process(float* left, float* right, uint32_t frames, const SMixInputs& mix,
                               bool afterEnvelope) noexcept
{
    if (frames == 0 || left == nullptr || right == nullptr || mMaxFrames == 0)
    {
        return;
    }
    auto advance = [](const float* p, uint32_t offset) { return p != nullptr ? p + offset : nullptr; };
    for (uint32_t offset = 0; offset < frames; offset += mMaxFrames)
    {
        const uint32_t piece = std::min(mMaxFrames, frames - offset);
        const SMixInputs pieceMix{advance(mix.mSubLeft, offset), advance(mix.mSubRight, offset),
                                  advance(mix.mGain, offset), advance(mix.mAmplitude, offset)};
        ProcessPiece(left + offset, right + offset, piece, pieceMix, afterEnvelope);
    }
}

void CleanSubHighPass::ProcessPiece(float* left, float* right, uint32_t frames, const SMixInputs& mix,
                                    bool afterEnvelope) noexcept
{
    float* hpLeft = mWorkLeft.get();
    float* hpRight = mWorkRight.get();
    std::memcpy(hpLeft, left, frames * sizeof(float));
    std::memcpy(hpRight, right, frames * sizeof(float));

    for (SSection& section : mSections)
    {
        RunSection(hpLeft, frames, section.mG, section.mB, section.mH, section.mS1[0], section.mS2[0]);
        RunSection(hpRight, frames, section.mG, section.mB, section.mH, section.mS1[1], section.mS2[1]);
    }

    const bool addSub = mix.mSubLeft != nullptr && mix.mSubRight != nullptr && mix.mGain != nullptr &&
                        (!afterEnvelope || mix.mAmplitude != nullptr);
    if (!addSub)
    {
        std::memcpy(left, hpLeft, frames * sizeof(float));
        std::memcpy(right, hpRight, frames * sizeof(float));
        return;
    }

    // Straight loops over whole blocks that the compiler turns into 4-wide vector code; the frames past the last
    // group of four (never in engine blocks) get the same mix.
    const float* subL = mix.mSubLeft;
    const float* subR = mix.mSubRight;
    const float* gain = mix.mGain;
    if (afterEnvelope)
    {
        const float* amp = mix.mAmplitude;
        for (uint32_t i = 0; i < frames; ++i)
        {
            left[i] = amp[i] * subL[i] * gain[i] + hpLeft[i];
            right[i] = amp[i] * subR[i] * gain[i] + hpRight[i];
        }
    }
    else
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            left[i] = gain[i] * subL[i] + hpLeft[i];
            right[i] = gain[i] * subR[i] + hpRight[i];
        }
    }
}

} // namespace Quorvel::dsp
