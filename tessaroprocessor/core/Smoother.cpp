#include "tessaroprocessor/core/Smoother.h"

#include <algorithm>
#include <cmath>

namespace Quorvel::dsp
{

namespace
{

double SnapThreshold(double target) noexcept
{
    return std::max(std::fabs(target) * 1e-12, 1e-20);
}

// Writes out[k] = target + deviation x e^(k + 1) for k in 0..n-1, a deviation whose magnitude is below `snap`
// giving exactly the target. The powers are produced four at a time from e..e^4 and e^4. Returns the last value
// (the deviation's start value when n is 0).
double FillDecay(float* out, uint32_t n, double target, double deviation, double e, double e4, double snap) noexcept
{
    double powers[4] = {e, e * e, e * e * e, e4};
    double last = target + deviation;
    uint32_t k = 0;
    while (k < n)
    {
        for (uint32_t lane = 0; lane < 4 && k < n; ++lane, ++k)
        {
            const double r = deviation * powers[lane];
            last = std::fabs(r) < snap ? target : target + r;
            out[k] = static_cast<float>(last);
            powers[lane] *= e4;
        }
    }
    return last;
}

// The blocks a one-pole smoother renders without a decay: an empty one, and one of a settled smoother, which is its
// target throughout. Returns whether the block is done.
bool FillSettledBlock(float* out, uint32_t n, double current, double target) noexcept
{
    if (n == 0)
    {
        return true;
    }
    if (current == target)
    {
        std::fill(out, out + n, static_cast<float>(target));
        return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// SmootherSRL

float SmootherSRL::Process()
{
    if (mCurrent == mTarget)
    {
        return mCurrent;
    }
    const float d = mTarget - mCurrent;
    if (d > mIncrement)
    {
        mCurrent += mIncrement;
    }
    else if (d > -mIncrement)
    {
        // The last step lands exactly on the target.
        mCurrent = mTarget;
    }
    else
    {
        mCurrent -= mIncrement;
    }
    return mCurrent;
}

void SmootherSRL::UpdateCoefficients()
{
    mIncrement = static_cast<float>(static_cast<double>(mRange) * static_cast<double>(mStepSamples) /
                                    (static_cast<double>(mSampleRate) * static_cast<double>(mTime)));
}

void SmootherSRL::ProcessBlock(float* out, uint32_t n) noexcept
{
    if (n == 0)
    {
        return;
    }
    const float c = mCurrent;
    const float t = mTarget;
    const float s = mIncrement;
    const float d = t - c;
    if (c == t || !(d > 0.0f || d < 0.0f))
    {
        std::fill(out, out + n, t);
        if (c != t)
        {
            // Not-a-number on either side: settle on the target rather than keep the fault.
            mCurrent = t;
        }
        return;
    }
    const float span = s * static_cast<float>(n);
    if (d > 0.0f)
    {
        if (d >= span)
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                out[k] = c + s * static_cast<float>(k + 1);
            }
        }
        else
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                const float step = s * static_cast<float>(k + 1);
                out[k] = step < d ? c + step : t;
            }
        }
    }
    else
    {
        if (d <= -span)
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                out[k] = c - s * static_cast<float>(k + 1);
            }
        }
        else
        {
            for (uint32_t k = 0; k < n; ++k)
            {
                const float step = s * static_cast<float>(k + 1);
                out[k] = d < -step ? c - step : t;
            }
        }
    }
    mCurrent = out[n - 1];
}

void SmootherSRL::SetTargetWithFixedTime(float target)
{
    mTarget = target;
    mRange = std::fabs(target - mCurrent);
    UpdateCoefficients();
}

// ---------------------------------------------------------------------------------------------------------------------
// SmootherLPF

float SmootherLPF::Process()
{
    const double d = (mTarget - mCurrent) * mCoef;
    if (std::fabs(d) < mEpsilon)
    {
        mCurrent = mTarget;
    }
    else
    {
        mCurrent += d;
    }
    return static_cast<float>(mCurrent);
}

void SmootherLPF::StoreTarget(double target) noexcept
{
    mTarget = target;
    mEpsilon = SnapThreshold(target);
}

void SmootherLPF::SetTarget(float target)
{
    SetTargetPrecise(static_cast<double>(target));
}

void SmootherLPF::UpdateCoefficients()
{
    const double e = std::exp(static_cast<double>(mStepSamples) / (mTime * -0.2 * mSampleRate));
    mCoef = 1.0 - e;
    mInvCoef = 1.0 / mCoef;
    const double e2 = e * e;
    mCoefPow4 = e2 * e2;
}

void SmootherLPF::ProcessBlock(float* out, uint32_t n) noexcept
{
    if (FillSettledBlock(out, n, mCurrent, mTarget))
    {
        return;
    }
    const double e = 1.0 - mCoef;
    mCurrent = FillDecay(out, n, mTarget, mCurrent - mTarget, e, mCoefPow4, mEpsilon * e * mInvCoef);
}

// ---------------------------------------------------------------------------------------------------------------------
// SmootherInterpLPF

void SmootherInterpLPF::FinishInterpolation() noexcept
{
    mInterpIndex = mInterpSteps > 0 ? mInterpSteps - 1 : 0;
    mInterpIncrement = 0.0;
}

float SmootherInterpLPF::Process()
{
    if (mInterpIndex + 1 < mInterpSteps)
    {
        mInterpValue += mInterpIncrement;
        ++mInterpIndex;
    }
    else
    {
        mInterpValue = mTarget;
    }
    const double d = (mInterpValue - mCurrent) * mCoef;
    if (std::fabs(d) < mEpsilon)
    {
        mCurrent = mInterpValue;
    }
    else
    {
        mCurrent += d;
    }
    return static_cast<float>(mCurrent);
}

void SmootherInterpLPF::SetTarget(float target)
{
    const double value = static_cast<double>(target);
    mTarget = value;
    if (value != mInterpValue)
    {
        mInterpIndex = 0;
        mInterpIncrement = (value - mInterpValue) * mInvInterpSteps;
        mEpsilon = SnapThreshold(value);
    }
    else if (IsInterpolating())
    {
        // The interpolated input already stands on the new target: a running interpolation toward an older target
        // would first carry it away and then make it jump back, so it ends here.
        FinishInterpolation();
    }
}

void SmootherInterpLPF::SetValue(float value)
{
    const double v = static_cast<double>(value);
    mTarget = v;
    mCurrent = v;
    mInterpValue = v;
    FinishInterpolation();
}

void SmootherInterpLPF::SetCurrentAndTarget(float current, float target)
{
    if (current == target)
    {
        SetValue(current);
        return;
    }
    const double a = static_cast<double>(current);
    const double b = static_cast<double>(target);
    mTarget = b;
    mCurrent = a;
    mInterpValue = a;
    mInterpIndex = 0;
    mInterpIncrement = (b - a) * mInvInterpSteps;
    mEpsilon = SnapThreshold(b);
}

void SmootherInterpLPF::ProcessBlock(float* out, uint32_t n) noexcept
{
    if (FillSettledBlock(out, n, mCurrent, mTarget))
    {
        return;
    }
    const double e = 1.0 - mCoef;
    const double snap = mEpsilon * e * mInvCoef;
    uint32_t done = 0;
    double y = mCurrent;

    if (IsInterpolating())
    {
        // Ramp segment: the input x_k = x0 + i k for as many samples as the interpolation has left (its last step
        // lands on the target). The one-pole response is x_k + r_k with r_k = D e^k - L, L = e i / mCoef,
        // D = y0 - x0 + L.
        const uint32_t remaining = mInterpSteps - mInterpIndex;
        const uint32_t m = std::min(n, remaining);
        const double x0 = mInterpValue;
        const double inc = mInterpIncrement;
        const double lag = e * inc * mInvCoef;
        const double dev = y - x0 + lag;
        const double e4 = mCoefPow4;
        double powers[4] = {e, e * e, e * e * e, e4};
        uint32_t k = 0;
        while (k < m)
        {
            for (uint32_t lane = 0; lane < 4 && k < m; ++lane, ++k)
            {
                const double x = (k + 1 == remaining) ? mTarget : x0 + inc * static_cast<double>(k + 1);
                double r = dev * powers[lane] - lag;
                if (std::fabs(r) < snap)
                {
                    r = 0.0;
                }
                y = x + r;
                out[k] = static_cast<float>(y);
                powers[lane] *= e4;
            }
        }
        done = m;
        if (m == remaining)
        {
            mInterpValue = mTarget;
            FinishInterpolation();
        }
        else
        {
            mInterpValue = x0 + inc * static_cast<double>(m);
            mInterpIndex += m;
        }
    }
    if (done < n)
    {
        // Constant input: the target.
        mInterpValue = mTarget;
        y = FillDecay(out + done, n - done, mTarget, y - mTarget, e, mCoefPow4, snap);
    }
    mCurrent = y;
}

} // namespace Quorvel::dsp
