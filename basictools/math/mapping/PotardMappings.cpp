#include "basictools/math/mapping/PotardMappings.h"

namespace Quorvel::MappingTools
{

namespace
{

// Limits to 0..1, first to at most 1, then to at least 0; NaN gives 0.
float LimitUnit(float value)
{
    value = value > 1.0f ? 1.0f : value;
    return value >= 0.0f ? value : 0.0f;
}

// Interpolates a table of `count` points spaced 1/(count - 1) apart at t = (count - 1) x, t in [0, count - 1).
float InterpolateTable(const float* table, uint32_t count, float t)
{
    uint32_t i = static_cast<uint32_t>(t);
    if (i > count - 2)
    {
        i = count - 2;
    }
    return table[i] + (table[i + 1] - table[i]) * (t - static_cast<float>(i));
}

// Fractional index of y in a table of `count` points, for table[0] <= y < table[count - 1]: with i = 0 when
// y <= table[1], else the i for which table[i] < y <= table[i + 1].
float FindInTable(const float* table, uint32_t count, float y)
{
    uint32_t i = 0;
    while (i < count - 2 && y > table[i + 1])
    {
        ++i;
    }
    return static_cast<float>(i) + (y - table[i]) / (table[i + 1] - table[i]);
}

} // namespace

void ReversePotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = 1.0f - values[i];
    }
}

void PolynomialPotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const float x = values[i];
        values[i] = x == 0.0f ? 0.0f : powf(x, mPower);
    }
}

void InvPolynomialPotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const float x = values[i];
        values[i] = x == 1.0f ? 1.0f : 1.0f - powf(1.0f - x, mPower);
    }
}

void ExponentialPotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = ExponentialPotardMapping::Map(values[i]);
    }
}

float BipolarExpPotardMapping::Unmap(float y) const
{
    if (y > 0.5f)
    {
        return logf((2.0f * y - 1.0f) / mMultiplier + 1.0f) * 0.5f / mOrder + 0.5f;
    }
    return 0.5f - logf((1.0f - 2.0f * y) / mMultiplier + 1.0f) * 0.5f / mOrder;
}

void BipolarExpPotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = Compute(values[i]);
    }
}

void BipolarVariableCenterInvPowPotardMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = Compute(values[i], mPower);
    }
}

const float EnveloppeTimeMapping::kTable[EnveloppeTimeMapping::kPointCount] = {
    0.0f,        0.00027507564f, 0.0010502888f, 0.0021755984f, 0.0035509765f, 0.005501513f, 0.008077221f,
    0.01192828f, 0.017554827f,   0.025682062f,  0.037835404f,  0.049538624f,  0.07797144f,  0.09225037f,
    0.1501913f,  0.19727924f,    0.29808196f,   0.37982947f,   0.5333717f,    0.6857886f,   1.0f};

float EnveloppeTimeMapping::Map(float x) const
{
    if (x >= 1.0f)
    {
        return 1.0f;
    }
    if (!(x > 0.0f))
    {
        return 0.0f;
    }
    return InterpolateTable(kTable, kPointCount, 20.0f * x);
}

float EnveloppeTimeMapping::Unmap(float y) const
{
    if (y >= 1.0f)
    {
        return 1.0f;
    }
    if (!(y > 0.0f))
    {
        return 0.0f;
    }
    return FindInTable(kTable, kPointCount, y) * 0.05f;
}

const float MixerTimeMapping::kTable[MixerTimeMapping::kPointCount] = {
    0.0f,        0.0014065391f, 0.0041949414f, 0.008587291f, 0.019222703f,
    0.03842073f, 0.09179519f,   0.28584823f,   0.55262184f,  1.0f};

float MixerTimeMapping::Map(float x) const
{
    if (x >= 1.0f)
    {
        return 1.0f;
    }
    if (!(x >= 0.0f))
    {
        return 0.0f;
    }
    return InterpolateTable(kTable, kPointCount, 9.0f * x);
}

float MixerTimeMapping::Unmap(float y) const
{
    if (y >= 1.0f)
    {
        return 1.0f;
    }
    if (!(y >= 0.0f))
    {
        return 0.0f;
    }
    return FindInTable(kTable, kPointCount, y) * 0.11111111f;
}

float VuMeterMapping::Unmap(float y) const
{
    // y stands for a level of -60 y dB; a = 10^(-3 y) is that level as an amplitude.
    const float a = exp2f(-9.965784f * y);
    float b = 0.0f;
    if (a > 0.1f)
    {
        b = 1.0f - 1.5f * y;
    }
    else if (a > 0.031622775f)
    {
        b = 0.9f - 1.2f * y;
    }
    else if (a > 0.01f)
    {
        b = 0.75f - 0.90000004f * y;
    }
    else if (a > 0.0031622776f)
    {
        b = 0.45f - 0.45000002f * y;
    }
    else if (a > 0.001f)
    {
        b = 0.2f - 0.15f * y;
    }
    else if (a > 0.00031622776f)
    {
        b = 0.35f - 0.3f * y;
    }
    return 1.0f - b;
}

float HarmonicMapping::Unmap(float y) const
{
    const float h = mHighest;
    if (y < 1.0f)
    {
        return (1.0f / y - h) / (2.0f - 2.0f * h);
    }
    if (y > 1.0f)
    {
        return (y - 1.0f) / (2.0f * h - 2.0f) + 0.5f;
    }
    return 0.5f;
}

void HarmonicMapping::MapBlock(float* values, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
    {
        values[i] = Compute(values[i]);
    }
}

float PiecewiseLinearPotardMapping::Unmap(float y) const
{
    const float x = y >= mKnee ? (y - mKnee) * 0.25f / (1.0f - mKnee) + 0.75f : y * 0.75f / mKnee;
    return LimitUnit(x);
}

} // namespace Quorvel::MappingTools
