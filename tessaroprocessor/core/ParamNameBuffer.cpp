#include "tessaroprocessor/core/ParamNameBuffer.h"

#include <algorithm>
#include <cstring>

namespace Quorvel::dsp
{

ParamNameBuffer::ParamNameBuffer(char* text, size_t capacity) noexcept
    : mCapacity(text != nullptr ? capacity : 0), mText(text)
{
    if (mCapacity > 0)
    {
        mText[0] = '\0';
    }
}

void ParamNameBuffer::Append(std::string_view text) noexcept
{
    mRequestedLength += text.size();
    if (mCapacity == 0)
    {
        return;
    }
    const size_t room = mCapacity - 1 - mLength;
    const size_t count = std::min(room, text.size());
    if (count > 0)
    {
        std::memcpy(mText + mLength, text.data(), count);
        mLength += count;
    }
    mText[mLength] = '\0';
}

void ParamNameBuffer::Clear() noexcept
{
    mLength = 0;
    mRequestedLength = 0;
    if (mCapacity > 0)
    {
        mText[0] = '\0';
    }
}

} // namespace Quorvel::dsp
