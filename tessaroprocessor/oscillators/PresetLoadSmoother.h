#pragma once

#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// Hides a preset load behind a 20 ms fade out and in. It has no inputs and no outputs: every block it fills a gain
// ramp (GetRamp) that its owner applies to its signal.
//
// "State" drives it: 0 idle (gain 1), 1 fade-out requested, 2 silent, 3 fade-in requested. The controller sets 1,
// waits for the report of 2/3 (the fade-out has finished: the owner is silent), loads the preset, sets 3 and gets a
// report of 0 once the gain is back at 1. The module changes "State" itself only at the end of a fade and on a
// reset, and reports each such change through the report callable (parameter index, normalized value).
class PresetLoadSmoother : public UnitModule
{
public:
    enum ParamId : uint32_t
    {
        eParamState = 0,
        eParamCount
    };
    enum EState : uint32_t
    {
        eStateIdle = 0,
        eStateFadeOut = 1,
        eStateSilent = 2,
        eStateFadeIn = 3
    };
    static constexpr float kFadeTime = 0.02f;

    using ReportFunction = std::function<void(uint32_t paramIndex, float normalizedValue)>;

    PresetLoadSmoother(std::string name, ReportFunction report);
    ~PresetLoadSmoother() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // Back to idle at full gain at once; reports 0 when "State" was not 0.
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Called when a fade-in starts (empty by default). Set it before the audio thread runs.
    void SetFadeInNotice(std::function<void()> notice) { mFadeInNotice = std::move(notice); }

    // The gain of every frame of the last processed block.
    const float* GetRamp() const noexcept { return mRampPointer; }
    float GetGain() const noexcept { return mFade.GetCurrent(); }
    uint32_t GetState() { return static_cast<uint32_t>(mParams[eParamState].GetPlainValue()); }

private:
    void SetStateAndReport(uint32_t state);

    SmootherSRL mFade{kFadeTime, 1, 1.0f};
    std::vector<float, platform::AlignedAllocator<float>> mRamp;
    float* mRampPointer = nullptr;
    ReportFunction mReport;
    std::function<void()> mFadeInNotice;
    uint32_t mCapacity = 0;
};

} // namespace Quorvel::dsp
