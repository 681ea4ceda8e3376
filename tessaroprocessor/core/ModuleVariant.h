#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::engine
{

// A container of alternative modules that runs exactly one of them per block.
//
// "ModuleType" chooses the alternative by its position in the template. "Bypass" bypasses the variant: the inputs
// 0-1 pass to the outputs ("CopyOnBypass" on) or the outputs go silent, at the block boundary or with a 50 ms linear
// crossfade ("CrossfadeOnBypass"). "FadeOnModuleChange" turns a change of alternative into a 25 ms fade-out of the
// running one, a switch with a soft reset and a 25 ms fade-in of the new one.
//
// Inputs: NIn inputs are shared by all alternatives; an alternative that declares k > NIn inputs owns k - NIn further
// inputs, which follow those of the alternatives before it. The variant declares NIn + sum(max(0, k - NIn)) inputs and
// NOut outputs. Parameter ids: the alternatives' ids in template order, then the five variant parameters, then what a
// derived variant adds with AddParameters.
//
// A variant that needs a different input table or extra work per block derives from this template, overrides
// UpdateParameters and Process, prepares its block and calls the template's operation.
template <uint32_t NIn, uint32_t NOut, typename... Alternatives>
class ModuleVariant : public dsp::ModuleContainer<Alternatives...>
{
public:
    using Base = dsp::ModuleContainer<Alternatives...>;
    static constexpr uint32_t kNumAlternatives = sizeof...(Alternatives);

    enum EVariantParam : uint32_t
    {
        eModuleType = 0,
        eBypass,
        eCopyOnBypass,
        eCrossfadeOnBypass,
        eFadeOnModuleChange,
        eVariantParamCount
    };

    static constexpr float kBypassRampTime = 0.05f;
    static constexpr float kFadeTime = 0.025f;

    // Alternatives built by their default constructors.
    explicit ModuleVariant(std::string name) requires(std::default_initializable<Alternatives>&&...)
        : Base(std::move(name), NIn, NOut, MakeVariantParameters())
    {
        SetUpInputs();
    }

    // Alternatives built from one tuple of constructor arguments each, in template order.
    template <typename... AltArgs>
    requires(sizeof...(AltArgs) == kNumAlternatives) ModuleVariant(std::string name, AltArgs&&... altArgs)
        : Base(std::move(name), NIn, NOut, MakeVariantParameters(), std::forward<AltArgs>(altArgs)...)
    {
        SetUpInputs();
    }

    ~ModuleVariant() override = default;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mBypassRamp.SetSampleRate(sampleRate);
        mFadeRamp.SetSampleRate(sampleRate);
        mBypassRamp.SetValue(0.0f);
        mFadeRamp.SetValue(1.0f);
        mRunning = ModuleTypeIndex();
        mMaxBlockSize = maxBlockSize;
        mRampCapacity = (maxBlockSize + 3u) & ~3u;
        mRampBuffer = dsp::platform::MakeAlignedArray<float>(2 * static_cast<size_t>(mRampCapacity));
    }

    void DoReset(bool) override
    {
        const float bypassLevel = IsOn(eCrossfadeOnBypass) && !IsOn(eBypass) ? 1.0f : 0.0f;
        mBypassRamp.SetValue(bypassLevel);
        mFadeRamp.SetValue(1.0f);
        mRunning = ModuleTypeIndex();
    }

    // Resets only the running alternative (after the selection rule), then the variant itself.
    void Reset(bool hard) override
    {
        ApplySelectionRule();
        ResetAlternative(mRunning, hard);
        DoReset(hard);
        this->mResetPending = true;
        if (hard)
        {
            this->mHardResetPending = true;
            std::fill(this->mParamChanged.begin(), this->mParamChanged.end(), static_cast<uint8_t>(1));
            this->mParamsDirty = true;
        }
    }

    // Selection, bypass and fade bookkeeping; the running alternative's own update runs inside Process.
    bool UpdateParameters(const dsp::ModuleBlock&) override
    {
        const bool fadeOn = IsOn(eFadeOnModuleChange);
        if (Changed(eFadeOnModuleChange) && !fadeOn)
        {
            mFadeRamp.SetValue(1.0f);
            mRunning = ModuleTypeIndex();
        }
        const bool typeChanged = Changed(eModuleType);
        const bool bypassChanged = Changed(eBypass);
        const bool bypassOn = IsOn(eBypass);
        if (typeChanged || (bypassChanged && !bypassOn))
        {
            const uint32_t previous = mRunning;
            const uint32_t selected = ModuleTypeIndex();
            if (typeChanged && selected != previous)
            {
                if (fadeOn)
                {
                    mFadeRamp.SetTarget(0.0f);
                }
                else
                {
                    mRunning = selected;
                    mFadeRamp.SetTarget(1.0f);
                }
            }
            if ((!this->mResetPending || selected != previous) && !(fadeOn && selected != previous))
            {
                ResetAlternative(selected, false);
            }
        }
        if (IsOn(eCrossfadeOnBypass) && bypassChanged)
        {
            mBypassRamp.SetTarget(bypassOn ? 0.0f : 1.0f);
        }
        else if (Changed(eCrossfadeOnBypass) && !IsOn(eCrossfadeOnBypass))
        {
            mBypassRamp.SetValue(0.0f);
        }
        return true;
    }

    bool Process(const dsp::ModuleBlock& block) override
    {
        if (block.mNumInputs < this->mNumInputs || block.mInputs == nullptr)
        {
            return false;
        }
        const bool bypassOn = IsOn(eBypass);
        const bool copyOn = IsOn(eCopyOnBypass);
        const bool crossfadeOn = IsOn(eCrossfadeOnBypass);
        const bool rampMoving = !mBypassRamp.IsSettled();
        if (crossfadeOn && rampMoving)
        {
            ApplySelectionRule();
            RunRunningAlternative(block);
        }
        if (!bypassOn && !rampMoving)
        {
            ApplySelectionRule();
            return RunRunningAlternative(block);
        }
        ApplyBypass(block, copyOn, rampMoving);
        return true;
    }

    // The alternative that runs (it lags "ModuleType" during a module-change fade).
    uint32_t GetRunningAlternative() const noexcept { return mRunning; }
    const dsp::SmootherSRL& GetBypassRamp() const noexcept { return mBypassRamp; }
    const dsp::SmootherSRL& GetFadeRamp() const noexcept { return mFadeRamp; }
    // First input of alternative i's own inputs (those past the NIn shared ones).
    uint32_t GetAlternativeInputStart(uint32_t i) const noexcept { return mOwnInputStart[i]; }
    // The container id of own variant parameter `p`.
    uint32_t GetVariantParameterId(EVariantParam p) const noexcept { return this->GetNumChildParameters() + p; }

protected:
    // "ModuleType" as an unsigned index, truncated toward zero (values below 0 select nothing).
    uint32_t ModuleTypeIndex() noexcept
    {
        const float value = this->GetOwnParameter(eModuleType).GetPlainValue();
        if (!(value >= 0.0f) || value >= 4294967040.0f)
        {
            return 0xFFFFFFFFu;
        }
        return static_cast<uint32_t>(value);
    }

    bool IsOn(EVariantParam p) noexcept { return this->GetOwnParameter(p).GetPlainValue() > 0.5f; }
    bool Changed(EVariantParam p) const noexcept { return this->IsOwnParameterChanged(p); }

    // Keeps the running alternative during a module-change fade, otherwise follows "ModuleType".
    void ApplySelectionRule() noexcept
    {
        const uint32_t selected = ModuleTypeIndex();
        if (selected != mRunning && !IsOn(eFadeOnModuleChange))
        {
            mRunning = selected;
        }
    }

    // Reset of one alternative with its flags (a container alternative through its own Reset); nothing for an index
    // past the alternatives.
    void ResetAlternative(uint32_t index, bool hard)
    {
        VisitAlternative(index, [&](dsp::Module& alternative, uint32_t) { alternative.Reset(hard); });
    }

    // Runs the running alternative as a child on its own input table, then the module-change fade. Returns the
    // alternative's answer, false when it did not run.
    bool RunRunningAlternative(const dsp::ModuleBlock& block)
    {
        bool result = false;
        VisitAlternative(mRunning,
                         [&](dsp::Module& alternative, uint32_t index)
                         {
                             const uint32_t k = alternative.GetNumInputs();
                             const uint32_t shared = std::min(NIn, k);
                             for (uint32_t i = 0; i < k; ++i)
                             {
                                 const uint32_t source = i < shared ? i : mOwnInputStart[index] + (i - shared);
                                 mInputTable[i] = source < block.mNumInputs ? block.mInputs[source] : nullptr;
                             }
                             const dsp::ModuleBlock sub =
                                 block.ForChild(mInputTable.data(), k, block.mOutputs, block.mNumOutputs);
                             if (alternative.UpdateParameters(sub) && k <= alternative.GetNumInputs() &&
                                 block.mNumOutputs <= alternative.GetNumOutputs())
                             {
                                 result = alternative.Process(sub);
                                 alternative.ClearResetFlags();
                                 alternative.SetAllParametersChanged(false);
                             }
                         });
        if (mRunning >= kNumAlternatives)
        {
            return false;
        }
        if (IsOn(eFadeOnModuleChange) && !mFadeRamp.IsSettled() && mRampBuffer != nullptr)
        {
            const uint32_t frames = std::min(block.mNumFrames, mRampCapacity);
            float* ramp = mRampBuffer.get() + mRampCapacity;
            mFadeRamp.ProcessBlock(ramp, frames);
            for (uint32_t c = 0; c < 2; ++c)
            {
                if (float* out = Output(block, c))
                {
                    for (uint32_t n = 0; n < frames; ++n)
                    {
                        out[n] *= ramp[n];
                    }
                }
            }
            if (mFadeRamp.GetCurrent() == 0.0f && mFadeRamp.GetTarget() == 0.0f)
            {
                mRunning = ModuleTypeIndex();
                ResetAlternative(mRunning, false);
                mFadeRamp.SetTarget(1.0f);
            }
        }
        return result;
    }

    // The bypass law on outputs 0 and 1.
    void ApplyBypass(const dsp::ModuleBlock& block, bool copyOn, bool rampMoving)
    {
        const uint32_t frames = mRampBuffer != nullptr ? std::min(block.mNumFrames, mRampCapacity) : 0;
        float* ramp = mRampBuffer.get();
        if (rampMoving && ramp != nullptr)
        {
            mBypassRamp.ProcessBlock(ramp, frames);
        }
        const float g = mBypassRamp.GetCurrent();
        for (uint32_t c = 0; c < 2; ++c)
        {
            float* y = Output(block, c);
            const float* x = c < block.mNumInputs ? block.mInputs[c] : nullptr;
            if (y == nullptr)
            {
                continue;
            }
            if (rampMoving)
            {
                if (ramp == nullptr)
                {
                    continue;
                }
                for (uint32_t n = 0; n < frames; ++n)
                {
                    y[n] = copyOn && x != nullptr ? x[n] + ramp[n] * (y[n] - x[n]) : ramp[n] * y[n];
                }
            }
            else if (g == 0.0f)
            {
                if (copyOn && x != nullptr)
                {
                    if (x != y)
                    {
                        dsp::platform::VectorCopy(y, x, block.mNumFrames);
                    }
                }
                else
                {
                    dsp::platform::VectorZero(y, block.mNumFrames);
                }
            }
            else if (g != 1.0f)
            {
                for (uint32_t n = 0; n < frames; ++n)
                {
                    y[n] = copyOn && x != nullptr ? g * y[n] + (1.0f - g) * x[n] : g * y[n];
                }
            }
        }
    }

    static float* Output(const dsp::ModuleBlock& block, uint32_t channel) noexcept
    {
        return block.mOutputs != nullptr && channel < block.mNumOutputs ? block.mOutputs[channel] : nullptr;
    }

    // Calls f(alternative, index) for alternative `index`; nothing for an index past the alternatives.
    template <typename F>
    void VisitAlternative(uint32_t index, F&& f)
    {
        VisitAlternativeImpl(index, f, std::index_sequence_for<Alternatives...>{});
    }

private:
    static std::vector<dsp::ModuleParam> MakeVariantParameters()
    {
        std::vector<dsp::ModuleParam> params;
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("ModuleType", kNumAlternatives, 0.0f, 1.0f));
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("Bypass", 2, 0.0f, 1.0f));
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("CopyOnBypass", 2, 0.0f, 1.0f));
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("CrossfadeOnBypass", 2, 0.0f, 1.0f));
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("FadeOnModuleChange", 2, 0.0f, 1.0f));
        return params;
    }

    // Declared input count and the start of each alternative's own inputs.
    void SetUpInputs()
    {
        uint32_t next = NIn;
        uint32_t widest = NIn;
        uint32_t index = 0;
        this->ForEachChild(
            [&](dsp::Module& alternative)
            {
                const uint32_t k = alternative.GetNumInputs();
                mOwnInputStart[index++] = next;
                next += k > NIn ? k - NIn : 0;
                widest = std::max(widest, k);
            });
        this->mNumInputs = next;
        this->mNumOutputs = NOut;
        mInputTable.assign(widest, nullptr);
    }

    template <typename F, size_t... I>
    void VisitAlternativeImpl(uint32_t index, F& f, std::index_sequence<I...>)
    {
        ((index == I ? (f(this->template GetChild<I>(), static_cast<uint32_t>(I)), true) : false) || ...);
    }

    uint32_t mRunning = 0;
    dsp::SmootherSRL mBypassRamp{kBypassRampTime, 1, 1.0f};
    dsp::SmootherSRL mFadeRamp{kFadeTime, 1, 1.0f};
    uint32_t mMaxBlockSize = 0;
    uint32_t mRampCapacity = 0;
    // The bypass ramp (first half) and the fade ramp (second half).
    dsp::platform::AlignedArray<float> mRampBuffer;
    std::array<uint32_t, kNumAlternatives> mOwnInputStart{};
    // The running alternative's input table, sized for the widest alternative.
    std::vector<float*> mInputTable;
};

} // namespace Quorvel::engine
