#include "wrapperlib/src/VST3/SupportUtilities.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

std::string FloatToString(int32_t precision, float value)
{
    if (precision < 0)
    {
        const float magnitude = std::fabs(value);
        if (!(magnitude >= 0.0005f))
        {
            precision = 2; // also NaN
        }
        else if (magnitude < 1.0f)
        {
            precision = 3;
        }
        else if (magnitude < 10.0f)
        {
            precision = 2;
        }
        else if (magnitude < 100.0f)
        {
            precision = 1;
        }
        else
        {
            precision = 0;
        }
    }
    float scale = 1.0f;
    if (precision > 0)
    {
        int32_t product = 1;
        for (int32_t i = 0; i < std::min(precision, 9); ++i)
        {
            product *= 10;
        }
        scale = static_cast<float>(product);
    }
    float rounded = std::roundf(value * scale) / scale;
    if (std::fabs(rounded) < 1.1920929e-7f)
    {
        rounded = 0.0f;
    }
    char text[64];
    const int written = std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(rounded));
    if (written < 0)
    {
        return {};
    }
    return std::string(text, std::min<size_t>(static_cast<size_t>(written), sizeof(text) - 1));
}

namespace Quorvel
{

std::string ParamValueNumberText(bool discrete, size_t itemCount, const MappingTools::ValueMapping& mapping,
                                 float value)
{
    float number = 0.0f;
    if (discrete)
    {
        const auto count = static_cast<int64_t>(itemCount);
        if (count > 0)
        {
            const float scaled = value * static_cast<float>(count);
            int64_t index = std::isfinite(scaled) ? static_cast<int64_t>(std::clamp(scaled, -1.0f, 1e9f)) : 0;
            index = std::max<int64_t>(std::min(count - 1, index), 0);
            number = static_cast<float>(index);
        }
    }
    else
    {
        number = mapping.NormalizedToMapped(value);
    }
    return FloatToString(mapping.GetPrecision(), number);
}

CTiming::CTiming(std::string name, std::string category, int32_t level, bool inMilliseconds)
    : mName(std::move(name)), mCategory(std::move(category)), mLevel(level), mInMilliseconds(inMilliseconds)
{
    mStart = Now();
}

CTiming::~CTiming()
{
    if (mStop == 0)
    {
        mStop = Now();
    }
    try
    {
        CLog::GetInstance()->LogValues(std::string_view(mCategory), mLevel, mName, " : ", Elapsed(), " ", GetUnit());
    }
    catch (...)
    {
    }
}

std::string CTiming::GetUnit() const
{
    return mInMilliseconds ? "ms" : "micros";
}

int64_t CTiming::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t CTiming::Elapsed() const
{
    return (mStop - mStart) / (mInMilliseconds ? 1000000 : 1000);
}

namespace JuceQuorvelLib::Performance
{

ScopedTimer::ScopedTimer(const char* name, IPerformanceManager* performanceManager, int32_t level)
    : CTiming(name, "timing", level, true), mPerformanceManager(performanceManager)
{
}

ScopedTimer::~ScopedTimer()
{
    if (mStop == 0)
    {
        mStop = Now();
    }
    if (mPerformanceManager != nullptr)
    {
        mPerformanceManager->RecordValue(mName.c_str(), "ms", static_cast<float>(Elapsed()));
    }
}

} // namespace JuceQuorvelLib::Performance
} // namespace Quorvel
