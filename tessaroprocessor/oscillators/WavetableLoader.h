#pragma once

#include "basictools/RealFFTSetup.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Quorvel::dsp
{

// Samples of one wavetable cycle.
inline constexpr uint32_t kWavetableCycleLength = 2048;
// Band-limited versions kept of every cycle: level 0 as read, level l low-passed to 0.49 / 2^l cycles per sample.
inline constexpr uint32_t kWavetableMipLevels = 9;
inline constexpr uint32_t kWavetableMaxFrames = 256;
// Frames of the built-in table (sine, triangle, falling ramp, square).
inline constexpr uint32_t kWavetableDefaultFrames = 4;
// Floats of a frame's band-limiting work area: the largest FFT size plus four.
inline constexpr uint32_t kWavetableScratchSize = 32772;

// Owned, zero-filled aligned float storage with its element count; moved, never copied.
class AlignedFloatBuffer
{
public:
    AlignedFloatBuffer() = default;
    // Allocates and zero-fills `count` floats (nothing for 0); throws std::bad_alloc.
    explicit AlignedFloatBuffer(size_t count) : mData(platform::MakeAlignedArray<float>(count)), mCount(count) {}
    AlignedFloatBuffer(AlignedFloatBuffer&& other) noexcept : mData(std::move(other.mData)), mCount(other.mCount)
    {
        other.mCount = 0;
    }
    AlignedFloatBuffer& operator=(AlignedFloatBuffer&& other) noexcept
    {
        mData = std::move(other.mData);
        mCount = other.mCount;
        other.mCount = 0;
        return *this;
    }

    float* data() noexcept { return mData.get(); }
    const float* data() const noexcept { return mData.get(); }
    size_t size() const noexcept { return mCount; }

private:
    platform::AlignedArray<float> mData;
    size_t mCount = 0;
};

// One frame of a wavetable: its nine mip levels of one cycle, level after level (level l starts 2048 x l floats
// after level 0), and the work area its band limiting uses.
struct WavetableFrame
{
    WavetableFrame() : scratch(kWavetableScratchSize) {}

    float* Level(uint32_t level) noexcept { return levels.data() + static_cast<size_t>(level) * kWavetableCycleLength; }
    const float* Level(uint32_t level) const noexcept
    {
        return levels.data() + static_cast<size_t>(level) * kWavetableCycleLength;
    }

    AlignedFloatBuffer scratch;
    alignas(16) std::array<float, kWavetableMipLevels * kWavetableCycleLength> levels{};
};

using WavetableFrames = std::vector<WavetableFrame>;

// One real FFT set-up per filtered mip level, sized for that level's kernel. Each band-limiting thread has its own.
struct MipFFTContext
{
    MipFFTContext();
    std::array<RealFFTSetup, kWavetableMipLevels - 1> setups;
};

// Reads wavetable files into band-limited frames on a thread of its own ("WavetableLoader").
//
// Hand-shake with the owner (the only synchronisation): the owner writes `path` and touches `frames` only while
// `loadRequest` is 0, then sets `loadRequest` to 1. Within about 10 ms the loader thread runs LoadFile and sets
// `loadRequest` back to 0; the owner may then swap `frames` with the vector its oscillator plays (no copy) and sets
// `freeRequest` when the vector it gave back holds frames, so that the old table is freed on the loader thread.
// An empty path, or a file that gives no whole 2048-sample cycle, loads the built-in four-frame table.
class WavetableLoader
{
public:
    // Path bytes the owner may assign without allocating.
    static constexpr size_t kPathCapacity = 256;
    // Mip levels 1-8: half-kernel length L (the kernel has 2L - 1 taps, centred on K = L - 1).
    static constexpr std::array<uint32_t, kWavetableMipLevels - 1> kHalfKernelLengths = {51,  96,   186,  326,
                                                                                         601, 1251, 3001, 5001};

    WavetableLoader();
    // Ends and joins the loader thread (a load in progress is finished first).
    ~WavetableLoader();

    WavetableLoader(const WavetableLoader&) = delete;
    WavetableLoader& operator=(const WavetableLoader&) = delete;

    // Loads the table named by `path` into `frames` (the built-in table when it is empty or unusable).
    void LoadFile();
    // Reads whole 2048-sample cycles (at most 256; mono, or the left channel) of the file at `path`. False when the
    // file does not open or holds no whole cycle.
    bool ReadFile(std::vector<float>& samples, size_t& frameCount);
    // Makes `frames` hold `count` frames band-limited from `cycles` (count x 2048 floats). The work is split into up
    // to four portions, three on task threads and the last on the calling thread.
    void ComputeMipMaps(const float* cycles, size_t count);
    // Fills the nine levels of `frame` from one cycle.
    static void ComputeFrameMipMaps(WavetableFrame& frame, const float* cycle, MipFFTContext& context);
    // One filtered level: the cycle convolved, as a periodic signal and with zero phase, with the kernel whose
    // spectrum (FFT size fftSize) is `kernelSpectrum` and whose centre is tap K.
    static void BandLimitLevel(const float* cycle, uint32_t cycleLength, const float* kernelSpectrum, uint32_t fftSize,
                               float* output, float* work, uint32_t K, RealFFTSetup& setup);

    // A range [begin, end) of frames; empty when begin == end.
    struct SPortion
    {
        size_t begin = 0;
        size_t end = 0;
    };
    // How ComputeMipMaps splits `count` frames: portions 0-2 run as tasks, portion 3 on the calling thread.
    static std::array<SPortion, 4> PlanPortions(size_t count);

    // The built-in table: 4 cycles of 2048 samples, frame after frame.
    static const float* DefaultTable();
    // Half-kernel of mip level `level` (1-8): the centre tap first, then taps 1, 2, ... of one side.
    static std::span<const float> HalfKernel(uint32_t level);
    // FFT size used to band-limit mip level `level` (1-8).
    static uint32_t KernelFftSize(uint32_t level);

    std::string path;
    WavetableFrames frames;
    std::atomic<int32_t> loadRequest{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> freeRequest{false};

private:
    void ThreadLoop();
    void LoadDefaultTable();

    std::thread mThread;
};

} // namespace Quorvel::dsp
