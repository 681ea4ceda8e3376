#pragma once

// Small modules, slots and buffers shared by the rack tests.

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/effects/Chorus.h"
#include "tessaroprocessor/effects/Reverb.h"
#include "tessaroprocessor/rack/FXRack.h"
#include "tessaroprocessor/rack/FXVariant.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace racktest
{

using namespace Quorvel;
using dsp::ModuleBlock;
using dsp::ModuleParam;

inline constexpr float kSampleRate = 44100.0f;
inline constexpr uint32_t kBlock = 44;

// A linear effect whose output is its input times "Gain" (modulated by its input 2). It counts its resets and
// processed blocks. Parameters: 0 "Gain" (0..4), 1 "Mix", 2 "MidiSync" (2 steps), 3 "RateSyncedType" (3 steps).
class GainEffect : public dsp::UnitModule
{
public:
    explicit GainEffect(std::string name) : UnitModule(std::move(name), 3, 2, MakeParams())
    {
        mParams[0].SetPlainValue(1.0f);
    }

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override { ++mResets; }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override
    {
        const float gain = mParams[0].GetModulatedValue(block, 2);
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                block.mOutputs[c][i] = block.mInputs[c][i] * gain;
            }
        }
        ++mProcessed;
        return true;
    }

    uint32_t mResets = 0;
    uint32_t mProcessed = 0;

private:
    static std::vector<ModuleParam> MakeParams()
    {
        std::vector<ModuleParam> params;
        params.push_back(ModuleParam::ModuleParamMapped("Gain", 1, false, 0.0f, 4.0f, 1.0f, 0.5f));
        params.emplace_back("Mix");
        params.push_back(ModuleParam::ModuleParamDiscrete("MidiSync", 2, 0.0f, 1.0f));
        params.push_back(ModuleParam::ModuleParamDiscrete("RateSyncedType", 3, 0.0f, 1.0f));
        return params;
    }
};

// A pass-through module with N parameters, for layout checks of full-size racks.
template <uint32_t N>
class WideEffect : public dsp::UnitModule
{
public:
    explicit WideEffect(std::string name) : UnitModule(std::move(name), 2, 2, MakeParams()) {}
    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                block.mOutputs[c][i] = block.mInputs[c][i];
            }
        }
        return true;
    }

private:
    static std::vector<ModuleParam> MakeParams()
    {
        std::vector<ModuleParam> params;
        for (uint32_t k = 0; k < N; ++k)
        {
            params.emplace_back("P" + std::to_string(k));
        }
        return params;
    }
};

// Alternatives: 0 empty, 1 "GainA", 2 "GainB", 3 "Chorus", 4 "Reverb". Send-capable: 1 and 4. Rate type 0 drives
// GainA's switch and type; rate type 7 sets GainB's type to k + 1. Becoming fully bypassed on GainB zeroes its
// "Mix". "Dry_Wet_Internal" drives GainA "Mix", GainB "Mix", the chorus "DryWet" and the reverb "Wet".
class TestSlot : public engine::FXVariant<GainEffect, GainEffect, dsp::Chorus, dsp::Reverb>
{
public:
    using Base = engine::FXVariant<GainEffect, GainEffect, dsp::Chorus, dsp::Reverb>;
    enum EType : uint32_t
    {
        eEmpty = 0,
        eGainA,
        eGainB,
        eChorus,
        eReverb
    };

    explicit TestSlot(std::string name)
        : Base(std::move(name), std::make_tuple(std::string("GainA")), std::make_tuple(std::string("GainB")),
               std::make_tuple(std::string("Chorus")), std::make_tuple(std::string("Reverb")))
    {
        SetSendCapableTypes({eGainA, eReverb});
        SetRateTypeTarget(0, {eGainA, 2, 3, ERateTypeMode::eSwitchAndType});
        SetRateTypeTarget(7, {eGainB, kNone, 3, ERateTypeMode::eTypeOnlyPlusOne});
        SetBypassClearedParameter(eGainB, 1);
        LinkParameters(eDryWetInternal,
                       {GetAlternativeFirstId(eGainA) + 1, GetAlternativeFirstId(eGainB) + 1,
                        GetAlternativeFirstId(eChorus) + dsp::Chorus::eDryWet, GetAlternativeFirstId(eReverb) + 15});
        SetModulationRoutes(eGainA, {{3, static_cast<uint8_t>(EModSource::eMain)}});
        SetModulationRoutes(eGainB, {{4, static_cast<uint8_t>(EModSource::eExtra0)}});
    }

    GainEffect& GainA() { return GetChild<eGainA>(); }
    GainEffect& GainB() { return GetChild<eGainB>(); }
};

// A slot of N + 18 ids: the empty module, one wide alternative, the seventeen own parameters.
template <uint32_t N>
class WideSlot : public engine::FXVariant<WideEffect<N>>
{
public:
    explicit WideSlot(std::string name)
        : engine::FXVariant<WideEffect<N>>(std::move(name), std::make_tuple(std::string("Wide")))
    {
    }
};

// P copies of one slot type in a rack.
template <typename Policy, typename Slot, typename Sequence>
struct RackOfImpl;
template <typename Policy, typename Slot, size_t... I>
struct RackOfImpl<Policy, Slot, std::index_sequence<I...>>
{
    template <size_t>
    using Same = Slot;
    using type = Processor::FXRack<Policy, Same<I>...>;
};
template <typename Policy, typename Slot, size_t P>
using RackOf = typename RackOfImpl<Policy, Slot, std::make_index_sequence<P>>::type;

// Stereo buffers with the channel tables of a block record; input channels carry a modulation marker slot before
// their first sample.
struct SStereoIo
{
    explicit SStereoIo(uint32_t frames = kBlock, uint32_t numInputs = 2) : mFrames(frames)
    {
        mStorage.assign(numInputs, std::vector<float>(frames + 8, 0.0f));
        for (uint32_t c = 0; c < numInputs; ++c)
        {
            mInputs.push_back(mStorage[c].data() + 4);
        }
        for (auto& out : mOut)
        {
            out.assign(frames, 0.0f);
        }
        mOutputs = {mOut[0].data(), mOut[1].data()};
    }
    float* In(uint32_t c) { return mInputs[c]; }
    ModuleBlock Block()
    {
        ModuleBlock block;
        block.mInputs = mInputs.data();
        block.mNumInputs = static_cast<uint32_t>(mInputs.size());
        block.mOutputs = mOutputs.data();
        block.mNumOutputs = 2;
        block.mNumFrames = mFrames;
        return block;
    }
    void Fill(float left, float right)
    {
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mInputs[0][i] = left;
            mInputs[1][i] = right;
        }
    }
    // Marks input c as modulated with the amount `value` in every frame.
    void Modulate(uint32_t c, float value)
    {
        mInputs[c][-1] = 1.0f;
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mInputs[c][i] = value;
        }
    }

    uint32_t mFrames;
    std::vector<std::vector<float>> mStorage;
    std::vector<float*> mInputs;
    std::array<std::vector<float>, 2> mOut;
    std::array<float*, 2> mOutputs{};
};

// Runs a module for one block the way an owner does.
inline bool RunBlock(dsp::Module& module, const ModuleBlock& block)
{
    return dsp::RunModuleBlock(module, block);
}

inline bool AllFinite(const std::vector<float>& values)
{
    for (const float v : values)
    {
        if (!std::isfinite(v))
        {
            return false;
        }
    }
    return true;
}

} // namespace racktest
