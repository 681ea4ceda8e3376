#include "tessaroprocessor/distortion/DistortionCurves.h"

#include "tessaroprocessor/modulation/CurveSegment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace Quorvel::dsp::distcurves
{

namespace
{

// ---- piecewise curves -----------------------------------------------------------------------------------------------
// A curve made of pieces, each either linear (m x + q) or an exponential segment E(x0, y0 -> x1, y1; c). The
// antiderivative of every piece is analytic; a constant per piece keeps the whole antiderivative continuous.

struct SPiece
{
    double mLow = 0.0; // the piece starts here (closed on the left)
    bool mExp = false;
    // Linear piece.
    double mSlope = 0.0;
    double mOffset = 0.0;
    // Exponential segment.
    float mX0 = 0.0f;
    float mY0 = 0.0f;
    float mX1 = 0.0f;
    float mY1 = 0.0f;
    float mC = 0.0f;
    // Added to the piece's primitive.
    double mConstant = 0.0;
};

SPiece Linear(double low, double slope, double offset)
{
    SPiece p;
    p.mLow = low;
    p.mSlope = slope;
    p.mOffset = offset;
    return p;
}

SPiece Constant(double low, double value)
{
    return Linear(low, 0.0, value);
}

SPiece Exp(float x0, float y0, float x1, float y1, float c)
{
    SPiece p;
    p.mLow = x0;
    p.mExp = true;
    p.mX0 = x0;
    p.mY0 = y0;
    p.mX1 = x1;
    p.mY1 = y1;
    p.mC = c;
    return p;
}

// A primitive of the piece alone (without its constant).
double Primitive(const SPiece& p, double x) noexcept
{
    if (!p.mExp)
    {
        return 0.5 * p.mSlope * x * x + p.mOffset * x;
    }
    const double x0 = p.mX0;
    const double y0 = p.mY0;
    const double y1 = p.mY1;
    const double length = static_cast<double>(p.mX1) - x0;
    const double c = p.mC;
    if (c == 0.0)
    {
        return y0 * x + (y1 - y0) * (x - x0) * (x - x0) / (2.0 * length);
    }
    const double t = (x - x0) / length;
    return y0 * x + (y1 - y0) / std::expm1(c) * (length / c * std::exp(c * t) - (x - x0));
}

class CPiecewiseCurve
{
public:
    static constexpr size_t kMaxPieces = 16;

    // `odd`: the pieces describe g on [0, inf) and f(x) = sign(x) g(|x|); otherwise they cover the whole line and the
    // first piece starts at minus infinity.
    template <size_t N>
    CPiecewiseCurve(bool odd, const std::array<SPiece, N>& pieces) : mOdd(odd), mCount(N)
    {
        static_assert(N <= kMaxPieces);
        std::copy(pieces.begin(), pieces.end(), mPieces.begin());
        if (!odd)
        {
            mPieces[0].mLow = -std::numeric_limits<double>::infinity();
        }
        // Continuity: each piece starts where the previous one ends.
        mPieces[0].mConstant = odd ? -Primitive(mPieces[0], 0.0) : 0.0;
        for (size_t i = 1; i < mCount; ++i)
        {
            const double b = mPieces[i].mLow;
            mPieces[i].mConstant = Primitive(mPieces[i - 1], b) + mPieces[i - 1].mConstant - Primitive(mPieces[i], b);
        }
    }

    float Value(float x) const noexcept
    {
        if (mOdd)
        {
            const float g = ValueOnLine(std::fabs(x));
            return x >= 0.0f ? g : -g;
        }
        return ValueOnLine(x);
    }

    double Integral(float x) const noexcept
    {
        const float v = mOdd ? std::fabs(x) : x;
        const SPiece& p = Find(v);
        return Primitive(p, static_cast<double>(v)) + p.mConstant;
    }

private:
    const SPiece& Find(float x) const noexcept
    {
        size_t i = 0;
        while (i + 1 < mCount && static_cast<double>(x) >= mPieces[i + 1].mLow)
        {
            ++i;
        }
        return mPieces[i];
    }

    float ValueOnLine(float x) const noexcept
    {
        const SPiece& p = Find(x);
        if (p.mExp)
        {
            return InterpolateExponentialSegment(p.mX0, p.mY0, p.mX1, p.mY1, x, p.mC);
        }
        return static_cast<float>(p.mSlope) * x + static_cast<float>(p.mOffset);
    }

    bool mOdd;
    size_t mCount;
    std::array<SPiece, kMaxPieces> mPieces{};
};

const CPiecewiseCurve kAsymmetricBend(false, std::array<SPiece, 8>{
                                                 Constant(-1.0, -0.5821325),
                                                 Exp(-1.0f, -0.5821325f, -0.9375f, -0.6023055f, 2.0f),
                                                 Exp(-0.9375f, -0.6023055f, -0.25f, -1.0f, 1.2114142f),
                                                 Exp(-0.25f, -1.0f, 0.0f, 0.0f, 0.7714677f),
                                                 Linear(0.0, 5.4193144, 0.0),
                                                 Exp(0.058495f, 0.3170028f, 0.718663f, 1.0f, -2.2265773f),
                                                 Exp(0.718663f, 1.0f, 1.0f, 0.9052924f, -0.34447402f),
                                                 Constant(1.0, 0.9052924),
                                             });

const CPiecewiseCurve kAsymmetricSoft(false, std::array<SPiece, 6>{
                                                 Constant(-0.5, -1.0),
                                                 Exp(-0.5f, -1.0f, -0.125f, -0.5f, -2.6771033f),
                                                 Linear(-0.125, 4.0, 0.0),
                                                 Linear(0.0, 1.3333334, 0.0),
                                                 Exp(0.375f, 0.5f, 0.625f, 1.0f, -3.3231502f),
                                                 Constant(0.625, 1.0),
                                             });

std::array<SPiece, 12> SmoothStairsPieces()
{
    constexpr float kWidth = 0.05625f;
    constexpr float kRise = 0.09375f;
    constexpr float kCurvature = 3.6384306f;
    std::array<SPiece, 12> pieces{};
    for (int j = 0; j < 10; ++j)
    {
        const float fj = static_cast<float>(j);
        pieces[static_cast<size_t>(j)] = Exp(kWidth * fj, kRise * fj, kWidth * (fj + 1.0f), kRise * (fj + 1.0f),
                                             (j % 2 == 0) ? -kCurvature : kCurvature);
    }
    pieces[10] = Exp(0.5625f, 0.9375f, 1.0f, 1.0f, -15.788583f);
    pieces[11] = Constant(1.0, 1.0);
    return pieces;
}

const CPiecewiseCurve kSmoothStairs(true, SmoothStairsPieces());

const CPiecewiseCurve kBumpRise(true, std::array<SPiece, 4>{
                                          Exp(0.0f, 0.0f, 0.125f, 0.25f, -4.72403f),
                                          Exp(0.125f, 0.25f, 0.25f, 0.0f, 4.72403f),
                                          Exp(0.25f, 0.0f, 1.0f, 1.0f, -13.693368f),
                                          Constant(1.0, 1.0),
                                      });

const CPiecewiseCurve kThreeKnee(true, std::array<SPiece, 5>{
                                           Exp(0.0f, 0.0f, 0.06552262f, 0.29668674f, -1.9456403f),
                                           Exp(0.06552262f, 0.29668674f, 0.079563186f, 0.49246988f, 4.524576f),
                                           Exp(0.079563186f, 0.49246988f, 0.3978159f, 0.935241f, -1.4062476f),
                                           Exp(0.3978159f, 0.935241f, 0.5444617f, 1.0f, -0.6786957f),
                                           Constant(0.5444617, 1.0),
                                       });

const CPiecewiseCurve kPlateau(true, std::array<SPiece, 4>{
                                         Exp(0.0f, 0.0f, 0.125f, 0.25f, -2.999285f),
                                         Constant(0.125, 0.25),
                                         Linear(0.1875, 2.0, -0.125),
                                         Constant(0.5625, 1.0),
                                     });

const CPiecewiseCurve kNotch(true, std::array<SPiece, 5>{
                                       Linear(0.0, 2.0, 0.0),
                                       Linear(0.1875, -2.0, 0.75),
                                       Linear(0.25, 4.0, -0.75),
                                       Exp(0.375f, 0.75f, 1.0f, 1.0f, -10.496884f),
                                       Constant(1.0, 1.0),
                                   });

// ---- closed forms ---------------------------------------------------------------------------------------------------

constexpr float kRationalK = 3.0903327f;
constexpr float kRationalScale = 1.1982393f;
constexpr float kExpSoftC = 4.5781655f;
constexpr float kFoldBumpK = 9.430451f;
constexpr float kFoldBumpNorm = 4.7152257f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

float SignOf(float x) noexcept
{
    return x >= 0.0f ? 1.0f : -1.0f;
}

// Curve 8: levels q/16 from the input a_q = (17 q / 135.995 - 0.0588235) / 2 (q = 1..15), 1 from the clip point.
constexpr float kQuantizeScale = 135.995f;
constexpr float kQuantizeOffset = 0.9411765f;

struct SQuantizeTable
{
    SQuantizeTable()
    {
        double constant = 0.0;
        mConstant[0] = 0.0;
        for (int q = 1; q <= 16; ++q)
        {
            const double start =
                q < 16 ? (17.0 * q / kQuantizeScale - 1.0 + kQuantizeOffset) * 0.5 : (1.0 + kQuantizeOffset) * 0.5;
            // Level 16 is the clip (value 1); it begins where the level steps from 15/16 to 1.
            constant -= 0.0625 * start;
            mStart[q] = start;
            mConstant[q] = constant;
        }
    }
    double mStart[17] = {};
    double mConstant[17] = {};
};

const SQuantizeTable kQuantize;

// Level index 0..16 of |x| (16: clipped at 1).
int QuantizeLevel(float a) noexcept
{
    const float u = 2.0f * a - kQuantizeOffset;
    if (u >= 1.0f)
    {
        return 16;
    }
    const float m = std::trunc(kQuantizeScale * u + kQuantizeScale);
    const int level = static_cast<int>(std::floor(m / 17.0f));
    return std::clamp(level, 0, 15);
}

// Curve 7, x > 0: a triangle 0..1 of period 1/2; the integral of one period is 1/4.
double FoldTriangleIntegral(double x) noexcept
{
    const double u = 2.0 * x;
    const double whole = std::floor(u);
    const double r = u - whole;
    const double partial = r <= 0.5 ? r * r : 2.0 * r - r * r - 0.5;
    return 0.5 * (whole * 0.5 + partial);
}

// Curve 7, x <= 0: exponential bumps q(v) = (1 - e^(-k v)) / (1 - e^(-k/2)), v the distance of 2x to the nearest
// integer. Integral over |x|.
double FoldBumpHalf(double v) noexcept
{
    const double k = kFoldBumpK;
    return (v - (1.0 - std::exp(-k * v)) / k) / (1.0 - std::exp(-static_cast<double>(kFoldBumpNorm)));
}

double FoldBumpIntegral(double a) noexcept
{
    const double w = 2.0 * a;
    const double whole = std::floor(w);
    const double r = w - whole;
    const double half = FoldBumpHalf(0.5);
    const double partial = r <= 0.5 ? FoldBumpHalf(r) : 2.0 * half - FoldBumpHalf(1.0 - r);
    return 0.5 * (whole * 2.0 * half + partial);
}

} // namespace

float Curve(uint32_t algo, float x) noexcept
{
    const float a = std::fabs(x);
    switch (algo)
    {
    case eDistAlgo_RationalSoft:
        return kRationalScale * kRationalK * x / (1.0f + kRationalK * a);
    case eDistAlgo_QuadraticSoft:
    {
        float g = 1.0f;
        if (a < 1.0f / 3.0f)
        {
            g = 2.0f * a;
        }
        else if (a <= 2.0f / 3.0f)
        {
            const float d = 2.0f - 3.0f * a;
            g = (3.0f - d * d) / 3.0f;
        }
        return SignOf(x) * g;
    }
    case eDistAlgo_HardClip:
        return a <= 0.5f ? 2.0f * x : SignOf(x);
    case eDistAlgo_ExpSoft:
        return SignOf(x) * (a < 1.0f ? InterpolateExponentialSegment(0.0f, 0.0f, 1.0f, 1.0f, a, -kExpSoftC) : 1.0f);
    case eDistAlgo_AsymmetricBend:
        return kAsymmetricBend.Value(x);
    case eDistAlgo_AsymmetricSoft:
        return kAsymmetricSoft.Value(x);
    case eDistAlgo_SmoothStairs:
        return kSmoothStairs.Value(x);
    case eDistAlgo_AsymmetricFold:
    {
        const float u = 2.0f * x;
        const float v = std::fabs(u - std::floor(u + 0.5f));
        if (x > 0.0f)
        {
            return 2.0f * v;
        }
        return -(1.0f - std::exp(-kFoldBumpK * v)) / (1.0f - std::exp(-kFoldBumpNorm));
    }
    case eDistAlgo_Quantize16:
    {
        const int level = QuantizeLevel(a);
        return level == 16 ? SignOf(x) : SignOf(x) * static_cast<float>(level) / 16.0f;
    }
    case eDistAlgo_BumpRise:
        return kBumpRise.Value(x);
    case eDistAlgo_ThreeKnee:
        return kThreeKnee.Value(x);
    case eDistAlgo_Plateau:
        return kPlateau.Value(x);
    case eDistAlgo_Notch:
        return kNotch.Value(x);
    case eDistAlgo_TriangleFold:
        if (a <= 0.75f)
        {
            return 4.0f * std::fabs(x + 0.25f - std::floor(x + 0.75f)) - 1.0f;
        }
        return -SignOf(x);
    case eDistAlgo_SineFold:
        if (a <= 0.75f)
        {
            return static_cast<float>(std::sin(kTwoPi * static_cast<double>(x)));
        }
        return -SignOf(x);
    case eDistAlgo_SawWrap:
        return 2.0f * (2.0f * x - 1.0f - std::floor(2.0f * x - 0.5f));
    case eDistAlgo_Erf:
        return std::erf(1.7724539f * x);
    default:
        return x;
    }
}

double Antiderivative(uint32_t algo, float x) noexcept
{
    const double xd = static_cast<double>(x);
    const double a = std::fabs(xd);
    switch (algo)
    {
    case eDistAlgo_RationalSoft:
    {
        const double k = kRationalK;
        return static_cast<double>(kRationalScale) * (a - std::log1p(k * a) / k);
    }
    case eDistAlgo_QuadraticSoft:
        if (a < 1.0 / 3.0)
        {
            return a * a;
        }
        if (a <= 2.0 / 3.0)
        {
            const double d = 2.0 - 3.0 * a;
            return a + d * d * d / 27.0 - 7.0 / 27.0;
        }
        return a - 7.0 / 27.0;
    case eDistAlgo_HardClip:
        return a <= 0.5 ? a * a : a - 0.25;
    case eDistAlgo_ExpSoft:
    {
        const double c = kExpSoftC;
        const double norm = 1.0 - std::exp(-c);
        if (a < 1.0)
        {
            return (a + std::exp(-c * a) / c) / norm;
        }
        return a + (1.0 + std::exp(-c) / c) / norm - 1.0;
    }
    case eDistAlgo_AsymmetricBend:
        return kAsymmetricBend.Integral(x);
    case eDistAlgo_AsymmetricSoft:
        return kAsymmetricSoft.Integral(x);
    case eDistAlgo_SmoothStairs:
        return kSmoothStairs.Integral(x);
    case eDistAlgo_AsymmetricFold:
        return xd > 0.0 ? FoldTriangleIntegral(xd) : FoldBumpIntegral(a);
    case eDistAlgo_Quantize16:
    {
        const int level = QuantizeLevel(static_cast<float>(a));
        const double value = level == 16 ? 1.0 : level / 16.0;
        return value * a + kQuantize.mConstant[level];
    }
    case eDistAlgo_BumpRise:
        return kBumpRise.Integral(x);
    case eDistAlgo_ThreeKnee:
        return kThreeKnee.Integral(x);
    case eDistAlgo_Plateau:
        return kPlateau.Integral(x);
    case eDistAlgo_Notch:
        return kNotch.Integral(x);
    case eDistAlgo_TriangleFold:
        if (a <= 0.25)
        {
            return 2.0 * a * a;
        }
        if (a <= 0.75)
        {
            return 2.0 * a - 2.0 * a * a - 0.25;
        }
        return 0.875 - a;
    case eDistAlgo_SineFold:
        return a <= 0.75 ? -std::cos(kTwoPi * xd) / kTwoPi : 0.75 - a;
    case eDistAlgo_SawWrap:
    {
        const double s = 2.0 * xd - 0.5;
        const double r = s - std::floor(s);
        return 0.5 * (r * r - r);
    }
    case eDistAlgo_Erf:
        return xd * std::erf(std::sqrt(std::numbers::pi) * xd) +
               std::exp(-std::numbers::pi * xd * xd) / std::numbers::pi;
    default:
        return 0.5 * xd * xd;
    }
}

void ApplyCurve(uint32_t algo, float* x, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        x[i] = Curve(algo, x[i]);
    }
}

} // namespace Quorvel::dsp::distcurves
