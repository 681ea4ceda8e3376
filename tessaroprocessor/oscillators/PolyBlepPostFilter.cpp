#include "tessaroprocessor/oscillators/PolyBlepPostFilter.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.emplace_back("On");
    return params;
}

} // namespace

PolyBlepPostFilter::PolyBlepPostFilter(std::string name)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
}

PolyBlepPostFilter::~PolyBlepPostFilter() = default;

void PolyBlepPostFilter::ClearHistory() noexcept
{
    mHistory.fill(0.0f);
    mWritePos = 0;
}

void PolyBlepPostFilter::DoInit(float /*sampleRate*/, uint32_t /*maxBlockSize*/) {}

void PolyBlepPostFilter::DoReset(bool /*hard*/)
{
    ClearHistory();
}

bool PolyBlepPostFilter::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (IsParameterChanged(eParamOn))
    {
        mOn = mParams[eParamOn].GetPlainValue() >= 0.5f;
        if (mOn)
        {
            ClearHistory();
        }
    }
    return true;
}

bool PolyBlepPostFilter::Process(const ModuleBlock& block)
{
    const uint32_t n = block.mNumFrames;
    if (n == 0 || block.mInputs == nullptr || block.mNumInputs < 1 || block.mOutputs == nullptr ||
        block.mNumOutputs < 1 || block.mInputs[0] == nullptr || block.mOutputs[0] == nullptr)
    {
        return true;
    }
    const float* in = block.mInputs[0];
    float* out = block.mOutputs[0];
    if (!mOn)
    {
        if (out != in)
        {
            std::copy(in, in + n, out);
        }
        return true;
    }
    const float c0 = kTaps[0];
    const float c1 = kTaps[1];
    const float c2 = kTaps[2];
    const float c3 = kTaps[3];
    const float c4 = kTaps[4];
    float* h = mHistory.data();
    uint32_t p = mWritePos;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = in[i];
        const float y = c4 * (x + h[p]) + c3 * (h[(p + 7) & 7u] + h[(p + 1) & 7u]) +
                        c2 * (h[(p + 6) & 7u] + h[(p + 2) & 7u]) + c1 * (h[(p + 5) & 7u] + h[(p + 3) & 7u]) +
                        c0 * h[(p + 4) & 7u];
        h[p] = x;
        p = (p + 1) & 7u;
        out[i] = y;
    }
    mWritePos = p;
    return true;
}

} // namespace Quorvel::dsp
