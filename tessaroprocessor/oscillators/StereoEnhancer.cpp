#include "tessaroprocessor/oscillators/StereoEnhancer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(StereoEnhancer::eParamCount);
    params.emplace_back("MidSideMix", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    params.emplace_back("ConfGainComp", 2u, 0.0f, 1.0f);
    return params;
}

#if defined(__SSE__)
// 1 / sqrt(x) for four lanes: approximate reciprocal and one Newton-Raphson step, then the square root of that as
// r x rsqrt(r), the approximate reciprocal square root also refined once.
inline __m128 CompensationGain4(__m128 width) noexcept
{
    const __m128 x = _mm_add_ps(width, _mm_set1_ps(0.5f));
    __m128 r = _mm_rcp_ps(x);
    r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, r)));
    __m128 y = _mm_rsqrt_ps(r);
    const __m128 ryy = _mm_mul_ps(_mm_mul_ps(r, y), y);
    y = _mm_mul_ps(y, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(_mm_set1_ps(3.0f), ryy)));
    return _mm_mul_ps(r, y);
}
#endif

} // namespace

StereoEnhancer::StereoEnhancer(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    SetParameterNormalized(eParamMidSideMix, 0.5f);
    SetParameterNormalized(eParamConfGainComp, 1.0f);
}

StereoEnhancer::~StereoEnhancer() = default;

float StereoEnhancer::CompensationGain(float width) noexcept
{
#if defined(__SSE__)
    return _mm_cvtss_f32(CompensationGain4(_mm_set1_ps(width)));
#else
    return 1.0f / std::sqrt(width + 0.5f);
#endif
}

void StereoEnhancer::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mCapacity = (maxBlockSize + 3u) & ~3u;
    mWidth.assign(mCapacity, 0.0f);
    mWidthSmoother.SetSampleRate(sampleRate);
}

void StereoEnhancer::DoReset(bool /*hard*/)
{
    // The next UpdateParameters snaps the width (reset flag).
}

bool StereoEnhancer::UpdateParameters(const ModuleBlock& block)
{
    ModuleParam& mix = mParams[eParamMidSideMix];
    const float width = std::clamp(mix.GetModulatedValue(block, 2), 0.0f, 1.0f);
    if (mResetPending)
    {
        mWidthSmoother.SetValue(width);
    }
    if (IsParameterChanged(eParamConfGainComp))
    {
        mGainCompensation = mParams[eParamConfGainComp].GetPlainValue() > 0.5f;
    }
    mWidthSmoother.SetTarget(width);
    mBlockFrames = std::min(block.mNumFrames, mCapacity);
    if (mBlockFrames > 0)
    {
        mWidthSmoother.ProcessBlock(mWidth.data(), mBlockFrames);
    }
    return true;
}

bool StereoEnhancer::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mBlockFrames);
    if (n == 0 || block.mInputs == nullptr || block.mNumInputs < 2 || block.mOutputs == nullptr ||
        block.mNumOutputs < 2 || block.mInputs[0] == nullptr || block.mInputs[1] == nullptr ||
        block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr)
    {
        return true;
    }
    const float* inL = block.mInputs[0];
    const float* inR = block.mInputs[1];
    float* outL = block.mOutputs[0];
    float* outR = block.mOutputs[1];
    const float* w = mWidth.data();
    uint32_t i = 0;
#if defined(__SSE__)
    const __m128 half = _mm_set1_ps(0.5f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_loadu_ps(inL + i);
        const __m128 r = _mm_loadu_ps(inR + i);
        const __m128 width = _mm_load_ps(w + i);
        const __m128 mid = _mm_mul_ps(_mm_add_ps(l, r), half);
        const __m128 side = _mm_mul_ps(_mm_sub_ps(l, r), width);
        __m128 left = _mm_add_ps(mid, side);
        __m128 right = _mm_sub_ps(mid, side);
        if (mGainCompensation)
        {
            const __m128 g = CompensationGain4(width);
            left = _mm_mul_ps(left, g);
            right = _mm_mul_ps(right, g);
        }
        _mm_storeu_ps(outL + i, left);
        _mm_storeu_ps(outR + i, right);
    }
#endif
    for (; i < n; ++i)
    {
        const float l = inL[i];
        const float r = inR[i];
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * w[i];
        const float g = mGainCompensation ? CompensationGain(w[i]) : 1.0f;
        outL[i] = (mid + side) * g;
        outR[i] = (mid - side) * g;
    }
    return true;
}

} // namespace Quorvel::dsp
