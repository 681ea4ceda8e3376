#include "tessaroprocessor/platform/VectorOps.h"

#include "basictools/RealFFTSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace Quorvel::dsp::platform;

namespace
{

bool IsAligned(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer) % kVectorAlignment == 0;
}

template <typename T>
void CheckAlignedAllocation(size_t count)
{
    T* memory = AlignedAlloc<T>(count);
    ASSERT_NE(memory, nullptr) << count;
    EXPECT_TRUE(IsAligned(memory)) << count;
    // Every element is usable (the sanitizer build checks the bounds).
    for (size_t i = 0; i < count; ++i)
        memory[i] = static_cast<T>(i);
    EXPECT_EQ(memory[count - 1], static_cast<T>(count - 1));
    AlignedFree(memory);
}

} // namespace

TEST(VectorOpsAllocation, EveryCountIsAlignedAndUsable)
{
    for (size_t count : {size_t{1}, size_t{3}, size_t{15}, size_t{17}, size_t{1000}, size_t{32772}})
    {
        CheckAlignedAllocation<float>(count);
        CheckAlignedAllocation<uint8_t>(count);
        CheckAlignedAllocation<double>(count);
    }
}

TEST(VectorOpsAllocation, ZeroAndOverflowingCountsGiveNull)
{
    EXPECT_EQ(AlignedAlloc<float>(0), nullptr);
    EXPECT_EQ(AlignedAlloc<float>(std::numeric_limits<size_t>::max() / 2), nullptr);
    EXPECT_EQ(AlignedAlloc<uint8_t>(std::numeric_limits<size_t>::max()), nullptr);
    EXPECT_EQ(AlignedAllocBytes(0), nullptr);
    EXPECT_EQ(AlignedAllocZeroed<float>(0), nullptr);
    AlignedFree(nullptr);
}

TEST(VectorOpsAllocation, ZeroedStorageAndOwnedArrays)
{
    // Dirty the heap first so that zeroing is not the allocator's luck.
    float* dirty = AlignedAlloc<float>(4096);
    ASSERT_NE(dirty, nullptr);
    VectorSet(dirty, 7.5f, 4096);
    AlignedFree(dirty);

    float* zeroed = AlignedAllocZeroed<float>(4096);
    ASSERT_NE(zeroed, nullptr);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(zeroed[i], 0.0f) << i;
    AlignedFree(zeroed);

    AlignedArray<float> array = MakeAlignedArray<float>(32772);
    ASSERT_NE(array.get(), nullptr);
    EXPECT_TRUE(IsAligned(array.get()));
    EXPECT_EQ(array[0], 0.0f);
    EXPECT_EQ(array[32771], 0.0f);
    EXPECT_EQ(MakeAlignedArray<float>(0).get(), nullptr);
}

TEST(VectorOpsAllocation, AllocatorKeepsVectorStorageAligned)
{
    std::vector<float, AlignedAllocator<float>> values;
    for (int i = 0; i < 1000; ++i)
    {
        values.push_back(static_cast<float>(i));
        ASSERT_TRUE(IsAligned(values.data())) << values.size();
    }
    values.resize(37);
    values.shrink_to_fit();
    EXPECT_TRUE(IsAligned(values.data()));
    EXPECT_EQ(values[36], 36.0f);

    std::vector<double, AlignedAllocator<double>> doubles(5, 1.5);
    EXPECT_TRUE(IsAligned(doubles.data()));
    EXPECT_THROW(doubles.reserve(std::numeric_limits<size_t>::max() / 4), std::exception);
}

TEST(VectorOps, ZeroSetAndCopyTouchExactlyTheirRange)
{
    float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VectorZero(data + 1, 3);
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float>{1, 0, 0, 0, 5, 6, 7, 8}));
    VectorSet(data + 4, -2.5f, 2);
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float>{1, 0, 0, 0, -2.5f, -2.5f, 7, 8}));
    const float source[3] = {9, 10, 11};
    VectorCopy(data + 5, source, 3);
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float>{1, 0, 0, 0, -2.5f, 9, 10, 11}));
    // Overlapping ranges move like memmove.
    VectorCopy(data + 1, data, 7);
    EXPECT_EQ(std::vector<float>(data, data + 8), (std::vector<float>{1, 1, 0, 0, 0, -2.5f, 9, 10}));
    // Empty ranges are allowed with any pointer.
    VectorZero<float>(nullptr, 0);
    VectorCopy<float>(nullptr, nullptr, 0);
}

TEST(VectorOps, MultiplyComplexTable)
{
    struct SCase
    {
        float aRe, aIm, bRe, bIm, re, im;
    };
    const SCase cases[] = {
        {1, 2, 3, 4, -5, 10},        {0, 1, 0, 1, -1, 0}, {2, 0, 0, -3, 0, -6},
        {-1.5f, 0.5f, 2, 2, -4, -2}, {5, 7, 0, 0, 0, 0},
    };
    std::vector<float> data;
    std::vector<float> factors;
    for (const SCase& c : cases)
    {
        data.insert(data.end(), {c.aRe, c.aIm});
        factors.insert(factors.end(), {c.bRe, c.bIm});
    }
    data.insert(data.end(), {42.0f, 43.0f}); // beyond the count: untouched
    VectorMultiplyComplex(data.data(), factors.data(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        EXPECT_FLOAT_EQ(data[2 * k], cases[k].re) << k;
        EXPECT_FLOAT_EQ(data[2 * k + 1], cases[k].im) << k;
    }
    EXPECT_EQ(data[2 * std::size(cases)], 42.0f);
    EXPECT_EQ(data[2 * std::size(cases) + 1], 43.0f);
}

// The FFT convolution the engine's band limiting does: forward transform in
// place into the packed layout, multiply by a kernel's spectrum, inverse in
// place. The result must be the circular convolution of signal and kernel.
TEST(VectorOps, PackedSpectrumProductIsCircularConvolution)
{
    constexpr size_t kLength = 64;
    RealFFTSetup setup(kLength);
    const size_t spectrumSize = setup.GetSpectrumSize();

    AlignedArray<float> signal = MakeAlignedArray<float>(spectrumSize);
    AlignedArray<float> kernel = MakeAlignedArray<float>(spectrumSize);
    AlignedArray<float> kernelSpectrum = MakeAlignedArray<float>(spectrumSize);
    std::vector<float> x(kLength);
    std::vector<float> h(kLength, 0.0f);
    for (size_t n = 0; n < kLength; ++n)
        x[n] = std::sin(0.3f * static_cast<float>(n)) + 0.25f * static_cast<float>(n % 5);
    h[0] = 0.5f;
    h[1] = 0.25f;
    h[kLength - 1] = 0.25f;
    h[7] = -0.125f;
    VectorCopy(signal.get(), x.data(), kLength);
    VectorCopy(kernel.get(), h.data(), kLength);

    setup.Forward(kernel.get(), kernelSpectrum.get());
    setup.ForwardInPlace(signal.get());
    VectorMultiplyComplex(signal.get(), kernelSpectrum.get(), kLength / 2 + 1);
    setup.InverseInPlace(signal.get());

    for (size_t j = 0; j < kLength; ++j)
    {
        double expected = 0.0;
        for (size_t m = 0; m < kLength; ++m)
            expected += static_cast<double>(h[m]) * x[(j + kLength - m) % kLength];
        EXPECT_NEAR(signal[j], expected, 1e-5) << j;
    }
}
