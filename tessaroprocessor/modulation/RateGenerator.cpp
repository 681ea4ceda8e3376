#include "tessaroprocessor/modulation/RateGenerator.h"

#include "basictools/Exception.h"
#include "tessaroprocessor/core/ConstantTables.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace Quorvel::dsp
{

namespace
{

constexpr uint32_t kLinearMapping = 1;
// 1/360: degrees to cycles.
constexpr float kDegreesToCycles = 0.0027777778f;
// 1/261.6256 Hz (middle C): key tracking counts octaves above it.
constexpr float kInverseMiddleC = 0.003822256f;
// The phase just before the start point: where a finished one shot rests.
constexpr double kAlmostOneCycle = 0.999999;

// x minus x truncated toward zero.
inline double Frac(double x) noexcept
{
    return x - std::trunc(x);
}

inline float ClampPhase(double phase) noexcept
{
    const float p = static_cast<float>(phase);
    return p > 0.0f ? (p < LargestFloatBelowOne ? p : LargestFloatBelowOne) : 0.0f;
}

// Warps a cycle count so that of each pair of cycles the first takes 2 x amount and the second 2 - 2 x amount of the
// unswung length.
inline double SwingWarp(double x, double swingAmount) noexcept
{
    const double h = 2.0 * Frac(x * 0.5);
    const double s2 = 2.0 * swingAmount;
    return x - h + (h < s2 ? h / s2 : (h - s2) / (2.0 - s2) + 1.0);
}

// The divisor of a phase increment in the cycle numbered `cycle` (even cycles are stretched, odd ones shortened).
inline double SwingDivisor(double cycle, double swingAmount) noexcept
{
    const double h = Frac(cycle * 0.5);
    return 2.0 * h < 1.0 ? 2.0 * swingAmount : 2.0 - 2.0 * swingAmount;
}

std::vector<ModuleParam> MakeGeneratorParams(std::vector<ModuleParam> own)
{
    std::vector<ModuleParam> params;
    params.reserve(IGenerator::eNumGeneratorParams + own.size());
    params.emplace_back("Mode", 3u, 0.0f, 1.0f);
    params.emplace_back("MidiSync");
    params.emplace_back("RateUnSynced");
    params.emplace_back("RateSynced", static_cast<uint32_t>(SyncedRateValues.size()), 0.0f, 1.0f);
    params.emplace_back("AllRateSynced");
    params.emplace_back("RateSyncedType", 3u, 0.0f, 1.0f);
    params.emplace_back("PhaseInit", kLinearMapping, false, 0.0f, 360.0f, 0.0f, 0.0f);
    params.emplace_back("KbTracking");
    params.emplace_back("KbTrackingAmount");
    params.emplace_back("KbTrackingFreq", kLinearMapping, false, 1.0f, 40000.0f, 0.0f, 0.0f);
    params.emplace_back("GateIn");
    params.emplace_back("ControlRate");
    params.emplace_back("SppHardFollow");
    params.emplace_back("Swing", kLinearMapping, false, 50.0f, 75.0f, 0.0f, 0.0f);
    for (ModuleParam& param : own)
    {
        params.push_back(std::move(param));
    }
    return params;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// IGenerator

IGenerator::IGenerator(std::string name, uint32_t numInputs, uint32_t numOutputs, std::vector<ModuleParam> params)
    : UnitModule(std::move(name), numInputs, numOutputs, MakeGeneratorParams(std::move(params))),
      mSyncedRates(SyncedRateValues)
{
    SetParameterNormalized(eControlRate, 0.0f);
    SetParameterNormalized(eKbTracking, 0.0f);
    SetParameterNormalized(eSwing, 0.0f);
    BuildAllSyncedRates(mSyncedRates, mAllSyncedRates);
    RedeclareDiscrete(eAllRateSynced, static_cast<uint32_t>(mAllSyncedRates.size()));
}

IGenerator::~IGenerator() = default;

uint32_t IGenerator::MakeRandomState(uint32_t seed) noexcept
{
    if (seed == 0)
    {
        seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return seed != 0 ? seed : 0x9E3779B9u;
}

void IGenerator::MarkParameterChanged(uint32_t id) noexcept
{
    if (id < mParamChanged.size())
    {
        mParamChanged[id] = 1;
        mParamsDirty = true;
    }
}

void IGenerator::RedeclareDiscrete(uint32_t id, uint32_t steps)
{
    ModuleParam& param = mParams[id];
    param = ModuleParam(std::string(param.GetName()), steps, 0.0f, 1.0f);
    MarkParameterChanged(id);
}

void IGenerator::SetSyncedRates(const std::vector<float>& rates, const std::vector<float>& allSource)
{
    if (rates.empty())
    {
        QUORVEL_THROW("A generator's synced rate table cannot be empty.");
    }
    mSyncedRates = rates;
    RedeclareDiscrete(eRateSynced, static_cast<uint32_t>(mSyncedRates.size()));
    BuildAllSyncedRates(allSource.empty() ? rates : allSource, mAllSyncedRates);
    RedeclareDiscrete(eAllRateSynced, static_cast<uint32_t>(mAllSyncedRates.size()));
    mParamsDirty = true;
}

float IGenerator::GetActiveRateNormalized()
{
    if (mRateLayout == eRateLayoutSelector)
    {
        const auto type = static_cast<uint32_t>(GetParameterValue(eRateSyncedType));
        if (type == 0)
        {
            return GetParameterNormalized(eRateUnSynced);
        }
        return GetParameterNormalized(type == 1 ? eAllRateSynced : eRateSynced);
    }
    return GetParameterNormalized(GetParameterNormalized(eMidiSync) > 0.5f ? eRateSynced : eRateUnSynced);
}

void IGenerator::BuildAllSyncedRates(const std::vector<float>& source, std::vector<float>& destination)
{
    destination.clear();
    destination.reserve(source.size() * 3);
    for (const float v : source)
    {
        destination.push_back(v * 1.5f);
        destination.push_back(v);
        destination.push_back(v * 0.6666667f);
    }
    std::stable_sort(destination.begin(), destination.end(), std::greater<float>());
}

void IGenerator::DoInit(float sampleRate, uint32_t maxBlockSize)
{
    mSampleRate = sampleRate;
    mMaxBlockSize = maxBlockSize;
    mMinutePerSample = sampleRate > 0.0f ? (1.0 / 60.0) / static_cast<double>(sampleRate) : 0.0;
    mBeatsPerSample = static_cast<double>(mTempo) * mMinutePerSample;

    const uint32_t laneSize = (maxBlockSize > 0 ? ((maxBlockSize - 1) & ~3u) : 0u) + 4u;
    const size_t total = static_cast<size_t>(laneSize) * 4;
    const bool shrinks = total < mWorkBuffer.size();
    mWorkBuffer.assign(total, 0.0f);
    if (shrinks)
    {
        mWorkBuffer.shrink_to_fit();
    }
    mLaneSize = laneSize;
    mRateLane = mWorkBuffer.data();
    mPhaseLane = mRateLane + laneSize;
    mTriggerLane = mPhaseLane + laneSize;
    mCycleLane = mTriggerLane + laneSize;
}

void IGenerator::DoReset(bool /*hard*/)
{
    mLastTransportState = false;
    Restart();
}

void IGenerator::Restart()
{
    if (mPhaseLane != nullptr)
    {
        platform::VectorZero(mPhaseLane, mLaneSize);
        platform::VectorZero(mCycleLane, mLaneSize);
    }
    mCycleCounter = -1.0f;
    mBeatClock = 0.0;
    mSyncReference = 0.0;
    mRestartPending = true;
}

float IGenerator::SyncedTableValue(float index) const noexcept
{
    const std::vector<float>& table = *mActiveSyncedRates;
    if (table.empty())
    {
        return 0.0f;
    }
    const float last = static_cast<float>(table.size() - 1);
    const float limited = index > 0.0f ? (index < last ? index : last) : 0.0f;
    return table[static_cast<uint32_t>(limited)];
}

double IGenerator::CycleSeconds(float rate) const noexcept
{
    if (!(rate > 0.0f))
    {
        return 0.0;
    }
    if (mSynced)
    {
        return mTempo > 0.0f ? static_cast<double>(rate) * 240.0 / static_cast<double>(mTempo) : 0.0;
    }
    return 1.0 / static_cast<double>(rate);
}

void IGenerator::UpdateRate()
{
    if (!mSynced)
    {
        mRateValue = GetParameterValue(eRateUnSynced);
    }
    else
    {
        mRateValue = mSyncMultiplier * SyncedTableValue(GetParameterValue(mSyncedRateParam));
    }
}

void IGenerator::FillRateBuffer(const ModuleBlock& block)
{
    float rate = mRateValue;
    if (mRateInputMode == eRateInputModulated && GetModulationInput(block, mRateInputIndex) != nullptr)
    {
        if (!mSynced)
        {
            rate = mParams[eRateUnSynced].GetModulatedValue(block, mRateInputIndex);
        }
        else
        {
            rate =
                mSyncMultiplier * SyncedTableValue(mParams[mSyncedRateParam].GetModulatedValue(block, mRateInputIndex));
        }
    }
    const uint32_t frames = std::min(block.mNumFrames, mLaneSize);
    platform::VectorSet(mRateLane, rate, frames);
}

bool IGenerator::UpdateParameters(const ModuleBlock& block)
{
    if (block.mTempo != mTempo)
    {
        mTempo = block.mTempo;
        mBeatsPerSample = static_cast<double>(mTempo) * mMinutePerSample;
    }
    if (!mParamsDirty && !mHardResetPending)
    {
        return true;
    }

    if (IsParameterChanged(eMode))
    {
        const auto mode = static_cast<int32_t>(GetParameterValue(eMode));
        if (mode == 2 && mMode != 2)
        {
            mSyncReference = 0.0;
        }
        mMode = mode;
    }

    const bool selector = mRateLayout == eRateLayoutSelector;
    const bool syncChanged = IsParameterChanged(eMidiSync);
    const bool typeChanged = IsParameterChanged(eRateSyncedType);
    if (syncChanged || typeChanged || IsParameterChanged(eRateUnSynced) || IsParameterChanged(eRateSynced) ||
        IsParameterChanged(eAllRateSynced))
    {
        const auto type = static_cast<uint32_t>(std::max(GetParameterValue(eRateSyncedType), 0.0f));
        if (syncChanged || (selector && typeChanged))
        {
            bool synced = GetParameterNormalized(eMidiSync) >= 0.5f;
            if (selector && !synced)
            {
                synced = type != 0;
            }
            mSynced = synced;
            Restart();
            if (selector && synced)
            {
                if (type == 1)
                {
                    mActiveSyncedRates = &mAllSyncedRates;
                    mSyncedRateParam = eAllRateSynced;
                }
                else
                {
                    mActiveSyncedRates = &mSyncedRates;
                    mSyncedRateParam = eRateSynced;
                }
            }
        }
        if (typeChanged || syncChanged)
        {
            if (selector)
            {
                mSyncMultiplier = type < 5 ? kSelectorLayoutMultipliers[type] : 1.0f;
            }
            else
            {
                mSyncMultiplier =
                    GetParameterNormalized(eMidiSync) > 0.5f && type < 3 ? kSwitchLayoutMultipliers[type] : 1.0f;
            }
        }
        UpdateRate();
    }

    if (IsParameterChanged(ePhaseInit))
    {
        const double p = static_cast<double>(GetParameterValue(ePhaseInit) * kDegreesToCycles);
        mFreePhase = Frac(mFreePhase + p + 1.0 - mPhaseOffsetD);
        mSyncedPhase = Frac(mSyncedPhase + p + 1.0 - mPhaseOffsetD);
        mPhaseOffset = static_cast<float>(p);
        mPhaseOffsetD = p;
        mOneMinusOffset = 1.0 - p;
    }

    if (IsParameterChanged(eGateIn) && GetParameterValue(eGateIn) > 0.5f && mMode != 2)
    {
        mOneShotDone = false;
        Restart();
    }

    if (IsParameterChanged(eControlRate))
    {
        mControlRate = GetParameterValue(eControlRate) >= 0.5f;
    }
    if (IsParameterChanged(eSppHardFollow))
    {
        mHardFollow = GetParameterValue(eSppHardFollow) >= 0.5f;
    }

    if (IsParameterChanged(eSwing))
    {
        mSwingOn = GetParameterNormalized(eSwing) > 0.0f;
        mSwingAmount = GetParameterValue(eSwing) * 0.01f;
    }
    return true;
}

bool IGenerator::Process(const ModuleBlock& block)
{
    if (mLaneSize == 0 || mSampleRate <= 0.0f)
    {
        return true;
    }
    // A block longer than the set-up allows is cut to the lanes.
    const uint32_t n = std::clamp(block.mNumFrames, 1u, mLaneSize);
    const uint32_t steps = mControlRate ? 1u : n;
    const double s = static_cast<double>(n) / static_cast<double>(steps);
    const double bps = mBeatsPerSample;
    const double offset = mPhaseOffsetD;
    const double swing = static_cast<double>(mSwingAmount);

    platform::VectorZero(mTriggerLane, n);
    const bool playing = block.mIsPlaying != 0;
    const bool transportChanged = playing != mLastTransportState;

    if (playing && transportChanged && mMode == 2)
    {
        Restart();
    }

    ModuleBlock rateBlock = block;
    rateBlock.mNumFrames = n;
    FillRateBuffer(rateBlock);

    // Song position: a jump backwards (a host loop) keeps the cycle count continuous, except in free-running mode
    // where the cycles follow the new position. Positions before the song start (a host's pre-roll) count as 0, so
    // that they do not read as a jump back in every block.
    const float position = std::max(block.mSongPosition, 0.0f);
    if (position != mLastSongPosition)
    {
        if ((!playing || !transportChanged) && position < mLastSongPosition && (mMode != 2 || playing))
        {
            const double d = static_cast<double>(mLastSongPosition - position) + bps * static_cast<double>(n);
            mBeatClock -= d;
            if (mMode != 2)
            {
                mSyncReference -= d;
            }
        }
        mLastSongPosition = position;
    }

    // The clock source switches between the host and the internal clock: keep the synced cycle count continuous.
    const double songPosition = static_cast<double>(mLastSongPosition);
    if (transportChanged && mMode != 2)
    {
        const double d = s * bps;
        if (playing)
        {
            mSyncReference = (mSyncReference + songPosition) - (mBeatClock + d);
        }
        mBeatClock = songPosition - d;
    }

    const double beatStart = playing ? songPosition : mBeatClock + s * bps;

    double k = 1.0;
    if (GetParameterNormalized(eKbTracking) > 0.5f)
    {
        double x = static_cast<double>(GetParameterValue(eKbTrackingAmount) * 0.01f) *
                   std::log2(static_cast<double>(GetParameterValue(eKbTrackingFreq) * kInverseMiddleC));
        if (mSynced)
        {
            x = std::round(x);
        }
        k = std::exp2(x);
        if (!std::isfinite(k))
        {
            k = 1.0;
        }
    }

    if (mRestartPending)
    {
        mRestartPending = false;
        const float r0 = mRateLane[0];
        mLastRate = r0;
        const double w = mSwingOn ? 0.5 / swing : 1.0;
        const bool restingOneShot = mMode == 0 && mOneShotDone;
        if (!mSynced)
        {
            if (!(playing && mMode == 2 && !transportChanged))
            {
                mFreePhase = restingOneShot ? Frac(offset + kAlmostOneCycle)
                                            : offset - static_cast<double>(r0) * w * k * s / mSampleRate;
            }
        }
        else
        {
            // A synced rate of 0 has no cycles.
            const double cyclesPerBeat = r0 > 0.0f ? k / (4.0 * static_cast<double>(r0)) : 0.0;
            if (playing && mMode == 2)
            {
                mSyncReference = 0.0;
                mBeatClock = beatStart - k * bps * s;
                mSyncedPhase = Frac(offset + beatStart * cyclesPerBeat) - w * bps * s * cyclesPerBeat;
            }
            else
            {
                mSyncReference = mHardFollow && playing ? 0.0 : beatStart;
                mBeatClock = beatStart - k * bps * s;
                mSyncedPhase = restingOneShot ? Frac(offset + kAlmostOneCycle) : offset - w * bps * s * cyclesPerBeat;
            }
        }
    }

    const double q = s * k;
    double beatNow = beatStart;
    double beatPrev = mBeatClock;
    for (uint32_t i = 0; i < steps; ++i)
    {
        beatNow = beatStart + static_cast<double>(i) * bps;
        const float r = mRateLane[i];

        if (mMode == 0 && mOneShotDone)
        {
            mPhaseLane[i] = ClampPhase(mSynced ? mSyncedPhase : mFreePhase);
            mCycleLane[i] = 0.0f;
        }
        else if (!mSynced)
        {
            double inc = static_cast<double>(mLastRate) * q / mSampleRate;
            if (mSwingOn)
            {
                inc /= SwingDivisor(static_cast<double>(mCycleCounter), swing);
            }
            const double before = mOneMinusOffset + mFreePhase;
            if (std::trunc(before) != std::trunc(before + inc))
            {
                mTriggerLane[i] = 1.0f;
                mCycleCounter += 1.0f;
                if (mMode == 0 && mCycleCounter > 0.0f)
                {
                    mOneShotDone = true;
                }
            }
            if (mMode == 0 && mOneShotDone)
            {
                mFreePhase = Frac(offset + kAlmostOneCycle);
                mTriggerLane[i] = 0.0f;
            }
            else
            {
                mFreePhase = Frac(mFreePhase + inc + 1.0);
            }
            mCycleLane[i] = mCycleCounter;
            mLastRate = r;
            mPhaseLane[i] = ClampPhase(mFreePhase);
        }
        else if (!(r > 0.0f))
        {
            // A synced period of 0 never ends: no cycle starts, the phase stays.
            mPhaseLane[i] = ClampPhase(mSyncedPhase);
            if (mMode != 0)
            {
                mCycleLane[i] = 0.0f;
            }
        }
        else if (mMode == 0)
        {
            const double inc = q / (4.0 * static_cast<double>(r)) * bps;
            const double before = (mSyncedPhase - offset) + 1.0;
            bool finished = false;
            if (std::trunc(before) != std::trunc(before + inc))
            {
                mTriggerLane[i] = 1.0f;
                mCycleCounter += 1.0f;
                mCycleLane[i] = mCycleCounter;
                if (mCycleCounter > 0.0f)
                {
                    mOneShotDone = true;
                    finished = true;
                    mSyncedPhase = Frac(offset + kAlmostOneCycle);
                    mTriggerLane[i] = 0.0f;
                    mCycleLane[i] = 0.0f;
                }
            }
            if (!finished)
            {
                mSyncedPhase = Frac(mSyncedPhase + inc);
            }
            mPhaseLane[i] = ClampPhase(mSyncedPhase);
        }
        else
        {
            const double f = k / (4.0 * static_cast<double>(r));
            double a = (beatNow - mSyncReference) * f;
            double b = (beatPrev - mSyncReference) * f;
            if (mSwingOn)
            {
                a = SwingWarp(a, swing);
                b = SwingWarp(b, swing);
            }
            const double cycle = std::floor(a);
            mCycleLane[i] = static_cast<float>(cycle);
            if (cycle != std::floor(b))
            {
                mTriggerLane[i] = 1.0f;
                mSyncedPhase = Frac(a + offset);
                if (cycle > 0.0)
                {
                    mOneShotDone = true;
                }
            }
            else if (mMode == 2 && mHardFollow)
            {
                mSyncedPhase = Frac(a + offset);
            }
            else
            {
                double inc = q / (4.0 * static_cast<double>(r)) * bps;
                if (mSwingOn)
                {
                    inc /= SwingDivisor(cycle, swing);
                }
                mSyncedPhase = Frac(mSyncedPhase + inc);
            }
            mPhaseLane[i] = ClampPhase(mSyncedPhase);
        }
        beatPrev = beatNow;
    }
    mBeatClock = beatNow;

    ModuleBlock stepBlock = block;
    stepBlock.mNumFrames = steps;
    Generate(stepBlock);

    if (transportChanged)
    {
        mLastTransportState = playing;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// BarReseter

BarReseter::BarReseter(bool hardFollow, const std::vector<float>& periods)
    : IGenerator("BarReseter", 0, 0, std::vector<ModuleParam>())
{
    SetParameterValue(eMode, 2.0f);
    SetParameterNormalized(eMidiSync, 1.0f);
    SetParameterNormalized(eGateIn, 1.0f);
    SetParameterNormalized(eControlRate, 1.0f);
    SetParameterNormalized(eSppHardFollow, hardFollow ? 1.0f : 0.0f);
    SetSyncedRates(periods, std::vector<float>());
}

void BarReseter::Restart()
{
    mResyncPending = true;
    IGenerator::Restart();
}

bool BarReseter::Generate(const ModuleBlock& block)
{
    mBoundary = mTriggerLane[0] > 0.5f;
    if (block.mSongPosition >= 0.0f && mResyncPending)
    {
        mResync = GetParameterNormalized(eSppHardFollow) > 0.5f;
    }
    else
    {
        mResync = false;
    }
    mResyncPending = false;
    return true;
}

} // namespace Quorvel::dsp
