#include "tessaroprocessor/oscillators/PolyBlepSaw.h"

#include "tessaroprocessor/oscillators/PolyBlep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

// Correction of the wraps of a free-running saw with increment magnitude e (> 0), r = 1 / e.
inline float WrapCorrection(float p, float e, float r) noexcept
{
    const float q = 1.0f - p;
    const float twoE = 2.0f * e;
    float corr = 0.0f;
    if (p < twoE)
    {
        corr += PolyBlepIntegral(p * r) - 1.0f;
    }
    if (q < twoE)
    {
        corr += 1.0f - PolyBlepIntegral(q * r);
    }
    return corr;
}

} // namespace

PolyBlepSawBase<true>::PolyBlepSawBase(std::string name)
    : PolyBlepWaveform(std::move(name), kNumInputs, MakeParameters({"FMOn"}), eParamFMOn)
{
}

PolyBlepSawBase<true>::~PolyBlepSawBase() = default;

float PolyBlepSawBase<true>::SlaveCorrection(float p, float d, float a, float b, float f0, float f1, float r0) noexcept
{
    const float q = 1.0f - p;
    if (d == 0.0f)
    {
        float corr = 0.0f;
        if (a < 2.0f)
        {
            corr += (PolyBlepIntegral(a) - 1.0f) * (r0 - p);
        }
        if (b < 2.0f)
        {
            corr += (PolyBlepIntegral(b) - 1.0f) * (f0 - r0);
        }
        return corr;
    }
    const float e = std::fabs(d);
    const float r = 1.0f / e;
    const float twoE = 2.0f * e;
    const float cp = p < twoE ? PolyBlepIntegral(p * r) - 1.0f : 0.0f;
    const float cq = q < twoE ? 1.0f - PolyBlepIntegral(q * r) : 0.0f;
    float corr = 0.0f;
    if (d > 0.0f)
    {
        if (a >= 2.0f)
        {
            corr = cq;
        }
        else
        {
            const float s = d * a;
            corr += (PolyBlepIntegral(a) - 1.0f) * (r0 - f1);
            if (s > q)
            {
                corr += cq;
            }
            const float u = 1.0f + s - r0;
            if (u < twoE)
            {
                corr += 1.0f - PolyBlepIntegral(u * r);
            }
        }
        if (b < 2.0f)
        {
            const float h = f0 - r0;
            float u = h + p;
            if (p <= r0)
            {
                u += 1.0f;
                corr += cp;
            }
            if (u < twoE)
            {
                corr += PolyBlepIntegral(u * r) - 1.0f;
            }
            corr += h * (PolyBlepIntegral(b) - 1.0f);
        }
        else
        {
            corr += cp;
        }
        return corr;
    }
    if (a >= 2.0f)
    {
        corr = cp;
    }
    else
    {
        corr += (PolyBlepIntegral(a) - 1.0f) * (r0 - f1);
        if (p + d * a < 0.0f)
        {
            corr += cp;
        }
        const float u = r0 + e * a;
        if (u < twoE)
        {
            corr += PolyBlepIntegral(u * r) - 1.0f;
        }
    }
    if (b < 2.0f)
    {
        const float h = f0 - r0;
        float u = q - h;
        if (p >= r0)
        {
            u += 1.0f;
            corr += cq;
        }
        if (u < twoE)
        {
            corr += 1.0f - PolyBlepIntegral(u * r);
        }
        corr += h * (PolyBlepIntegral(b) - 1.0f);
    }
    else
    {
        corr += cq;
    }
    return corr;
}

bool PolyBlepSawBase<true>::Process(const ModuleBlock& block)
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

    if (!mAntiAliasing)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] = 2.0f * phase[i] - 1.0f;
        }
        return true;
    }

    const bool syncInputs = block.mNumInputs >= kNumInputs && block.mInputs[2] != nullptr &&
                            block.mInputs[3] != nullptr && block.mInputs[4] != nullptr;
    if (!mSlave || !syncInputs)
    {
        if (!mFm)
        {
            const float e = std::fabs(inc[0]);
            if (e == 0.0f)
            {
                for (uint32_t i = 0; i < n; ++i)
                {
                    out[i] = 2.0f * phase[i] - 1.0f;
                }
                return true;
            }
            const float r = 1.0f / e;
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = 2.0f * phase[i] - 1.0f - WrapCorrection(phase[i], e, r);
            }
        }
        else
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                const float e = std::fabs(inc[i]);
                const float naive = 2.0f * phase[i] - 1.0f;
                out[i] = e == 0.0f ? naive : naive - WrapCorrection(phase[i], e, 1.0f / e);
            }
        }
        return true;
    }

    const float* flag = block.mInputs[2];
    const float* ahead = block.mInputs[3];
    const float* behind = block.mInputs[4];
    const float r0 = mResetPhase;
    if (!mFm)
    {
        // First the from-phases of every sample, then the output from them.
        const float d = inc[0];
        TrackFromPhases(phase, inc, false, flag, ahead, n);
        const float* f0s = FromPhases0();
        const float* f1s = FromPhases1();
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = phase[i];
            out[i] = PolyBlepClamp(2.0f * p - 1.0f - SlaveCorrection(p, d, ahead[i], behind[i], f0s[i], f1s[i], r0));
        }
    }
    else
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            const float p = phase[i];
            const float d = inc[i];
            PolyBlepTrackFromPhases(p, d, flag[i], ahead[i], mLastFromPhase, mNextFromPhase);
            out[i] = PolyBlepClamp(2.0f * p - 1.0f -
                                   SlaveCorrection(p, d, ahead[i], behind[i], mLastFromPhase, mNextFromPhase, r0));
        }
    }
    return true;
}

} // namespace Quorvel::dsp
