#pragma once

// The engine's errors met on the audio thread. The logger formats into strings and takes its lock, which the audio
// thread must never do: there an error is kept in a fixed ring of records (no allocation, no lock), and the next
// engine call from another thread (set-up, parameter names, destruction) writes the kept records to the log.
// When the ring is full the newest error is dropped and counted.

#include <cstdint>

namespace Quorvel::dsp::AudioThreadLog
{

inline constexpr uint32_t kCapacity = 64;
inline constexpr uint32_t kDetailLength = 96;

// Keeps one error: `text` followed by up to two numbers, each followed by its own text (texts must be string
// literals, they are kept by address); `detail` (may be null) is copied, cut to kDetailLength - 1 bytes.
// Lock-free and allocation-free; any thread.
void Record(const char* category, const char* text, int64_t first, const char* afterFirst = "", int64_t second = 0,
            const char* afterSecond = nullptr, const char* detail = nullptr) noexcept;
void Record(const char* category, const char* text, const char* detail) noexcept;

// Writes the kept errors to the engine's log (category, level error) in the order they were kept and frees their
// records. Not on the audio thread.
void Flush() noexcept;

// Errors kept and not yet written, and errors dropped because the ring was full (tests).
uint32_t GetPendingCount() noexcept;
uint32_t GetDroppedCount() noexcept;

} // namespace Quorvel::dsp::AudioThreadLog
