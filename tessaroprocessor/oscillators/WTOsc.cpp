#include "tessaroprocessor/oscillators/WTOsc.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr float kSemitoneToOctave = 0.083333336f;
constexpr float kDbToLog2 = 0.1660964f;
constexpr float kRingBoost = 0.41253754f;
constexpr float kRingLimit = 1.9952623f;
constexpr float kPdSpan = 1023.98975f;

std::vector<ModuleParam> MakeOwnParams()
{
    std::vector<ModuleParam> p;
    p.reserve(WTOsc::eParamEnd - WTOsc::kFirstOwnId);
    p.emplace_back("Freq", 1u, false, 0.01f, 40000.0f, 0.0f, 0.0f);
    p.emplace_back("Coarse");
    p.emplace_back("Quantize");
    p.emplace_back("Scale", 4096u, 0.0f, 1.0f);
    p.emplace_back("Fine", 1u, false, -1.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("FrameIndex");
    p.emplace_back("Morph", 2u, 0.0f, 1.0f);
    p.emplace_back("ModOscWf", 10u, 0.0f, 1.0f);
    p.emplace_back("ModOscTuningMode", 4u, 0.0f, 1.0f);
    p.emplace_back("ModOscCoarse");
    p.emplace_back("ModOscFreq", 4u, false, 20.0f, 20000.0f, 4.85547f, 0.0f);
    p.emplace_back("ModOscFine", 1u, false, -1.0f, 1.0f, 0.0f, 0.0f);
    p.emplace_back("ModOscRatio", static_cast<uint32_t>(WTOsc::kRatioTable.size()), 0.0f, 1.0f);
    p.emplace_back("FreqCoeff");
    p.emplace_back("FMAmount");
    p.emplace_back("RMAmount", 4u, false, 0.0f, 1.0f, 1.0f, 0.0f);
    p.emplace_back("ModType", 3u, 0.0f, 1.0f);
    p.emplace_back("Phase", 1u, false, 0.0f, 2048.0f, 0.0f, 0.0f);
    p.emplace_back("PMAmount");
    p.emplace_back("PhaseTransform", 7u, 0.0f, 1.0f);
    p.emplace_back("PhaseDist");
    p.emplace_back("PDAmount");
    p.emplace_back("Fold");
    p.emplace_back("FoldAmount");
    p.emplace_back("FoldSourceIndex", 3u, 0.0f, 1.0f);
    p.emplace_back("Sync", 4u, 0.0f, 1.0f);
    p.emplace_back("MainVolume");
    p.emplace_back("ModOscVolume");
    p.emplace_back("MasterTuneFactor", 1u, false, 0.0f, 2.0f, 0.0f, 0.0f);
    p.emplace_back("KeyTrack");
    p.emplace_back("IsStereo");
    p.emplace_back("CrossModConnected");
    p.emplace_back("DoubleCrossModConnected");
    p.emplace_back("ConfModOscOutOn", 2u, 0.0f, 1.0f);
    p.emplace_back("PitchARModAmount");
    p.emplace_back("ConfPitchARModOn", 2u, 0.0f, 1.0f);
    p.emplace_back("RandomPhaseRange", 1u, false, 0.0f, 1.0f, 0.0f, 0.0f);
    return p;
}

inline float Wrap(float x) noexcept
{
    const float w = x - std::floor(x);
    return w < 1.0f ? w : 0.0f;
}

inline float Clamp01(float x) noexcept
{
    return std::clamp(x, 0.0f, 1.0f);
}

// e^z by the single-precision polynomial, z limited to +-88.376259.
inline float FastExp(float z) noexcept
{
    z = std::clamp(z, -88.376259f, 88.376259f);
    const float n = std::floor(z * 1.442695f + 0.5f);
    const float r = z - 0.6931472f * n;
    const float poly =
        1.0f + r +
        r * r *
            (0.5f +
             r * (0.16666666f + r * (0.041665796f + r * (0.008333452f + r * (0.0013981999f + r * 0.00019875691f)))));
    const int32_t e = std::clamp(static_cast<int32_t>(n), -126, 127);
    const float scale = std::bit_cast<float>(static_cast<uint32_t>(e + 127) << 23);
    return poly * scale;
}

inline float ReadFrame(const float* table, float x) noexcept
{
    const int32_t j = static_cast<int32_t>(x) & 2047;
    const float a = x - std::trunc(x);
    const int32_t j1 = (j + 1) & 2047;
    return table[j] + (table[j1] - table[j]) * a;
}

} // namespace

const std::array<float, 50> WTOsc::kRatioTable = []
{
    std::array<float, 50> table{};
    table[0] = 0.25f;
    table[1] = 0.5f;
    for (uint32_t i = 2; i < table.size(); ++i)
        table[i] = static_cast<float>(i - 1);
    return table;
}();

WTOsc::WTOsc(std::string name)
    : ModuleContainer<Unison>(std::move(name), kNumInputs, kNumOutputs, MakeOwnParams(),
                              std::make_tuple(std::string("Unison"), kMaxVoices, 0u)),
      mModOscs{ModOsc("ModOsc"), ModOsc("ModOsc"), ModOsc("ModOsc"), ModOsc("ModOsc"),
               ModOsc("ModOsc"), ModOsc("ModOsc"), ModOsc("ModOsc"), ModOsc("ModOsc")}
{
    mRandomState = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    if (mRandomState == 0)
        mRandomState = 0x9E3779B9u;
    SetParameterValue(eParamMasterTuneFactor, 1.0f);
    SetParameterNormalized(eParamRandomPhaseRange, 1.0f);
    for (ModOsc& osc : mModOscs)
        osc.DeclareOwnerPitchParameters();
    for (uint32_t c = 0; c < kNumFoldCurves; ++c)
        MakeFoldCurve(c, mFoldCurves[c].data());
}

WTOsc::~WTOsc() = default;

void WTOsc::MakeFoldCurve(uint32_t index, float* out) noexcept
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (uint32_t n = 0; n < kWavetableCycleLength; ++n)
    {
        const double x = static_cast<double>(n) / kWavetableCycleLength;
        double v = 0.0;
        if (index == 0)
            v = std::sin(twoPi * x);
        else if (index == 1)
            v = x <= 0.25 ? 4.0 * x : (x <= 0.75 ? 2.0 - 4.0 * x : 4.0 * x - 4.0);
        else
            v = 0.81 * std::sin(twoPi * x) + 0.405 * std::sin(3.0 * twoPi * x) + 0.2025 * std::sin(4.0 * twoPi * x);
        out[n] = static_cast<float>(v);
    }
    out[kWavetableCycleLength] = 0.0f;
}

void WTOsc::SetWavetable(const float* const* framePointers, uint32_t count) noexcept
{
    count = std::min(count, kWavetableMaxFrames);
    for (uint32_t i = 0; i < count; ++i)
        mFrames[i] = framePointers[i];
    mFrameCount = count;
    mTableChanged = true;
}

void WTOsc::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    for (ModOsc& osc : mModOscs)
        osc.Init(sampleRate, maxBlockSize);
    mSampleRate = sampleRate;
    mHalfPeriod = 0.5f / sampleRate;
    mStride = (maxBlockSize + 3u) & ~3u;
    mStride2 = (2u * maxBlockSize + 3u) & ~3u;
    mWork.assign(static_cast<size_t>(mStride) * 73u, 0.0f);
    mWork2.assign(static_cast<size_t>(mStride2) * 4u, 0.0f);
    mLevels.assign(static_cast<size_t>(mStride) * kMaxVoices, 0);
    float* p = mWork.data();
    auto take = [&]()
    {
        float* b = p;
        p += mStride;
        return b;
    };
    for (uint32_t v = 0; v < kMaxVoices; ++v)
    {
        mInc[v] = take();
        mLevel[v] = mLevels.data() + static_cast<size_t>(v) * mStride;
    }
    p += static_cast<size_t>(mStride) * kMaxVoices; // room of the level buffers in the float layout
    mFramePos = take();
    mMainGain = take();
    mModOscGain = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mModSignal[v] = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mSyncFlag[v] = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mSyncTime[v] = take();
    mRatioFactor = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mPhaseBuf[v] = take();
    mPMDepth = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mPDAmount[v] = take();
    mPDDepth = take();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
        mFoldAmount[v] = take();
    mFoldDepth = take();
    mRingDepth = take();
    mPitchModBuf = take();
    mLeft2 = mWork2.data();
    mRight2 = mLeft2 + mStride2;
    mPositions = mRight2 + mStride2;
    mHalfSamples = mPositions + mStride2;

    for (SmootherInterpLPF* s : {&mMainGainSmoother, &mModOscGainSmoother, &mPMSmoother, &mFoldSmoother,
                                 &mFoldAmountSmoother, &mFramePositionSmoother, &mRingSmoother})
    {
        s->SetInterpolationSteps(maxBlockSize);
        s->SetSampleRate(sampleRate);
    }
    mPhaseSmoother.SetSampleRate(sampleRate);
    mPhaseDistSmoother.SetSampleRate(sampleRate);
    mPDAmountSmoother.SetSampleRate(sampleRate);
    mFoldUpper = GetOwnParameter(eParamFold - kFirstOwnId).mMax;
    // Same law as the gain targets, so that a level held at the lower end compares equal and reads as silent.
    mMainSilentLevel = std::exp2(GetOwnParameter(eParamMainVolume - kFirstOwnId).mMin * kDbToLog2);
    mModOscSilentLevel = std::exp2(GetOwnParameter(eParamModOscVolume - kFirstOwnId).mMin * kDbToLog2);
}

uint32_t WTOsc::NextRandom() noexcept
{
    uint32_t x = mRandomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    mRandomState = x;
    return x;
}

void WTOsc::DoReset(bool hard)
{
    float start = 0.0f;
    if (static_cast<int32_t>(OwnPlain(eParamSync)) == 3)
        start = OwnPlain(eParamRandomPhaseRange) * 2.3283064e-10f * static_cast<float>(NextRandom());
    for (uint32_t v = 0; v < kMaxVoices; ++v)
    {
        mPhase[v] = start;
        mTablePosition[v] = start * kWavetableCycleLength;
        mPhaseOffset[v] = v == 0 ? 0.0f : start;
        mMasterPhase[v] = v == 0 ? 0.0f : start;
        mMasterWrapped[v] = 0;
    }
    mDecimationState.fill(0.0f);
    mPhaseDistSmoother.SetValue(OwnNormalized(eParamPhaseDist));
    mPDAmountSmoother.SetValue(OwnPlain(eParamPDAmount));
    mRingSmoother.SetValue(OwnPlain(eParamRMAmount));
    const float* offsets = GetUnison().GetStartPhases();
    for (uint32_t v = 0; v < kMaxVoices; ++v)
    {
        if (v > 0)
            mModOscs[v].SetParameterNormalized(ModOsc::eParamPhase, offsets[v]);
        mModOscs[v].Reset(hard);
    }
}

void WTOsc::ApplyModOscSettings()
{
    const float semitone = (mTuningMode == 2 || mTuningMode == 3) ? 0.5f : OwnNormalized(eParamModOscCoarse);
    const float waveform = OwnNormalized(eParamModOscWf);
    const float fine = OwnNormalized(eParamModOscFine);
    const float master = mSync == 1 ? 1.0f : 0.0f;
    for (ModOsc& osc : mModOscs)
    {
        osc.SetParameterNormalized(ModOsc::eParamWaveform, waveform);
        osc.SetParameterNormalized(ModOsc::eParamSemitone, semitone);
        osc.SetParameterNormalized(ModOsc::eParamFinetune, fine);
        osc.SetParameterNormalized(ModOsc::eParamHardSyncMaster, master);
    }
}

bool WTOsc::UpdateParameters(const ModuleBlock& /*block*/)
{
    if (!AreParametersDirty() && !mHardResetPending)
        return true;
    if (OwnChanged(eParamKeyTrack) || OwnChanged(eParamMasterTuneFactor) || OwnChanged(eParamFreq) ||
        OwnChanged(eParamCoarse) || OwnChanged(eParamFine))
    {
        mKeyTrack = OwnNormalized(eParamKeyTrack) > 0.5f;
        mMasterTune = OwnPlain(eParamMasterTuneFactor);
        mBase = mKeyTrack ? OwnPlain(eParamFreq) : kDefaultPitch;
        mPitchFrequency =
            mBase * mMasterTune * std::exp2((OwnPlain(eParamCoarse) + OwnPlain(eParamFine)) * kSemitoneToOctave);
        mBaseIncrement = 2.0f * mPitchFrequency * mHalfPeriod;
        mModOscs[0].SetParameterValue(ModOsc::eParamFreq, mMasterTune * mBase);
    }
    if (OwnChanged(eParamModType) || OwnChanged(eParamModOscWf) || OwnChanged(eParamModOscTuningMode) ||
        OwnChanged(eParamModOscCoarse) || OwnChanged(eParamModOscFine) || OwnChanged(eParamSync))
    {
        mModType = static_cast<int32_t>(OwnPlain(eParamModType));
        mTuningMode = static_cast<int32_t>(OwnPlain(eParamModOscTuningMode));
        mSync = static_cast<int32_t>(OwnPlain(eParamSync));
        ApplyModOscSettings();
    }
    if (OwnChanged(eParamMorph))
        mMorph = OwnPlain(eParamMorph) > 0.5f;
    if (OwnChanged(eParamPhaseTransform))
    {
        mPhaseTransform = static_cast<int32_t>(OwnPlain(eParamPhaseTransform));
        if (mPhaseTransform != 0)
            mTransformCurve = std::clamp(mPhaseTransform - 1, 0, static_cast<int32_t>(kNumPhaseTransformCurves) - 1);
    }
    if (OwnChanged(eParamFoldSourceIndex))
        mFoldCurve = std::clamp(static_cast<int32_t>(OwnPlain(eParamFoldSourceIndex)), 0,
                                static_cast<int32_t>(kNumFoldCurves) - 1);
    if (OwnChanged(eParamQuantize))
        mQuantize = OwnNormalized(eParamQuantize) > 0.5f;
    if (OwnChanged(eParamScale))
        mQuantizer.Build(static_cast<uint32_t>(OwnPlain(eParamScale)));
    if (OwnChanged(eParamCrossModConnected))
        mCrossMod = OwnNormalized(eParamCrossModConnected) > 0.5f;
    if (OwnChanged(eParamDoubleCrossModConnected))
        mDoubleCrossMod = OwnNormalized(eParamDoubleCrossModConnected) > 0.5f;
    if (OwnChanged(eParamConfModOscOutOn))
        mModOscOut = OwnNormalized(eParamConfModOscOutOn) > 0.5f;
    if (OwnChanged(eParamConfPitchARModOn) || OwnChanged(eParamPitchARModAmount))
    {
        mPitchMod = OwnNormalized(eParamConfPitchARModOn) > 0.5f;
        mPitchModAmount = mPitchMod ? OwnPlain(eParamPitchARModAmount) : 0.0f;
    }
    return true;
}

float WTOsc::NormalizedPlusInput(uint32_t id, const ModuleBlock& block, uint32_t input)
{
    float v = OwnNormalized(id);
    if (const float* mod = GetModulationInput(block, input))
        v += mod[0];
    return Clamp01(v);
}

float WTOsc::FramePositionFor(float v) const noexcept
{
    const float n = static_cast<float>(std::max(mFrameCount, 1u));
    if (mMorph)
        return v * (n - 1.0f);
    return std::min(std::floor(v * n) + 0.5f, n - 1.0f);
}

void WTOsc::RunModulationOscillators(const ModuleBlock& block, uint32_t n, uint32_t voices)
{
    if (mCrossMod)
    {
        const float* external = GetModulationInput(block, 20);
        for (uint32_t v = 0; v < voices; ++v)
        {
            if (external != nullptr)
                platform::VectorCopy(mModSignal[v], external, n);
            else
                platform::VectorZero(mModSignal[v], n);
        }
        return;
    }
    float frequency = mBlockPitchFrequency;
    if (mTuningMode == 1)
        frequency = mMasterTune * mBase;
    else if (mTuningMode == 2)
        frequency = mMasterTune * Modulated(eParamModOscFreq, block, 2);
    else if (mTuningMode == 3)
    {
        const uint32_t index = static_cast<uint32_t>(std::max(0.0f, Modulated(eParamModOscRatio, block, 2)));
        frequency = kRatioTable[std::min<uint32_t>(index, kRatioTable.size() - 1)] * mBlockPitchFrequency;
    }
    float* in2 = (block.mInputs != nullptr && block.mNumInputs > 2) ? block.mInputs[2] : nullptr;
    float* in3 = (block.mInputs != nullptr && block.mNumInputs > 3) ? block.mInputs[3] : nullptr;
    float* inputs[2] = {(mTuningMode == 2 || mTuningMode == 3) ? nullptr : in2, in3};
    const float* ratios = GetUnison().GetRatios();
    for (uint32_t v = 0; v < voices; ++v)
    {
        mModOscs[v].SetParameterValue(ModOsc::eParamFreq, std::clamp(ratios[v] * frequency, 0.01f, 40000.0f));
        float* outputs[3] = {mModSignal[v], mSyncFlag[v], mSyncTime[v]};
        ModuleBlock child = block.ForChild(inputs, 2, outputs, 3);
        child.mNumFrames = n;
        RunModuleBlock(mModOscs[v], child);
    }
}

void WTOsc::ComputeIncrements(const ModuleBlock& block, uint32_t n, uint32_t voices)
{
    const float f = mPlayingFrequency;
    const float h = mHalfPeriod;
    const float a = Modulated(eParamFMAmount, block, 5);
    mFmPath = mModType == 0 && a >= 1e-6f;
    const bool ratioPath = mModType == 1 && a >= 1e-6f;
    const ModuleParam& freqCoeff = GetOwnParameter(eParamFreqCoeff - kFirstOwnId);
    for (uint32_t v = 0; v < voices; ++v)
    {
        float* inc = mInc[v];
        const float* m = mModSignal[v];
        if (mFmPath)
        {
            for (uint32_t s = 0; s < n; ++s)
            {
                const float e = mPitchMod ? FastExp(mPitchModBuf[s] * mPitchModAmount * 4.158883f) : 1.0f;
                inc[s] = (m[s] * a * 4000.0f + f * e) * h;
            }
        }
        else if (ratioPath)
        {
            for (uint32_t s = 0; s < n; ++s)
                mRatioFactor[s] = m[s] * a * 0.5f + 0.5f;
            freqCoeff.MapNormalizedBlock(mRatioFactor, mRatioFactor, n);
            for (uint32_t s = 0; s < n; ++s)
            {
                const float e = mPitchMod ? std::exp2(6.0f * mPitchModAmount * mPitchModBuf[s]) : 1.0f;
                inc[s] = mRatioFactor[s] * f * e * h;
            }
        }
        else
        {
            for (uint32_t s = 0; s < n; ++s)
            {
                const float e = mPitchMod ? FastExp(mPitchModBuf[s] * mPitchModAmount * 4.158883f) : 1.0f;
                inc[s] = f * e * h;
            }
        }
        for (uint32_t s = 0; s < n; ++s)
        {
            const float x = (mFmPath ? std::fabs(inc[s]) : inc[s]) * static_cast<float>(kWavetableCycleLength);
            mLevel[v][s] = MipLevelFor(x);
        }
    }
}

int32_t WTOsc::MipLevelFor(float x) noexcept
{
    if (!(x > 1.0f))
        return 0;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int32_t exponent = static_cast<int32_t>(std::min<uint32_t>((bits + 0x7FFFFFu) >> 23, 135u));
    return std::clamp(exponent - 127, 0, 8);
}

void WTOsc::RenderVoice(uint32_t v, uint32_t n)
{
    const Unison& unison = GetUnison();
    const float r = unison.GetRatios()[v];
    const float* gL = unison.GetLeftGains(v);
    const float* gR = unison.GetRightGains(v);
    const float* inc = mInc[v];
    const float* phaseDelta = mPhaseBuf[v];
    const float* m = mModSignal[v];
    const float* q = mSyncFlag[v];
    const float* tau = mSyncTime[v];
    const float* pd = mPDAmount[v];
    const float* fold = mFoldAmount[v];
    const int32_t* levels = mLevel[v];
    const float* foldCurve = mFoldCurves[static_cast<size_t>(mFoldCurve)].data();
    const float* transform = mPhaseTransformCurves[static_cast<size_t>(mTransformCurve)].data();
    const int32_t interpolationLimit = mMorph ? static_cast<int32_t>(mFrameCount) - 1 : 0;
    const bool ring = mModType == 2;
    const float br = mBaseIncrement * r;
    float phase = mPhase[v];
    float position = mTablePosition[v];

    for (uint32_t s = 0; s < n; ++s)
    {
        // Hard sync.
        if (mSync == 1 && q[s] > 0.0f)
        {
            phase = Wrap(inc[s] * 2.0f * r * tau[s] + mPhaseOffset[v]);
            position = phase * kWavetableCycleLength;
        }
        else if (mSync == 2 && mMasterWrapped[v] != 0)
        {
            const float elapsed = br != 0.0f ? mMasterPhase[v] / br : 0.0f;
            phase = Wrap(inc[s] * 2.0f * r * elapsed + mPhaseOffset[v]);
            position = phase * kWavetableCycleLength;
            mMasterWrapped[v] = 0;
        }
        float p[2];
        p[0] = position;
        phase = Wrap(phase + phaseDelta[s] + inc[s] * r);
        p[1] = phase * kWavetableCycleLength;
        phase = Wrap(phase + 1.0f + inc[s] * r);
        position = phase * kWavetableCycleLength;
        if (mSync == 2)
        {
            const float next = mMasterPhase[v] + br;
            const float wrapped = Wrap(next);
            mMasterWrapped[v] = wrapped != next ? 1 : 0;
            mMasterPhase[v] = wrapped;
        }

        const float frame = mFramePos[s];
        const int32_t i = std::clamp(static_cast<int32_t>(frame), 0, static_cast<int32_t>(mFrameCount) - 1);
        const float phi = frame - static_cast<float>(i);
        const size_t mip = static_cast<size_t>(levels[s]) * kWavetableCycleLength;
        const float* table = mFrames[static_cast<size_t>(i)] + mip;
        const float* tableNext = i < interpolationLimit ? mFrames[static_cast<size_t>(i) + 1] + mip : nullptr;
        const float d = pd[s];
        const float k = fold[s];
        for (int h = 0; h < 2; ++h)
        {
            float x = p[h];
            bool silent = false;
            if (mPhaseTransform == 0)
            {
                if (d >= 0.99999f)
                    silent = true;
                else
                {
                    const float a = 1024.0f - d * kPdSpan;
                    const float b = 1024.0f + d * kPdSpan;
                    if (x > a && x < b)
                        silent = true;
                    else
                    {
                        const float qq = x / b;
                        const float tq = std::trunc(qq);
                        const float pp = ((qq - tq) * b / a + tq) * 0.5f;
                        x = (pp - std::trunc(pp)) * kWavetableCycleLength;
                    }
                }
            }
            else
            {
                const int32_t j = std::clamp(static_cast<int32_t>(x), 0, 2047);
                const float c = transform[j] + (transform[j + 1] - transform[j]) * (x - static_cast<float>(j));
                const float pp = ((c * kWavetableCycleLength - x) * d + x) * 0.00048828125f;
                x = Wrap(pp) * kWavetableCycleLength;
            }
            float y = 0.0f;
            if (!silent)
            {
                y = ReadFrame(table, x);
                if (tableNext != nullptr)
                    y += (ReadFrame(tableNext, x) - y) * phi;
            }
            if (k > 0.0f)
            {
                const float t =
                    k < 1.0f ? y * 1024.0f + 4096.0f : (y * k * 0.5f + 1.0f + mFoldUpper) * kWavetableCycleLength;
                const float tt = std::trunc(t);
                const int32_t j = static_cast<int32_t>(tt) & 2047;
                const float g = foldCurve[j] + (foldCurve[j + 1] - foldCurve[j]) * (t - tt);
                y = k < 1.0f ? y + (g - y) * k : g;
            }
            if (ring)
            {
                const float depth = mRingDepth[s];
                y = y * (1.0f + kRingBoost * depth) * (m[s] * depth + 1.0f - depth);
                if (mDoubleCrossMod)
                    y = std::clamp(y, -kRingLimit, kRingLimit);
            }
            mLeft2[2 * s + h] += y * gL[s];
            mRight2[2 * s + h] += y * gR[s];
        }
        mLastMipLevel[v] = levels[s];
    }
    mPhase[v] = phase;
    mTablePosition[v] = position;
}

void WTOsc::Decimate(const float* in, float* out, const float* gain, float* st, uint32_t n) noexcept
{
    auto step = [st](float x) noexcept
    {
        const float y1 = 0.4115142f * x + st[0];
        const float y2 = 0.31526807f * y1 + st[1];
        const float y3 = 0.16816178f * y2 + st[2];
        const float y4 = 0.03863858f * y3 + st[3];
        st[0] = 0.8230284f * x + 0.2868286f * y1 + st[4];
        st[1] = 0.63053614f * y1 + 0.53774107f * y2 + st[5];
        st[2] = 0.33632356f * y2 + 0.98644024f * y3 + st[6];
        st[3] = 0.07727716f * y3 + 1.3971919f * y4 + st[7];
        st[4] = 0.4115142f * x - 0.93288535f * y1;
        st[5] = 0.31526807f * y1 - 0.7988133f * y2;
        st[6] = 0.16816178f * y2 - 0.65908736f * y3;
        st[7] = 0.03863858f * y3 - 0.5517462f * y4;
        return y4;
    };
    for (uint32_t s = 0; s < n; ++s)
    {
        out[s] += step(in[2 * s]) * gain[s];
        step(in[2 * s + 1]);
    }
}

bool WTOsc::Process(const ModuleBlock& block)
{
    const uint32_t n = std::min(block.mNumFrames, mStride);
    Unison& unison = GetUnison();
    const bool firstBlock = mResetPending;
    const bool stereoInput = block.mNumInputs >= 16 && GetModulationInput(block, 15) != nullptr;
    if (n == 0 || mWork.empty() || mFrameCount == 0 || block.mOutputs == nullptr || block.mNumOutputs < 2 ||
        block.mOutputs[0] == nullptr || block.mOutputs[1] == nullptr)
    {
        SetParameterNormalized(eParamIsStereo, (unison.IsStereo() || stereoInput) ? 1.0f : 0.0f);
        return true;
    }
    float* outL = block.mOutputs[0];
    float* outR = block.mOutputs[1];

    // Smoothed targets of this block.
    const float mainTarget = std::exp2(Modulated(eParamMainVolume, block, 13) * kDbToLog2);
    const float modOscTarget = std::exp2(Modulated(eParamModOscVolume, block, 14) * kDbToLog2);
    const float frameTarget = FramePositionFor(Modulated(eParamFrameIndex, block, 12));
    const float phaseTarget = 0.5f * NormalizedPlusInput(eParamPhase, block, 6);
    const float pmTarget = Modulated(eParamPMAmount, block, 7);
    const float foldTarget = NormalizedPlusInput(eParamFold, block, 10);
    const float foldAmountTarget = Modulated(eParamFoldAmount, block, 11);
    const float ringTarget = mModType == 2 ? Modulated(eParamRMAmount, block, 5) : 0.0f;
    if (firstBlock)
    {
        mMainGainSmoother.SetValue(mainTarget);
        mModOscGainSmoother.SetValue(modOscTarget);
        mFramePositionSmoother.SetValue(frameTarget);
        mPhaseSmoother.SetValue(phaseTarget);
        mPMSmoother.SetValue(pmTarget);
        mFoldSmoother.SetValue(foldTarget);
        mFoldAmountSmoother.SetValue(foldAmountTarget);
        mRingSmoother.SetValue(ringTarget);
    }
    if (mTableChanged)
    {
        mFramePositionSmoother.SetValue(frameTarget);
        mTableChanged = false;
    }

    // Unison copies.
    {
        float* unisonInputs[5] = {};
        uint32_t count = 0;
        if (block.mInputs != nullptr && block.mNumInputs > 15)
        {
            count = std::min<uint32_t>(block.mNumInputs - 15, 5);
            for (uint32_t i = 0; i < count; ++i)
                unisonInputs[i] = block.mInputs[15 + i];
        }
        ModuleBlock child = block.ForChild(unisonInputs, count, nullptr, 0);
        child.mNumFrames = n;
        if (RunModuleBlock(unison, child))
        {
            unison.ClearResetFlags();
        }
    }
    const uint32_t voices = std::clamp(unison.GetVoiceCount(), 1u, kMaxVoices);
    const float* offsets = unison.GetStartPhases();
    const uint32_t added = std::min(unison.GetNewVoices(), voices - 1);
    for (uint32_t v = voices - added; v < voices; ++v)
    {
        mPhase[v] = Wrap(mPhase[0] - mPhaseOffset[0] + offsets[v]);
        mTablePosition[v] = mPhase[v] * kWavetableCycleLength;
    }

    // Block pitch.
    const float* coarseMod = GetModulationInput(block, 0);
    if (coarseMod == nullptr && GetModulationInput(block, 1) == nullptr)
    {
        mBlockPitchFrequency = mPitchFrequency;
    }
    else
    {
        float c = Modulated(eParamCoarse, block, 0);
        const float t = Modulated(eParamFine, block, 1);
        if (coarseMod != nullptr && mQuantize)
            c = mQuantizer.Quantize(c, OwnPlain(eParamCoarse));
        mBlockPitchFrequency = mMasterTune * mBase * std::exp2((c + t) * kSemitoneToOctave);
    }

    // Modulation oscillators.
    RunModulationOscillators(block, n, voices);
    if (mModOscOut && block.mNumOutputs > 2 && block.mOutputs[2] != nullptr)
        platform::VectorCopy(block.mOutputs[2], mModSignal[0], n);
    const float* pitchInput = GetModulationInput(block, 21);
    if (mPitchMod)
    {
        if (pitchInput != nullptr)
            platform::VectorCopy(mPitchModBuf, pitchInput, n);
        else
            platform::VectorZero(mPitchModBuf, n);
    }

    // Gains and control values.
    mMainGainSmoother.SetTarget(mainTarget);
    if (mMainGainSmoother.IsSettled() && static_cast<float>(mMainGainSmoother.GetCurrent()) == mMainSilentLevel)
        platform::VectorZero(mMainGain, n);
    else
        mMainGainSmoother.ProcessBlock(mMainGain, n);
    mModOscGainSmoother.SetTarget(modOscTarget);

    mPlayingFrequency = Modulated(eParamFreqCoeff, block, 4) * mBlockPitchFrequency;
    mRingSmoother.SetTarget(ringTarget);
    if (mModType == 2)
        mRingSmoother.ProcessBlock(mRingDepth, n);
    mFramePositionSmoother.SetTarget(frameTarget);
    mFramePositionSmoother.ProcessBlock(mFramePos, n);
    mLastFramePosition = mFramePos[n - 1];
    mPhaseSmoother.SetTarget(phaseTarget);
    mPhaseSmoother.ProcessBlock(mPhaseBuf[0], n);
    mPMSmoother.SetTarget(pmTarget);
    mPMSmoother.ProcessBlock(mPMDepth, n);
    mPhaseDistSmoother.SetTarget(NormalizedPlusInput(eParamPhaseDist, block, 8));
    mPhaseDistSmoother.ProcessBlock(mPDAmount[0], n);
    mPDAmountSmoother.SetTarget(Modulated(eParamPDAmount, block, 9));
    mPDAmountSmoother.ProcessBlock(mPDDepth, n);
    mFoldSmoother.SetTarget(foldTarget);
    mFoldSmoother.ProcessBlock(mFoldAmount[0], n);
    mFoldAmountSmoother.SetTarget(foldAmountTarget);
    mFoldAmountSmoother.ProcessBlock(mFoldDepth, n);
    for (uint32_t v = 1; v < voices; ++v)
    {
        platform::VectorCopy(mPhaseBuf[v], mPhaseBuf[0], n);
        platform::VectorCopy(mPDAmount[v], mPDAmount[0], n);
        platform::VectorCopy(mFoldAmount[v], mFoldAmount[0], n);
    }

    // Per-voice control buffers.
    ComputeIncrements(block, n, voices);
    const ModuleParam& foldParam = GetOwnParameter(eParamFold - kFirstOwnId);
    for (uint32_t v = 0; v < voices; ++v)
    {
        const float* m = mModSignal[v];
        const float o = offsets[v];
        float* phaseBuf = mPhaseBuf[v];
        float* pd = mPDAmount[v];
        float* fold = mFoldAmount[v];
        float offset = mPhaseOffset[v];
        for (uint32_t s = 0; s < n; ++s)
        {
            const float p = 2.0f * (m[s] * mPMDepth[s] + phaseBuf[s]) + o;
            const float w = Wrap(p);
            phaseBuf[s] = (p + 1.0f) - offset;
            offset = w;
            pd[s] = Clamp01(m[s] * mPDDepth[s] + pd[s]);
            fold[s] = Clamp01(m[s] * mFoldDepth[s] + fold[s]);
        }
        mPhaseOffset[v] = offset;
        foldParam.MapNormalizedBlock(fold, fold, n);
    }

    // Direct signal of the modulation oscillators.
    platform::VectorZero(outL, n);
    platform::VectorZero(outR, n);
    const bool stereo = unison.IsStereo();
    mModOscGainSmoother.SetTarget(modOscTarget);
    const bool gainConstant = mModOscGainSmoother.IsSettled() || mCrossMod;
    float constantGain = static_cast<float>(mModOscGainSmoother.GetCurrent());
    if (mCrossMod || (mModOscGainSmoother.IsSettled() && constantGain == mModOscSilentLevel))
        constantGain = 0.0f;
    if (!(gainConstant && constantGain == 0.0f))
    {
        for (uint32_t v = 0; v < voices; ++v)
        {
            const float* m = mModSignal[v];
            const float* gl = unison.GetLeftGains(v);
            const float* gr = stereo ? unison.GetRightGains(v) : gl;
            for (uint32_t s = 0; s < n; ++s)
            {
                outL[s] += m[s] * gl[s];
                outR[s] += m[s] * gr[s];
            }
        }
        if (gainConstant)
        {
            if (constantGain != 1.0f)
            {
                for (uint32_t s = 0; s < n; ++s)
                {
                    outL[s] *= constantGain;
                    outR[s] *= constantGain;
                }
            }
        }
        else
        {
            mModOscGainSmoother.ProcessBlock(mModOscGain, n);
            for (uint32_t s = 0; s < n; ++s)
            {
                outL[s] *= mModOscGain[s];
                outR[s] *= mModOscGain[s];
            }
        }
    }
    platform::VectorZero(mLeft2, 2 * n);
    platform::VectorZero(mRight2, 2 * n);

    // Voices at twice the rate, then decimation.
    for (uint32_t v = 0; v < voices; ++v)
        RenderVoice(v, n);
    Decimate(mLeft2, outL, mMainGain, mDecimationState.data(), n);
    if (stereo)
        Decimate(mRight2, outR, mMainGain, mDecimationState.data() + 8, n);
    else
        platform::VectorCopy(outR, outL, n);

    SetParameterNormalized(eParamIsStereo, (stereo || stereoInput) ? 1.0f : 0.0f);
    return true;
}

} // namespace Quorvel::dsp
