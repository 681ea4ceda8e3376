#pragma once

// The sub-processor: the synthesizer's second effects path. Its forty-slot rack (SubProcessorClass) is shaped by seven
// macros ("Amount", "Drive", "Freq", "Width", "Color", "Brightness", "Space") through a 7 x 405 modulation matrix of
// its own, muted around preset loads by a fade, and reports to the editor every 32nd block which destinations are
// modulated and where each of them stands.
//
// Ids: the rack 0 .. 37689, the matrix 37690 .. 57534, the fade's "State" 57535, then the ten own parameters: the
// macros 57536 .. 57542, "SPComputeFeedback" 57543, "SPDestAssigned" 57544, "SPDestFeedbacks" 57545 (the last two
// only tag the data packets). Inputs: the stereo signal, then one modulation channel per macro; 2 outputs.

#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/modulation/ModulationMatrix.h"
#include "tessaroprocessor/oscillators/PresetLoadSmoother.h"
#include "tessaroprocessor/subprocessor/SubProcessorClass.h"
#include "tessaroprocessor/subprocessor/SubProcessorDestinations.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Quorvel::Processor
{

class SubProcessor : public dsp::ModuleContainer<SubProcessorClass, dsp::SPModulations, dsp::PresetLoadSmoother>
{
public:
    using Container = dsp::ModuleContainer<SubProcessorClass, dsp::SPModulations, dsp::PresetLoadSmoother>;
    // (local id, normalized value) and (local id, bytes); called on the audio thread.
    using ValueCallback = std::function<void(uint32_t, float)>;
    using DataCallback = std::function<void(uint32_t, std::span<const uint8_t>)>;

    static constexpr uint32_t kParameterCount = 57546;
    static constexpr uint32_t kNumInputs = 9;
    static constexpr uint32_t kNumMacros = 7;
    static constexpr uint32_t kRackInputCount = 402;
    static constexpr uint32_t kFeedbackInterval = 32;
    static constexpr uint32_t kFeedbackPageCount = 3;
    static constexpr uint32_t kSmootherStateId = 57535;
    static constexpr uint32_t kFirstOwnId = 57536;
    // Own indexes.
    static constexpr uint32_t kComputeFeedbackOwnIndex = 7;
    static constexpr uint32_t kDestAssignedOwnIndex = 8;
    static constexpr uint32_t kDestFeedbacksOwnIndex = 9;
    static constexpr uint32_t kNumOwnParameters = 10;

    using FeedbackPage = std::array<uint8_t, kSubDestinationCount>;

    // The ten own parameters, plain linear 0..1.
    static std::vector<dsp::ModuleParam> MakeOwnParameters();

    // The callbacks receive the sub-processor's local ids. `ownParams` must hold ten parameters and `busParams` the
    // rack's "Routing" and five bus gains; other counts throw.
    SubProcessor(ValueCallback valueCallback, DataCallback dataCallback,
                 std::vector<dsp::ModuleParam> ownParams = MakeOwnParameters(),
                 std::vector<dsp::ModuleParam> busParams = SubProcessorClass::MakeBusParameters());
    ~SubProcessor() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const dsp::ModuleBlock& block) override;
    bool Process(const dsp::ModuleBlock& block) override;

    SubProcessorClass& GetRack() noexcept { return GetChild<0>(); }
    dsp::SPModulations& GetMatrix() noexcept { return GetChild<1>(); }
    dsp::PresetLoadSmoother& GetPresetLoadSmoother() noexcept { return GetChild<2>(); }

    // Hands a value or a data block to the owner's callbacks (local ids).
    void ReportParameterValue(uint32_t local, float value) const;
    void ReportParameterData(uint32_t local, std::span<const uint8_t> data) const;

    // ---- Queries ---------------------------------------------------------------------------------------------------

    uint32_t GetFeedbackCounter() const noexcept { return mFeedbackCounter; }
    uint32_t GetFeedbackPageIndex() const noexcept { return mFeedbackPage; }
    const FeedbackPage& GetFeedbackPage(uint32_t page) const noexcept { return mFeedbackPages[page % 3]; }
    const FeedbackPage& GetDestModulated() const noexcept { return mDestModulated; }
    float* const* GetRackInputs() const noexcept { return mRackInputs.data(); }

private:
    static std::vector<dsp::ModuleParam> CheckedOwnParameters(std::vector<dsp::ModuleParam> params);
    void RunCore(const dsp::ModuleBlock& block);
    void RunFeedback();

    std::array<float*, kRackInputCount> mRackInputs{};
    std::array<FeedbackPage, kFeedbackPageCount> mFeedbackPages{};
    FeedbackPage mDestModulated{};
    uint32_t mFeedbackPage = 0;
    uint32_t mFeedbackCounter = 0;
    DataCallback mDataCallback;
    ValueCallback mValueCallback;
};

} // namespace Quorvel::Processor
