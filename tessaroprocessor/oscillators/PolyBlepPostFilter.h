#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Restores the top octave that the band-limited step correction of the PolyBLEP oscillators softens: a symmetric
// 9-tap FIR (linear phase, 4 samples of delay) with unity gain at 0 Hz, rising to about +13 dB (x 4.541) at Nyquist.
// With "On" below 0.5 the input passes unchanged and undelayed. Switching on clears the history.
//
// Input 0 the signal, output 0 the filtered signal (may be the same buffer).
class PolyBlepPostFilter : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamOn = 0,
        eParamCount
    };
    static constexpr uint32_t kNumInputs = 1;
    static constexpr uint32_t kNumOutputs = 1;
    static constexpr uint32_t kHistory = 8;
    // Centre tap first, then the taps 1..4 samples away from it.
    static constexpr std::array<float, 5> kTaps = {2.22236586f, -0.825397313f, 0.259772092f, -0.0598067865f,
                                                   0.0142490482f};

    explicit PolyBlepPostFilter(std::string name);
    ~PolyBlepPostFilter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    bool IsOn() const noexcept { return mOn; }

private:
    void ClearHistory() noexcept;

    bool mOn = false;
    std::array<float, kHistory> mHistory{};
    // Ring slot of the oldest sample, which the next input overwrites.
    uint32_t mWritePos = 0;
};

} // namespace Quorvel::dsp
