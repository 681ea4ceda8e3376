#pragma once

// Shared fixture of the logger tests: standard output captured into a string,
// a temporary folder used as HOME (with Desktop and Downloads), and a logger
// that is destroyed (restoring standard output) after every test.

#include "basictools/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace logtest
{

// Sets an environment variable for the lifetime of the object.
class CScopedEnv
{
public:
    CScopedEnv(const char* name, const std::optional<std::string>& value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~CScopedEnv()
    {
        if (mOld)
            ::setenv(mName.c_str(), mOld->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSingleton<CLog>::Destroy();
        mSavedFlags = std::cout.flags();
        mSavedBuffer = std::cout.rdbuf(mCapture.rdbuf());

        // The '.' in the folder name makes sure a dot before the last slash is
        // never taken for an extension.
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaro_log.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mDir = pattern;
        mHome = mDir + "/home";
        std::filesystem::create_directories(mHome + "/Desktop");
        std::filesystem::create_directories(mHome + "/Downloads");

        mEnv.emplace_back(std::make_unique<CScopedEnv>("HOME", mHome));
        mEnv.emplace_back(std::make_unique<CScopedEnv>("XDG_CONFIG_HOME", mDir + "/no-config"));
        mEnv.emplace_back(std::make_unique<CScopedEnv>("XDG_DESKTOP_DIR", std::nullopt));
        mEnv.emplace_back(std::make_unique<CScopedEnv>("XDG_DOWNLOAD_DIR", std::nullopt));
        mEnv.emplace_back(std::make_unique<CScopedEnv>("XDG_DOCUMENTS_DIR", std::nullopt));
    }

    void TearDown() override
    {
        // Destroying the logger gives standard output its saved buffer back,
        // which is the capture buffer; then the real one is put back.
        CSingleton<CLog>::Destroy();
        std::cout.rdbuf(mSavedBuffer);
        std::cout.clear();
        std::cout.flags(mSavedFlags);
        mEnv.clear();
        std::error_code ignored;
        if (!mDir.empty())
            std::filesystem::remove_all(mDir, ignored);
    }

    static CLog& Logger() { return *CLog::GetInstance(); }

    // Everything written to standard output since the last call.
    std::string TakeOutput()
    {
        std::string text = mCapture.str();
        mCapture.str(std::string());
        return text;
    }

    // Writes `content` as a configuration file in the temporary folder and
    // returns its path.
    std::string WriteConfig(const std::string& content, const std::string& name = "log.conf")
    {
        const std::string path = mDir + "/" + name;
        WriteFile(path, content);
        return path;
    }

    // Writes and loads a configuration; the echo lines are thrown away.
    void Configure(const std::string& content)
    {
        Logger().LoadConfigFile(WriteConfig(content), false, true);
        TakeOutput();
    }

    std::ostringstream mCapture;
    std::streambuf* mSavedBuffer = nullptr;
    std::ios::fmtflags mSavedFlags{};
    std::string mDir;
    std::string mHome;
    std::vector<std::unique_ptr<CScopedEnv>> mEnv;
};

} // namespace logtest
