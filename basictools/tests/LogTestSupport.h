#pragma once

// Shared fixture of the logger tests: standard output captured into a string,
// a temporary folder used as HOME (with Desktop and Downloads), and a logger
// that is destroyed (restoring standard output) after every test.

#include "basictools/Log.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace logtest
{

class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSingleton<CLog>::Destroy();
        mSavedFlags = std::cout.flags();
        mSavedBuffer = std::cout.rdbuf(mCapture.rdbuf());

        mTemp.emplace("tessaro_log");
        ASSERT_FALSE(mTemp->Path().empty());
        mDir = mTemp->Path();
        mHome = mDir + "/home";
        std::filesystem::create_directories(mHome + "/Desktop");
        std::filesystem::create_directories(mHome + "/Downloads");

        mEnv.Set("HOME", mHome);
        mEnv.Set("XDG_CONFIG_HOME", mDir + "/no-config");
        mEnv.Set("XDG_DESKTOP_DIR", std::nullopt);
        mEnv.Set("XDG_DOWNLOAD_DIR", std::nullopt);
        mEnv.Set("XDG_DOCUMENTS_DIR", std::nullopt);
    }

    void TearDown() override
    {
        // Destroying the logger gives standard output its saved buffer back,
        // which is the capture buffer; then the real one is put back.
        CSingleton<CLog>::Destroy();
        std::cout.rdbuf(mSavedBuffer);
        std::cout.clear();
        std::cout.flags(mSavedFlags);
        mEnv.Restore();
        mTemp.reset();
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
        testsupport::WriteFile(path, content);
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
    std::optional<testsupport::TempDir> mTemp;
    std::string mDir;
    std::string mHome;
    testsupport::ScopedEnvironment mEnv;
};

} // namespace logtest
