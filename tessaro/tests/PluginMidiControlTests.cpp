// MIDI controllers through the built bundle as a VST3 host delivers them: each controller mapped to its parameter
// through the controller's MIDI mapping and handed to the processor as a parameter change of the block. Covers the
// channel-mode messages (All Sound Off, Reset All Controllers, All Notes Off) and a host's deactivation, which must
// leave no note, pedal or bend behind.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"
#include "tools/renderhost/RenderSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
// One parameter's points in a block.
class ValueQueue : public Vst::IParamValueQueue
{
public:
    explicit ValueQueue(Vst::ParamID id) : mId(id) {}
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(mPoints.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
        {
            return kInvalidArgument;
        }
        sampleOffset = mPoints[static_cast<size_t>(index)].first;
        value = mPoints[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        mPoints.emplace_back(sampleOffset, value);
        return kResultOk;
    }

    Vst::ParamID mId;
    std::vector<std::pair<int32, Vst::ParamValue>> mPoints;
};

class ParameterChanges : public QueueChanges<ValueQueue>
{
public:
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < mQueues.size(); ++i)
        {
            if (mQueues[i].mId == id)
            {
                index = static_cast<int32>(i);
                return &mQueues[i];
            }
        }
        index = getParameterCount();
        return &mQueues.emplace_back(id);
    }
};

// One instance of the bundle, driven as a JUCE host drives a VST3 instrument.
class Host
{
public:
    Host(IPluginFactory* factory, double rate, int32 block) : mRate(rate), mBlock(block)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IAudioProcessor::iid, &object), kResultOk);
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IMidiMapping::iid, &object), kResultOk);
        mMapping = static_cast<Vst::IMidiMapping*>(object);
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        EXPECT_EQ(mProcessor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
        Prepare();

        mLeft.resize(static_cast<size_t>(block));
        mRight.resize(static_cast<size_t>(block));
        mChannels[0] = mLeft.data();
        mChannels[1] = mRight.data();
        mOutput.numChannels = 2;
        mOutput.channelBuffers32 = mChannels;
        mData.processMode = Vst::kRealtime;
        mData.symbolicSampleSize = Vst::kSample32;
        mData.numSamples = block;
        mData.numOutputs = 1;
        mData.outputs = &mOutput;
        mData.inputEvents = &mEvents;
        mData.inputParameterChanges = &mChanges;
    }
    ~Host()
    {
        Release();
        mComponent->terminate();
        mMapping->release();
        mProcessor->release();
        mComponent->release();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // prepareToPlay and releaseResources.
    void Prepare()
    {
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, mBlock, mRate};
        EXPECT_EQ(mProcessor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(mComponent->setActive(true), kResultOk);
        mProcessor->setProcessing(true);
    }
    void Release()
    {
        mProcessor->setProcessing(false);
        mComponent->setActive(false);
    }
    // reset(): deactivation and activation at once.
    void Reset()
    {
        EXPECT_EQ(mComponent->setActive(false), kResultOk);
        EXPECT_EQ(mComponent->setActive(true), kResultOk);
    }

    void Note(bool on, int16 pitch, float velocity = 0.9f)
    {
        Vst::Event event = MakeNote(on, pitch);
        if (on)
        {
            event.noteOn.velocity = velocity;
        }
        mEvents.mEvents.push_back(event);
    }
    // A controller (a control number, or pitch bend and channel pressure) at the start of the next block, through
    // the MIDI mapping; `value` is 0..1 (the controller's 7 or 14 bits scaled).
    void Controller(Vst::CtrlNumber control, double value, int16 channel = 0)
    {
        Vst::ParamID id = 0;
        ASSERT_EQ(mMapping->getMidiControllerAssignment(0, channel, control, id), kResultTrue) << control;
        int32 index = 0;
        int32 point = 0;
        mChanges.addParameterData(id, index)->addPoint(0, value, point);
    }

    // Renders `blocks` blocks; returns the peak of each.
    std::vector<float> Render(int blocks)
    {
        std::vector<float> peaks;
        for (int b = 0; b < blocks; ++b)
        {
            EXPECT_EQ(mProcessor->process(mData), kResultOk);
            mEvents.mEvents.clear();
            mChanges.mQueues.clear();
            float peak = 0.0f;
            for (size_t i = 0; i < mLeft.size(); ++i)
            {
                EXPECT_TRUE(std::isfinite(mLeft[i]) && std::isfinite(mRight[i]));
                peak = std::max({peak, std::fabs(mLeft[i]), std::fabs(mRight[i])});
            }
            peaks.push_back(peak);
            mRecorded.insert(mRecorded.end(), mLeft.begin(), mLeft.end());
        }
        return peaks;
    }
    float RenderPeak(int blocks)
    {
        const std::vector<float> peaks = Render(blocks);
        return peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    }
    // The pitch of the last `blocks` blocks rendered.
    double RecentPitch(int blocks) const
    {
        const size_t count = std::min(mRecorded.size(), static_cast<size_t>(blocks * mBlock));
        return renderhost::DetectPitch(mRecorded.data() + mRecorded.size() - count, count, mRate);
    }
    int BlocksFor(double seconds) const { return static_cast<int>(std::ceil(seconds * mRate / mBlock)); }

private:
    double mRate;
    int32 mBlock;
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
    Vst::IMidiMapping* mMapping = nullptr;
    std::vector<float> mLeft;
    std::vector<float> mRight;
    std::vector<float> mRecorded;
    float* mChannels[2] = {nullptr, nullptr};
    Vst::AudioBusBuffers mOutput{};
    EventList mEvents;
    ParameterChanges mChanges;
    Vst::ProcessData mData{};
};

class PluginMidiControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot.Write(kParameterFilePath, PlayableParameterFileWithControllers());
        ASSERT_NE(mBundle.mFactory, nullptr) << mBundle.mError;
    }

    testsupport::TempDir mRoot{"tessaro_midicontrol"};
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
    SLoadedBundle mBundle;
};

constexpr float kAudible = 0.01f;
constexpr float kSilent = 1e-4f;
} // namespace

// A host that probes an instrument when it loads it: 44.1 kHz, blocks of 2048, note 60 at full velocity until the
// output rises, then (in the rows that say so) All Notes Off, reset() and releaseResources(); then it plays at the
// same rate. Whatever the probe left held or sustained must not sound.
TEST_F(PluginMidiControl, AProbeThenADeactivationLeavesNothingSounding)
{
    struct SCase
    {
        const char* mName;
        bool mAllNotesOff;
        bool mSustain;
        bool mResetOnly; // reset() without releaseResources()
    };
    const SCase cases[] = {
        {"the probe: all notes off, reset, release", true, false, false},
        {"a held note, release only", false, false, false},
        {"a held note, reset only", false, false, true},
        {"a sustained note, release only", false, true, false},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.mName);
        Host host(mBundle.mFactory, 44100.0, 2048);
        if (row.mSustain)
        {
            host.Controller(Vst::kCtrlSustainOnOff, 1.0);
        }
        host.Note(true, 60, 1.0f);
        bool rose = false;
        for (int b = 0; b < 20 && !rose; ++b)
        {
            rose = host.RenderPeak(1) > kAudible;
        }
        ASSERT_TRUE(rose);
        if (row.mSustain)
        {
            host.Note(false, 60);
            ASSERT_GT(host.RenderPeak(2), kAudible) << "the pedal holds the note";
        }
        if (row.mAllNotesOff)
        {
            host.Controller(Vst::kCtrlAllNotesOff, 0.0);
            host.Render(1);
        }
        host.Reset();
        if (!row.mResetOnly)
        {
            host.Release();
            host.Prepare();
        }
        EXPECT_LT(host.RenderPeak(host.BlocksFor(1.0)), kSilent);

        // The pedal came up with the deactivation: a new note ends with its key.
        host.Note(true, 64);
        EXPECT_GT(host.RenderPeak(host.BlocksFor(0.3)), kAudible);
        host.Note(false, 64);
        host.Render(host.BlocksFor(2.0));
        EXPECT_LT(host.RenderPeak(2), kSilent);
    }
}

// All Notes Off ends held notes through their release and waits for the sustain pedal; All Sound Off silences at
// once, pedal or not; both on any channel, and a note played after them sounds.
TEST_F(PluginMidiControl, AllNotesOffReleasesAndAllSoundOffSilencesAtOnce)
{
    struct SCase
    {
        const char* mName;
        Vst::CtrlNumber mControl;
        int16 mChannel;
        bool mSustain;
        bool mAtOnce;         // silent from the second block after the message
        bool mHeldByPedal;    // still sounding half a second later, until the pedal comes up
    };
    const SCase cases[] = {
        {"all notes off", Vst::kCtrlAllNotesOff, 0, false, false, false},
        {"all notes off, channel 16", Vst::kCtrlAllNotesOff, 15, false, false, false},
        {"all notes off under the pedal", Vst::kCtrlAllNotesOff, 0, true, false, true},
        {"all sound off", Vst::kCtrlAllSoundsOff, 0, false, true, false},
        {"all sound off under the pedal", Vst::kCtrlAllSoundsOff, 3, true, true, false},
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.mName);
        Host host(mBundle.mFactory, 48000.0, 512);
        if (row.mSustain)
        {
            host.Controller(Vst::kCtrlSustainOnOff, 1.0);
        }
        host.Note(true, 69);
        host.Note(true, 72);
        ASSERT_GT(host.RenderPeak(host.BlocksFor(0.2)), kAudible);

        host.Controller(row.mControl, 0.0, row.mChannel);
        const std::vector<float> after = host.Render(host.BlocksFor(0.5));
        if (row.mAtOnce)
        {
            EXPECT_LT(*std::max_element(after.begin() + 1, after.end()), kSilent);
        }
        else if (!row.mHeldByPedal)
        {
            // The patch's short release, as after a note-off, not a cut.
            EXPECT_GT(after[1], kSilent);
        }
        if (row.mHeldByPedal)
        {
            EXPECT_GT(after.back(), kAudible);
        }
        if (row.mSustain)
        {
            // All Sound Off leaves the pedal down, as MIDI has it.
            host.Controller(Vst::kCtrlSustainOnOff, 0.0);
        }
        host.Render(host.BlocksFor(2.0));
        EXPECT_LT(host.RenderPeak(2), kSilent);

        // The keys are free again: a new note plays and ends with its key.
        host.Note(true, 69);
        EXPECT_GT(host.RenderPeak(host.BlocksFor(0.2)), kAudible);
        host.Note(false, 69);
        host.Render(host.BlocksFor(2.0));
        EXPECT_LT(host.RenderPeak(2), kSilent);
    }
}

// Reset All Controllers brings pitch bend back to the centre and lifts the sustain pedal.
TEST_F(PluginMidiControl, ResetAllControllersCentresTheBendAndLiftsThePedal)
{
    Host host(mBundle.mFactory, 48000.0, 512);
    host.Note(true, 69);
    host.Render(host.BlocksFor(0.3));
    ASSERT_NEAR(host.RecentPitch(host.BlocksFor(0.2)), 440.0, 440.0 * 0.01);

    host.Controller(Vst::kPitchBend, 1.0);
    host.Controller(Vst::kCtrlSustainOnOff, 1.0);
    host.Render(host.BlocksFor(0.3));
    EXPECT_NEAR(host.RecentPitch(host.BlocksFor(0.2)), 466.16, 466.16 * 0.01) << "bent up by a semitone";

    host.Controller(Vst::kCtrlResetAllCtrlers, 0.0);
    host.Render(host.BlocksFor(0.3));
    EXPECT_NEAR(host.RecentPitch(host.BlocksFor(0.2)), 440.0, 440.0 * 0.01) << "the bend is centred";
    // Had the pedal stayed down, it would hold the note past its key.
    host.Note(false, 69);
    host.Render(host.BlocksFor(2.0));
    EXPECT_LT(host.RenderPeak(2), kSilent) << "the pedal is up: the note ends with its key";
}
