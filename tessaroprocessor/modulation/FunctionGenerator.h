#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/modulation/CurveSegment.h"
#include "tessaroprocessor/modulation/FunctionHelper.h"
#include "tessaroprocessor/modulation/RateGenerator.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A breakpoint function played by a rate generator: the generator's clock gives a phase per frame, the point list
// (FunctionHelper) turns it into a value, a slew limiter bounds how fast the output moves ("Smooth": a full-range
// change takes 0.3 s at 1), and the next point, the position inside the segment, the output value and a gate are
// reported as output parameters for the editor.
//
// `NumPoints` points are declared as parameters (the point list itself comes from a data block); the second argument
// selects the variant used by this engine and must be true.
//
// Parameters: 0..13 those of IGenerator, 14..(14 + helper count - 1) the FunctionHelper's, then the own seven
// (eCntrlSrc...). Input 1 modulates "Scale"; output 0 receives the slew-limited value per frame (one frame per block
// under "ControlRate"). The setters notify the observers of Observable<IGenerator>.
//
// Everything runs on the audio thread; no allocation after construction.
template <uint32_t NumPoints, bool Variant>
class FunctionGenerator
    : public Observable<IGenerator>,
      public FunctionHelper<NumPoints, FunctionGenerator<NumPoints, Variant>, IGenerator::eNumGeneratorParams, Variant>
{
public:
    static_assert(Variant, "only the engine's variant of the function generator is built");
    using Helper =
        FunctionHelper<NumPoints, FunctionGenerator<NumPoints, Variant>, IGenerator::eNumGeneratorParams, Variant>;
    using Helper::eBipolar;
    using Helper::eFeedbackNextPoint;
    using Helper::eFeedbackPositionInSegment;
    using Helper::eLastActivePointIndex;
    using Helper::ePointX1;
    using Helper::eScale;
    using Helper::eTension1;
    using Helper::eTensionMode;
    using Helper::Evaluate;
    using Helper::EvaluateCurveValue;
    using Helper::OutputTransform;

    enum EOwnParam : uint32_t
    {
        eCntrlSrc = Helper::eFunctionHelperEnd, // not read
        eOutputValue,                           // written: the output clamped to -1..1 (linear -1..1)
        eSmooth,                                // slew time x 0.3 s (linear 1e-05..1)
        eDestination,                           // not read
        eAmount,                                // not read (linear -1..1)
        eGateOut,                               // written directly (no notification): the gate
        eConfResetToLastAfterOneIsFinished,     // above 0.5: a finished one shot holds "LastActivePointIndex"
        eNumFunctionGeneratorParams
    };

    // The slew time of "Smooth" at 1, in seconds.
    static constexpr float kFullRangeSlewTime = 0.3f;
    static constexpr float kMinimumSlewTime = 1e-12f;

    FunctionGenerator(std::string name, uint32_t numInputs = 2, uint32_t numOutputs = 1);
    ~FunctionGenerator() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    // The generator reset (which restarts), then the start value is the function's value at phase 0.
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    // The generator restart; the output returns to the start value and the feedback to 0.
    void Restart() override;
    bool Generate(const ModuleBlock& block) override;

    float GetCurrentOutput() const noexcept { return mCurrentOutput; }
    float GetStartValue() const noexcept { return mStartValue; }
    // The largest change of the output per frame of Generate.
    float GetSlewStep() const noexcept { return mSlew.mIncrement; }

protected:
    // Moves the output at most one slew step toward `target`.
    void SlewToward(float target) noexcept
    {
        const float step = mSlew.mIncrement;
        const float d = target - mCurrentOutput;
        if (d > step)
        {
            mCurrentOutput += step;
        }
        else if (d <= -step)
        {
            mCurrentOutput -= step;
        }
        else
        {
            mCurrentOutput = target;
        }
    }
    // Writes "OutputValue" (with notification): the output clamped to -1..1.
    void ReportOutputValue();
    // Writes a plain value without changed flags or notification.
    void WriteDirect(uint32_t id, float value) noexcept { mParams[id].SetPlainValue(value); }
    void UpdateSlewStepCount();

    float mCurrentOutput = 0.0f;
    float mStartValue = 0.0f;
    // Coefficient holder of the slew limiter: time, step count, sample rate and range give the step.
    SmootherSRL mSlew;
    uint32_t mBlockSize = 44;
    float mFgSampleRate = 0.0f;
};

extern template class FunctionGenerator<72, true>;

} // namespace Quorvel::dsp
