#pragma once

#include <cstddef>
#include <string_view>

namespace Quorvel::dsp
{

// The bounded text a module writes a parameter name into. The characters belong to the caller; the buffer never
// allocates. Every append copies what still fits (keeping the text zero-terminated) and counts the full length, so
// after the name is complete GetRequestedLength tells how long it would have been and IsTruncated whether it was cut.
class ParamNameBuffer
{
public:
    // `capacity` counts the terminating zero; a capacity of 0 stores nothing and only counts.
    ParamNameBuffer(char* text, size_t capacity) noexcept;

    ParamNameBuffer(const ParamNameBuffer&) = delete;
    ParamNameBuffer& operator=(const ParamNameBuffer&) = delete;

    void Append(std::string_view text) noexcept;
    // Empties the text and the requested length.
    void Clear() noexcept;

    size_t GetCapacity() const noexcept { return mCapacity; }
    const char* GetText() const noexcept { return mCapacity > 0 ? mText : ""; }
    std::string_view GetView() const noexcept { return std::string_view(GetText(), mLength); }
    size_t GetLength() const noexcept { return mLength; }
    size_t GetRequestedLength() const noexcept { return mRequestedLength; }
    bool IsTruncated() const noexcept { return mRequestedLength > mLength; }

private:
    size_t mCapacity = 0;
    char* mText = nullptr;
    size_t mLength = 0;
    size_t mRequestedLength = 0;
};

// A name buffer with its own storage of N bytes (terminator included).
template <size_t N>
class FixedParamNameBuffer : public ParamNameBuffer
{
public:
    FixedParamNameBuffer() noexcept : ParamNameBuffer(mStorage, N) {}

private:
    char mStorage[N] = {};
};

// Appends the module-name prefix of a parameter name: the name followed by "_", nothing when the name is empty.
inline void AppendModulePrefix(ParamNameBuffer& name, std::string_view moduleName) noexcept
{
    if (!moduleName.empty())
    {
        name.Append(moduleName);
        name.Append("_");
    }
}

} // namespace Quorvel::dsp
