#include "tessaroprocessor/modulation/NoiseGenerator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

std::vector<ModuleParam> MakeNoiseParameters()
{
    std::vector<ModuleParam> params;
    params.push_back(ModuleParam::ModuleParamDiscrete("NoiseType", 6, 0.0f, 1.0f));
    params.emplace_back("NoiseColor");
    return params;
}

uint32_t ClockSeed()
{
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    return static_cast<uint32_t>(ticks);
}

// Highest cutoff of the violet type's low-pass, as a fraction of pi: at low sample rates 20 kHz would lie above the
// Nyquist frequency, where the filter becomes unstable.
constexpr double kMaxLowPassOmega = 0.95 * std::numbers::pi;

} // namespace

NoiseGenerator::NoiseGenerator(std::string name, uint32_t seed)
    : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeNoiseParameters())
{
    mParams[eNoiseType] = ModuleParam::ModuleParamDiscrete("NoiseType", 6, 0.0f, 1.0f);
    mParamChanged[eNoiseType] = 1;
    mParamsDirty = true;
    mRandomState = seed != 0 ? seed : ClockSeed();
    if (mRandomState == 0)
    {
        // The xorshift generator stays at 0 forever from a zero state.
        mRandomState = 0x9E3779B9u;
    }
}

NoiseGenerator::~NoiseGenerator() = default;

void NoiseGenerator::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    const double fs = sampleRate > 0.0f ? static_cast<double>(sampleRate) : 44100.0;

    // Rate gain of the pink bank.
    const double g = fs <= 88200.0 ? 3.5 * std::log2(fs / 44100.0) : 3.5 + std::log2(fs / 88200.0);
    const double rateGain = std::exp2(g * 0.1660964);

    const double r = 1.0 / std::sqrt(fs / 44100.0);
    mBrownGain = static_cast<float>(r * 0.029853825);
    mDarkGain = static_cast<float>(r * 0.2238721);

    if (fs <= 44100.0)
    {
        mVioletGain = 0.4216965f;
    }
    else if (fs < 48000.0)
    {
        mVioletGain = static_cast<float>(0.4216965 * std::exp2(fs * 5.536546e-05 - 2.441617));
    }
    else
    {
        mVioletGain = static_cast<float>(0.4216965 * std::exp2(1.0796267 * std::log2(fs / 44100.0) + 0.21592532));
    }

    mBandCoefficients.clear();
    mBandWeights.clear();
    const double twoPi = 2.0 * std::numbers::pi;
    const double limit = fs / twoPi - 1.0;
    double weightSum = 0.0;
    for (double f = 1.7; f < limit; f *= 4.0)
    {
        const double weight = std::pow(10.0, -6.0 * static_cast<double>(mBandWeights.size()) / 20.0);
        mBandCoefficients.push_back(static_cast<float>(twoPi * f / fs));
        mBandWeights.push_back(static_cast<float>(weight));
        weightSum += weight;
    }
    mBandStates.assign(mBandCoefficients.size(), 0.0f);
    mPinkNormaliser = weightSum > 0.0 ? static_cast<float>(rateGain * 14.125376 / weightSum) : 0.0f;

    const double c = fs * 0.015915494;
    mDcA = static_cast<float>(c / (1.0 + c));
    mDcB = static_cast<float>((1.0 - c) / (1.0 + c));

    const double w0 = std::min(125663.7 / fs, kMaxLowPassOmega);
    const double alpha = std::sin(w0) * 0.7071068;
    const double k = 1.0 / (1.0 + alpha);
    const double b1 = (1.0 - std::cos(w0)) * k;
    mB1 = static_cast<float>(b1);
    mB0 = static_cast<float>(b1 * 0.5);
    mB2 = mB0;
    mA1 = static_cast<float>(-2.0 * std::cos(w0) * k);
    mA2 = static_cast<float>((1.0 - alpha) * k);

    mScratch.assign(std::max<uint32_t>(maxBlockSize, 1), 0.0f);
}

void NoiseGenerator::ClearStates() noexcept
{
    std::fill(mBandStates.begin(), mBandStates.end(), 0.0f);
    mIntegrator = 0.0f;
    mPreviousWhite = 0.0f;
    mDcState = 0.0f;
    mZ1 = 0.0f;
    mZ2 = 0.0f;
}

void NoiseGenerator::DoReset(bool)
{
    ClearStates();
}

bool NoiseGenerator::UpdateParameters(const ModuleBlock&)
{
    if (IsParameterChanged(eNoiseType))
    {
        const float plain = GetParameterValue(eNoiseType);
        // Plain values arrive unbounded: keep the type inside the table.
        mType = plain > 0.0f ? std::min(static_cast<uint32_t>(plain), static_cast<uint32_t>(eTypeVariable)) : 0;
        ClearStates();
    }
    if (IsParameterChanged(eNoiseColor))
    {
        mColour = GetParameterNormalized(eNoiseColor);
    }
    return true;
}

void NoiseGenerator::White(float* out, uint32_t n) noexcept
{
    uint32_t x = mRandomState;
    for (uint32_t i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<float>(x) * 4.656613e-10f - 1.0f;
    }
    mRandomState = x;
}

void NoiseGenerator::Violet(float* data, uint32_t n) noexcept
{
    float previous = mPreviousWhite;
    float z1 = mZ1;
    float z2 = mZ2;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = data[i];
        const float d = x - previous;
        previous = x;
        const float y = mB0 * d + z1;
        z1 = mB1 * d + z2 - mA1 * y;
        z2 = mB2 * d - mA2 * y;
        data[i] = y * mVioletGain;
    }
    mPreviousWhite = previous;
    mZ1 = z1;
    mZ2 = z2;
}

void NoiseGenerator::Pink(float* data, uint32_t n) noexcept
{
    const size_t bands = mBandStates.size();
    if (bands == 0)
    {
        std::fill(data, data + n, 0.0f);
        return;
    }
    float* states = mBandStates.data();
    const float* coefficients = mBandCoefficients.data();
    const float* weights = mBandWeights.data();
    for (uint32_t i = 0; i < n; ++i)
    {
        const float x = data[i];
        float y = 0.0f;
        for (size_t k = 0; k < bands; ++k)
        {
            states[k] += (x - states[k]) * coefficients[k];
            y += weights[k] * states[k];
        }
        data[i] = y * mPinkNormaliser;
    }
}

void NoiseGenerator::Brown(float* data, uint32_t n) noexcept
{
    float integrator = mIntegrator;
    float z = mDcState;
    for (uint32_t i = 0; i < n; ++i)
    {
        integrator += data[i];
        const float v = integrator * mBrownGain;
        const float y = mDcA * v + z;
        z = -mDcA * v - mDcB * y;
        data[i] = y;
    }
    mIntegrator = integrator;
    mDcState = z;
}

void NoiseGenerator::ProcessRun(const ModuleBlock& block, float* out, uint32_t n) noexcept
{
    White(out, n);
    switch (mType)
    {
    case eTypeViolet:
        Violet(out, n);
        break;
    case eTypeWhite:
        break;
    case eTypePink:
        Pink(out, n);
        break;
    case eTypeBrown:
        Brown(out, n);
        break;
    case eTypeDark:
        Pink(out, n);
        Brown(out, n);
        for (uint32_t i = 0; i < n; ++i)
        {
            out[i] *= mDarkGain;
        }
        break;
    default:
    {
        float c = mColour;
        if (block.mNumInputs > 0 && block.mInputs != nullptr && block.mInputs[0] != nullptr)
        {
            c += block.mInputs[0][0];
        }
        c = c > 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
        float* scratch = mScratch.data();
        std::copy(out, out + n, scratch);
        if (c < 0.25f)
        {
            Brown(out, n);
            Pink(scratch, n);
            const float mix = 4.0f * c;
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = out[i] + (scratch[i] - out[i]) * mix;
            }
        }
        else if (c < 0.5f)
        {
            Pink(out, n);
            const float a = 2.0f - 4.0f * c;
            const float b = 4.0f * c - 1.0f;
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = out[i] * a + scratch[i] * b;
            }
        }
        else
        {
            Violet(scratch, n);
            const float a = 2.0f - 2.0f * c;
            const float b = 2.0f * c - 1.0f;
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] = out[i] * a + scratch[i] * b;
            }
        }
        break;
    }
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
}

bool NoiseGenerator::Process(const ModuleBlock& block)
{
    if (block.mNumOutputs == 0 || block.mOutputs == nullptr || block.mOutputs[0] == nullptr || mScratch.empty())
    {
        return true;
    }
    float* out = block.mOutputs[0];
    const uint32_t capacity = static_cast<uint32_t>(mScratch.size());
    for (uint32_t done = 0; done < block.mNumFrames;)
    {
        const uint32_t n = std::min(block.mNumFrames - done, capacity);
        ProcessRun(block, out + done, n);
        done += n;
    }
    return true;
}

} // namespace Quorvel::dsp
