#pragma once

// Helpers shared by the test binaries: environment variables and the working
// directory changed for one scope, temporary folders, whole-file reading and
// writing, a log output that collects the logger's lines, and a check for the
// CException an action throws.

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport
{

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mOld)
            ::setenv(mName.c_str(), mOld->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

// Several environment variables set or unset for one scope. A variable may be
// set more than once; the value it had before the first Set comes back.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment() { Restore(); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const char* name, const std::optional<std::string>& value)
    {
        mVariables.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // Puts every variable back now, the latest change first.
    void Restore()
    {
        while (!mVariables.empty())
            mVariables.pop_back();
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> mVariables;
};

// Changes the working directory for one scope.
class ScopedCwd
{
public:
    explicit ScopedCwd(const std::string& folder) : mOld(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd()
    {
        std::error_code ignored;
        std::filesystem::current_path(mOld, ignored);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path mOld;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces the content of a file (its folder must exist).
inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// Creates the parent folders and writes a small file at `path`.
inline void Touch(const std::string& path, const std::string& content = "x")
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, content);
}

// A fresh temporary folder, named `prefix` plus a unique suffix and removed with
// everything in it when the object dies. Path() is canonical and empty when the
// folder could not be made. The '.' before the suffix keeps dots before the
// last slash from passing for an extension.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "tessaro_test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            mPath = std::filesystem::canonical(pattern).string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder without a trailing slash.
    const std::string& Path() const { return mPath; }
    // The folder with a trailing slash.
    std::string Folder() const { return mPath + "/"; }

    // Writes `content` at `relativeName` below the folder, creating the folders
    // on the way, and returns the file's path.
    std::string Write(const std::string& relativeName, const std::string& content) const
    {
        const std::string path = Folder() + relativeName;
        Touch(path, content);
        return path;
    }

private:
    std::string mPath;
};

// Loads a logger configuration that writes console lines without colours, plus
// `configLines` (categories and their levels, or anything else a configuration
// file holds; a later line overrides an earlier one), then collects every line
// the logger writes until it dies. The configuration stays loaded afterwards.
// Safe to use while other threads log.
class LogCapture : public CLog::Output
{
public:
    explicit LogCapture(const std::string& configLines)
    {
        {
            const TempDir folder("tessaro_logcapture");
            const std::string path = folder.Write("log.conf", "LogInRelease 1\nLogOutputColors 0\n" + configLines);
            CLog::GetInstance()->LoadConfigFile(path, false, true);
        }
        CLog::GetInstance()->AttachOutput(this);
    }
    ~LogCapture() override { CLog::GetInstance()->DetachOutput(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void Write(const std::string& line) override
    {
        std::lock_guard lock(mMutex);
        mLines.push_back(line);
    }

    // The lines collected so far, each with its newline.
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(mMutex);
        return mLines;
    }

    // The lines collected so far, joined.
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : Lines())
            text += line;
        return text;
    }

    // How many of the collected lines contain `text`.
    size_t CountContaining(std::string_view text) const
    {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Expects `action` to throw a CException whose message holds `text` directly
// followed by the place it was raised in, "(file:".
template <class F>
void ExpectCException(F&& action, const std::string& text, const std::string& file)
{
    try
    {
        action();
        ADD_FAILURE() << "no exception, expected: " << text;
    }
    catch (const Quorvel::CException& e)
    {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(text + "(" + file + ":")) << e.what();
    }
}

} // namespace testsupport
