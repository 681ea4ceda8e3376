#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/distortion/SEPreamp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// First-order DC blocker on two channels: y[n] = b0 (x[n] - x[n-1]) - a1 y[n-1], a bilinear high-pass (without
// pre-warping) at "ConfCutoff" (1 to 20 Hz, linear). A change of the cutoff clears the state.
template <uint32_t N>
class DCBlockerN : public UnitModule
{
    static_assert(N >= 1 && N <= 4, "one lane per channel, four lanes at most");

public:
    enum EParam : uint32_t
    {
        eConfCutoff = 0,
        eNumParams
    };

    explicit DCBlockerN(std::string name) : UnitModule(std::move(name), N, N, {})
    {
        AddParameter(ModuleParam::ModuleParamMapped("ConfCutoff", 1, false, 1.0f, 20.0f, 0.0f, 0.0f));
    }
    ~DCBlockerN() override = default;

    void DoInit(float sampleRate, uint32_t) override
    {
        mSampleRate = sampleRate;
        mCutoff = GetParameterValue(eConfCutoff);
        ComputeCoefficients();
    }

    void DoReset(bool) override { mState.fill(0.0f); }

    bool UpdateParameters(const ModuleBlock&) override
    {
        if (IsParameterChanged(eConfCutoff))
        {
            mCutoff = GetParameterValue(eConfCutoff);
            ComputeCoefficients();
        }
        return true;
    }

    bool Process(const ModuleBlock& block) override
    {
        const uint32_t channels = std::min<uint32_t>(N, std::min(block.mNumInputs, block.mNumOutputs));
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x = block.mInputs != nullptr ? block.mInputs[c] : nullptr;
            float* y = block.mOutputs != nullptr ? block.mOutputs[c] : nullptr;
            if (x == nullptr || y == nullptr)
            {
                continue;
            }
            const float b0 = mB0[c];
            const float b1 = mB1[c];
            const float a1 = mA1[c];
            float s = mState[c];
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                const float in = x[i];
                const float out = b0 * in + s;
                s = b1 * in - a1 * out;
                y[i] = out;
            }
            // Keeps the recursion out of the subnormal range once the input has gone silent.
            mState[c] = std::fabs(s) < 1e-30f ? 0.0f : s;
        }
        return true;
    }

    float GetSampleRate() const noexcept { return mSampleRate; }
    float GetCutoff() const noexcept { return mCutoff; }
    float GetB0() const noexcept { return mB0[0]; }
    float GetB1() const noexcept { return mB1[0]; }
    float GetA1() const noexcept { return mA1[0]; }

private:
    void ComputeCoefficients() noexcept
    {
        const double k =
            2.0 * static_cast<double>(mSampleRate) / (2.0 * 3.14159265358979323846 * static_cast<double>(mCutoff));
        const double g = 1.0 / (k + 1.0);
        const double b0 = k * g;
        mB0.fill(static_cast<float>(b0));
        mB1.fill(static_cast<float>(-b0));
        mA1.fill(static_cast<float>((1.0 - k) * g));
        mState.fill(0.0f);
    }

    float mSampleRate = 1.0f;
    float mCutoff = 1.0f;
    std::array<float, 4> mB0{};
    std::array<float, 4> mB1{};
    std::array<float, 4> mA1{};
    std::array<float, 4> mState{};
};

} // namespace Quorvel::dsp

namespace Quorvel::PluginCommon
{

// The transistor distortion: the single-ended preamplifier followed by a 2 Hz DC blocker that removes the offset of
// the preamplifier's asymmetric curve. Inputs: 0/1 audio, 2 the owner's auxiliary signal (the preamplifier's gain
// modulation). Parameter ids: 0-5 the preamplifier, 6 the DC blocker's "ConfCutoff", 7 "Stereo" (drives id 1).
class Transistor : public dsp::ModuleContainer<dsp::SEPreamp, dsp::DCBlockerN<2>>
{
public:
    using Base = dsp::ModuleContainer<dsp::SEPreamp, dsp::DCBlockerN<2>>;

    static constexpr uint32_t kStereoId = 7;
    static constexpr float kDcCutoff = 2.0f;
    static constexpr float kGainStagingIn = -6.0f;
    static constexpr float kGainStagingOut = 2.08f;

    explicit Transistor(std::string name = "Transistor");
    ~Transistor() override;

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }
    bool Process(const dsp::ModuleBlock& block) override;

    dsp::SEPreamp& GetPreamp() noexcept { return GetChild<0>(); }
    dsp::DCBlockerN<2>& GetDcBlocker() noexcept { return GetChild<1>(); }

private:
    std::array<float*, dsp::SEPreamp::kNumInputs> mPreampInputs{};
};

} // namespace Quorvel::PluginCommon
