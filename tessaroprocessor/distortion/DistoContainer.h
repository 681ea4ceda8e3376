#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/distortion/TubeScreamer808.h"
#include "tessaroprocessor/distortion/Wavefolder.h"
#include "tessaroprocessor/distortion/Waveshaper.h"
#include "tessaroprocessor/filters/MultiModeFilter.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::Processor
{

using DistoVariantBase =
    engine::ModuleVariant<8, 2, dsp::Waveshaper, dsp::TubeScreamer808, engine::IOSubset<dsp::Wavefolder, 7, 2>,
                          engine::IOSubset<dsp::MultiDist, 6, 2>>;

// The sixteen distortion types of the distortion effect over four alternatives: the waveshaper, the overdrive pedal,
// the wave folder and thirteen algorithms of the multi-algorithm distortion. "InternalDistoType" picks the
// alternative (and the algorithm); "Drive", "AutoGain" and "OutputGain" act on every alternative at once.
//
// Inputs (8): 0/1 audio, 2 wet modulation, 3 drive, 4 tone (overdrive only), 5 output level; each alternative gets
// them at the positions of its own modulation inputs. Parameter ids: 0-5 waveshaper, 6-12 overdrive, 13-24 wave
// folder, 25-34 multi-algorithm distortion, 35-39 the variant parameters, 40 "InternalDistoType", 41 "Drive",
// 42 "AutoGain", 43 "OutputGain".
class DistoVariant : public DistoVariantBase
{
public:
    enum EAlternative : uint32_t
    {
        eAltWaveshaper = 0,
        eAltTS808,
        eAltWavefolder,
        eAltMultiDist,
    };
    enum EOwnParam : uint32_t
    {
        eOwnInternalDistoType = eVariantParamCount,
        eOwnDrive,
        eOwnAutoGain,
        eOwnOutputGain,
    };
    static constexpr uint32_t kWaveshaperFirstId = 0;
    static constexpr uint32_t kTS808FirstId = 6;
    static constexpr uint32_t kWavefolderFirstId = 13;
    static constexpr uint32_t kMultiDistFirstId = 25;
    static constexpr uint32_t kInternalDistoTypeId = 40;
    static constexpr uint32_t kNumTypes = 16;
    // -12 dB, the overdrive's output trim under "AutoGain".
    static constexpr float kOverdriveTrim = 0.251189f;

    struct STypeEntry
    {
        uint32_t mAlternative;
        // "DistType" of the multi-algorithm distortion; -1 for the other alternatives.
        int32_t mDistType;
    };
    // The type table; a type outside 0..15 is clamped into it.
    static STypeEntry GetTypeEntry(int64_t type) noexcept;

    DistoVariant(std::string name, bool linkOutputGain);
    ~DistoVariant() override;

    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    dsp::Waveshaper& GetWaveshaper() noexcept { return GetChild<0>(); }
    dsp::TubeScreamer808& GetTS808() noexcept { return GetChild<1>(); }
    dsp::Wavefolder& GetWavefolder() noexcept { return GetChild<2>(); }
    dsp::MultiDist& GetMultiDist() noexcept { return GetChild<3>(); }

private:
    void ApplyType();
    dsp::ModuleBlock BuildInputTable(const dsp::ModuleBlock& block);

    std::array<float*, 8> mInputTable{};
};

// The mode list of the distortion effect's filter: low-, high- and band-pass of 12, 24 and 36 dB/oct, then the
// all-pass and notch modes of one to three sections.
struct DistoDefaultFilterModes
{
    static std::vector<int32_t> GetModes() { return {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17}; }
};

namespace DistoContainerDetail
{

// The effect's processing, shared by every mode list.
class CDistoEffectCore : public dsp::ModuleContainer<DistoVariant, dsp::MultiModeFilter>
{
public:
    using Base = dsp::ModuleContainer<DistoVariant, dsp::MultiModeFilter>;

    enum EOwnParam : uint32_t
    {
        eDryWet = 0,
        eType,
        eFilterRouting,
        eFilterOnOff,
        eFilterType,
        eFilterSlope,
        eFilterDarkOn,
        eInGainCompensated,
        eOwnParamCount
    };
    static constexpr uint32_t kFirstOwnId = 56;

    CDistoEffectCore(std::string name, const std::vector<int32_t>& filterModes);
    ~CDistoEffectCore() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    // The filter mode id for a type (0 low-, 1 high-, 2 band-pass) and slope (0..2: 12, 24, 36 dB/oct).
    static int32_t FilterModeId(int32_t type, int32_t slope) noexcept;

    DistoVariant& GetVariant() noexcept { return GetChild<0>(); }
    dsp::MultiModeFilter& GetFilter() noexcept { return GetChild<1>(); }
    const dsp::SmootherInterpLPF& GetMixSmoother() const noexcept { return mMixSmoother; }
    bool IsFilterOn() const noexcept { return mFilterOn; }
    bool IsFilterFirst() const noexcept { return mFilterFirst; }
    bool IsDarkOn() const noexcept { return mDarkOn; }
    float GetInputGain() const noexcept { return mInGain; }
    // b0, b1, b2, a1, a2 of the dark filter.
    std::array<float, 5> GetDarkCoefficients() const noexcept { return {mDarkB0, mDarkB1, mDarkB2, mDarkA1, mDarkA2}; }

private:
    void SetFilterMode();
    void RunDark(float* x, uint32_t channel, uint32_t n) noexcept;

    bool mFilterOn = false;
    bool mFilterFirst = true;
    bool mDarkOn = false;
    float mInGain = 1.0f;
    float mOutGain = 1.0f;
    float mDarkB0 = 0.0f;
    float mDarkB1 = 0.0f;
    float mDarkB2 = 0.0f;
    float mDarkA1 = 0.0f;
    float mDarkA2 = 0.0f;
    float mDarkState[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
    dsp::SmootherInterpLPF mMixSmoother{0.005};
    uint32_t mMaxBlock = 0;
    uint32_t mBufferLength = 0;
    dsp::platform::AlignedArray<float> mBuffer;
    float* mWork[2] = {nullptr, nullptr};
    float* mMix = nullptr;
    float* mGained[2] = {nullptr, nullptr};
    std::array<float*, dsp::MultiModeFilter::eInputCount> mFilterInputs{};
    std::array<float*, 8> mVariantInputs{};
    std::array<float*, 2> mWorkOutputs{};
};

} // namespace DistoContainerDetail

// The distortion effect: input gain "__InGainCompensated" (undone after the distortion), the distortion variant, a
// multimode filter before or after it, an optional 6 kHz low-pass ("Filter_DarkOn") and a smoothed dry/wet mix.
//
// Inputs (8): 0/1 audio, 2 "DryWet" modulation, 3-5 the variant's drive, tone and level modulation, 6-7 the filter's
// cutoff and Q modulation. Parameter ids: 0-43 the variant, 44-55 the filter ("Filter"), 56 "DryWet", 57 "Type",
// 58 "Filter_Routing", 59 "Filter_OnOff", 60 "Filter_Type", 61 "Filter_Slope", 62 "Filter_DarkOn",
// 63 "__InGainCompensated".
template <typename Modes>
class DistoContainer : public DistoContainerDetail::CDistoEffectCore
{
public:
    explicit DistoContainer(std::string name = "Distortion")
        : DistoContainerDetail::CDistoEffectCore(std::move(name), Modes::GetModes())
    {
    }
    ~DistoContainer() override = default;
};

} // namespace Quorvel::Processor
