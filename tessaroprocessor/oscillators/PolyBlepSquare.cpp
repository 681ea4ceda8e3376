#include "tessaroprocessor/oscillators/PolyBlepSquare.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

// The correction term of an edge t samples away; no term from two samples on.
inline float RisingAhead(float t) noexcept
{
    return t < 2.0f ? PolyBlepIntegral(t) - 1.0f : 0.0f;
}
inline float RisingBehind(float t) noexcept
{
    return t < 2.0f ? 1.0f - PolyBlepIntegral(t) : 0.0f;
}
inline float FallingAhead(float t) noexcept
{
    return -RisingAhead(t);
}
inline float FallingBehind(float t) noexcept
{
    return -RisingBehind(t);
}

inline float Level(float p, float w) noexcept
{
    return p < w ? 1.0f : -1.0f;
}

// Phase since the pulse edge.
inline float SincePulseEdge(float p, float w) noexcept
{
    return p < w ? p - w + 1.0f : p - w;
}

} // namespace

PolyBlepSquareBase<true>::PolyBlepSquareBase(std::string name)
    : PolyBlepWaveform(std::move(name), kNumInputs, MakeParameters({"PulseWidth", "PWMOn", "FMOn"}), eParamFMOn)
{
}

PolyBlepSquareBase<true>::~PolyBlepSquareBase() = default;

void PolyBlepSquareBase<true>::UpdateOwnParameters()
{
    if (IsParameterChanged(eParamPulseWidth))
    {
        mPulseWidth = std::clamp(mParams[eParamPulseWidth].GetPlainValue(), 0.0f, 1.0f);
    }
    if (IsParameterChanged(eParamPWMOn))
    {
        mPwm = mParams[eParamPWMOn].GetPlainValue() >= 0.5f;
    }
}

float PolyBlepSquareBase<true>::FreeCorrection(float p, float e, float w) noexcept
{
    const float r = 1.0f / e;
    const float q = 1.0f - p;
    const float pr = SincePulseEdge(p, w);
    const float qr = 1.0f - pr;
    // The same expression serves a rising and a falling phase.
    return FallingBehind(pr * r) + RisingAhead(q * r) + FallingAhead(qr * r) + RisingBehind(p * r);
}

float PolyBlepSquareBase<true>::SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0,
                                                float w) noexcept
{
    const float q = 1.0f - p;
    const float pr = SincePulseEdge(p, w);
    const float qr = 1.0f - pr;
    // The reset phase measured from the pulse edge.
    const float g = r0 < w ? r0 - w + 1.0f : r0 - w;
    float corr = 0.0f;
    if (d == 0.0f)
    {
        if (a < 2.0f)
        {
            if (p > w && r0 < w)
            {
                corr += RisingAhead(a);
            }
            else if (p < r0 && r0 >= w)
            {
                corr += FallingAhead(a);
            }
        }
        if (b < 2.0f)
        {
            if (f0 > w && r0 < w)
            {
                corr += RisingBehind(b);
            }
            else if (f0 <= w && f0 < r0 && r0 >= w)
            {
                corr += FallingBehind(b);
            }
        }
        return corr;
    }
    const float e = std::fabs(d);
    const float r = 1.0f / e;
    const float twoE = 2.0f * e;
    if (d > 0.0f)
    {
        if (a >= 2.0f)
        {
            corr += RisingAhead(q * r) + FallingAhead(qr * r);
        }
        else
        {
            const float s = d * a;
            if (s > q)
            {
                corr += RisingAhead(q * r);
            }
            if (s > qr)
            {
                corr += FallingAhead(qr * r);
            }
            corr += RisingAhead((1.0f - r0 + s) * r);
            corr += FallingAhead((1.0f - g + s) * r);
            if (f1 > w && r0 < w)
            {
                corr += RisingAhead(a);
            }
            else if (f1 <= w && f1 < r0 && r0 >= w)
            {
                corr += FallingAhead(a);
            }
        }
        if (b < 2.0f)
        {
            float u = f0 - r0 + p;
            if (p <= r0)
            {
                u += 1.0f;
                corr += RisingBehind(p * r);
            }
            if (u < twoE)
            {
                corr += 1.0f - PolyBlepIntegral(u * r);
            }
            const float u2 = u + (f0 < w ? 1.0f - w : -w);
            if (u2 < twoE)
            {
                corr += PolyBlepIntegral(u2 * r) - 1.0f;
            }
            if (pr <= g)
            {
                corr += FallingBehind(pr * r);
            }
            if (f0 > w && r0 < w)
            {
                corr += RisingBehind(b);
            }
            else if (f0 <= w && f0 < r0 && r0 >= w)
            {
                corr += FallingBehind(b);
            }
        }
        else
        {
            corr += RisingBehind(p * r) + FallingBehind(pr * r);
        }
        return corr;
    }
    if (a >= 2.0f)
    {
        corr += RisingAhead(pr * r) + FallingAhead(p * r);
    }
    else
    {
        const float ea = e * a;
        if (p + d * a < 0.0f)
        {
            corr += FallingAhead(p * r);
        }
        if (ea > pr)
        {
            corr += RisingAhead(pr * r);
        }
        corr += FallingAhead((r0 + ea) * r);
        corr += RisingAhead((g + ea) * r);
        if (f1 >= w && r0 < w)
        {
            corr += RisingAhead(a);
        }
        else if (f1 < w && r0 >= w)
        {
            corr += FallingAhead(a);
        }
    }
    if (b < 2.0f)
    {
        float u = r0 + q - f0;
        if (p >= r0)
        {
            u += 1.0f;
            corr += FallingBehind(q * r);
        }
        if (u < twoE)
        {
            corr += PolyBlepIntegral(u * r) - 1.0f;
        }
        const float u2 = u + (f0 < w ? w - 1.0f : w);
        if (u2 < twoE)
        {
            corr += 1.0f - PolyBlepIntegral(u2 * r);
        }
        if (pr >= g)
        {
            corr += RisingBehind(qr * r);
        }
        if (f0 < w && r0 >= w)
        {
            corr += FallingBehind(b);
        }
        else if (f0 >= w && f0 > r0 && r0 < w)
        {
            corr += RisingBehind(b);
        }
    }
    else
    {
        corr += FallingBehind(q * r) + RisingBehind(qr * r);
    }
    return corr;
}

bool PolyBlepSquareBase<true>::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mMaxBlock);
    if (n == 0 || block.mOutputs == nullptr || block.mNumOutputs < 1 || block.mOutputs[0] == nullptr)
    {
        return true;
    }
    float* out = block.mOutputs[0];
    const bool haveInputs =
        block.mInputs != nullptr && block.mNumInputs >= 2 && block.mInputs[0] != nullptr && block.mInputs[1] != nullptr;
    if (!mOn || !haveInputs)
    {
        std::fill_n(out, n, 0.0f);
        return true;
    }
    const float* phase = block.mInputs[0];
    const float* inc = block.mInputs[1];
    const float* widthIn =
        (mPwm && block.mNumInputs >= kNumInputs && block.mInputs[5] != nullptr) ? block.mInputs[5] : nullptr;
    const float paramWidth = std::clamp(mPulseWidth, 0.0f, 1.0f);
    auto widthAt = [&](uint32_t i) noexcept
    { return widthIn != nullptr ? std::clamp(widthIn[i], 0.0f, 1.0f) : paramWidth; };

    if (!mAntiAliasing)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = Level(phase[i], widthAt(i));
        }
        return true;
    }

    const bool syncInputs = block.mNumInputs >= 5 && block.mInputs[2] != nullptr && block.mInputs[3] != nullptr &&
                            block.mInputs[4] != nullptr;
    if (!mSlave || !syncInputs)
    {
        const float blockE = std::fabs(inc[0]);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float w = widthAt(i);
            const float e = mFm ? std::fabs(inc[i]) : blockE;
            const float level = Level(phase[i], w);
            out[i] = e == 0.0f ? level : level - FreeCorrection(phase[i], e, w);
        }
        return true;
    }

    const float* flag = block.mInputs[2];
    const float* ahead = block.mInputs[3];
    const float* behind = block.mInputs[4];
    const float r0 = mResetPhase;
    if (!mFm)
    {
        const float d = inc[0];
        TrackFromPhases(phase, inc, false, flag, ahead, n);
        const float* f0s = FromPhases0();
        const float* f1s = FromPhases1();
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = phase[i];
            const float w = widthAt(i);
            out[i] = PolyBlepClamp(Level(p, w) - SlaveCorrection(p, d, ahead[i], behind[i], f0s[i], f1s[i], r0, w));
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = phase[i];
            const float d = inc[i];
            const float w = widthAt(i);
            PolyBlepTrackFromPhases(p, d, flag[i], ahead[i], mLastFromPhase, mNextFromPhase);
            out[i] = PolyBlepClamp(Level(p, w) -
                                   SlaveCorrection(p, d, ahead[i], behind[i], mLastFromPhase, mNextFromPhase, r0, w));
        }
    }
    return true;
}

} // namespace Quorvel::dsp
