#include "tessaroprocessor/sources/TimbreEngine.h"

#include "tessaroprocessor/sources/Unison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace Quorvel::dsp
{

namespace
{

constexpr float kDbToLog2 = 0.1660964f;
constexpr float kSilentDb = -70.0f;

std::vector<ModuleParam> MakeOwnParams()
{
    std::vector<ModuleParam> p;
    p.reserve(TimbreEngine::eNumParams);
    p.emplace_back("Bypass");
    p.emplace_back("WTPath");
    p.emplace_back("Position");
    p.emplace_back("Octave", 5u, -2.0f, 1.0f);
    p.emplace_back("Coarse", 1u, false, -37.0f, 37.0f, 0.0f, 0.0f);
    p.emplace_back("Fine", 1u, false, -1.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("OutputVolume", 4u, false, -70.0f, 0.0f, -3.151f, 0.0f);
    p.emplace_back("StereoMode", 2u, 0.0f, 1.0f);
    p.emplace_back("Width", 1u, false, 0.0f, 0.3f, 0.0f, 0.0f);
    p.emplace_back("UnisonVoices", 1u, false, 1.0f, 8.0f, 0.0f, 0.0f);
    p.emplace_back("UnisonDetune");
    p.emplace_back("PitchModAmount");
    return p;
}

// The unwrapped shape of phase-transform curve `index` at point k of 2048 (x = k / 2048), in cycles.
double TransformShape(uint32_t index, uint32_t k)
{
    const double x = static_cast<double>(k) / kWavetableCycleLength;
    auto linear = [x](std::initializer_list<std::pair<double, double>> points)
    {
        const auto* previous = points.begin();
        for (const auto* p = points.begin() + 1; p != points.end(); ++p)
        {
            if (x <= p->first)
                return previous->second +
                       (p->second - previous->second) * (x - previous->first) / (p->first - previous->first);
            previous = p;
        }
        return previous->second;
    };
    switch (index)
    {
    case 0:
        return x <= 0.5 ? 0.5 * (1.0 - std::exp(-36.0 * x)) : 1.0 - 0.5 * (1.0 - std::exp(-36.0 * (1.0 - x)));
    case 1:
    {
        auto lower = [](double j) {
            return j <= 960.0 ? 0.25 * (1.0 - std::exp(-70.0 * j / kWavetableCycleLength)) : 0.25 + (j - 960.0) / 256.0;
        };
        const double j = static_cast<double>(k % kWavetableCycleLength);
        return j >= 1024.0 ? 1.0 - lower(2047.0 - j) : lower(j);
    }
    case 2:
        return linear({{0.0, 0.0}, {1.0 / 16.0, 0.5}, {1.0, 1.0}});
    case 3:
        return linear({{0.0, 0.0}, {1.0 / 32.0, 0.5}, {0.5, 0.0}, {1.0, 1.0}});
    case 4:
        return 1.0 - std::exp(-30.0 * x);
    default:
        return linear({{0.0, 0.0}, {0.25, 4.0}, {0.5, 6.0}, {1.0, 8.0}});
    }
}

} // namespace

// ---- Wavetable slot -------------------------------------------------------------------------------------------------

WavetableSlot::WavetableSlot()
{
    mRequestedPath.reserve(kMaxPathSize);
    // The loader thread is idle (no request): its frame list may be filled from here.
    mLoader.LoadFile();
    mInUse.swap(mLoader.frames);
    mLoader.freeRequest.exchange(!mLoader.frames.empty());
    for (size_t i = 0; i < mInUse.size(); ++i)
        mFramePointers[i] = mInUse[i].Level(0);
}

WavetableSlot::~WavetableSlot() = default;

bool WavetableSlot::RequestPath(std::span<const uint8_t> path) noexcept
{
    if (path.size() > kMaxPathSize)
        return false;
    const bool same = path.size() == mRequestedPath.size() &&
                      (path.empty() || std::memcmp(path.data(), mRequestedPath.data(), path.size()) == 0);
    if (!same)
    {
        // Within the reserved capacity: no allocation.
        mRequestedPath.assign(reinterpret_cast<const char*>(path.data()), path.size());
        mRequestPending = true;
    }
    return true;
}

void WavetableSlot::Bind(WTOsc& osc) noexcept
{
    osc.SetWavetable(mFramePointers.data(), static_cast<uint32_t>(mInUse.size()));
}

bool WavetableSlot::Update(WTOsc& osc) noexcept
{
    bool taken = false;
    if (mInFlight && mLoader.loadRequest.load() == 0)
    {
        // A load that produced nothing (the loader ran out of memory) leaves the playing table in place.
        if (!mLoader.frames.empty())
        {
            mInUse.swap(mLoader.frames);
            mLoader.freeRequest.exchange(!mLoader.frames.empty());
            const size_t count = std::min<size_t>(mInUse.size(), kWavetableMaxFrames);
            for (size_t i = 0; i < count; ++i)
                mFramePointers[i] = mInUse[i].Level(0);
            Bind(osc);
            osc.Reset(false);
            taken = true;
        }
        mInFlight = false;
    }
    if (mRequestPending && !mInFlight && mLoader.loadRequest.load() == 0)
    {
        mRequestPending = false;
        // The loader reads its path only while a request is set; the capacity was reserved at construction.
        mLoader.path.assign(mRequestedPath.data(), std::min(mRequestedPath.size(), kMaxPathSize));
        mLoader.loadRequest.exchange(1);
        mInFlight = true;
    }
    return taken;
}

// ---- Timbre engine --------------------------------------------------------------------------------------------------

void TimbreEngine::MakePhaseTransformCurve(uint32_t index, float* out) noexcept
{
    out[0] = 0.0f;
    double previous = 0.0;
    for (uint32_t n = 1; n <= kWavetableCycleLength; ++n)
    {
        // The stored table holds the shape wrapped into 0..1.
        const double shape = TransformShape(index, n % kWavetableCycleLength);
        double value = shape - std::floor(shape);
        value += std::round(previous - value);
        out[n] = static_cast<float>(value);
        previous = value;
    }
}

TimbreEngine::TimbreEngine(std::string name)
    : ModuleContainer<WTOsc, WTOsc>(std::move(name), kNumInputs, kNumOutputs, MakeOwnParams(),
                                    std::make_tuple(std::string("WTOsc1")), std::make_tuple(std::string("WTOsc2")))
{
    GetOwnParameter(eOctave).SetPlainValue(0.0f);
    GetOwnParameter(eStereoMode).SetPlainValue(1.0f);
    GetOwnParameter(eUnisonVoices).SetPlainValue(2.0f);

    LinkParameters(ePosition, {WTOsc::eParamFrameIndex, kOscParams + WTOsc::eParamFrameIndex});
    LinkParameters(eUnisonVoices, {Unison::eVoices, kOscParams + Unison::eVoices});
    LinkParameters(eUnisonDetune, {Unison::eDetune, kOscParams + Unison::eDetune});
    LinkParameters(ePitchModAmount, {WTOsc::eParamPitchARModAmount, kOscParams + WTOsc::eParamPitchARModAmount});

    ConfigureOscillator(0);
    ConfigureOscillator(kOscParams);
    for (uint32_t k = 0; k < 2; ++k)
    {
        WTOsc& osc = GetOscillator(k);
        for (uint32_t c = 0; c < WTOsc::kNumPhaseTransformCurves; ++c)
            MakePhaseTransformCurve(c, osc.mPhaseTransformCurves[c].data());
        mSlots[k].Bind(osc);
    }
}

TimbreEngine::~TimbreEngine() = default;

void TimbreEngine::ConfigureOscillator(uint32_t first)
{
    auto map = [&](uint32_t local, uint32_t kind, float min, float max, float curve)
    { SetParameterMapping(first + local, kind, false, min, max, curve, 0.0f); };
    auto plain = [&](uint32_t local, float value) { SetParameterValue(first + local, value); };

    map(WTOsc::eParamMainVolume, 4, -70.0f, 0.0f, -3.0f);
    map(WTOsc::eParamModOscVolume, 4, -70.0f, 0.0f, -3.0f);
    map(WTOsc::eParamModOscFreq, 4, 0.1f, 20000.0f, 8.0f);
    map(WTOsc::eParamFreqCoeff, 12, 1.0f / 64.0f, 64.0f, 64.0f);
    map(WTOsc::eParamFold, 1, 0.0f, 6.0f, 0.0f);
    map(WTOsc::eParamFMAmount, 4, 0.0f, 1.0f, 4.0f);
    map(WTOsc::eParamRMAmount, 4, 0.0f, 1.0f, 1.0f);
    plain(WTOsc::eParamFreqCoeff, 1.0f);

    map(Unison::eDetune, 4, 0.0f, 10.0f, 4.39f);
    plain(Unison::eDetune, 0.0f);

    SetParameterNormalized(first + Unison::ePhaseControl, 0.4f);
    plain(WTOsc::eParamPhase, 0.0f);
    plain(WTOsc::eParamKeyTrack, 1.0f);
    plain(WTOsc::eParamSync, 0.0f);
    plain(WTOsc::eParamMainVolume, 0.0f);
    plain(WTOsc::eParamScale, 1.0f);
    plain(WTOsc::eParamMorph, 1.0f);

    map(WTOsc::eParamCoarse, 1, -37.0f, 37.0f, 0.0f);
    map(WTOsc::eParamFine, 1, -1.0f, 1.0f, 0.0f);
    plain(WTOsc::eParamCoarse, 0.0f);
    plain(WTOsc::eParamFine, 0.0f);
}

void TimbreEngine::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mStride = maxBlockSize == 0 ? 0 : ((maxBlockSize - 1) & ~3u) + 4;
    mScratch = platform::MakeAlignedArray<float>(static_cast<size_t>(mStride) * kNumScratch);
    for (uint32_t c = 0; c < kNumScratch; ++c)
        mChannels[c] = mScratch.get() + static_cast<size_t>(c) * mStride;
    for (SmootherInterpLPF* s : {&mGainSmoother, &mWidthSmoother})
    {
        s->SetSampleRate(static_cast<double>(sampleRate));
        s->SetInterpolationSteps(maxBlockSize);
    }
    SetParameterNormalized(WTOsc::eParamConfPitchARModOn, 1.0f);
    SetParameterNormalized(kOscParams + WTOsc::eParamConfPitchARModOn, 1.0f);
}

void TimbreEngine::DoReset(bool /*hard*/) {}

void TimbreEngine::SetStartPhases(float first, float second, float randomRange) noexcept
{
    auto clean = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    mStartPhases = {clean(first), clean(second)};
    mRandomPhaseRange = clean(randomRange);
}

bool TimbreEngine::UpdateParameters(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mStride);
    const float volume = OwnModulated(eOutputVolume, block, eInOutputVolume);
    const float width = OwnModulated(eWidth, block, eInWidth);

    if (mResetPending)
    {
        for (uint32_t k = 0; k < 2; ++k)
        {
            const uint32_t first = k * kOscParams;
            SetParameterNormalized(first + WTOsc::eParamPhase, mStartPhases[k]);
            if (mRandomPhaseRange > 0.0f)
            {
                SetParameterValue(first + WTOsc::eParamSync, 3.0f);
                SetParameterNormalized(first + WTOsc::eParamRandomPhaseRange, mRandomPhaseRange);
            }
            else
            {
                SetParameterValue(first + WTOsc::eParamSync, 0.0f);
            }
        }
        mGainSmoother.SetValue(std::exp2(volume * kDbToLog2));
        mWidthSmoother.SetValue(width > 0.0f ? 1.0f : 0.0f);
    }
    if (IsOwnParameterChanged(eBypass))
        mBypass = GetOwnParameter(eBypass).GetNormalizedValue() > 0.5f;

    mGainSmoother.SetTarget(volume > kSilentDb ? std::exp2(volume * kDbToLog2) : 0.0f);
    mWidthSmoother.SetTarget(width > 0.0f ? 1.0f : 0.0f);
    if (frames > 0)
    {
        mGainSmoother.ProcessBlock(mChannels[0], frames);
        mWidthSmoother.ProcessBlock(mChannels[7], frames);
    }

    if (IsOwnParameterChanged(eStereoMode))
    {
        mStereoMode = static_cast<int32_t>(GetOwnParameter(eStereoMode).GetPlainValue());
        if (mStereoMode == 1)
        {
            mLeftGain = {0.0f, 1.0f};
            mRightGain = {1.0f, 0.0f};
        }
        else
        {
            mLeftGain = {0.5f, 0.5f};
            mRightGain = {0.5f, 0.5f};
        }
    }
    if (IsOwnParameterChanged(eFine))
        mFine = GetOwnParameter(eFine).GetPlainValue();
    if (IsOwnParameterChanged(eCoarse))
        mCoarse = GetOwnParameter(eCoarse).GetPlainValue();

    const float pitchMod = OwnModulated(ePitchModAmount, block, eInPitchModAmount);
    SetParameterValue(WTOsc::eParamPitchARModAmount, pitchMod);
    SetParameterValue(kOscParams + WTOsc::eParamPitchARModAmount, pitchMod);
    return true;
}

void TimbreEngine::RunOscillator(WTOsc& osc, const ModuleBlock& block, float* const* outputs)
{
    float* channels[WTOsc::kNumOutputs] = {outputs[0], outputs[1], outputs[2]};
    const ModuleBlock child = block.ForChild(mOscInputs.data(), WTOsc::kNumInputs, channels, WTOsc::kNumOutputs);
    RunModuleBlock(osc, child);
}

bool TimbreEngine::Process(const ModuleBlock& block)
{
    if (block.mOutputs == nullptr || block.mNumOutputs < kNumOutputs || block.mOutputs[0] == nullptr ||
        block.mOutputs[1] == nullptr)
        return true;
    const uint32_t frames = std::min(block.mNumFrames, mStride) & ~3u;
    float* left = block.mOutputs[0];
    float* right = block.mOutputs[1];
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
    if (mBypass || frames == 0)
        return true;

    auto input = [&block](uint32_t index) -> float*
    { return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr; };
    mOscInputs.fill(nullptr);
    mOscInputs[21] = input(eInPitchEnv);
    mOscInputs[12] = input(eInPosition);
    mOscInputs[16] = input(eInUnisonDetune);

    mWidth = OwnModulated(eWidth, block, eInWidth);
    SetParameterValue(WTOsc::eParamFine, mFine + mWidth);
    SetParameterValue(kOscParams + WTOsc::eParamFine, mFine - mWidth);

    mOctave = OwnModulated(eOctave, block, eInOctave);
    mFrequencyFactor = std::exp2(mOctave);
    for (uint32_t first : {0u, kOscParams})
    {
        SetParameterValue(first + WTOsc::eParamCoarse, mCoarse);
        SetParameterValue(first + WTOsc::eParamFreqCoeff, mFrequencyFactor);
    }

    const float* x = mChannels[7];
    for (uint32_t k = 0; k < 2; ++k)
    {
        float* const outputs[3] = {mChannels[1 + 3 * k], mChannels[2 + 3 * k], mChannels[3 + 3 * k]};
        RunOscillator(GetOscillator(k), block, outputs);
        const float a = mLeftGain[k];
        const float b = mRightGain[k];
        const float* oL = outputs[0];
        const float* oR = outputs[1];
        for (uint32_t s = 0; s < frames; ++s)
        {
            const float l = a * oL[s];
            left[s] += l;
            right[s] += (1.0f - x[s]) * l + x[s] * b * oR[s];
        }
    }

    const float* gain = mChannels[0];
    for (uint32_t s = 0; s < frames; ++s)
    {
        left[s] *= gain[s];
        right[s] *= gain[s];
    }
    return true;
}

bool TimbreEngine::UpdateWavetables(WavetableSlot& slot, WTOsc& osc) noexcept
{
    return slot.Update(osc);
}

void TimbreEngine::UpdateWavetables() noexcept
{
    UpdateWavetables(mSlots[0], GetChild<0>());
    UpdateWavetables(mSlots[1], GetChild<1>());
}

bool TimbreEngine::SetWavetablePath(std::span<const uint8_t> path) noexcept
{
    if (path.size() > WavetableSlot::kMaxPathSize)
        return false;
    mSlots[0].RequestPath(path);
    mSlots[1].RequestPath(path);
    return true;
}

} // namespace Quorvel::dsp
