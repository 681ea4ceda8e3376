#pragma once

#include "basictools/math/mapping/TablePotardMapping.h"

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

// The engine's shared constant tables: tempo-synced rate lists, scalar limits, the random-and-hold "Distance" curve,
// the note-frequency table and the oversampling filters (IIR designs and FIR kernels, keyed by oversampling factor).
//
// Every table is one process-wide object. The tables are C++ inline variables: each translation unit that includes
// this header carries the same guarded initialiser, the first one to run during the loading of the library builds
// the table and the others find it built; a module's own static objects defined after this include therefore see
// every table complete. The tables are destroyed at unload in reverse order of construction and never change in
// between, so any thread may read them without locking.
//
// Several modules know the same table under different names; each table is defined once and the other names are
// references to it.

namespace Quorvel::dsp
{

// ---------------------------------------------------------------------------------------------------------------------
// Records

// A cascade of second-order low-pass sections whose numerators have both zeros on the unit circle:
//   H(z) = gain * product over the sections of (1 + b1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2)
// at the oversampled rate.
struct IIRDesign
{
    float mGain = 0.0f;
    std::vector<float> mNumerators;   // b1 of each section
    std::vector<float> mDenominators; // a1, a2 of each section, in section order
    uint32_t mLatency = 0;            // delay of the up-and-down path in base-rate samples (stored, not computed)
    uint32_t mSectionCount = 0;
};
using OversamplingIirDesign = IIRDesign;
using OversamplerDesign = IIRDesign;

// Taps of a linear-phase FIR oversampling kernel.
using FirKernel = std::vector<float>;

// Factor-keyed maps (maximum load factor 1). A factor a map does not hold has no entry.
using IIRDesignMap = std::unordered_map<uint32_t, const IIRDesign*>;
using FirKernelMap = std::unordered_map<uint32_t, const FirKernel*>;

// ---------------------------------------------------------------------------------------------------------------------
// Builders used by the table initialisers (and by tests)

// The steep design for a factor, from its design rule: a Chebyshev type II (inverse Chebyshev) low-pass of order 16
// with 100 dB of stopband attenuation, the stopband edge at 10/9 of the base Nyquist frequency (10 pi / (9 factor)
// radians at the oversampled rate), by the bilinear transform with prewarping. Section i (1..8) holds the zero and
// pole pair of phi_k = (2k - 1) pi / 32 with k = 9 - i. The gain makes the DC gain 1; latency 4 for factor 2 and 5
// otherwise. Factor must be at least 2.
IIRDesign ComputeSteepOversamplingDesign(uint32_t factor);

// ComputeSteepOversamplingDesign with the gain replaced by the stored one.
IIRDesign MakeSteepOversamplingDesign(uint32_t factor, float gain);

// The FIR kernel for a factor (48 x factor + 1 taps, symmetric) from the library's constant kernel data; empty for a
// factor without a kernel.
FirKernel MakeFirOversamplingKernel(uint32_t factor);

IIRDesignMap MakeIirDesignMap(std::initializer_list<std::pair<uint32_t, const IIRDesign*>> entries);
FirKernelMap MakeFirKernelMap(std::initializer_list<std::pair<uint32_t, const FirKernel*>> entries);

// ---------------------------------------------------------------------------------------------------------------------
// Rate and value lists

// Tempo-synced cycle lengths in bars, largest first (8 bars down to a 32nd note): the default synced table of every
// rate generator; "RateSynced" parameters have one step per entry.
inline const std::vector<float> SyncedRateValues{8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
inline const std::vector<float>& SyncRateRatios = SyncedRateValues;

// The modulator slots' synced table (16 bars down to a 32nd note).
inline const std::vector<float> SyncRateRatiosLong{16.0f, 8.0f,  4.0f,   2.0f,    1.0f,
                                                   0.5f,  0.25f, 0.125f, 0.0625f, 0.03125f};

// The trance gate's "ResetPeriod" choices in bars (also the synced table of its bar reseter).
inline const std::vector<float> TranceGateResetPeriods{0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
inline const std::vector<float>& GateResetPeriods = TranceGateResetPeriods;

// The synced rates of the trance gate's phase generator.
inline const std::vector<float> TranceGateSyncedRates{1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
inline const std::vector<float>& GateRateRatios = TranceGateSyncedRates;

// Note lengths in bars, smallest first (a 32nd note up to 8 bars); modules that need their own list copy it.
inline const std::vector<float> SyncedNoteValues{0.03125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};

// ---------------------------------------------------------------------------------------------------------------------
// Scalars

// The largest float below 1 (0.99999994): the next float from 1 towards 0. Upper clamp of phases and positions.
inline constexpr float LargestFloatBelowOne = std::bit_cast<float>(std::bit_cast<uint32_t>(1.0f) - 1u);
inline constexpr float OneBelowOne = LargestFloatBelowOne;

// Gain of the curve exponent of the function generator's segment curves (bits 0x3E930E19).
inline constexpr float FunctionCurveConstant = std::bit_cast<float>(0x3E930E19u);
inline constexpr float CurveDefault = FunctionCurveConstant;

// ---------------------------------------------------------------------------------------------------------------------
// Random-and-hold "Distance" curve

// Values at knob positions 0, 0.1, ..., 1, interpolated linearly in between.
inline constexpr std::array<float, 11> RandomAndHoldDistanceValues{0.0f,  0.02f, 0.08f, 0.16f, 0.4f, 1.0f,
                                                                   1.08f, 1.12f, 1.16f, 1.28f, 2.0f};
inline const MappingTools::TablePotardMapping RandomAndHoldDistanceMapping{
    std::vector<float>(RandomAndHoldDistanceValues.begin(), RandomAndHoldDistanceValues.end())};
inline const MappingTools::TablePotardMapping& RandomRateMapping = RandomAndHoldDistanceMapping;

// ---------------------------------------------------------------------------------------------------------------------
// Note frequencies

// Entry n: 440 x 2^((n - 69) / 12) Hz rounded to float (note 69 = 440 Hz). Constant data.
inline constexpr std::array<float, 128> NoteFrequencies{
    8.17579937f, 8.66195679f, 9.17702389f, 9.72271824f, 10.3008614f, 10.9133825f, 11.5623255f, 12.2498569f, 12.9782715f,
    13.75f,      14.5676174f, 15.4338531f, 16.3515987f, 17.3239136f, 18.3540478f, 19.4454365f, 20.6017227f, 21.8267651f,
    23.124651f,  24.4997139f, 25.956543f,  27.5f,       29.1352348f, 30.8677063f, 32.7031975f, 34.6478271f, 36.7080956f,
    38.890873f,  41.2034454f, 43.6535301f, 46.2493019f, 48.9994278f, 51.9130859f, 55.0f,       58.2704697f, 61.7354126f,
    65.406395f,  69.2956543f, 73.4161911f, 77.7817459f, 82.4068909f, 87.3070602f, 92.4986038f, 97.9988556f, 103.826172f,
    110.0f,      116.540939f, 123.470825f, 130.81279f,  138.591309f, 146.832382f, 155.563492f, 164.813782f, 174.61412f,
    184.997208f, 195.997711f, 207.652344f, 220.0f,      233.081879f, 246.94165f,  261.62558f,  277.182617f, 293.664764f,
    311.126984f, 329.627563f, 349.228241f, 369.994415f, 391.995422f, 415.304688f, 440.0f,      466.163757f, 493.883301f,
    523.25116f,  554.365234f, 587.329529f, 622.253967f, 659.255127f, 698.456482f, 739.988831f, 783.990845f, 830.609375f,
    880.0f,      932.327515f, 987.766602f, 1046.50232f, 1108.73047f, 1174.65906f, 1244.50793f, 1318.51025f, 1396.91296f,
    1479.97766f, 1567.98169f, 1661.21875f, 1760.0f,     1864.65503f, 1975.5332f,  2093.00464f, 2217.46094f, 2349.31812f,
    2489.01587f, 2637.02051f, 2793.82593f, 2959.95532f, 3135.96338f, 3322.4375f,  3520.0f,     3729.31006f, 3951.06641f,
    4186.00928f, 4434.92188f, 4698.63623f, 4978.03174f, 5274.04102f, 5587.65186f, 5919.91064f, 6271.92676f, 6644.875f,
    7040.0f,     7458.62012f, 7902.13281f, 8372.01855f, 8869.84375f, 9397.27246f, 9956.06348f, 10548.082f,  11175.3037f,
    11839.8213f, 12543.8535f};

// ---------------------------------------------------------------------------------------------------------------------
// IIR oversampling designs

// Light designs: Chebyshev type I low-pass, 1 dB passband ripple (0 to +1 dB, 0 dB at DC), passband edge at
// 20000/22050 of the base Nyquist frequency, bilinear transform with prewarping, so every zero lies at the
// oversampled Nyquist frequency (b1 = 2). Order 4 for factor 2, order 8 for factors 4, 6 and 8; the first section
// has the highest pole radius.
inline const IIRDesign IirDesign2x2{
    0.043332368f, {2.0f, 2.0f}, {-0.2672205f, 0.75615555f, -0.88430554f, 0.34995234f}, 2, 2};
inline const IIRDesign IirDesign4x4{
    3.5036232e-06f,
    {2.0f, 2.0f, 2.0f, 2.0f},
    {-1.4821823f, 0.9552273f, -1.5325018f, 0.87365735f, -1.6453247f, 0.80828094f, -1.7362725f, 0.7703785f},
    5,
    4};
inline const IIRDesign IirDesign6x4{
    1.4537447e-07f,
    {2.0f, 2.0f, 2.0f, 2.0f},
    {-1.751832f, 0.9684782f, -1.7560645f, 0.911506f, -1.7946229f, 0.8677471f, -1.8284715f, 0.84358454f},
    5,
    4};
inline const IIRDesign IirDesign8x4{
    1.5117791e-08f,
    {2.0f, 2.0f, 2.0f, 2.0f},
    {-1.8525579f, 0.97587496f, -1.8437184f, 0.9322393f, -1.8576161f, 0.8991056f, -1.8725399f, 0.88108504f},
    5,
    4};

// Steep designs (see ComputeSteepOversamplingDesign). Factor 2 is stored in full; the other factors take their
// coefficients from the design rule and their stored gains.
inline const IIRDesign IirDesignSteep2{
    0.0030733873f,
    {1.973124f, 1.7759712f, 1.4588346f, 1.1168094f, 0.8154649f, 0.58459824f, 0.43196863f, 0.35665116f},
    {0.34268466f, 0.034826297f, 0.30661562f, 0.07150598f, 0.24039252f, 0.14177981f, 0.15409894f, 0.2408242f,
     0.05949486f, 0.36413756f, -0.032006964f, 0.509602f, -0.11019264f, 0.6793095f, -0.16560659f, 0.8815815f},
    4,
    8};
inline const IIRDesign IirDesignSteep4 = MakeSteepOversamplingDesign(4, 0.000114154296f);
inline const IIRDesign IirDesignSteep6 = MakeSteepOversamplingDesign(6, 3.9815746e-05f);
inline const IIRDesign IirDesignSteep8 = MakeSteepOversamplingDesign(8, 2.3654547e-05f);
inline const IIRDesign IirDesignSteep16 = MakeSteepOversamplingDesign(16, 1.11843365e-05f);
inline const IIRDesign IirDesignSteep32 = MakeSteepOversamplingDesign(32, 8.651072e-06f);

// The design for a factor without an entry: gain 0, one section with all coefficients 0, latency 0. An oversampler
// built from it outputs only zeros.
inline const IIRDesign IirDesignNone{0.0f, {0.0f}, {0.0f, 0.0f}, 0, 1};
inline const IIRDesign& TrivialIirDesign = IirDesignNone;

// Factors 2, 4, 6, 8 -> the light designs.
inline const IIRDesignMap ChebyshevOversamplingDesigns =
    MakeIirDesignMap({{2, &IirDesign2x2}, {4, &IirDesign4x4}, {6, &IirDesign6x4}, {8, &IirDesign8x4}});
inline const IIRDesignMap& IirDesignsByFactor = ChebyshevOversamplingDesigns;
inline const IIRDesignMap& LightIIRDesigns = ChebyshevOversamplingDesigns;

// Factors 2, 4, 6, 8, 16, 32 -> the steep designs.
inline const IIRDesignMap InverseChebyshevOversamplingDesigns = MakeIirDesignMap({{2, &IirDesignSteep2},
                                                                                  {4, &IirDesignSteep4},
                                                                                  {6, &IirDesignSteep6},
                                                                                  {8, &IirDesignSteep8},
                                                                                  {16, &IirDesignSteep16},
                                                                                  {32, &IirDesignSteep32}});
inline const IIRDesignMap& SteepIirDesignsByFactor = InverseChebyshevOversamplingDesigns;
inline const IIRDesignMap& SteepIIRDesigns = InverseChebyshevOversamplingDesigns;

// ---------------------------------------------------------------------------------------------------------------------
// FIR oversampling kernels

// Linear-phase low-pass kernels of 48 x factor + 1 taps, symmetric about the centre tap: equiripple designs with the
// passband to 19000/22050 and the stopband from 23000/22050 of the base Nyquist frequency. Passband within
// +-0.003 dB (DC gain about -0.003 dB), -0.1 dB near 0.878, about -6 dB near 0.946 and -25 dB at the base Nyquist
// frequency, at least 80 dB of attenuation from 1.044 upwards.
inline const FirKernel FirKernel2 = MakeFirOversamplingKernel(2);
inline const FirKernel FirKernel4 = MakeFirOversamplingKernel(4);
inline const FirKernel FirKernel6 = MakeFirOversamplingKernel(6);
inline const FirKernel FirKernel8 = MakeFirOversamplingKernel(8);
inline const FirKernel FirKernel16 = MakeFirOversamplingKernel(16);
inline const FirKernel FirKernel32 = MakeFirOversamplingKernel(32);

// The one-tap kernel {1}, for a factor without an entry.
inline const FirKernel FirKernelNone{1.0f};
inline const FirKernel& UnitFirKernel = FirKernelNone;

// Factors 2, 4, 6, 8, 16, 32 -> the kernels above.
inline const FirKernelMap FirOversamplingKernels = MakeFirKernelMap(
    {{2, &FirKernel2}, {4, &FirKernel4}, {6, &FirKernel6}, {8, &FirKernel8}, {16, &FirKernel16}, {32, &FirKernel32}});
inline const FirKernelMap& SteepFirKernelsByFactor = FirOversamplingKernels;

// ---------------------------------------------------------------------------------------------------------------------
// Lookups with fallback

// The steep design for a factor, IirDesignNone when the factor has none.
const IIRDesign& FindSteepIirDesign(uint32_t factor) noexcept;
// The light design for a factor, nullptr when the factor has none.
const IIRDesign* FindLightIirDesign(uint32_t factor) noexcept;
// The FIR kernel for a factor, FirKernelNone when the factor has none.
const FirKernel& FindFirOversamplingKernel(uint32_t factor) noexcept;

} // namespace Quorvel::dsp
