#pragma once

#include "basictools/math/mapping/IPotardMapping.h"

#include <cmath>
#include <cstdint>

// The built-in curves. Each keeps at most five float fields so that a ValueMapping can hold any of them inline.
// All arithmetic is single precision.

namespace Quorvel::MappingTools
{

// Map(x) = x.
class LinearPotardMapping final : public IPotardMapping
{
public:
    float Map(float x) const override { return x; }
    float Unmap(float y) const override { return y; }
    void MapBlock(float*, uint32_t) const override {}
};

// Map(x) = 1 - x.
class ReversePotardMapping final : public IPotardMapping
{
public:
    float Map(float x) const override { return 1.0f - x; }
    float Unmap(float y) const override { return 1.0f - y; }
    void MapBlock(float* values, uint32_t count) const override;
};

// "X": Map(x) = x^p.
class PolynomialPotardMapping final : public IPotardMapping
{
public:
    explicit PolynomialPotardMapping(float power) : mPower(power) {}

    float Map(float x) const override { return powf(x, mPower); }
    float Unmap(float y) const override { return powf(y, 1.0f / mPower); }
    float GetOrder() const override { return mPower; }
    // A value of exactly 0 gives exactly 0.
    void MapBlock(float* values, uint32_t count) const override;

private:
    float mPower;
};

// "InvX": Map(x) = 1 - (1 - x)^p.
class InvPolynomialPotardMapping : public IPotardMapping
{
public:
    explicit InvPolynomialPotardMapping(float power) : mPower(power) {}

    float Map(float x) const override { return 1.0f - powf(1.0f - x, mPower); }
    float Unmap(float y) const override { return 1.0f - powf(1.0f - y, 1.0f / mPower); }
    float GetOrder() const override { return mPower; }
    // A value of exactly 1 gives exactly 1.
    void MapBlock(float* values, uint32_t count) const override;

protected:
    float mPower;
};

// "Exp": Map(x) = (e^(k x) - 1) m with m = 1 / (e^k - 1); 0 maps to 0 and 1 to 1.
class ExponentialPotardMapping : public IPotardMapping
{
public:
    explicit ExponentialPotardMapping(float order) : mOrder(order), mMultiplier(1.0f / (expf(order) - 1.0f)) {}
    // Takes the multiplier as given (the "PotA" curve uses fixed constants).
    ExponentialPotardMapping(float order, float multiplier) : mOrder(order), mMultiplier(multiplier) {}

    float Map(float x) const override { return (expf(mOrder * x) - 1.0f) * mMultiplier; }
    float Unmap(float y) const override { return logf(y / mMultiplier + 1.0f) / mOrder; }
    float GetOrder() const override { return mOrder; }
    void MapBlock(float* values, uint32_t count) const override;

    float GetMultiplier() const { return mMultiplier; }

protected:
    float mOrder;
    float mMultiplier;
};

// "BipolarExp": two exponential halves point-symmetric about (0.5, 0.5).
class BipolarExpPotardMapping final : public ExponentialPotardMapping
{
public:
    explicit BipolarExpPotardMapping(float order) : ExponentialPotardMapping(order) {}

    float Map(float x) const override { return Compute(x); }
    float Unmap(float y) const override;
    void MapBlock(float* values, uint32_t count) const override;

private:
    float Compute(float x) const
    {
        if (x > 0.5f)
        {
            return 0.5f * mMultiplier * (expf(mOrder * (2.0f * x - 1.0f)) - 1.0f) + 0.5f;
        }
        return 0.5f * mMultiplier * (1.0f - expf(mOrder * (1.0f - 2.0f * x))) + 0.5f;
    }
};

// "BipolarX": with u = 2x - 1, Map(x) = 0.5 sign(u) |u|^p + 0.5.
class BipolarPolynomialPotardMapping final : public IPotardMapping
{
public:
    explicit BipolarPolynomialPotardMapping(float power) : mPower(power) {}

    float Map(float x) const override { return Compute(x, mPower); }
    float Unmap(float y) const override { return Compute(y, 1.0f / mPower); }
    float GetOrder() const override { return mPower; }

private:
    static float Compute(float x, float power)
    {
        const float u = 2.0f * x - 1.0f;
        return 0.5f * copysignf(powf(fabsf(u), power), u) + 0.5f;
    }

    float mPower;
};

// A power curve below the centre c and its mirror above it; c maps to c.
class BipolarVariableCenterInvPowPotardMapping final : public InvPolynomialPotardMapping
{
public:
    BipolarVariableCenterInvPowPotardMapping(float power, float center)
        : InvPolynomialPotardMapping(power), mCenter(center)
    {
    }

    float Map(float x) const override { return Compute(x, mPower); }
    float Unmap(float y) const override { return Compute(y, 1.0f / mPower); }
    float GetCenter() const override { return mCenter; }
    void MapBlock(float* values, uint32_t count) const override;

private:
    float Compute(float x, float power) const
    {
        const float c = mCenter;
        if (x > c)
        {
            return (1.0f - powf((c - x) / (1.0f - c) + 1.0f, power)) * (1.0f - c) + c;
        }
        return powf(x / c, power) * c;
    }

    float mCenter;
};

// Envelope times: a fixed 21-point table spaced 1/20 apart.
class EnveloppeTimeMapping final : public IPotardMapping
{
public:
    static constexpr uint32_t kPointCount = 21;
    static const float kTable[kPointCount];

    float Map(float x) const override;
    float Unmap(float y) const override;
};

// Mixer times: a fixed 10-point table spaced 1/9 apart.
class MixerTimeMapping final : public IPotardMapping
{
public:
    static constexpr uint32_t kPointCount = 10;
    static const float kTable[kPointCount];

    float Map(float x) const override;
    float Unmap(float y) const override;
};

// Level meter: Unmap reads y as a level of -60 y dB and gives the meter position of that level (piecewise linear in
// dB bands). Map gives 1 for a position of exactly 1 and 0 for every other position.
class VuMeterMapping final : public IPotardMapping
{
public:
    float Map(float x) const override { return x == 1.0f ? 1.0f : 0.0f; }
    float Unmap(float y) const override;
};

// Harmonic ratio (absolute): 0 maps to 1/H, 0.5 to exactly 1 and 1 to H.
class HarmonicMapping final : public IPotardMapping
{
public:
    explicit HarmonicMapping(float highest) : mHighest(highest) {}

    float Map(float x) const override { return Compute(x); }
    float Unmap(float y) const override;
    float GetOrder() const override { return mHighest; }
    void MapBlock(float* values, uint32_t count) const override;
    bool IsAbsolute() const override { return true; }

private:
    float Compute(float x) const
    {
        const float h = mHighest;
        if (x < 0.5f)
        {
            return 1.0f / (2.0f * x * (1.0f - h) + h);
        }
        if (x > 0.5f)
        {
            return (2.0f * x - 1.0f) * (h - 1.0f) + 1.0f;
        }
        return 1.0f;
    }

    float mHighest;
};

// Three quarters of the travel cover 0..P, the last quarter P..1.
class PiecewiseLinearPotardMapping final : public IPotardMapping
{
public:
    explicit PiecewiseLinearPotardMapping(float knee) : mKnee(knee) {}

    float Map(float x) const override
    {
        if (x >= 0.75f)
        {
            return (4.0f * x - 3.0f) * (1.0f - mKnee) + mKnee;
        }
        return x * 1.3333334f * mKnee;
    }
    // Limited to 0..1.
    float Unmap(float y) const override;
    float GetOrder() const override { return mKnee; }

private:
    float mKnee;
};

// The position is linear in the reciprocal of the value: position 0 gives 1 (the holder's max), position 1 gives 0.
// Requires min and max of the same sign, neither 0, and min < max (throws CException otherwise).
class InversePotardMapping final : public IPotardMapping
{
public:
    InversePotardMapping(float min, float max);

    float Map(float x) const override { return (1.0f / ((mInvMin - mInvMax) * x + mInvMax) - mMin) / (mMax - mMin); }
    float Unmap(float y) const override { return (1.0f / ((mMax - mMin) * y + mMin) - mInvMax) / (mInvMin - mInvMax); }
    float GetOrder() const override { return mMin; }
    float GetCenter() const override { return mMax; }

private:
    float mMin;
    float mInvMax;
    float mMax;
    float mInvMin;
};

// "StToFreq" (absolute): Map(x) = F0 2^(x S / 12); position 0 gives F0, position 1 F0 raised by S semitones.
// Constructed from F0 and the centre S + 1.
class SemiToneToFreqMapping final : public IPotardMapping
{
public:
    SemiToneToFreqMapping(float baseFrequency, float center)
        : mBaseFrequency(baseFrequency), mSpan(center - 1.0f), mTwelfth(0.083333336f),
          mInvBaseFrequency(1.0f / baseFrequency), mInvSpan(1.0f / (center - 1.0f))
    {
    }

    float Map(float x) const override { return mBaseFrequency * exp2f(x * mSpan * mTwelfth); }
    float Unmap(float y) const override { return log2f(y * mInvBaseFrequency) * (mInvSpan * 12.0f); }
    float GetOrder() const override { return mBaseFrequency; }
    float GetCenter() const override { return mSpan + 1.0f; }
    bool IsAbsolute() const override { return true; }

private:
    float mBaseFrequency;
    float mSpan;
    float mTwelfth;
    float mInvBaseFrequency;
    float mInvSpan;
};

// The fixed constants of the "PotA" curve (an ExponentialPotardMapping).
inline constexpr float kPotAOrder = 4.4294891357421875f;
inline constexpr float kPotAMultiplier = 0.012064393f;

} // namespace Quorvel::MappingTools
