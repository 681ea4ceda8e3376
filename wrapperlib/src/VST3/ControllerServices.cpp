#include "wrapperlib/src/VST3/ControllerServices.h"

#include "wrapperlib/src/VST3/Vst2Abi.h"

#include "wrapperlib/src/VST3/NksKit.h"

#include <cstring>
#include <iostream>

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

void NKSHostNotifier::SetVst3HostObject(Steinberg::FUnknown* host)
{
    mVst3HostRef.reset();
    mVst3Host = nullptr;
    if (host == nullptr)
    {
        return;
    }
    void* answer = nullptr;
    if (host->queryInterface(nks::INKSHost::iid, &answer) == Steinberg::kResultOk && answer != nullptr)
    {
        mVst3Host = static_cast<nks::INKSHost*>(answer);
        mVst3HostRef.reset(answer, [](void* iface) { static_cast<nks::INKSHost*>(iface)->release(); });
    }
}

Steinberg::FUnknown* NKSHostNotifier::GetVst3HostObject() const
{
    return mVst3Host;
}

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

namespace
{

template <typename T>
void WriteValue(void* pointer, T value)
{
    std::memcpy(pointer, &value, sizeof(T));
}

// The property record of family 0x4E69: a 64-bit size and whether the host may set the item.
void WritePropertyRecord(void* pointer, int64_t size, bool settable)
{
    if (pointer == nullptr)
    {
        return;
    }
    auto* bytes = static_cast<uint8_t*>(pointer);
    WriteValue<int64_t>(bytes, size);
    WriteValue<bool>(bytes + sizeof(int64_t), settable);
}

} // namespace

intptr_t NKSHostNotifier::HandleVendorSpecific(int32_t request, intptr_t argument, void* pointer)
{
    const uint32_t family = static_cast<uint32_t>(request) >> 16;
    const uint32_t item = static_cast<uint32_t>(request) & 0xFFFFu;
    switch (family)
    {
    case 0x4E49: // get
        if (pointer == nullptr)
        {
            return 0;
        }
        switch (item)
        {
        case 12:
            WriteValue<int32_t>(pointer, 3);
            return 1;
        case 13:
            WriteValue<int32_t>(pointer, 0);
            return 1;
        case 28:
            WriteValue<uint8_t>(pointer, 1);
            return 1;
        case 32:
            WriteValue<int64_t>(pointer, 2);
            return 1;
        default:
            return 0;
        }
    case 0x4E69: // describe
        switch (item)
        {
        case 12:
            WritePropertyRecord(pointer, 4, false);
            return 1;
        case 13:
            WritePropertyRecord(pointer, 4, true);
            return 1;
        case 22:
        case 28:
            WritePropertyRecord(pointer, 1, false);
            return 1;
        case 32:
            WritePropertyRecord(pointer, 8, true);
            return 1;
        default:
            return 0;
        }
    case 0x6E69: // set
        if (pointer == nullptr)
        {
            return 0;
        }
        if (item == 13 && argument == 4)
        {
            int32_t mode = 0;
            std::memcpy(&mode, pointer, sizeof(mode));
            const char* name = mode == 2 ? "compact" : mode == 1 ? "big" : "not embedded";
            std::cout << "Set the plugin to " << name << " view" << std::endl;
            mViewModeSet = true;
            return 1;
        }
        if (item == 32 && argument == 8)
        {
            uint64_t version = 0;
            std::memcpy(&version, pointer, sizeof(version));
            std::cout << "Current host version is: " << version << std::endl;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

bool NKSHostNotifier::SendKeyColor(uint8_t key, uint8_t colour)
{
    const uint8_t bytes[2] = {key, colour};
    return SendVendorSpecific(20, bytes, 2);
}

bool NKSHostNotifier::SendKeyState(uint8_t key, uint8_t state)
{
    const uint8_t bytes[2] = {key, state};
    return SendVendorSpecific(19, bytes, 2);
}

bool NKSHostNotifier::SendByteMessage(uint8_t value)
{
    return SendVendorSpecific(22, &value, 1);
}

bool NKSHostNotifier::SendVendorSpecific(int32_t lowSelector, const uint8_t* data, int32_t size)
{
    const auto selector = static_cast<int32_t>(kSendFamily | (static_cast<uint32_t>(lowSelector) & 0xFFFFu));
    if (mVst3Host != nullptr)
    {
        return mVst3Host->sendMessage(selector, size, data) != 0;
    }
    if (mHostCallback == nullptr || mEffect == nullptr || (mEffect->flags & Vst2::effFlagsHasEditor) == 0)
    {
        return false;
    }
    char query[] = "NIMKPIVendorSpecificCallbacks";
    if (mHostCallback(mEffect, Vst2::audioMasterCanDo, 0, 0, query, 0.0f) <= 0)
    {
        return false;
    }
    constexpr int32_t kVendorSpecificOpcode = 35;
    return mHostCallback(mEffect, kVendorSpecificOpcode, selector, size, const_cast<uint8_t*>(data), 0.0f) == 1;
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
