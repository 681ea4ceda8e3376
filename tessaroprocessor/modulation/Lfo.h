#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The engine's low-frequency oscillator: a rate generator whose output is one of six waveforms, on one channel or
// two (the right one phase-shifted by "StereoSpread"), optionally unipolar, smoothed by a one-pole low-pass and faded
// in after each restart.
//
// Inputs: 0 rate modulation, 1 "Amp" modulation, 2 "PhaseInit" modulation. Outputs: 0 left (mono), 1 right (written
// only when "Stereo" is on). Created free running (Mode 2).
class LFO : public IGenerator
{
public:
    enum EParam : uint32_t
    {
        eWaveform = eNumGeneratorParams, // discrete 0..5, see EWaveform
        eAmp,                            // output amplitude
        eSmooth,                         // smoothing time in seconds, or in cycles when linked
        eSmoothRateLinked,               // the smoothing time follows the cycle length
        eFade,                           // fade-in time in seconds after a restart (0 off)
        eStereo,                         // above 0.5: two output channels
        eStereoSpread,                   // phase offset of the right channel in degrees
        eSnHStereoMode,                  // sample and hold right channel: 0 spread copy, 1 inverted
        eUnipolar,                       // above 0.5: 0..1 instead of -1..1
        eCurrentPhaseFeedback,           // written: phase of the block's first frame
        eCurrentValueLFeedback,          // written: first left output value
        eNumLfoParams
    };

    enum EWaveform : uint32_t
    {
        eWaveSine = 0,
        eWaveTriangle,
        eWaveSawDown,
        eWaveSawUp,
        eWaveSquare,
        eWaveSampleAndHold,
        eNumWaveforms
    };

    // A seed of 0 seeds the random values from the system clock.
    LFO(std::string name, uint32_t seed);
    ~LFO() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    void Restart() override;
    bool Generate(const ModuleBlock& block) override;

    // The bipolar waveform value at phase p in [0, 1) (not for sample and hold).
    static float WaveformValue(uint32_t waveform, float p) noexcept;
    // Fast approximation of e^(10 x) (22026.5 at x = 1), used by the fade-in.
    static float FadeExp(float x) noexcept;

    float GetFadePosition() const noexcept { return mFadePosition; }
    // Sets the fade position (0 starts a fade-in, 1 or more means none).
    void SetFadePosition(float position) noexcept { mFadePosition = position; }
    bool IsSmoothingOn() const noexcept { return mSmoothingOn; }
    double GetSmoothingTime() const noexcept { return mSmoothers[0].mTime; }

private:
    float DrawRandom() noexcept;
    void SetSmoothingTime(double seconds);

    SmootherLPF mSmoothers[2] = {SmootherLPF(1.0, 1), SmootherLPF(1.0, 1)};
    float mHeld[2] = {0.0f, 0.0f};
    uint32_t mWaveform = eWaveSine;
    uint32_t mChannelCount = 1;
    uint32_t mSnHStereoMode = 0;
    uint32_t mRandomState = 0;
    float mFadeNormaliser = 22025.5f;
    float mFadeIncrement = 0.0f;
    float mFadePosition = 1.0f;
    float mLfoSampleRate = 0.0f;
    float mLastRightPhase = 0.0f;
    float mPreviousLeft = 0.0f;
    bool mRightSwitched = false;
    bool mUnipolar = false;
    bool mSmoothingOn = false;
    bool mSmoothingLinked = false;
    float mFramesPerStep = 44.0f;
};

} // namespace Quorvel::dsp
