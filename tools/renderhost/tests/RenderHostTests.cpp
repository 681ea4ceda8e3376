// Runs tessaro-render on the built Tessaro.vst3: the plug-in is played through JUCE's VST3 hosting, not through our
// own host code. Every run gets its own data root and home so nothing outside a temporary folder is touched.
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct SRun
{
    int mExit = -1;
    std::string mOutput; // stdout and stderr together
    std::map<std::string, std::string> mSummary;

    double Value(const std::string& key) const
    {
        const auto it = mSummary.find(key);
        return it == mSummary.end() ? -1.0 : std::stod(it->second);
    }
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
    {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class RenderHost : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(mDir.Path().empty()); }

    SRun Render(const std::vector<std::string>& args)
    {
        std::string command =
            "cd " + Quote(mDir.Path()) + " && env TESSARO_DATA_ROOT=" + Quote(mDir.Folder() + "data") +
            " HOME=" + Quote(mDir.Folder() + "home") + " XDG_DATA_HOME=" + Quote(mDir.Folder() + "home/.local/share") +
            " " + Quote(TESSARO_RENDER_PATH);
        for (const std::string& arg : args)
        {
            command += " " + Quote(arg);
        }
        command += " 2>&1";
        SRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
        {
            return run;
        }
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        {
            run.mOutput.append(buffer, count);
        }
        const int status = ::pclose(pipe);
        run.mExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const size_t start = run.mOutput.rfind("peak=");
        if (start != std::string::npos)
        {
            std::istringstream line(run.mOutput.substr(start, run.mOutput.find('\n', start) - start));
            std::string field;
            while (line >> field)
            {
                const size_t equals = field.find('=');
                std::string value = field.substr(equals + 1);
                if (value.size() > 2 && value.ends_with("Hz"))
                {
                    value.resize(value.size() - 2);
                }
                run.mSummary[field.substr(0, equals)] = value;
            }
        }
        return run;
    }

    std::vector<std::string> Args(const std::string& out, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args{"--plugin", TESSARO_BUNDLE_PATH, "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    testsupport::TempDir mDir{"tessaro_render"};
};
} // namespace

TEST_F(RenderHost, NoteSoundsAtItsPitchAndDecaysAfterRelease)
{
    const SRun run = Render(Args("phrase.wav"));
    ASSERT_EQ(run.mExit, 0) << run.mOutput;
    ASSERT_FALSE(run.mSummary.empty()) << run.mOutput;
    EXPECT_GT(run.Value("peak"), 0.01);
    EXPECT_GT(run.Value("note_rms"), 0.01);
    EXPECT_NEAR(run.Value("pitch"), run.Value("expected"), run.Value("expected") * 0.01);
    // The phrase ends well before the render does: the last quarter second is the released tail.
    EXPECT_LT(run.Value("tail_rms"), run.Value("note_rms") * 0.01);
    EXPECT_GT(testsupport::ReadFile(mDir.Folder() + "phrase.wav").size(), 1000u);
}

TEST_F(RenderHost, RatesAndBlockSizesGiveTheSameSound)
{
    const SRun reference = Render(Args("ref.wav", {"--rate", "48000", "--block", "512", "--seconds", "1"}));
    ASSERT_EQ(reference.mExit, 0) << reference.mOutput;
    ASSERT_GT(reference.Value("note_rms"), 0.01) << reference.mOutput;
    const std::vector<std::pair<std::string, std::string>> cases{{"44100", "512"},  {"96000", "512"},  {"48000", "32"},
                                                                 {"48000", "4096"}, {"44100", "4096"}, {"96000", "32"},
                                                                 {"176400", "512"}, {"192000", "512"}};
    for (const auto& [rate, block] : cases)
    {
        SCOPED_TRACE(rate + " Hz, " + block + " frames");
        const SRun run = Render(Args("case.wav", {"--rate", rate, "--block", block, "--seconds", "1"}));
        ASSERT_EQ(run.mExit, 0) << run.mOutput;
        EXPECT_NEAR(run.Value("note_rms"), reference.Value("note_rms"), reference.Value("note_rms") * 0.05);
        EXPECT_NEAR(run.Value("pitch"), reference.Value("pitch"), reference.Value("pitch") * 0.01);
    }
}

TEST_F(RenderHost, UnsupportedRateIsSilentWithNoticeAndSupportedRateSoundsAgain)
{
    // Log warnings of the "init" category to standard output, where the notice shows.
    mDir.Write("data/Quorvel/Tessaro/log.conf", "LogInRelease 1\nLogOutputColors 0\ninit warning\n");
    const SRun low = Render(Args("low.wav", {"--rate", "22050", "--seconds", "0.5"}));
    ASSERT_EQ(low.mExit, 0) << low.mOutput;
    EXPECT_EQ(low.Value("peak"), 0.0);
    EXPECT_NE(low.mOutput.find("This sample rate is not supported. Please select a sample rate between 44100 Hz and "
                               "384000 Hz."),
              std::string::npos)
        << low.mOutput;

    const SRun normal = Render(Args("normal.wav", {"--rate", "48000", "--seconds", "0.5"}));
    ASSERT_EQ(normal.mExit, 0) << normal.mOutput;
    EXPECT_GT(normal.Value("peak"), 0.01);
    EXPECT_EQ(normal.mOutput.find("This sample rate is not supported"), std::string::npos);
}

TEST_F(RenderHost, StateSavedByOneRunRestoresIntoAFreshOne)
{
    const SRun first = Render(Args("a.wav", {"--seconds", "0.3", "--state-out", "first.state"}));
    ASSERT_EQ(first.mExit, 0) << first.mOutput;
    ASSERT_FALSE(testsupport::ReadFile(mDir.Folder() + "first.state").empty());

    // A fresh instance's first state is written before any state was applied to it; from the first restore on, a
    // restored state must save back byte for byte.
    const SRun second =
        Render(Args("b.wav", {"--seconds", "0.3", "--state-in", "first.state", "--state-out", "second.state"}));
    ASSERT_EQ(second.mExit, 0) << second.mOutput;
    const std::string restored = testsupport::ReadFile(mDir.Folder() + "second.state");
    ASSERT_FALSE(restored.empty());
    const SRun third =
        Render(Args("c.wav", {"--seconds", "0.3", "--state-in", "second.state", "--state-out", "third.state"}));
    ASSERT_EQ(third.mExit, 0) << third.mOutput;
    EXPECT_EQ(testsupport::ReadFile(mDir.Folder() + "third.state"), restored);
    EXPECT_NEAR(second.Value("note_rms"), first.Value("note_rms"), first.Value("note_rms") * 0.01);
    EXPECT_NEAR(third.Value("note_rms"), first.Value("note_rms"), first.Value("note_rms") * 0.01);
}

TEST_F(RenderHost, BadArgumentsAndBundlesFailWithAMessage)
{
    mDir.Write("Empty.vst3/Contents/readme", "not a plug-in");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--out", "x.wav"}, "--plugin is required"},
        {{"--plugin", TESSARO_BUNDLE_PATH}, "--out is required"},
        {Args("x.wav", {"--rate", "fast"}), "--rate must be"},
        {Args("x.wav", {"--rate", "44100x"}), "--rate must be"},
        {Args("x.wav", {"--block", "0"}), "--block must be"},
        {Args("x.wav", {"--block", "12.5"}), "--block must be"},
        {Args("x.wav", {"--seconds", "-1"}), "--seconds must be"},
        {Args("x.wav", {"--volume", "3"}), "unknown argument --volume"},
        {Args("x.wav", {"--midi"}), "missing value for --midi"},
        {Args("x.wav", {"--midi", "none.mid"}), "cannot open MIDI file"},
        {Args("x.wav", {"--state-in", "none.state"}), "cannot read state file"},
        {Args("x.wav", {"--param", "AmpEnv_Attack"}), "--param must be"},
        {Args("x.wav", {"--param", "AmpEnv_Attack=1.5"}), "--param must be"},
        {Args("x.wav", {"--param", "No Such Knob=0.5"}), "the plug-in has no parameter No Such Knob"},
        {{"--plugin", "Missing.vst3", "--out", "x.wav"}, "plug-in bundle not found"},
        {{"--plugin", "Empty.vst3", "--out", "x.wav"}, "no VST3 plug-in could be loaded"},
    };
    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE(message);
        const SRun run = Render(args);
        EXPECT_NE(run.mExit, 0);
        EXPECT_NE(run.mOutput.find(message), std::string::npos) << run.mOutput;
        EXPECT_TRUE(run.mSummary.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(mDir.Folder() + "x.wav"));
}

TEST_F(RenderHost, AnAttackSetBeforeProcessingShapesTheFirstNote)
{
    // The host sets the value right after creating the plug-in; the first note of the phrase starts at once.
    const SRun instant = Render(Args("instant.wav", {"--param", "AmpEnv_Attack=0"}));
    const SRun slow = Render(Args("slow.wav", {"--param", "AmpEnv_Attack=0.6"}));
    ASSERT_EQ(instant.mExit, 0) << instant.mOutput;
    ASSERT_EQ(slow.mExit, 0) << slow.mOutput;
    std::printf("first note RMS: attack 0 %.5f, attack 0.6 %.5f\n", instant.Value("note_rms"), slow.Value("note_rms"));
    EXPECT_GT(instant.Value("note_rms"), 0.01);
    // The first note's level is measured from 50 ms to 550 ms: a ramp of about 0.3 s takes about a sixth of it
    // (no ramp would leave both equal).
    EXPECT_LT(slow.Value("note_rms"), 0.92 * instant.Value("note_rms"));
    EXPECT_GT(slow.Value("note_rms"), 0.5 * instant.Value("note_rms"));
}

TEST_F(RenderHost, EmptyStateFileIsRefusedAsEmptyAndTheDefaultsPlay)
{
    // Notices of the "state" category on standard output.
    mDir.Write("data/Quorvel/Tessaro/log.conf", "LogInRelease 1\nLogOutputColors 0\nstate notice\n");
    mDir.Write("empty.state", "");
    const SRun reference = Render(Args("reference.wav", {"--seconds", "1"}));
    ASSERT_EQ(reference.mExit, 0) << reference.mOutput;
    ASSERT_GT(reference.Value("note_rms"), 0.01) << reference.mOutput;

    // The 0-byte file reaches the instrument as a 0-byte component stream: a stream that is there but holds nothing.
    const SRun run = Render(Args("empty.wav", {"--seconds", "1", "--state-in", "empty.state"}));
    ASSERT_EQ(run.mExit, 0) << run.mOutput;
    EXPECT_NE(run.mOutput.find("Size null"), std::string::npos) << run.mOutput;
    EXPECT_EQ(run.mOutput.find("Empty component state"), std::string::npos) << run.mOutput;
    EXPECT_EQ(reference.mOutput.find("Size null"), std::string::npos) << reference.mOutput;
    EXPECT_NEAR(run.Value("note_rms"), reference.Value("note_rms"), reference.Value("note_rms") * 0.01);
    EXPECT_NEAR(run.Value("pitch"), reference.Value("expected"), reference.Value("expected") * 0.01);
}
