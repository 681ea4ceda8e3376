#include "basictools/RealFFTSetup.h"

#include "basictools/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

using Quorvel::CException;

namespace
{

constexpr double kPi = 3.14159265358979323846;

std::vector<float> RandomSignal(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> signal(length);
    for (float& sample : signal)
        sample = distribution(generator);
    return signal;
}

// Direct DFT in double precision, packed as re0, im0, re1, im1, ..., re(N/2), im(N/2).
std::vector<double> ReferenceSpectrum(const std::vector<float>& signal)
{
    const size_t n = signal.size();
    std::vector<double> packed(n + 2);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;
        for (size_t t = 0; t < n; ++t)
            sum += static_cast<double>(signal[t]) *
                   std::polar(1.0, -2.0 * kPi * static_cast<double>(k * t % n) / static_cast<double>(n));
        packed[2 * k] = sum.real();
        packed[2 * k + 1] = sum.imag();
    }
    return packed;
}

} // namespace

TEST(RealFFTSetup, OrderIsTheIntegerPartOfLog2)
{
    struct SCase
    {
        uint64_t size;
        int order;
    };
    for (const SCase& c : std::vector<SCase>{{0, -1},
                                             {1, 0},
                                             {2, 1},
                                             {3, 1},
                                             {1000, 9},
                                             {1024, 10},
                                             {1025, 10},
                                             {(1u << 27) - 1, 26},
                                             {1u << 27, 27},
                                             {(1u << 28) - 1, 27},
                                             {1u << 28, 28}})
        EXPECT_EQ(RealFFTSetup::OrderOfSize(c.size), c.order) << c.size;

    const RealFFTSetup setup(1000);
    EXPECT_EQ(setup.GetSize(), 1000u);
    EXPECT_EQ(setup.GetOrder(), 9);
    EXPECT_EQ(setup.GetLength(), 512u);
    EXPECT_EQ(setup.GetSpectrumSize(), 514u);
}

TEST(RealFFTSetup, InvalidSizesAreRejectedAndKeepThePreviousTransform)
{
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 28, std::numeric_limits<uint64_t>::max()})
    {
        EXPECT_THROW(RealFFTSetup{size}, CException) << size;

        RealFFTSetup setup(8);
        setup.SetSize(size);
        EXPECT_THROW(setup.Init(), CException) << size;
        ASSERT_TRUE(setup.IsInitialised());
        EXPECT_EQ(setup.GetLength(), 8u);
        std::vector<float> data(10, 1.0f);
        setup.ForwardInPlace(data.data());
        EXPECT_FLOAT_EQ(data[0], 8.0f);
    }
}

TEST(RealFFTSetup, UseBeforeInitThrows)
{
    RealFFTSetup setup;
    std::vector<float> data(4);
    EXPECT_FALSE(setup.IsInitialised());
    EXPECT_THROW(setup.Forward(data.data(), data.data()), CException);
    EXPECT_THROW(setup.Inverse(data.data(), data.data()), CException);
}

TEST(RealFFTSetup, ForwardMatchesTheDirectTransformUnscaled)
{
    for (const uint64_t size : {2u, 4u, 16u, 64u, 256u})
    {
        RealFFTSetup setup(size);
        const std::vector<float> signal = RandomSignal(size, static_cast<unsigned>(size));
        const std::vector<double> expected = ReferenceSpectrum(signal);
        std::vector<float> spectrum(setup.GetSpectrumSize(), 99.0f);
        setup.Forward(signal.data(), spectrum.data());
        const double tolerance = 1e-5 * static_cast<double>(size);
        for (size_t i = 0; i < spectrum.size(); ++i)
            EXPECT_NEAR(spectrum[i], expected[i], tolerance) << "size " << size << " index " << i;
        // DC and Nyquist carry no imaginary part.
        EXPECT_EQ(spectrum[1], 0.0f);
        EXPECT_EQ(spectrum[size + 1], 0.0f);
    }
}

TEST(RealFFTSetup, KnownSpectra)
{
    constexpr size_t n = 64;
    RealFFTSetup setup(n);
    std::vector<float> signal(n);
    std::vector<float> spectrum(setup.GetSpectrumSize());

    // A sine of amplitude 0.5 at bin 5: only bin 5, magnitude 0.5 * N / 2, phase -90 degrees.
    for (size_t t = 0; t < n; ++t)
        signal[t] = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 5.0 * static_cast<double>(t) / n));
    setup.Forward(signal.data(), spectrum.data());
    for (size_t k = 0; k <= n / 2; ++k)
    {
        const float magnitude = std::hypot(spectrum[2 * k], spectrum[2 * k + 1]);
        EXPECT_NEAR(magnitude, k == 5 ? 16.0f : 0.0f, 1e-4f) << k;
    }
    EXPECT_NEAR(spectrum[11], -16.0f, 1e-4f);

    // DC: value 3 everywhere gives re0 = 3 N at index 0.
    std::fill(signal.begin(), signal.end(), 3.0f);
    setup.Forward(signal.data(), spectrum.data());
    EXPECT_FLOAT_EQ(spectrum[0], 3.0f * n);
    for (size_t i = 1; i < spectrum.size(); ++i)
        EXPECT_NEAR(spectrum[i], 0.0f, 1e-4f) << i;

    // Nyquist: +1, -1, ... gives re(N/2) = N at index N, im(N/2) = 0 at index N + 1.
    for (size_t t = 0; t < n; ++t)
        signal[t] = (t % 2 == 0) ? 1.0f : -1.0f;
    setup.Forward(signal.data(), spectrum.data());
    EXPECT_FLOAT_EQ(spectrum[n], static_cast<float>(n));
    EXPECT_EQ(spectrum[n + 1], 0.0f);
    for (size_t i = 0; i < n; ++i)
        EXPECT_NEAR(spectrum[i], 0.0f, 1e-4f) << i;
}

TEST(RealFFTSetup, InverseOfForwardGivesTheSignalBack)
{
    for (const uint64_t size : {2u, 8u, 512u, 4096u, 32768u})
    {
        RealFFTSetup setup(size);
        const std::vector<float> signal = RandomSignal(size, 7u);

        std::vector<float> spectrum(setup.GetSpectrumSize());
        std::vector<float> back(size);
        setup.Forward(signal.data(), spectrum.data());
        setup.Inverse(spectrum.data(), back.data());
        for (size_t i = 0; i < size; ++i)
            ASSERT_NEAR(back[i], signal[i], 1e-5f) << "size " << size << " index " << i;

        // The same in place, in one buffer of N + 2 floats.
        std::vector<float> data(setup.GetSpectrumSize());
        std::copy(signal.begin(), signal.end(), data.begin());
        setup.ForwardInPlace(data.data());
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], spectrum[i]) << i;
        setup.InverseInPlace(data.data());
        for (size_t i = 0; i < size; ++i)
            ASSERT_NEAR(data[i], signal[i], 1e-5f) << "size " << size << " index " << i;
    }
}

TEST(RealFFTSetup, InverseIsScaledAndIgnoresDcAndNyquistImaginaryParts)
{
    constexpr size_t n = 16;
    RealFFTSetup setup(n);
    std::vector<float> spectrum(setup.GetSpectrumSize(), 0.0f);
    spectrum[0] = static_cast<float>(n); // DC of N: the signal is 1 everywhere
    spectrum[1] = 123.0f;
    spectrum[n + 1] = -45.0f;
    std::vector<float> signal(n);
    setup.Inverse(spectrum.data(), signal.data());
    for (size_t t = 0; t < n; ++t)
        EXPECT_NEAR(signal[t], 1.0f, 1e-6f) << t;
}

TEST(RealFFTSetup, InitAgainReplacesTheTransform)
{
    RealFFTSetup setup(64);
    setup.SetSize(256);
    setup.Init();
    EXPECT_EQ(setup.GetLength(), 256u);
    const std::vector<float> signal = RandomSignal(256, 3u);
    std::vector<float> data(setup.GetSpectrumSize());
    std::copy(signal.begin(), signal.end(), data.begin());
    setup.ForwardInPlace(data.data());
    EXPECT_NEAR(data[0], std::accumulate(signal.begin(), signal.end(), 0.0), 1e-3);
    setup.InverseInPlace(data.data());
    for (size_t i = 0; i < 256; ++i)
        ASSERT_NEAR(data[i], signal[i], 1e-5f) << i;

    RealFFTSetup moved(std::move(setup));
    EXPECT_FALSE(setup.IsInitialised());
    EXPECT_EQ(moved.GetLength(), 256u);
    RealFFTSetup assigned;
    assigned = std::move(moved);
    ASSERT_TRUE(assigned.IsInitialised());
    assigned.ForwardInPlace(data.data());
    EXPECT_NEAR(data[0], std::accumulate(signal.begin(), signal.end(), 0.0), 1e-3);
}

TEST(RealFFTSetup, SetupsAreBuiltAndUsedOnManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back(
            [t, &failures]
            {
                for (int round = 0; round < 20; ++round)
                {
                    const size_t size = size_t{1} << (3 + (t + static_cast<size_t>(round)) % 8);
                    RealFFTSetup setup(size);
                    std::vector<float> data(setup.GetSpectrumSize(), 0.0f);
                    data[1] = 1.0f; // a unit impulse at sample 1
                    setup.ForwardInPlace(data.data());
                    setup.InverseInPlace(data.data());
                    if (std::fabs(data[1] - 1.0f) > 1e-5f || std::fabs(data[0]) > 1e-5f)
                        ++failures[t];
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << t;
}
