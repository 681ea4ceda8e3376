// Reading of the log configuration file ("log.conf") and the process-wide count
// of the logger's users.

#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/Resources.h"
#include "basictools/StlUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <vector>

namespace
{

// Leading decimal integer after optional blanks, trailing text ignored; text
// that is no number reads as 0, values beyond 32 bits are clamped.
int32_t ReadLeadingInteger(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Like ReadLeadingInteger, but a value outside the 32-bit range counts as 0.
int32_t ReadStrictInteger(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value > INT32_MAX || value < INT32_MIN)
        return 0;
    return static_cast<int32_t>(value);
}

bool StartsWithPerf(const std::string& word)
{
    return word.size() > 4 && word.compare(0, 5, "PERF_") == 0;
}

std::string SpecialFolder(int index)
{
    std::string folder;
    GetSpecialFolderPath(index, folder);
    return folder;
}

// Replaces the first "${...}" variable of an OutputFile value by its folder and
// moves a bare file name into the Desktop folder.
std::string ExpandOutputFile(const std::string& value, const std::string& configPath)
{
    std::string result = value;
    if (result.size() >= 2)
    {
        const size_t open = result.find("${");
        const size_t close = open == std::string::npos ? std::string::npos : result.find('}', open + 2);
        if (close != std::string::npos)
        {
            const std::string variable = result.substr(open, close - open + 1);
            bool known = true;
            std::string folder;
            if (variable == "${USER_DIR}")
                folder = SpecialFolder(5);
            else if (variable == "${DOWNLOADS_DIR}")
                folder = SpecialFolder(4);
            else if (variable == "${DESKTOP_DIR}")
                folder = SpecialFolder(3);
            else if (variable == "${CONF_DIR}")
                folder = GetParentFolder(configPath);
            else
                known = false;
            if (known)
                result.replace(open, variable.size(), folder);
        }
    }
    if (result.find_first_of("/\\") == std::string::npos)
        result = SpecialFolder(3) + "/" + result;
    return result;
}

struct SUserCount
{
    std::mutex mMutex;
    int32_t mCount = 0;
};

SUserCount& UserCount()
{
    static SUserCount count;
    return count;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string CLog::FormatFileDate(std::time_t time)
{
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr)
        return std::string();
    char text[64];
    // The calendar form of ctime, blanks as "_" and colons as "-", the year
    // moved to the front: "Mar  5 09:05:07 2024" gives "2024_Mar__5_09-05-07".
    std::snprintf(text, sizeof(text), "%d_%s_%s%d_%02d-%02d-%02d", local.tm_year + 1900,
                  kMonths[std::clamp(local.tm_mon, 0, 11)], local.tm_mday < 10 ? "_" : "", local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return text;
}

void CLog::DecorateOutputPath(SConfig& config) const
{
    std::string& path = config.mOutputFile;
    if (config.mLogRotate > 0)
    {
        const int32_t count = config.mLogRotate;
        const size_t dot = path.rfind('.');
        const bool extension = dot != std::string::npos && path.find_first_of("/\\", dot) == std::string::npos;
        const size_t insertAt = extension ? dot : path.size();

        std::string counterPath = path;
        counterPath.insert(insertAt, "_N");

        int64_t index = 0;
        {
            std::ifstream counterFile(counterPath);
            int64_t last = 0;
            if (counterFile && (counterFile >> last))
            {
                index = (last + 1) % count;
                // A damaged counter holding a negative number must not give
                // a negative index.
                if (index < 0)
                    index += count;
            }
        }
        {
            std::ofstream counterFile(counterPath, std::ios::out | std::ios::trunc);
            counterFile << index;
        }
        path.insert(insertAt, "_" + std::to_string(index));
    }
    else if (config.mExtendedFilename)
    {
        path += "_" + FormatFileDate(std::chrono::system_clock::to_time_t(mStartTime));
    }
}

void CLog::ParseConfigFile(const std::string& path, const std::string& forcedOutputPath, bool verbose,
                           bool reportMissing)
{
    std::cout << std::left;

    if (path.empty())
    {
        std::cout << "#### Log conf file empty." << '\n';
    }
    else
    {
        if (verbose)
            std::cout << "## Config File : " << path << '\n';

        std::ifstream file(path);
        if (!file.is_open())
        {
            if (reportMissing)
                std::cout << "Conf file " << path << " not found." << '\n';
        }
        else
        {
            if (verbose)
            {
                std::cout << "###################### " << '\n';
                std::cout << "## Log Conf parsing ## " << '\n';
                std::cout << "###################### " << '\n';
            }

            SConfig config;
            std::string line;
            std::vector<std::string> words;
            while (std::getline(file, line))
            {
                std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
                if (line.compare(0, 2, "//") == 0 || line.compare(0, 1, "#") == 0)
                    continue;

                words.clear();
                stlutils::Split(line, words, "\t ", false, stlutils::kNoLimit);
                if (words.empty())
                    continue;
                if (words.size() != 2)
                {
                    if (!StartsWithPerf(words[0]))
                        std::cout << "## WARNING : this line is ignored as not well-formed " << line << '\n';
                    continue;
                }

                const std::string& key = words[0];
                const std::string& value = words[1];
                if (key == "LogRotate")
                {
                    config.mLogRotate = ReadLeadingInteger(value);
                    if (config.mLogRotate > 0)
                        config.mExtendedFilename = false;
                    std::cout << "## LogRotate : " << config.mLogRotate << '\n';
                }
                else if (key == "OutputFile")
                {
                    config.mOutputFile = ExpandOutputFile(value, path);
                    std::cout << "## OutputFile : " << value << '\n';
                }
                else if (key == "LogInRelease")
                {
                    const int32_t number = ReadLeadingInteger(value);
                    config.mLogInRelease = number > 0;
                    std::cout << "## LogInRelease : " << number << '\n';
                }
                else if (key == "LogOutputColors")
                {
                    const int32_t number = ReadLeadingInteger(value);
                    config.mLogOutputColors = number > 0;
                    std::cout << "## LogOutputColors : " << number << '\n';
                }
                else if (key == "ExtendedFilename")
                {
                    const int32_t number = ReadLeadingInteger(value);
                    if (config.mLogRotate == 0)
                        config.mExtendedFilename = number > 0;
                    std::cout << "## ExtendedFilename : " << number << '\n';
                }
                else if (key == "CsvFormat")
                {
                    const int32_t number = ReadLeadingInteger(value);
                    config.mCsvFormat = number > 0;
                    std::cout << "## CsvFormat : " << number << '\n';
                }
                else if (key == "DebugAllFlag")
                {
                    const int32_t number = ReadStrictInteger(value);
                    config.mDebugAllFlag = number > 0;
                    std::cout << "## DebugAllFlag : " << number << '\n';
                }
                else if (StartsWithPerf(key))
                {
                    // The performance logger's settings.
                }
                else
                {
                    if (verbose)
                        std::cout << "## Category : " << std::setw(12) << key << " level : " << value << '\n';
                    if (config.mCategories.find(key) == config.mCategories.end())
                    {
                        const int32_t level = config.mDebugAllFlag ? eDebug : LevelFromName(value);
                        config.mCategories.emplace(key, level);
                    }
                }
            }

            if (verbose)
                std::cout << "###################### " << '\n';

            // The old log file closes with the old configuration; standard
            // output must not be left writing into it.
            RestoreStdout();
            mConfig = std::move(config);
            UpdateActive();
        }
    }

    if (!forcedOutputPath.empty())
        mConfig.mOutputFile = forcedOutputPath;

    // A stream still open keeps its file; decorating the name again would only
    // advance the rotation counter for a file that is never written.
    if (!mConfig.mOutputFile.empty() && !mConfig.mStream.is_open())
        DecorateOutputPath(mConfig);

    if (verbose)
        std::cout << "## Final Output File : " << mConfig.mOutputFile << '\n';

    if (!mConfig.mStream.is_open() && !mConfig.mOutputFile.empty())
        mConfig.mStream.open(mConfig.mOutputFile, std::ios::out | std::ios::trunc);

    if (mConfig.mStream.is_open())
    {
        mConfig.mFileOutputOpen = true;
        std::cout << "#### Redirect stdout to file " << mConfig.mOutputFile << '\n';
        std::cout.flush();
        std::cout.rdbuf(mConfig.mStream.rdbuf());
        std::cout.clear();
        std::cout << "#### Stdout redirected to file " << mConfig.mOutputFile << '\n';
        std::cout.flush();
    }
    else if (verbose)
    {
        std::cout << "#### Output file not open (" << mConfig.mOutputFile << ")" << '\n';
    }
    UpdateActive();
}

bool LoadLogConfFromResources()
{
    SUserCount& users = UserCount();
    std::lock_guard<std::mutex> lock(users.mMutex);
    const bool first = users.mCount == 0;
    if (first)
    {
        std::string path;
        if (CSingleton<Quorvel::Resources>::GetInstance()->FindFile("log.conf", path, false, false))
            CLog::GetInstance()->LoadConfigFile(path, false, true);
    }
    ++users.mCount;
    return first;
}

void ReleaseLogUser()
{
    SUserCount& users = UserCount();
    std::lock_guard<std::mutex> lock(users.mMutex);
    if (users.mCount <= 1)
    {
        users.mCount = 0;
        CSingleton<CLog>::Destroy();
    }
    else
    {
        --users.mCount;
    }
}

int32_t GetLogUserCount()
{
    SUserCount& users = UserCount();
    std::lock_guard<std::mutex> lock(users.mMutex);
    return users.mCount;
}
