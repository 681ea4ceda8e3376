#include "basictools/PerfLogger.h"
#include "basictools/Resources.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

using Quorvel::PerfLogger;
using Quorvel::PerfLoggerConf;
using Column = PerfLogger::Column;
using ColumnStats = PerfLogger::ColumnStats;
using Measure = PerfLogger::Measure;
using LoggerRef = CRefCountedSingleton<PerfLogger>::Ref;

namespace
{

// Fake environment for PerfLoggerConf::Read.
struct Environment
{
    std::map<std::string, std::string> mValues;
    PerfLoggerConf::EnvironmentLookup Lookup() const
    {
        return [this](const char* name) -> const char*
        {
            const auto found = mValues.find(name);
            return found == mValues.end() ? nullptr : found->second.c_str();
        };
    }
};

PerfLoggerConf ReadConf(const std::map<std::string, std::string>& environment,
                        const std::map<std::string, std::string>& file, std::string* errors = nullptr)
{
    Environment env{environment};
    std::ostringstream messages;
    PerfLoggerConf conf = PerfLoggerConf::Read(env.Lookup(), file, messages);
    if (errors)
        *errors = messages.str();
    return conf;
}

// The logger, switched on, without report thread: reports are driven by the test.
class PerfLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { Configure(PerfLoggerConf()); }

    void Configure(PerfLoggerConf conf)
    {
        conf.mOn = true;
        conf.mReportPeriodMs = 0;
        mLogger->Configure(conf);
    }

    static PerfLoggerConf Histogram(const std::string& column, int32_t bars, int32_t rows, int64_t minNs, int64_t maxNs,
                                    int32_t glyphs = PerfLoggerConf::eAscii)
    {
        PerfLoggerConf conf;
        conf.mHistoColumn = column;
        conf.mHistoBars = bars;
        conf.mHistoRows = rows;
        conf.mHistoMinNs = minNs;
        conf.mHistoMaxNs = maxNs;
        conf.mHistoGlyphSet = glyphs;
        return conf;
    }

    std::string Report()
    {
        std::ostringstream out;
        mLogger->ReportOnce(out);
        return out.str();
    }

    const ColumnStats& Current(const Measure& measure, size_t column)
    {
        return measure.GetStats(mLogger->GetCurrentBank(), column);
    }

    LoggerRef mRef;
    PerfLogger* mLogger = CSingleton<PerfLogger>::GetInstance();
};

std::string CurrentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

TEST(PerfLoggerConf, ReadConfFileKeepsPerfKeysAndTheirValues)
{
    std::istringstream in("# PERF_LOGGER 1 commented out\n"
                          "// PERF_HISTO x\n"
                          "LOG_LEVEL PERF_LOGGER 1\n"
                          "PERF_LOGGER_COLOR\t 0 # colours off\n"
                          "PERF_HISTO \"voice render\" trailing\n"
                          "PERF_HISTO_MIN 10us/comment\n"
                          "PERF_HISTO_MAX \"unterminated 5ms\n"
                          "PERF_HISTO_CHARSET\n"
                          "PERF_HISTO_NB_BARS 7\r\n"
                          "\n"
                          "   PERF_HISTO_NB_BARS 12\n");
    const std::map<std::string, std::string> expected = {
        {"PERF_LOGGER_COLOR", "0"}, {"PERF_HISTO", "voice render"},
        {"PERF_HISTO_MIN", "10us"}, {"PERF_HISTO_MAX", "unterminated 5ms"},
        {"PERF_HISTO_CHARSET", ""}, {"PERF_HISTO_NB_BARS", "12"}};
    EXPECT_EQ(PerfLoggerConf::ReadConfFile(in), expected);
}

TEST(PerfLoggerConf, EnvironmentWinsOverTheFile)
{
    struct Case
    {
        std::map<std::string, std::string> environment;
        std::map<std::string, std::string> file;
        bool on;
        bool colors;
    };
    const std::vector<Case> cases = {
        {{}, {}, false, true},
        {{}, {{"PERF_LOGGER", "1"}}, true, true},
        {{{"PERF_LOGGER", "0"}}, {{"PERF_LOGGER", "1"}}, false, true},
        {{{"PERF_LOGGER", ""}}, {{"PERF_LOGGER", "1"}}, false, true},
        {{{"PERF_LOGGER", "1"}}, {{"PERF_LOGGER", "0"}}, true, true},
        {{{"PERF_LOGGER", "1 "}}, {}, false, true},
        {{{"PERF_LOGGER_COLOR", ""}}, {{"PERF_LOGGER_COLOR", "0"}}, false, true},
        {{}, {{"PERF_LOGGER_COLOR", "0"}}, false, false},
        {{{"PERF_LOGGER_COLOR", "0"}}, {{"PERF_LOGGER_COLOR", "1"}}, false, false},
        {{{"PERF_LOGGER_COLOR", "no"}}, {}, false, true},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const PerfLoggerConf conf = ReadConf(cases[i].environment, cases[i].file);
        EXPECT_EQ(conf.mOn, cases[i].on) << "case " << i;
        EXPECT_EQ(conf.mColors, cases[i].colors) << "case " << i;
        EXPECT_EQ(conf.mReportPeriodMs, 2000);
    }
}

TEST(PerfLoggerConf, HistogramSettingsAreReadOnlyWithAColumn)
{
    std::string errors;
    const PerfLoggerConf conf = ReadConf(
        {}, {{"PERF_HISTO_NB_BARS", "99"}, {"PERF_HISTO_CHARSET", "Bogus"}, {"PERF_HISTO_MIN", "3ms"}}, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(conf.mHistoBars, 10);
    EXPECT_EQ(conf.mHistoRows, 4);
    EXPECT_EQ(conf.mHistoGlyphSet, PerfLoggerConf::eFillBlock);
    EXPECT_EQ(conf.mHistoMinNs, 0);
    EXPECT_EQ(conf.mHistoMaxNs, 1000000);
    EXPECT_FLOAT_EQ(conf.mHistoMinRatio, 0.0f);
    EXPECT_FLOAT_EQ(conf.mHistoMaxRatio, 100.0f);
}

TEST(PerfLoggerConf, HistogramSettings)
{
    const std::string unitsMessage = "PerfLogger error: PERF_HISTO_MIN and PERF_HISTO_MAX must have one of these "
                                     "units: %, ns, us, ms, s.\n";
    struct Case
    {
        std::map<std::string, std::string> values;
        std::string errors;
        int32_t bars;
        int32_t rows;
        int32_t glyphs;
        int64_t minNs;
        int64_t maxNs;
        float minRatio;
        float maxRatio;
    };
    const std::string sameUnit = "PerfLogger error: PERF_HISTO_MIN and PERF_HISTO_MAX must have the same unit.\n";
    const std::string required =
        "PerfLogger error: PERF_HISTO_MIN and PERF_HISTO_MAX are required if PERF_HISTO is not empty.\n";
    // clang-format off
    const std::vector<Case> cases = {
        {{{"PERF_HISTO_MIN", "20%"}, {"PERF_HISTO_MAX", "5ms"}}, sameUnit, 10, 4, 0, 0, 1000000, 0.2f, 1.0f},
        {{{"PERF_HISTO_MIN", "20%"}, {"PERF_HISTO_MAX", "150%"}}, "", 10, 4, 0, 0, 1000000, 0.2f, 1.5f},
        {{{"PERF_HISTO_MIN", "1.5ms"}, {"PERF_HISTO_MAX", "2s"}}, "", 10, 4, 0, 1000000, 2000000000, 0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "250ns"}, {"PERF_HISTO_MAX", "7.9us"}}, "", 10, 4, 0, 250, 7000, 0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "5ms"}}, required, 10, 4, 0, 0, 1000000, 0.0f, 1.0f},
        {{{"PERF_HISTO_MIN", "3xs"}, {"PERF_HISTO_MAX", "2%"}}, unitsMessage + unitsMessage, 10, 4, 0, 0, 1000000,
         0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "1ms"}, {"PERF_HISTO_MAX", "2ms"}, {"PERF_HISTO_HEIGHT", "8 rows"},
          {"PERF_HISTO_NB_BARS", "20"}, {"PERF_HISTO_CHARSET", "Shaded"}},
         "", 20, 8, 1, 1000000, 2000000, 0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "1ms"}, {"PERF_HISTO_MAX", "2ms"}, {"PERF_HISTO_HEIGHT", ""},
          {"PERF_HISTO_NB_BARS", ""}, {"PERF_HISTO_CHARSET", "Ascii"}},
         "", 10, 4, 2, 1000000, 2000000, 0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "1ms"}, {"PERF_HISTO_MAX", "2ms"}, {"PERF_HISTO_HEIGHT", "0"},
          {"PERF_HISTO_NB_BARS", "21"}, {"PERF_HISTO_CHARSET", "ascii"}},
         "PerfLogger error: PERF_HISTO_HEIGHT must be 1 or more : 0\n"
         "PerfLogger error: PERF_HISTO_NB_BARS must be between 1 and 20 : 21\n"
         "PerfLogger error: unknown PERF_HISTO_CHARSET : ascii\n",
         20, 1, 0, 1000000, 2000000, 0.0f, 100.0f},
        {{{"PERF_HISTO_MIN", "1ms"}, {"PERF_HISTO_MAX", "2ms"}, {"PERF_HISTO_NB_BARS", "-3"}},
         "PerfLogger error: PERF_HISTO_NB_BARS must be between 1 and 20 : -3\n",
         1, 4, 0, 1000000, 2000000, 0.0f, 100.0f},
    };
    // clang-format on
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::map<std::string, std::string> file = cases[i].values;
        file["PERF_HISTO"] = "render";
        std::string errors;
        const PerfLoggerConf conf = ReadConf({}, file, &errors);
        EXPECT_EQ(conf.mHistoColumn, "render");
        EXPECT_EQ(errors, cases[i].errors) << "case " << i;
        EXPECT_EQ(conf.mHistoBars, cases[i].bars) << "case " << i;
        EXPECT_EQ(conf.mHistoRows, cases[i].rows) << "case " << i;
        EXPECT_EQ(conf.mHistoGlyphSet, cases[i].glyphs) << "case " << i;
        EXPECT_EQ(conf.mHistoMinNs, cases[i].minNs) << "case " << i;
        EXPECT_EQ(conf.mHistoMaxNs, cases[i].maxNs) << "case " << i;
        EXPECT_FLOAT_EQ(conf.mHistoMinRatio, cases[i].minRatio) << "case " << i;
        EXPECT_FLOAT_EQ(conf.mHistoMaxRatio, cases[i].maxRatio) << "case " << i;
    }
}

TEST(PerfLoggerConf, ParseDuration)
{
    const std::string tooBig = " is too big for a measure duration.\n";
    const std::string badUnit =
        "PerfLogger error: PERF_HISTO_MIN and PERF_HISTO_MAX must have one of these units: %, ns, us, ms, s.\n";
    struct Case
    {
        double number;
        std::string unit;
        std::optional<int64_t> result;
        std::string errors;
    };
    const std::vector<Case> cases = {
        {12, "ns", 12, ""},
        {12.9, "us", 12000, ""},
        {1.5, "ms", 1000000, ""},
        {3, "s", 3000000000, ""},
        {-2.5, "us", -2000, ""},
        {9223372036.0, "s", 9223372036000000000, ""},
        {9223372036854775807.0, "ns", std::nullopt, "PerfLogger error: 9.22337e+18ns" + tooBig},
        {1e19, "ns", std::nullopt, "PerfLogger error: 1e+19ns" + tooBig},
        {1e10, "s", std::nullopt, "PerfLogger error: 1e+10s" + tooBig},
        {-1e10, "s", std::nullopt, "PerfLogger error: -1e+10s" + tooBig},
        {std::nan(""), "ms", std::nullopt, "PerfLogger error: nanms" + tooBig},
        {5, "%", std::nullopt, badUnit},
        {5, "", std::nullopt, badUnit},
    };
    for (const Case& c : cases)
    {
        std::ostringstream errors;
        EXPECT_EQ(PerfLoggerConf::ParseDuration(c.number, c.unit, errors), c.result) << c.number << c.unit;
        EXPECT_EQ(errors.str(), c.errors);
    }
}

// The logger's own reading: environment variables first, then the log.conf that
// the resource search finds.
TEST(PerfLoggerConf, LoggerReadsEnvironmentThenLogConf)
{
    const testsupport::TempDir folder("tessaro_perflogger");
    ASSERT_FALSE(folder.Path().empty());
    folder.Write("log.conf",
                 "PERF_LOGGER 1\nPERF_LOGGER_COLOR 0\nPERF_HISTO render\nPERF_HISTO_MIN 1ms\nPERF_HISTO_MAX 4ms\n");
    Quorvel::Resources* resources = CSingleton<Quorvel::Resources>::GetInstance();
    const std::string previousFolder = resources->GetResourcesFolder();
    resources->SetResourcesFolder(folder.Path());

    testsupport::ScopedEnvironment environment;
    for (const char* name : {"PERF_LOGGER", "PERF_LOGGER_COLOR", "PERF_HISTO", "PERF_HISTO_HEIGHT",
                             "PERF_HISTO_NB_BARS", "PERF_HISTO_CHARSET", "PERF_HISTO_MIN", "PERF_HISTO_MAX"})
        environment.Set(name, std::nullopt);
    environment.Set("PERF_LOGGER_COLOR", "");
    environment.Set("PERF_HISTO_MAX", "8ms");
    {
        LoggerRef ref;
        const PerfLoggerConf& conf = CSingleton<PerfLogger>::GetInstance()->GetConf();
        EXPECT_TRUE(conf.mOn);
        EXPECT_TRUE(conf.mColors);
        EXPECT_EQ(conf.mHistoColumn, "render");
        EXPECT_EQ(conf.mHistoMinNs, 1000000);
        EXPECT_EQ(conf.mHistoMaxNs, 8000000);
    }
    environment.Set("PERF_LOGGER", "0");
    {
        LoggerRef ref;
        EXPECT_FALSE(CSingleton<PerfLogger>::GetInstance()->GetConf().mOn);
    }
    resources->SetResourcesFolder(previousFolder);
}

// ---------------------------------------------------------------------------
// Recording

TEST_F(PerfLoggerTest, DurationSamplesAccumulate)
{
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"mix", "voices"}, PerfLogger::eMicroseconds);
    ASSERT_EQ(measure->GetColumnCount(), 2u);
    EXPECT_GT(measure->GetMicrosecondsPerTick(), 0.0);
    for (int64_t ns : {300, 100, 200})
        PerfLogger::AddSample(*measure, 0, ns);

    const ColumnStats& stats = Current(*measure, 0);
    EXPECT_FALSE(stats.IsRatio());
    EXPECT_EQ(stats.GetMinimumNs(), 100);
    EXPECT_EQ(stats.GetMaximumNs(), 300);
    EXPECT_EQ(stats.GetTotalNs(), 600);
    EXPECT_EQ(stats.GetCount(), 3u);
    EXPECT_EQ(Current(*measure, 1).GetCount(), 0u);

    // Without a running section only accumulated time is recorded, and
    // nothing when there is none; a recorded sample clears both values.
    Column& column = measure->GetColumn(1);
    measure->Stop(1);
    EXPECT_EQ(Current(*measure, 1).GetCount(), 0u);
    column.mAccumulated = 50;
    measure->Stop(1);
    EXPECT_EQ(Current(*measure, 1).GetCount(), 1u);
    EXPECT_EQ(Current(*measure, 1).GetTotalNs(), 50);
    EXPECT_EQ(column.mAccumulated, 0);

    column.mAccumulated = 1000000000;
    measure->Start(1);
    EXPECT_NE(column.mStart, 0u);
    measure->Stop(1);
    EXPECT_EQ(column.mStart, 0u);
    EXPECT_EQ(column.mAccumulated, 0);
    EXPECT_EQ(Current(*measure, 1).GetCount(), 2u);
    EXPECT_GE(Current(*measure, 1).GetMaximumNs(), 1000000000);
}

TEST_F(PerfLoggerTest, RatioSamplesAccumulate)
{
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"block"}, PerfLogger::eMicroseconds);
    measure->SetReference(0, 1000);
    for (int64_t ns : {500, 1500, 1000})
        PerfLogger::AddSample(*measure, 0, ns);
    const ColumnStats& stats = Current(*measure, 0);
    EXPECT_TRUE(stats.IsRatio());
    EXPECT_DOUBLE_EQ(stats.GetMinimumRatio(), 0.5);
    EXPECT_DOUBLE_EQ(stats.GetMaximumRatio(), 1.5);
    EXPECT_DOUBLE_EQ(stats.GetTotalRatio(), 3.0);
    EXPECT_EQ(stats.GetCount(), 1u); // only 1500 is above the reference
    EXPECT_EQ(stats.GetRatioCount(), 3u);
}

TEST_F(PerfLoggerTest, MeasureOfAnOffLoggerRecordsNothing)
{
    PerfLoggerConf conf;
    conf.mReportPeriodMs = 0;
    mLogger->Configure(conf);
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
    EXPECT_FALSE(measure->IsOn());
    measure->GetColumn(0).mAccumulated = 40;
    measure->Stop(0);
    EXPECT_EQ(measure->GetColumn(0).mAccumulated, 0);
    EXPECT_EQ(Current(*measure, 0).GetCount(), 0u);
    EXPECT_EQ(Report(), "");
}

TEST_F(PerfLoggerTest, ThreadsRecordExactCounts)
{
    constexpr size_t kThreads = 4;
    constexpr int64_t kSamples = 100000;
    std::unique_ptr<Measure> first = mLogger->CreateMeasure({"a", "b", "c", "d"}, PerfLogger::eNanoseconds);
    std::unique_ptr<Measure> second = mLogger->CreateMeasure({"a", "b", "c", "d"}, PerfLogger::eNanoseconds);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int64_t i = 0; i < kSamples; ++i)
                {
                    PerfLogger::AddSample(*first, t, i % 7 + 1);
                    second->Start(t);
                    second->Stop(t);
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    int64_t expectedTotal = 0;
    for (int64_t i = 0; i < kSamples; ++i)
        expectedTotal += i % 7 + 1;
    for (size_t t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(Current(*first, t).GetCount(), kSamples);
        EXPECT_EQ(Current(*first, t).GetTotalNs(), expectedTotal);
        EXPECT_EQ(Current(*first, t).GetMinimumNs(), 1);
        EXPECT_EQ(Current(*first, t).GetMaximumNs(), 7);
        EXPECT_EQ(Current(*second, t).GetCount(), kSamples);
    }
}

// ---------------------------------------------------------------------------
// Report text

TEST(PerfLoggerText, FormatDuration)
{
    EXPECT_EQ(PerfLogger::FormatDuration(5, PerfLogger::eNanoseconds), "5ns");
    EXPECT_EQ(PerfLogger::FormatDuration(1999, PerfLogger::eMicroseconds), "1us");
    EXPECT_EQ(PerfLogger::FormatDuration(1999999, PerfLogger::eMilliseconds), "1ms");
    EXPECT_EQ(PerfLogger::FormatDuration(-1500, PerfLogger::eMicroseconds), "-1us");
    EXPECT_EQ(PerfLogger::FormatDuration(999, PerfLogger::eMicroseconds), "0us");
}

TEST(PerfLoggerText, DurationLine)
{
    ColumnStats stats;
    stats.SetDuration(1500, 9000, 10500, 2);
    std::ostringstream out;
    PerfLogger::PrintDurationLine(out, "mix", 6, stats, PerfLogger::eMicroseconds);
    EXPECT_EQ(out.str(), "mix   | Avg: 5us, Min: 1us, Max: 9us, N: 2.\n");
}

TEST(PerfLoggerText, RatioLineColoursFollowTheMaximum)
{
    const std::string reset = "\x1b[0m";
    struct Case
    {
        double maximum;
        std::string color;
        std::string maxText;
    };
    const std::vector<Case> cases = {{1.2, "\x1b[1;31m", "120.0"},
                                     {1.0, "\x1b[1;31m", "100.0"},
                                     {0.45, "\x1b[1;33m", "45.0"},
                                     {0.10, "\x1b[1;32m", "10.0"},
                                     {0.099, "", " 9.9"}};
    for (const Case& c : cases)
    {
        ColumnStats stats;
        stats.SetRatio(0.05, c.maximum, 0.75, 0, 3);
        std::ostringstream colored;
        PerfLogger::PrintRatioLine(colored, "cpu", 5, stats, true);
        EXPECT_EQ(colored.str(), c.color + "cpu  " + reset + "| Avg: 25.0%, Min:  5.0%, Max: " + c.color + c.maxText +
                                     reset + "%. >100%: 0, N: 3.\n");
        std::ostringstream plain;
        PerfLogger::PrintRatioLine(plain, "cpu", 5, stats, false);
        EXPECT_EQ(plain.str(), "cpu  | Avg: 25.0%, Min:  5.0%, Max: " + c.maxText + "%. >100%: 0, N: 3.\n");
    }
}

TEST_F(PerfLoggerTest, ReportPrintsTheRetiredBankOnly)
{
    PerfLoggerConf conf;
    conf.mColors = false;
    Configure(conf);
    std::unique_ptr<Measure> engine = mLogger->CreateMeasure({"mix", "voices"}, PerfLogger::eMicroseconds);
    std::unique_ptr<Measure> host = mLogger->CreateMeasure({"block"}, PerfLogger::eMicroseconds);
    host->SetReference(0, 2000);
    for (int64_t ns : {1000, 3000, 2000})
        PerfLogger::AddSample(*engine, 0, ns);
    PerfLogger::AddSample(*host, 0, 1000);
    PerfLogger::AddSample(*host, 0, 500);

    // The column without samples prints nothing; names are padded to the
    // longest name of all measures.
    EXPECT_EQ(Report(), "mix   | Avg: 2us, Min: 1us, Max: 3us, N: 3.\n"
                        "block | Avg: 37.5%, Min: 25.0%, Max: 50.0%. >100%: 0, N: 2.\n"
                        "\n");
    EXPECT_EQ(Report(), "");

    PerfLogger::AddSample(*engine, 1, 7000);
    engine.reset();
    EXPECT_EQ(Report(), "");
    PerfLogger::AddSample(*host, 0, 3000);
    EXPECT_EQ(Report(), "block| Avg: 150.0%, Min: 150.0%, Max: 150.0%. >100%: 1, N: 1.\n\n");
}

// ---------------------------------------------------------------------------
// Histograms

TEST_F(PerfLoggerTest, HistogramCountersFollowTheBounds)
{
    Configure(Histogram("render", 4, 4, 0, 40));
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"mix", "render"}, PerfLogger::eNanoseconds);
    ASSERT_TRUE(measure->IsHistogramOn());
    EXPECT_EQ(measure->GetHistogramColumn(), 1);
    for (int64_t ns : {0, 9, 10, 39, 40, 1000, -1})
        PerfLogger::AddSample(*measure, 1, ns);
    PerfLogger::AddSample(*measure, 0, 5); // not the histogram column
    const int32_t bank = mLogger->GetCurrentBank();
    const std::vector<uint32_t> expected = {2, 1, 0, 1};
    for (size_t bar = 0; bar < expected.size(); ++bar)
        EXPECT_EQ(measure->GetHistogramCounter(bank, bar), expected[bar]) << "bar " << bar;
    EXPECT_EQ(measure->GetHistogramCounter(bank, PerfLogger::kAtOrAboveCounter), 2u);
    EXPECT_EQ(measure->GetHistogramCounter(bank, PerfLogger::kBelowCounter), 1u);
}

TEST_F(PerfLoggerTest, HistogramBoundsAreMadeNonEmpty)
{
    Configure(Histogram("render", 10, 4, 2000000, 2000000));
    std::unique_ptr<Measure> equal = mLogger->CreateMeasure({"render"}, PerfLogger::eMilliseconds);
    EXPECT_EQ(equal->GetHistogramMinNs(), 2000000);
    EXPECT_EQ(equal->GetHistogramMaxNs(), 2000001);
    PerfLogger::AddSample(*equal, 0, 2000000);
    EXPECT_EQ(equal->GetHistogramCounter(mLogger->GetCurrentBank(), 0), 1u);
    equal.reset();

    PerfLoggerConf swapped = Histogram("render", 10, 4, 5000, 1000);
    swapped.mHistoMinRatio = 0.8f;
    swapped.mHistoMaxRatio = 0.8f;
    Configure(swapped);
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"render"}, PerfLogger::eMilliseconds);
    EXPECT_EQ(measure->GetHistogramMinNs(), 1000);
    EXPECT_EQ(measure->GetHistogramMaxNs(), 5000);
    EXPECT_FLOAT_EQ(measure->GetHistogramMinRatio(), 0.8f);
    EXPECT_FLOAT_EQ(measure->GetHistogramMaxRatio(), 1.8f);
}

TEST_F(PerfLoggerTest, DurationHistogramText)
{
    Configure(Histogram("render", 4, 2, 0, 40));
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"render"}, PerfLogger::eNanoseconds);
    // below: 1, bar 0: 3, bar 1: 1, bar 2: 0, bar 3: 2, at or above: 1.
    for (int64_t ns : {0, 5, 9, 10, 30, 39, 40, -1})
        PerfLogger::AddSample(*measure, 0, ns);
    // Peak 3 in 2 rows: one count per row step; cells are as wide as the
    // widest bound label ("40"), the margin as wide as "ns |".
    const std::string expected = "render| Avg: 16ns, Min: -1ns, Max: 40ns, N: 8.\n"
                                 "render:\n"
                                 "  3|   ||       ||   |\n"
                                 "   ||| || ||    || |||\n"
                                 "ns |   0 10 20 30 40 |\n"
                                 "\n";
    EXPECT_EQ(Report(), expected);
}

TEST_F(PerfLoggerTest, HistogramGlyphLevels)
{
    Configure(Histogram("render", 1, 1, 0, 1000, PerfLoggerConf::eFillBlock));
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"render"}, PerfLogger::eMicroseconds);
    // Peak 10 in one row: the bar is full. A single count below the bounds is
    // 1/10 of the step, which would round to the blank glyph, but the bottom
    // row shows at least the lowest one; 5 counts at the upper bound are half
    // a step (glyph 5 * 9 / 10 = 4).
    for (int i = 0; i < 10; ++i)
        PerfLogger::AddSample(*measure, 0, 500);
    PerfLogger::AddSample(*measure, 0, -5);
    for (int i = 0; i < 5; ++i)
        PerfLogger::AddSample(*measure, 0, 1000);
    std::ostringstream out;
    EXPECT_TRUE(PerfLogger::PrintHistogram(out, *measure, mLogger->GetCurrentBank()));
    const std::string lowest = "\xE2\x96\x81";
    const std::string half = "\xE2\x96\x84";
    const std::string full = "\xE2\x96\x88";
    EXPECT_EQ(out.str(), "render:\n 10|" + lowest + " " + full + " " + half + "|\nus | 0 1 |\n");
}

TEST_F(PerfLoggerTest, HistogramWithPeakOneUsesOneRow)
{
    Configure(Histogram("render", 2, 4, 0, 2000));
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"render"}, PerfLogger::eMicroseconds);
    PerfLogger::AddSample(*measure, 0, 1500);
    std::ostringstream out;
    EXPECT_TRUE(PerfLogger::PrintHistogram(out, *measure, mLogger->GetCurrentBank()));
    EXPECT_EQ(out.str(), "render:\n"
                         "  1|    |  |\n"
                         "us | 0 1 2 |\n");
}

TEST_F(PerfLoggerTest, RatioHistogramAxisInPercent)
{
    PerfLoggerConf conf = Histogram("block", 4, 1, 0, 1);
    conf.mHistoMinRatio = 0.2f;
    conf.mHistoMaxRatio = 1.0f;
    Configure(conf);
    std::unique_ptr<Measure> measure = mLogger->CreateMeasure({"block"}, PerfLogger::eMicroseconds);
    measure->SetReference(0, 1000);
    PerfLogger::AddSample(*measure, 0, 500);  // 50 %: bar 1
    PerfLogger::AddSample(*measure, 0, 1000); // 100 %: at or above
    PerfLogger::AddSample(*measure, 0, 100);  // 10 %: below
    const int32_t bank = mLogger->GetCurrentBank();
    EXPECT_EQ(measure->GetHistogramCounter(bank, 1), 1u);
    EXPECT_EQ(measure->GetHistogramCounter(bank, PerfLogger::kAtOrAboveCounter), 1u);
    EXPECT_EQ(measure->GetHistogramCounter(bank, PerfLogger::kBelowCounter), 1u);
    std::ostringstream out;
    EXPECT_TRUE(PerfLogger::PrintHistogram(out, *measure, bank));
    EXPECT_EQ(out.str(), "block:\n"
                         " 1||||     |||         ||||\n"
                         "% |   20  40  60  80 100  |\n");
}

TEST_F(PerfLoggerTest, OnlyMeasuresWithTheHistogramColumnDrawIt)
{
    Configure(Histogram("render", 2, 1, 0, 2000));
    std::unique_ptr<Measure> without = mLogger->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
    std::unique_ptr<Measure> with = mLogger->CreateMeasure({"render"}, PerfLogger::eMicroseconds);
    EXPECT_FALSE(without->IsHistogramOn());
    EXPECT_TRUE(with->IsHistogramOn());
    PerfLogger::AddSample(*without, 0, 1000);
    PerfLogger::AddSample(*with, 0, 1000);
    EXPECT_EQ(Report(), "mix   | Avg: 1us, Min: 1us, Max: 1us, N: 1.\n"
                        "render| Avg: 1us, Min: 1us, Max: 1us, N: 1.\n"
                        "render:\n"
                        "  1|    |  |\n"
                        "us | 0 1 2 |\n"
                        "\n");
    // Nothing is drawn for an empty histogram or a measure without one.
    std::ostringstream out;
    EXPECT_FALSE(PerfLogger::PrintHistogram(out, *with, mLogger->GetCurrentBank()));
    EXPECT_FALSE(PerfLogger::PrintHistogram(out, *without, 1 - mLogger->GetCurrentBank()));
    EXPECT_EQ(out.str(), "");
}

// ---------------------------------------------------------------------------
// Lifetime and threads

TEST(PerfLoggerLifetime, InstanceLivesWhileAReferenceExists)
{
    ASSERT_EQ(PerfLogger::GetLiveInstanceCount(), 0);
    std::unique_ptr<Measure> measure;
    {
        LoggerRef first;
        EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 1);
        {
            LoggerRef second;
            EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 1);
        }
        EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 1);
        measure = CSingleton<PerfLogger>::GetInstance()->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
    }
    // The measure's own reference keeps the logger.
    EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 1);
    PerfLogger::DestroyMeasure(measure);
    EXPECT_EQ(measure, nullptr);
    EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 0);
}

TEST(PerfLoggerLifetime, ReportThreadRunsFromTheFirstMeasureToTheLoggersEnd)
{
    ASSERT_EQ(PerfLogger::GetLiveReportThreadCount(), 0);
    {
        LoggerRef ref;
        PerfLogger* logger = CSingleton<PerfLogger>::GetInstance();
        PerfLoggerConf conf;
        conf.mOn = true; // the default period of 2 s: the logger's end must not wait for it
        logger->Configure(conf);
        EXPECT_FALSE(logger->IsReportThreadRunning());
        std::unique_ptr<Measure> first = logger->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
        EXPECT_TRUE(logger->IsReportThreadRunning());
        std::unique_ptr<Measure> second = logger->CreateMeasure({"voices"}, PerfLogger::eMicroseconds);
        first.reset();
        second.reset();
        EXPECT_TRUE(logger->IsReportThreadRunning());
        // The thread counts itself once it has started.
        while (PerfLogger::GetLiveReportThreadCount() == 0)
            std::this_thread::yield();
        EXPECT_EQ(PerfLogger::GetLiveReportThreadCount(), 1);
    }
    EXPECT_EQ(PerfLogger::GetLiveInstanceCount(), 0);
    EXPECT_EQ(PerfLogger::GetLiveReportThreadCount(), 0);
}

TEST(PerfLoggerLifetime, NoReportThreadWhenOffOrWithoutPeriod)
{
    LoggerRef ref;
    PerfLogger* logger = CSingleton<PerfLogger>::GetInstance();
    PerfLoggerConf conf;
    logger->Configure(conf);
    std::unique_ptr<Measure> off = logger->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
    EXPECT_FALSE(logger->IsReportThreadRunning());
    off.reset();
    conf.mOn = true;
    conf.mReportPeriodMs = 0;
    logger->Configure(conf);
    std::unique_ptr<Measure> manual = logger->CreateMeasure({"mix"}, PerfLogger::eMicroseconds);
    EXPECT_FALSE(logger->IsReportThreadRunning());
}

TEST(SetCurrentThreadName, NamesTheCallingThreadWithinTheLinuxLimit)
{
    struct Case
    {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"PerfLogger", "PerfLogger"},
        {"AsyncPresetLoader", "AsyncPresetLoad"},
        {"WavetableLoader", "WavetableLoader"},
        // A two-byte character across the 15-byte limit is dropped whole.
        {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},
    };
    for (const Case& c : cases)
    {
        std::string name;
        std::thread(
            [&]
            {
                Quorvel::SetCurrentThreadName(c.name);
                name = CurrentThreadName();
            })
            .join();
        EXPECT_EQ(name, c.expected) << c.name;
    }
    std::string name;
    std::thread(
        [&]
        {
            Quorvel::SetCurrentThreadName("SocketServer-extra", 12);
            name = CurrentThreadName();
        })
        .join();
    EXPECT_EQ(name, "SocketServer");
}
