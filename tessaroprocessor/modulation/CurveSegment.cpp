#include "tessaroprocessor/modulation/CurveSegment.h"

#include "tessaroprocessor/core/ConstantTables.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Quorvel::dsp
{

namespace
{

constexpr float kPi = 3.1415927f;

inline float Clamp01(float v) noexcept
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

inline uint32_t ReadU32(const unsigned char* bytes) noexcept
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline float ReadF32(const unsigned char* bytes) noexcept
{
    return std::bit_cast<float>(ReadU32(bytes));
}

} // namespace

float InterpolateExponentialSegment(float x0, float y0, float x1, float y1, float x, float a) noexcept
{
    if (x0 == x1)
    {
        return (y0 + y1) * 0.5f;
    }
    if (a == 0.0f)
    {
        return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    }
    if (a >= 1000.0f)
    {
        return y0;
    }
    if (a <= -1000.0f)
    {
        return y1;
    }
    float v;
    if (a < 0.0f)
    {
        v = y0 + (y1 - y0) * std::expm1(a * (x - x0) / (x1 - x0)) / std::expm1(a);
    }
    else
    {
        v = y1 + (y0 - y1) * std::expm1(-a * (x1 - x) / (x1 - x0)) / std::expm1(-a);
    }
    const float lo = std::min(y0, y1);
    const float hi = std::max(y0, y1);
    return v < lo ? lo : (v > hi ? hi : v);
}

float RationalCosine(float w) noexcept
{
    const float z = w * w;
    const float numerator = ((-14615.0f * z + 1075032.0f) * z - 18471600.0f) * z + 39251520.0f;
    const float denominator = ((127.0f * z + 16632.0f) * z + 1154160.0f) * z + 39251520.0f;
    return numerator / denominator;
}

float PowerCosineSegment(float u, float t) noexcept
{
    const float v = Clamp01(u);
    const float k = 1.0f + FunctionCurveConstant * (1000.0f * std::exp(0.0015f * std::fabs(t)) - 1000.0f);
    float s;
    if (t >= 0.0f)
    {
        s = 0.5f - 0.5f * RationalCosine(kPi * std::pow(v, k));
    }
    else
    {
        s = 0.5f + 0.5f * RationalCosine(kPi * std::pow(1.0f - v, k));
    }
    return Clamp01(s);
}

SBreakpointValue EvaluateBreakpoints(const FunctionPoint* points, uint32_t count, float p, float startOverride,
                                     uint32_t tensionMode, const ModuleParam& tension) noexcept
{
    SBreakpointValue result;
    if (count == 0 || points == nullptr)
    {
        return result;
    }
    result.mHasFeedback = true;
    float q = p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f;

    if (count == 1)
    {
        const float r = q - points[0].x + 1.0f;
        result.mPositionInSegment = r - std::trunc(r);
        result.mNextPoint = 1.0f;
        result.mValue = points[0].y;
        return result;
    }

    // Number of points at or before p; before the first point the segment is the one that wraps round.
    uint32_t i = count;
    if (!(p < points[0].x))
    {
        const FunctionPoint* end = points + count;
        const FunctionPoint* upper =
            std::upper_bound(points, end, p, [](float value, const FunctionPoint& point) { return value < point.x; });
        i = static_cast<uint32_t>(upper - points);
    }
    const uint32_t prev = i - 1;
    const uint32_t next = i < count ? i : 0;

    const float t = tension.NormalizedToPlain(points[prev].curve);
    const float x0 = points[prev].x;
    float x1 = points[next].x;
    if (points[0].x == points[count - 1].x)
    {
        x1 += 1.0f;
        if (q <= x0)
        {
            q += 1.0f;
        }
    }
    else if (x1 < x0)
    {
        x1 += 1.0f;
        if (q < x0)
        {
            q += 1.0f;
        }
    }

    const float y0 = startOverride != -1.0f ? startOverride : points[prev].y;
    float v;
    if (x0 == x1)
    {
        v = y0;
    }
    else
    {
        const float y1 = points[next].y;
        switch (tensionMode)
        {
        case 0:
            if (std::fabs(t) >= kStraightTensionLimit)
            {
                v = InterpolateExponentialSegment(x0, y0, x1, y1, q, t);
            }
            else
            {
                v = y0 + (q - x0) * (y1 - y0) / (x1 - x0);
            }
            break;
        case 1:
            v = y0 + (y1 - y0) * PowerCosineSegment((q - x0) / (x1 - x0), t);
            break;
        default:
            v = 0.0f;
            break;
        }
    }

    const float width = x1 - x0;
    result.mPositionInSegment = width > 0.0f ? Clamp01((q - x0) / width) : 1.0f;
    result.mNextPoint = static_cast<float>(i);
    result.mValue = v;
    return result;
}

EBreakpointBlockResult ReadBreakpointBlock(const void* data, size_t size, uint32_t capacity,
                                           std::vector<FunctionPoint>& points)
{
    if (data == nullptr || size < 4)
    {
        return EBreakpointBlockResult::eTooShort;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint32_t count = ReadU32(bytes);
    if ((size - 4) / sizeof(FunctionPoint) < count)
    {
        return EBreakpointBlockResult::eTooShort;
    }
    if (count > capacity)
    {
        return EBreakpointBlockResult::eTooManyPoints;
    }
    const unsigned char* record = bytes + 4;
    for (uint32_t k = 0; k < count * 3; ++k)
    {
        if (!std::isfinite(ReadF32(record + 4 * k)))
        {
            return EBreakpointBlockResult::eNotFinite;
        }
    }

    points.resize(count);
    for (uint32_t k = 0; k < count; ++k)
    {
        FunctionPoint point;
        point.x = Clamp01(ReadF32(record));
        point.y = Clamp01(ReadF32(record + 4));
        point.curve = ReadF32(record + 8);
        record += sizeof(FunctionPoint);
        // Insertion by x (the editors send ordered lists, so this is usually a plain append); equal x keep their
        // order, which is what makes a vertical jump.
        uint32_t j = k;
        while (j > 0 && points[j - 1].x > point.x)
        {
            points[j] = points[j - 1];
            --j;
        }
        points[j] = point;
    }
    return EBreakpointBlockResult::eAccepted;
}

} // namespace Quorvel::dsp
