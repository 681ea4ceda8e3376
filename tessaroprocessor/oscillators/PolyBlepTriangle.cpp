#include "tessaroprocessor/oscillators/PolyBlepTriangle.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

inline float Frac(float x) noexcept
{
    return x - std::floor(x);
}

// Everything the waveform needs of one pulse width.
struct SShape
{
    explicit SShape(float width) noexcept
        : w(width), invW(1.0f / width), invOneMinusW(1.0f / (1.0f - width)), k(invW * invOneMinusW)
    {
    }
    // Half level: 0 at phase 0, 1 at w, 0 at 1.
    float G(float x) const noexcept { return x < w ? x * invW : (1.0f - x) * invOneMinusW; }
    float Tri(float x) const noexcept { return 2.0f * G(x) - 1.0f; }

    float w;
    float invW;
    float invOneMinusW;
    float k;
};

// R(distance / a) when the distance is below two samples, else 0.
inline float Ramp(float distance, float a, float invA) noexcept
{
    return distance < 2.0f * a ? PolyBlampResidual(distance * invA) : 0.0f;
}

inline float RampAt(float t) noexcept
{
    return t < 2.0f ? PolyBlampResidual(t) : 0.0f;
}

float FreeCorners(float p, float a, const SShape& s) noexcept
{
    const float invA = 1.0f / a;
    const float q = p < s.w ? p + 1.0f - s.w : p - s.w;
    return Ramp(q, a, invA) + Ramp(1.0f - q, a, invA) - Ramp(p, a, invA) - Ramp(1.0f - p, a, invA);
}

// The slave correction tri(p) - out (before the clamp): a K S + B.
float SlaveCorrection(float p, float d, float tNext, float tLast, float f0, float f1, float p0,
                      const SShape& s) noexcept
{
    const float w = s.w;
    // The value steps at the resets.
    float steps = 0.0f;
    if (tNext < 2.0f)
    {
        steps += (s.G(p0) - s.G(f1)) * (1.0f - PolyBlepIntegral(tNext));
    }
    if (tLast < 2.0f)
    {
        steps += (s.G(p0) - s.G(f0)) * (PolyBlepIntegral(tLast) - 1.0f);
    }
    const float b = -steps;
    if (d == 0.0f)
    {
        return b;
    }
    const float a = std::fabs(d);
    const float invA = 1.0f / a;
    const float q = p < w ? p + 1.0f - w : p - w;
    const float q0 = p0 < w ? p0 + 1.0f - w : p0 - w;
    const bool p0Rising = p0 < w;
    float sum = 0.0f;
    if (d > 0.0f)
    {
        if (tNext < 2.0f)
        {
            const float run = tNext * a;
            if (run > 1.0f - p)
                sum -= Ramp(1.0f - p, a, invA);
            if (run > 1.0f - q)
                sum += Ramp(1.0f - q, a, invA);
            sum -= Ramp(1.0f - p0 + run, a, invA);
            sum += Ramp(1.0f - q0 + run, a, invA);
            const bool f1Rising = f1 <= w;
            if (f1Rising && !p0Rising && f1 < p0)
                sum += RampAt(tNext);
            else if (!f1Rising && p0Rising)
                sum -= RampAt(tNext);
        }
        else
        {
            sum += Ramp(1.0f - q, a, invA) - Ramp(1.0f - p, a, invA);
        }
        if (tLast < 2.0f)
        {
            const float e = p > p0 ? p - p0 : p + 1.0f - p0;
            if (p <= p0)
                sum -= Ramp(p, a, invA);
            sum -= Ramp(f0 + e, a, invA);
            sum += Ramp(Frac(f0 - w) + e, a, invA);
            if (q <= q0)
                sum += Ramp(q, a, invA);
            const bool f0Rising = f0 <= w;
            if (!f0Rising && p0Rising)
                sum -= RampAt(tLast);
            else if (f0Rising && !p0Rising && p0 > f1)
                sum += RampAt(tLast);
        }
        else
        {
            sum += Ramp(q, a, invA) - Ramp(p, a, invA);
        }
    }
    else
    {
        if (tNext < 2.0f)
        {
            const float run = tNext * a;
            if (run > p)
                sum -= Ramp(p, a, invA);
            if (run > q)
                sum += Ramp(q, a, invA);
            sum -= Ramp(p0 + run, a, invA);
            sum += Ramp(q0 + run, a, invA);
            if (f1 < w && p0 >= w)
                sum -= RampAt(tNext);
            else if (f1 >= w && p0 < w && f1 > p0)
                sum += RampAt(tNext);
        }
        else
        {
            sum += Ramp(q, a, invA) - Ramp(p, a, invA);
        }
        if (tLast < 2.0f)
        {
            const float e = p < p0 ? p0 - p : p0 - p + 1.0f;
            if (p >= p0)
                sum -= Ramp(1.0f - p, a, invA);
            sum -= Ramp(1.0f - f0 + e, a, invA);
            sum += Ramp(Frac(w - f0) + e, a, invA);
            if (q >= q0)
                sum += Ramp(1.0f - q, a, invA);
            if (f0 < w && p0 >= w)
                sum -= RampAt(tLast);
            else if (f0 >= w && p0 < w && f0 > p0)
                sum += RampAt(tLast);
        }
        else
        {
            sum += Ramp(1.0f - q, a, invA) - Ramp(1.0f - p, a, invA);
        }
    }
    return a * s.k * sum + b;
}

} // namespace

PolyBlepTriangleBase<true>::PolyBlepTriangleBase(std::string name)
    : PolyBlepWaveform(std::move(name), kNumInputs, MakeParameters({"PulseWidth", "PWMOn", "FMOn"}), eParamFMOn)
{
}

PolyBlepTriangleBase<true>::~PolyBlepTriangleBase() = default;

float PolyBlepTriangleBase<true>::ModulatedWidth(float x) noexcept
{
    const float y = x - 1.0f;
    const float t = std::trunc(y);
    float f = y - t;
    if (y < t)
    {
        f += 1.0f;
    }
    return std::clamp(f, 0.001f, 0.999f);
}

void PolyBlepTriangleBase<true>::UpdateOwnParameters()
{
    if (IsParameterChanged(eParamPulseWidth))
    {
        mPulseWidth = mParams[eParamPulseWidth].GetPlainValue();
    }
    if (IsParameterChanged(eParamPWMOn))
    {
        mPwm = mParams[eParamPWMOn].GetPlainValue() >= 0.5f;
    }
}

bool PolyBlepTriangleBase<true>::Process(const ModuleBlock& block)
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
    // The fixed width is kept strictly inside (0, 1) by the owner; an unusable value would only give infinities.
    const SShape fixedShape(mPulseWidth);

    if (!mAntiAliasing)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = widthIn != nullptr ? SShape(ModulatedWidth(widthIn[i])).Tri(phase[i]) : fixedShape.Tri(phase[i]);
        }
        return true;
    }

    const bool syncInputs = block.mNumInputs >= 5 && block.mInputs[2] != nullptr && block.mInputs[3] != nullptr &&
                            block.mInputs[4] != nullptr;
    if (!mSlave || !syncInputs)
    {
        const float blockA = std::fabs(inc[0]);
        for (uint32_t i = 0; i < n; ++i)
        {
            const SShape shape = widthIn != nullptr ? SShape(ModulatedWidth(widthIn[i])) : fixedShape;
            const float a = mFm ? std::fabs(inc[i]) : blockA;
            const float naive = shape.Tri(phase[i]);
            out[i] = a == 0.0f ? naive : naive - a * shape.k * FreeCorners(phase[i], a, shape);
        }
        return true;
    }

    const float* flag = block.mInputs[2];
    const float* ahead = block.mInputs[3];
    const float* behind = block.mInputs[4];
    const float p0 = mResetPhase;
    TrackFromPhases(phase, inc, true, flag, ahead, n);
    const float* f0s = FromPhases0();
    const float* f1s = FromPhases1();
    const float blockSign = inc[0] > 0.0f ? 1.0f : (inc[0] < 0.0f ? -1.0f : 0.0f);
    const float blockA = std::fabs(inc[0]);
    for (uint32_t i = 0; i < n; ++i)
    {
        const SShape shape = widthIn != nullptr ? SShape(ModulatedWidth(widthIn[i])) : fixedShape;
        const float p = phase[i];
        float corr;
        if (mFm)
        {
            corr = SlaveCorrection(p, inc[i], ahead[i], behind[i], f0s[i], f1s[i], p0, shape);
        }
        else
        {
            // The block's first increment picks the variant and the reach; the corner scale uses the sample's own.
            const float base = SlaveCorrection(p, blockSign * blockA, ahead[i], behind[i], f0s[i], f1s[i], p0, shape);
            const float scale = blockA != 0.0f ? blockSign * inc[i] / blockA : 0.0f;
            const float b = SlaveCorrection(p, 0.0f, ahead[i], behind[i], f0s[i], f1s[i], p0, shape);
            corr = (base - b) * scale + b;
        }
        out[i] = PolyBlepClamp(shape.Tri(p) - corr);
    }
    return true;
}

} // namespace Quorvel::dsp
