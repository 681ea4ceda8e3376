#pragma once

#include "tessaroprocessor/modulation/ModulationMatrix.h"

// Stand-ins for the sixteen children of the synthesizer and for the output meter of its container, one class per
// real module (named after it with "StandIn"). Each has the real module's parameter count and declares the
// parameters the synthesizer addresses; see StandInModule.h. The real modules replace them in SynthChildren.h.

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/core/Smoother.h"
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

// Keeps one feedback index pair per slot.
template <uint32_t NumSlots>
class SlotFeedbackIndexes
{
public:
    static constexpr uint32_t kNumSlots = NumSlots;

    uint32_t GetNumSlots() const noexcept { return NumSlots; }
    // Slot 0 .. NumSlots - 1; other slots are ignored.
    void SetSlotFeedbackIndexes(uint32_t slot, uint32_t first, uint32_t second) noexcept
    {
        if (slot < NumSlots)
        {
            mPairs[slot] = SFeedbackIndexPair{first, second};
        }
    }
    SFeedbackIndexPair GetSlotFeedbackIndexes(uint32_t slot) const noexcept
    {
        return slot < NumSlots ? mPairs[slot] : SFeedbackIndexPair{};
    }

private:
    std::array<SFeedbackIndexPair, NumSlots> mPairs{};
};

// ---- Index 0: FXRack<KD11FXRackPolicy, MainFXVariant x 12>
// -----------------------------------------------------------

// The main effects rack: twelve slots of 813 parameters and 220 of the rack's own; 110 inputs (the stereo signal and
// 108 modulation rows), 2 outputs. The extra parameter list follows the rack's parameters.
class MainFXRackStandIn : public StandInModule, public SlotFeedbackIndexes<12>
{
public:
    static constexpr uint32_t kParameterCount = 9976;

    MainFXRackStandIn(std::string name, std::vector<ModuleParam> extraParams);
};

// ---- Index 2: MultiModeEngine ---------------------------------------------------------------------------------------

class MultiModeEngineStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 135;
    static constexpr uint32_t kBypassId = 123;
    static constexpr uint32_t kPitchEnvAmountId = 129;
    static constexpr uint32_t kVibratoId = 133;

    explicit MultiModeEngineStandIn(std::string name);
};

// ---- Index 3: TextureEngine -----------------------------------------------------------------------------------------

class TextureEngineStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 136;
    static constexpr uint32_t kPitchEnvAmountId = 130;

    explicit TextureEngineStandIn(std::string name);
};

// ---- Index 4: SubProcessor<SubFXVariant x 40> -----------------------------------------------------------------------

// SubProcessorClass, the sub-processor's effects rack of forty slots (37690 parameters).
class SubProcessorRackStandIn : public StandInModule, public SlotFeedbackIndexes<40>
{
public:
    static constexpr uint32_t kParameterCount = 37690;
    // Rack-local ids.
    static constexpr uint32_t kFirstMixerOutputTrimId = 37561; // "Mixer_Module<n>_To_Output_TrimDB", n = 1..40
    static constexpr uint32_t kFxEnableId = 37642;
    static constexpr uint32_t kFirstSlotOutputTrimId = 37644; // "FX<n>_OutputTrimDB", n = 1..40
    // "Routing", then the five bus gains: the extra parameter list given at construction.
    static constexpr uint32_t kFirstExtraId = 37684;

    SubProcessorRackStandIn(std::string name, std::vector<ModuleParam> extraParams);
};

// The sub-processor's preset-load smoother: one parameter "State".
class PresetLoadSmootherStandIn : public StandInModule
{
public:
    explicit PresetLoadSmootherStandIn(std::string name);
};

// The sub-processor: its rack, its 7 x 405 modulation matrix, its preset-load smoother and ten own parameters; 9
// inputs (the stereo signal and seven modulation rows), 2 outputs. It reports parameter values and data blocks
// through the callbacks it is given, with its own local ids.
class SubProcessorStandIn
    : public StandInContainer<SubProcessorRackStandIn, ::Quorvel::dsp::SPModulations, PresetLoadSmootherStandIn>
{
public:
    static constexpr uint32_t kParameterCount = 57546;
    // Own index of "SPComputeFeedback".
    static constexpr uint32_t kComputeFeedbackOwnIndex = 7;

    SubProcessorStandIn(ParameterCallback parameterCallback, DataCallback dataCallback,
                        std::vector<ModuleParam> ownParams, std::vector<ModuleParam> rackExtraParams);

    SubProcessorRackStandIn& GetRack() noexcept { return GetChild<0>(); }

    // What the real sub-processor does when its feedback values change.
    void ReportParameterValue(uint32_t local, float value) const;
    void ReportParameterData(uint32_t local, std::span<const uint8_t> data) const;

private:
    ParameterCallback mParameterCallback;
    DataCallback mDataCallback;
};

// ---- Indexes 5 to 7: ADSR and ADSRSShapeSoftRetrig ------------------------------------------------------------------



// ---- Index 8: FilterContainer<3> ------------------------------------------------------------------------------------

// The waveshaper in front of the filter (6 parameters).
class WaveshaperStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 6;
    explicit WaveshaperStandIn(std::string name = "Waveshaper");
};

// The filter variant: 185 parameters of its nine alternatives, then its 23 own ("ModuleType" ... "ComputeFeedback").
class FilterVariantStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 208;
    static constexpr uint32_t kFirstOwnId = 185;
    explicit FilterVariantStandIn(std::string name = "FilterVariant");
};

// The voice filter section: the waveshaper and the filter variant, then its own parameters (given at construction);
// 27 inputs, 2 outputs.
class FilterContainerStandIn : public StandInContainer<WaveshaperStandIn, FilterVariantStandIn>
{
public:
    static constexpr uint32_t kParameterCount = 220;

    FilterContainerStandIn(std::string name, uint32_t numInputs, uint32_t numOutputs,
                           std::vector<ModuleParam> ownParams, const float* zero);

    void SetFeedbackIndexes(uint32_t first, uint32_t second) noexcept { mFeedbackIndexes = {first, second}; }
    SFeedbackIndexPair GetFeedbackIndexes() const noexcept { return mFeedbackIndexes; }
    const float* GetZeroInput() const noexcept { return mZero; }

    SmootherSRL mSlewSmoother{0.05f};
    SmootherInterpLPF mInterpSmoother{0.002};

private:
    const float* mZero;
    SFeedbackIndexPair mFeedbackIndexes;
};

// ---- Index 9: ModulatorSlotsManager<6, 1, ModulationsManager, ...> -------------------------------------------------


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

// ---- Index 11: Glider<1, SmootherCustomCurve<...>> ------------------------------------------------------------------


// ---- Index 12: LFO --------------------------------------------------------------------------------------------------


// ---- Index 13: SampleCue --------------------------------------------------------------------------------------------

// The sample preview player "Cue": 37 parameters (35 "On", 36 "Abort"), no inputs, 2 outputs.
class SampleCueStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 37;

    // What the cue asks of the synthesizer.
    class SampleManagerInterface
    {
    public:
        // The path last requested for the cue's sample slot.
        virtual const std::vector<uint8_t>& GetCuePath() = 0;
        // Requests loading `path` into the cue's sample slot.
        virtual void RequestCueSample(const std::vector<uint8_t>& path) = 0;
        // While true the cue neither starts new paths nor renders.
        virtual bool IsBusy() = 0;

    protected:
        ~SampleManagerInterface() = default;
    };

    explicit SampleCueStandIn(SampleManagerInterface* manager);

    SampleManagerInterface* GetSampleManager() const noexcept { return mManager; }

private:
    SampleManagerInterface* mManager;
};

// ---- Index 14: OutputModule -----------------------------------------------------------------------------------------

class OutputModuleStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 97;
    explicit OutputModuleStandIn(std::string name);
};

// ---- Index 15: StereoPeakMeter --------------------------------------------------------------------------------------

// One MonoPeakMeter<1>: two envelope followers of 12 parameters and 4 own (locals 24 to 27).
class MonoPeakMeterStandIn : public StandInModule
{
public:
    static constexpr uint32_t kParameterCount = 28;
    explicit MonoPeakMeterStandIn(std::string name);
};

// Two mono meters and one own parameter; 2 inputs, no outputs.
class StereoPeakMeterStandIn : public StandInContainer<MonoPeakMeterStandIn, MonoPeakMeterStandIn>
{
public:
    static constexpr uint32_t kParameterCount = 57;
    explicit StereoPeakMeterStandIn(std::string name);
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
