#include "basictools/ModulePath.h"
#include "basictools/tests/TestSupport.h"
#include "basictools/HostDetection.h"
#include "wrapperlib/src/VST3/SupportUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace Quorvel;
using testsupport::LogCapture;

TEST(FloatToString, FormattingTable)
{
    const struct
    {
        int32_t mPrecision;
        float mValue;
        const char* mText;
    } cases[] = {
        {-1, 0.00042f, "0.00"}, {-1, 0.0005f, "0.001"}, {-1, 0.5f, "0.500"},   {-1, -3.14159f, "-3.14"},
        {-1, 12.345f, "12.3"},  {-1, 250.4f, "250"},    {-1, 0.0f, "0.00"},    {-1, 99.96f, "100.0"},
        {-1, 9.996f, "10.00"},  {-1, NAN, "nan"},       {2, -0.001f, "0.00"},  {0, 2.5f, "3"},
        {1, 0.05f, "0.1"},      {0, -0.4f, "0"},        {-7, INFINITY, "inf"}, {9, 1.5f, "1.500000000"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FloatToString(c.mPrecision, c.mValue), c.mText) << c.mPrecision << " " << c.mValue;
    }
}

TEST(FloatToString, ParameterNumberText)
{
    MappingTools::ValueMapping discrete;
    discrete.SetPrecision(0);
    EXPECT_EQ(ParamValueNumberText(true, 4, discrete, 0.99f), "3");
    EXPECT_EQ(ParamValueNumberText(true, 4, discrete, 1.0f), "3");
    EXPECT_EQ(ParamValueNumberText(true, 4, discrete, -0.5f), "0");
    EXPECT_EQ(ParamValueNumberText(true, 0, discrete, 0.7f), "0");

    MappingTools::ValueMapping linear;
    linear.SetRange(20.0f, 20000.0f);
    linear.SetPrecision(0);
    EXPECT_EQ(ParamValueNumberText(false, 0, linear, 0.5f), "10010");
    linear.SetInverted(true);
    EXPECT_EQ(ParamValueNumberText(false, 0, linear, 0.25f), "15005");
}

namespace
{
class RecordingManager : public Performance::IPerformanceManager
{
public:
    void RecordValue(const char* label, const char* unit, float value) override
    {
        mLabel = label;
        mUnit = unit;
        mValue = value;
        ++mCount;
    }
    std::string mLabel;
    std::string mUnit;
    float mValue = -1.0f;
    int mCount = 0;
};
} // namespace

TEST(TimingProbes, LogLineAndReportAgree)
{
    const LogCapture log("timing debug\n");
    RecordingManager manager;
    {
        const JuceQuorvelLib::Performance::ScopedTimer timer("UIBuilder::BuildUI", &manager, CLog::eInfo);
    }
    {
        const CTiming probe("Micro", "timing", CLog::eInfo, false);
        EXPECT_EQ(probe.GetUnit(), "micros");
    }
    EXPECT_EQ(manager.mCount, 1);
    EXPECT_EQ(manager.mLabel, "UIBuilder::BuildUI");
    EXPECT_EQ(manager.mUnit, "ms");
    const std::string expected = "UIBuilder::BuildUI : " + std::to_string(static_cast<int64_t>(manager.mValue)) + " ms";
    EXPECT_EQ(log.CountContaining(expected), 1u) << log.Text();
    EXPECT_TRUE(std::regex_search(log.Text(), std::regex("Micro : [0-9]+ micros"))) << log.Text();
}

TEST(TimingProbes, SilentCategoryStillReports)
{
    const LogCapture log("timing error\n");
    RecordingManager manager;
    {
        const JuceQuorvelLib::Performance::ScopedTimer timer("Quiet", &manager, CLog::eInfo);
        const JuceQuorvelLib::Performance::ScopedTimer withoutManager("NoManager", nullptr, CLog::eError);
    }
    EXPECT_EQ(manager.mCount, 1);
    EXPECT_EQ(log.CountContaining("Quiet : "), 0u);
    EXPECT_EQ(log.CountContaining("NoManager : "), 1u);
}

TEST(HostDetection, HostNameTable)
{
    using WrapperLib::DetectHostKind;
    const struct
    {
        const char* mPath;
        WrapperLib::HostKind mKind;
    } cases[] = {
        {"/opt/Ableton/Live 8.2/bin/Live", 3},
        {"/opt/Ableton/Live 8/bin/Live", 4},
        {"/opt/Ableton/Live 8/bin/host", 0},
        {"/opt/steinberg/CUBASE 7 Pro", 26},
        {"/opt/steinberg/Cubase 12", 27},
        {"/opt/Steinberg/Wavelab 7/app/wl", 34},
        {"/opt/Wavelab 9/app/wl", 0},
        {"/opt/x/WaveLab Pro", 36},
        {"/usr/bin/Pro Tools Reason", 13},
        {"/usr/bin/reaper", 21},
        {"/usr/bin/Studio One 5/host", 38},
        {"/usr/bin/Nuendo 3", 28},
        {"/usr/bin/Nuendo 11", 31},
        {"/usr/bin/wolfl", 15},
        {"/usr/bin/Bitwig Studio", 10},
        {"/opt/Tessaro/Tessaro", 9},
        {"/usr/bin/bash", 0},
        {"", 0},
    };
    for (const auto& c : cases)
    {
        const std::string path = c.mPath;
        EXPECT_EQ(DetectHostKind(path, GetFileName(path)), c.mKind) << path;
    }
    EXPECT_EQ(WrapperLib::GetHostDisplayName(9), "Standalone Quorvel");
    EXPECT_EQ(WrapperLib::GetHostDisplayName(47), "Waveform");
    EXPECT_EQ(WrapperLib::GetHostDisplayName(48), "Unknown Host");
    // The test runner's own name matches no host.
    EXPECT_EQ(WrapperLib::DetectHost(), 0);
}
