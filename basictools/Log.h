#pragma once

#include "basictools/Exception.h"
#include "basictools/Singleton.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

// The process-wide logger. Messages carry a category and a level; each category
// has its own threshold. The logger stays silent until a configuration file
// switches it on (see LoadConfigFile / LoadLogConfFromResources).
//
// Every operation may be called from any thread. Category lookup and the output
// of one line take the logger's mutex, so lines never interleave.
class CLog : public CSingleton<CLog>
{
public:
    enum Level : int32_t
    {
        eDebug = 0,
        eInfo = 1,
        eNotice = 2,
        eWarning = 3,
        eError = 4,
        eExcept = 5,
        eAssert = 6,
    };
    static constexpr int32_t kLevelCount = 7;
    // "debug" ... "assert"; an empty text for a number outside 0..6.
    static const char* LevelName(int32_t level) noexcept;

    // Sink for finished lines (the UI's log view). Whoever attaches an output
    // detaches it before the output dies.
    //
    // Write is called on the logging thread, without the logger's mutex held,
    // with the finished line (newline included). A line written while a Write
    // runs on the same thread (a Write that logs) is not passed to the output
    // again. DetachOutput waits until Writes running on other threads have
    // returned, so Write must not wait for a lock that the detaching thread
    // holds while it detaches.
    class Output
    {
    public:
        virtual void Write(const std::string& line) = 0;
        virtual ~Output() = default;
    };

    // Everything a configuration file sets; a configuration load builds a fresh
    // one and moves it in as a whole.
    struct SConfig
    {
        std::map<std::string, int32_t, std::less<>> mCategories;
        std::string mOutputFile;
        int32_t mLogRotate = 0;
        bool mExtendedFilename = true;
        bool mLogInRelease = false;
        bool mLogOutputColors = true;
        bool mFileOutputOpen = false;
        bool mCsvFormat = false;
        bool mDebugAllFlag = false;
        std::ofstream mStream;
    };

    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Whether a message of that level in that category is to be written. A
    // category met for the first time (while logging is on) is added with the
    // threshold "warning", or "debug" when DebugAllFlag is on.
    bool IsEnabled(const char* category, size_t categoryLength, int32_t level);
    bool IsEnabled(std::string_view category, int32_t level)
    {
        return IsEnabled(category.data(), category.size(), level);
    }

    // Formats and writes one line; callers test IsEnabled first.
    void Log(const char* category, size_t categoryLength, int32_t level, const std::ostringstream& message);
    void Log(std::string_view category, int32_t level, const std::ostringstream& message)
    {
        Log(category.data(), category.size(), level, message);
    }
    void Log(std::string_view category, int32_t level, std::string_view text);

    // Streams the values into one message and logs it when the category admits
    // the level; formats nothing otherwise. Returns IsEnabled's answer. The
    // category's length must be a size_t, otherwise the call takes the
    // (category, level, values...) form.
    template <std::same_as<size_t> Length, typename... Values>
    bool LogValues(const char* category, Length categoryLength, int32_t level, const Values&... values)
    {
        const bool enabled = IsEnabled(category, categoryLength, level);
        if (enabled)
        {
            std::ostringstream stream;
            (stream << ... << values);
            Log(category, categoryLength, level, stream);
        }
        return enabled;
    }
    template <typename... Values>
    bool LogValues(std::string_view category, int32_t level, const Values&... values)
    {
        return LogValues(category.data(), category.size(), level, values...);
    }

    // One line: "| ms | Ttid | category | level | message\n", padded fields
    // left-aligned and never cut.
    std::string FormatLine(const char* category, size_t categoryLength, int32_t level,
                           const std::ostringstream& message) const;
    // One CSV line: ms,tid,category,level,"message" with the message's double
    // quotes doubled.
    std::string FormatCsvLine(const char* category, size_t categoryLength, int32_t level,
                              const std::ostringstream& message) const;

    // Sets (or adds) a category's threshold; levels outside 0..6 are clamped.
    void SetCategoryLevel(const char* category, size_t categoryLength, int32_t level);
    void SetCategoryLevel(std::string_view category, int32_t level)
    {
        SetCategoryLevel(category.data(), category.size(), level);
    }
    // The level's number; an unknown name is reported on standard output and
    // gives "error".
    static int32_t LevelFromName(const char* name, size_t nameLength);
    static int32_t LevelFromName(std::string_view name) { return LevelFromName(name.data(), name.size()); }

    // Applies a configuration file under the logger's lock.
    void LoadConfigFile(const std::string& path, bool verbose, bool reportMissing);
    // Parses a configuration file; the caller holds the logger's mutex. A
    // non-empty forcedOutputPath replaces the file's output path.
    void ParseConfigFile(const std::string& path, const std::string& forcedOutputPath, bool verbose,
                         bool reportMissing);

    // Assertion support: throws std::logic_error while the category admits
    // "except", otherwise returns whether it admits "assert".
    bool Assert(const char* category, size_t categoryLength, const char* expression, size_t expressionLength);
    bool Assert(std::string_view category, std::string_view expression)
    {
        return Assert(category.data(), category.size(), expression.data(), expression.size());
    }

    // Attaching replaces the previous output (waiting for its Writes in progress
    // to return). Detaching an output that is not attached does nothing.
    void AttachOutput(Output* output);
    void DetachOutput(Output* output);

    std::mutex& GetMutex() { return mMutex; }
    std::chrono::system_clock::time_point GetStartTime() const { return mStartTime; }

    // The date decoration of log file names: the local time as
    // "2024_Mar_15_09-05-07" ("2024_Mar__5_09-05-07" for a single-digit day).
    static std::string FormatFileDate(std::time_t time);

private:
    bool IsEnabledLocked(std::string_view category, int32_t level);
    int64_t ElapsedMilliseconds() const;
    void DeliverToOutput(const std::string& line);
    void WaitForOutputIdle(std::unique_lock<std::mutex>& lock);
    void RestoreStdout();
    void UpdateActive() { mActive.store(mConfig.mLogInRelease || mConfig.mFileOutputOpen, std::memory_order_release); }
    void DecorateOutputPath(SConfig& config) const;

    Output* mAttachedOutput = nullptr;
    uint8_t mCategoryWidth = 11;
    SConfig mConfig;
    std::chrono::system_clock::time_point mStartTime;
    mutable std::mutex mMutex;
    std::streambuf* mSavedStdoutBuffer = nullptr;

    // Fast test for "logging is off" (LogInRelease or file output open),
    // readable without the mutex.
    std::atomic<bool> mActive{false};
    // Guards mAttachedOutput and mOutputWrites (never held during a Write).
    std::mutex mOutputMutex;
    std::condition_variable mOutputIdle;
    int32_t mOutputWrites = 0;
};

void LogWarning(const std::string& category, const std::string& message);
void LogError(const std::string& category, const std::string& message);

// Once per process: finds "log.conf" among the resource folders and applies it.
// Counts the logger's users; returns true only for the first call.
bool LoadLogConfFromResources();
// A logger user going away; the last one destroys the logger.
void ReleaseLogUser();
// Number of live logger users (those that called LoadLogConfFromResources).
int32_t GetLogUserCount();

// A message that starts with its location: "file.cpp:42 [Function] ".
#define QLOG(category, level, ...)                                                                                     \
    (CLog::GetInstance()->LogValues(std::string_view(category), (level), QUORVEL_FILE_NAME, ':', __LINE__, " [",       \
                                    QUORVEL_FUNCTION_NAME, "] " __VA_OPT__(, ) __VA_ARGS__))
#define QLOG_DEBUG(category, ...) QLOG(category, CLog::eDebug, __VA_ARGS__)
#define QLOG_INFO(category, ...) QLOG(category, CLog::eInfo, __VA_ARGS__)
#define QLOG_NOTICE(category, ...) QLOG(category, CLog::eNotice, __VA_ARGS__)
#define QLOG_WARNING(category, ...) QLOG(category, CLog::eWarning, __VA_ARGS__)
#define QLOG_ERROR(category, ...) QLOG(category, CLog::eError, __VA_ARGS__)
#define QLOG_EXCEPT(category, ...) QLOG(category, CLog::eExcept, __VA_ARGS__)

// Logs "assert fail  => expr" with its location at level error, then lets the
// logger decide whether to throw.
#define QASSERT(category, expr, ...)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(expr))                                                                                                   \
        {                                                                                                              \
            CLog::GetInstance()->LogValues(std::string_view(category), CLog::eError, "assert fail  => ", #expr, "\n",  \
                                           "at file : ", QUORVEL_FILE_NAME, ":", __LINE__,                             \
                                           "\n" __VA_OPT__(, ) __VA_ARGS__);                                           \
            CLog::GetInstance()->Assert(std::string_view(category), std::string_view(#expr, sizeof(#expr) - 1));       \
        }                                                                                                              \
    } while (0)
