#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/StandaloneHostLink.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kLinkInstrument = 7243;
enum : uint32_t
{
    eMonoInput = 0,
    eTempo = 1,
    eTempoSync = 2,
    eMidiController = kInternalParamBit + 0,
};

struct SPair
{
    SPair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        mA = fds[0];
        mB = fds[1];
    }
    int mA = -1;
    int mB = -1;
};

std::string Text(const StandaloneHostLink::SMessage& message)
{
    return std::string(static_cast<const char*>(static_cast<const void*>(message.mData.data())));
}

class Counter : public IParamListener
{
public:
    void OnParamChanged(uint32_t id, const ParamValue& value, int32_t source) override
    {
        mChanges.push_back({id, value.GetFloat(), source});
    }
    struct SChange
    {
        uint32_t mId;
        float mValue;
        int32_t mSource;
    };
    std::vector<SChange> mChanges;
};

class FakeMidi : public IStandaloneMidiServices
{
public:
    SStandaloneMidiSettings GetStandaloneSettings() const override { return mSettings; }
    std::string GetControllerDeviceName() const override { return mFirst; }
    std::string GetControllerAltDeviceName() const override { return mSecond; }
    bool SelectControllerByInputDevice(const std::string& name) override
    {
        mSelectedInput = name;
        return name != "Unknown";
    }
    void SelectControllerByOutputDevice(const std::string& name) override { mSelectedOutput = name; }
    std::string GetCurrentControllerName() const override { return mCurrent; }

    SStandaloneMidiSettings mSettings;
    std::string mFirst, mSecond, mCurrent, mSelectedInput, mSelectedOutput;
};

class LinkController : public BaseController
{
public:
    LinkController()
    {
        mSlotStates[0].mInstrumentId = kLinkInstrument;
        GetMainSlot(0).SetInstrument(kLinkInstrument);
        InitPartParamIdCache(0, 0);
        mMinSampleRate = 44100.0f;
        mMaxSampleRate = 192000.0f;
    }
    void CreateRemoteConsole() override { ++mConsoles; }
    int mConsoles = 0;
};

class StandaloneLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kLinkInstrument);
        ParameterDescriptor monoInput;
        monoInput.mName = "MonoInput";
        set.AddVstDescriptor(monoInput);
        ParameterDescriptor tempo;
        tempo.mName = "StandaloneTempo";
        tempo.mValueMapping.SetRange(20.0f, 320.0f);
        set.AddVstDescriptor(tempo);
        ParameterDescriptor sync;
        sync.mName = "StandaloneTempoExternalSync";
        sync.mDefaultValue = ParamValue(0.0f);
        set.AddVstDescriptor(sync);
        ParameterDescriptor midiController;
        midiController.mName = "MIDI Controller";
        midiController.mIsList = true;
        ItemList* items = set.CreateItemList();
        items->mNames = {"None", "Keys A", "Keys B"};
        midiController.mItemList = items;
        midiController.mDefaultValue = ParamValue(0.0f);
        set.AddInternalDescriptor(midiController);
        mController = std::make_unique<LinkController>();
        mController->SetStandaloneMidiServices(&mMidi);
    }
    void TearDown() override
    {
        mController.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kLinkInstrument);
    }
    float Value(uint32_t id) { return mController->GetBaseParameter(id).GetValue().GetFloat(); }

    FakeMidi mMidi;
    std::unique_ptr<LinkController> mController;
};
} // namespace

TEST_F(StandaloneLink, NotificationsReachThePeerAndItsMessagesReachTheController)
{
    SPair pair;
    StandaloneHostLink plugin(pair.mA);
    StandaloneHostLink standalone(pair.mB);
    ASSERT_TRUE(plugin.IsOpen());
    ASSERT_TRUE(standalone.IsOpen());

    mMidi.mSettings.mExcludedMidiInputs = {"Loop"};
    mMidi.mSettings.mMidiOutputs = {"Out A"};
    mMidi.mFirst = "Keys";
    mMidi.mSecond = "Keys";
    mController->SetListener(&plugin);
    struct SExpected
    {
        int32_t mCode;
        std::string mText;
        size_t mSize;
    };
    const std::vector<SExpected> expected{{5, "Loop", 5}, {1, "Keys", 5}, {2, "Out A", 6}, {17, "", 4}, {18, "", 4}};
    for (const SExpected& e : expected)
    {
        const auto message = standalone.Receive();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->mCode, e.mCode);
        EXPECT_EQ(message->mSize, e.mSize) << e.mCode;
        if (!e.mText.empty())
        {
            EXPECT_EQ(Text(*message), e.mText);
        }
        else
        {
            int32_t rate = 0;
            std::memcpy(&rate, message->mData.data(), 4);
            EXPECT_EQ(rate, e.mCode == 17 ? 44100 : 192000);
        }
    }
    mController->SetListener(nullptr);

    // The standalone's messages: an output device, a console request and the tempo record.
    ASSERT_TRUE(standalone.Send(1, "Synth Out", 10));
    ASSERT_TRUE(standalone.Send(2, nullptr, 0));
    uint8_t record[5];
    const float tempo = 170.0f;
    std::memcpy(record, &tempo, 4);
    record[4] = 1;
    ASSERT_TRUE(standalone.Send(3, record, sizeof(record)));
    ASSERT_TRUE(standalone.Send(3, record, 3)); // short record: dropped
    standalone.Close();
    mController->ServeStandaloneLink(plugin);
    EXPECT_FALSE(plugin.IsOpen());
    EXPECT_EQ(mMidi.mSelectedOutput, "Synth Out");
    EXPECT_EQ(mController->mConsoles, 1);
    EXPECT_FLOAT_EQ(Value(eTempo), 0.5f);
    EXPECT_FLOAT_EQ(Value(eTempoSync), 1.0f);
}

TEST_F(StandaloneLink, ForeignPeerAndMalformedFramesAreRefused)
{
    SPair pair;
    StandaloneHostLink foreign(pair.mA, ::getuid() + 1);
    EXPECT_FALSE(foreign.IsOpen());
    EXPECT_FALSE(foreign.Send(1, "x", 2));
    // The refused link closed its end: the peer sees the link end.
    StandaloneHostLink peer(pair.mB);
    EXPECT_FALSE(peer.Receive().has_value());

    SPair second;
    StandaloneHostLink reader(second.mA);
    const uint8_t oversized[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(::send(second.mB, oversized, sizeof(oversized), 0), 8);
    EXPECT_FALSE(reader.Receive().has_value());
    EXPECT_FALSE(reader.IsOpen());
    ::close(second.mB);
}

TEST_F(StandaloneLink, SettingsDecideTheDeviceMessages)
{
    class Recorder : public IStandaloneHostListener
    {
    public:
        void OnHostNotification(int32_t code, const void* data, size_t size) override
        {
            mCodes.push_back(code);
            if (code == 8)
            {
                mBytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            }
        }
        std::vector<int32_t> mCodes;
        std::vector<uint8_t> mBytes;
    };
    mMidi.mSettings.mOpenAllInputs = true;
    mMidi.mSettings.mEnableMidiOutput = true;
    mMidi.mSettings.mMidiInputs = {"In A", "In B"};
    mMidi.mFirst = "Keys";
    Recorder all;
    mController->SetListener(&all);
    EXPECT_EQ(all.mCodes, (std::vector<int32_t>{4, 8, 17, 18}));
    EXPECT_EQ(all.mBytes, (std::vector<uint8_t>{1, 0}));

    mMidi.mSettings = {};
    mMidi.mSecond = "Keys Alt";
    Recorder two;
    mController->SetListener(&two);
    EXPECT_EQ(two.mCodes, (std::vector<int32_t>{1, 1, 17, 18}));
    mController->SetListener(nullptr);
}

TEST_F(StandaloneLink, ControllerMessagesChangeParametersOnce)
{
    Counter counter;
    mController->RegisterController(eTempo, &counter);
    mController->RegisterController(eMidiController, &counter);

    uint8_t record[5] = {};
    const float tooFast = 1000.0f;
    std::memcpy(record, &tooFast, 4);
    mController->OnStandaloneHostMessage(3, record);
    mController->OnStandaloneHostMessage(3, record);
    EXPECT_FLOAT_EQ(Value(eTempo), 1.0f); // clamped to the range
    mController->OnStandaloneHostMessage(3, nullptr);

    mMidi.mCurrent = "Keys B";
    mController->OnStandaloneHostMessage(0, "Port 1");
    EXPECT_EQ(mMidi.mSelectedInput, "Port 1");
    EXPECT_FLOAT_EQ(Value(eMidiController), 1.0f);
    mMidi.mCurrent = "Absent";
    mController->OnStandaloneHostMessage(0, "Port 2");
    EXPECT_FLOAT_EQ(Value(eMidiController), 1.0f);
    mController->OnStandaloneHostMessage(0, "");
    mController->OnStandaloneHostMessage(9, "x");

    ASSERT_EQ(counter.mChanges.size(), 2u);
    EXPECT_EQ(counter.mChanges[0].mId, eTempo);
    EXPECT_EQ(counter.mChanges[0].mSource, 0);
    EXPECT_EQ(counter.mChanges[1].mId, eMidiController);
    mController->UnregisterController(static_cast<int32_t>(eTempo), &counter);
    mController->UnregisterController(static_cast<int32_t>(eMidiController), &counter);

    EXPECT_TRUE(mController->SetMonoInputOutput(true, false));
    EXPECT_FLOAT_EQ(Value(eMonoInput), 1.0f);
}
