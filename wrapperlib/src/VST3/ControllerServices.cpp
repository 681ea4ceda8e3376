#include "wrapperlib/src/VST3/ControllerServices.h"

#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <cstring>

namespace Quorvel::WrapperLib
{

// --- StandaloneHostNotifier -----------------------------------------------------------------------------------------

void StandaloneHostNotifier::StoreData(int32_t code, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    mStored[code] = (bytes != nullptr && size > 0) ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

const std::vector<uint8_t>* StandaloneHostNotifier::FindStored(int32_t code) const
{
    const auto it = mStored.find(code);
    return it != mStored.end() ? &it->second : nullptr;
}

void StandaloneHostNotifier::SendOrStore(int32_t code, const void* data, size_t size)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(code, data, size);
        return;
    }
    StoreData(code, data, size);
}

void StandaloneHostNotifier::SendText(int32_t code, const std::string& text, bool keepWithZero)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(code, text.c_str(), 0);
        return;
    }
    if (text.empty())
    {
        StoreData(code, nullptr, 0);
    }
    else if (keepWithZero)
    {
        StoreData(code, text.c_str(), text.size() + 1);
    }
}

void StandaloneHostNotifier::NotifyReset()
{
    SendOrStore(0, nullptr, 0);
}
void StandaloneHostNotifier::NotifyText(const std::string& text)
{
    SendText(1, text, false);
}
void StandaloneHostNotifier::NotifyCode2Text(const std::string& text)
{
    SendText(2, text, false);
}
void StandaloneHostNotifier::NotifyByte4(uint8_t value)
{
    SendOrStore(4, &value, 1);
}
void StandaloneHostNotifier::NotifyCode5Text(const std::string& text)
{
    SendText(5, text, true);
}
void StandaloneHostNotifier::NotifyCode6Text(const std::string& text)
{
    SendText(6, text, true);
}
void StandaloneHostNotifier::NotifyCode7()
{
    SendOrStore(7, nullptr, 0);
}
void StandaloneHostNotifier::NotifyTwoBytes(uint8_t first, uint8_t second)
{
    const uint8_t bytes[2] = {first, second};
    SendOrStore(8, bytes, 2);
}
void StandaloneHostNotifier::NotifyBlock(const void* data, size_t size)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(3, data, size);
    }
}
void StandaloneHostNotifier::NotifyFloat(float value)
{
    SendOrStore(9, &value, sizeof(value));
}
void StandaloneHostNotifier::NotifyInt(int32_t value)
{
    SendOrStore(10, &value, sizeof(value));
}
void StandaloneHostNotifier::NotifyByte12(uint8_t value)
{
    SendOrStore(12, &value, 1);
}
void StandaloneHostNotifier::NotifyPointer(void* pointer)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(11, pointer, sizeof(void*));
    }
}
void StandaloneHostNotifier::NotifyByte14(uint8_t value)
{
    SendOrStore(14, &value, 1);
}
void StandaloneHostNotifier::NotifyRecords(size_t count, const void* first)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(13, first, count * kRecordSize);
        return;
    }
    mRecords.clear();
    const auto* bytes = static_cast<const uint8_t*>(first);
    for (size_t i = 0; bytes != nullptr && i < count; ++i)
    {
        mRecords.emplace_back(bytes + i * kRecordSize, bytes + (i + 1) * kRecordSize);
    }
}
void StandaloneHostNotifier::NotifyInts(size_t count, const int32_t* first)
{
    if (mListener != nullptr)
    {
        mListener->OnHostNotification(16, first, count * sizeof(int32_t));
        return;
    }
    mInts.assign(first, first == nullptr ? first : first + count);
}

// --- NKSHostNotifier ------------------------------------------------------------------------------------------------

bool NKSHostNotifier::IsNKSHostDetected() const
{
    if (mVst3Host != nullptr)
    {
        return true;
    }
    if (mEffect == nullptr || mHostCallback == nullptr)
    {
        return false;
    }
    char query[] = "NIMKPIVendorSpecificCallbacks";
    return mHostCallback(mEffect, Vst2::audioMasterCanDo, 0, 0, query, 0.0f) > 0;
}

intptr_t NKSHostNotifier::HandleVendorSpecific(int32_t request, intptr_t /*argument*/, void* /*pointer*/)
{
    const uint32_t selector = static_cast<uint32_t>(request) >> 16;
    if (selector != 0x4E49 && selector != 0x6E69 && selector != 0x4E69)
    {
        return 0;
    }
    // The NKS requests are answered by the NKS library; none is known yet.
    return 0;
}

// --- PerformanceManagerImpl -----------------------------------------------------------------------------------------

void PerformanceManagerImpl::RecordValue(const char* label, const char* unit, float value)
{
    const std::lock_guard lock(mMutex);
    mValues[label != nullptr ? label : ""] = {value, unit != nullptr ? unit : ""};
}

bool PerformanceManagerImpl::FindValue(const std::string& label, float& value, std::string& unit) const
{
    const std::lock_guard lock(mMutex);
    const auto it = mValues.find(label);
    if (it == mValues.end())
    {
        return false;
    }
    value = it->second.first;
    unit = it->second.second;
    return true;
}

} // namespace Quorvel::WrapperLib
