#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// A parameter value: one float, or a block of bytes (data parameters). Data of up to 16 bytes lives inline; larger
// data lives in an owned heap block that is reused while it is neither too small nor more than twice the size needed.
class ParamValue
{
public:
    enum Type : int32_t
    {
        eFloat = 1,
        eHeapData = 2,
        eInlineData = 3,
    };
    static constexpr size_t kInlineCapacity = 16;

    // The float 0.0 (size 4).
    ParamValue() noexcept { mPayload.mFloat = 0.0f; }
    explicit ParamValue(float value) noexcept { mPayload.mFloat = value; }
    // A data value holding a copy of the bytes (zeros for a null source).
    ParamValue(const void* data, size_t size) : ParamValue() { SetData(data, size); }
    ParamValue(const ParamValue& other);
    // Takes the other value over; the other is left as the float 0.0.
    ParamValue(ParamValue&& other) noexcept;
    ParamValue& operator=(const ParamValue& other);
    ParamValue& operator=(ParamValue&& other) noexcept;
    ~ParamValue() { FreeHeap(); }

    // Frees a heap block, stores the float (size 4).
    void SetFloat(float value) noexcept;
    // Stores `size` bytes copied from `data` (zeros when null).
    void SetData(const void* data, size_t size);

    // The float; for a data value logs "GetFloat called on a ParamValue containing data." (category "internal") and
    // gives 0.
    float GetFloat() const;
    // The same through a pointer that may be null (a null pointer logs and gives 0 as well).
    static float GetFloat(const ParamValue* value);

    Type GetType() const noexcept { return mType; }
    bool IsData() const noexcept { return mType != eFloat; }
    // Number of meaningful bytes (4 for a float).
    size_t GetSize() const noexcept { return static_cast<size_t>(mSize); }
    // Capacity of the heap block (0 when none).
    size_t GetCapacity() const noexcept
    {
        return mType == eHeapData ? static_cast<size_t>(mPayload.mHeap.mCapacity) : 0;
    }
    // The value's bytes: the heap block, the inline bytes or the float's four bytes.
    const uint8_t* GetBytes() const noexcept;
    uint8_t* GetBytes() noexcept;

    // A float and a data value are unequal; floats compare by value; data by size and bytes.
    bool operator==(const ParamValue& other) const noexcept;
    bool operator!=(const ParamValue& other) const noexcept { return !(*this == other); }
    bool EqualsFloat(float value) const noexcept { return mType == eFloat && mPayload.mFloat == value; }
    bool DiffersFromFloat(float value) const noexcept { return mType != eFloat || mPayload.mFloat != value; }

    // The value's bytes as a string, cut at the first zero byte when `stopAtZero`.
    std::string ToString(bool stopAtZero) const;

private:
    void FreeHeap() noexcept;
    void TakeOver(ParamValue& other) noexcept;

    Type mType = eFloat;
    union UPayload
    {
        float mFloat;
        struct
        {
            uint8_t* mData;
            uint64_t mCapacity;
        } mHeap;
        uint8_t mBytes[kInlineCapacity];
    } mPayload{};
    uint64_t mSize = 4;
};

// The named values of a discrete parameter. Owned by the instrument's ParameterDescriptors; shared by pointer.
struct ItemList
{
    std::vector<std::string> mNames;
    std::vector<int32_t> mValues;
    // True while no item gave an explicit engine value.
    bool mAutomaticValues = true;

    size_t GetCount() const { return mNames.size(); }
    // Appends the other list's names, and its values shifted by the number of values this list had. Both lists must
    // have automatic values, else throws CException
    // "Can't use item_list with processor_value attributes when it's not the only node.".
    void Append(const ItemList& other);

    // A shared empty list, for parameters without items.
    static const ItemList& Empty();
};

} // namespace Quorvel::WrapperLib
