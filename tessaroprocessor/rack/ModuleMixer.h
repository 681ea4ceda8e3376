#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <boost/container/static_vector.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::engine
{

// The policy tag of the plain mixer.
struct DefaultModuleMixerPolicy
{
};

// A channel list handed to a slot: a count and the first of `mCount` channel pointers.
struct SChannelList
{
    uint32_t mCount = 0;
    float* const* mChannels = nullptr;
};

// The routing frame of an effects rack: P slots (the children) standing at P routing positions, a routing matrix held
// in parameters, smoothed gains and a processing order (which slot stands at each position).
//
// Per block: the output is the dry path (input x "Mixer_DryLevel") plus, position after position, each active
// position's slot output x its output gain. A position's input is the mixer input x its input level x input trim plus
// the sends of earlier positions (unsmoothed gains read from the parameters); its slot runs with its on/off crossfade
// and its output is scaled by the slot's output trim x internal trim. Only forward sends exist: "Feedback" parameters
// are never read. A position runs only while it is connected (input level, output gain or a send in or out); a
// position that becomes connected resets its slot first.
//
// Own parameters (P positions/slots, n = 1..P), in id order after the slots' ids:
//   "Mixer_OffOn"n, "Mixer_InputLevel"n, "Mixer_DryLevel", for each i: "Mixer_Module"i"_To_Module"j"_Feedforward"
//   (i < j) or "_Feedback" (i >= j) for j = 1..P then "Mixer_Module"i"_To_Output", "Mixer_InputTrimDB"n,
//   "Mixer_Module"n"_To_Output_TrimDB", "Mixer_InternalTrimDB"n; then the list handed to the constructor.
// The constructor leaves the serial chain: input into position 1, each position into the next, the last to the
// output, every slot on, trims 0 dB, dry level 0.
//
// The slots must be constructible from the tuples handed in; the outputs of a block must not be its inputs.
template <typename Policy, typename... Slots>
class ModuleMixer : public dsp::ModuleContainer<Slots...>
{
public:
    using Container = dsp::ModuleContainer<Slots...>;
    using ModuleParam = dsp::ModuleParam;
    static constexpr uint32_t kNumSlots = static_cast<uint32_t>(sizeof...(Slots));
    static constexpr uint32_t P = kNumSlots;
    static constexpr uint32_t kNumMixerParams = P * P + 6 * P + 1;
    static constexpr float kDbToLog2 = 0.166096404f;
    static constexpr float kSmoothingTime = 0.01f;
    static constexpr uint32_t kDefaultBlockSize = 44;
    static constexpr float kDefaultSampleRate = 44100.0f;

    // Own indices of the mixer's parameters (0-based positions and slots).
    static constexpr uint32_t OffOnIndex(uint32_t s) noexcept { return s; }
    static constexpr uint32_t InputLevelIndex(uint32_t p) noexcept { return P + p; }
    static constexpr uint32_t DryLevelIndex() noexcept { return 2 * P; }
    static constexpr uint32_t SendIndex(uint32_t from, uint32_t to) noexcept { return 2 * P + 1 + (P + 1) * from + to; }
    static constexpr uint32_t ToOutputIndex(uint32_t p) noexcept { return SendIndex(p, P); }
    static constexpr uint32_t InputTrimIndex(uint32_t p) noexcept { return 2 * P + 1 + P * (P + 1) + p; }
    static constexpr uint32_t OutputTrimIndex(uint32_t s) noexcept { return InputTrimIndex(P) + s; }
    static constexpr uint32_t InternalTrimIndex(uint32_t s) noexcept { return OutputTrimIndex(P) + s; }

    static float DbToGain(float db) noexcept { return std::exp2(db * kDbToLog2); }

    // `extraParams` follow the mixer's parameters; one tuple of constructor arguments per slot.
    template <typename... SlotArgs>
    requires(sizeof...(SlotArgs) == P)
        ModuleMixer(std::string name, uint32_t numInputs, std::vector<ModuleParam> extraParams, SlotArgs&&... slotArgs)
        : Container(std::move(name), numInputs, 2, MakeMixerParameters(), std::forward<SlotArgs>(slotArgs)...)
    {
        this->AddParameters(std::move(extraParams));
        SetSerialDefaults();
        uint32_t widest = 0;
        uint32_t s = 0;
        this->ForEachChild(
            [&](dsp::Module& slot)
            {
                mSlotInputTables[s++].assign(slot.GetNumInputs(), nullptr);
                widest = std::max(widest, slot.GetNumInputs());
            });
        mScratchList.reserve(widest);
        for (uint32_t p = 0; p < P; ++p)
        {
            mOrder[p] = static_cast<uint8_t>(p);
        }
        mActive.fill(true);
        ForEachSmoother([](dsp::SmootherInterpLPF& smoother) { smoother.mTime = static_cast<double>(kSmoothingTime); });
    }

    ~ModuleMixer() override = default;

    // A change of a send or output gain's normalized value raises the routing-changed flag; then the container's rule.
    bool SetParameterNormalized(uint32_t id, float value) override
    {
        const uint32_t first = this->GetNumChildParameters();
        if (id >= first)
        {
            const uint32_t own = id - first;
            if (own >= SendIndex(0, 0) && own <= ToOutputIndex(P - 1) &&
                this->GetOwnParameter(own).GetNormalizedValue() != value)
            {
                mRoutingChanged = true;
            }
        }
        return Container::SetParameterNormalized(id, value);
    }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mBlockSize = maxBlockSize;
        mSampleRate = sampleRate;
        mPadded = (maxBlockSize + 3u) & ~3u;
        mArena.reset();
        mArena = dsp::platform::MakeAlignedArray<float>(static_cast<size_t>(6 * P + 4) * mPadded);
        float* next = mArena.get();
        auto carve = [&]() -> float*
        {
            float* buffer = next;
            if (next != nullptr)
            {
                next += mPadded;
            }
            return buffer;
        };
        for (auto& pair : mModuleInputs)
        {
            pair = {carve(), carve()};
        }
        for (auto& pair : mModuleOutputs)
        {
            pair = {carve(), carve()};
        }
        mDryRamp = carve();
        for (float*& ramp : mToOutputRamps)
        {
            ramp = carve();
        }
        for (float*& ramp : mInputLevelRamps)
        {
            ramp = carve();
        }
        mOutputTrimRamp = carve();
        mInternalTrimRamp = carve();
        mOnOffRamp = carve();
        ForEachSmoother(
            [&](dsp::SmootherInterpLPF& smoother)
            {
                smoother.SetSampleRate(static_cast<double>(sampleRate));
                smoother.SetInterpolationSteps(maxBlockSize);
            });
        for (auto& smoother : mInternalTrim)
        {
            smoother.SetValue(1.0f);
        }
    }

    // Clears the position inputs, settles every gain at its parameter's value and rebuilds the routing.
    void DoReset(bool) override
    {
        ClearModuleInputs(mBlockSize);
        mDry.SetValue(Plain(DryLevelIndex()));
        for (uint32_t n = 0; n < P; ++n)
        {
            mInputLevel[n].SetValue(InputGainTarget(n));
            mToOutput[n].SetValue(Plain(ToOutputIndex(n)));
            mOutputTrim[n].SetValue(DbToGain(Plain(OutputTrimIndex(n))));
            mInternalTrim[n].SetValue(DbToGain(Plain(InternalTrimIndex(n))));
            mOnOff[n].SetValue(OnOffTarget(n));
        }
        RebuildRouting();
    }

    bool UpdateParameters(const dsp::ModuleBlock&) override
    {
        if (this->AreParametersDirty())
        {
            ApplyRouting();
        }
        return true;
    }

    bool Process(const dsp::ModuleBlock& block) override
    {
        if (mRoutingChanged)
        {
            RebuildRouting();
        }
        const uint32_t frames = std::min(block.mNumFrames, mPadded);
        float* out[2] = {Channel(block.mOutputs, block.mNumOutputs, 0), Channel(block.mOutputs, block.mNumOutputs, 1)};
        const float* in[2] = {Channel(block.mInputs, block.mNumInputs, 0), Channel(block.mInputs, block.mNumInputs, 1)};
        for (float* channel : out)
        {
            if (channel != nullptr)
            {
                dsp::platform::VectorZero(channel, frames);
            }
        }
        if (frames == 0 || mArena == nullptr)
        {
            return true;
        }
        AddWithGain(out, in, mDry, mDryRamp, frames);
        for (uint32_t k = 0; k < P; ++k)
        {
            ProcessModule(k, block, frames, in, out);
        }
        return true;
    }

    // Rebuilds the forward routing lists and the active flags; resets the slots of positions that became active.
    void RebuildRouting()
    {
        for (auto& list : mForwardLists)
        {
            list.clear();
        }
        for (uint32_t i = 0; i + 1 < P; ++i)
        {
            for (uint32_t j = i + 1; j < P; ++j)
            {
                if (Plain(SendIndex(i, j)) != 0.0f)
                {
                    mForwardLists[i].push_back(static_cast<uint8_t>(j));
                }
            }
        }
        mRoutingChanged = false;
        const std::array<bool, P> wasActive = mActive;
        mActive.fill(false);
        for (uint32_t i = 0; i < P; ++i)
        {
            if (Plain(InputLevelIndex(i)) != 0.0f || Plain(ToOutputIndex(i)) != 0.0f)
            {
                mActive[i] = true;
            }
            for (const uint8_t d : mForwardLists[i])
            {
                mActive[i] = true;
                mActive[d] = true;
            }
        }
        for (uint32_t i = 0; i < P; ++i)
        {
            if (!wasActive[i] && mActive[i])
            {
                ResetSlot(mOrder[i]);
            }
        }
    }

    // Moves the changed parameters (all of them during a hard reset) into the gain smoothers' targets.
    void ApplyRouting()
    {
        if (this->IsOwnParameterChanged(DryLevelIndex()))
        {
            mDry.SetTarget(Plain(DryLevelIndex()));
        }
        for (uint32_t n = 0; n < P; ++n)
        {
            if (this->IsOwnParameterChanged(ToOutputIndex(n)))
            {
                mToOutput[n].SetTarget(Plain(ToOutputIndex(n)));
            }
            if (this->IsOwnParameterChanged(OutputTrimIndex(n)))
            {
                mOutputTrim[n].SetTarget(DbToGain(Plain(OutputTrimIndex(n))));
            }
            if (this->IsOwnParameterChanged(InternalTrimIndex(n)))
            {
                mInternalTrim[n].SetTarget(DbToGain(Plain(InternalTrimIndex(n))));
            }
            if (this->IsOwnParameterChanged(InputLevelIndex(n)) || this->IsOwnParameterChanged(InputTrimIndex(n)))
            {
                mInputLevel[n].SetTarget(InputGainTarget(n));
            }
            if (this->IsOwnParameterChanged(OffOnIndex(n)))
            {
                mOnOff[n].SetTarget(OnOffTarget(n));
            }
        }
    }

    // Takes the first min(count, P) slot indices as the processing order; a repeated index anywhere in the given
    // list makes the order the identity instead. Indices are not checked against P here (the runner ignores them).
    virtual void SetProcessingOrder(uint32_t count, const uint8_t* order)
    {
        const uint32_t n = std::min(count, P);
        if (order == nullptr)
        {
            return;
        }
        for (uint32_t i = 0; i + 1 < n; ++i)
        {
            for (uint32_t j = i + 1; j < count; ++j)
            {
                if (order[i] == order[j])
                {
                    for (uint32_t p = 0; p < P; ++p)
                    {
                        mOrder[p] = static_cast<uint8_t>(p);
                    }
                    return;
                }
            }
        }
        std::copy(order, order + n, mOrder.begin());
    }

    // The extra input channels of slot s; none for a plain mixer.
    virtual SChannelList GetSlotExtraInputs(uint32_t) { return {}; }

    // ---- Queries ---------------------------------------------------------------------------------------------------

    uint8_t GetProcessingOrder(uint32_t position) const noexcept { return position < P ? mOrder[position] : 0; }
    bool IsPositionActive(uint32_t position) const noexcept { return position < P && mActive[position]; }
    bool IsRoutingChanged() const noexcept { return mRoutingChanged; }
    const boost::container::static_vector<uint8_t, P>& GetForwardList(uint32_t position) const
    {
        return mForwardLists[position < P ? position : 0];
    }
    uint32_t GetConfiguredBlockSize() const noexcept { return mBlockSize; }
    float GetSampleRate() const noexcept { return mSampleRate; }
    // Floats in each work buffer (the block size rounded up to a multiple of 4).
    uint32_t GetPaddedBlockSize() const noexcept { return mPadded; }
    const dsp::SmootherInterpLPF& GetDrySmoother() const noexcept { return mDry; }
    const dsp::SmootherInterpLPF& GetInputLevelSmoother(uint32_t p) const { return mInputLevel[p]; }
    const dsp::SmootherInterpLPF& GetToOutputSmoother(uint32_t p) const { return mToOutput[p]; }
    const dsp::SmootherInterpLPF& GetOutputTrimSmoother(uint32_t s) const { return mOutputTrim[s]; }
    const dsp::SmootherInterpLPF& GetInternalTrimSmoother(uint32_t s) const { return mInternalTrim[s]; }
    const dsp::SmootherInterpLPF& GetOnOffSmoother(uint32_t s) const { return mOnOff[s]; }
    // Container id of own parameter `ownIndex`.
    uint32_t GetOwnId(uint32_t ownIndex) const noexcept { return this->GetNumChildParameters() + ownIndex; }

protected:
    // Calls f(slot) for slot s; nothing for s >= P.
    template <typename F>
    void VisitSlot(uint32_t s, F&& f)
    {
        VisitSlotImpl(s, f, std::index_sequence_for<Slots...>{});
    }

    void ResetSlot(uint32_t s)
    {
        VisitSlot(s, [](dsp::Module& slot) { slot.Reset(false); });
    }

    bool RunSlot(uint32_t s, const dsp::ModuleBlock& record)
    {
        bool ran = false;
        VisitSlot(s, [&](dsp::Module& slot) { ran = dsp::RunModuleBlock(slot, record); });
        return ran;
    }

    float Plain(uint32_t ownIndex) noexcept { return this->GetOwnParameter(ownIndex).GetPlainValue(); }

    std::array<uint8_t, P> mOrder{};

private:
    using ChannelPair = std::array<float*, 2>;

    static std::vector<ModuleParam> MakeMixerParameters()
    {
        const auto number = [](uint32_t n) { return std::to_string(n); };
        std::vector<ModuleParam> params;
        params.reserve(kNumMixerParams);
        for (uint32_t n = 1; n <= P; ++n)
        {
            params.push_back(ModuleParam::ModuleParamDiscrete("Mixer_OffOn" + number(n), 2, 0.0f, 1.0f));
        }
        for (uint32_t n = 1; n <= P; ++n)
        {
            params.emplace_back("Mixer_InputLevel" + number(n));
        }
        params.emplace_back("Mixer_DryLevel");
        for (uint32_t i = 1; i <= P; ++i)
        {
            for (uint32_t j = 1; j <= P; ++j)
            {
                params.emplace_back("Mixer_Module" + number(i) + "_To_Module" + number(j) +
                                    (i < j ? "_Feedforward" : "_Feedback"));
            }
            params.emplace_back("Mixer_Module" + number(i) + "_To_Output");
        }
        for (uint32_t n = 1; n <= P; ++n)
        {
            params.push_back(
                ModuleParam::ModuleParamMapped("Mixer_InputTrimDB" + number(n), 4, false, -80.0f, 24.0f, -3.0f, 0.5f));
        }
        for (uint32_t n = 1; n <= P; ++n)
        {
            params.push_back(ModuleParam::ModuleParamMapped("Mixer_Module" + number(n) + "_To_Output_TrimDB", 4, false,
                                                            -80.0f, 24.0f, -3.0f, 0.5f));
        }
        for (uint32_t n = 1; n <= P; ++n)
        {
            params.push_back(ModuleParam::ModuleParamMapped("Mixer_InternalTrimDB" + number(n), 1, false, -80.0f, 24.0f,
                                                            0.0f, 0.5f));
        }
        return params;
    }

    void SetSerialDefaults()
    {
        for (uint32_t n = 0; n < P; ++n)
        {
            this->GetOwnParameter(OffOnIndex(n)).SetPlainValue(1.0f);
            this->GetOwnParameter(InputTrimIndex(n)).SetPlainValue(0.0f);
            this->GetOwnParameter(OutputTrimIndex(n)).SetPlainValue(0.0f);
            this->GetOwnParameter(InternalTrimIndex(n)).SetPlainValue(0.0f);
            if (n + 1 < P)
            {
                this->GetOwnParameter(SendIndex(n, n + 1)).SetNormalizedValue(1.0f);
            }
        }
        this->GetOwnParameter(InputLevelIndex(0)).SetNormalizedValue(1.0f);
        this->GetOwnParameter(ToOutputIndex(P - 1)).SetNormalizedValue(1.0f);
    }

    template <typename F>
    void ForEachSmoother(F&& f)
    {
        f(mDry);
        for (auto* bank : {&mInputLevel, &mToOutput, &mOutputTrim, &mInternalTrim, &mOnOff})
        {
            for (auto& smoother : *bank)
            {
                f(smoother);
            }
        }
    }

    float InputGainTarget(uint32_t n) noexcept
    {
        return Plain(InputLevelIndex(n)) * DbToGain(Plain(InputTrimIndex(n)));
    }
    float OnOffTarget(uint32_t n) noexcept { return Plain(OffOnIndex(n)) > 0.5f ? 1.0f : 0.0f; }

    template <typename Pointer>
    static Pointer Channel(Pointer* list, uint32_t count, uint32_t c) noexcept
    {
        return list != nullptr && c < count ? list[c] : nullptr;
    }

    void ClearModuleInputs(uint32_t frames)
    {
        if (mArena == nullptr)
        {
            return;
        }
        for (const ChannelPair& pair : mModuleInputs)
        {
            dsp::platform::VectorZero(pair[0], std::min(frames, mPadded));
            dsp::platform::VectorZero(pair[1], std::min(frames, mPadded));
        }
    }

    // dst += src x gain on both channels (nothing while the gain is settled at 0).
    static void AddWithGain(float* const* dst, const float* const* src, dsp::SmootherInterpLPF& smoother, float* ramp,
                            uint32_t frames)
    {
        const uint32_t n4 = frames & ~3u;
        if (smoother.IsSettled())
        {
            const float v = static_cast<float>(smoother.GetCurrent());
            if (v == 0.0f)
            {
                return;
            }
            for (uint32_t c = 0; c < 2; ++c)
            {
                if (dst[c] == nullptr || src[c] == nullptr)
                {
                    continue;
                }
                for (uint32_t i = 0; i < n4; ++i)
                {
                    dst[c][i] += src[c][i] * v;
                }
            }
            return;
        }
        smoother.ProcessBlock(ramp, frames);
        for (uint32_t c = 0; c < 2; ++c)
        {
            if (dst[c] == nullptr || src[c] == nullptr)
            {
                continue;
            }
            for (uint32_t i = 0; i < n4; ++i)
            {
                dst[c][i] += src[c][i] * ramp[i];
            }
        }
    }

    void ProcessModule(uint32_t k, const dsp::ModuleBlock& block, uint32_t frames, const float* const* in,
                       float* const* out)
    {
        if (!mActive[k])
        {
            return;
        }
        const uint32_t s = mOrder[k];
        ChannelPair& moduleIn = mModuleInputs[k];
        ChannelPair& moduleOut = mModuleOutputs[k];
        AddWithGain(moduleIn.data(), in, mInputLevel[k], mInputLevelRamps[k], frames);

        float* pairInputs[2] = {moduleIn[0], moduleIn[1]};
        float** inputs = pairInputs;
        uint32_t numInputs = 2;
        const SChannelList extra = s < P ? GetSlotExtraInputs(s) : SChannelList{};
        if (extra.mCount > 2 && extra.mChannels != nullptr)
        {
            const uint32_t count = std::min<uint32_t>(extra.mCount, static_cast<uint32_t>(mScratchList.capacity()));
            mScratchList.clear();
            mScratchList.push_back(moduleIn[0]);
            mScratchList.push_back(moduleIn[1]);
            for (uint32_t c = 2; c < count; ++c)
            {
                mScratchList.push_back(extra.mChannels[c]);
            }
            inputs = mScratchList.data();
            numInputs = count;
        }
        const dsp::ModuleBlock record = block.ForChild(inputs, numInputs, moduleOut.data(), 2);
        if (s < P)
        {
            ProcessSlot(s, record, frames);
            ApplyTrims(s, moduleOut, frames);
        }
        dsp::platform::VectorZero(moduleIn[0], frames);
        dsp::platform::VectorZero(moduleIn[1], frames);

        const uint32_t n4 = frames & ~3u;
        for (const uint8_t d : mForwardLists[k])
        {
            const float g = Plain(SendIndex(k, d));
            for (uint32_t c = 0; c < 2; ++c)
            {
                float* target = mModuleInputs[d][c];
                const float* source = moduleOut[c];
                if (g == 1.0f)
                {
                    for (uint32_t i = 0; i < n4; ++i)
                    {
                        target[i] += source[i];
                    }
                }
                else
                {
                    for (uint32_t i = 0; i < n4; ++i)
                    {
                        target[i] += source[i] * g;
                    }
                }
            }
        }
        const float* slotOut[2] = {moduleOut[0], moduleOut[1]};
        AddWithGain(out, slotOut, mToOutput[k], mToOutputRamps[k], frames);
    }

    void ProcessSlot(uint32_t s, const dsp::ModuleBlock& record, uint32_t frames)
    {
        std::vector<float*>& table = mSlotInputTables[s];
        dsp::ModuleBlock slotRecord = record;
        const uint32_t length = static_cast<uint32_t>(table.size());
        if (record.mNumInputs != length)
        {
            const uint32_t copied = std::min(length, record.mNumInputs);
            std::copy(record.mInputs, record.mInputs + copied, table.begin());
            slotRecord.mInputs = table.data();
            slotRecord.mNumInputs = length;
        }
        dsp::SmootherInterpLPF& onOff = mOnOff[s];
        const double target = onOff.GetTarget();
        const float* in[2] = {slotRecord.mInputs[0], slotRecord.mInputs[1]};
        float* out[2] = {record.mOutputs[0], record.mOutputs[1]};
        if (onOff.IsSettled())
        {
            if (target == 0.0)
            {
                for (uint32_t c = 0; c < 2; ++c)
                {
                    CopyOrClear(out[c], in[c], frames);
                }
                return;
            }
            RunSlot(s, slotRecord);
            return;
        }
        RunSlot(s, slotRecord);
        onOff.ProcessBlock(mOnOffRamp, mBlockSize);
        const uint32_t n4 = frames & ~3u;
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < n4; ++i)
            {
                const float r = mOnOffRamp[i];
                const float dry = in[c] != nullptr ? in[c][i] : 0.0f;
                out[c][i] = out[c][i] * r + dry * (1.0f - r);
            }
        }
        if (target == 0.0 && onOff.IsSettled())
        {
            ResetSlot(s);
        }
    }

    static void CopyOrClear(float* out, const float* in, uint32_t frames)
    {
        if (in == nullptr)
        {
            dsp::platform::VectorZero(out, frames);
        }
        else if (in != out)
        {
            dsp::platform::VectorCopy(out, in, frames);
        }
    }

    void ApplyTrims(uint32_t s, ChannelPair& pair, uint32_t frames)
    {
        dsp::SmootherInterpLPF& outputTrim = mOutputTrim[s];
        dsp::SmootherInterpLPF& internalTrim = mInternalTrim[s];
        const uint32_t n4 = frames & ~3u;
        if (outputTrim.IsSettled() && internalTrim.IsSettled())
        {
            const float v = static_cast<float>(outputTrim.GetCurrent()) * static_cast<float>(internalTrim.GetCurrent());
            if (v == 1.0f)
            {
                return;
            }
            for (float* channel : pair)
            {
                if (v == 0.0f)
                {
                    dsp::platform::VectorZero(channel, frames);
                    continue;
                }
                for (uint32_t i = 0; i < n4; ++i)
                {
                    channel[i] *= v;
                }
            }
            return;
        }
        outputTrim.ProcessBlock(mOutputTrimRamp, frames);
        internalTrim.ProcessBlock(mInternalTrimRamp, frames);
        for (float* channel : pair)
        {
            for (uint32_t i = 0; i < n4; ++i)
            {
                channel[i] *= mOutputTrimRamp[i] * mInternalTrimRamp[i];
            }
        }
    }

    template <typename F, size_t... I>
    void VisitSlotImpl(uint32_t s, F& f, std::index_sequence<I...>)
    {
        ((s == I ? (f(this->template GetChild<I>()), true) : false) || ...);
    }

    dsp::platform::AlignedArray<float> mArena;
    std::array<ChannelPair, P> mModuleInputs{};
    std::array<ChannelPair, P> mModuleOutputs{};
    std::array<std::vector<float*>, P> mSlotInputTables;
    uint32_t mBlockSize = kDefaultBlockSize;
    uint32_t mPadded = 0;
    float mSampleRate = kDefaultSampleRate;
    dsp::SmootherInterpLPF mDry;
    float* mDryRamp = nullptr;
    std::array<dsp::SmootherInterpLPF, P> mInputLevel;
    std::array<float*, P> mInputLevelRamps{};
    std::array<dsp::SmootherInterpLPF, P> mToOutput;
    std::array<float*, P> mToOutputRamps{};
    std::array<dsp::SmootherInterpLPF, P> mOutputTrim;
    float* mOutputTrimRamp = nullptr;
    std::array<dsp::SmootherInterpLPF, P> mInternalTrim;
    float* mInternalTrimRamp = nullptr;
    std::array<dsp::SmootherInterpLPF, P> mOnOff;
    float* mOnOffRamp = nullptr;
    std::vector<float*> mScratchList;
    std::array<boost::container::static_vector<uint8_t, P>, P> mForwardLists;
    bool mRoutingChanged = true;
    std::array<bool, P> mActive{};
};

} // namespace Quorvel::engine
