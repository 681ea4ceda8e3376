#pragma once

#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::PluginCommon
{

// Placeholder of the rage filter until its distortion stage exists: the parameter layout of the real module (112 ids,
// "Stereo" 109, "Resonance" 110, "PresetDisto" 111), 7 inputs and 2 outputs; passes its audio through.
class RageFilter : public dsp::UnitModule
{
public:
    static constexpr uint32_t kNumParams = 112;
    static constexpr uint32_t kStereoId = 109;
    static constexpr uint32_t kResonanceId = 110;
    static constexpr uint32_t kPresetDistoId = 111;

    explicit RageFilter(std::string name) : UnitModule(std::move(name), 7, 2, MakeParameters()) {}

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const dsp::ModuleBlock&) override { return true; }
    bool Process(const dsp::ModuleBlock& block) override
    {
        for (uint32_t c = 0; c < 2 && c < block.mNumInputs && c < block.mNumOutputs; ++c)
        {
            if (block.mInputs[c] != nullptr && block.mOutputs[c] != nullptr && block.mInputs[c] != block.mOutputs[c])
            {
                dsp::platform::VectorCopy(block.mOutputs[c], block.mInputs[c], block.mNumFrames);
            }
        }
        return true;
    }

private:
    static std::vector<dsp::ModuleParam> MakeParameters()
    {
        std::vector<dsp::ModuleParam> params;
        for (uint32_t i = 0; i < kStereoId; ++i)
        {
            params.emplace_back("P" + std::to_string(i));
        }
        params.emplace_back("Stereo");
        params.push_back(dsp::ModuleParam::ModuleParamMapped("Resonance", 1, false, 0.0f, 1.0f, 0.0f, 0.0f));
        params.push_back(dsp::ModuleParam::ModuleParamDiscrete("PresetDisto", 5, 0.0f, 1.0f));
        return params;
    }
};

} // namespace Quorvel::PluginCommon
