#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// How long the instrument keeps sounding after its last note, from the values of the parameters that decide it: the
// amplitude envelope's release (or its decay while the release is linked to it) and the effect types of the twelve
// main rack slots. An echo or a reverb whose feedback is on never ends by itself (endless tail); without feedback an
// echo adds its longest delay. The values are the controller's normalized ones; the curves are the engine's.
class TailEstimate
{
public:
    static constexpr double kEndless = std::numeric_limits<double>::infinity();
    static constexpr uint32_t kMainRackSlots = 12;
    // "ModuleType" of a main rack slot has this many steps (0 is the empty slot).
    static constexpr uint32_t kMainRackTypeCount = 19;
    // Chorus, flanger and phaser delay lines, filter and compressor rings, the engine block: all well below this.
    static constexpr double kShortEffectsSeconds = 0.1;

    // An effect type that outlasts its input: its "ModuleType" value, its parameter names below "FX<slot>_",
    // the feedback amount (any value above 0 makes the tail endless), a hold switch that freezes the sound (none:
    // empty) and the longest tail it adds without feedback.
    struct SLingeringType
    {
        uint32_t mModuleType;
        const char* mFeedbackName;
        const char* mHoldName;
        double mSecondsWithoutFeedback;
    };
    static constexpr std::array<SLingeringType, 4> kLingeringTypes{{
        {1, "Reverb_Decay", "Reverb_Freeze", 1.0}, // pre-delay up to 0.2 s, then the diffusers
        {2, "Delay_Feedback", "", 2.0},            // delay time up to 2000 ms
        {3, "TapeEcho_Intensity", "", 1.0},        // delay time up to 1000 ms
        {4, "OctaverDelay_Feedback", "", 2.0},     // delay time up to 2000 ms
    }};

    // The parameter id of a name in the instrument, if it has one.
    using IdOfName = std::function<std::optional<uint32_t>(const std::string&)>;
    // The current normalized value of a parameter id.
    using ValueOfId = std::function<float(uint32_t)>;

    // Resolves the parameters by name; those the instrument lacks are left out (a missing slot counts as empty).
    void Bind(const IdOfName& idOf);
    // Every id whose change can change the tail.
    const std::vector<uint32_t>& GetWatchedIds() const { return mWatchedIds; }
    bool IsBound() const { return !mWatchedIds.empty(); }

    // The tail in seconds (kEndless for an endless one).
    double ComputeSeconds(const ValueOfId& valueOf) const;
    // Seconds as samples at a rate, rounded up; an endless tail (or one beyond the range) is kInfiniteTail.
    static uint32_t ToSamples(double seconds, double sampleRate);
    // The envelope time of a normalized value (0.005 s to 20 s, fourth-power curve).
    static double EnvelopeSeconds(float normalized);
    // The main rack slot type of a normalized "ModuleType" value.
    static uint32_t ModuleTypeOf(float normalized);

private:
    struct SSlotIds
    {
        std::optional<uint32_t> mModuleType;
        std::optional<uint32_t> mBypass;
        std::array<std::optional<uint32_t>, kLingeringTypes.size()> mFeedback{};
        std::array<std::optional<uint32_t>, kLingeringTypes.size()> mHold{};
    };
    std::optional<uint32_t> mRelease;
    std::optional<uint32_t> mDecay;
    std::optional<uint32_t> mReleaseLink;
    std::array<SSlotIds, kMainRackSlots> mSlots{};
    std::vector<uint32_t> mWatchedIds;
};

} // namespace Quorvel::WrapperLib
