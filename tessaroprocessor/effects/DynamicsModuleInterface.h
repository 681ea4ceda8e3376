#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/StackFunction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

// The small attack/release smoothers of the dynamics modules. Both keep one state per channel and step it toward a
// value once per sample; a time is one time constant (after it, 1 - 1/e of a step is covered).
class DynamicsTools
{
public:
    // One-pole coefficient of a time constant: 1 - exp(-1 / (seconds x sampleRate)), 1 for a time of 0 or less.
    static float OnePoleCoef(float seconds, float sampleRate) noexcept
    {
        if (!(seconds > 0.0f) || !(sampleRate > 0.0f))
        {
            return 1.0f;
        }
        return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(seconds) * sampleRate)));
    }

    // Separate coefficients while the tracked value rises (attack) and while it falls (release).
    struct SmootherAR
    {
        float mAttackCoef = 1.0f;
        float mReleaseCoef = 1.0f;
        float mState[2] = {0.0f, 0.0f};

        // Coefficient of a time constant in milliseconds, in single precision: 1 - exp(-1 / (ms x 0.001 x rate)),
        // the products taken in that order; 1 for a time of 0 or less or not a number (and for a rate of 0).
        static float CoefficientFromMs(float ms, float sampleRate) noexcept
        {
            if (!(ms > 0.0f))
            {
                return 1.0f;
            }
            const float coef = 1.0f - std::exp(-1.0f / (ms * 0.001f * sampleRate));
            // A negative or undefined rate gives no usable coefficient: follow at once.
            return coef >= 0.0f ? coef : 1.0f;
        }
        // Each writes its own coefficient only.
        void SetAttack(float ms, float sampleRate) noexcept { mAttackCoef = CoefficientFromMs(ms, sampleRate); }
        void SetRelease(float ms, float sampleRate) noexcept { mReleaseCoef = CoefficientFromMs(ms, sampleRate); }
        // Former names of SetAttack and SetRelease.
        void SetAttackMs(float ms, float sampleRate) noexcept { SetAttack(ms, sampleRate); }
        void SetReleaseMs(float ms, float sampleRate) noexcept { SetRelease(ms, sampleRate); }
        // Moves state c toward x and returns it.
        float Step(uint32_t c, float x) noexcept
        {
            float& s = mState[c];
            if (x > s)
            {
                s += (x - s) * mAttackCoef;
            }
            else if (x < s)
            {
                s += (x - s) * mReleaseCoef;
            }
            return s;
        }
        void ZeroStates() noexcept { mState[0] = mState[1] = 0.0f; }
    };

    // One coefficient for both directions, from a time in seconds and the rate the container's Init stores.
    struct SmootherFixed
    {
        float mTimeS = 0.0f;
        float mCoef = 1.0f;
        float mSampleRate = 0.0f;
        float mState[2] = {0.0f, 0.0f};

        void SetSampleRate(float sampleRate) noexcept
        {
            mSampleRate = sampleRate;
            mCoef = OnePoleCoef(mTimeS, mSampleRate);
        }
        void SetTimeS(float seconds) noexcept
        {
            mTimeS = seconds;
            mCoef = OnePoleCoef(mTimeS, mSampleRate);
        }
        float Step(uint32_t c, float x) noexcept
        {
            mState[c] += (x - mState[c]) * mCoef;
            return mState[c];
        }
        void ZeroStates() noexcept { mState[0] = mState[1] = 0.0f; }
    };
};

// The frame of the engine's compressors: a module with own parameters only (parameter 0 is "ConfOnlyComputeGain"),
// a set of attack/release smoothers, bindings from parameters to smoother setters, and a block split into five steps
// the derived class supplies: DoInitDynamics, DoResetDynamics, UpdateDynamicsParameters, ComputeGain and (optionally)
// PostProcess.
//
// ComputeGain writes the outputs: either a gain per sample, which Process then multiplies with the inputs (for the
// first mNumChannels channels), or, with "ConfOnlyComputeGain" on, the finished signal.
//
// Parameter ids are the own indices (there are no child modules); ids beyond the list are ignored by the setters,
// read as 0, and logged when named. Bindings are made in the derived constructor and stored inline, so invoking them
// allocates nothing.
template <typename... Smoothers>
class DynamicsModuleInterface : public ModuleContainer<>, public DynamicsTools
{
public:
    static constexpr uint32_t kConfOnlyComputeGain = 0;
    // Inline room of one binding.
    static constexpr std::size_t kConnectionCapacity = 120;

    struct SConnection
    {
        uint32_t mParamId = 0;
        stack_function<kConnectionCapacity, void(float)> mCallback;
    };

    DynamicsModuleInterface(std::string name, uint32_t numInputs, uint32_t numOutputs)
        : ModuleContainer<>(std::move(name), numInputs, numOutputs, MakeInterfaceParams())
    {
    }
    ~DynamicsModuleInterface() override = default;

    // Zeroes the smoother states and hands the rate to the fixed smoothers before the derived set-up runs.
    void Init(float sampleRate, uint32_t maxBlockSize) override
    {
        std::apply([&](auto&... smoother) { (PrepareSmoother(smoother, sampleRate), ...); }, mSmoothers);
        ModuleContainer<>::Init(sampleRate, maxBlockSize);
    }

    void Reset(bool hard) override
    {
        ZeroSmootherStates();
        ModuleContainer<>::Reset(hard);
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) final { DoInitDynamics(sampleRate, maxBlockSize); }
    void DoReset(bool hard) final { DoResetDynamics(hard); }

    bool UpdateParameters(const ModuleBlock& block) final
    {
        const bool result = UpdateDynamicsParameters(block);
        if (IsOwnParameterChanged(kConfOnlyComputeGain))
        {
            mOnlyComputeGain = !mParams.empty() && mParams[kConfOnlyComputeGain].GetNormalizedValue() > 0.5f;
        }
        for (SConnection& connection : mConnections)
        {
            if (IsOwnParameterChanged(connection.mParamId))
            {
                connection.mCallback(mParams[connection.mParamId].GetPlainValue());
            }
        }
        return result;
    }

    bool Process(const ModuleBlock& block) final
    {
        ComputeGain(block);
        if (!mOnlyComputeGain)
        {
            const uint32_t channels = std::min({mNumChannels, block.mNumInputs, block.mNumOutputs});
            for (uint32_t c = 0; c < channels; ++c)
            {
                const float* in = block.mInputs[c];
                float* out = block.mOutputs[c];
                if (in == nullptr || out == nullptr)
                {
                    continue;
                }
                for (uint32_t i = 0; i < block.mNumFrames; ++i)
                {
                    out[i] *= in[i];
                }
            }
        }
        PostProcess(block);
        return true;
    }

    virtual void DoInitDynamics(float sampleRate, uint32_t maxBlockSize) = 0;
    virtual void DoResetDynamics(bool hard) = 0;
    virtual bool UpdateDynamicsParameters(const ModuleBlock& block) = 0;
    virtual void ComputeGain(const ModuleBlock& block) = 0;
    virtual void PostProcess(const ModuleBlock& /*block*/) {}

    // Binds parameter `id` to a setter of one of the smoothers: whenever the parameter changed (or all count as
    // changed), UpdateParameters calls (smoother.*setter)(plain value, value). `value` is read at that time (the
    // compressors pass their sample-rate member).
    template <typename Smoother>
    void ConnectParameter(uint32_t id, Smoother& smoother, void (Smoother::*setter)(float, float) noexcept,
                          const float& value)
    {
        SConnection connection;
        connection.mParamId = id;
        Smoother* target = &smoother;
        const float* argument = &value;
        connection.mCallback.Emplace([target, setter, argument](float v) { (target->*setter)(v, *argument); });
        mConnections.push_back(std::move(connection));
    }

    template <size_t I>
    auto& GetSmoother() noexcept
    {
        return std::get<I>(mSmoothers);
    }

    bool IsOnlyComputeGain() const noexcept { return mOnlyComputeGain; }
    const std::vector<SConnection>& GetConnections() const noexcept { return mConnections; }

protected:
    void ZeroSmootherStates() noexcept
    {
        std::apply([](auto&... smoother) { (smoother.ZeroStates(), ...); }, mSmoothers);
    }

    std::tuple<Smoothers...> mSmoothers;
    uint32_t mNumChannels = 2;
    std::vector<SConnection> mConnections;
    bool mOnlyComputeGain = false;

private:
    static std::vector<ModuleParam> MakeInterfaceParams()
    {
        std::vector<ModuleParam> params;
        params.emplace_back("ConfOnlyComputeGain");
        return params;
    }

    template <typename Smoother>
    static void PrepareSmoother(Smoother& smoother, float sampleRate) noexcept
    {
        if constexpr (std::is_same_v<Smoother, SmootherFixed>)
        {
            smoother.SetSampleRate(sampleRate);
        }
        smoother.ZeroStates();
    }
};

} // namespace Quorvel::dsp
