#pragma once

// The data value of a sample parameter, as the parameter model writes it and presets carry it.

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// The bytes of an audio-sample record: the path in a 256-byte field (at most 255 characters, zero-terminated), the
// stored path length and the two integers, each 32-bit little-endian.
std::vector<uint8_t> SerializeAudioSampleRecord(const std::string& path, int32_t a, int32_t b);

} // namespace Quorvel::WrapperLib
