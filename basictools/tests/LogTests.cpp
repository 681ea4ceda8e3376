#include "basictools/Log.h"
#include "basictools/tests/LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using logtest::LogFixture;
using ::testing::HasSubstr;

const std::string kRed = "\x1b[1;31m";
const std::string kYellow = "\x1b[1;33m";
const std::string kReset = "\x1b[0m";

class LogTest : public LogFixture
{
};

// The fields of one plain line, padding included.
struct SLineFields
{
    std::string mMilliseconds;
    std::string mThread;
    std::string mCategory;
    std::string mLevel;
    std::string mMessage;
};

bool ParsePlainLine(const std::string& line, SLineFields& fields)
{
    static const std::regex pattern(R"(^\| (\d+ *) \| T(\d+ *) \| (.+?) \| ([a-z]+ *) \| ([\s\S]*)\n$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return false;
    fields = {match[1], match[2], match[3], match[4], match[5]};
    return true;
}

std::string Trimmed(const std::string& text)
{
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::ostringstream Message(const std::string& text)
{
    std::ostringstream stream;
    stream << text;
    return stream;
}

TEST_F(LogTest, SilentUntilConfigured)
{
    CLog& log = Logger();
    for (const char* category : {"gui", "internal", "audio_engine"})
    {
        for (int32_t level = 0; level < CLog::kLevelCount; ++level)
            EXPECT_FALSE(log.IsEnabled(category, level)) << category << " " << level;
    }
    EXPECT_FALSE(QLOG_ERROR("gui", "not written"));
    EXPECT_FALSE(log.Assert("gui", "x > 0"));
    EXPECT_NO_THROW(QASSERT("gui", 1 == 2));
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(LogTest, ThresholdsFollowConfiguration)
{
    struct SCase
    {
        const char* mConfig;
        const char* mCategory;
        int32_t mLevel;
        bool mExpected;
    };
    const SCase cases[] = {
        // A category met for the first time starts at "warning" ...
        {"LogInRelease 1\n", "fresh", CLog::eWarning, true},
        {"LogInRelease 1\n", "fresh", CLog::eNotice, false},
        {"LogInRelease 1\n", "fresh", CLog::eAssert, true},
        // ... or at "debug" with the debug-all switch.
        {"LogInRelease 1\nDebugAllFlag 1\n", "fresh", CLog::eDebug, true},
        // Named categories use their own threshold.
        {"LogInRelease 1\ngui notice\n", "gui", CLog::eNotice, true},
        {"LogInRelease 1\ngui notice\n", "gui", CLog::eInfo, false},
        {"LogInRelease 1\ngui assert\n", "gui", CLog::eExcept, false},
        // Without console or file output nothing is enabled.
        {"gui debug\n", "gui", CLog::eAssert, false},
        {"LogInRelease 0\nDebugAllFlag 1\n", "fresh", CLog::eError, false},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        Configure(c.mConfig);
        EXPECT_EQ(Logger().IsEnabled(c.mCategory, c.mLevel), c.mExpected)
            << c.mConfig << "category " << c.mCategory << " level " << c.mLevel;
    }
}

TEST_F(LogTest, ConsoleColoursWrapErrorAndWarningLines)
{
    struct SCase
    {
        bool mColours;
        int32_t mLevel;
        std::string mPrefix;
        std::string mSuffix;
    };
    const SCase cases[] = {
        {true, CLog::eError, kRed, kReset}, {true, CLog::eWarning, kYellow, kReset}, {true, CLog::eNotice, "", kReset},
        {true, CLog::eExcept, "", kReset},  {false, CLog::eError, "", ""},           {false, CLog::eWarning, "", ""},
    };
    for (const SCase& c : cases)
    {
        CSingleton<CLog>::Destroy();
        Configure(std::string("LogInRelease 1\nLogOutputColors ") + (c.mColours ? "1" : "0") + "\ngui debug\n");
        ASSERT_TRUE(Logger().LogValues("gui", c.mLevel, "message ", 7));
        const std::string output = TakeOutput();
        SCOPED_TRACE(output);
        ASSERT_EQ(output.substr(0, c.mPrefix.size()), c.mPrefix);
        ASSERT_GE(output.size(), c.mPrefix.size() + c.mSuffix.size());
        EXPECT_EQ(output.substr(output.size() - c.mSuffix.size()), c.mSuffix);
        const std::string line = output.substr(c.mPrefix.size(), output.size() - c.mPrefix.size() - c.mSuffix.size());
        SLineFields fields;
        ASSERT_TRUE(ParsePlainLine(line, fields));
        EXPECT_EQ(Trimmed(fields.mLevel), CLog::LevelName(c.mLevel));
        EXPECT_EQ(fields.mMessage, "message 7");
    }
}

TEST_F(LogTest, PlainLineLayout)
{
    const std::string line = Logger().FormatLine("gui", 3, CLog::eInfo, Message("two\nlines | kept"));
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(line, fields)) << line;
    EXPECT_EQ(fields.mMilliseconds.size(), 9u);
    EXPECT_EQ(Trimmed(fields.mThread), std::to_string(::gettid()));
    EXPECT_GE(fields.mThread.size(), 5u);
    EXPECT_EQ(fields.mCategory, "gui        ");
    EXPECT_EQ(fields.mLevel, "info   ");
    EXPECT_EQ(fields.mMessage, "two\nlines | kept");

    // Another thread shows its own kernel id.
    std::string otherLine;
    pid_t otherId = 0;
    std::thread(
        [&]
        {
            otherId = ::gettid();
            otherLine = Logger().FormatLine("gui", 3, CLog::eInfo, Message("x"));
        })
        .join();
    ASSERT_TRUE(ParsePlainLine(otherLine, fields)) << otherLine;
    EXPECT_EQ(Trimmed(fields.mThread), std::to_string(otherId));
}

TEST_F(LogTest, LongCategoryWidensOnlyItsOwnLine)
{
    const std::string wide = "a_category_longer_than_eleven";
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(Logger().FormatLine(wide.data(), wide.size(), CLog::eError, Message("m")), fields));
    EXPECT_EQ(fields.mCategory, wide);
    ASSERT_TRUE(ParsePlainLine(Logger().FormatLine("eleven_char", 11, CLog::eError, Message("m")), fields));
    EXPECT_EQ(fields.mCategory, "eleven_char");
    ASSERT_TRUE(ParsePlainLine(Logger().FormatLine("gui", 3, CLog::eError, Message("m")), fields));
    EXPECT_EQ(fields.mCategory, "gui        ");
}

TEST_F(LogTest, CsvLineQuotesOnlyTheMessage)
{
    Configure("LogInRelease 1\nLogOutputColors 0\nCsvFormat 1\n");
    ASSERT_TRUE(QLOG_WARNING("gui", "say \"hi\", then\nleave"));
    const std::string output = TakeOutput();
    const std::regex pattern(R"(^(\d+),(\d+),gui,warning,"LogTests\.cpp:\d+ \[TestBody\] say ""hi"", then)"
                             "\n"
                             R"(leave"\n$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(output, match, pattern)) << output;
    EXPECT_EQ(match[2].str(), std::to_string(::gettid()));
}

TEST_F(LogTest, LocationPrefixAndValues)
{
    Configure("LogInRelease 1\nLogOutputColors 0\n");
    const int line = __LINE__ + 1;
    ASSERT_TRUE(QLOG_ERROR("gui", "count ", 42, ' ', 1.5, std::string(" done")));
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(TakeOutput(), fields));
    EXPECT_EQ(fields.mMessage, "LogTests.cpp:" + std::to_string(line) + " [TestBody] count 42 1.5 done");

    // A message without values of its own still carries the location.
    ASSERT_TRUE(QLOG_WARNING("gui"));
    ASSERT_TRUE(ParsePlainLine(TakeOutput(), fields));
    EXPECT_THAT(fields.mMessage, ::testing::MatchesRegex(R"(LogTests\.cpp:[0-9]+ \[TestBody\] )"));

    // The disabled level formats nothing and reports false.
    EXPECT_FALSE(QLOG_NOTICE("gui", "hidden"));
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(LogTest, LogWarningAndLogErrorWriteTheMessageAlone)
{
    Configure("LogInRelease 1\nLogOutputColors 0\nquiet error\n");
    LogWarning("gui", "first");
    LogError("gui", "second");
    LogWarning("quiet", "dropped");
    const std::string output = TakeOutput();
    const size_t split = output.find('\n') + 1;
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(output.substr(0, split), fields)) << output;
    EXPECT_EQ(fields.mLevel, "warning");
    EXPECT_EQ(fields.mMessage, "first");
    ASSERT_TRUE(ParsePlainLine(output.substr(split), fields)) << output;
    EXPECT_EQ(fields.mLevel, "error  ");
    EXPECT_EQ(fields.mMessage, "second");
}

TEST_F(LogTest, AssertThrowsWhileTheCategoryAdmitsExcept)
{
    Configure("LogInRelease 1\n");
    struct SCase
    {
        int32_t mThreshold;
        bool mThrows;
        bool mResult;
    };
    const SCase cases[] = {
        {CLog::eWarning, true, false},
        {CLog::eError, true, false},
        {CLog::eExcept, true, false},
        {CLog::eAssert, false, true},
    };
    for (const SCase& c : cases)
    {
        Logger().SetCategoryLevel("checks", c.mThreshold);
        SCOPED_TRACE(c.mThreshold);
        if (c.mThrows)
        {
            try
            {
                Logger().Assert("checks", "size == 4");
                ADD_FAILURE() << "no exception";
            }
            catch (const std::logic_error& error)
            {
                EXPECT_STREQ(error.what(), "size == 4");
            }
        }
        else
        {
            EXPECT_EQ(Logger().Assert("checks", "size == 4"), c.mResult);
        }
    }
}

TEST_F(LogTest, QassertLogsTheExpressionAndItsLocationBeforeThrowing)
{
    Configure("LogInRelease 1\nLogOutputColors 0\n");
    const int size = 3;
    const int line = __LINE__ + 1;
    EXPECT_THROW(QASSERT("checks", size == 4, "size is ", size), std::logic_error);
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(TakeOutput(), fields));
    EXPECT_EQ(fields.mLevel, "error  ");
    EXPECT_EQ(fields.mMessage,
              "assert fail  => size == 4\nat file : LogTests.cpp:" + std::to_string(line) + "\nsize is 3");

    // A passing assertion does nothing.
    EXPECT_NO_THROW(QASSERT("checks", size == 3));
    EXPECT_EQ(TakeOutput(), "");
}

TEST_F(LogTest, LevelFromName)
{
    const std::pair<std::string, int32_t> known[] = {{"debug", 0}, {"info", 1},   {"notice", 2}, {"warning", 3},
                                                     {"error", 4}, {"except", 5}, {"assert", 6}};
    for (const auto& [name, level] : known)
    {
        EXPECT_EQ(CLog::LevelFromName(name), level) << name;
        EXPECT_STREQ(CLog::LevelName(level), name.c_str());
    }
    EXPECT_EQ(TakeOutput(), "");

    for (const std::string name : {"verbose", "Debug", "debu", "debugx", ""})
    {
        EXPECT_EQ(CLog::LevelFromName(name), CLog::eError) << name;
        EXPECT_EQ(TakeOutput(), "Log level " + name + " not existing.\n");
    }
}

TEST_F(LogTest, SetCategoryLevelAnnouncesAndApplies)
{
    Configure("LogInRelease 1\ngui error\n");
    Logger().SetCategoryLevel("gui", CLog::eNotice);
    EXPECT_EQ(TakeOutput(), "[LOG] Setting category gui to level notice\n");
    EXPECT_TRUE(Logger().IsEnabled("gui", CLog::eNotice));
    EXPECT_FALSE(Logger().IsEnabled("gui", CLog::eInfo));
}

// Records the lines it receives.
class CRecordingOutput : public CLog::Output
{
public:
    void Write(const std::string& line) override { mLines.push_back(line); }
    std::vector<std::string> mLines;
};

TEST_F(LogTest, AttachedOutputReceivesLinesUntilDetached)
{
    Configure("LogInRelease 1\nLogOutputColors 1\n");
    CRecordingOutput output;
    Logger().AttachOutput(&output);
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "to both"));
    const std::string console = TakeOutput();
    ASSERT_EQ(output.mLines.size(), 1u);
    // The output gets the line without colours.
    EXPECT_EQ(kRed + output.mLines[0] + kReset, console);

    Logger().DetachOutput(&output);
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "console only"));
    EXPECT_EQ(output.mLines.size(), 1u);

    // Detaching an output that is not attached leaves the attached one alone.
    CRecordingOutput other;
    Logger().AttachOutput(&output);
    Logger().DetachOutput(&other);
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "again"));
    EXPECT_EQ(output.mLines.size(), 2u);
    Logger().DetachOutput(&output);
}

TEST_F(LogTest, AttachedOutputGetsLinesEvenWhenNothingElseIsWritten)
{
    CRecordingOutput output;
    Logger().AttachOutput(&output);
    Logger().Log("gui", CLog::eNotice, std::string_view("direct"));
    Logger().DetachOutput(&output);
    EXPECT_EQ(TakeOutput(), "");
    ASSERT_EQ(output.mLines.size(), 1u);
    SLineFields fields;
    ASSERT_TRUE(ParsePlainLine(output.mLines[0], fields));
    EXPECT_EQ(fields.mMessage, "direct");
}

// An output that logs from its Write (and may detach itself there).
class CLoggingOutput : public CLog::Output
{
public:
    void Write(const std::string& line) override
    {
        ++mCalls;
        CLog::GetInstance()->LogValues("gui", CLog::eError, "from Write: ", line.size());
        if (mDetachInWrite)
            CLog::GetInstance()->DetachOutput(this);
    }
    int mCalls = 0;
    bool mDetachInWrite = false;
};

TEST_F(LogTest, OutputThatLogsIsNotReenteredAndMayDetachItself)
{
    Configure("LogInRelease 1\n");
    CLoggingOutput output;
    Logger().AttachOutput(&output);
    ASSERT_TRUE(Logger().LogValues("gui", CLog::eError, "outer"));
    EXPECT_EQ(output.mCalls, 1);
    EXPECT_THAT(TakeOutput(), HasSubstr("from Write: "));

    output.mDetachInWrite = true;
    Logger().LogValues("gui", CLog::eError, "outer");
    Logger().LogValues("gui", CLog::eError, "after");
    EXPECT_EQ(output.mCalls, 2);
}

// Counts Writes that arrive after DetachOutput returned.
class CGuardedOutput : public CLog::Output
{
public:
    explicit CGuardedOutput(std::atomic<int>& violations) : mViolations(violations) {}
    void Write(const std::string&) override
    {
        if (mDetached.load())
            ++mViolations;
        std::this_thread::yield();
        if (mDetached.load())
            ++mViolations;
    }
    std::atomic<bool> mDetached{false};
    std::atomic<int>& mViolations;
};

TEST_F(LogTest, NoLineReachesAnOutputAfterDetachReturns)
{
    // The logger stays silent: Log still hands every line to the output.
    std::atomic<bool> stop{false};
    std::atomic<int> violations{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
    {
        loggers.emplace_back(
            [&]
            {
                while (!stop.load())
                    CLog::GetInstance()->Log("gui", CLog::eError, std::string_view("line"));
            });
    }
    for (int round = 0; round < 300; ++round)
    {
        auto output = std::make_unique<CGuardedOutput>(violations);
        Logger().AttachOutput(output.get());
        std::this_thread::yield();
        Logger().DetachOutput(output.get());
        output->mDetached = true;
        // Destroying it here makes any late Write a use after free.
    }
    stop = true;
    for (std::thread& thread : loggers)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
}

} // namespace
