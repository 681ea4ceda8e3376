#include "tessaroprocessor/core/CpuUsageLimiter.h"
#include "tessaroprocessor/core/ITuningClient.h"
#include "tessaroprocessor/core/NoteInfo.h"
#include "tessaroprocessor/core/VoiceManager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

using Quorvel::dsp::CpuUsageLimiter;
using Quorvel::dsp::ITuningClient;
using Quorvel::dsp::IVoiceManager;
using Quorvel::dsp::MonoVoiceManager;
using Quorvel::dsp::NoteInfo;
using Quorvel::dsp::VoiceInfoT;

class FakeTuningClient : public ITuningClient
{
public:
    bool ShouldFilterNote(uint8_t note, uint8_t channel) override { return mFiltered.count({note, channel}) != 0; }

    std::set<std::pair<int, int>> mFiltered;
};

// A synth that records the hook calls. Its voice reports itself finished while
// a kill is requested (as the real synth does) and once the script says its
// release tail has ended ("end").
template <bool CpuLimiterFlag>
class FakeSynthT : public IVoiceManager<1, VoiceInfoT<NoteInfo>, CpuLimiterFlag>
{
public:
    void OnStartVoice(uint32_t /*voice*/, const NoteInfo& note, bool legato) override
    {
        std::string entry = (legato ? "legato:" : "start:") + std::to_string(note.mNote);
        if (note.mRequeued != 0)
            entry += ":rq";
        mHooks.push_back(entry);
        mKillRequested = false;
        if (!legato)
            mSilent = false;
    }

    bool IsVoiceFinished(uint32_t /*voice*/) override { return mKillRequested || mSilent; }

    void OnReleaseVoice(uint32_t voice) override
    {
        const NoteInfo& info = this->GetVoice(voice).mInfo;
        mHooks.push_back("release:" + std::to_string(info.mNote) + "/" + std::to_string(info.mVelocity));
    }

    ITuningClient* GetTuningClient() override { return mTuning; }

    void OnKillVoice(uint32_t /*voice*/) override
    {
        mHooks.push_back("kill");
        mKillRequested = true;
    }

    void OnVoiceFreed(uint32_t /*voice*/) override
    {
        mHooks.push_back("freed");
        mKillRequested = false;
    }

    uint32_t GetKillingVoiceCount() const override { return mKillRequested ? 1 : 0; }

    std::string Hooks() const
    {
        std::string text;
        for (const std::string& hook : mHooks)
            text += (text.empty() ? "" : " ") + hook;
        return text;
    }

    std::string State() const
    {
        auto list = [](auto values, auto toInt)
        {
            std::string text = "[";
            for (size_t i = 0; i < values.size(); ++i)
                text += (i == 0 ? "" : " ") + std::to_string(toInt(values[i]));
            return text + "]";
        };
        const auto asIs = [](uint32_t v) { return static_cast<int>(v); };
        const auto noteOf = [](const NoteInfo& n) { return static_cast<int>(n.mNote); };
        const auto& pending = this->GetPendingStart(0);
        return "active=" + list(this->GetActiveVoices(), asIs) + " deferred=" + list(this->GetDeferredVoices(), asIs) +
               " queued=" + list(this->GetQueuedNotes(), noteOf) +
               " pending=" + (pending.mSet != 0 ? std::to_string(pending.mInfo.mNote) : std::string("-")) +
               " stack=" + list(this->GetNoteStack(), noteOf);
    }

    std::vector<std::string> mHooks;
    bool mKillRequested = false;
    bool mSilent = false;
    ITuningClient* mTuning = nullptr;
};

using FakeSynth = FakeSynthT<true>;

// Measured costs the "meas" step feeds the limiter; with the time scale below
// 1 % of a block is 10 ms, so one voice costs 10 % and one start 5 %.
constexpr float kTimeScale = 1e-9f;
constexpr int64_t kVoiceCostNs = 100'000'000;
constexpr int64_t kStartCostNs = 50'000'000;

int ReadNumber(std::string_view text, size_t& pos)
{
    int value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0)
        value = value * 10 + (text[pos++] - '0');
    return value;
}

// Runs a script of space-separated steps, in the order the engine calls them:
//   B / U            BeginBlock / UpdateVoiceStates
//   +60 -60 ~60      note-on (velocity 100), note-off (velocity 64), note-on with velocity 0;
//                    optional "/velocity" and "c<channel>": +61/90c1
//   legato, retrig   the "Polyphony" setting
//   sus+, sus-       sustain pedal down; up (releases the sustained notes when the stack is not empty)
//   end              the voice's release tail has ended (it reports itself finished)
//   steal            the limiter kills one voice (StealVoices)
//   reset            what the synth's reset does: note stack and key table cleared, then Reset
//   notesoff         All Notes Off (ReleaseAllKeys)
//   cpu=<percent>    "PolyMaxAllowedCPU"
//   meas             feeds the limiter one voice-processing and one voice-start measurement
//   filter:61c1      the tuning client (installed by this step) filters note 61 on channel 1
template <typename Synth>
void RunScript(Synth& synth, FakeTuningClient& tuning, std::string_view script)
{
    std::istringstream in{std::string(script)};
    std::string token;
    while (in >> token)
    {
        if (token == "B")
            synth.BeginBlock();
        else if (token == "U")
            synth.UpdateVoiceStates();
        else if (token == "legato" || token == "retrig")
            synth.SetLegato(token == "legato");
        else if (token == "sus+")
            synth.SetSustain(true);
        else if (token == "sus-")
        {
            synth.SetSustain(false);
            if (synth.GetNoteStackCount() > 0)
                synth.ReleaseSustainedNotes();
        }
        else if (token == "end")
            synth.mSilent = true;
        else if (token == "steal")
            synth.StealVoices(1);
        else if (token == "reset")
        {
            synth.ClearHeldNotes();
            synth.Reset();
            synth.mKillRequested = false;
        }
        else if (token == "notesoff")
            synth.ReleaseAllKeys();
        else if (token.starts_with("cpu="))
            synth.GetCpuLimiter().SetMaxAllowedCpu(std::stof(token.substr(4)));
        else if (token == "meas")
        {
            synth.GetCpuLimiter().RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, kVoiceCostNs);
            synth.GetCpuLimiter().RecordDuration(CpuUsageLimiter::eVoiceStart, 0, kStartCostNs);
        }
        else if (token.starts_with("filter:"))
        {
            size_t pos = 7;
            const int note = ReadNumber(token, pos);
            ++pos; // 'c'
            tuning.mFiltered.insert({note, ReadNumber(token, pos)});
            synth.mTuning = &tuning;
        }
        else if (token[0] == '+' || token[0] == '-' || token[0] == '~')
        {
            size_t pos = 1;
            const int note = ReadNumber(token, pos);
            int velocity = token[0] == '+' ? 100 : token[0] == '-' ? 64 : 0;
            int channel = 0;
            if (pos < token.size() && token[pos] == '/')
                velocity = ReadNumber(token, ++pos);
            if (pos < token.size() && token[pos] == 'c')
                channel = ReadNumber(token, ++pos);
            const int status = (token[0] == '-' ? 0x80 : 0x90) | channel;
            synth.ReceiveNoteEvent(static_cast<uint8_t>(status), static_cast<uint8_t>(note),
                                   static_cast<uint8_t>(velocity));
        }
        else
            FAIL() << "unknown script step " << token;
    }
}

struct ScriptRow
{
    const char* mName;
    const char* mScript;
    // Hook calls of the whole script, in order.
    const char* mHooks;
    // Lists after the script.
    const char* mState;
};

std::ostream& operator<<(std::ostream& out, const ScriptRow& row)
{
    return out << row.mName << ": " << row.mScript;
}

std::string RowName(const testing::TestParamInfo<ScriptRow>& info)
{
    return info.param.mName;
}

class VoiceManagerScript : public testing::TestWithParam<ScriptRow>
{
protected:
    void SetUp() override { mSynth.GetCpuLimiter().SetTimeScale(kTimeScale); }

    FakeSynth mSynth;
    FakeTuningClient mTuning;
};

TEST_P(VoiceManagerScript, HooksAndListsMatch)
{
    const ScriptRow& row = GetParam();
    RunScript(mSynth, mTuning, row.mScript);
    EXPECT_EQ(mSynth.Hooks(), row.mHooks);
    EXPECT_EQ(mSynth.State(), row.mState);
}

// ---- Legato, retrigger and last-note priority ----------------------------------------------------------------------

const ScriptRow kNoteRows[] = {
    {"FirstNoteStarts", "retrig B +60 U", "start:60", "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"LegatoSecondKeyMovesVoice", "legato B +60 U B +64 U", "start:60 legato:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 64]"},
    {"RetriggerSecondKeyKillsWithNotePending", "retrig B +60 U B +64", "start:60 kill",
     "active=[0] deferred=[] queued=[] pending=64 stack=[60 64]"},
    {"RetriggerRestartsAtUpdate", "retrig B +60 U B +64 U", "start:60 kill freed start:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 64]"},
    {"LegatoReleasingNewestReturnsToOlder", "legato B +60 U B +64 U B -64 U", "start:60 legato:64 legato:60",
     "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"RetriggerReleasingNewestRestartsOlder", "retrig B +60 U B +64 U B -64 U",
     "start:60 kill freed start:64 kill freed start:60", "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"ReturnGoesToMostRecentHeldNote", "legato B +60 +62 +64 U B -64 U", "start:60 legato:62 legato:64 legato:62",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62]"},
    {"ReleasingOlderKeyOnlyUnstacksIt", "legato B +60 U B +64 U B -60 U", "start:60 legato:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
    {"OnlyKeyReleasesWithReleaseVelocity", "retrig B +60 U B -60/30 U", "start:60 release:60/30",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"FinishedVoiceIsFreed", "retrig B +60 U B -60/30 U end B U", "start:60 release:60/30 freed",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    {"RepeatedNoteOnIsCountedOnce", "legato B +60 +60 U B -60 U", "start:60 legato:60 release:60/64",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"VelocityZeroIsNoteOff", "retrig B +60 U B ~60 U", "start:60 release:60/0",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"NoteOffMatchesNoteNumberNotChannel", "retrig B +60c3 U B -60/20c5 U", "start:60 release:60/20",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"NoteOnAfterReleaseEndedStartsAfresh", "retrig B +60 U B -60 U end B +64 U", "start:60 release:60/64 start:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
    {"NoteOnDuringReleaseLegatoContinues", "legato B +60 U B -60 U B +64 U", "start:60 release:60/64 legato:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
    {"NoteOnDuringReleaseRetriggerKills", "retrig B +60 U B -60 U B +64 U",
     "start:60 release:60/64 kill freed start:64", "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
};
INSTANTIATE_TEST_SUITE_P(Notes, VoiceManagerScript, testing::ValuesIn(kNoteRows), RowName);

// ---- Kill and requeue ----------------------------------------------------------------------------------------------

const ScriptRow kKillRows[] = {
    // The pending note's key went up while the voice was being killed and no key is held: the note still sounds,
    // started and released at once.
    {"PendingKeyUpNoKeyHeldStartsAndReleases", "retrig B +60 U B +64 -64 -60 U",
     "start:60 kill release:60/64 freed start:64 release:64/100",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"PendingKeyUpOtherKeyHeldDropsNote", "retrig B +60 U B +64 -64 U", "start:60 kill freed",
     "active=[] deferred=[] queued=[] pending=- stack=[60]"},
    {"LatestNoteOfBlockWinsThePendingStart", "retrig B +60 U B +62 +64 U", "start:60 kill kill freed start:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62 64]"},
    {"ResetForgetsVoicesAndNotes", "retrig B +60 +64 U reset", "start:60 kill freed start:64",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    {"ResetDropsPendingStart", "retrig B +60 U B +64 reset B U", "start:60 kill",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    {"NoteAfterResetStartsOnFreeVoice", "retrig B +60 U reset B +64 U", "start:60 start:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
};
INSTANTIATE_TEST_SUITE_P(KillAndRequeue, VoiceManagerScript, testing::ValuesIn(kKillRows), RowName);

// ---- Sustain pedal -------------------------------------------------------------------------------------------------

const ScriptRow kSustainRows[] = {
    {"NoteOffKeepsNoteWhileDown", "retrig sus+ B +60 U B -60 U", "start:60",
     "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"LiftingReleasesWithVelocityZero", "retrig sus+ B +60 U B -60 U sus- B U", "start:60 release:60/0",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"KeyStillDownKeepsItsVoice", "legato sus+ B +60 U B -60 U B +64 U sus- B U", "start:60 legato:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[64]"},
    {"LiftingReturnsLegatoToOlderHeldKey", "legato sus+ B +60 +64 U B -64 U sus- B U", "start:60 legato:64 legato:60",
     "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"LiftingReturnsRetriggerToOlderHeldKey", "retrig sus+ B +60 U B +64 U B -64 U sus- B U",
     "start:60 kill freed start:64 kill freed start:60", "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    {"SustainedNoteIsNotStackedTwice", "legato sus+ B +60 U B -60 U B +60 U sus- B U", "start:60 legato:60",
     "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
    // The limiter took the voice while the pedal was down: lifting it only drops the stacked notes whose key is up.
    {"LiftingWithNoActiveVoiceOnlyUnstacks", "retrig sus+ B +60 U B +62 U B -60 U steal B U sus- B U",
     "start:60 kill freed start:62 kill freed", "active=[] deferred=[] queued=[] pending=- stack=[62]"},
};
INSTANTIATE_TEST_SUITE_P(Sustain, VoiceManagerScript, testing::ValuesIn(kSustainRows), RowName);

// ---- All Notes Off -------------------------------------------------------------------------------------------------

const ScriptRow kAllNotesOffRows[] = {
    {"ReleasesThePlayingNoteAndEmptiesTheStack", "legato B +60 +64 U notesoff B U", "start:60 legato:64 release:64/0",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"UnderThePedalWaitsForItToLift", "retrig sus+ B +60 U notesoff B U sus- B U", "start:60 release:60/0",
     "active=[0] deferred=[] queued=[] pending=- stack=[]"},
    {"ANoteAfterItPlays", "retrig B +60 U notesoff B U end B U B +62 U", "start:60 release:60/0 freed start:62",
     "active=[0] deferred=[] queued=[] pending=- stack=[62]"},
    {"ANoteWaitingForItsVoiceIsDropped", "retrig B +60 U B +64 notesoff U end B U", "start:60 kill freed",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
};
INSTANTIATE_TEST_SUITE_P(AllNotesOff, VoiceManagerScript, testing::ValuesIn(kAllNotesOffRows), RowName);

// ---- Microtuning note filter ---------------------------------------------------------------------------------------

const ScriptRow kTuningRows[] = {
    {"FilteredNoteOnLeavesNoTrace", "retrig filter:61c1 B +61c1 U", "",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    {"SameNoteOnOtherChannelPlays", "retrig filter:61c1 B +61c2 U", "start:61",
     "active=[0] deferred=[] queued=[] pending=- stack=[61]"},
    {"NoteOffOfFilteredNoteChangesNothing", "retrig filter:61c1 B +60 U B +61c1 -61c1 U", "start:60",
     "active=[0] deferred=[] queued=[] pending=- stack=[60]"},
};
INSTANTIATE_TEST_SUITE_P(Tuning, VoiceManagerScript, testing::ValuesIn(kTuningRows), RowName);

// ---- CPU usage limiter decisions on a retrigger --------------------------------------------------------------------
//
// A first note gives the limiter its measurements (one voice 10 %, one start 5 %); then two notes arrive in one block:
// the first starts the free voice, the second kills it and asks the limiter when the voice is freed. The load is then
// 10 % (one voice) + 10 % (the new voice) + 5 % (its start) + 5 % (the start already made in this block) = 30 %.

#define LIMITER_SETUP(limit) "retrig cpu=" limit " B +50 U meas B -50 U end B U B +60 +62 U"
#define LIMITER_HOOKS "start:50 release:50/64 freed start:60 kill freed"

const ScriptRow kLimiterRows[] = {
    {"OffStartsNow", LIMITER_SETUP("0"), LIMITER_HOOKS " start:62",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62]"},
    {"Decision0StartsNow", LIMITER_SETUP("31"), LIMITER_HOOKS " start:62",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62]"},
    {"Decision1StartsOutsideThisBlock", LIMITER_SETUP("21"), LIMITER_HOOKS " start:62",
     "active=[] deferred=[0] queued=[] pending=- stack=[60 62]"},
    {"Decision1JoinsActiveListNextBlock", LIMITER_SETUP("21") " B", LIMITER_HOOKS " start:62",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62]"},
    {"Decision1KeyUpBeforeNextBlockStaysOut", LIMITER_SETUP("21") " reset B", LIMITER_HOOKS " start:62",
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    {"Decision2NoteWaits", LIMITER_SETUP("26"), LIMITER_HOOKS,
     "active=[] deferred=[] queued=[62] pending=- stack=[60 62]"},
    {"Decision2NoteRequeuedNextBlock", LIMITER_SETUP("26") " B U", LIMITER_HOOKS " start:62:rq",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62]"},
    {"Decision2WaitingNoteDroppedWhenKeyUp", LIMITER_SETUP("26") " B -62 U", LIMITER_HOOKS,
     "active=[] deferred=[] queued=[] pending=- stack=[60]"},
    {"Decision2SecondWaitingNoteDropped", LIMITER_SETUP("26") " B +64 +65 U",
     LIMITER_HOOKS " start:64 kill freed start:62:rq",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62 64 65]"},
    {"ResetKeepsWaitingNote", LIMITER_SETUP("26") " reset", LIMITER_HOOKS,
     "active=[] deferred=[] queued=[62] pending=- stack=[]"},
    {"WaitingNoteDroppedAfterReset", LIMITER_SETUP("26") " reset B U", LIMITER_HOOKS,
     "active=[] deferred=[] queued=[] pending=- stack=[]"},
    // The single voice has no other voice to give: StealVoiceFor falls back on voice 0, just freed, and marks it
    // killed with the note pending, outside the active list.
    {"Decision3StealsFromFreedVoice", LIMITER_SETUP("20"), LIMITER_HOOKS " kill",
     "active=[] deferred=[] queued=[] pending=62 stack=[60 62]"},
    {"Decision3NextNoteStartsNormally", LIMITER_SETUP("20") " B +64 U", LIMITER_HOOKS " kill start:64",
     "active=[0] deferred=[] queued=[] pending=- stack=[60 62 64]"},
};
INSTANTIATE_TEST_SUITE_P(Limiter, VoiceManagerScript, testing::ValuesIn(kLimiterRows), RowName);

// ---- Single checks -------------------------------------------------------------------------------------------------

TEST(VoiceManager, StartStampIsTheBlockStampAndResetClearsTheRecord)
{
    FakeSynth synth;
    FakeTuningClient tuning;
    EXPECT_EQ(synth.GetBlockStamp(), 1u);
    EXPECT_EQ(synth.GetVoice(0).mStartStamp, MonoVoiceManager::kNeverStarted);
    RunScript(synth, tuning, "retrig B B B +60/90c2 U");
    EXPECT_EQ(synth.GetBlockStamp(), 4u);
    EXPECT_EQ(synth.GetVoice(0).mStartStamp, 4u);
    EXPECT_EQ(synth.GetVoice(0).mInfo, (NoteInfo{60, 90, 2, 0}));
    EXPECT_EQ(synth.GetKeyHeld(60), 1);

    RunScript(synth, tuning, "reset");
    EXPECT_EQ(synth.GetVoice(0).mState, 0);
    EXPECT_EQ(synth.GetVoice(0).mStartStamp, MonoVoiceManager::kNeverStarted);
    EXPECT_EQ(synth.GetVoice(0).mInfo, NoteInfo{});
    EXPECT_EQ(synth.GetKeyHeld(60), 0);
    EXPECT_FALSE(synth.IsAnyKeyHeld());
    EXPECT_EQ(synth.GetActiveVoiceCount(), 0u);
}

TEST(VoiceManager, NoteStackHoldsEveryNoteNumberOnceAndIgnoresBadNotes)
{
    FakeSynth synth;
    synth.SetLegato(true);
    synth.BeginBlock();
    for (int note = 0; note < 128; ++note)
        synth.HandleNoteEvent(0x90, static_cast<uint8_t>(note), 100);
    for (int note = 0; note < 128; ++note)
        synth.HandleNoteEvent(0x91, static_cast<uint8_t>(note), 100);
    EXPECT_EQ(synth.GetNoteStackCount(), 128u);
    EXPECT_EQ(synth.GetNoteStack().back().mNote, 127);
    EXPECT_EQ(synth.GetKeyHeld(127), 1);

    // A data byte above 127 is not a note: no trace, no hook.
    const size_t hooks = synth.mHooks.size();
    synth.HandleNoteEvent(0x90, 200, 100);
    synth.HandleNoteEvent(0x80, 255, 0);
    // Other statuses are not note events.
    synth.HandleNoteEvent(0xB0, 64, 127);
    synth.HandleNoteEvent(0xA0, 60, 100);
    EXPECT_EQ(synth.mHooks.size(), hooks);
    EXPECT_EQ(synth.GetNoteStackCount(), 128u);
}

TEST(VoiceManager, GetVoiceToStealRanksReleasedBeforeHeldAndSkipsKilledVoices)
{
    FakeSynth synth;
    FakeTuningClient tuning;
    using Key = uint64_t;
    EXPECT_EQ(synth.GetVoiceToSteal().mVoice, 0);
    EXPECT_EQ(synth.GetVoiceToSteal().mKey, ~Key{0});

    RunScript(synth, tuning, "retrig B B +60 U");
    const Key stamp = synth.GetVoice(0).mStartStamp;
    EXPECT_EQ(stamp, 3u);
    EXPECT_EQ(synth.GetVoiceToSteal().mKey, stamp + (Key{1} << 51));

    RunScript(synth, tuning, "B -60 U");
    EXPECT_EQ(synth.GetVoiceToSteal().mKey, stamp);

    // A killed voice, or one with a pending start, is no candidate.
    RunScript(synth, tuning, "B +62");
    EXPECT_EQ(synth.GetPendingStart(0).mSet, 1);
    EXPECT_EQ(synth.GetVoiceToSteal().mKey, ~Key{0});
    EXPECT_EQ(synth.GetWaitingNoteCount(), 1u);
}

TEST(VoiceManager, StealVoicesKillsWithoutReplacement)
{
    FakeSynth synth;
    FakeTuningClient tuning;
    RunScript(synth, tuning, "retrig B +60 U");
    synth.StealVoices(0);
    synth.StealVoices(-3);
    EXPECT_EQ(synth.Hooks(), "start:60");
    synth.StealVoices(1);
    RunScript(synth, tuning, "B U");
    EXPECT_EQ(synth.Hooks(), "start:60 kill freed");
    EXPECT_EQ(synth.GetActiveVoiceCount(), 0u);
    EXPECT_EQ(synth.GetWaitingNoteCount(), 0u);
}

TEST(VoiceManager, StealVoiceForWithLegatoStartsOutsideTheActiveList)
{
    FakeSynth synth;
    synth.SetLegato(true);
    synth.StealVoiceFor(NoteInfo{62, 100, 0, 0});
    EXPECT_EQ(synth.Hooks(), "legato:62");
    EXPECT_EQ(synth.GetVoice(0).mState, 1);
    EXPECT_EQ(synth.GetActiveVoiceCount(), 0u);
}

TEST(VoiceManager, RegulationKillsTheVoiceWhenTheLoadIsTooHigh)
{
    FakeSynth synth;
    FakeTuningClient tuning;
    CpuUsageLimiter& limiter = synth.GetCpuLimiter();
    limiter.SetTimeScale(kTimeScale);
    RunScript(synth, tuning, "retrig cpu=10 B +60 U");
    // One voice at 10 % and 20 % of overhead: 30 % against a limit of 10 %.
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, kVoiceCostNs);
    limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, 3 * kVoiceCostNs);
    EXPECT_FALSE(limiter.Regulate()) << "needs two block measurements";
    limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, 3 * kVoiceCostNs);
    EXPECT_TRUE(limiter.EndBlock());
    RunScript(synth, tuning, "B U");
    EXPECT_EQ(synth.Hooks(), "start:60 kill freed");
    EXPECT_EQ(synth.GetActiveVoiceCount(), 0u);
}

TEST(VoiceManager, WithoutLimiterFlagEveryStartIsAdmitted)
{
    FakeSynthT<false> synth;
    FakeTuningClient tuning;
    synth.GetCpuLimiter().SetTimeScale(kTimeScale);
    RunScript(synth, tuning, LIMITER_SETUP("20"));
    EXPECT_EQ(synth.Hooks(), LIMITER_HOOKS " start:62");
    EXPECT_EQ(synth.State(), "active=[0] deferred=[] queued=[] pending=- stack=[60 62]");
}

TEST(VoiceManager, MonophonicSwitchKillsOnceAndVoiceCountIsBounded)
{
    FakeSynth synth;
    FakeTuningClient tuning;
    RunScript(synth, tuning, "retrig B +60 U B +62");
    EXPECT_FALSE(synth.IsMonophonicMode());
    synth.EnableMonophonicMode();
    EXPECT_TRUE(synth.IsMonophonicMode());
    EXPECT_EQ(synth.GetPendingStart(0).mSet, 0);
    synth.EnableMonophonicMode();
    EXPECT_EQ(synth.Hooks(), "start:60 kill kill");

    synth.SetVoiceCount(8);
    EXPECT_EQ(synth.GetVoiceCount(), 1u);
    synth.SetVoiceCount(0);
    EXPECT_EQ(synth.GetVoiceCount(), 1u);
}

// ---- The limiter alone ---------------------------------------------------------------------------------------------

class FakeTarget : public CpuUsageLimiter::Target
{
public:
    uint32_t GetActiveVoiceCount() const override { return mActive; }
    uint32_t GetVoiceCountWithDeferred() const override { return mActive + mDeferred; }
    uint32_t GetKillingVoiceCount() const override { return mKilling; }
    uint32_t GetWaitingNoteCount() const override { return mWaiting; }
    void StealVoices(int32_t count) override { mStolen += count; }
    CpuUsageLimiter::SStealCandidate GetVoiceToSteal() const override
    {
        return {0, mKey + 100 * static_cast<uint64_t>(mStolen)};
    }

    uint32_t mActive = 0;
    uint32_t mDeferred = 0;
    uint32_t mKilling = 0;
    uint32_t mWaiting = 0;
    uint64_t mKey = 0;
    int32_t mStolen = 0;
};

TEST(CpuUsageLimiter, SettingsFromParameterValues)
{
    CpuUsageLimiter limiter(1);
    EXPECT_FALSE(limiter.IsEnabled());
    limiter.SetMaxAllowedCpu(30.0f);
    EXPECT_TRUE(limiter.IsEnabled());
    EXPECT_EQ(limiter.GetLimit(), 30.0f);
    limiter.SetMaxAllowedCpu(-5.0f);
    EXPECT_FALSE(limiter.IsEnabled());
    EXPECT_EQ(limiter.GetLimit(), 0.0f);
    limiter.SetMaxAllowedCpu(0.0f);
    EXPECT_FALSE(limiter.IsEnabled());

    EXPECT_FLOAT_EQ(CpuUsageLimiter::ComputeTimeScale(48000.0f, 48), 1e-6f);
    EXPECT_EQ(CpuUsageLimiter::ComputeTimeScale(48000.0f, 0), 0.0f);
}

TEST(CpuUsageLimiter, MeasureSetHasOneColumnPairPerTarget)
{
    CpuUsageLimiter limiter(2);
    const Quorvel::PerfLogger::Measure* measure = limiter.GetMeasure();
    ASSERT_NE(measure, nullptr);
    ASSERT_EQ(measure->GetColumnCount(), 5u);
    const char* expected[] = {"FullProcess", "VoicesProcess0", "StartVoice0", "VoicesProcess1", "StartVoice1"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(measure->GetColumn(i).mName, expected[i]);

    // Disabled: nothing is measured.
    limiter.StartMeasure(CpuUsageLimiter::eVoiceStart, 1);
    EXPECT_EQ(measure->GetColumn(4).mStart, 0u);
    limiter.SetMaxAllowedCpu(50.0f);
    limiter.StartMeasure(CpuUsageLimiter::eVoiceStart, 1);
    EXPECT_NE(measure->GetColumn(4).mStart, 0u);
    limiter.EndMeasure(CpuUsageLimiter::eVoiceStart, 1);
    EXPECT_EQ(measure->GetColumn(4).mStart, 0u);
    // Unknown kinds and targets are ignored.
    limiter.StartMeasure(7, 0);
    limiter.StartMeasure(CpuUsageLimiter::eVoiceStart, 2);
    limiter.EndMeasure(CpuUsageLimiter::eVoiceStart, 2);
}

struct CheckStartRow
{
    const char* mName;
    float mLimit;
    bool mRetry;
    uint32_t mStartsInBlock;
    uint32_t mWaiting;
    uint32_t mExpected;
};

std::ostream& operator<<(std::ostream& out, const CheckStartRow& row)
{
    return out << row.mName;
}

class CpuUsageLimiterCheckStart : public testing::TestWithParam<CheckStartRow>
{
};

// One voice playing at 10 %, starts costing 5 %. With the retry flag the load counts the voices (10 %); without it,
// the load count adds the waiting notes.
TEST_P(CpuUsageLimiterCheckStart, Decision)
{
    const CheckStartRow& row = GetParam();
    FakeTarget target;
    target.mActive = 1;
    target.mWaiting = row.mWaiting;
    CpuUsageLimiter limiter(1);
    limiter.SetTarget(0, &target);
    limiter.SetTimeScale(kTimeScale);
    limiter.SetMaxAllowedCpu(50.0f);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, kVoiceCostNs);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceStart, 0, kStartCostNs);
    limiter.SetMaxAllowedCpu(row.mLimit);
    for (uint32_t i = 0; i < row.mStartsInBlock; ++i)
        limiter.OnVoiceStarted(0);
    EXPECT_EQ(limiter.CheckStart(row.mRetry, 0), row.mExpected);
    EXPECT_EQ(target.mStolen, 0);
}

const CheckStartRow kCheckStartRows[] = {
    {"DisabledAdmits", 0.0f, true, 1, 0, CpuUsageLimiter::eStartNow},
    {"RetryWithoutStartInBlockAdmits", 1.0f, true, 0, 0, CpuUsageLimiter::eStartNow},
    {"EverythingFits", 31.0f, true, 1, 0, CpuUsageLimiter::eStartNow},
    {"PendingStartsDoNotFit", 26.0f, true, 1, 0, CpuUsageLimiter::eWait},
    {"OnlyOutsideThisBlock", 21.0f, true, 1, 0, CpuUsageLimiter::eStartNextBlock},
    {"DoesNotFit", 20.0f, true, 1, 0, CpuUsageLimiter::eSteal},
    {"WithoutRetryWaitingNotesCount", 36.0f, false, 1, 1, CpuUsageLimiter::eWait},
    {"WithRetryOnlyVoicesCount", 36.0f, true, 1, 1, CpuUsageLimiter::eStartNow},
    {"WithoutRetryFitsUnderLimit", 41.0f, false, 0, 1, CpuUsageLimiter::eStartNow},
};
INSTANTIATE_TEST_SUITE_P(Table, CpuUsageLimiterCheckStart, testing::ValuesIn(kCheckStartRows),
                         [](const testing::TestParamInfo<CheckStartRow>& info) { return info.param.mName; });

TEST(CpuUsageLimiter, CheckStartWithoutCostWaitsAndWithoutVoicesAdmits)
{
    FakeTarget target;
    CpuUsageLimiter limiter(1);
    limiter.SetTarget(0, &target);
    limiter.SetTimeScale(kTimeScale);
    limiter.SetMaxAllowedCpu(50.0f);
    EXPECT_EQ(limiter.CheckStart(false, 0), CpuUsageLimiter::eStartNow) << "no voice anywhere";
    target.mActive = 1;
    EXPECT_EQ(limiter.CheckStart(false, 0), CpuUsageLimiter::eWait) << "no per-voice cost measured yet";
    EXPECT_EQ(limiter.CheckStart(false, 5), CpuUsageLimiter::eStartNow) << "unknown target";
}

struct RegulateRow
{
    const char* mName;
    float mLimit;
    uint32_t mActive;
    int64_t mVoicesNs;
    int64_t mBlockNs;
    int mBlockMeasurements;
    bool mExpectedResult;
    int32_t mExpectedStolen;
};

std::ostream& operator<<(std::ostream& out, const RegulateRow& row)
{
    return out << row.mName;
}

class CpuUsageLimiterRegulate : public testing::TestWithParam<RegulateRow>
{
};

// Time scale 1e-6: 10000 ns are 1 % of a block. Ten voices measured at 110000 ns cost 1.1 % each.
TEST_P(CpuUsageLimiterRegulate, Release)
{
    const RegulateRow& row = GetParam();
    FakeTarget target;
    target.mActive = row.mActive;
    CpuUsageLimiter limiter(1);
    limiter.SetTarget(0, &target);
    limiter.SetTimeScale(1e-6f);
    limiter.SetMaxAllowedCpu(row.mLimit);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, row.mVoicesNs);
    for (int i = 0; i < row.mBlockMeasurements; ++i)
        limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, row.mBlockNs);
    EXPECT_EQ(limiter.Regulate(), row.mExpectedResult);
    EXPECT_EQ(target.mStolen, row.mExpectedStolen);
}

const RegulateRow kRegulateRows[] = {
    {"EstimateBelowThreshold", 50.0f, 10, 110000, 520000, 2, false, 0},         // 52 % < 52.5 %
    {"ExcessOverLimitReleasesVoices", 50.0f, 10, 110000, 530000, 2, true, 3},   // 53 %: 3 / 1.1 -> 3 voices
    {"ThresholdIsAtMost100", 96.0f, 10, 110000, 1005000, 2, true, 5},           // 100.5 % > 100 %: 4.5 / 1.1 -> 5
    {"OneBlockMeasurementIsNotEnough", 50.0f, 10, 110000, 530000, 1, false, 0}, // 53 %, but too early
    {"VoiceCostAtMinimumReleasesNothing", 50.0f, 10, 10, 1000000, 2, false, 0}, // 1 ns per voice = 0.0001 %
    {"ReleaseLimitedToStealableVoices", 10.0f, 2, 110000, 1000000, 2, true, 2}, // 90 / 5.5 -> 17, only 2 voices
    {"DisabledReleasesNothing", 0.0f, 10, 110000, 1000000, 2, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, CpuUsageLimiterRegulate, testing::ValuesIn(kRegulateRows),
                         [](const testing::TestParamInfo<RegulateRow>& info) { return info.param.mName; });

TEST(CpuUsageLimiter, LoadCountAddsWaitingNotesAndSubtractsKills)
{
    FakeTarget target;
    target.mActive = 10;
    CpuUsageLimiter limiter(1);
    limiter.SetTarget(0, &target);
    limiter.SetTimeScale(1e-6f);
    limiter.SetMaxAllowedCpu(50.0f);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, 110000);
    limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, 500000); // 39 % overhead + 11 % voices
    EXPECT_NEAR(limiter.EstimateLoad(), 50.0f, 1e-3f);
    target.mWaiting = 2;
    EXPECT_NEAR(limiter.EstimateLoad(), 52.2f, 1e-3f);
    target.mKilling = 1;
    EXPECT_NEAR(limiter.EstimateLoad(), 51.1f, 1e-3f);
}

struct StartPolicyRow
{
    uint32_t mPolicy;
    uint32_t mExpected;
    int32_t mStolenFromOther;
};

class CpuUsageLimiterStartPolicy : public testing::TestWithParam<StartPolicyRow>
{
};

// Two targets over the limit; target 0 asks. Target 1 has the costlier voice and the older one.
TEST_P(CpuUsageLimiterStartPolicy, SeveralTargets)
{
    const StartPolicyRow& row = GetParam();
    FakeTarget first;
    FakeTarget second;
    first.mActive = 1;
    first.mKey = 1000;
    second.mActive = 1;
    second.mKey = 500;
    CpuUsageLimiter limiter(2);
    limiter.SetTarget(0, &first);
    limiter.SetTarget(1, &second);
    limiter.SetTimeScale(kTimeScale);
    limiter.SetMaxAllowedCpu(38.0f);
    limiter.SetStartPolicy(row.mPolicy);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, kVoiceCostNs);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceStart, 0, kStartCostNs);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 1, 2 * kVoiceCostNs);
    limiter.OnVoiceStarted(0);
    EXPECT_EQ(limiter.CheckStart(true, 0), row.mExpected);
    EXPECT_EQ(second.mStolen, row.mStolenFromOther);
    EXPECT_EQ(first.mStolen, 0);
}

const StartPolicyRow kStartPolicyRows[] = {
    {0, CpuUsageLimiter::eSteal, 0}, // the asker has a voice: it steals
    {1, CpuUsageLimiter::eWait, 1},  // oldest voice is in target 1
    {2, CpuUsageLimiter::eWait, 1},  // costliest voice is in target 1
    {3, CpuUsageLimiter::eSteal, 0}, // most voices: a tie, won by the asker itself
    {9, CpuUsageLimiter::eStartNow, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, CpuUsageLimiterStartPolicy, testing::ValuesIn(kStartPolicyRows));

struct BlockPolicyRow
{
    uint32_t mPolicy;
    int32_t mStolenFirst;
    int32_t mStolenSecond;
};

class CpuUsageLimiterBlockPolicy : public testing::TestWithParam<BlockPolicyRow>
{
};

// Target 0: two voices at 2 %, holding the oldest voice; target 1: one voice at 4 %. Estimate 60 % for a limit of
// 55 %: an excess of 5 %.
TEST_P(CpuUsageLimiterBlockPolicy, SeveralTargets)
{
    const BlockPolicyRow& row = GetParam();
    FakeTarget first;
    FakeTarget second;
    first.mActive = 2;
    first.mKey = 900;
    second.mActive = 1;
    second.mKey = 1000;
    CpuUsageLimiter limiter(2);
    limiter.SetTarget(0, &first);
    limiter.SetTarget(1, &second);
    limiter.SetTimeScale(1e-6f);
    limiter.SetMaxAllowedCpu(55.0f);
    limiter.SetBlockPolicy(row.mPolicy);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 0, 40000);
    limiter.RecordDuration(CpuUsageLimiter::eVoiceProcessing, 1, 40000);
    limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, 600000);
    limiter.RecordDuration(CpuUsageLimiter::eWholeBlock, 0, 600000);
    EXPECT_TRUE(limiter.Regulate());
    EXPECT_EQ(first.mStolen, row.mStolenFirst);
    EXPECT_EQ(second.mStolen, row.mStolenSecond);
}

const BlockPolicyRow kBlockPolicyRows[] = {
    {1, 2, 1}, // oldest first: 900, then 1000 (tie, lower index), then target 1
    {2, 1, 1}, // costliest first: target 1 (4 %), then one of target 0
    {5, 1, 1}, // round robin from the target with most voices
};
INSTANTIATE_TEST_SUITE_P(Table, CpuUsageLimiterBlockPolicy, testing::ValuesIn(kBlockPolicyRows));

} // namespace
