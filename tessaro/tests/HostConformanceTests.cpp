// What a VST3 host reads from the built bundle besides the sound: the process context it must fill, the bus
// arrangements it may ask for, the silence flags of the outputs and the tail it must keep processing after the last
// note.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
// The parameters the tail depends on: the envelope, main rack slots 1 and 2 (type, bypass, the feedback of each
// lingering type, the reverb's hold switch).
const std::vector<std::string> kTailParameters = {"AmpEnv_Release",
                                                  "AmpEnv_ReleaseCurve",
                                                  "FX1_ModuleType",
                                                  "FX1_Bypass",
                                                  "FX1_Reverb_Decay",
                                                  "FX1_Reverb_Freeze",
                                                  "FX1_Delay_Feedback",
                                                  "FX1_TapeEcho_Intensity",
                                                  "FX1_OctaverDelay_Feedback",
                                                  "FX2_ModuleType",
                                                  "FX2_Bypass",
                                                  "FX2_Delay_Feedback"};
enum ETailParam : size_t
{
    eRelease = 0,
    eReleaseCurve,
    eFx1Type,
    eFx1Bypass,
    eFx1ReverbDecay,
    eFx1ReverbFreeze,
    eFx1DelayFeedback,
    eFx1TapeEchoIntensity,
    eFx1OctaverFeedback,
    eFx2Type,
    eFx2Bypass,
    eFx2DelayFeedback,
};

// The playable patch with the tail's parameters declared as well (the host list of a bundle that carries the
// product's parameter file holds them already).
std::string TailParameterFile()
{
    std::string file = kPlayableParameterFile;
    const std::string playableRelease = "<param name=\"AmpEnv_Release\" defaultvalnorm=\"0.2\"/>";
    file.erase(file.find(playableRelease), playableRelease.size());
    std::string declared;
    for (const std::string& name : kTailParameters)
    {
        declared +=
            "<param name=\"" + name + "\" defaultvalnorm=\"" + (name == "AmpEnv_Release" ? "0.2" : "0") + "\"/>";
    }
    file.insert(file.find("<vst>") + 5, declared);
    return file;
}

// The host ids of the tail's parameters, found as a host finds them: by their titles.
std::vector<Vst::ParamID> FindTailParameters(Vst::IEditController& controller)
{
    std::vector<Vst::ParamID> ids(kTailParameters.size(), Vst::kNoParamId);
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        controller.getParameterInfo(i, info);
        std::string title;
        for (const Vst::TChar* c = info.title; *c != 0; ++c)
        {
            title += static_cast<char>(*c);
        }
        const auto it = std::find(kTailParameters.begin(), kTailParameters.end(), title);
        if (it != kTailParameters.end())
        {
            ids[static_cast<size_t>(it - kTailParameters.begin())] = info.id;
        }
    }
    return ids;
}

// A main rack slot type as the host sets it (the engine's 19 steps).
double SlotType(int type)
{
    return type / 18.0;
}

// One instance as a host drives it: initialised, stereo out at `rate`, active and processing.
struct SHostedInstance
{
    explicit SHostedInstance(IPluginFactory* factory, double rate = 48000.0, int32 block = 512) : mBlock(block)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IAudioProcessor::iid, &object), kResultOk);
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IEditController::iid, &object), kResultOk);
        mController = static_cast<Vst::IEditController*>(object);
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
        Setup(rate);
        mComponent->setActive(true);
        mProcessor->setProcessing(true);
        mLeft.assign(static_cast<size_t>(block), 0.0f);
        mRight.assign(static_cast<size_t>(block), 0.0f);
    }
    ~SHostedInstance()
    {
        mProcessor->setProcessing(false);
        mComponent->setActive(false);
        mComponent->terminate();
        mController->release();
        mProcessor->release();
        mComponent->release();
    }
    SHostedInstance(const SHostedInstance&) = delete;
    SHostedInstance& operator=(const SHostedInstance&) = delete;

    void Setup(double rate)
    {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, mBlock, rate};
        EXPECT_EQ(mProcessor->setupProcessing(setup), kResultOk);
    }
    // One block; the peak of both channels and the output bus's silence flags.
    std::pair<float, uint64> Render(EventList* events = nullptr)
    {
        float* channels[2] = {mLeft.data(), mRight.data()};
        Vst::AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        output.silenceFlags = 0x5A5A; // whatever the host's buffer held before
        EventList none;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = mBlock;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = events != nullptr ? events : &none;
        data.inputParameterChanges = &mChanges;
        EXPECT_EQ(mProcessor->process(data), kResultOk);
        mChanges.mQueues.clear();
        float peak = 0.0f;
        for (int32 i = 0; i < mBlock; ++i)
        {
            peak =
                std::max({peak, std::fabs(mLeft[static_cast<size_t>(i)]), std::fabs(mRight[static_cast<size_t>(i)])});
        }
        return {peak, output.silenceFlags};
    }
    void Note(bool on)
    {
        EventList events;
        events.mEvents.push_back(MakeNote(on, 60));
        Render(&events);
    }

    int32 mBlock;
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
    Vst::IEditController* mController = nullptr;
    std::vector<float> mLeft;
    std::vector<float> mRight;
    // The host's edits for the processor, sent with the next block.
    StartValueChanges mChanges;
};

class HostConformance : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(mBundle.mFactory, nullptr) << mBundle.mError; }

    SPlayableDataRoot mDataRoot;
    SLoadedBundle mBundle;
};
} // namespace

TEST_F(HostConformance, ProcessContextRequirementsNameWhatTheMixerReads)
{
    SHostedInstance instance(mBundle.mFactory);
    void* object = nullptr;
    ASSERT_EQ(instance.mComponent->queryInterface(Vst::IProcessContextRequirements::iid, &object), kResultOk);
    auto* requirements = static_cast<Vst::IProcessContextRequirements*>(object);
    using R = Vst::IProcessContextRequirements;
    EXPECT_EQ(requirements->getProcessContextRequirements(),
              uint32(R::kNeedTempo | R::kNeedTransportState | R::kNeedProjectTimeMusic));
    requirements->release();
}

TEST_F(HostConformance, BusArrangementsAreCheckedAgainstTheDeclaredBuses)
{
    SHostedInstance instance(mBundle.mFactory);
    // The instrument: no audio input, one stereo output.
    ASSERT_EQ(instance.mComponent->getBusCount(Vst::kAudio, Vst::kInput), 0);
    ASSERT_EQ(instance.mComponent->getBusCount(Vst::kAudio, Vst::kOutput), 1);
    Vst::SpeakerArrangement stereo[2] = {Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo};
    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono;
    Vst::SpeakerArrangement surround = Vst::SpeakerArr::k51;
    Vst::SpeakerArrangement stereoSurround = Vst::SpeakerArr::kStereoSurround; // two channels, other speakers
    Vst::SpeakerArrangement empty = Vst::SpeakerArr::kEmpty;
    struct SCase
    {
        const char* mWhat;
        Vst::SpeakerArrangement* mInputs;
        int32 mNumIns;
        Vst::SpeakerArrangement* mOutputs;
        int32 mNumOuts;
        tresult mExpected;
    };
    const SCase cases[] = {
        {"stereo out", nullptr, 0, stereo, 1, kResultOk},
        {"nothing named", nullptr, 0, nullptr, 0, kResultOk},
        {"mono out", nullptr, 0, &mono, 1, kResultFalse},
        {"5.1 out", nullptr, 0, &surround, 1, kResultFalse},
        {"two channels of other speakers", nullptr, 0, &stereoSurround, 1, kResultFalse},
        {"output switched off", nullptr, 0, &empty, 1, kResultFalse},
        {"an input bus the instrument lacks", stereo, 1, stereo, 1, kResultFalse},
        {"a second output bus", nullptr, 0, stereo, 2, kResultFalse},
        {"a count without arrangements", nullptr, 0, nullptr, 1, kResultFalse},
        {"a negative count", nullptr, -1, stereo, 1, kResultFalse},
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(instance.mProcessor->setBusArrangements(c.mInputs, c.mNumIns, c.mOutputs, c.mNumOuts), c.mExpected)
            << c.mWhat;
        Vst::SpeakerArrangement current = 0;
        ASSERT_EQ(instance.mProcessor->getBusArrangement(Vst::kOutput, 0, current), kResultTrue);
        EXPECT_EQ(current, Vst::SpeakerArr::kStereo) << c.mWhat << ": a refused arrangement changes nothing";
    }
}

TEST_F(HostConformance, OutputsAreFlaggedSilentOnlyWhileTheyAreExactZeros)
{
    SHostedInstance instance(mBundle.mFactory);
    const auto [quietPeak, quietFlags] = instance.Render();
    EXPECT_EQ(quietPeak, 0.0f);
    EXPECT_EQ(quietFlags, 3u) << "both channels of a block without a note";

    instance.Note(true);
    float heldPeak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        const auto [peak, flags] = instance.Render();
        heldPeak = std::max(heldPeak, peak);
        EXPECT_EQ(flags, 0u) << "a sounding block is never flagged silent (block " << b << ")";
    }
    EXPECT_GT(heldPeak, 0.05f);
    instance.Note(false);
    // The release (0.2 of the envelope range, about 30 ms) ends; the engine then writes exact zeros.
    uint64 lastFlags = 0;
    for (int b = 0; b < 400 && lastFlags != 3u; ++b)
    {
        const auto [peak, flags] = instance.Render();
        lastFlags = flags;
        if (flags == 3u)
        {
            EXPECT_EQ(peak, 0.0f);
        }
    }
    EXPECT_EQ(lastFlags, 3u) << "the outputs fall silent after the note ended";
}

TEST_F(HostConformance, SilenceFlagsCoverABlockLongerThanTheMixerTakesAtOnce)
{
    // 8192 frames run as two slices inside the plug-in; the host reads the flags of its own bus.
    SHostedInstance instance(mBundle.mFactory, 48000.0, 8192);
    EXPECT_EQ(instance.Render().second, 3u);
    EventList events;
    events.mEvents.push_back(MakeNote(true, 60));
    const auto [peak, flags] = instance.Render(&events);
    EXPECT_GT(peak, 0.05f);
    EXPECT_EQ(flags, 0u);
}

class HostTail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot.Write(kParameterFilePath, TailParameterFile());
        ASSERT_NE(mBundle.mFactory, nullptr) << mBundle.mError;
    }
    static uint32 Tail(SHostedInstance& instance) { return instance.mProcessor->getTailSamples(); }
    // Sets a parameter as the host can: a host parameter directly, one the host does not see (the effects' own
    // settings, changed in the editor) through a state that carries the new value.
    static void Set(SHostedInstance& instance, ETailParam param, double value)
    {
        const std::vector<Vst::ParamID> ids = FindTailParameters(*instance.mController);
        if (ids[param] != Vst::kNoParamId)
        {
            ASSERT_EQ(instance.mController->setParamNormalized(ids[param], value), kResultOk);
            instance.mChanges.mQueues.emplace_back(ids[param], value);
            ASSERT_NEAR(instance.mController->getParamNormalized(ids[param]), value, 1e-6) << kTailParameters[param];
            // An edit from a thread other than the message thread waits in the plug-in's queue until the message
            // thread or the next host call that takes the host-call lock applies it; a state save is such a call.
            ByteStream applied;
            ASSERT_EQ(instance.mComponent->getState(&applied), kResultOk);
            return;
        }
        ByteStream state;
        ASSERT_EQ(instance.mComponent->getState(&state), kResultOk);
        // The state is a preset record; a value at its default is not written, so the entry is set or added.
        Quorvel::JuceQuorvelLib::PresetData record;
        std::istringstream in(state.mBytes);
        Quorvel::JuceQuorvelLib::PresetData::LoadFromStream(record, in);
        record.mValues[kTailParameters[param]] = static_cast<float>(value);
        std::ostringstream out;
        Quorvel::JuceQuorvelLib::PresetData::SaveToStream(record, out);
        state.mBytes = out.str();
        state.mPos = 0;
        ASSERT_EQ(instance.mComponent->setState(&state), kResultOk);
    }

    testsupport::TempDir mRoot;
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
    SLoadedBundle mBundle;
};

TEST_F(HostTail, TheReportedTailCoversTheAudibleRelease)
{
    SHostedInstance instance(mBundle.mFactory);
    // A straight release curve: the level falls over the whole release time.
    Set(instance, eReleaseCurve, 0.5);
    uint32 previous = 0;
    for (const double release : {0.3, 0.6})
    {
        Set(instance, eRelease, release);
        const uint32 tail = Tail(instance);
        ASSERT_NE(tail, Vst::kInfiniteTail);
        EXPECT_GT(tail, previous) << "a longer release, a longer tail";
        previous = tail;
        instance.Note(true);
        for (int b = 0; b < 10; ++b)
        {
            instance.Render();
        }
        instance.Note(false);
        // Rendered for as long as the host would keep processing after the note-off.
        int64 lastAudible = -1;
        const int64 blocks = (static_cast<int64>(tail) + instance.mBlock - 1) / instance.mBlock;
        for (int64 b = 0; b < blocks + 40; ++b)
        {
            if (instance.Render().first > 1e-4f)
            {
                lastAudible = b;
            }
        }
        ASSERT_GE(lastAudible, 0) << "the release sounds";
        EXPECT_LT(lastAudible * instance.mBlock, static_cast<int64>(tail)) << "release " << release;
        // ... and not grossly beyond it: the host would process silence for nothing.
        EXPECT_LT(static_cast<int64>(tail), (lastAudible + 1) * instance.mBlock * 3 + 48000 / 4) << release;
    }
}

TEST_F(HostTail, FeedbackOfAnEchoOrReverbInAnActiveSlotMakesTheTailEndless)
{
    SHostedInstance instance(mBundle.mFactory);
    Set(instance, eRelease, 0.3);
    const uint32 dry = Tail(instance);
    ASSERT_NE(dry, Vst::kInfiniteTail);
    // Per lingering type: the slot type, its feedback parameter, and the longest echo it adds without feedback.
    struct SRow
    {
        const char* mWhat;
        int mType;
        ETailParam mFeedback;
        double mSecondsWithoutFeedback;
    };
    const SRow rows[] = {
        {"reverb", 1, eFx1ReverbDecay, 1.0},
        {"delay", 2, eFx1DelayFeedback, 2.0},
        {"tape echo", 3, eFx1TapeEchoIntensity, 1.0},
        {"octaver delay", 4, eFx1OctaverFeedback, 2.0},
    };
    for (const SRow& row : rows)
    {
        Set(instance, eFx1Type, SlotType(row.mType));
        const uint32 withoutFeedback = Tail(instance);
        EXPECT_NEAR(static_cast<double>(withoutFeedback) - dry, row.mSecondsWithoutFeedback * 48000.0, 2.0)
            << row.mWhat;
        Set(instance, row.mFeedback, 0.4);
        EXPECT_EQ(Tail(instance), Vst::kInfiniteTail) << row.mWhat;
        Set(instance, eFx1Bypass, 1.0);
        EXPECT_EQ(Tail(instance), dry) << row.mWhat << " bypassed";
        Set(instance, eFx1Bypass, 0.0);
        Set(instance, row.mFeedback, 0.0);
    }
    // A frozen reverb holds its sound without feedback.
    Set(instance, eFx1Type, SlotType(1));
    Set(instance, eFx1ReverbFreeze, 1.0);
    EXPECT_EQ(Tail(instance), Vst::kInfiniteTail);
    Set(instance, eFx1ReverbFreeze, 0.0);

    // Effects without a tail of their own (chorus, compressor, trance gate) and the empty slot add nothing; the
    // feedback of a type the slot does not run does not count.
    Set(instance, eFx1DelayFeedback, 0.8);
    for (const int type : {0, 5, 9, 18})
    {
        Set(instance, eFx1Type, SlotType(type));
        EXPECT_EQ(Tail(instance), dry) << "type " << type;
    }
    Set(instance, eFx1Type, 0.0);
    // A second slot counts as the first: its echo adds up after the first one's.
    Set(instance, eFx2Type, SlotType(2));
    EXPECT_NEAR(static_cast<double>(Tail(instance)) - dry, 2.0 * 48000.0, 2.0);
    Set(instance, eFx2DelayFeedback, 0.1);
    EXPECT_EQ(Tail(instance), Vst::kInfiniteTail);
}

TEST_F(HostTail, TheTailFollowsTheRateAndARestoredState)
{
    ByteStream saved;
    uint32 at48 = 0;
    {
        SHostedInstance source(mBundle.mFactory);
        Set(source, eRelease, 0.5);
        at48 = Tail(source);
        source.mComponent->setActive(false);
        source.Setup(96000.0);
        source.mComponent->setActive(true);
        EXPECT_NEAR(static_cast<double>(Tail(source)), 2.0 * at48, 2.0);
        Set(source, eFx2Type, SlotType(2));
        Set(source, eFx2DelayFeedback, 0.5);
        ASSERT_EQ(Tail(source), Vst::kInfiniteTail);
        ASSERT_EQ(source.mComponent->getState(&saved), kResultOk);
    }
    SHostedInstance target(mBundle.mFactory);
    ASSERT_NE(Tail(target), Vst::kInfiniteTail);
    saved.mPos = 0;
    ASSERT_EQ(target.mComponent->setState(&saved), kResultOk);
    EXPECT_EQ(Tail(target), Vst::kInfiniteTail);
}
