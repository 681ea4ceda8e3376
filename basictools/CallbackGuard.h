#pragma once

// The one guard of our JUCE callbacks (timers, messages, asynchronous calls and updates): an exception thrown inside
// never reaches JUCE's dispatch loop, which would end the host. It is logged in the callback's category at level
// "error" as "Exception in " + callback + " : " + its text ("unknown exception" for anything else than a standard
// exception), and the callback ends there.

#include "basictools/Log.h"

#include <exception>
#include <utility>

namespace Quorvel::WrapperLib
{

inline void LogCallbackException(const char* category, const char* callback, const char* what) noexcept
{
    try
    {
        CLog::GetInstance()->LogValues(category, CLog::eError, "Exception in ", callback, " : ", what);
    }
    catch (...)
    {
        // Nothing more can be done for a logger that throws.
    }
}

// Runs `function` and swallows (after logging) whatever it throws.
template <typename Function>
void RunGuardedCallback(const char* category, const char* callback, Function&& function) noexcept
{
    try
    {
        std::forward<Function>(function)();
    }
    catch (const std::exception& error)
    {
        LogCallbackException(category, callback, error.what());
    }
    catch (...)
    {
        LogCallbackException(category, callback, "unknown exception");
    }
}

} // namespace Quorvel::WrapperLib
