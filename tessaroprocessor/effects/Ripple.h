#pragma once

#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/Waveshaper.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// The ripple filter of the voice filter: a cascade of 2, 20 or 40 second-order all-pass sections (all at "Freq" with
// quality "Pinch") whose output is mixed with a signed amount of the dry signal, turning the all-pass phase into a
// comb of notches or peaks. A feedback path through a short interpolated delay (up to 3 ms, growing with
// "Feedback") adds resonance; "Mode" 0 has no feedback and drives the result (+7 dB) through the Waveshaper child,
// 1 feeds back negatively and 2 positively (both without the waveshaper). A change of "Amount" crossfades the
// shorter and longer cascades.
//
// Ids 0-5 are the Waveshaper's ("Drive" re-ranged to 0..48 dB, "OutGain" to -24..3 dB at -7 dB; "Wet", "Stereo" and
// "AutoComp" on); own ids 6 "Amount", 7 "Freq" (20..20000 Hz), 8 "Pinch" (Q 0.5..32), 9 "DryPath" (-1..1),
// 10 "Feedback" (0..1), 11 "FMAmount" (0..1), 12 "Mode".
// Inputs: 0, 1 audio; 2 modulates "Freq", 3 "Pinch", 4 "FMAmount", 5 "DryPath", 6 "Feedback"; 7 is the
// frequency-modulation source (first sample, ten octaves per unit; a missing input counts as none); 8 goes to the
// Waveshaper as its input 2. Outputs 0, 1. Latency 1 sample.
//
// Audio thread only; UpdateParameters and Process never allocate.
class Ripple : public ModuleContainer<Waveshaper>
{
public:
    enum EOwnParam : uint32_t
    {
        eAmount = 0,
        eFreq,
        ePinch,
        eDryPath,
        eFeedback,
        eFmAmount,
        eMode,
        eNumOwnParams
    };
    static constexpr uint32_t kFirstOwnId = Waveshaper::eNumParams;
    static constexpr uint32_t kMaxSections = 40;
    static constexpr uint32_t kFmSourceInput = 7;
    static constexpr uint32_t kWaveshaperInput = 8;
    // +7 dB ahead of the waveshaper.
    static constexpr float kShaperGain = 2.2387211f;

    explicit Ripple(std::string name = "Ripple");
    ~Ripple() override;

    uint32_t GetLatency() override { return 1; }
    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The feedback gain (-0.8..0.8, saturating at |fb| = 0.5) and delay in seconds (0..0.003) of a signed feedback
    // amount.
    static float FeedbackGain(float feedback) noexcept;
    static float FeedbackDelaySeconds(float feedback) noexcept;
    // The section gain g = tan(pi fc / fs) by its rational approximation.
    static float TanApprox(float x) noexcept;

    Waveshaper& GetWaveshaper() noexcept { return GetChild<0>(); }

private:
    double ComputeFrequency(const ModuleBlock& block);
    float ShapedFeedback(const ModuleBlock& block);
    void ComputeCoefficients(double cutoff, double q) noexcept;
    void ClearSections() noexcept;

    struct SLanes
    {
        float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    };
    void RunSections(SLanes& x, uint32_t from, uint32_t to) noexcept;

    float mSampleRate = 44100.0f;
    float mPiOverRate = 0.0f;
    float mG = 0.0f;
    float mKPlusG = 0.0f;
    float mH = 1.0f;
    float mMinusK = 0.0f;
    float mS1[kMaxSections][4] = {};
    float mS2[kMaxSections][4] = {};
    DelayLineBase<float> mLines[2];
    float mPrevious[2] = {0.0f, 0.0f};
    SmootherLPF mCutoffSmoother{0.05, 1};
    SmootherLPF mQSmoother{0.05, 1};
    SmootherSRL mStageSmoother{0.05f, 1, 1.0f};
    SmootherLPF mDrySmoother{0.05, 1};
    SmootherLPF mFeedbackGainSmoother{0.05, 1};
    SmootherLPF mFeedbackDelaySmoother{0.05, 1};
    float mLastFeedback = 0.0f;
    float mFeedbackGainTarget = 0.0f;
    float mFeedbackDelayTarget = 0.0f;
    uint32_t mMaxBlock = 0;
    uint32_t mBufferLength = 0;
    platform::AlignedArray<float> mScratch;
    float* mStage = nullptr;
    float* mDry = nullptr;
    float* mFeedbackGain = nullptr;
    float* mFeedbackDelay = nullptr;
};

} // namespace Quorvel::dsp
