// MIDI configurations: assignments and their exclusivity, working copies of factory configurations, the fallback
// lookup, ranges, takeover modes, configuration files and controller models.
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Midi/MidiConfigManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{

class RecordingListener : public MidiConfigManager::IListener
{
public:
    void OnMidiConfigChanged() override { mEvents.push_back("config"); }
    void OnMidiAssignmentChanged(int32_t paramId, int32_t control, int32_t channel, bool fallback, float minimum,
                                 float maximum) override
    {
        mEvents.push_back("assign " + std::to_string(paramId) + " " + std::to_string(control) + " " +
                          std::to_string(channel) + (fallback ? " fallback " : " current ") + Range(minimum, maximum));
    }
    void OnMidiRangeChanged(int32_t control, int32_t channel, bool fallback, float minimum, float maximum) override
    {
        mEvents.push_back("range " + std::to_string(control) + " " + std::to_string(channel) +
                          (fallback ? " fallback " : " current ") + Range(minimum, maximum));
    }
    void OnFallbackMidiConfigChanged() override { mEvents.push_back("fallback"); }

    static std::string Range(float minimum, float maximum)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.3f..%.3f", static_cast<double>(minimum), static_cast<double>(maximum));
        return text;
    }
    std::vector<std::string> mEvents;
};

// A manager whose user files live in a temporary data folder.
class MidiConfigFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mManager.SetProductName("Tessaro");
        mManager.AddListener(&mListener);
    }
    std::string Write(const std::string& name, const std::string& text) { return mTemp.Write(name, text); }

    testsupport::TempDir mTemp{"tessaro_midiconfig"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mTemp.Path() + "/data"};
    MidiConfigManager mManager;
    RecordingListener mListener;
};

constexpr const char* kFactoryFile = R"(<?xml version="1.0" encoding="utf-8"?>
<rootnode>
  <midiconfig name="Default" factory="1">
    <assignment controller="74" paramid="11" channel="0"/>
  </midiconfig>
  <midiconfig name="Tactra">
    <assignment controller="1" paramid="12" channel="0"/>
  </midiconfig>
</rootnode>
)";

} // namespace

TEST_F(MidiConfigFixture, AssignmentsAreExclusiveAndToldToListeners)
{
    ASSERT_TRUE(mManager.SetMIDICCAssigned(100, 74, 3, false, true));
    SMidiCCAssignment found = mManager.FindAssignedParameter(74, 3);
    EXPECT_TRUE(found.mFound);
    EXPECT_EQ(found.mParamId, 100);
    EXPECT_EQ(found.mMin, 0.0f);
    EXPECT_EQ(found.mMax, 1.0f);

    // The parameter moves to another control; the control is then taken by another parameter.
    ASSERT_TRUE(mManager.SetMIDICCAssigned(100, 1, 3, false, true));
    EXPECT_FALSE(mManager.FindAssignedParameter(74, 3).mFound);
    ASSERT_TRUE(mManager.SetMIDICCAssigned(200, 1, 3, false, false));
    EXPECT_EQ(mManager.FindAssignedParameter(1, 3).mParamId, 200);
    EXPECT_TRUE(mManager.GetMidiConfig(false).GetControlsOfParam(100).empty());

    // Pressure and pitch bend are controls too; one past them, or past the channels, is refused.
    EXPECT_TRUE(mManager.SetMIDICCAssigned(300, 129, 15, false, true));
    EXPECT_FALSE(mManager.SetMIDICCAssigned(300, 130, 0, false, true));
    EXPECT_FALSE(mManager.SetMIDICCAssigned(300, 5, 16, false, true));
    EXPECT_FALSE(mManager.SetMIDICCAssigned(300, -2, 0, false, true));
    EXPECT_EQ(mManager.FindAssignedParameter(129, 15).mParamId, 300);

    // Control -1 removes every assignment of the parameter, and fails when there is none.
    EXPECT_TRUE(mManager.SetMIDICCAssigned(300, -1, -1, false, true));
    EXPECT_FALSE(mManager.FindAssignedParameter(129, 15).mFound);
    EXPECT_FALSE(mManager.SetMIDICCAssigned(300, -1, -1, false, true));

    const std::vector<std::string> expected = {
        "assign 100 74 3 current 0.000..1.000", "assign 100 1 3 current 0.000..1.000",
        "assign 300 129 15 current 0.000..1.000", "assign -1 129 15 current 0.000..1.000"};
    EXPECT_EQ(mListener.mEvents, expected);
}

TEST_F(MidiConfigFixture, UnassignControlByKind)
{
    mManager.SetMIDICCAssigned(100, 20, 0, false, false);
    mManager.GetMidiConfig(false).GetRpnMap(true)[2 * 16384 + 300] = 55;
    EXPECT_TRUE(mManager.IsControlAssigned(20, 0, eMidiControlCC, false));
    EXPECT_TRUE(mManager.IsControlAssigned(300, 2, eMidiControlNRPN, false));
    EXPECT_FALSE(mManager.IsControlAssigned(300, 2, eMidiControlRPN, false));

    EXPECT_TRUE(mManager.UnassignControl(300, 2, eMidiControlNRPN, false));
    EXPECT_FALSE(mManager.UnassignControl(300, 2, eMidiControlNRPN, false));
    EXPECT_TRUE(mManager.UnassignControl(20, 0, eMidiControlCC, false));
    EXPECT_FALSE(mManager.IsControlAssigned(20, 0, eMidiControlCC, false));
    EXPECT_EQ(mListener.mEvents.back(), "assign -1 20 0 current 0.000..1.000");
}

TEST_F(MidiConfigFixture, RangesAreStoredInStepsAndToldToListeners)
{
    mManager.SetMIDICCAssigned(100, 74, 3, false, false);
    ASSERT_TRUE(mManager.SetControlRange(74, 3, false, 0.5f, 1.0f));
    const SMidiControlEntry* entry = mManager.GetMidiConfig(false).FindControl(74, 3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mMin, 64);
    EXPECT_EQ(entry->mMax, 127);
    EXPECT_NEAR(mManager.FindAssignedParameter(74, 3).mMin, 64.0f / 127.0f, 1e-6f);

    // Out-of-range and non-finite values are clamped.
    ASSERT_TRUE(mManager.SetControlRange(74, 3, false, -0.5f, NAN));
    EXPECT_EQ(entry->mMin, 0);
    EXPECT_EQ(entry->mMax, 0);

    // A control without an assignment has no range; nobody is told.
    EXPECT_FALSE(mManager.SetControlRange(75, 3, false, 0.2f, 0.8f));
    const std::vector<std::string> expected = {"range 74 3 current 0.504..1.000", "range 74 3 current 0.000..0.000"};
    EXPECT_EQ(mListener.mEvents, expected);
}

TEST_F(MidiConfigFixture, FactoryConfigurationBecomesAUserCopyOnChange)
{
    ASSERT_TRUE(mManager.LoadMIDIConfigs(Write("plugin.prefmidi.xml", kFactoryFile), true));
    // "Default" is read as the factory "Generic", and the factory "Empty" is added.
    EXPECT_TRUE(mManager.MidiConfigExists("Generic", true));
    EXPECT_TRUE(mManager.MidiConfigExists("Tactra", true));
    EXPECT_TRUE(mManager.MidiConfigExists("Empty", true));

    MidiAssignmentConfig taken;
    taken.mName = "Generic";
    mManager.AddOrReplaceConfig(taken);
    taken.mName = "Generic_1";
    mManager.AddOrReplaceConfig(taken);

    mManager.SetCurrentMidiConfigName("Generic", true);
    EXPECT_EQ(mManager.FindAssignedParameter(74, 0).mParamId, 11);
    mManager.SetMIDICCAssigned(13, 7, 0, false, false);
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Generic_2");
    EXPECT_FALSE(mManager.GetMidiConfig(false).mFactory);
    EXPECT_TRUE(mManager.GetMidiConfig(false).mPendingChanges);
    // A second change keeps the name; the factory configuration itself is untouched.
    mManager.SetMIDICCAssigned(14, 8, 0, false, false);
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Generic_2");
    EXPECT_FALSE(mManager.MidiConfigExists("Generic_2", false));

    mManager.CommitCurrentConfig(false);
    EXPECT_FALSE(mManager.GetMidiConfig(false).mPendingChanges);
    ASSERT_TRUE(mManager.MidiConfigExists("Generic_2", false));
    EXPECT_EQ(mManager.GetMidiConfigs().back().GetControlsOfParam(13).size(), 1u);
    const MidiAssignmentConfig& factory = mManager.GetMidiConfigs().front();
    EXPECT_TRUE(factory.GetControlsOfParam(13).empty());
}

TEST_F(MidiConfigFixture, UnknownFactoryLayoutEndsTheLoad)
{
    testsupport::LogCapture capture("midi error\n");
    const std::string path = Write("factory.xml", R"(<rootnode><midiconfig name="Mine"/></rootnode>)");
    EXPECT_FALSE(mManager.LoadMIDIConfigs(path, true));
    EXPECT_FALSE(mManager.MidiConfigExists("Mine", true));
    EXPECT_EQ(capture.CountContaining("The factory midi config Mine is not recognized as one of the expected layout"),
              1u);
}

TEST_F(MidiConfigFixture, FallbackFillsControlsTheCurrentConfigurationLeavesFree)
{
    const std::string controllers = Write("controllers.xml", R"(<rootnode>
      <midiconfig name="Tactra">
        <assignment controller="10" paramid="500" channel="0"/>
        <assignment controller="11" param="Cutoff" channel="0"/>
      </midiconfig>
      <midiconfig name="Generic 9 Knobs + 9 Faders">
        <assignment controller="12" paramid="600" channel="0"/>
      </midiconfig>
      <midiconfig name="Locked" readonly="1"/>
    </rootnode>)");
    const auto resolver = [](const std::string& name) { return name == "Cutoff" ? 501 : -1; };
    ASSERT_TRUE(mManager.LoadFallbackMIDIConfigs(controllers, resolver, false));
    mManager.SetCurrentMidiConfigName("Mine");
    mManager.SetMIDICCAssigned(400, 10, 0, false, false);
    mManager.SetGlobalTakeoverMode(1);

    mManager.SetCurrentFallbackMidiConfigName("Tactra");
    EXPECT_EQ(mListener.mEvents.back(), "fallback");
    const SMidiCCAssignment current = mManager.FindAssignedParameter(10, 0);
    EXPECT_EQ(current.mParamId, 400);
    EXPECT_EQ(current.mTakeoverMode, 1); // mode 0 of the current configuration reports the global mode
    const SMidiCCAssignment fallback = mManager.FindAssignedParameter(11, 0);
    EXPECT_EQ(fallback.mParamId, 501);
    EXPECT_EQ(fallback.mTakeoverMode, 0);
    EXPECT_FALSE(mManager.FindAssignedParameter(11, 0, false).mFound);

    // The generic layout gives way to a named current configuration; a read-only one hides the current one.
    mManager.SetCurrentFallbackMidiConfigName("Generic 9 Knobs + 9 Faders");
    EXPECT_FALSE(mManager.FindAssignedParameter(12, 0).mFound);
    mManager.SetCurrentMidiConfigName("");
    EXPECT_EQ(mManager.FindAssignedParameter(12, 0).mParamId, 600);
    mManager.SetCurrentMidiConfigName("Mine");
    mManager.SetMIDICCAssigned(400, 10, 0, false, false);
    mManager.SetCurrentFallbackMidiConfigName("Locked");
    EXPECT_EQ(mManager.FindAssignedParameter(10, 0).mParamId, 400);
    EXPECT_FALSE(mManager.FindAssignedParameter(13, 0).mFound);

    // An unknown fallback name leaves no fallback configuration.
    mManager.SetCurrentFallbackMidiConfigName("Nothing");
    EXPECT_EQ(mManager.GetCurrentFallbackMidiConfigName(), "");
}

TEST_F(MidiConfigFixture, FallbackEditsAreWrittenBackWhenAnotherIsSelected)
{
    ASSERT_TRUE(mManager.LoadFallbackMIDIConfigs(
        Write("c.xml", R"(<rootnode><midiconfig name="Tactra"/><midiconfig name="Pico Tactra"/></rootnode>)"), {},
        false));
    mManager.SetCurrentFallbackMidiConfigName("Tactra");
    ASSERT_TRUE(mManager.SetMIDICCAssigned(77, 5, 1, true, true));
    EXPECT_EQ(mListener.mEvents.back(), "assign 77 5 1 fallback 0.000..1.000");
    EXPECT_TRUE(mManager.GetMidiConfig(true).mPendingChanges);
    mManager.SetCurrentFallbackMidiConfigName("Pico Tactra");
    EXPECT_FALSE(mManager.FindAssignedParameter(5, 1).mFound);
    mManager.SetCurrentFallbackMidiConfigName("Tactra");
    EXPECT_EQ(mManager.FindAssignedParameter(5, 1).mParamId, 77);
    EXPECT_EQ(mManager.GetFallbackMidiConfigs().size(), 2u);
}

TEST(MidiTakeover, ModesTable)
{
    struct SStep
    {
        int32_t mMode;
        float mParam;
        float mIncoming;
        bool mApplied;
        float mResult;
    };
    struct SCase
    {
        const char* mName;
        std::vector<SStep> mSteps;
    };
    const float step = 1.0f / 127.0f;
    const std::vector<SCase> cases = {
        {"jump", {{0, 0.5f, 0.2f, true, 0.2f}, {4, 0.2f, 0.9f, true, 0.9f}}},
        {"relative",
         {{3, 0.3f, 0.0f, true, 64 * step},
          {3, 0.3f, 63.0f / 128.0f, true, 1.0f},
          {3, 0.3f, 0.5f, true, 64 * step},
          {3, 0.3f, 65.0f / 128.0f, true, 63 * step},
          {3, 0.3f, 1.0f, true, step}}},
        {"hook waits for the crossing, then follows",
         {{1, 0.5f, 0.2f, false, 0.5f},
          {1, 0.5f, 0.3f, false, 0.5f},
          {1, 0.5f, 0.4f, false, 0.5f},
          {1, 0.5f, 0.6f, true, 0.6f},
          {1, 0.6f, 0.1f, true, 0.1f}}},
        {"hook catches a value close to the parameter", {{1, 0.5f, 0.505f, true, 0.505f}}},
        {"hook lets go when the parameter moved elsewhere",
         {{1, 0.5f, 0.5f, true, 0.5f}, {1, 0.9f, 0.2f, false, 0.9f}}},
        {"scale moves towards the control",
         {{2, 0.8f, 0.2f, false, 0.8f}, {2, 0.8f, 0.3f, true, 0.8f + 0.1f * 0.8f * 0.2f / 0.7f}}},
        {"scale with more room than travel", {{2, 0.1f, 0.5f, false, 0.1f}, {2, 0.1f, 0.6f, true, 0.325f}}},
        {"scale at the end of the travel", {{2, 0.3f, 0.9f, false, 0.3f}, {2, 0.3f, 1.0f, true, 0.3f}}},
        {"global mode 5 uses the manager's mode (hook)", {{5, 0.5f, 0.2f, false, 0.5f}}},
        {"an unknown mode never moves", {{9, 0.5f, 0.2f, false, 0.5f}}},
    };
    for (const SCase& test : cases)
    {
        MidiConfigManager manager;
        manager.SetGlobalTakeoverMode(1);
        for (size_t i = 0; i < test.mSteps.size(); ++i)
        {
            const SStep& s = test.mSteps[i];
            float value = s.mParam;
            EXPECT_EQ(manager.ApplyTakeoverMode(true, 7, 2, s.mMode, s.mIncoming, value), s.mApplied)
                << test.mName << " step " << i;
            EXPECT_NEAR(value, s.mResult, 1e-5f) << test.mName << " step " << i;
        }
    }
}

TEST(MidiTakeover, SidesKeepTheirOwnRecordsAndAssignmentResetsThem)
{
    MidiConfigManager manager;
    float value = 0.5f;
    EXPECT_FALSE(manager.ApplyTakeoverMode(true, 7, 2, 1, 0.2f, value));
    const auto& states = manager.GetTakeoverStates();
    const size_t key = MidiAssignmentConfig::MakeKey(7, 2);
    EXPECT_EQ(states[key].mLastIncoming, 0.2f);
    EXPECT_EQ(states[key + MidiAssignmentConfig::kNbAssignableControllers].mLastIncoming, -1.0f);
    manager.SetMIDICCAssigned(1, 7, 2, false, false);
    EXPECT_EQ(states[key].mLastIncoming, -1.0f);

    // A control out of range never reaches the records: jump still applies, the others refuse.
    value = 0.5f;
    EXPECT_TRUE(manager.ApplyTakeoverMode(false, 130, 15, 0, 0.25f, value));
    EXPECT_EQ(value, 0.25f);
    EXPECT_FALSE(manager.ApplyTakeoverMode(false, 5, 16, 1, 0.25f, value));
}

TEST_F(MidiConfigFixture, CurrentConfigurationXmlRoundTrip)
{
    mManager.SetCurrentMidiConfigName("Live");
    mManager.SetMIDICCAssigned(100, 74, 3, false, false);
    mManager.SetControlRange(74, 3, false, 0.25f, 0.75f);
    mManager.SetMIDICCAssigned(101, 128, 0, false, false);
    SMidiControlEntry* entry = mManager.GetMidiConfig(false).FindControl(128, 0);
    entry->mRelative = true;
    entry->mMode = 2;
    entry->mOnlyIfChanged = true;
    mManager.GetMidiConfig(false).GetRpnMap(false)[1 * 16384 + 2] = 78;
    mManager.GetMidiConfig(false).GetRpnMap(true)[300] = 77;
    const std::string xml = mManager.GetCurrentMidiConfigXml();
    EXPECT_NE(xml.find("<midiconfig name=\"Live\" factory=\"0\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("min=\"0.251969\" max=\"0.748031\""), std::string::npos) << xml;

    MidiConfigManager other;
    RecordingListener listener;
    other.AddListener(&listener);
    ASSERT_TRUE(other.LoadMidiConfigFile(xml));
    EXPECT_EQ(other.GetCurrentMidiConfigName(), "Live");
    EXPECT_TRUE(other.GetMidiConfig(false).HasSameAssignments(mManager.GetMidiConfig(false)));
    EXPECT_TRUE(other.GetMidiConfig(false).mPendingChanges);
    EXPECT_EQ(listener.mEvents, std::vector<std::string>{"config"});

    // The same assignments stored under that name select the stored configuration.
    other.CommitCurrentConfig(false);
    ASSERT_TRUE(other.LoadMidiConfigFile(xml));
    EXPECT_FALSE(other.GetMidiConfig(false).mPendingChanges);
}

TEST_F(MidiConfigFixture, DamagedDocumentsAreRefusedAndChangeNothing)
{
    testsupport::LogCapture capture("midi error\ndescription error\n");
    mManager.SetCurrentMidiConfigName("Kept");
    mManager.SetMIDICCAssigned(100, 74, 3, false, false);
    const std::vector<std::string> bad = {"", "<rootnode><midiconfig name=\"x\"", "<other/>",
                                          "<rootnode><midiconfig/></rootnode>", "not xml at all"};
    for (const std::string& text : bad)
    {
        EXPECT_FALSE(mManager.LoadMidiConfigFile(text)) << text;
    }
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Kept");
    EXPECT_EQ(mManager.FindAssignedParameter(74, 3).mParamId, 100);
    EXPECT_GE(capture.CountContaining("[XML] Error on parse midi config file <string>"), 2u);
    EXPECT_EQ(capture.CountContaining(" Error on opening XML file : filename_plug_prefmidi = <string>"), 1u);

    // A missing file is refused the same way.
    EXPECT_FALSE(mManager.LoadMIDIConfigs(mTemp.Folder() + "missing.xml", false));
}

TEST_F(MidiConfigFixture, BadAssignmentsAreSkippedOneByOne)
{
    testsupport::LogCapture capture("midi error\n");
    ASSERT_TRUE(mManager.LoadMidiConfigFile(R"(<rootnode><midiconfig name="Mixed">
        <assignment controller="1" paramid="10" channel="0" takeover="Hook"/>
        <assignment controller="2" paramid="11" param="Cutoff" channel="0"/>
        <assignment controller="3" param="Cutoff" channel="0"/>
        <assignment controller="4" paramid="12"/>
        <assignment controller="130" paramid="13" channel="0"/>
        <assignment controller="5" rpn="6" paramid="14" channel="0"/>
        <assignment controller="6" paramid="15" channel="1" takeover="hook" min="-0.5" max="2"/>
        <assignment controller="0" paramid="16" channel="2"/>
      </midiconfig></rootnode>)"));
    const MidiAssignmentConfig& config = mManager.GetMidiConfig(false);
    EXPECT_EQ(config.GetControls().size(), 2u);
    const SMidiCCAssignment kept = mManager.FindAssignedParameter(6, 1);
    EXPECT_EQ(kept.mParamId, 15);
    EXPECT_EQ(kept.mTakeoverMode, 1);
    EXPECT_EQ(kept.mMin, 0.0f);
    EXPECT_EQ(kept.mMax, 1.0f);
    // Bank select is reserved but still assigned (with its warning).
    EXPECT_EQ(mManager.FindAssignedParameter(0, 2).mParamId, 16);
    EXPECT_EQ(capture.CountContaining(" Unknown takeover mode : Hook"), 1u);
    EXPECT_EQ(capture.CountContaining(" Can't have both 'param' and 'paramid' attributes."), 1u);
    EXPECT_EQ(capture.CountContaining("Can't use a param name in that context. Please use paramid instead."), 1u);
    EXPECT_EQ(capture.CountContaining(" Error : We cannot have CC and RPN/NRPN assigned to the same param"), 1u);
    EXPECT_EQ(capture.CountContaining("is used internally for playlist/song selection"), 1u);
}

TEST_F(MidiConfigFixture, UserFilesRoundTripThroughThePreferenceFolder)
{
    const std::string folder = mTemp.Path() + "/data/Quorvel/Tessaro/";
    EXPECT_EQ(mManager.GetUserMidiConfigPath(), folder + "plugin.prefmidi.xml");
    EXPECT_EQ(mManager.GetControllersConfigPath(), folder + "controllers.prefmidi.xml");
    // Nothing to read is no error.
    EXPECT_TRUE(mManager.LoadAllMIDIConfigs(false));

    ASSERT_TRUE(mManager.LoadFallbackMIDIConfigs(Write("c.xml", R"(<rootnode><midiconfig name="Tactra"/></rootnode>)"),
                                                 {}, false));
    mManager.SetCurrentFallbackMidiConfigName("Tactra");
    mManager.SetMIDICCAssigned(9, 9, 9, true, false);
    mManager.SetCurrentMidiConfigName("Mine");
    mManager.SetMIDICCAssigned(100, 74, 3, false, false);
    mManager.SetControlRange(74, 3, false, 0.5f, 1.0f);
    mManager.CommitCurrentConfig(false);
    mManager.SetCurrentMidiConfigName("Other");
    mManager.SetMIDICCAssigned(101, 75, 3, false, false);
    mManager.CommitCurrentConfig(false);
    mManager.mDefaultConfigPerModel[MidiConfigManager::GetControllerModelIndex("Tactra")] = "Mine";
    ASSERT_TRUE(mManager.SaveAllMIDIConfigs());

    MidiConfigManager other;
    other.SetProductName("Tessaro");
    ASSERT_TRUE(other.LoadAllMIDIConfigs(true));
    ASSERT_EQ(other.GetMidiConfigs().size(), 2u);
    EXPECT_EQ(other.GetCurrentMidiConfigName(), "Other");
    EXPECT_EQ(other.FindAssignedParameter(75, 3).mParamId, 101);
    other.SetCurrentMidiConfigName("Mine");
    EXPECT_NEAR(other.FindAssignedParameter(74, 3).mMin, 64.0f / 127.0f, 1e-6f);
    EXPECT_EQ(other.mDefaultConfigPerModel[MidiConfigManager::GetControllerModelIndex("Tactra")], "Mine");

    ASSERT_TRUE(other.LoadFallbackMIDIConfigs(other.GetControllersConfigPath(), {}, true));
    other.SetCurrentFallbackMidiConfigName("Tactra");
    EXPECT_EQ(other.FindAssignedParameter(9, 9).mParamId, 9);
}

TEST_F(MidiConfigFixture, DeletingConfigurations)
{
    MidiAssignmentConfig mine;
    mine.mName = "Mine";
    mManager.AddOrReplaceConfig(mine);
    mManager.mDefaultConfigPerModel[3] = "Mine";
    mManager.SetCurrentMidiConfigName("Mine");
    mManager.DeleteMidiConfig("Mine", false);
    EXPECT_FALSE(mManager.MidiConfigExists("Mine", false));
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Empty");
    EXPECT_EQ(mManager.mDefaultConfigPerModel[3], "");
    // A factory deletion forgets no model default, even for a name it does not hold.
    mManager.mDefaultConfigPerModel[4] = "Tactra";
    mManager.DeleteMidiConfig("Tactra", true);
    EXPECT_EQ(mManager.mDefaultConfigPerModel[4], "Tactra");
}

TEST_F(MidiConfigFixture, ControllerModels)
{
    EXPECT_TRUE(MidiConfigManager::IsGenericControllerName("Generic 9 Knobs"));
    EXPECT_TRUE(MidiConfigManager::IsGenericControllerName("Generic 9 Knobs + 9 Faders"));
    EXPECT_TRUE(MidiConfigManager::IsGenericControllerName("Generic MIDI Controller"));
    EXPECT_FALSE(MidiConfigManager::IsGenericControllerName("generic midi controller"));
    EXPECT_FALSE(MidiConfigManager::IsGenericControllerName("Tactra"));

    const std::vector<std::pair<std::string, int32_t>> layouts = {
        {"Generic 9 Knobs", 0},  {"Tactra mk3", 2},  {"Mini Tactra 3", 1},
        {"Mini Tactra mkII", 0}, {"Pico Tactra", 0}, {"My Generic Tactra", 0},
        {"Mini Tactra 3 XL", 1}, {"Tactra 88", 2},   {"Other", 0}};
    for (const auto& [name, layout] : layouts)
    {
        EXPECT_EQ(MidiConfigManager::GuessFactoryLayout(name), layout) << name;
    }

    ASSERT_TRUE(mManager.LoadMIDIConfigs(Write("f.xml", kFactoryFile), true));
    mManager.SelectControllerModel("Tactra mkII");
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Tactra");
    EXPECT_EQ(mManager.FindAssignedParameter(1, 0).mParamId, 12);
    EXPECT_EQ(mListener.mEvents.back(), "config");

    MidiAssignmentConfig mine;
    mine.mName = "Mine";
    mManager.AddOrReplaceConfig(mine);
    mManager.mDefaultConfigPerModel[MidiConfigManager::GetControllerModelIndex("Tactra mkII")] = "Mine";
    mManager.SelectControllerModel("Tactra mkII");
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Mine");

    testsupport::LogCapture capture("midi error\n");
    mManager.SelectControllerModel("Unknown Box");
    EXPECT_EQ(mManager.GetCurrentMidiConfigName(), "Generic");
    EXPECT_EQ(capture.CountContaining("Unknown midi controller name required Unknown Box"), 1u);
}
