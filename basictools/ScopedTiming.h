#pragma once

#include "basictools/Log.h"

#include <chrono>
#include <string>
#include <utility>

namespace Quorvel::WrapperLib
{

// A timing probe: when it ends it logs (category "timing") its name, " : ", the elapsed milliseconds and the unit.
class ScopedTiming
{
public:
    explicit ScopedTiming(std::string name, int32_t level = CLog::eNotice)
        : mName(std::move(name)), mLevel(level), mStart(std::chrono::steady_clock::now())
    {
    }
    ~ScopedTiming()
    {
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - mStart;
        CLog::GetInstance()->LogValues("timing", mLevel, mName, " : ", elapsed.count(), " ms");
    }
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    std::string mName;
    int32_t mLevel;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace Quorvel::WrapperLib
