#include "tessaroprocessor/sources/Oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace Quorvel::dsp;

namespace
{

// One stage set up as the oversampler sets its first stage: odd taps g (natural order) for the way down with the
// centre 0.5 at M back; 2 g regrouped newest-last for the way up with the centre (gain 1) at M / 2 back.
HalfBandStage FirstStage(uint32_t maxBlock)
{
    const std::vector<float> odd = HalfBandOddTaps(0);
    std::vector<float> up(odd.size());
    for (size_t j = 0; j < odd.size(); j += 4)
        for (size_t l = 0; l < 4; ++l)
            up[j + l] = 2.0f * odd[j + 3 - l];
    const auto m = static_cast<uint32_t>(odd.size());
    HalfBandStage stage;
    stage.Configure(up, 1.0f, m / 2, odd, 0.5f, m, maxBlock);
    return stage;
}

// Complex amplitude of the tone at `cycles` per sample over x[from..].
std::complex<double> Tone(const std::vector<float>& x, double cycles, size_t from)
{
    std::complex<double> sum;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * cycles * static_cast<double>(i));
    return sum * (2.0 / static_cast<double>(x.size() - from));
}

std::vector<float> Cosine(double cycles, size_t n)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * cycles * static_cast<double>(i)));
    return x;
}

} // namespace

TEST(HalfBandStageRoundTrip, PassbandIsFlatAndImagesAndAliasesAreRejected)
{
    constexpr uint32_t kBlockLen = 44;
    constexpr size_t kLength = 44 * 200;
    // Frequencies in cycles per low-rate sample: flat through 0.4 of the low rate (17.6 kHz at 44.1 kHz).
    for (double f : {0.01, 0.05, 0.1, 0.2, 0.3, 0.35, 0.4})
    {
        SCOPED_TRACE(f);
        HalfBandStage stage = FirstStage(kBlockLen);
        const std::vector<float> in = Cosine(f, kLength);
        std::vector<float> high(2 * kLength);
        std::vector<float> back(kLength);
        for (size_t done = 0; done < kLength; done += kBlockLen)
            stage.Upsample(in.data() + done, high.data() + 2 * done, kBlockLen);
        for (size_t done = 0; done < kLength; done += kBlockLen)
            stage.Downsample(high.data() + 2 * done, back.data() + done, kBlockLen);

        // Up: the tone at f / 2 of the high rate keeps its level, its image at 1/2 - f/2 is suppressed.
        EXPECT_NEAR(std::abs(Tone(high, f / 2.0, 1000)), 1.0, 0.003);
        EXPECT_LT(std::abs(Tone(high, 0.5 - f / 2.0, 1000)), 1e-3);
        // Round trip: level kept, delayed by M = 48 low-rate samples (M / 2 each way).
        EXPECT_NEAR(std::abs(Tone(back, f, 1000)), 1.0, 0.006);
        for (size_t i = 1000; i < kLength; ++i)
            ASSERT_NEAR(back[i], in[i - 48], 0.01) << i;
    }

    // Down: content above the low rate's Nyquist (what an oversampled nonlinearity adds) does not fold back.
    for (double f : {0.3, 0.35, 0.4, 0.45})
    {
        SCOPED_TRACE(f);
        HalfBandStage stage = FirstStage(kBlockLen);
        const std::vector<float> high = Cosine(f, 2 * kLength);
        std::vector<float> low(kLength);
        for (size_t done = 0; done < kLength; done += kBlockLen)
            stage.Downsample(high.data() + 2 * done, low.data() + done, kBlockLen);
        EXPECT_LT(std::abs(Tone(low, 1.0 - 2.0 * f, 1000)), 1e-3);
    }
}
