#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/filters/FilterMath.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Composition templates that put filters and a dry/wet mix around another module:
// - FilterChain<N, true>: N multimode filters in series on one stereo pair;
// - WithFilters<M, N, true>: a module M with such a chain before it or after it ("FilterChainRouting");
// - WithDryWet<Child, DryIn, NCh, FirstOut>: a child mixed with its dry input under a smoothed "DryWet" amount.
namespace Quorvel::engine
{

// How a composition of filters around a module is built: one mode id per filter (each filter is restricted to that
// single mode), the wrapped module's name and the filters' names, in chain order.
template <uint32_t NFilters>
struct SFilterChainSetup
{
    std::array<int32_t, NFilters> mModes{};
    std::string mModuleName;
    std::array<std::string, NFilters> mFilterNames{};
};

namespace FilterChainDetail
{

// Runs a child for one block the way a container drives its children (UpdateParameters; Process only when that
// answers true and the block's counts fit the child's; then the child's reset flags cleared and
// SetAllParametersChanged(false)). Returns Process's answer, false when the child was skipped.
inline bool RunChild(dsp::Module& child, const dsp::ModuleBlock& block)
{
    if (!child.UpdateParameters(block))
    {
        return false;
    }
    if (block.mNumInputs > child.GetNumInputs() || block.mNumOutputs > child.GetNumOutputs())
    {
        return false;
    }
    const bool answer = child.Process(block);
    child.ClearResetFlags();
    child.SetAllParametersChanged(false);
    return answer;
}

inline float* Channel(float* const* table, uint32_t count, uint32_t index) noexcept
{
    return table != nullptr && index < count ? table[index] : nullptr;
}

template <typename Sequence>
struct FilterChainBaseOf;

template <size_t... I>
struct FilterChainBaseOf<std::index_sequence<I...>>
{
    template <size_t>
    using Filter = dsp::MultiModeFilter;
    using type = dsp::ModuleContainer<Filter<I>...>;
};

} // namespace FilterChainDetail

// N multimode filters in series on channels 0-1: the first filters inputs 0-1 into outputs 0-1, every further filter
// filters outputs 0-1 in place. Input 2 + i modulates the cutoff of filter i (its input 3). Parameter ids: the
// filters' ids in chain order (12 each), no own parameters. The answer of Process is the last filter's, false as soon
// as one filter is skipped or answers false (the later filters then do not run).
//
// Only the serial form exists.
template <uint32_t NFilters, bool Serial>
class FilterChain : public FilterChainDetail::FilterChainBaseOf<std::make_index_sequence<NFilters>>::type
{
    static_assert(Serial, "only the serial filter chain exists");
    static_assert(NFilters > 0);

public:
    using Base = typename FilterChainDetail::FilterChainBaseOf<std::make_index_sequence<NFilters>>::type;
    static constexpr uint32_t kNumInputs = 2 + NFilters;

    // The filters get their names, are restricted to their one mode each and are switched to stereo.
    FilterChain(std::string name, const std::array<std::string, NFilters>& filterNames,
                const std::array<int32_t, NFilters>& modes)
        : FilterChain(std::move(name), filterNames, modes, std::make_index_sequence<NFilters>{})
    {
    }

    ~FilterChain() override = default;

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }

    bool Process(const dsp::ModuleBlock& block) override
    {
        return ProcessFilters(block, std::make_index_sequence<NFilters>{});
    }

    // Filter i (chain order).
    template <size_t I>
    dsp::MultiModeFilter& GetFilter() noexcept
    {
        return this->template GetChild<I>();
    }

private:
    template <size_t... I>
    FilterChain(std::string name, const std::array<std::string, NFilters>& filterNames,
                const std::array<int32_t, NFilters>& modes, std::index_sequence<I...>)
        : Base(std::move(name), kNumInputs, 2, {}, std::make_tuple(filterNames[I])...)
    {
        (SetUpFilter(this->template GetChild<I>(), modes[I]), ...);
    }

    static void SetUpFilter(dsp::MultiModeFilter& filter, int32_t mode)
    {
        filter.SetModeList(std::vector<int32_t>{mode});
        filter.SetParameterNormalized(dsp::MultiModeFilter::eStereo, 1.0f);
    }

    template <size_t... I>
    bool ProcessFilters(const dsp::ModuleBlock& block, std::index_sequence<I...>)
    {
        bool answer = true;
        // Stops at the first filter that fails.
        ((answer = answer && RunFilter(this->template GetChild<I>(), block, I)), ...);
        return answer;
    }

    bool RunFilter(dsp::MultiModeFilter& filter, const dsp::ModuleBlock& block, size_t index)
    {
        using FilterChainDetail::Channel;
        float* const* source = index == 0 ? block.mInputs : block.mOutputs;
        const uint32_t sourceCount = index == 0 ? block.mNumInputs : block.mNumOutputs;
        mFilterInputs.fill(nullptr);
        mFilterInputs[dsp::MultiModeFilter::eInputLeft] = Channel(source, sourceCount, 0);
        mFilterInputs[dsp::MultiModeFilter::eInputRight] = Channel(source, sourceCount, 1);
        mFilterInputs[dsp::MultiModeFilter::eInputFreqMod] =
            Channel(block.mInputs, block.mNumInputs, 2 + static_cast<uint32_t>(index));
        mFilterOutputs[0] = Channel(block.mOutputs, block.mNumOutputs, 0);
        mFilterOutputs[1] = Channel(block.mOutputs, block.mNumOutputs, 1);
        const dsp::ModuleBlock sub =
            block.ForChild(mFilterInputs.data(), dsp::MultiModeFilter::eInputCount, mFilterOutputs.data(), 2);
        return FilterChainDetail::RunChild(filter, sub);
    }

    std::array<float*, dsp::MultiModeFilter::eInputCount> mFilterInputs{};
    std::array<float*, 2> mFilterOutputs{};
};

// A module M (its block: inputs 0 .. k-1, outputs 0-1; k its declared input count) and a FilterChain<N, Serial>
// around it. The block declares k + N inputs: the last N modulate the filters' cutoffs. "FilterChainRouting" 0 runs
// the filters first (on inputs 0-1) and then M on outputs 0-1 in place with the block's inputs 2 .. k-1 as its
// modulation inputs; any other value runs M first (on inputs 0 .. k-1) and then the filters on outputs 0-1 in place.
// The second stage runs only when the first answered true; the answer is the second stage's.
//
// Parameter ids: M's, then the chain's, then "FilterChainRouting".
template <typename M, uint32_t NFilters, bool Serial>
class WithFilters : public dsp::ModuleContainer<M, FilterChain<NFilters, Serial>>
{
public:
    using Base = dsp::ModuleContainer<M, FilterChain<NFilters, Serial>>;
    using Chain = FilterChain<NFilters, Serial>;

    enum EOwnParam : uint32_t
    {
        eFilterChainRouting = 0,
    };

    // M is built from the setup's module name, the chain (unnamed) from its filter names and modes.
    WithFilters(std::string name, const SFilterChainSetup<NFilters>& setup)
        : Base(std::move(name), 0, 2, MakeParameters(), std::make_tuple(setup.mModuleName),
               std::make_tuple(std::string(), setup.mFilterNames, setup.mModes))
    {
        this->mNumInputs = GetModule().GetNumInputs() + NFilters;
        mModuleInputs.assign(GetModule().GetNumInputs(), nullptr);
        mChainInputs.fill(nullptr);
    }

    ~WithFilters() override = default;

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }

    bool Process(const dsp::ModuleBlock& block) override
    {
        const float routing = this->GetOwnParameter(eFilterChainRouting).GetPlainValue();
        const bool filtersFirst = static_cast<int32_t>(routing) == 0;
        if (filtersFirst)
        {
            return RunChain(block, block.mInputs, block.mNumInputs) &&
                   RunModule(block, block.mOutputs, block.mNumOutputs);
        }
        return RunModule(block, block.mInputs, block.mNumInputs) && RunChain(block, block.mOutputs, block.mNumOutputs);
    }

    M& GetModule() noexcept { return this->template GetChild<0>(); }
    Chain& GetChain() noexcept { return this->template GetChild<1>(); }

private:
    static std::vector<dsp::ModuleParam> MakeParameters()
    {
        std::vector<dsp::ModuleParam> params;
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("FilterChainRouting", 2, 0.0f, 1.0f));
        return params;
    }

    // The chain on channels 0-1 of `audio` with the block's last N inputs as its cutoff modulations.
    bool RunChain(const dsp::ModuleBlock& block, float* const* audio, uint32_t audioCount)
    {
        using FilterChainDetail::Channel;
        mChainInputs[0] = Channel(audio, audioCount, 0);
        mChainInputs[1] = Channel(audio, audioCount, 1);
        for (uint32_t i = 0; i < NFilters; ++i)
        {
            const uint32_t source = block.mNumInputs >= NFilters ? block.mNumInputs - NFilters + i : block.mNumInputs;
            mChainInputs[2 + i] = Channel(block.mInputs, block.mNumInputs, source);
        }
        mOutputs[0] = Channel(block.mOutputs, block.mNumOutputs, 0);
        mOutputs[1] = Channel(block.mOutputs, block.mNumOutputs, 1);
        const dsp::ModuleBlock sub = block.ForChild(mChainInputs.data(), Chain::kNumInputs, mOutputs.data(), 2);
        return FilterChainDetail::RunChild(GetChain(), sub);
    }

    // M on channels 0-1 of `audio` with the block's inputs 2 .. k-1 as its further inputs.
    bool RunModule(const dsp::ModuleBlock& block, float* const* audio, uint32_t audioCount)
    {
        using FilterChainDetail::Channel;
        const uint32_t k = static_cast<uint32_t>(mModuleInputs.size());
        for (uint32_t i = 0; i < k; ++i)
        {
            mModuleInputs[i] = i < 2 ? Channel(audio, audioCount, i) : Channel(block.mInputs, block.mNumInputs, i);
        }
        mOutputs[0] = Channel(block.mOutputs, block.mNumOutputs, 0);
        mOutputs[1] = Channel(block.mOutputs, block.mNumOutputs, 1);
        const dsp::ModuleBlock sub = block.ForChild(mModuleInputs.data(), k, mOutputs.data(), 2);
        return FilterChainDetail::RunChild(GetModule(), sub);
    }

    // Sized at construction, rewritten per block.
    std::vector<float*> mModuleInputs;
    std::array<float*, Chain::kNumInputs> mChainInputs{};
    std::array<float*, 2> mOutputs{};
};

// A child module mixed with its dry input: the child runs on the block (without the last input), then every mixed
// channel c (0 .. NCh-1) becomes y = x + w (y - x), y being output FirstOut + c as the child left it and x input
// DryIn + c, read after the child ran. w is "DryWet" (0 dry, 1 fully processed) with the block's last input as its
// modulation, smoothed by a one-pole of time constant 2 ms per sample. The block declares the child's inputs plus
// one, and the child's outputs.
//
// The dry channels are copied before the child runs, so an output that is the same buffer as its dry input still
// mixes the dry signal (processing in place). The mix is applied even when the child was skipped or answered false
// (the outputs then hold what they held); the answer is the child's.
template <typename Child, uint32_t DryIn, uint32_t NCh, uint32_t FirstOut>
class WithDryWet : public dsp::ModuleContainer<Child>
{
public:
    using Base = dsp::ModuleContainer<Child>;

    enum EOwnParam : uint32_t
    {
        eDryWet = 0,
    };

    // Seconds of the mix smoother (its time constant is a fifth of it).
    static constexpr double kMixTime = 0.01;

    // The child is built unnamed from `childArgs` (after its name).
    template <typename... ChildArgs>
    explicit WithDryWet(std::string name, ChildArgs&&... childArgs)
        : Base(std::move(name), 0, 0, MakeParameters(),
               std::forward_as_tuple(std::string(), std::forward<ChildArgs>(childArgs)...))
    {
        this->mNumInputs = GetInner().GetNumInputs() + 1;
        this->mNumOutputs = GetInner().GetNumOutputs();
        mMixInput = GetInner().GetNumInputs();
        mMixSmoother.mEpsilon = 1e-12;
    }

    ~WithDryWet() override = default;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mCapacity = dsp::filtermath::RoundUp4(maxBlockSize);
        mMixBuffer = dsp::platform::MakeAlignedArray<float>(mCapacity);
        mDryBuffer = dsp::platform::MakeAlignedArray<float>(static_cast<size_t>(mCapacity) * NCh);
        mMixSmoother.SetSampleRate(static_cast<double>(sampleRate));
    }

    void DoReset(bool) override
    {
        mMixSmoother.SetValuePrecise(static_cast<double>(this->GetOwnParameter(eDryWet).GetPlainValue()));
    }

    // "DryWet" is read in Process.
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }

    bool Process(const dsp::ModuleBlock& block) override
    {
        const uint32_t frames = std::min(block.mNumFrames, mCapacity);
        // Keep the dry signal: the child may write over it when it processes in place.
        for (uint32_t c = 0; c < NCh && mDryBuffer != nullptr; ++c)
        {
            const float* x = FilterChainDetail::Channel(block.mInputs, block.mNumInputs, DryIn + c);
            if (x != nullptr && frames > 0)
            {
                std::copy(x, x + frames, mDryBuffer.get() + static_cast<size_t>(c) * mCapacity);
            }
        }
        const uint32_t innerInputs = std::min(block.mNumInputs, mMixInput);
        const dsp::ModuleBlock inner =
            block.ForChild(block.mInputs, innerInputs, block.mOutputs, std::min(block.mNumOutputs, 2u));
        const bool answer = FilterChainDetail::RunChild(GetInner(), inner);

        const double w = static_cast<double>(this->GetOwnParameter(eDryWet).GetModulatedValue(block, mMixInput));
        mMixSmoother.SetTargetPrecise(w);
        if (mMixBuffer == nullptr || mDryBuffer == nullptr || frames == 0)
        {
            return answer;
        }
        float* mix = mMixBuffer.get();
        mMixSmoother.ProcessBlock(mix, frames);
        for (uint32_t c = 0; c < NCh; ++c)
        {
            float* y = FilterChainDetail::Channel(block.mOutputs, block.mNumOutputs, FirstOut + c);
            if (y == nullptr || FilterChainDetail::Channel(block.mInputs, block.mNumInputs, DryIn + c) == nullptr)
            {
                continue;
            }
            const float* x = mDryBuffer.get() + static_cast<size_t>(c) * mCapacity;
            for (uint32_t n = 0; n < frames; ++n)
            {
                y[n] = x[n] + mix[n] * (y[n] - x[n]);
            }
        }
        return answer;
    }

    Child& GetInner() noexcept { return this->template GetChild<0>(); }
    const dsp::SmootherLPF& GetMixSmoother() const noexcept { return mMixSmoother; }
    uint32_t GetMixInput() const noexcept { return mMixInput; }

private:
    static std::vector<dsp::ModuleParam> MakeParameters()
    {
        std::vector<dsp::ModuleParam> params;
        params.emplace_back("DryWet");
        return params;
    }

    dsp::SmootherLPF mMixSmoother{kMixTime, 1};
    // The input that modulates "DryWet": the one after the child's inputs.
    uint32_t mMixInput = 0;
    uint32_t mCapacity = 0;
    dsp::platform::AlignedArray<float> mMixBuffer;
    // NCh channels of mCapacity frames: the dry input of the block.
    dsp::platform::AlignedArray<float> mDryBuffer;
};

} // namespace Quorvel::engine
