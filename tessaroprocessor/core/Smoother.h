#pragma once

#include <cstdint>

namespace Quorvel::dsp
{

// A parameter smoother moves a current value toward a target so that gains, frequencies and positions do not jump.
// Modules own their smoothers as members, give them their timing at construction, set the sample rate and call
// UpdateCoefficients in DoInit, SetValue on a hard reset, SetTarget when the parameter changed, and read them with
// Process (one step per call) or a block fill in Process.
//
// Virtual operations keep this slot order: 0/1 destructors, 2 Process, 3 SetTarget, 4 SetValue,
// 5 SetCurrentAndTarget, 6 UpdateCoefficients. Smoothers run on the audio thread only and never allocate.
//
// The timing fields are public: owners set them directly (sample rate, interpolation length, curvature) and then
// call UpdateCoefficients. Before UpdateCoefficients has run with a non-zero sample rate and time, the increment or
// coefficient is meaningless.
template <typename T>
class Smoother
{
public:
    Smoother() = default;
    Smoother(const Smoother&) = default;
    Smoother& operator=(const Smoother&) = default;
    virtual ~Smoother() = default;

    // Advances one step and returns the new current value.
    virtual float Process() = 0;
    // Sets the value to move toward.
    virtual void SetTarget(float target) { mTarget = static_cast<T>(target); }
    // Jumps: target and current both become the value.
    virtual void SetValue(float value)
    {
        mTarget = static_cast<T>(value);
        mCurrent = mTarget;
    }
    // Sets both independently.
    virtual void SetCurrentAndTarget(float current, float target)
    {
        mCurrent = static_cast<T>(current);
        mTarget = static_cast<T>(target);
    }
    // Recomputes the step or filter coefficients from the timing fields.
    virtual void UpdateCoefficients() = 0;

    T GetTarget() const noexcept { return mTarget; }
    T GetCurrent() const noexcept { return mCurrent; }
    // True once the current value has reached the target.
    bool IsSettled() const noexcept { return mCurrent == mTarget; }

    // The value to move toward.
    T mTarget = T(0);
    // The current output.
    T mCurrent = T(0);
};

// Slew-rate-limited linear ramp: each Process call moves the current value by at most mIncrement toward the target
// and lands exactly on it. A distance of mRange takes mTime seconds.
class SmootherSRL : public Smoother<float>
{
public:
    explicit SmootherSRL(float time = 0.01f, uint32_t stepSamples = 1, float range = 1.0f) noexcept
        : mTime(time), mStepSamples(stepSamples), mRange(range)
    {
    }

    float Process() override;
    // mIncrement = mRange x mStepSamples / (mSampleRate x mTime), in double precision.
    void UpdateCoefficients() override;

    // Writes n ramp values (one step per sample) and leaves the current value at the last one. The engine passes
    // positive multiples of 4; any count is handled and n = 0 writes nothing.
    void ProcessBlock(float* out, uint32_t n) noexcept;

    // Sets the sample rate and recomputes the increment.
    void SetSampleRate(float sampleRate)
    {
        mSampleRate = sampleRate;
        UpdateCoefficients();
    }
    // A ramp that takes mTime whatever the distance: the range becomes the distance from the current value to the
    // new target and the increment is recomputed.
    void SetTargetWithFixedTime(float target);

    // Seconds needed to cover mRange.
    float mTime;
    // Samples between two Process calls (1 when called per sample).
    uint32_t mStepSamples;
    // Hertz.
    float mSampleRate = 0.0f;
    // The distance that takes mTime to cover (1 for normalized values).
    float mRange;
    // The largest change per Process call.
    float mIncrement = 0.0f;
};

// One-pole low-pass in double precision. Its time constant is 0.2 x mTime, so after mTime the remaining distance is
// e^-5 (about 0.7 %) of the initial one. A relative snap threshold makes every approach end exactly on the target in
// a finite number of steps.
class SmootherLPF : public Smoother<double>
{
public:
    explicit SmootherLPF(double time = 0.01, uint32_t stepSamples = 1) noexcept : mTime(time), mStepSamples(stepSamples)
    {
    }

    float Process() override;
    // A new target (different from the present one) also sets the snap threshold to max(|v| x 1e-12, 1e-20).
    void SetTarget(float target) override;
    // e = exp(-mStepSamples / (0.2 x mTime x mSampleRate)); mCoef = 1 - e; mInvCoef = 1 / mCoef; mCoefPow4 = e^4.
    void UpdateCoefficients() override;

    // Writes n low-pass values, out[k] = target + (current - target) x e^(k + 1), snapped to the target once the
    // deviation falls below the threshold (the same values as n Process calls up to rounding); the current value
    // ends at the last one. A settled smoother fills the block with the target. Any count is handled.
    void ProcessBlock(float* out, uint32_t n) noexcept;

    void SetSampleRate(double sampleRate)
    {
        mSampleRate = sampleRate;
        UpdateCoefficients();
    }
    // SetTarget and SetValue for a value computed in double precision (no rounding to float on the way).
    void SetTargetPrecise(double target) noexcept
    {
        if (target != mTarget)
        {
            StoreTarget(target);
        }
    }
    void SetValuePrecise(double value) noexcept
    {
        mTarget = value;
        mCurrent = value;
    }

    // Smoothing time in seconds.
    double mTime;
    // Samples per Process call.
    uint32_t mStepSamples;
    // Hertz; 0 until the owner's DoInit sets it.
    double mSampleRate = 0.0;
    // 1 - e, the fraction of the distance covered per step.
    double mCoef = 0.0;
    double mInvCoef = 0.0;
    // e^4, the decay over four steps (block fills).
    double mCoefPow4 = 0.0;
    // Snap threshold.
    double mEpsilon = 1e-12;

protected:
    void StoreTarget(double target) noexcept;
};

// A one-pole low-pass (SmootherLPF) fed by a linear interpolation of the target: a new target is approached by a
// straight line over mInterpSteps steps, which the one-pole then rounds off.
class SmootherInterpLPF : public SmootherLPF
{
public:
    explicit SmootherInterpLPF(double time = 0.01, uint32_t stepSamples = 1) noexcept : SmootherLPF(time, stepSamples)
    {
    }

    float Process() override;
    // Starts a new interpolation from the present interpolated value toward the target.
    void SetTarget(float target) override;
    // Target, current and interpolated value become the value; no interpolation is pending.
    void SetValue(float value) override;
    // Different values: the interpolation restarts from `current` toward `target`. Equal values: as SetValue.
    void SetCurrentAndTarget(float current, float target) override;

    // Writes n values: the interpolated input advanced one step per sample while steps remain, through the
    // one-pole in closed form (four powers at a time). Equals n Process calls up to rounding and the snap rule. A
    // smoother whose current value equals its target fills the block with the target. Any count is handled.
    void ProcessBlock(float* out, uint32_t n) noexcept;

    // Sets the interpolation length (at least 1) and its reciprocal.
    void SetInterpolationSteps(uint32_t steps) noexcept
    {
        mInterpSteps = steps > 0 ? steps : 1;
        mInvInterpSteps = 1.0 / static_cast<double>(mInterpSteps);
    }
    // True while the interpolated input has not yet reached the target.
    bool IsInterpolating() const noexcept { return mInterpIndex + 1 < mInterpSteps; }

    // Number of linear interpolation steps toward a new target (normally the block length).
    uint32_t mInterpSteps = 1;
    // 1 / mInterpSteps, kept by the owner together with mInterpSteps.
    double mInvInterpSteps = 1.0;
    // Steps already taken.
    uint32_t mInterpIndex = 0;
    // Change of the interpolated value per step.
    double mInterpIncrement = 0.0;
    // The interpolated value that feeds the low-pass.
    double mInterpValue = 0.0;

private:
    void FinishInterpolation() noexcept;
};

} // namespace Quorvel::dsp
