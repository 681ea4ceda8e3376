#include "basictools/params/AudioSampleRecord.h"

#include <algorithm>
#include <cstring>

namespace Quorvel::WrapperLib
{

std::vector<uint8_t> SerializeAudioSampleRecord(const std::string& path, int32_t a, int32_t b)
{
    std::vector<uint8_t> bytes(256 + 12, 0);
    const size_t length = std::min<size_t>(path.size(), 255);
    std::memcpy(bytes.data(), path.data(), length);
    const auto put = [&bytes](size_t offset, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
        {
            bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put(256, static_cast<uint32_t>(length));
    put(260, static_cast<uint32_t>(a));
    put(264, static_cast<uint32_t>(b));
    return bytes;
}

} // namespace Quorvel::WrapperLib
