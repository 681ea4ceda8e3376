#include "tools/renderhost/RenderSupport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace renderhost
{

namespace
{
bool ParseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}
} // namespace

std::string Usage()
{
    return "usage: tessaro-render --plugin <bundle.vst3> --out <file.wav> [--rate <Hz>] [--block <frames>]\n"
           "                      [--midi <file.mid>] [--state-in <file>] [--state-out <file>] [--seconds <s>]\n"
           "                      [--param <title>=<0..1>]...\n";
}

std::optional<SOptions> ParseOptions(const std::vector<std::string>& args, std::string& error)
{
    SOptions options;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h")
        {
            error = Usage();
            return std::nullopt;
        }
        if (i + 1 >= args.size())
        {
            error = (name.rfind("--", 0) == 0 ? "missing value for " : "unknown argument ") + name;
            return std::nullopt;
        }
        const std::string& value = args[++i];
        double number = 0.0;
        if (name == "--plugin")
        {
            options.mPlugin = value;
        }
        else if (name == "--out")
        {
            options.mOut = value;
        }
        else if (name == "--midi")
        {
            options.mMidi = value;
        }
        else if (name == "--state-in")
        {
            options.mStateIn = value;
        }
        else if (name == "--state-out")
        {
            options.mStateOut = value;
        }
        else if (name == "--rate")
        {
            if (!ParseNumber(value, number) || number < 8000.0 || number > 768000.0)
            {
                error = "--rate must be a sample rate between 8000 and 768000 Hz, got '" + value + "'";
                return std::nullopt;
            }
            options.mRate = number;
        }
        else if (name == "--block")
        {
            if (!ParseNumber(value, number) || number < 1.0 || number > 65536.0 || number != std::floor(number))
            {
                error = "--block must be a whole number of frames between 1 and 65536, got '" + value + "'";
                return std::nullopt;
            }
            options.mBlock = static_cast<int32_t>(number);
        }
        else if (name == "--seconds")
        {
            if (!ParseNumber(value, number) || number <= 0.0 || number > 3600.0)
            {
                error = "--seconds must be a duration above 0 and at most 3600, got '" + value + "'";
                return std::nullopt;
            }
            options.mSeconds = number;
        }
        else if (name == "--param")
        {
            const size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0 || !ParseNumber(value.substr(equals + 1), number) ||
                number < 0.0 || number > 1.0)
            {
                error = "--param must be <title>=<value between 0 and 1>, got '" + value + "'";
                return std::nullopt;
            }
            options.mParams.emplace_back(value.substr(0, equals), number);
        }
        else
        {
            error = "unknown argument " + name;
            return std::nullopt;
        }
    }
    if (options.mPlugin.empty())
    {
        error = "--plugin is required";
        return std::nullopt;
    }
    if (options.mOut.empty())
    {
        error = "--out is required";
        return std::nullopt;
    }
    return options;
}

std::vector<SNote> BuiltInPhrase()
{
    return {
        {0.0, 0.6, 57, 0.8f}, {0.8, 0.25, 60, 0.7f}, {1.05, 0.25, 64, 0.7f}, {1.3, 0.25, 69, 0.7f},
        {1.6, 1.2, 57, 0.6f}, {1.6, 1.2, 60, 0.6f},  {1.6, 1.2, 64, 0.6f},
    };
}

double NoteFrequency(int32_t note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

double DetectPitch(const float* samples, size_t count, double sampleRate)
{
    const auto minLag = static_cast<size_t>(std::floor(sampleRate / 5000.0));
    const auto maxLag = static_cast<size_t>(std::ceil(sampleRate / 30.0));
    if (samples == nullptr || count < 2 * maxLag + 2 || minLag < 1)
    {
        return 0.0;
    }
    double mean = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        mean += samples[i];
    }
    mean /= static_cast<double>(count);
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i)
    {
        x[i] = samples[i] - mean;
    }
    // Normalised so that a perfectly periodic signal gives 1 at its period whatever the window length. Lags run to
    // maxLag + 1 (the neighbour of the last candidate), so the window leaves that much room.
    const size_t window = count - maxLag - 1;
    std::vector<double> r(maxLag + 2, 0.0);
    double energy0 = 0.0;
    for (size_t i = 0; i < window; ++i)
    {
        energy0 += x[i] * x[i];
    }
    if (energy0 < 1e-12)
    {
        return 0.0;
    }
    double best = 0.0;
    for (size_t lag = minLag; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0;
        double energy = 0.0;
        for (size_t i = 0; i < window; ++i)
        {
            sum += x[i] * x[i + lag];
            energy += x[i + lag] * x[i + lag];
        }
        r[lag] = energy > 0.0 ? sum / std::sqrt(energy0 * energy) : 0.0;
        if (lag <= maxLag)
        {
            best = std::max(best, r[lag]);
        }
    }
    if (best < 0.5)
    {
        return 0.0;
    }
    // The first local maximum close to the best one is the period (later ones are its multiples).
    for (size_t lag = minLag + 1; lag <= maxLag; ++lag)
    {
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
        {
            const double a = r[lag - 1];
            const double b = r[lag];
            const double c = r[lag + 1];
            const double denominator = a - 2.0 * b + c;
            const double shift = std::abs(denominator) > 1e-12 ? 0.5 * (a - c) / denominator : 0.0;
            return sampleRate / (static_cast<double>(lag) + std::clamp(shift, -0.5, 0.5));
        }
    }
    return 0.0;
}

SLevels MeasureLevels(const float* samples, size_t count)
{
    SLevels levels;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        levels.mPeak = std::max(levels.mPeak, std::abs(samples[i]));
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    levels.mRms = count > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(count))) : 0.0f;
    return levels;
}

} // namespace renderhost
