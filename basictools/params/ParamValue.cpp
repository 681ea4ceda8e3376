#include "basictools/params/ParamValue.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <cstring>
#include <utility>

namespace Quorvel::WrapperLib
{

namespace
{
void LogGetFloatOnData()
{
    QLOG_ERROR("internal", "GetFloat called on a ParamValue containing data.");
}
} // namespace

ParamValue::ParamValue(const ParamValue& other) : ParamValue()
{
    *this = other;
}

ParamValue::ParamValue(ParamValue&& other) noexcept : ParamValue()
{
    TakeOver(other);
}

ParamValue& ParamValue::operator=(const ParamValue& other)
{
    if (this == &other)
    {
        return *this;
    }
    if (other.mType == eFloat)
    {
        SetFloat(other.mPayload.mFloat);
    }
    else
    {
        SetData(other.GetBytes(), other.GetSize());
    }
    return *this;
}

ParamValue& ParamValue::operator=(ParamValue&& other) noexcept
{
    if (this != &other)
    {
        TakeOver(other);
    }
    return *this;
}

void ParamValue::TakeOver(ParamValue& other) noexcept
{
    FreeHeap();
    mType = other.mType;
    mSize = other.mSize;
    std::memcpy(&mPayload, &other.mPayload, sizeof(mPayload));
    other.mType = eFloat;
    other.mSize = 4;
    std::memset(&other.mPayload, 0, sizeof(other.mPayload));
}

void ParamValue::FreeHeap() noexcept
{
    if (mType == eHeapData)
    {
        delete[] mPayload.mHeap.mData;
        mPayload.mHeap.mData = nullptr;
        mPayload.mHeap.mCapacity = 0;
    }
}

void ParamValue::SetFloat(float value) noexcept
{
    FreeHeap();
    std::memset(&mPayload, 0, sizeof(mPayload));
    mPayload.mFloat = value;
    mType = eFloat;
    mSize = 4;
}

void ParamValue::SetData(const void* data, size_t size)
{
    if (size <= kInlineCapacity)
    {
        // The source may point into our own heap block: copy before freeing it.
        uint8_t bytes[kInlineCapacity] = {};
        if (data != nullptr && size > 0)
        {
            std::memcpy(bytes, data, size);
        }
        FreeHeap();
        std::memcpy(mPayload.mBytes, bytes, kInlineCapacity);
        mType = eInlineData;
    }
    else if (mType != eHeapData)
    {
        auto* block = new uint8_t[size];
        if (data != nullptr)
        {
            std::memcpy(block, data, size);
        }
        else
        {
            std::memset(block, 0, size);
        }
        mPayload.mHeap.mData = block;
        mPayload.mHeap.mCapacity = size;
        mType = eHeapData;
    }
    else
    {
        const uint64_t capacity = mPayload.mHeap.mCapacity;
        if (capacity < size || capacity > 2 * static_cast<uint64_t>(size))
        {
            auto* block = new uint8_t[size]();
            if (data != nullptr)
            {
                // The source may lie inside the old block: copy before it is freed.
                std::memcpy(block, data, size);
            }
            delete[] mPayload.mHeap.mData;
            mPayload.mHeap.mData = block;
            mPayload.mHeap.mCapacity = size;
        }
        else if (data != nullptr)
        {
            std::memmove(mPayload.mHeap.mData, data, size);
        }
        else
        {
            std::memset(mPayload.mHeap.mData, 0, size);
        }
    }
    mSize = size;
}

float ParamValue::GetFloat() const
{
    if (mType != eFloat)
    {
        LogGetFloatOnData();
        return 0.0f;
    }
    return mPayload.mFloat;
}

float ParamValue::GetFloat(const ParamValue* value)
{
    if (value == nullptr)
    {
        LogGetFloatOnData();
        return 0.0f;
    }
    return value->GetFloat();
}

const uint8_t* ParamValue::GetBytes() const noexcept
{
    return mType == eHeapData ? mPayload.mHeap.mData : mPayload.mBytes;
}

uint8_t* ParamValue::GetBytes() noexcept
{
    return mType == eHeapData ? mPayload.mHeap.mData : mPayload.mBytes;
}

bool ParamValue::operator==(const ParamValue& other) const noexcept
{
    const bool data = IsData();
    if (data != other.IsData())
    {
        return false;
    }
    if (!data)
    {
        return mPayload.mFloat == other.mPayload.mFloat;
    }
    return mSize == other.mSize && (mSize == 0 || std::memcmp(GetBytes(), other.GetBytes(), GetSize()) == 0);
}

std::string ParamValue::ToString(bool stopAtZero) const
{
    const auto* bytes = reinterpret_cast<const char*>(GetBytes());
    size_t size = GetSize();
    if (stopAtZero)
    {
        const void* zero = size > 0 ? std::memchr(bytes, 0, size) : nullptr;
        if (zero != nullptr)
        {
            size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
        }
    }
    return std::string(bytes, size);
}

void ItemList::Append(const ItemList& other)
{
    if (!mAutomaticValues || !other.mAutomaticValues)
    {
        QUORVEL_THROW("Can't use item_list with processor_value attributes when it's not the only node.");
    }
    if (&other == this)
    {
        const ItemList copy = other;
        Append(copy);
        return;
    }
    const auto offset = static_cast<int32_t>(mValues.size());
    mNames.insert(mNames.end(), other.mNames.begin(), other.mNames.end());
    mValues.reserve(mValues.size() + other.mValues.size());
    for (const int32_t value : other.mValues)
    {
        mValues.push_back(value + offset);
    }
}

const ItemList& ItemList::Empty()
{
    static const ItemList empty;
    return empty;
}

} // namespace Quorvel::WrapperLib
