#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/distortion/DriveProfile.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/distortion/TapeDistortion.h"
#include "tessaroprocessor/distortion/Transistor.h"

#include <cstdint>
#include <string>

namespace Quorvel::PluginCommon
{

using MainDistoVariantBase = engine::ModuleVariant<2, 2, engine::IOSubset<dsp::MultiDist, 6, 2>, Transistor,
                                                   engine::IOSubset<dsp::TapeDistortion, 5, 2>>;

// The distortion choice of the distortion module: the multi-algorithm distortion (algorithms 3 and 4 only), the
// transistor stage or the tape saturation, one of them running per block. One "Drive" knob and one "Stereo" switch
// act on all three.
//
// Inputs (10): 0/1 audio; 2-5 the multi-algorithm distortion's inputs 2-5; 6 the transistor's input 2; 7-9 the tape
// distortion's inputs 2-4. Parameter ids: 0-9 multi-algorithm distortion, 10-17 transistor, 18-21 tape, 22-26 the
// variant parameters, 27 "Drive", 28 "Stereo".
class MainDistoVariant : public MainDistoVariantBase
{
public:
    enum EAlternative : uint32_t
    {
        eAltMultiDist = 0,
        eAltTransistor,
        eAltTape,
    };
    // Own parameter indices after the five variant parameters.
    enum EOwnParam : uint32_t
    {
        eOwnDrive = eVariantParamCount,
        eOwnStereo,
    };
    static constexpr uint32_t kMultiDistFirstId = 0;
    static constexpr uint32_t kTransistorFirstId = 10;
    static constexpr uint32_t kTapeFirstId = 18;
    static constexpr uint32_t kModuleTypeId = 22;
    static constexpr uint32_t kDriveId = 27;
    static constexpr uint32_t kStereoId = 28;

    explicit MainDistoVariant(std::string name = "Disto");
    ~MainDistoVariant() override;

    // The distortion voicings of the owner: 0 and 1 the multi-algorithm distortion with algorithm 3 or 4 under the
    // drive profile, 2 the transistor, 3 the tape; other values do nothing.
    void SelectDistortion(int32_t k);

    const DriveProfile& GetDriveProfile() const noexcept { return mDriveProfile; }
    dsp::MultiDist& GetMultiDist() noexcept { return GetChild<0>(); }
    Transistor& GetTransistor() noexcept { return GetChild<1>(); }
    dsp::TapeDistortion& GetTape() noexcept { return GetChild<2>(); }

private:
    DriveProfile mDriveProfile{-12.0f, 48.0f, 0.0f, 0.0f};
};

} // namespace Quorvel::PluginCommon
