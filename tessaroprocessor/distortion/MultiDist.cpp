#include "tessaroprocessor/distortion/MultiDist.h"

#include "tessaroprocessor/distortion/FixedOversamplingFilter.h"
#include "tessaroprocessor/distortion/MonotoneCubic.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
constexpr float kAntiAliasThreshold = 0.0001f;
constexpr double kSmoothingTime = 0.002;
constexpr float kDbToNeper = 0.115129254758358f;
constexpr float kDbToLog2 = 0.16609640419483185f;

// ---- loudness compensation ------------------------------------------------------------------------------------------
// Measured compensation (dB) of every curve at seven drive levels: -60, -30, -6, 0, +6, +30 and +63 dB (table
// positions 0, 10, 18, 20, 22, 30 and 41). The 42 table entries follow these points with the monotone cubic
// interpolation of MonotoneCubic.h, so between two measured levels the compensation moves monotonically and the
// near-linear course at low drive (about -1 dB per dB) is kept.
constexpr size_t kAnchorCount = 7;
constexpr std::array<double, kAnchorCount> kAnchorPositions = {0.0, 10.0, 18.0, 20.0, 22.0, 30.0, 41.0};
constexpr double kAnchorDb[eDistAlgo_Count][kAnchorCount] = {
    {48.14, 18.93, -1.71, -5.53, -8.66, -15.14, -17.12},   {52.43, 23.97, -0.02, -5.50, -9.43, -14.91, -15.84},
    {52.43, 23.97, -0.02, -5.63, -9.57, -14.94, -15.84},   {46.56, 16.93, -4.07, -7.80, -10.63, -15.01, -15.89},
    {45.03, 15.15, -5.83, -9.06, -11.16, -13.15, -13.43},  {50.01, 21.00, -1.06, -5.48, -9.18, -14.88, -15.84},
    {44.19, 17.05, 1.56, -4.25, -8.65, -14.83, -15.82},    {38.01, 8.91, -8.34, -10.65, -11.91, -13.05, -13.38},
    {14.61, 14.11, 5.04, -0.70, -5.92, -14.49, -15.75},    {40.45, 12.22, -1.30, -5.63, -9.63, -14.97, -15.85},
    {39.79, 11.22, -6.35, -9.54, -11.79, -15.16, -15.89},  {44.01, 15.18, -0.34, -4.56, -8.65, -14.85, -15.83},
    {52.43, 23.97, 0.87, -4.97, -9.20, -14.92, -15.84},    {47.66, 17.95, -5.36, -8.72, -11.07, -14.86, -15.84},
    {44.01, 14.04, -7.71, -10.68, -12.59, -15.16, -15.90}, {47.66, 17.95, -6.69, -10.18, -12.09, -13.31, -13.65},
    {54.00, 24.00, 0.40, -4.70, -8.60, -14.80, -15.90},
};

constexpr std::array<MultiDist::CompensationTable, eDistAlgo_Count> BuildCompensationTables()
{
    std::array<MultiDist::CompensationTable, eDistAlgo_Count> tables{};
    for (size_t k = 0; k < eDistAlgo_Count; ++k)
    {
        monotonecubic::SAnchors<kAnchorCount> anchors;
        anchors.mX = kAnchorPositions;
        for (size_t j = 0; j < kAnchorCount; ++j)
        {
            anchors.mY[j] = kAnchorDb[k][j];
        }
        tables[k] = monotonecubic::Sample<MultiDist::kCompensationPoints>(anchors, 0.0, 1.0);
    }
    return tables;
}

constexpr std::array<MultiDist::CompensationTable, eDistAlgo_Count> kCompensationTables = BuildCompensationTables();

std::vector<ModuleParam> MakeParams()
{
    std::vector<ModuleParam> params;
    params.reserve(MultiDist::eNumParams);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("Stereo", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("DistType", eDistAlgo_Count, 0.0f, 1.0f));
    params.emplace_back("Drive", kLinearMapping, false, 0.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back("OutputGain", kLinearMapping, false, -24.0f, 3.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("AutoComp", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfFeedbackOn", 2, 0.0f, 1.0f));
    params.emplace_back("ConfGainStagingIn", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back("ConfGainStagingOut", kLinearMapping, false, -60.0f, 60.0f, 1.0f, 0.5f);
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfAntiAl", 2, 0.0f, 1.0f));
    params.emplace_back(ModuleParam::ModuleParamDiscrete("ConfUpsamp", 2, 0.0f, 1.0f));
    return params;
}

void RetargetIfChanged(SmootherInterpLPF& smoother, float target) noexcept
{
    if (static_cast<double>(target) != smoother.mTarget)
    {
        smoother.SetTarget(target);
    }
}

float InputSample(const ModuleBlock& block, uint32_t index, uint32_t i) noexcept
{
    return block.mInputs[index][i];
}

bool HasChannel(float** channels, uint32_t count, uint32_t index) noexcept
{
    return channels != nullptr && index < count && channels[index] != nullptr;
}

} // namespace

const MultiDist::CompensationTable& MultiDist::GetCompensationTable(uint32_t algo) noexcept
{
    return kCompensationTables[algo < eDistAlgo_Count ? algo : eDistAlgo_QuadraticSoft];
}

float MultiDist::CompensationDb(uint32_t algo, float driveDb) noexcept
{
    const CompensationTable& t = GetCompensationTable(algo);
    const float p = std::clamp((driveDb - kCompensationStartDb) * (1.0f / kCompensationStepDb), 0.0f,
                               static_cast<float>(kCompensationPoints - 1));
    const uint32_t i = std::min(static_cast<uint32_t>(p), kCompensationPoints - 2);
    return t[i] + (t[i + 1] - t[i]) * (p - static_cast<float>(i));
}

MultiDist::MultiDist(std::string name) : UnitModule(std::move(name), kNumInputs, kNumOutputs, MakeParams())
{
    CreateOversampler(mOversamplers[0], 2, Oversampler::eModeIir, 0);
    CreateOversampler(mOversamplers[1], 2, Oversampler::eModeIir, 0);
    mDriveSmoother.mTime = kSmoothingTime;
    mOutGainSmoother.mTime = kSmoothingTime;
    mPositions.fill(-1.0f);

    SetParameterNormalized(eStereo, 1.0f);
    SetParameterValue(eDistType, 1.0f);
    SetParameterValue(eDrive, 0.0f);
    SetParameterValue(eOutputGain, 0.0f);
    SetParameterNormalized(eAutoComp, 1.0f);
    SetParameterNormalized(eConfFeedbackOn, 0.0f);
    SetParameterValue(eConfGainStagingIn, 0.0f);
    SetParameterValue(eConfGainStagingOut, 0.0f);
    SetParameterNormalized(eConfAntiAl, 0.0f);
    SetParameterNormalized(eConfUpsamp, 1.0f);
}

MultiDist::~MultiDist() = default;

void MultiDist::SetAlgorithmTable(const std::vector<uint32_t>& algorithms)
{
    mAlgorithms.clear();
    for (uint32_t id : algorithms)
    {
        if (id < eDistAlgo_Count)
        {
            mAlgorithms.push_back(id);
        }
    }
    const uint32_t steps = std::max<uint32_t>(static_cast<uint32_t>(mAlgorithms.size()), 1u);
    ModuleParam& type = GetParameter(eDistType);
    type.CopyAssignMapping(ModuleParam::ModuleParamDiscrete("DistType", steps, 0.0f, 1.0f));
    type.mNormalized = 0.0f;
    type.mPlain = 0.0f;
    type.mState = ModuleParam::eStateCurrent;
    mParamChanged[eDistType] = 1;
    mParamsDirty = true;

    mPositions.fill(-1.0f);
    for (size_t i = 0; i < mAlgorithms.size(); ++i)
    {
        mPositions[mAlgorithms[i]] = static_cast<float>(i);
    }
}

uint32_t MultiDist::SelectedAlgorithm() noexcept
{
    const float plain = GetParameter(eDistType).GetPlainValue();
    const uint32_t position = plain > 0.0f ? static_cast<uint32_t>(plain) : 0u;
    if (mAlgorithms.empty())
    {
        // No owner list: the position is the id itself.
        return std::min<uint32_t>(position, eDistAlgo_Count - 1);
    }
    return mAlgorithms[std::min<size_t>(position, mAlgorithms.size() - 1)];
}

void MultiDist::RefreshAntiderivatives() noexcept
{
    for (uint32_t c = 0; c < 2; ++c)
    {
        mPrevAntiderivative[c] = distcurves::Antiderivative(mAlgorithm, mPrevInput[c]);
    }
}

void MultiDist::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mBlockLength = RoundUpToFour(maxBlockSize);
    mWorkA = platform::MakeAlignedArray<float>(4u * mBlockLength);
    mWorkB = platform::MakeAlignedArray<float>(RoundUpToFour(2u * std::max(maxBlockSize, 1u)));
    mDriveView = mWorkA.get();
    mDrivenView = mDriveView + mBlockLength;
    mOutGainView = mDrivenView + mBlockLength;
    mCompView = mOutGainView + mBlockLength;
    for (SmootherInterpLPF* s : {&mDriveSmoother, &mOutGainSmoother})
    {
        s->SetSampleRate(sampleRate);
        s->SetInterpolationSteps(maxBlockSize);
    }
}

void MultiDist::DoReset(bool /*hard*/)
{
    mOversamplers[0].Reset();
    mOversamplers[1].Reset();
    for (uint32_t c = 0; c < 2; ++c)
    {
        mPrevInput[c] = 0.0f;
        mPrevAntiderivative[c] = 0.0;
    }
}

bool MultiDist::UpdateParameters(const ModuleBlock& block)
{
    if (mResetPending)
    {
        const float level = GetParameter(eDrive).GetModulatedValue(block, kDriveInput) +
                            GetParameter(eConfGainStagingIn).GetPlainValue();
        mDriveSmoother.SetValue(level);
        mCompensationGain = std::exp2(kDbToLog2 * CompensationDb(SelectedAlgorithm(), level));
        if (mAntiAlias)
        {
            RefreshAntiderivatives();
        }
    }
    if (IsParameterChanged(eConfFeedbackOn))
    {
        mFeedback = GetParameter(eConfFeedbackOn).GetPlainValue() > 0.5f;
    }
    if (IsParameterChanged(eConfGainStagingIn))
    {
        mGainStagingIn = GetParameter(eConfGainStagingIn).GetPlainValue();
    }
    if (IsParameterChanged(eConfGainStagingOut))
    {
        mGainStagingOut = GetParameter(eConfGainStagingOut).GetPlainValue();
    }
    if (IsParameterChanged(eStereo))
    {
        mChannelCount = GetParameter(eStereo).GetNormalizedValue() >= 0.5f ? 2u : 1u;
    }
    if (IsParameterChanged(eConfAntiAl))
    {
        mAntiAlias = GetParameter(eConfAntiAl).GetPlainValue() > 0.5f;
    }
    if (IsParameterChanged(eConfUpsamp))
    {
        mUpsample = GetParameter(eConfUpsamp).GetPlainValue() > 0.5f;
    }
    if (IsParameterChanged(eDistType))
    {
        mAlgorithm = SelectedAlgorithm();
        if (mAntiAlias)
        {
            RefreshAntiderivatives();
        }
    }

    if (mWorkA)
    {
        const uint32_t n = std::min(block.mNumFrames, mBlockLength);
        RetargetIfChanged(mDriveSmoother, GetParameter(eDrive).GetModulatedValue(block, kDriveInput) + mGainStagingIn);
        mDriveSmoother.ProcessBlock(mDriveView, n);

        const float outDb = GetParameter(eOutputGain).GetModulatedValue(block, kOutputGainInput) + mGainStagingOut;
        const float outGain = std::exp2(kDbToLog2 * outDb);
        if (mResetPending)
        {
            mOutGainSmoother.SetValue(outGain);
        }
        else
        {
            RetargetIfChanged(mOutGainSmoother, outGain);
        }
        mOutGainSmoother.ProcessBlock(mOutGainView, n);
    }

    if (IsParameterChanged(eAutoComp))
    {
        mCompensation = GetParameter(eAutoComp).GetPlainValue() > 0.5f;
    }
    return true;
}

void MultiDist::Shape(uint32_t channel, float* x, uint32_t n) noexcept
{
    if (n == 0)
    {
        return;
    }
    const uint32_t algo = mAlgorithm;
    if (!mAntiAlias)
    {
        // Keeps the memory of the anti-aliased form consistent in case it is switched on later.
        const float last = x[n - 1];
        distcurves::ApplyCurve(algo, x, n);
        mPrevInput[channel] = last;
        mPrevAntiderivative[channel] = distcurves::Antiderivative(algo, last);
        return;
    }
    const bool clampInput = algo == eDistAlgo_AsymmetricFold;
    float x1 = mPrevInput[channel];
    double f1 = mPrevAntiderivative[channel];
    for (uint32_t i = 0; i < n; ++i)
    {
        float v = x[i];
        if (clampInput)
        {
            v = std::clamp(v, -distcurves::kAsymmetricFoldLimit, distcurves::kAsymmetricFoldLimit);
        }
        const double f = distcurves::Antiderivative(algo, v);
        const float d = v - x1;
        float y;
        if (std::fabs(d) > kAntiAliasThreshold)
        {
            y = static_cast<float>((f - f1) / (static_cast<double>(v) - static_cast<double>(x1)));
        }
        else
        {
            y = distcurves::Curve(algo, 0.5f * (v + x1));
        }
        x1 = v;
        f1 = f;
        x[i] = y;
    }
    mPrevInput[channel] = x1;
    mPrevAntiderivative[channel] = f1;
}

bool MultiDist::Process(const ModuleBlock& block)
{
    if (!mWorkA)
    {
        return true;
    }
    const uint32_t n = std::min(block.mNumFrames, mBlockLength);

    if (mCompensation && n > 0)
    {
        const float target = std::exp2(kDbToLog2 * CompensationDb(mAlgorithm, mDriveView[n - 1]));
        const float current = mCompensationGain;
        const float step = (target - current) / static_cast<float>(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            mCompView[i] = current + step * static_cast<float>(i + 1);
        }
        mCompView[n - 1] = target;
        mCompensationGain = target;
    }

    for (uint32_t c = 0; c < mChannelCount; ++c)
    {
        if (!HasChannel(block.mInputs, block.mNumInputs, c) || !HasChannel(block.mOutputs, block.mNumOutputs, c))
        {
            continue;
        }
        const float* in = block.mInputs[c];
        float* out = block.mOutputs[c];
        for (uint32_t i = 0; i < n; ++i)
        {
            mDrivenView[i] = in[i] * std::exp(kDbToNeper * mDriveView[i]);
        }
        if (mFeedback && HasChannel(block.mInputs, block.mNumInputs, c + kFeedbackInput))
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                mDrivenView[i] += InputSample(block, c + kFeedbackInput, i);
            }
        }

        if (mUpsample)
        {
            mOversamplers[c].Upsample(mDrivenView, mWorkB.get(), n);
            Shape(c, mWorkB.get(), 2u * n);
            mOversamplers[c].Downsample(mWorkB.get(), out, n);
        }
        else
        {
            Shape(c, mDrivenView, n);
            std::copy(mDrivenView, mDrivenView + n, out);
        }

        if (mFeedback && HasChannel(block.mOutputs, block.mNumOutputs, c + 2))
        {
            std::copy(out, out + n, block.mOutputs[c + 2]);
        }
        if (mCompensation)
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] *= mOutGainView[i] * mCompView[i];
            }
        }
        else
        {
            for (uint32_t i = 0; i < n; ++i)
            {
                out[i] *= mOutGainView[i];
            }
        }
    }
    return true;
}

} // namespace Quorvel::dsp
