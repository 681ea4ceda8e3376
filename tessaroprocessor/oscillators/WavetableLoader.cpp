#include "tessaroprocessor/oscillators/WavetableLoader.h"

#include "basictools/Log.h"
#include "basictools/PerfLogger.h"
#include "tessaroprocessor/platform/SndFileBinding.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <numbers>
#include <system_error>

namespace Quorvel::dsp
{

namespace
{

constexpr const char* kLogCategory = "audio_engine";
constexpr uint32_t kFilteredLevels = kWavetableMipLevels - 1;
constexpr uint32_t kStereoReadFrames = 128;

// Cutoff of each filtered level in harmonics of the cycle (0.98 x 1024 / 2^l) and the Kaiser window's beta. Level 4
// is designed half a harmonic higher so that its 651 taps keep harmonic 58 within 1 % and everything from harmonic
// 70 below -60 dB.
constexpr std::array<double, kFilteredLevels> kCutoffHarmonics = {501.76, 250.88, 125.44, 63.5,
                                                                  31.36,  15.68,  7.84,   3.92};
constexpr std::array<double, kFilteredLevels> kKaiserBeta = {6.0, 5.8, 6.0, 6.2, 6.2, 6.2, 6.2, 6.2};

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// The half-kernels of levels 1-8: windowed sinc low-passes, the window a Kaiser window reaching its edge at the last
// tap. The gain at 0 Hz is left as the design gives it (within 0.05 % of 1).
struct SHalfKernels
{
    SHalfKernels()
    {
        for (uint32_t i = 0; i < kFilteredLevels; ++i)
        {
            const uint32_t length = WavetableLoader::kHalfKernelLengths[i];
            const double fc = kCutoffHarmonics[i] / kWavetableCycleLength;
            const double k = static_cast<double>(length - 1);
            const double norm = 1.0 / BesselI0(kKaiserBeta[i]);
            taps[i].resize(length);
            for (uint32_t n = 0; n < length; ++n)
            {
                const double sinc =
                    n == 0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * n) / (std::numbers::pi * n);
                const double r = n / k;
                const double window = BesselI0(kKaiserBeta[i] * std::sqrt(std::max(0.0, 1.0 - r * r))) * norm;
                taps[i][n] = static_cast<float>(sinc * window);
            }
        }
    }
    std::array<std::vector<float>, kFilteredLevels> taps;
};

const SHalfKernels& HalfKernels()
{
    static const SHalfKernels kernels;
    return kernels;
}

// The spectrum of every filtered level's kernel at its FFT size, built once per process.
struct SBandLimitKernels
{
    SBandLimitKernels()
    {
        for (uint32_t i = 0; i < kFilteredLevels; ++i)
        {
            const std::vector<float>& c = HalfKernels().taps[i];
            const uint32_t length = static_cast<uint32_t>(c.size());
            uint32_t v = 4u * length + 2047u;
            v |= v >> 1;
            v |= v >> 2;
            v |= v >> 4;
            v |= v >> 8;
            v |= v >> 16;
            const uint32_t m = v + 1u;
            RealFFTSetup setup(m);
            spectra[i] = AlignedFloatBuffer(m + 4u);
            AlignedFloatBuffer kernel(m + 2u);
            for (uint32_t n = 0; n < length; ++n)
            {
                kernel.data()[length - 1 + n] = c[n];
                kernel.data()[length - 1 - n] = c[n];
            }
            setup.Forward(kernel.data(), spectra[i].data());
            fftSizes[i] = static_cast<int32_t>(m);
        }
    }
    std::array<AlignedFloatBuffer, kFilteredLevels> spectra;
    std::array<int32_t, kFilteredLevels> fftSizes{};
};

const SBandLimitKernels& BandLimitKernels()
{
    static const SBandLimitKernels kernels;
    return kernels;
}

struct SDefaultTable
{
    SDefaultTable()
    {
        constexpr uint32_t n = kWavetableCycleLength;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float x = static_cast<float>(i);
            samples[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / n));
            float triangle = 0.0f;
            if (i < 512)
                triangle = x / 512.0f;
            else if (i < 1536)
                triangle = 1.0f - (x - 512.0f) / 512.0f;
            else
                triangle = -1.0f + (x - 1536.0f) / 512.0f;
            samples[n + i] = triangle;
            samples[2 * n + i] = 1.0f - static_cast<float>(2 * (i / 2) + 1) / 1024.0f;
            samples[3 * n + i] = i < n / 2 ? 1.0f : -1.0f;
        }
    }
    std::array<float, kWavetableDefaultFrames * kWavetableCycleLength> samples{};
};

void ComputePortion(WavetableFrames& frames, const float* cycles, WavetableLoader::SPortion portion)
{
    if (portion.begin >= portion.end)
        return;
    MipFFTContext context;
    for (size_t i = portion.begin; i < portion.end; ++i)
    {
        WavetableLoader::ComputeFrameMipMaps(frames[i], cycles + i * kWavetableCycleLength, context);
    }
}

} // namespace

MipFFTContext::MipFFTContext()
{
    const SBandLimitKernels& kernels = BandLimitKernels();
    for (uint32_t i = 0; i < kFilteredLevels; ++i)
    {
        setups[i].SetSize(static_cast<uint64_t>(kernels.fftSizes[i]));
        setups[i].Init();
    }
}

WavetableLoader::WavetableLoader()
{
    path.reserve(kPathCapacity);
    mThread = std::thread([this] { ThreadLoop(); });
}

WavetableLoader::~WavetableLoader()
{
    quit.exchange(true);
    if (mThread.joinable())
        mThread.join();
}

void WavetableLoader::ThreadLoop()
{
    SetCurrentThreadName("WavetableLoader");
    while (!quit.load())
    {
        if (loadRequest.load() == 1)
        {
            freeRequest.exchange(false);
            try
            {
                LoadFile();
            }
            catch (const std::exception& e)
            {
                QLOG_ERROR(kLogCategory, "WavetableLoader: loading the wavetable failed: ", e.what());
                try
                {
                    LoadDefaultTable();
                }
                catch (const std::exception&)
                {
                    // No memory even for the built-in table: hand back what is there.
                }
            }
            loadRequest.exchange(0);
        }
        if (freeRequest.load())
        {
            while (!frames.empty())
                frames.pop_back();
            WavetableFrames().swap(frames);
            freeRequest.exchange(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WavetableLoader::LoadDefaultTable()
{
    ComputeMipMaps(DefaultTable(), kWavetableDefaultFrames);
}

void WavetableLoader::LoadFile()
{
    if (path.empty())
    {
        LoadDefaultTable();
        return;
    }
    std::vector<float> samples;
    size_t count = 0;
    if (ReadFile(samples, count))
    {
        ComputeMipMaps(samples.data(), count);
    }
    else
    {
        QLOG_ERROR(kLogCategory, "WavetableLoader: no usable wavetable in ", path, ", using the built-in table");
        LoadDefaultTable();
    }
}

bool WavetableLoader::ReadFile(std::vector<float>& samples, size_t& frameCount)
{
    const std::string fileName(path.data(), path.size());
    platform::SndFileWrapper file;
    if (!file.open_impl(fileName.c_str(), SFM_READ))
        return false;

    bool result = false;
    const SF_INFO& info = file.GetInfo();
    if (info.frames >= 0)
    {
        size_t count = static_cast<size_t>(info.frames / kWavetableCycleLength);
        count = std::min<size_t>(count, kWavetableMaxFrames);
        frameCount = count;
        if (count > 0)
        {
            result = true;
            samples.assign(count * kWavetableCycleLength, 0.0f);
            const auto& library = file.GetLibrary();
            if (info.channels == 2 && library.sf_readf_float)
            {
                float interleaved[2 * kStereoReadFrames];
                size_t filled = 0;
                while (filled < samples.size())
                {
                    const sf_count_t got = library.sf_readf_float(file.GetHandle(), interleaved, kStereoReadFrames);
                    if (got <= 0)
                        break;
                    const size_t take = std::min(static_cast<size_t>(got), samples.size() - filled);
                    for (size_t i = 0; i < take; ++i)
                        samples[filled + i] = interleaved[2 * i];
                    filled += take;
                }
            }
            else if (info.channels == 1 && library.sf_readf_float)
            {
                library.sf_readf_float(file.GetHandle(), samples.data(), static_cast<sf_count_t>(samples.size()));
            }
        }
    }
    file.Close();
    return result;
}

std::array<WavetableLoader::SPortion, 4> WavetableLoader::PlanPortions(size_t count)
{
    std::array<SPortion, 4> portions{};
    const size_t chunk = static_cast<size_t>(std::ceil(static_cast<float>(count) * 0.25f));
    size_t begin = 0;
    for (SPortion& portion : portions)
    {
        portion.begin = begin;
        portion.end = std::min(count, begin + chunk);
        begin = portion.end;
    }
    return portions;
}

void WavetableLoader::ComputeMipMaps(const float* cycles, size_t count)
{
    count = std::min<size_t>(count, kWavetableMaxFrames);
    const size_t before = frames.size();
    frames.resize(count);
    if (count < before)
        frames.shrink_to_fit();

    const std::array<SPortion, 4> portions = PlanPortions(count);
    std::array<std::future<void>, 3> tasks;
    for (size_t i = 0; i < tasks.size(); ++i)
    {
        if (portions[i].begin >= portions[i].end)
            continue;
        try
        {
            tasks[i] = std::async(std::launch::async, ComputePortion, std::ref(frames), cycles, portions[i]);
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this portion runs here.
            ComputePortion(frames, cycles, portions[i]);
        }
    }
    ComputePortion(frames, cycles, portions[3]);
    // Every task is waited for before an exception leaves, so that none outlives the frames it writes.
    std::exception_ptr failure;
    for (std::future<void>& task : tasks)
    {
        if (!task.valid())
            continue;
        try
        {
            task.get();
        }
        catch (...)
        {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void WavetableLoader::ComputeFrameMipMaps(WavetableFrame& frame, const float* cycle, MipFFTContext& context)
{
    const SBandLimitKernels& kernels = BandLimitKernels();
    std::copy(cycle, cycle + kWavetableCycleLength, frame.Level(0));
    for (uint32_t level = 1; level < kWavetableMipLevels; ++level)
    {
        const uint32_t i = level - 1;
        BandLimitLevel(cycle, kWavetableCycleLength, kernels.spectra[i].data(),
                       static_cast<uint32_t>(kernels.fftSizes[i]), frame.Level(level), frame.scratch.data(),
                       kHalfKernelLengths[i] - 1, context.setups[i]);
    }
}

void WavetableLoader::BandLimitLevel(const float* cycle, uint32_t cycleLength, const float* kernelSpectrum,
                                     uint32_t fftSize, float* output, float* work, uint32_t K, RealFFTSetup& setup)
{
    const uint32_t n = cycleLength;
    std::fill(work, work + fftSize + 2, 0.0f);
    for (uint32_t j = 0; j < n; ++j)
        work[2 * K + j] = cycle[j];
    for (uint32_t i = 0; i < K; ++i)
        work[2 * K + n + i] = cycle[i % n];
    for (uint32_t i = 0; i < 2 * K; ++i)
    {
        // (i - 2K) mod N, kept non-negative.
        const uint32_t back = (2 * K - i) % n;
        work[i] = cycle[back == 0 ? 0 : n - back];
    }
    setup.ForwardInPlace(work);
    platform::VectorMultiplyComplex(work, kernelSpectrum, fftSize / 2 + 1);
    setup.InverseInPlace(work);
    std::copy(work + 3 * K, work + 3 * K + n, output);
}

const float* WavetableLoader::DefaultTable()
{
    static const SDefaultTable table;
    return table.samples.data();
}

std::span<const float> WavetableLoader::HalfKernel(uint32_t level)
{
    if (level < 1 || level > kFilteredLevels)
        return {};
    return HalfKernels().taps[level - 1];
}

uint32_t WavetableLoader::KernelFftSize(uint32_t level)
{
    if (level < 1 || level > kFilteredLevels)
        return 0;
    return static_cast<uint32_t>(BandLimitKernels().fftSizes[level - 1]);
}

} // namespace Quorvel::dsp
