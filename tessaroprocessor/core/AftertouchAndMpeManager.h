#pragma once

#include "tessaroprocessor/core/Smoother.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Quorvel::dsp
{

// The per-channel MPE and aftertouch state of a synthesizer with N voices: which voices play on each MIDI channel,
// and the slew-rate smoothers that take pressure, brightness and pitch bend (global and per channel) to their
// targets in 0.04 s. The synthesizer's per-block update sets the targets, its render moves the smoothers one step
// per block and fans the values out to the voices.
//
// Every list is sized at construction; the audio thread never allocates here.
template <uint32_t N>
class IAftertouchAndMPEManager
{
public:
    static constexpr uint32_t kNumChannels = 16;
    // Room of each per-channel voice list.
    static constexpr uint32_t kChannelListRoom = 32;
    static constexpr float kRampTime = 0.04f;

    // A slew-rate smoother that knows its MIDI channel.
    class IndexedSmoother : public SmootherSRL
    {
    public:
        IndexedSmoother() noexcept : SmootherSRL(kRampTime) {}
        uint32_t mIndex = 0;
    };

    IAftertouchAndMPEManager()
    {
        for (uint32_t channel = 0; channel < kNumChannels; ++channel)
        {
            mMpeChannelVoices[channel].reserve(kChannelListRoom);
            mChannelPressureSmoothers[channel].mIndex = channel;
            mChannelBrightnessSmoothers[channel].mIndex = channel;
        }
    }
    virtual ~IAftertouchAndMPEManager() = default;

    IAftertouchAndMPEManager(const IAftertouchAndMPEManager&) = delete;
    IAftertouchAndMPEManager& operator=(const IAftertouchAndMPEManager&) = delete;

    // ---- Hooks of the synthesizer ---------------------------------------------------------------------------------

    // Recomputes and applies the pitch of a voice with a bend in semitones.
    virtual void ComputeVoicePitch(uint32_t voice, float bendSemitones) = 0;
    // A voice's pressure (0..1) through the aftertouch remap curve.
    virtual void SetVoicePressure(uint32_t voice, float pressure) = 0;
    // A voice's slide (0..1) through the MPE slide remap curve.
    virtual void SetVoiceSlide(uint32_t voice, float slide) = 0;
    // The aftertouch source changed between global (true) and per channel (false).
    virtual void OnAftertouchModeChanged(bool global) = 0;

    // Forgets the MPE state: the global aftertouch drops to 0, a pending global bend completes, the global brightness
    // is 0, every voice bend is 0 and every channel voice list is empty (their room is kept). When MPE mode is on
    // (it is being left) the per-channel pressure, brightness and bend also drop to 0. Called when the MPE mode
    // changes (before mMpeOn takes the new mode) and by the reset hook.
    void ResetMpeState() noexcept
    {
        mAftertouchSmoother.SetValue(0.0f);
        mPitchBendSmoother.mCurrent = mPitchBendSmoother.mTarget;
        mMpeGlobalBrightness = 0.0f;
        // Leaving MPE mode: the per-channel values drop to 0 at once.
        if (mMpeOn)
        {
            for (uint32_t channel = 0; channel < kNumChannels; ++channel)
            {
                mChannelPressureSmoothers[channel].SetValue(0.0f);
                mChannelBrightnessSmoothers[channel].SetValue(0.0f);
                mChannelPitchBendSmoothers[channel].SetValue(0.0f);
            }
        }
        mVoiceBend.fill(0.0f);
        for (std::vector<uint8_t>& voices : mMpeChannelVoices)
        {
            voices.clear();
        }
        mVoiceInMpe[0] = 0;
    }

    // Voices of each channel, for the fan-out of pressure and brightness.
    std::array<std::vector<uint8_t>, kNumChannels> mMpeChannelVoices;
    // MPE mode as last applied.
    bool mMpeOn = false;
    // Set when the global aftertouch changed while MPE is off.
    bool mGlobalAftertouchPending = false;
    // One byte per voice: set when the voice was started in MPE mode.
    std::array<uint8_t, N> mVoiceInMpe{};
    float mMpeGlobalBrightness = 0.0f;
    SmootherSRL mAftertouchSmoother{kRampTime};
    std::array<IndexedSmoother, kNumChannels> mChannelPressureSmoothers;
    std::array<IndexedSmoother, kNumChannels> mChannelBrightnessSmoothers;
    std::array<SmootherSRL, kNumChannels> mChannelPitchBendSmoothers{
        SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime},
        SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime},
        SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime},
        SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime}, SmootherSRL{kRampTime}};
    SmootherSRL mPitchBendSmoother{kRampTime};
    // Total bend of each voice in semitones (channel bend plus global bend), by voice index.
    std::array<float, kNumChannels> mVoiceBend{};
};

} // namespace Quorvel::dsp
