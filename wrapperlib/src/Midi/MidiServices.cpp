#include "wrapperlib/src/Midi/MidiServices.h"

#include <algorithm>

namespace Quorvel::WrapperLib
{

void OutputMidiManager::AddControllerInfo(SControllerInfo info)
{
    const auto same = [&](const SControllerInfo& known) { return known.mName == info.mName; };
    if (auto it = std::find_if(mInfos.begin(), mInfos.end(), same); it != mInfos.end())
    {
        *it = std::move(info);
        return;
    }
    mInfos.push_back(std::move(info));
}

const SControllerInfo& OutputMidiManager::GetControllerInfo(const std::string& name) const
{
    const auto same = [&](const SControllerInfo& known) { return known.mName == name; };
    const auto it = std::find_if(mInfos.begin(), mInfos.end(), same);
    return it != mInfos.end() ? *it : mDefaultInfo;
}

bool OutputMidiManager::SelectControllerByName(const std::string& name)
{
    if (name == mCurrentName)
    {
        return true;
    }
    mCurrentName = name;
    mDeviceOverride.clear();
    mAltDeviceOverride.clear();
    return false;
}

std::string OutputMidiManager::GetControllerDeviceName() const
{
    if (!mDeviceOverride.empty())
    {
        return mDeviceOverride;
    }
    const SControllerInfo& info = GetCurrentControllerInfo();
    return info.mDeviceNames.empty() ? std::string() : info.mDeviceNames.front();
}

std::string OutputMidiManager::GetControllerAltDeviceName() const
{
    if (!mAltDeviceOverride.empty())
    {
        return mAltDeviceOverride;
    }
    const SControllerInfo& info = GetCurrentControllerInfo();
    return info.mAltDeviceNames.empty() ? std::string() : info.mAltDeviceNames.front();
}

void OutputMidiManager::SetDeviceNameOverrides(std::string first, std::string second)
{
    mDeviceOverride = std::move(first);
    mAltDeviceOverride = std::move(second);
}

int32_t OutputMidiManager::LockControllerPort()
{
    const int32_t state = (mPort != nullptr && mPort->LockPort()) ? 2 : 0;
    if (mLockStateHandler)
    {
        mLockStateHandler(state);
    }
    return state;
}

void OutputMidiManager::RelockWhenControllerSpeaks()
{
    if (mPort != nullptr && mPort->CanSpeak() == 1)
    {
        LockControllerPort();
    }
}

} // namespace Quorvel::WrapperLib
