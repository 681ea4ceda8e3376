#include "tessaroprocessor/filters/MultiPeakCurveTables.h"

#include <algorithm>

namespace Quorvel::dsp
{

namespace
{

using Grid = std::array<float, MultiPeakCurveTables::kGridPoints * MultiPeakCurveTables::kGridPoints>;
using BandPassRow = std::array<float, MultiPeakCurveTables::kBandPassPoints>;
using SplitRow = std::array<float, MultiPeakCurveTables::kSplitPoints>;

constexpr std::array<float, 11> kCutoffAxis = {20.0f,    2018.0f,  4016.0f,  6014.0f,  8012.0f, 10010.0f,
                                               12008.0f, 14006.0f, 16004.0f, 18002.0f, 20000.0f};
constexpr std::array<float, 11> kSpreadAxis = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
constexpr std::array<float, 11> kBellResonanceAxis = {1.5f, 2.85f,  4.2f,  5.55f,  6.9f, 8.25f,
                                                      9.6f, 10.95f, 12.3f, 13.65f, 15.0f};
constexpr BandPassRow kBandPassAxis = {1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f,
                                       5.0f, 5.5f, 6.0f, 6.5f, 7.0f, 7.5f, 8.0f};
constexpr SplitRow kSplitAxis = {1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f};

// Rows: cutoff; columns: spread.
constexpr Grid kWidth = {
    0, 0.25f, 0.5f,     0.6f,     0.7f,     0.8f,     0.8f,     0.8f,     0.8f,     0.8f,     0.8f,
    0, 0,     0.175f,   0.2955f,  0.38222f, 0.49472f, 0.60722f, 0.7119f,  0.72467f, 0.72467f, 0.74978f,
    0, 0,     0.13017f, 0.17461f, 0.21905f, 0.27959f, 0.39209f, 0.4943f,  0.5943f,  0.60598f, 0.67065f,
    0, 0,     0.01988f, 0.06432f, 0.10877f, 0.15321f, 0.19849f, 0.29849f, 0.39849f, 0.49246f, 0.59096f,
    0, 0,     0,        0.04244f, 0.08688f, 0.13132f, 0.18442f, 0.28442f, 0.38442f, 0.42211f, 0.50654f,
    0, 0,     0,        0.02055f, 0.06499f, 0.10944f, 0.17035f, 0.27035f, 0.35176f, 0.35176f, 0.42211f,
    0, 0,     0,        0,        0.0431f,  0.08755f, 0.15628f, 0.25628f, 0.28141f, 0.28141f, 0.33769f,
    0, 0,     0,        0,        0.02122f, 0.06566f, 0.14221f, 0.21106f, 0.21106f, 0.21106f, 0.25327f,
    0, 0,     0,        0,        0,        0.04377f, 0.12814f, 0.1407f,  0.1407f,  0.1407f,  0.16885f,
    0, 0,     0,        0,        0,        0.02189f, 0.07035f, 0.07035f, 0.07035f, 0.07035f, 0.08442f,
    0, 0,     0,        0,        0,        0,        0,        0,        0,        0,        0,
};

// Rows: bell resonance; columns: spread. One grid per peak count 2..5.
constexpr std::array<Grid, 4> kBellGain = {{
    {
        0.58667f, 0.75333f, 0.7875f,  0.8625f,  0.95f, 0.95f, 0.96f, 0.99f, 1, 1, 1,
        0.58725f, 0.80633f, 0.89387f, 0.96888f, 1,     1,     1,     1,     1, 1, 1,
        0.567f,   0.86933f, 0.916f,   0.979f,   1,     1,     1,     1,     1, 1, 1,
        0.54675f, 0.93233f, 0.9565f,  0.98913f, 1,     1,     1,     1,     1, 1, 1,
        0.5265f,  0.99533f, 0.997f,   0.99925f, 1,     1,     1,     1,     1, 1, 1,
        0.53672f, 1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
        0.54938f, 1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
        0.56203f, 1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
        0.57469f, 1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
        0.58734f, 1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
        0.6f,     1,        1,        1,        1,     1,     1,     1,     1, 1, 1,
    },
    {
        0.34333f, 0.5f,     0.54458f, 0.67208f, 0.74667f, 0.81067f, 0.87267f, 0.93067f, 0.95f, 0.95f, 0.95f,
        0.34957f, 0.55823f, 0.68679f, 0.81429f, 0.90464f, 0.96864f, 1,        1,        1,     1,     1,
        0.3489f,  0.64013f, 0.7524f,  0.8747f,  0.95648f, 1,        1,        1,        1,     1,     1,
        0.34823f, 0.72203f, 0.82598f, 0.93511f, 1,        1,        1,        1,        1,     1,     1,
        0.34755f, 0.80393f, 0.89955f, 0.99553f, 1,        1,        1,        1,        1,     1,     1,
        0.34867f, 0.83188f, 0.92875f, 1,        1,        1,        1,        1,        1,     1,     1,
        0.34994f, 0.8555f,  0.9544f,  1,        1,        1,        1,        1,        1,     1,     1,
        0.3512f,  0.87913f, 0.98005f, 1,        1,        1,        1,        1,        1,     1,     1,
        0.35247f, 0.90275f, 1,        1,        1,        1,        1,        1,        1,     1,     1,
        0.35373f, 0.92637f, 1,        1,        1,        1,        1,        1,        1,     1,     1,
        0.355f,   0.95f,    1,        1,        1,        1,        1,        1,        1,     1,     1,
    },
    {
        0.225f,  0.36667f, 0.39104f, 0.49729f, 0.525f,   0.605f,   0.67333f, 0.71833f, 0.75f,    0.775f,   0.8f,
        0.2733f, 0.47928f, 0.59216f, 0.69841f, 0.7893f,  0.8693f,  0.91214f, 0.925f,   0.95f,    0.975f,   1,
        0.2706f, 0.57873f, 0.6778f,  0.78025f, 0.8676f,  0.92429f, 0.93143f, 0.93857f, 0.95f,    0.975f,   1,
        0.2679f, 0.67818f, 0.76926f, 0.86209f, 0.93643f, 0.94357f, 0.95071f, 0.95786f, 0.965f,   0.975f,   1,
        0.2652f, 0.77763f, 0.86073f, 0.94394f, 0.95571f, 0.96286f, 0.97f,    0.97714f, 0.98429f, 0.99143f, 1,
        0.265f,  0.80727f, 0.89594f, 0.95781f, 0.95781f, 0.96429f, 0.97143f, 0.97857f, 0.98571f, 0.99286f, 1,
        0.265f,  0.83131f, 0.92665f, 0.96625f, 0.96625f, 0.96625f, 0.97143f, 0.97857f, 0.98571f, 0.99286f, 1,
        0.265f,  0.85536f, 0.95736f, 0.97469f, 0.97469f, 0.97469f, 0.97469f, 0.97857f, 0.98571f, 0.99286f, 1,
        0.265f,  0.87941f, 0.98313f, 0.98313f, 0.98313f, 0.98313f, 0.98313f, 0.98312f, 0.98571f, 0.99286f, 1,
        0.265f,  0.90345f, 0.99156f, 0.99156f, 0.99156f, 0.99156f, 0.99156f, 0.99156f, 0.99156f, 0.99286f, 1,
        0.265f,  0.9275f,  1,        1,        1,        1,        1,        1,        1,        1,        1,
    },
    {
        0.18333f, 0.2f,     0.21542f, 0.25792f, 0.27833f, 0.33433f, 0.38367f, 0.41967f, 0.46083f, 0.50458f, 0.54833f,
        0.22075f, 0.31108f, 0.36241f, 0.40491f, 0.45531f, 0.51131f, 0.54968f, 0.57825f, 0.622f,   0.66575f, 0.7095f,
        0.214f,   0.42133f, 0.498f,   0.5497f,  0.60192f, 0.64686f, 0.66829f, 0.68971f, 0.7165f,  0.76025f, 0.804f,
        0.20725f, 0.53158f, 0.6195f,  0.69449f, 0.74404f, 0.76546f, 0.78689f, 0.80832f, 0.82975f, 0.85475f, 0.8985f,
        0.2005f,  0.64183f, 0.741f,   0.83928f, 0.86264f, 0.88407f, 0.9055f,  0.92693f, 0.94836f, 0.96979f, 0.993f,
        0.19805f, 0.68906f, 0.79844f, 0.87344f, 0.87344f, 0.89286f, 0.91429f, 0.93571f, 0.95714f, 0.97857f, 1,
        0.19594f, 0.73125f, 0.85075f, 0.89875f, 0.89875f, 0.89875f, 0.91429f, 0.93571f, 0.95714f, 0.97857f, 1,
        0.19383f, 0.77344f, 0.90306f, 0.92406f, 0.92406f, 0.92406f, 0.92406f, 0.93571f, 0.95714f, 0.97857f, 1,
        0.19172f, 0.81563f, 0.94937f, 0.94937f, 0.94937f, 0.94937f, 0.94937f, 0.94937f, 0.95714f, 0.97857f, 1,
        0.18961f, 0.85781f, 0.97469f, 0.97469f, 0.97469f, 0.97469f, 0.97469f, 0.97469f, 0.97469f, 0.97857f, 1,
        0.1875f,  0.9f,     1,        1,        1,        1,        1,        1,        1,        1,        1,
    },
}};

// Output gains in dB at the band-pass resonance, per peak count 1..5.
constexpr std::array<BandPassRow, 5> kBandPass24 = {{
    {0, -1.5f, -2.25f, -3, -4, -5, -5.5f, -6, -7.5f, -9, -10.5f, -12, -13.5f, -15},
    {-5, -7, -8.5f, -10, -11, -12, -13, -14, -15.5f, -17, -18.5f, -20, -21, -22},
    {-7, -9.5f, -11.25f, -13, -14.5f, -16, -17, -18, -19, -20, -21, -22, -23, -24},
    {-8, -11, -12.5f, -14, -16, -18, -19.5f, -21, -22, -23, -24, -25, -26, -27},
    {-10, -13, -15, -17, -19, -21, -22.5f, -24, -25, -26, -27, -28, -29, -30},
}};
constexpr std::array<BandPassRow, 5> kBandPass12 = {{
    {0, -0.5f, -0.75f, -1, -1.5f, -2, -2.5f, -3, -3.25f, -3.5f, -3.625f, -3.75f, -3.875f, -4},
    {-4, -4.5f, -4.75f, -5, -5.5f, -6, -6.5f, -7, -7.165f, -7.33f, -7.495f, -7.66f, -7.83f, -8},
    {-7, -7.75f, -8.125f, -8.5f, -8.75f, -9, -9.25f, -9.5f, -9.75f, -10, -10.25f, -10.5f, -10.75f, -11},
    {-9, -9.75f, -10.125f, -10.5f, -10.75f, -11, -11.25f, -11.5f, -11.75f, -12, -12.25f, -12.5f, -12.75f, -13},
    {-10, -10.75f, -11.125f, -11.5f, -11.75f, -12, -12.25f, -12.5f, -12.75f, -13, -13.25f, -13.5f, -13.75f, -14},
}};

// Output gains in dB at the split resonance.
constexpr SplitRow kSplit12 = {0, -0.6f, -1.2f, -1.56f, -1.92f, -2.28f, -2.64f, -3};
constexpr SplitRow kSplit24 = {0, -1.9f, -3.8f, -5.15f, -6.5f, -7.83333f, -9.16667f, -10.5f};

// Every axis is evenly spaced: one region from its first to its last point.
template <size_t N>
std::array<float, 2> Ends(const std::array<float, N>& axis)
{
    return {axis.front(), axis.back()};
}

LinInterp2D<float> MakeGrid(const std::array<float, 11>& rows, const Grid& values)
{
    const std::array<float, 2> rowEnds = Ends(rows);
    const std::array<float, 2> columnEnds = Ends(kSpreadAxis);
    return LinInterp2D<float>(rows.data(), kSpreadAxis.data(), {11, 11}, values.data(), {2, 2}, rowEnds.data(),
                              columnEnds.data());
}

template <size_t N>
LinInterp1D<float> MakeCurve(const std::array<float, N>& axis, const std::array<float, N>& values)
{
    const std::array<float, 2> ends = Ends(axis);
    return LinInterp1D<float>(axis.data(), static_cast<uint32_t>(N), values.data(), ends.data(), 2);
}

} // namespace

MultiPeakCurveTables::MultiPeakCurveTables()
    : mWidth(MakeGrid(kCutoffAxis, kWidth)), mBellGain{MakeGrid(kBellResonanceAxis, kBellGain[0]),
                                                       MakeGrid(kBellResonanceAxis, kBellGain[1]),
                                                       MakeGrid(kBellResonanceAxis, kBellGain[2]),
                                                       MakeGrid(kBellResonanceAxis, kBellGain[3])},
      mBandPass12{MakeCurve(kBandPassAxis, kBandPass12[0]), MakeCurve(kBandPassAxis, kBandPass12[1]),
                  MakeCurve(kBandPassAxis, kBandPass12[2]), MakeCurve(kBandPassAxis, kBandPass12[3]),
                  MakeCurve(kBandPassAxis, kBandPass12[4])},
      mBandPass24{MakeCurve(kBandPassAxis, kBandPass24[0]), MakeCurve(kBandPassAxis, kBandPass24[1]),
                  MakeCurve(kBandPassAxis, kBandPass24[2]), MakeCurve(kBandPassAxis, kBandPass24[3]),
                  MakeCurve(kBandPassAxis, kBandPass24[4])},
      mSplit12(MakeCurve(kSplitAxis, kSplit12)), mSplit24(MakeCurve(kSplitAxis, kSplit24))
{
}

float MultiPeakCurveTables::BellGain(uint32_t peaks, float resonance, float spread) const noexcept
{
    if (peaks <= 1)
    {
        return 1.0f;
    }
    return mBellGain[std::min(peaks, kMaxPeaks) - 2].Evaluate(resonance, spread);
}

float MultiPeakCurveTables::BandPassGainDb(bool steep, uint32_t peaks, float resonance) const noexcept
{
    const uint32_t index = std::clamp(peaks, 1u, kMaxPeaks) - 1;
    return (steep ? mBandPass24 : mBandPass12)[index].Evaluate(resonance);
}

float MultiPeakCurveTables::SplitGainDb(bool steep, float resonance) const noexcept
{
    return (steep ? mSplit24 : mSplit12).Evaluate(resonance);
}

} // namespace Quorvel::dsp
