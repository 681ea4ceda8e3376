#pragma once

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/effects/MultibandSplitter.h"
#include "tessaroprocessor/modulation/Lfo.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The auto-pan effect of the effects racks: a static pan position ("Pan") plus a movement by an owned LFO (sine, one
// value per block and channel, the two channels half a cycle apart, interpolated and smoothed over the block), under
// a linear law (gains 0..2, 1 at rest) or a sine law (gains 0..1, the louder side never above unity). "Invert"
// reverses the movement; the LFO depth shrinks as the static position moves out (a x (1 - |pan|)). With "LoMono" the
// band below "LoMonoCutoff" is split off by the splitter child, summed to mono at half the sum of the channels and
// added to both sides unpanned.
//
// Ids 0-24 are the LFO's, 25-29 the splitter's, own ids from 30: "Amount", "LoMono", "LoMonoCutoff", "Pan",
// "PanMode", "Invert". Inputs: 0, 1 audio (both required); 2 the LFO's rate modulation; modulation of 3 "Amount",
// 4 "Pan", 5 "LoMonoCutoff". Outputs 0, 1 (both required).
class StereoPan : public ModuleContainer<LFO, MultibandSplitter>
{
public:
    enum EOwnParam : uint32_t
    {
        eAmount = 0,
        eLoMono,
        eLoMonoCutoff,
        ePan,
        ePanMode,
        eInvert,
        eNumOwnParams
    };

    enum EInput : uint32_t
    {
        eInputLfoRate = 2,
        eInputAmountMod,
        eInputPanMod,
        eInputCutoffMod,
        eNumInputs
    };

    static constexpr uint32_t kFirstSplitterId = LFO::eNumLfoParams;
    static constexpr uint32_t kFirstOwnId = kFirstSplitterId + MultibandSplitter::eNumParams;

    explicit StereoPan(std::string name);
    ~StereoPan() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Gain of one side for amount a, LFO value m (with the movement's sign applied) and position q.
    static float LinearLaw(float a, float m, float q) noexcept { return 1.0f + a * m + q; }
    static float SineLaw(float a, float m, float q) noexcept;

    LFO& GetLfo() noexcept { return GetChild<0>(); }
    MultibandSplitter& GetSplitter() noexcept { return GetChild<1>(); }
    float GetCutoff() const noexcept { return static_cast<float>(mCutoffSmoother.GetCurrent()); }

private:
    enum EScratch : uint32_t
    {
        eLfoL = 0,
        eLfoR,
        eLowL,
        eLowR,
        eMidL,
        eMidR,
        eHighL,
        eHighR,
        eAmountCurve,
        ePanCurve,
        eNumScratch
    };

    float* Scratch(uint32_t index) noexcept { return mScratch.data() + static_cast<size_t>(index) * mScratchStride; }

    std::vector<float, platform::AlignedAllocator<float>> mScratch;
    uint32_t mScratchStride = 0;
    bool mLoMono = false;
    bool mInvert = false;
    int32_t mPanMode = 0;
    SmootherInterpLPF mLfoSmootherL{0.05};
    SmootherInterpLPF mLfoSmootherR{0.05};
    SmootherInterpLPF mAmountSmoother{0.05};
    SmootherInterpLPF mPanSmoother{0.05};
    SmootherLPF mCutoffSmoother{0.05};
};

} // namespace Quorvel::dsp
