#pragma once

// Channel buffers, block driving and signal measures for the tests of the distortion compositions.

#include "tessaroprocessor/core/Module.h"
#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace comptest
{

using namespace Quorvel::dsp;

constexpr double kPi = std::numbers::pi;

// Input and output channels of one block. Every channel has a modulation marker in front of its first sample (0: no
// modulation) and is 16-byte aligned.
class CBlockRig
{
public:
    CBlockRig(uint32_t numInputs, uint32_t numOutputs, uint32_t frames)
        : mFrames(frames), mInStore(numInputs, std::vector<float>(frames + 4, 0.0f)),
          mOutStore(numOutputs, std::vector<float>(frames + 4, 0.0f)), mIn(numInputs), mOut(numOutputs)
    {
        for (uint32_t c = 0; c < numInputs; ++c)
        {
            mIn[c] = mInStore[c].data() + 4;
        }
        for (uint32_t c = 0; c < numOutputs; ++c)
        {
            mOut[c] = mOutStore[c].data() + 4;
        }
        mBlock.mInputs = mIn.data();
        mBlock.mOutputs = mOut.data();
        mBlock.mNumInputs = numInputs;
        mBlock.mNumOutputs = numOutputs;
        mBlock.mNumFrames = frames;
    }

    float* In(uint32_t c) { return mIn[c]; }
    float* Out(uint32_t c) { return mOut[c]; }
    // Removes an input from the table (an absent channel).
    void Drop(uint32_t c) { mIn[c] = nullptr; }
    // Makes outputs 0-1 the same buffers as inputs 0-1.
    void InPlace()
    {
        mOut[0] = mIn[0];
        mOut[1] = mIn[1];
    }
    // Marks input c as a modulation channel carrying `amount` (0 marker: inactive).
    void Modulate(uint32_t c, float amount, bool active = true)
    {
        mIn[c][-1] = active ? 1.0f : 0.0f;
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mIn[c][i] = amount;
        }
    }
    void Fill(float* channel, float value)
    {
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            channel[i] = value;
        }
    }
    bool Run(Module& module) { return RunModuleBlock(module, mBlock); }

    // Runs `blocks` blocks with inputs 0 and 1 fed by left(n) and right(n) and appends outputs 0 and 1 (read after the
    // block) to the captures. With inPlace the input channels are also the outputs.
    void Stream(Module& module, uint32_t blocks, const std::function<float(uint64_t)>& left,
                const std::function<float(uint64_t)>& right, std::vector<float>* outLeft,
                std::vector<float>* outRight = nullptr)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < mFrames; ++i)
            {
                mIn[0][i] = left(mPosition + i);
                mIn[1][i] = right(mPosition + i);
            }
            mPosition += mFrames;
            Run(module);
            if (outLeft != nullptr)
            {
                outLeft->insert(outLeft->end(), mOut[0], mOut[0] + mFrames);
            }
            if (outRight != nullptr)
            {
                outRight->insert(outRight->end(), mOut[1], mOut[1] + mFrames);
            }
        }
    }

    ModuleBlock mBlock;
    uint32_t mFrames;
    uint64_t mPosition = 0;

private:
    std::vector<std::vector<float>> mInStore;
    std::vector<std::vector<float>> mOutStore;
    std::vector<float*> mIn;
    std::vector<float*> mOut;
};

inline std::string ParamName(Module& module, uint32_t id)
{
    FixedParamNameBuffer<256> name;
    module.GetParameterName(id, name);
    return std::string(name.GetView());
}

inline std::function<float(uint64_t)> Sine(double amplitude, double hz, double rate)
{
    return [=](uint64_t n) { return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * double(n) / rate)); };
}

inline std::function<float(uint64_t)> Constant(float value)
{
    return [=](uint64_t) { return value; };
}

inline double Rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        sum += double(x[i]) * x[i];
    }
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline double Mean(const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        sum += x[i];
    }
    return x.size() > from ? sum / double(x.size() - from) : 0.0;
}

// Total harmonic distortion of the last `length` samples of a sine whose period divides `length` into `cycles`
// periods: the energy of harmonics 2..10 relative to the fundamental (amplitude ratio).
inline double Thd(const std::vector<float>& x, uint32_t cycles, uint32_t length)
{
    const size_t start = x.size() - length;
    auto bin = [&](uint32_t k)
    {
        std::complex<double> sum = 0.0;
        for (uint32_t n = 0; n < length; ++n)
        {
            sum += double(x[start + n]) * std::polar(1.0, -2.0 * kPi * double(k) * n / length);
        }
        return std::abs(sum);
    };
    const double fundamental = bin(cycles);
    double harmonics = 0.0;
    for (uint32_t h = 2; h <= 10 && h * cycles < length / 2; ++h)
    {
        const double a = bin(h * cycles);
        harmonics += a * a;
    }
    return fundamental > 0.0 ? std::sqrt(harmonics) / fundamental : 0.0;
}

// Finite and not subnormal.
inline bool IsClean(float v)
{
    return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f);
}

inline bool AllClean(const std::vector<float>& x)
{
    for (float v : x)
    {
        if (!IsClean(v))
        {
            return false;
        }
    }
    return true;
}

// Largest sample-to-sample step: a click shows as a step far above the signal's own.
inline double MaxStep(const std::vector<float>& x, size_t from = 1)
{
    double step = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < x.size(); ++i)
    {
        step = std::max(step, double(std::fabs(x[i] - x[i - 1])));
    }
    return step;
}

} // namespace comptest
