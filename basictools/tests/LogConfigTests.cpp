#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/tests/LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace
{

using logtest::LogFixture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ReadFile;
using testsupport::WriteFile;

class LogConfigTest : public LogFixture
{
protected:
    // Loads a configuration (not verbose) and returns the path the log file
    // was opened on, as announced before standard output is redirected.
    std::string LoadAndGetOutputPath(const std::string& content)
    {
        Logger().LoadConfigFile(WriteConfig(content), false, true);
        const std::string output = TakeOutput();
        const std::string marker = "#### Redirect stdout to file ";
        const size_t at = output.find(marker);
        if (at == std::string::npos)
            return "<not redirected: " + output + ">";
        const size_t start = at + marker.size();
        return output.substr(start, output.find('\n', start) - start);
    }

    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
};

TEST_F(LogConfigTest, OutputFileVariables)
{
    struct SCase
    {
        std::string mValue;
        std::string mExpected;
    };
    const std::string desktop = mHome + "/Desktop/";
    const SCase cases[] = {
        {"${DOWNLOADS_DIR}x.log", mHome + "/Downloads/x.log"},
        {"${DESKTOP_DIR}x.log", desktop + "x.log"},
        {"${USER_DIR}x.log", mHome + "/x.log"},
        {"${CONF_DIR}/x.log", mDir + "/x.log"},
        // Only the first variable is replaced.
        {"${CONF_DIR}/${USER_DIR}", mDir + "/${USER_DIR}"},
        // Unknown variables stay; a bare name goes to the Desktop folder.
        {"${OTHER}x.log", desktop + "/${OTHER}x.log"},
        {"x.log", desktop + "/x.log"},
        {"${DOWNLOADS_DIR", desktop + "/${DOWNLOADS_DIR"},
        {mDir + "/plain.log", mDir + "/plain.log"},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        const std::string path = LoadAndGetOutputPath("ExtendedFilename 0\nOutputFile " + c.mValue + "\n");
        EXPECT_EQ(path, c.mExpected) << c.mValue;
        EXPECT_TRUE(Exists(c.mExpected)) << c.mExpected;
    }
}

TEST_F(LogConfigTest, FileOutputRedirectsStandardOutputUntilDestroyed)
{
    const std::string path = LoadAndGetOutputPath("ExtendedFilename 0\nOutputFile ${CONF_DIR}/app.log\n");
    ASSERT_EQ(path, mDir + "/app.log");
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eWarning));
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "into the file"));
    std::cout << "plain stdout text\n";
    std::cout.flush();
    EXPECT_EQ(TakeOutput(), "");

    CSingleton<CLog>::Destroy();
    EXPECT_EQ(std::cout.rdbuf(), mCapture.rdbuf());
    std::cout << "back";
    EXPECT_EQ(TakeOutput(), "back");

    const std::string file = ReadFile(path);
    EXPECT_THAT(file, StartsWith("#### Stdout redirected to file " + path + "\n| "));
    // No colours in the file.
    EXPECT_THAT(file, Not(HasSubstr("\x1b")));
    EXPECT_THAT(file, HasSubstr(" | error   | into the file\n"));
    EXPECT_THAT(file, HasSubstr("plain stdout text\n"));
}

TEST_F(LogConfigTest, ReloadWithoutOutputFileGivesStandardOutputBack)
{
    LoadAndGetOutputPath("ExtendedFilename 0\nOutputFile ${CONF_DIR}/first.log\n");
    Configure("LogInRelease 1\nLogOutputColors 0\n");
    EXPECT_EQ(std::cout.rdbuf(), mCapture.rdbuf());
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "on the console"));
    EXPECT_THAT(TakeOutput(), HasSubstr("| on the console\n"));
    EXPECT_THAT(ReadFile(mDir + "/first.log"), Not(HasSubstr("on the console")));
}

TEST_F(LogConfigTest, RotationCyclesThroughIndexes)
{
    const std::string config = "LogRotate 3\nOutputFile ${CONF_DIR}/app.log\n";
    for (const char* index : {"0", "1", "2", "0", "1"})
    {
        // One load per process start.
        CSingleton<CLog>::Destroy();
        EXPECT_EQ(LoadAndGetOutputPath(config), mDir + "/app_" + index + ".log");
        EXPECT_EQ(ReadFile(mDir + "/app_N.log"), index);
    }
}

TEST_F(LogConfigTest, RotationOfANameWithoutExtension)
{
    // The temporary folder's name holds a dot, which must not count.
    const std::string config = "LogRotate 2\nOutputFile ${CONF_DIR}/x\n";
    EXPECT_EQ(LoadAndGetOutputPath(config), mDir + "/x_0");
    EXPECT_EQ(ReadFile(mDir + "/x_N"), "0");
    CSingleton<CLog>::Destroy();
    EXPECT_EQ(LoadAndGetOutputPath(config), mDir + "/x_1");
    EXPECT_EQ(ReadFile(mDir + "/x_N"), "1");
}

TEST_F(LogConfigTest, RotationCounterFileContents)
{
    struct SCase
    {
        const char* mCounter;
        const char* mIndex;
    };
    const SCase cases[] = {{"junk", "0"}, {"", "0"}, {"7", "2"}, {"1\n", "2"}, {"-5", "2"}, {"99999999999", "1"}};
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        WriteFile(mDir + "/app_N.log", c.mCounter);
        EXPECT_EQ(LoadAndGetOutputPath("LogRotate 3\nOutputFile ${CONF_DIR}/app.log\n"),
                  mDir + "/app_" + c.mIndex + ".log")
            << "counter " << c.mCounter;
        EXPECT_EQ(ReadFile(mDir + "/app_N.log"), c.mIndex);
    }
}

TEST_F(LogConfigTest, RotationAndDateDecoration)
{
    struct SCase
    {
        const char* mSettings;
        bool mRotated;
        bool mDated;
    };
    const SCase cases[] = {
        {"LogRotate 2\nExtendedFilename 1\n", true, false},
        {"ExtendedFilename 1\nLogRotate 2\n", true, false},
        {"LogRotate 0\nExtendedFilename 0\n", false, false},
        {"LogRotate 0\n", false, true},
        {"", false, true},
        {"LogRotate -1\nExtendedFilename 0\n", false, true},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        std::filesystem::remove(mDir + "/app_N.log");
        const std::string path = LoadAndGetOutputPath(std::string(c.mSettings) + "OutputFile ${CONF_DIR}/app.log\n");
        std::string expected = mDir + (c.mRotated ? "/app_0.log" : "/app.log");
        if (c.mDated)
            expected += "_" + CLog::FormatFileDate(std::chrono::system_clock::to_time_t(Logger().GetStartTime()));
        EXPECT_EQ(path, expected) << c.mSettings;
        EXPECT_EQ(Exists(mDir + "/app_N.log"), c.mRotated) << c.mSettings;
    }
}

// The date text built the long way: ctime's text with blanks as "_" and colons
// as "-", the weekday dropped and the year moved to the front.
std::string DateFromCtime(std::time_t time)
{
    char buffer[64];
    std::string text = ::ctime_r(&time, buffer);
    text.pop_back();
    for (char& c : text)
    {
        if (c == ' ')
            c = '_';
        else if (c == ':')
            c = '-';
    }
    text = text.substr(4);
    const size_t lastUnderscore = text.rfind('_');
    return text.substr(lastUnderscore + 1) + "_" + text.substr(0, lastUnderscore);
}

TEST_F(LogConfigTest, FileDateFormat)
{
    {
        testsupport::ScopedEnv tz("TZ", std::string("UTC"));
        ::tzset();
        EXPECT_EQ(CLog::FormatFileDate(1709629507), "2024_Mar__5_09-05-07");
        EXPECT_EQ(CLog::FormatFileDate(1956009598), "2031_Dec_25_23-59-58");
    }
    ::tzset();
    // Whatever the local time zone, the text matches the one derived from ctime.
    for (std::time_t time : {std::time_t(0), std::time_t(1709629507), std::time_t(951782400), std::time_t(1956009598)})
        EXPECT_EQ(CLog::FormatFileDate(time), DateFromCtime(time)) << time;
}

TEST_F(LogConfigTest, LineKindsAndWarnings)
{
    const std::string path = WriteConfig("// a comment\n"
                                         "# a comment\n"
                                         "\n"
                                         "  \t \n"
                                         "PERF_LOGGER\n"
                                         "PERF_HISTO 1\n"
                                         "PERF_ 1 2\n"
                                         "gui\n"
                                         "PERF\n"
                                         "a b c\n"
                                         "  # note\n"
                                         "\t//x debug\n"
                                         "LogInRelease 1\r\n"
                                         "  midi\t  info  \r\n"
                                         "CsvFormat 0");
    Logger().LoadConfigFile(path, false, true);
    EXPECT_EQ(TakeOutput(), "## WARNING : this line is ignored as not well-formed gui\n"
                            "## WARNING : this line is ignored as not well-formed PERF\n"
                            "## WARNING : this line is ignored as not well-formed a b c\n"
                            "Log level note not existing.\n"
                            "## LogInRelease : 1\n"
                            "## CsvFormat : 0\n");
    // An indented "#" is a category named "#".
    EXPECT_TRUE(Logger().IsEnabled("#", CLog::eError));
    EXPECT_FALSE(Logger().IsEnabled("#", CLog::eWarning));
    EXPECT_TRUE(Logger().IsEnabled("//x", CLog::eDebug));
    EXPECT_TRUE(Logger().IsEnabled("midi", CLog::eInfo));
    EXPECT_FALSE(Logger().IsEnabled("midi", CLog::eDebug));
}

TEST_F(LogConfigTest, IntegerValuesAndEchoes)
{
    struct SCase
    {
        const char* mLine;
        const char* mEcho;
        bool mEnabledAtDebug;
    };
    // With a new category: enabled at debug only when DebugAllFlag reads above 0.
    const SCase cases[] = {
        {"DebugAllFlag 1", "## DebugAllFlag : 1\n", true},
        {"DebugAllFlag +3", "## DebugAllFlag : 3\n", true},
        {"DebugAllFlag 2x", "## DebugAllFlag : 2\n", true},
        {"DebugAllFlag yes", "## DebugAllFlag : 0\n", false},
        {"DebugAllFlag -1", "## DebugAllFlag : -1\n", false},
        {"DebugAllFlag 4294967297", "## DebugAllFlag : 0\n", false},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        Logger().LoadConfigFile(WriteConfig(std::string("LogInRelease 7\n") + c.mLine + "\n"), false, true);
        EXPECT_EQ(TakeOutput(), std::string("## LogInRelease : 7\n") + c.mEcho) << c.mLine;
        EXPECT_EQ(Logger().IsEnabled("fresh", CLog::eDebug), c.mEnabledAtDebug) << c.mLine;
    }

    const std::pair<const char*, const char*> echoes[] = {
        {"LogRotate 2x", "## LogRotate : 2\n"},
        {"LogInRelease no", "## LogInRelease : 0\n"},
        {"CsvFormat 1.5", "## CsvFormat : 1\n"},
        {"LogOutputColors -2", "## LogOutputColors : -2\n"},
        {"ExtendedFilename 0", "## ExtendedFilename : 0\n"},
        {"OutputFile ${OTHER}/a", "## OutputFile : ${OTHER}/a\n"},
    };
    for (const auto& [line, echo] : echoes)
    {
        CSingleton<CLog>::Destroy();
        Logger().LoadConfigFile(WriteConfig(std::string(line) + "\n"), false, true);
        EXPECT_THAT(TakeOutput(), StartsWith(echo)) << line;
    }
}

TEST_F(LogConfigTest, CategoryLines)
{
    struct SCase
    {
        const char* mConfig;
        const char* mCategory;
        int32_t mLowestEnabled;
    };
    const SCase cases[] = {
        // The first line naming a category wins.
        {"gui error\ngui debug\n", "gui", CLog::eError},
        // The debug-all switch read so far decides.
        {"DebugAllFlag 1\ngui error\n", "gui", CLog::eDebug},
        {"gui error\nDebugAllFlag 1\n", "gui", CLog::eError},
        {"gui error\nDebugAllFlag 1\n", "fresh", CLog::eDebug},
        // Unknown level names become "error".
        {"gui loud\n", "gui", CLog::eError},
        {"gui Warning\n", "gui", CLog::eError},
        {"gui assert\n", "gui", CLog::eAssert},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        Configure(std::string("LogInRelease 1\n") + c.mConfig);
        for (int32_t level = 0; level < CLog::kLevelCount; ++level)
        {
            EXPECT_EQ(Logger().IsEnabled(c.mCategory, level), level >= c.mLowestEnabled)
                << c.mConfig << c.mCategory << " at " << level;
        }
    }
}

TEST_F(LogConfigTest, EachLoadStartsFromDefaults)
{
    Configure("LogInRelease 1\nDebugAllFlag 1\nCsvFormat 1\ngui error\n");
    EXPECT_TRUE(Logger().IsEnabled("added", CLog::eDebug));
    Configure("LogInRelease 1\n");
    EXPECT_FALSE(Logger().IsEnabled("added", CLog::eDebug));
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eWarning));
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "plain again"));
    EXPECT_THAT(TakeOutput(), StartsWith("\x1b[1;31m| "));
}

TEST_F(LogConfigTest, MissingAndEmptyConfigurationKeepTheCurrentOne)
{
    Configure("LogInRelease 1\ngui debug\n");
    const std::string missing = mDir + "/missing.conf";

    Logger().LoadConfigFile(missing, false, true);
    EXPECT_EQ(TakeOutput(), "Conf file " + missing + " not found.\n");
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eDebug));

    Logger().LoadConfigFile(missing, false, false);
    EXPECT_EQ(TakeOutput(), "");

    Logger().LoadConfigFile("", false, true);
    EXPECT_EQ(TakeOutput(), "#### Log conf file empty.\n");
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eDebug));
}

TEST_F(LogConfigTest, MissingConfigurationKeepsTheOpenLogFile)
{
    const std::string first = LoadAndGetOutputPath("LogRotate 3\nOutputFile ${CONF_DIR}/app.log\n");
    ASSERT_EQ(first, mDir + "/app_0.log");
    Logger().LoadConfigFile(mDir + "/missing.conf", false, false);
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "still here"));
    CSingleton<CLog>::Destroy();
    EXPECT_THAT(ReadFile(first), HasSubstr("#### Redirect stdout to file " + first + "\n"));
    EXPECT_THAT(ReadFile(first), HasSubstr("| still here\n"));
    // The rotation did not advance for the file that stayed open.
    EXPECT_EQ(ReadFile(mDir + "/app_N.log"), "0");
}

TEST_F(LogConfigTest, VerboseEchoes)
{
    const std::string path = WriteConfig("gui debug\nlongcategoryname warning\n");
    Logger().LoadConfigFile(path, true, true);
    EXPECT_EQ(TakeOutput(), "## Config File : " + path +
                                "\n"
                                "###################### \n"
                                "## Log Conf parsing ## \n"
                                "###################### \n"
                                "## Category : gui          level : debug\n"
                                "## Category : longcategoryname level : warning\n"
                                "###################### \n"
                                "## Final Output File : \n"
                                "#### Output file not open ()\n");
}

TEST_F(LogConfigTest, ForcedOutputPathIsNotExpanded)
{
    const std::string config = WriteConfig("ExtendedFilename 0\nOutputFile ${CONF_DIR}/fromfile.log\n");
    const std::string forced = mDir + "/${USER_DIR}forced.log";
    {
        std::lock_guard<std::mutex> lock(Logger().GetMutex());
        Logger().ParseConfigFile(config, forced, false, false);
    }
    EXPECT_THAT(TakeOutput(), HasSubstr("#### Redirect stdout to file " + forced + "\n"));
    EXPECT_TRUE(Exists(forced));
    EXPECT_FALSE(Exists(mDir + "/fromfile.log"));
}

TEST_F(LogConfigTest, UnopenableOutputFileLeavesFileOutputOff)
{
    Logger().LoadConfigFile(WriteConfig("ExtendedFilename 0\nOutputFile ${CONF_DIR}/no/such/dir/x.log\n"), true, true);
    EXPECT_THAT(TakeOutput(), HasSubstr("#### Output file not open (" + mDir + "/no/such/dir/x.log)\n"));
    EXPECT_FALSE(Logger().IsEnabled("gui", CLog::eError));
    EXPECT_EQ(std::cout.rdbuf(), mCapture.rdbuf());
}

class LoadLogConfTest : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        while (GetLogUserCount() > 0)
            ReleaseLogUser();
        mResources = mDir + "/resources/";
        std::filesystem::create_directories(mResources);
        CSingleton<Quorvel::Resources>::Destroy();
        CSingleton<Quorvel::Resources>::GetInstance()->SetResourcesFolder(mResources);
    }
    void TearDown() override
    {
        while (GetLogUserCount() > 0)
            ReleaseLogUser();
        CSingleton<Quorvel::Resources>::Destroy();
        LogFixture::TearDown();
    }
    std::string mResources;
};

TEST_F(LoadLogConfTest, LoadsOnlyForTheFirstUser)
{
    WriteFile(mResources + "log.conf", "LogInRelease 1\ngui debug\n");
    EXPECT_TRUE(LoadLogConfFromResources());
    EXPECT_EQ(GetLogUserCount(), 1);
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eDebug));

    // A later call only counts: the changed file is not read again.
    WriteFile(mResources + "log.conf", "LogInRelease 1\ngui error\n");
    EXPECT_FALSE(LoadLogConfFromResources());
    EXPECT_EQ(GetLogUserCount(), 2);
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eDebug));

    // The last user going away destroys the logger; the next one is silent.
    ReleaseLogUser();
    EXPECT_EQ(GetLogUserCount(), 1);
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eDebug));
    ReleaseLogUser();
    EXPECT_EQ(GetLogUserCount(), 0);
    EXPECT_FALSE(Logger().IsEnabled("gui", CLog::eError));

    // The count starts again, and the file is read again.
    EXPECT_TRUE(LoadLogConfFromResources());
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eError));
    EXPECT_FALSE(Logger().IsEnabled("gui", CLog::eWarning));
}

TEST_F(LoadLogConfTest, WithoutConfigurationTheLoggerStaysSilent)
{
    EXPECT_TRUE(LoadLogConfFromResources());
    EXPECT_FALSE(Logger().IsEnabled("gui", CLog::eAssert));
    EXPECT_FALSE(LoadLogConfFromResources());
    EXPECT_EQ(GetLogUserCount(), 2);
}

TEST_F(LoadLogConfTest, ReleaseWithoutUsersDoesNotGoNegative)
{
    ReleaseLogUser();
    EXPECT_EQ(GetLogUserCount(), 0);
    EXPECT_TRUE(LoadLogConfFromResources());
}

} // namespace
