#pragma once

// Block buffers and signal measurements shared by the distortion tests.

#include "tessaroprocessor/core/Module.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace disttest
{

using namespace Quorvel::dsp;

constexpr float kRate = 44100.0f;
constexpr uint32_t kBlock = 64;
constexpr double kPi = std::numbers::pi;

// Input and output channels for one module, each 16-byte aligned with a modulation marker slot before the first
// sample (0: no modulation). Run hands one block to the module the way an owner does.
class CRig
{
public:
    CRig(uint32_t numInputs, uint32_t numOutputs, uint32_t frames = kBlock)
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
    // Marks an input as a modulation channel carrying `amount` for this block.
    void Modulate(uint32_t c, float amount)
    {
        mIn[c][-1] = 1.0f;
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mIn[c][i] = amount;
        }
    }
    void FillInput(uint32_t c, float value)
    {
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mIn[c][i] = value;
        }
    }
    void FillOutput(uint32_t c, float value)
    {
        for (uint32_t i = 0; i < mFrames; ++i)
        {
            mOut[c][i] = value;
        }
    }
    bool Run(Module& module) { return RunModuleBlock(module, mBlock); }

    // Runs `blocks` blocks with both audio inputs fed by signal(n) and appends output 0 (and 1) to the captures.
    template <typename F>
    void Stream(Module& module, uint32_t blocks, F&& signal, std::vector<float>* left,
                std::vector<float>* right = nullptr)
    {
        for (uint32_t b = 0; b < blocks; ++b)
        {
            for (uint32_t i = 0; i < mFrames; ++i)
            {
                const float x = signal(mPosition++);
                mIn[0][i] = x;
                if (mIn.size() > 1)
                {
                    mIn[1][i] = x;
                }
            }
            Run(module);
            if (left != nullptr)
            {
                left->insert(left->end(), mOut[0], mOut[0] + mFrames);
            }
            if (right != nullptr)
            {
                right->insert(right->end(), mOut[1], mOut[1] + mFrames);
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

inline double Rms(const std::vector<float>& x, size_t from = 0)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return x.size() > from ? std::sqrt(sum / static_cast<double>(x.size() - from)) : 0.0;
}

inline double ToDb(double v)
{
    return 20.0 * std::log10(v);
}

// A sine at bin `bin` of an analysis length of `length` samples.
inline auto BinSine(double amplitude, uint32_t bin, uint32_t length)
{
    return [=](uint64_t n)
    { return static_cast<float>(amplitude * std::sin(2.0 * kPi * bin * static_cast<double>(n) / length)); };
}

// Energy of the last `length` samples outside the bins of the harmonics that lie below Nyquist (and their
// neighbours), relative to the total: the aliased part of a distorted sine whose fundamental is at `bin`.
inline double AliasedEnergyRatio(const std::vector<float>& x, uint32_t bin, uint32_t length)
{
    const size_t start = x.size() - length;
    std::vector<double> power(length / 2 + 1, 0.0);
    for (uint32_t k = 1; k <= length / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        const std::complex<double> w = std::polar(1.0, -2.0 * kPi * k / length);
        std::complex<double> rot = 1.0;
        for (uint32_t n = 0; n < length; ++n)
        {
            sum += static_cast<double>(x[start + n]) * rot;
            rot *= w;
        }
        power[k] = std::norm(sum);
    }
    double total = 0.0;
    double aliased = 0.0;
    for (uint32_t k = 1; k <= length / 2; ++k)
    {
        total += power[k];
        bool harmonic = false;
        for (uint32_t h = bin; h <= length / 2 + 2; h += bin)
        {
            harmonic = harmonic || (k + 2 >= h && k <= h + 2);
        }
        if (!harmonic)
        {
            aliased += power[k];
        }
    }
    return total > 0.0 ? aliased / total : 0.0;
}

// Finite and not denormal.
inline bool IsCleanSample(float v)
{
    return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= 1.17549435e-38f);
}

} // namespace disttest
