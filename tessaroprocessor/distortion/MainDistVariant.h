#pragma once

#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleVariant.h"
#include "tessaroprocessor/distortion/DriveProfile.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/distortion/Wavefolder.h"

#include <cstdint>
#include <string>

namespace Quorvel::Processor
{

using MainDistVariantBase =
    engine::ModuleVariant<2, 2, engine::IOSubset<dsp::MultiDist, 6, 2>, engine::IOSubset<dsp::Wavefolder, 7, 2>>;

// The distortion core of the emphasis distortion: the multi-algorithm distortion (twelve algorithms) or the wave
// folder, one of them running per block, with a common "Drive" (0 to 48 dB) and "AutoGain".
//
// Inputs (11): 0/1 audio, 2-5 the multi-algorithm distortion's inputs 2-5, 6-10 the wave folder's inputs 2-6.
// Parameter ids: 0-9 multi-algorithm distortion, 10-21 wave folder, 22-26 the variant parameters, 27 "Drive",
// 28 "AutoGain".
class MainDistVariant : public MainDistVariantBase
{
public:
    enum EOwnParam : uint32_t
    {
        eOwnDrive = eVariantParamCount,
        eOwnAutoGain,
    };
    static constexpr uint32_t kWavefolderFirstId = 10;
    static constexpr uint32_t kModuleTypeId = 22;
    static constexpr uint32_t kDriveId = 27;
    static constexpr uint32_t kAutoGainId = 28;

    explicit MainDistVariant(std::string name = "Disto");
    ~MainDistVariant() override;

    const PluginCommon::DriveProfile& GetFirstDriveProfile() const noexcept { return mFirstProfile; }
    const PluginCommon::DriveProfile& GetSecondDriveProfile() const noexcept { return mSecondProfile; }
    dsp::MultiDist& GetMultiDist() noexcept { return GetChild<0>(); }
    dsp::Wavefolder& GetWavefolder() noexcept { return GetChild<1>(); }

private:
    PluginCommon::DriveProfile mFirstProfile{0.0f, 48.0f, 0.0f, 0.0f};
    PluginCommon::DriveProfile mSecondProfile{0.0f, 48.0f, 0.0f, 0.0f};
};

} // namespace Quorvel::Processor
