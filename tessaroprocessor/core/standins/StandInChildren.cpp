#include "tessaroprocessor/core/standins/StandInChildren.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::dsp::standins
{

namespace
{

ModuleParam Linear(std::string name, float min, float max)
{
    return ModuleParam::ModuleParamMapped(std::move(name), 1, false, min, max, 1.0f, 0.5f);
}

} // namespace

// ---- Engines --------------------------------------------------------------------------------------------------------

TextureEngineStandIn::TextureEngineStandIn(std::string name) : StandInModule(std::move(name), 14, 2, kParameterCount)
{
    DeclareParameter(kPitchEnvAmountId, Linear("PitchEnvAmount", 0.0f, 1.0f));
}

// ---- Remap curves ---------------------------------------------------------------------------------------------------

FunctionToolStandIn::FunctionToolStandIn(std::string name) : StandInModule(std::move(name), 0, 0, kParameterCount) {}

MidiRemapCurvesStandIn::MidiRemapCurvesStandIn(std::vector<ModuleParam> switchParams)
    : StandInContainer("", 0, 0, {}, std::make_tuple(std::string("Modulation Wheel")),
                       std::make_tuple(std::string("Keyboard Tracking")), std::make_tuple(std::string("Velocity")),
                       std::make_tuple(std::string("Release Velocity")), std::make_tuple(std::string("Aftertouch")),
                       std::make_tuple(std::string("MPE Slide")))
{
    for (ModuleParam& param : switchParams)
    {
        AddParameter(std::move(param));
    }
    // The switch of the curve at child position p has the local id (child ids) + p.
    const uint32_t firstSwitch = GetNumChildParameters();
    mSlots[eSlotModulationWheel] = {&GetChild<0>(), firstSwitch + 0};
    mSlots[eSlotKeyboardTracking] = {&GetChild<1>(), firstSwitch + 1};
    mSlots[eSlotVelocity] = {&GetChild<2>(), firstSwitch + 2};
    mSlots[eSlotReleaseVelocity] = {&GetChild<3>(), firstSwitch + 3};
    mSlots[eSlotAftertouch] = {&GetChild<4>(), firstSwitch + 4};
    mSlots[eSlotMpeSlide] = {&GetChild<5>(), firstSwitch + 5};
}

// ---- Meters ---------------------------------------------------------------------------------------------------------

DigitalPPMStandIn::DigitalPPMStandIn(std::string name, uint32_t numChannels)
    : UnitModule(std::move(name), numChannels, 0, {})
{
}

bool DigitalPPMStandIn::Process(const ModuleBlock& block)
{
    const uint32_t channels = std::min<uint32_t>(block.mNumInputs, GetNumParameters());
    for (uint32_t channel = 0; channel < channels; ++channel)
    {
        const float* samples = block.mInputs != nullptr ? block.mInputs[channel] : nullptr;
        float peak = 0.0f;
        if (samples != nullptr)
        {
            for (uint32_t i = 0; i < block.mNumFrames; ++i)
            {
                const float magnitude = std::fabs(samples[i]);
                peak = magnitude > peak ? magnitude : peak;
            }
        }
        mParams[channel].SetNormalizedValue(std::clamp(peak, 0.0f, 1.0f));
    }
    return true;
}

} // namespace Quorvel::dsp::standins
