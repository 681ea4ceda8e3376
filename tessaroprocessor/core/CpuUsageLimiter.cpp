#include "tessaroprocessor/core/CpuUsageLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace Quorvel::dsp
{

namespace
{

constexpr size_t kNoColumn = std::numeric_limits<size_t>::max();

} // namespace

void CpuUsageLimiter::SHistory::Push(int64_t value) noexcept
{
    if (mCount < kHistoryLength)
    {
        mValues[mCount++] = value;
        return;
    }
    for (uint32_t i = 1; i < kHistoryLength; ++i)
        mValues[i - 1] = mValues[i];
    mValues[kHistoryLength - 1] = value;
}

int64_t CpuUsageLimiter::SHistory::Largest() const noexcept
{
    if (mCount == 0)
        return 0;
    int64_t largest = mValues[0];
    for (uint32_t i = 1; i < mCount; ++i)
        largest = std::max(largest, mValues[i]);
    return largest;
}

CpuUsageLimiter::CpuUsageLimiter(uint32_t targetCount)
    : mTargets(targetCount, nullptr), mTargetCount(targetCount), mHistory(targetCount), mStartsInBlock(targetCount, 0),
      mVoiceCost(targetCount, 0.0f), mOrder(targetCount, 0), mLoadCounts(targetCount, 0), mCandidates(targetCount)
{
    for (uint32_t i = 0; i < targetCount; ++i)
        mOrder[i] = i;

    std::vector<std::string> columns;
    columns.reserve(1 + 2 * size_t{targetCount});
    columns.emplace_back("FullProcess");
    for (uint32_t i = 0; i < targetCount; ++i)
    {
        columns.push_back("VoicesProcess" + std::to_string(i));
        columns.push_back("StartVoice" + std::to_string(i));
    }
    CRefCountedSingleton<PerfLogger>::Ref loggerRef;
    mMeasure = PerfLogger::GetInstance()->CreateMeasure(std::move(columns), PerfLogger::eMicroseconds);
}

CpuUsageLimiter::~CpuUsageLimiter()
{
    PerfLogger::DestroyMeasure(mMeasure);
}

void CpuUsageLimiter::SetTarget(uint32_t index, Target* target) noexcept
{
    if (index < mTargetCount)
        mTargets[index] = target;
}

void CpuUsageLimiter::SetMaxAllowedCpu(float percent) noexcept
{
    // A NaN compares false: the limiter is then off with a limit of 0.
    mEnabled = percent > 0.0f;
    mLimit = mEnabled ? percent : 0.0f;
}

float CpuUsageLimiter::ComputeTimeScale(float sampleRate, uint32_t maxBlockLength) noexcept
{
    if (maxBlockLength == 0)
        return 0.0f;
    return sampleRate / (static_cast<float>(maxBlockLength) * 1e9f);
}

void CpuUsageLimiter::BeginBlock() noexcept
{
    std::fill(mStartsInBlock.begin(), mStartsInBlock.end(), 0u);
}

void CpuUsageLimiter::OnVoiceStarted(uint32_t target) noexcept
{
    if (target < mTargetCount)
        ++mStartsInBlock[target];
}

uint32_t CpuUsageLimiter::GetStartsInBlock(uint32_t target) const noexcept
{
    return target < mTargetCount ? mStartsInBlock[target] : 0;
}

size_t CpuUsageLimiter::ColumnOf(uint32_t kind, uint32_t target) noexcept
{
    switch (kind)
    {
    case eWholeBlock:
        return 0;
    case eVoiceProcessing:
        return 1 + 2 * size_t{target};
    case eVoiceStart:
        return 2 + 2 * size_t{target};
    default:
        return kNoColumn;
    }
}

void CpuUsageLimiter::StartMeasure(uint32_t kind, uint32_t target) noexcept
{
    if (!mEnabled || !mMeasure)
        return;
    const size_t column = ColumnOf(kind, target);
    if (column < mMeasure->GetColumnCount())
        mMeasure->Start(column);
}

void CpuUsageLimiter::EndMeasure(uint32_t kind, uint32_t target) noexcept
{
    if (!mEnabled || !mMeasure)
        return;
    const size_t column = ColumnOf(kind, target);
    if (column >= mMeasure->GetColumnCount())
        return;
    PerfLogger::Column& c = mMeasure->GetColumn(column);
    if (c.mStart == 0 && c.mAccumulated == 0)
        return; // no section ran on this column
    int64_t duration = c.mAccumulated;
    if (c.mStart != 0)
        duration += static_cast<int64_t>(static_cast<double>(ReadTimeStampCounter() - c.mStart) * 1000.0 *
                                         mMeasure->GetMicrosecondsPerTick());
    PerfLogger::AddSample(*mMeasure, column, duration);
    RecordDuration(kind, target, duration);
}

void CpuUsageLimiter::RecordDuration(uint32_t kind, uint32_t target, int64_t durationNs) noexcept
{
    if (!mEnabled || target >= mTargetCount)
        return;
    STargetHistory& history = mHistory[target];
    switch (kind)
    {
    case eWholeBlock:
    {
        history.mBlock.Push(durationNs);
        // What the block spent outside the voices: minus each target's voice
        // processing and, for a target that started voices, its starts.
        int64_t overhead = durationNs;
        for (uint32_t t = 0; t < mTargetCount; ++t)
        {
            overhead -= mHistory[t].mVoices.Newest();
            if (mStartsInBlock[t] > 0)
                overhead -= static_cast<int64_t>(mStartsInBlock[t]) * mHistory[t].mStart.Largest();
        }
        mHistory[0].mOverhead.Push(overhead);
        break;
    }
    case eVoiceProcessing:
    {
        history.mVoices.Push(durationNs);
        const uint32_t voices = mTargets[target] != nullptr ? mTargets[target]->GetActiveVoiceCount() : 0;
        if (voices != 0)
            history.mVoiceCost.Push(durationNs / static_cast<int64_t>(voices));
        break;
    }
    case eVoiceStart:
        history.mStart.Push(durationNs);
        break;
    default:
        break;
    }
}

uint32_t CpuUsageLimiter::StealableCountOf(uint32_t target) const noexcept
{
    return mTargets[target] != nullptr ? mTargets[target]->GetVoiceCountWithDeferred() : 0;
}

uint32_t CpuUsageLimiter::LoadCountOf(uint32_t target) const noexcept
{
    const Target* t = mTargets[target];
    if (t == nullptr)
        return 0;
    const int64_t count = int64_t{t->GetWaitingNoteCount()} - int64_t{t->GetKillingVoiceCount()} +
                          int64_t{t->GetVoiceCountWithDeferred()};
    return count > 0 ? static_cast<uint32_t>(std::min<int64_t>(count, std::numeric_limits<uint32_t>::max())) : 0;
}

float CpuUsageLimiter::PercentOf(double nanoseconds) const noexcept
{
    return static_cast<float>(static_cast<double>(mTimeScale) * 100.0 * nanoseconds);
}

void CpuUsageLimiter::ReleaseOne(uint32_t target) noexcept
{
    if (mTargets[target] != nullptr)
        mTargets[target]->StealVoices(1);
}

float CpuUsageLimiter::EstimateLoad() const noexcept
{
    double nanoseconds = static_cast<double>(mHistory.empty() ? 0 : mHistory[0].mOverhead.Newest());
    for (uint32_t t = 0; t < mTargetCount; ++t)
        nanoseconds += static_cast<double>(mHistory[t].mVoiceCost.Newest()) * LoadCountOf(t);
    return PercentOf(nanoseconds);
}

uint32_t CpuUsageLimiter::CheckStart(bool retry, uint32_t target) noexcept
{
    if (!mEnabled || target >= mTargetCount)
        return eStartNow;
    if (retry && std::all_of(mStartsInBlock.begin(), mStartsInBlock.end(), [](uint32_t n) { return n == 0; }))
        return eStartNow;

    const double overhead = static_cast<double>(mHistory[0].mOverhead.Largest());
    double voiceCost = static_cast<double>(mHistory[target].mVoiceCost.Largest());
    double startCost = static_cast<double>(mHistory[target].mStart.Largest());
    uint64_t stealable = 0;
    double costSum = 0.0;
    double startSum = 0.0;
    uint32_t costCount = 0;
    uint32_t startCount = 0;
    for (uint32_t t = 0; t < mTargetCount; ++t)
    {
        stealable += StealableCountOf(t);
        if (const int64_t cost = mHistory[t].mVoiceCost.Largest(); cost != 0)
        {
            costSum += static_cast<double>(cost);
            ++costCount;
        }
        if (const int64_t start = mHistory[t].mStart.Largest(); start != 0)
        {
            startSum += static_cast<double>(start);
            ++startCount;
        }
    }
    if (stealable == 0)
        return eStartNow;

    if (voiceCost == 0.0)
    {
        // Nothing known about this target's voices yet.
        if (mTargetCount == 1 || StealableCountOf(target) > 0 || costCount == 0)
            return eWait;
        voiceCost = costSum / costCount;
        if (startCost == 0.0 && startCount > 0)
            startCost = startSum / startCount;
    }

    double loadNs = overhead;
    double pendingNs = 0.0;
    for (uint32_t t = 0; t < mTargetCount; ++t)
    {
        const uint32_t count = retry ? StealableCountOf(t) : LoadCountOf(t);
        loadNs += static_cast<double>(mHistory[t].mVoiceCost.Largest()) * count;
        pendingNs += static_cast<double>(mStartsInBlock[t]) * static_cast<double>(mHistory[t].mStart.Largest());
    }
    const float load = PercentOf(loadNs);
    const float pending = PercentOf(pendingNs);
    const float voice = PercentOf(voiceCost);
    const float start = PercentOf(startCost);

    if (load + start + voice + pending < mLimit)
        return eStartNow;
    if (load + voice + start < mLimit)
        return eWait;
    if (load + voice < mLimit && load + start < mLimit)
        return eStartNextBlock;
    if (mTargetCount == 1)
        return eSteal;

    // Several targets: make room in another target, or steal in this one.
    uint32_t chosen = mTargetCount;
    switch (mStartPolicy)
    {
    case 0:
        return StealableCountOf(target) != 0 ? eSteal : eWait;
    case 1:
    {
        uint64_t smallest = std::numeric_limits<uint64_t>::max();
        for (uint32_t t = 0; t < mTargetCount; ++t)
        {
            if (mTargets[t] == nullptr)
                continue;
            const uint64_t key = mTargets[t]->GetVoiceToSteal().mKey;
            if (chosen == mTargetCount || key < smallest)
            {
                smallest = key;
                chosen = t;
            }
        }
        break;
    }
    case 2:
    {
        int64_t largest = std::numeric_limits<int64_t>::min();
        for (uint32_t t = 0; t < mTargetCount; ++t)
        {
            const int64_t cost = mHistory[t].mVoiceCost.Largest();
            if (mTargets[t] != nullptr && cost > largest)
            {
                largest = cost;
                chosen = t;
            }
        }
        break;
    }
    case 3:
    {
        uint32_t largest = 0;
        for (uint32_t t = 0; t < mTargetCount; ++t)
        {
            const uint32_t count = StealableCountOf(t);
            if (mTargets[t] != nullptr && (chosen == mTargetCount || count > largest))
            {
                largest = count;
                chosen = t;
            }
        }
        break;
    }
    default:
        return eStartNow;
    }
    if (chosen < mTargetCount && chosen != target)
    {
        ReleaseOne(chosen);
        return eWait;
    }
    return eSteal;
}

bool CpuUsageLimiter::Regulate() noexcept
{
    if (!mEnabled || mTargetCount == 0 || mHistory[0].mBlock.mCount < 2)
        return false;

    double nanoseconds = static_cast<double>(mHistory[0].mOverhead.Newest());
    uint64_t voicesLeft = 0;
    for (uint32_t t = 0; t < mTargetCount; ++t)
    {
        const int64_t perVoice = mHistory[t].mVoiceCost.Newest();
        mVoiceCost[t] = PercentOf(static_cast<double>(perVoice));
        mLoadCounts[t] = LoadCountOf(t);
        nanoseconds += static_cast<double>(perVoice) * mLoadCounts[t];
        voicesLeft += mLoadCounts[t];
    }
    const float estimate = PercentOf(nanoseconds);
    const float threshold = std::min(mLimit * 1.05f, 100.0f);
    if (!(estimate > threshold))
        return false;
    // The excess is measured from the limit itself, not from the threshold.
    double excess = static_cast<double>(estimate) - static_cast<double>(mLimit);

    if (mTargetCount == 1)
    {
        if (!(mVoiceCost[0] > kMinimumVoiceCost) || mTargets[0] == nullptr)
            return false;
        double count = std::ceil(excess / static_cast<double>(mVoiceCost[0]));
        count = std::clamp(count, 0.0, static_cast<double>(StealableCountOf(0)));
        mTargets[0]->StealVoices(static_cast<int32_t>(count));
        return true;
    }

    switch (mBlockPolicy)
    {
    case 1:
    {
        // Oldest voice first, across the targets.
        for (uint32_t t = 0; t < mTargetCount; ++t)
        {
            mCandidates[t].mValid = mLoadCounts[t] > 0 && mTargets[t] != nullptr;
            if (mCandidates[t].mValid)
                mCandidates[t].mKey = mTargets[t]->GetVoiceToSteal().mKey;
        }
        while (excess >= 0.0 && voicesLeft > 0)
        {
            uint32_t chosen = mTargetCount;
            for (uint32_t t = 0; t < mTargetCount; ++t)
            {
                if (mCandidates[t].mValid && (chosen == mTargetCount || mCandidates[t].mKey < mCandidates[chosen].mKey))
                    chosen = t;
            }
            if (chosen == mTargetCount)
                break;
            excess -= mVoiceCost[chosen];
            --mLoadCounts[chosen];
            --voicesLeft;
            ReleaseOne(chosen);
            if (mLoadCounts[chosen] == 0)
                mCandidates[chosen].mValid = false;
            else
                mCandidates[chosen].mKey = mTargets[chosen]->GetVoiceToSteal().mKey;
        }
        break;
    }
    case 2:
    {
        // Most expensive voices first (ties keep the target order).
        for (uint32_t i = 0; i < mTargetCount; ++i)
            mOrder[i] = i;
        for (uint32_t i = 1; i < mTargetCount; ++i)
        {
            const uint32_t moving = mOrder[i];
            uint32_t j = i;
            while (j > 0 && mVoiceCost[mOrder[j - 1]] < mVoiceCost[moving])
            {
                mOrder[j] = mOrder[j - 1];
                --j;
            }
            mOrder[j] = moving;
        }
        for (uint32_t i = 0; i < mTargetCount && excess > 0.0; ++i)
        {
            const uint32_t t = mOrder[i];
            const double cost = mVoiceCost[t];
            if (mTargets[t] == nullptr || !(cost > 0.0))
                continue;
            const double count = std::clamp(std::ceil(excess / cost), 0.0, static_cast<double>(StealableCountOf(t)));
            mTargets[t]->StealVoices(static_cast<int32_t>(count));
            excess -= cost * count;
        }
        break;
    }
    default:
    {
        // Round robin, starting with the target that holds the most voices.
        uint32_t current = 0;
        for (uint32_t t = 1; t < mTargetCount; ++t)
        {
            if (mLoadCounts[t] > mLoadCounts[current])
                current = t;
        }
        while (excess >= 0.0 && voicesLeft > 0)
        {
            if (mLoadCounts[current] != 0)
            {
                ReleaseOne(current);
                excess -= mVoiceCost[current];
                --mLoadCounts[current];
                --voicesLeft;
            }
            current = (current + 1) % mTargetCount;
        }
        break;
    }
    }
    return true;
}

} // namespace Quorvel::dsp
