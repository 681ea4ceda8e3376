#include "wrapperlib/src/Midi/ProcessMidiAssignments.h"

#include "wrapperlib/src/Midi/MidiConfigManager.h"

#include <memory>

namespace Quorvel::WrapperLib
{

namespace
{

bool SameAssignment(const SMidiAssignment& a, const SMidiAssignment& b)
{
    return a.mParamId == b.mParamId && a.mFound == b.mFound && a.mMin == b.mMin && a.mMax == b.mMax &&
           a.mTakeoverMode == b.mTakeoverMode && a.mRelative == b.mRelative;
}

} // namespace

bool ProcessMidiAssignments::Refresh()
{
    // The table is built in a kept buffer: an unchanged answer (the usual case of the periodic refresh) allocates
    // nothing.
    if (mScratch == nullptr)
    {
        mScratch = std::make_unique<Table>();
    }
    Table* table = mScratch.get();
    for (uint32_t channel = 0; channel < kChannels; ++channel)
    {
        for (uint32_t control = 0; control < kControlsPerChannel; ++control)
        {
            const SMidiCCAssignment found =
                mManager.FindAssignedParameter(static_cast<int32_t>(control), static_cast<int32_t>(channel));
            SMidiAssignment& entry = (*table)[channel * kControlsPerChannel + control];
            entry.mFound = found.mFound;
            entry.mParamId = found.mFound ? found.mParamId : -1;
            entry.mMin = found.mMin;
            entry.mMax = found.mMax;
            entry.mTakeoverMode = found.mTakeoverMode > 0 ? static_cast<uint32_t>(found.mTakeoverMode) : 0u;
            entry.mRelative = found.mRelative;
        }
    }
    if (const Table* published = mTable.Peek(); published != nullptr)
    {
        bool same = true;
        for (size_t k = 0; k < table->size() && same; ++k)
        {
            same = SameAssignment((*table)[k], (*published)[k]);
        }
        if (same)
        {
            return false;
        }
    }
    mTable.Publish(std::move(mScratch));
    return true;
}

SMidiAssignment ProcessMidiAssignments::FindAssignedParameter(uint32_t controller, uint32_t channel)
{
    SMidiAssignment answer;
    if (controller >= kControlsPerChannel || channel >= kChannels)
    {
        return answer;
    }
    const PublishedSnapshot<Table>::ReadScope scope(mTable);
    if (scope.Get() != nullptr)
    {
        answer = (*scope.Get())[channel * kControlsPerChannel + controller];
    }
    return answer;
}

bool ProcessMidiAssignments::ApplyTakeoverMode(uint32_t controller, uint32_t channel, uint32_t mode, float& value,
                                               float current)
{
    float result = current;
    if (!mManager.ApplyTakeoverMode(false, static_cast<int32_t>(controller), static_cast<int32_t>(channel),
                                    static_cast<int32_t>(mode), value, result))
    {
        return false;
    }
    value = result;
    return true;
}

} // namespace Quorvel::WrapperLib
