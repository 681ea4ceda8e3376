#include "basictools/Log.h"

#include <unistd.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <stdexcept>

namespace
{

constexpr const char* kLevelNames[CLog::kLevelCount] = {"debug", "info",   "notice", "warning",
                                                        "error", "except", "assert"};

constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kYellow = "\x1b[1;33m";
constexpr const char* kReset = "\x1b[0m";

// The kernel's id of the calling thread. Not cached: a forked child's thread
// would keep its parent's id.
int64_t CurrentThreadId()
{
    return static_cast<int64_t>(::gettid());
}

// True while this thread runs an attached output's Write.
thread_local bool tInOutputWrite = false;

} // namespace

const char* CLog::LevelName(int32_t level) noexcept
{
    if (level < 0 || level >= kLevelCount)
        return "";
    return kLevelNames[level];
}

CLog::CLog()
{
    mSavedStdoutBuffer = std::cout.rdbuf();
    std::cout.clear();
    mStartTime = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

CLog::~CLog()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::cout.rdbuf(mSavedStdoutBuffer);
    std::cout.clear();
    mConfig.mStream.close();
}

void CLog::RestoreStdout()
{
    if (std::cout.rdbuf() == mConfig.mStream.rdbuf())
    {
        std::cout.rdbuf(mSavedStdoutBuffer);
        std::cout.clear();
    }
}

bool CLog::IsEnabled(const char* category, size_t categoryLength, int32_t level)
{
    if (!mActive.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lock(mMutex);
    return IsEnabledLocked(std::string_view(category, categoryLength), level);
}

bool CLog::IsEnabledLocked(std::string_view category, int32_t level)
{
    if (!mConfig.mLogInRelease && !mConfig.mFileOutputOpen)
        return false;
    auto it = mConfig.mCategories.find(category);
    if (it == mConfig.mCategories.end())
        it = mConfig.mCategories.emplace(std::string(category), mConfig.mDebugAllFlag ? eDebug : eWarning).first;
    return level >= it->second;
}

int64_t CLog::ElapsedMilliseconds() const
{
    const auto elapsed = std::chrono::system_clock::now() - mStartTime;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000;
}

std::string CLog::FormatLine(const char* category, size_t categoryLength, int32_t level,
                             const std::ostringstream& message) const
{
    std::ostringstream line;
    line << std::left << std::setfill(' ');
    line << "| " << std::setw(9) << ElapsedMilliseconds();
    line << " | T" << std::setw(5) << CurrentThreadId();
    line << " | " << std::setw(mCategoryWidth) << std::string_view(category, categoryLength);
    line << " | " << std::setw(7) << LevelName(level);
    line << " | " << message.view() << '\n';
    return std::move(line).str();
}

std::string CLog::FormatCsvLine(const char* category, size_t categoryLength, int32_t level,
                                const std::ostringstream& message) const
{
    std::string line;
    line += std::to_string(ElapsedMilliseconds());
    line += ',';
    line += std::to_string(CurrentThreadId());
    line += ',';
    line.append(category, categoryLength);
    line += ',';
    line += LevelName(level);
    line += ",\"";
    for (const char c : message.view())
    {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += "\"\n";
    return line;
}

void CLog::Log(const char* category, size_t categoryLength, int32_t level, const std::ostringstream& message)
{
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        line = mConfig.mCsvFormat ? FormatCsvLine(category, categoryLength, level, message)
                                  : FormatLine(category, categoryLength, level, message);
        if (mConfig.mFileOutputOpen)
        {
            std::cout << line;
            std::cout.flush();
        }
        else if (mConfig.mLogInRelease)
        {
            if (mConfig.mLogOutputColors && level == eError)
                std::cout << kRed;
            else if (mConfig.mLogOutputColors && level == eWarning)
                std::cout << kYellow;
            std::cout << line;
            if (mConfig.mLogOutputColors)
                std::cout << kReset;
            std::cout.flush();
        }
    }
    // Outside the logger's mutex: the output may take locks of its own (the
    // UI's message lock) under which other threads log.
    DeliverToOutput(line);
}

void CLog::Log(std::string_view category, int32_t level, std::string_view text)
{
    std::ostringstream message;
    message << text;
    Log(category.data(), category.size(), level, message);
}

void CLog::DeliverToOutput(const std::string& line)
{
    if (tInOutputWrite)
        return;
    Output* output = nullptr;
    {
        std::lock_guard<std::mutex> lock(mOutputMutex);
        output = mAttachedOutput;
        if (output == nullptr)
            return;
        ++mOutputWrites;
    }
    tInOutputWrite = true;
    try
    {
        output->Write(line);
    }
    catch (...)
    {
        // Logging never fails towards its caller.
    }
    tInOutputWrite = false;
    {
        std::lock_guard<std::mutex> lock(mOutputMutex);
        --mOutputWrites;
    }
    mOutputIdle.notify_all();
}

void CLog::WaitForOutputIdle(std::unique_lock<std::mutex>& lock)
{
    // A Write running on this very thread (an output detaching from inside its
    // own Write) cannot be waited for.
    const int32_t own = tInOutputWrite ? 1 : 0;
    mOutputIdle.wait(lock, [&] { return mOutputWrites <= own; });
}

void CLog::AttachOutput(Output* output)
{
    std::unique_lock<std::mutex> lock(mOutputMutex);
    if (mAttachedOutput == output)
        return;
    // No new Write can reach the previous output once it is cleared; wait for
    // those in progress so that the count covers the new output only.
    mAttachedOutput = nullptr;
    WaitForOutputIdle(lock);
    mAttachedOutput = output;
}

void CLog::DetachOutput(Output* output)
{
    std::unique_lock<std::mutex> lock(mOutputMutex);
    if (output == nullptr || mAttachedOutput != output)
        return;
    mAttachedOutput = nullptr;
    WaitForOutputIdle(lock);
}

void CLog::SetCategoryLevel(const char* category, size_t categoryLength, int32_t level)
{
    level = std::clamp<int32_t>(level, eDebug, eAssert);
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string name(category, categoryLength);
    std::cout << "[LOG] Setting category " + name + " to level " + LevelName(level) + "\n";
    mConfig.mCategories.insert_or_assign(name, level);
}

int32_t CLog::LevelFromName(const char* name, size_t nameLength)
{
    const std::string_view text(name, nameLength);
    for (int32_t level = 0; level < kLevelCount; ++level)
    {
        if (text == kLevelNames[level])
            return level;
    }
    std::cout << "Log level " + std::string(text) + " not existing." + "\n";
    return eError;
}

void CLog::LoadConfigFile(const std::string& path, bool verbose, bool reportMissing)
{
    std::lock_guard<std::mutex> lock(mMutex);
    ParseConfigFile(path, std::string(), verbose, reportMissing);
}

bool CLog::Assert(const char* category, size_t categoryLength, const char* expression, size_t expressionLength)
{
    if (IsEnabled(category, categoryLength, eExcept))
        throw std::logic_error(std::string(expression, expressionLength));
    return IsEnabled(category, categoryLength, eAssert);
}

void LogWarning(const std::string& category, const std::string& message)
{
    CLog::GetInstance()->LogValues(category, CLog::eWarning, message);
}

void LogError(const std::string& category, const std::string& message)
{
    CLog::GetInstance()->LogValues(category, CLog::eError, message);
}
