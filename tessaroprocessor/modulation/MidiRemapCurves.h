#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/modulation/FunctionTool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

template <uint32_t NumCurves, bool PinLast>
class MidiRemapCurves;

// The response curves of the six MIDI modulation sources (modulation wheel, keyboard position, velocity, release
// velocity, aftertouch, MPE slide) and one on/off switch per curve. A source value passes through its curve when the
// switch is on and becomes 0 when it is off.
//
// Ids: the six curves in child order "Modulation Wheel" (0-25), "Keyboard Tracking" (26-51), "Velocity" (52-77),
// "Release Velocity" (78-103), "Aftertouch" (104-129), "MPE Slide" (130-155), then the switches, named by the curve
// and "_Off/On", in the same order (156-161). The synthesizer addresses curves by remap source (ESource), whose order
// differs from the children's.
//
// Audio thread only; nothing allocates after construction.
template <>
class MidiRemapCurves<6, true>
    : public ModuleContainer<FunctionTool<4, true>, FunctionTool<4, true>, FunctionTool<4, true>, FunctionTool<4, true>,
                             FunctionTool<4, true>, FunctionTool<4, true>>
{
public:
    using Curve = FunctionTool<4, true>;
    using Base = ModuleContainer<Curve, Curve, Curve, Curve, Curve, Curve>;

    static constexpr uint32_t kNumCurves = 6;
    static constexpr uint32_t kNumCurveParameters = Curve::kNumParameters;
    static constexpr uint32_t kFirstSwitchId = kNumCurves * kNumCurveParameters;
    static constexpr uint32_t kParameterCount = kFirstSwitchId + kNumCurves;

    // Remap sources, in the order the synthesizer reads them.
    enum ESource : uint32_t
    {
        eSlotModulationWheel = 0,
        eSlotVelocity,
        eSlotReleaseVelocity,
        eSlotKeyboardTracking,
        eSlotAftertouch,
        eSlotMpeSlide,
    };

    // The curve and the switch of a remap source.
    struct SCurveSlot
    {
        Curve* mCurve = nullptr;
        // Container id of the curve's "_Off/On" switch.
        uint32_t mSwitchId = 0;
    };

    // Note that maps to the middle of the keyboard curve, and the keyboard distance scale.
    static constexpr float kDefaultKeyCenter = 60.0f;
    static constexpr float kDefaultKeyScale = 1.0f / 60.0f;
    static constexpr float kVelocityScale = 1.0f / 127.0f;

    MidiRemapCurves();
    // The same with the switch parameters given by the owner: exactly six, named as the switches above (throws
    // std::invalid_argument otherwise).
    explicit MidiRemapCurves(std::vector<ModuleParam> switchParams);
    ~MidiRemapCurves() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    // Runs the six curves, in child order, with the container's block. Returns true.
    bool Process(const ModuleBlock& block) override;

    // The curve and switch of remap source `source` (the first source's for an unknown one).
    const SCurveSlot& GetCurveSlot(uint32_t source) const noexcept { return mSlots[source < kNumCurves ? source : 0]; }
    Curve* GetCurve(uint32_t source) const noexcept { return source < kNumCurves ? mCurves[source] : nullptr; }
    uint32_t GetSwitchId(uint32_t source) const noexcept { return source < kNumCurves ? mSwitchIds[source] : 0; }
    // Whether the switch of remap source `source` is on (normalized value above 0.5).
    bool IsSourceEnabled(uint32_t source) noexcept;

    // The value of remap source `source` for an input x in 0..1: the curve's value at x when the switch is on, 0 when
    // it is off; x itself for a source without a curve.
    float EvaluateCurve(uint32_t source, float x);

    // The input of the keyboard curve for a note number: 0.5 at the key center, 0 and 1 at the ends.
    float GetKeyboardInput(float note) const noexcept;
    // The input of the velocity curves for a MIDI velocity 0..127.
    static float GetVelocityInput(float velocity) noexcept { return velocity * kVelocityScale; }

    // Replaces a curve's point list from a breakpoint data block. `dataIndex` is the order of the synthesizer's remap
    // data parameters: "Modulation Wheel", "Keyboard Tracking", "Velocity", "Release Velocity", "MPE Slide",
    // "Aftertouch". False (and the curve unchanged) for a rejected block or an unknown index.
    bool SetCurveData(uint32_t dataIndex, const void* data, size_t size);

    float mKeyCenter = kDefaultKeyCenter;
    float mKeyScale = kDefaultKeyScale;

private:
    void SetUpCurves();

    std::array<Curve*, kNumCurves> mCurves{};
    std::array<uint32_t, kNumCurves> mSwitchIds{};
    std::array<SCurveSlot, kNumCurves> mSlots{};
};

} // namespace Quorvel::dsp
