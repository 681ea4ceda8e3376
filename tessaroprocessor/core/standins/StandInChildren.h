#pragma once

// Stand-ins for the children of the synthesizer not built yet and for the output meter of its container, one class
// per real module (named after it with "StandIn"). Each has the real module's parameter count and declares the
// parameters the synthesizer addresses; see StandInModule.h. The real modules replace them in SynthChildren.h.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/core/standins/StandInModule.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Quorvel::dsp::standins
{

// The pair of feedback stream indexes an effect slot (or the filter section) writes its displays to.
struct SFeedbackIndexPair
{
    uint32_t mFirst = 0;
    uint32_t mSecond = 0;

    friend bool operator==(const SFeedbackIndexPair&, const SFeedbackIndexPair&) = default;
};

// A child's report of one of its parameters (local index, value), and of a data block (local index, bytes).
using ParameterCallback = std::function<void(uint32_t, float)>;
using DataCallback = std::function<void(uint32_t, std::span<const uint8_t>)>;

// ---- Index 3: TextureEngine -----------------------------------------------------------------------------------------

class TextureEngineStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 136;
    static constexpr uint32_t kPitchEnvAmountId = 130;

    explicit TextureEngineStandIn(std::string name);
};

// ---- Index 10: MidiRemapCurves<6, true> -----------------------------------------------------------------------------

// One remap curve (FunctionTool<4, true>, 26 parameters).
class FunctionToolStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 26;
    explicit FunctionToolStandIn(std::string name);
};

// The six remap curves of the MIDI sources and one "_Off/On" switch per curve (own parameters, given at
// construction, added one at a time). Children in order: "Modulation Wheel", "Keyboard Tracking", "Velocity",
// "Release Velocity", "Aftertouch", "MPE Slide".
class MidiRemapCurvesStandIn : public StandInContainer<FunctionToolStandIn, FunctionToolStandIn, FunctionToolStandIn,
                                                       FunctionToolStandIn, FunctionToolStandIn, FunctionToolStandIn>
{
public:
    static constexpr uint32_t kParameterCount = 162;
    static constexpr uint32_t kNumCurves = 6;

    // Curve slots, in the order the synthesizer reads them.
    enum ESlot : uint32_t
    {
        eSlotModulationWheel = 0,
        eSlotVelocity,
        eSlotReleaseVelocity,
        eSlotKeyboardTracking,
        eSlotAftertouch,
        eSlotMpeSlide,
    };

    struct SCurveSlot
    {
        FunctionToolStandIn* mCurve = nullptr;
        // Local id of the curve's "_Off/On" switch.
        uint32_t mSwitchId = 0;
    };

    explicit MidiRemapCurvesStandIn(std::vector<ModuleParam> switchParams);

    const SCurveSlot& GetCurveSlot(uint32_t slot) const noexcept { return mSlots[slot < kNumCurves ? slot : 0]; }

    float mReferenceNote = 60.0f;
    float mInvReferenceNote = 1.0f / 60.0f;

private:
    std::array<SCurveSlot, kNumCurves> mSlots{};
};

// ---- The container's output meter: DigitalPPMN<2> -------------------------------------------------------------------

// A unit module with one input and one level parameter per channel (the owner adds "Level1", "Level2"). Each block
// a level parameter receives the channel's peak magnitude, limited to 0..1.
class DigitalPPMStandIn : public UnitModule
{
public:
    explicit DigitalPPMStandIn(std::string name, uint32_t numChannels = 2);

    void DoInit(float, uint32_t) override {}
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock& block) override;
};

} // namespace Quorvel::dsp::standins
