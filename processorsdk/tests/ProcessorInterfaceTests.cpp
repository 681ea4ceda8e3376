// The record layouts are pinned by static_asserts in the headers themselves. These tests pin what the compiler cannot
// check: the virtual slot numbers the other deliverable calls, the default bodies of the processor base, the block
// size arithmetic, and a round trip through a separately built engine module.

#include "processorsdk/tools/EngineBlockSize.h"
#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/IProcessorHandler.h"
#include "processorsdk/tools/ISoundEditParameter.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Quorvel::Processor;

// Calls virtual slot `slot` of `object` the way code built elsewhere does: through the object's virtual table, by
// index, with `this` as first argument (Itanium C++ ABI).
template <typename R, typename... Args>
R CallSlot(void* object, size_t slot, Args... args)
{
    void** table = *static_cast<void***>(object);
    auto function = reinterpret_cast<R (*)(void*, Args...)>(table[slot]);
    return function(object, args...);
}

std::unique_ptr<Info_V6> MakeTestInfo()
{
    auto info = std::make_unique<Info_V6>();
    info->mOutputNumber = 2;
    info->mInputNumber = 1;
    info->mFeedbackStreamNumber = 107;
    info->mBlockSize = 44;
    info->mVersion = 9;
    info->mSideChainNumber = 6;
    info->mHasMidiOutput = 1;
    info->mMidiOutputPortNumber = 3;
    info->mMinSampleRate = 22050.0f;
    info->mMaxSampleRate = 192000.0f;
    return info;
}

// A processor that overrides only what the base leaves open.
class MinimalProcessor : public IProcessor_V9
{
public:
    explicit MinimalProcessor(std::unique_ptr<Info_V6> info = MakeTestInfo()) : IProcessor_V9(std::move(info)) {}

    bool SetUpProcessing(float*) override { return true; }
    bool GetParameterValue(uint32_t, float*) override { return false; }
    bool SetParameterValue(uint32_t, float) override { return false; }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return false; }
    bool SetParameterData(uint32_t, const void*, uint32_t) override { return false; }
    bool GetParameterName(uint32_t, ParameterInfo*) override { return false; }
    bool GetParameterIdAndName(uint32_t, uint32_t*, ParameterInfo*) override { return false; }
    uint32_t GetNumParameters() override { return 108692; }
    bool AddMidiEvent(const MidiPacket*) override { return true; }
    bool ClearEvents() override { return true; }
    bool GetOutputParameterChanges(const ParamChange**, int32_t*) override { return false; }
    bool GetOutputDataPackets(const DataPacket**, int32_t*) override { return false; }
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return false; }
    uint32_t GetBlockSize(float) override { return 44; }
    bool Process_V6(EngineProcessData*) override { return false; }
    bool IsLoading() override { return false; }
    void ProcessPendingEvents() override {}
    bool Process_V8(EngineProcessData*) override { return true; }
    bool Reserved39() override { return false; }

    const SInfoFields_V3& InfoV3() const { return mInfoV3; }
    const SInfoFields_V4& InfoV4() const { return mInfoV4; }
    const SInfoFields_V5& InfoV5() const { return mInfoV5; }
    IProcessorHandler* Handler() const { return mHandler; }
};

// A handler that records the slot of the operation last reached.
class RecordingHandler final : public IProcessorHandler
{
public:
    void Log(const char* message, int32_t level) override
    {
        mSlot = 0;
        mLines.emplace_back(message, level);
    }
    void DumpData(const void*, size_t) override { mSlot = 1; }
    ~RecordingHandler() override = default;
    void Reset() override { mSlot = 4; }
    const ParameterInfoTable& GetParameterInfos(int32_t) override
    {
        mSlot = 5;
        return mTable;
    }
    bool Process(EngineProcessData&) override { return Mark(6); }
    bool ProcessPreProcessor(EngineProcessData&) override { return Mark(7); }
    bool SetUpProcessing(float*) override { return Mark(8); }
    bool SetFixedBlockSize(std::optional<uint32_t>) override { return Mark(9); }
    bool InitProcessor(bool) override { return Mark(10); }
    bool Terminate() override { return Mark(11); }
    bool SetParameterValue(const Quorvel::WrapperLib::ParameterDescriptor&, float) override { return Mark(12); }
    bool GetParameterValue(uint32_t, float*) override { return Mark(13); }
    bool SetParameterData(uint32_t, const void*, uint32_t*) override { return Mark(14); }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return Mark(15); }
    const Info_V6* GetInfo() override
    {
        mSlot = 16;
        return &mInfo;
    }
    bool IsPreProcessorParam(uint32_t) override { return Mark(17); }
    bool ApplyParameterChange(const ParamChange&) override { return Mark(18); }
    std::optional<uint32_t> FindParamIdByName(const std::string&) override
    {
        mSlot = 19;
        return 19u;
    }
    void SetLinkedParamId(uint32_t, uint32_t) override { mSlot = 20; }
    bool IsPreProcessorActive() override { return Mark(21); }
    uint32_t GetPreProcessorValueCount(uint32_t) override
    {
        mSlot = 22;
        return 22;
    }
    void SetPreProcessor(Quorvel::WrapperLib::PreProcessorHandler*) override { mSlot = 23; }
    void SetPreProcessorActive(bool) override { mSlot = 24; }
    void AddSendDuringTransitionParam(uint32_t) override { mSlot = 25; }
    void AddTransitionTriggerParam(uint32_t) override { mSlot = 26; }
    const LinkedParamIdTable& GetLinkedParamIds() override
    {
        mSlot = 27;
        return mLinked;
    }

    int mSlot = -1;
    std::vector<std::pair<std::string, int32_t>> mLines;

private:
    bool Mark(int slot)
    {
        mSlot = slot;
        return true;
    }

    ParameterInfoTable mTable;
    LinkedParamIdTable mLinked;
    Info_V6 mInfo;
};

// --- Processor base --------------------------------------------------------------------------------------------------

TEST(ProcessorBase, DefaultBodiesAnswerAsTheBaseDefines)
{
    MinimalProcessor processor;
    IProcessor_V9& p = processor;
    EngineProcessData data;

    EXPECT_FALSE(p.Process(&data));
    EXPECT_FALSE(p.Process_V2(&data));
    EXPECT_FALSE(p.Process_V3(&data));
    EXPECT_FALSE(p.Process_V4(&data));
    EXPECT_TRUE(p.Reserved5());
    EXPECT_TRUE(p.Reserved6());
    EXPECT_FALSE(p.Reserved21());
    EXPECT_TRUE(p.OnInitialize());
    EXPECT_TRUE(p.OnTerminate());
    EXPECT_TRUE(p.Terminate());
    EXPECT_TRUE(p.BeginEvents());
    EXPECT_EQ(p.GetInfoVersion(), 9u);
    EXPECT_EQ(p.GetExtraBlockSize(), 0u);
    EXPECT_EQ(p.GetTotalBlockSize(), 44u);
    p.Reserved33();
    p.Reserved34();
}

TEST(ProcessorBase, InfoAccessorsShowTheOwnedRecord)
{
    auto info = MakeTestInfo();
    const Info_V6* record = info.get();
    MinimalProcessor processor(std::move(info));

    EXPECT_EQ(processor.GetInfoV6(), record);
    // GetInfo points at mParameterNumber, byte 8 of the record, and reads the same fields from there.
    const SInfoFields_V5* fields = processor.GetInfo();
    EXPECT_EQ(reinterpret_cast<const std::byte*>(fields), reinterpret_cast<const std::byte*>(record) + 8);
    EXPECT_EQ(fields->mOutputNumber, 2u);
    EXPECT_EQ(fields->mInputNumber, 1u);
    EXPECT_EQ(fields->mFeedbackStreamNumber, 107u);
    EXPECT_EQ(fields->mBlockSize, 44u);
    EXPECT_EQ(fields->mVersion, 9u);
    EXPECT_EQ(fields->mSideChainNumber, 6u);
    EXPECT_EQ(fields->mHasMidiOutput, 1u);
}

TEST(ProcessorBase, ConstructionDerivesTheVersionCopiesAndNeedsARecord)
{
    MinimalProcessor processor;
    EXPECT_EQ(processor.InfoV3().mVersion, 3u);
    EXPECT_EQ(processor.InfoV4().mVersion, 4u);
    EXPECT_EQ(processor.InfoV5().mVersion, 5u);
    EXPECT_EQ(processor.InfoV3().mFeedbackStreamNumber, 107u);
    EXPECT_EQ(processor.InfoV3().mBlockSize, 44u);
    EXPECT_EQ(processor.InfoV4().mSideChainNumber, 6u);
    EXPECT_EQ(processor.InfoV5().mHasMidiOutput, 1u);
    EXPECT_EQ(processor.InfoV5().mOutputNumber, 2u);
    EXPECT_EQ(processor.InfoV5().mParameterNumber, 0u);
    EXPECT_EQ(processor.GetInfo()->mParameterNumber, 0u);
    EXPECT_EQ(processor.Handler(), nullptr);

    EXPECT_THROW(MinimalProcessor(nullptr), std::invalid_argument);
}

TEST(ProcessorBase, InitializePublishesTheParameterCountAndKeepsTheHost)
{
    MinimalProcessor processor;
    RecordingHandler handler;
    EXPECT_TRUE(processor.Initialize(&handler));

    EXPECT_EQ(processor.Handler(), &handler);
    EXPECT_EQ(processor.GetInfoV6()->mParameterNumber, 108692u);
    EXPECT_EQ(processor.GetInfo()->mParameterNumber, 108692u);
    EXPECT_EQ(processor.InfoV3().mParameterNumber, 108692u);
    EXPECT_EQ(processor.InfoV4().mParameterNumber, 108692u);
    EXPECT_EQ(processor.InfoV5().mParameterNumber, 108692u);
}

class HookedProcessor final : public MinimalProcessor
{
public:
    uint32_t GetExtraBlockSize() override { return 8; }
    bool OnInitialize() override { return false; }
    bool OnTerminate() override
    {
        ++mOnTerminateCalls;
        return false;
    }

    int mOnTerminateCalls = 0;
};

TEST(ProcessorBase, BaseBodiesGoThroughTheVirtualHooks)
{
    HookedProcessor processor;
    IProcessor_V9& p = processor;
    EXPECT_EQ(p.GetTotalBlockSize(), 52u);
    EXPECT_FALSE(p.Terminate());
    EXPECT_EQ(processor.mOnTerminateCalls, 1);
    // Initialize answers what OnInitialize answers, after publishing the count.
    EXPECT_FALSE(p.Initialize(nullptr));
    EXPECT_EQ(p.GetInfo()->mParameterNumber, 108692u);
}

// --- Virtual slots ---------------------------------------------------------------------------------------------------

// Every operation records its slot number, so calling slot k by index must record k.
class SlotProcessor final : public IProcessor_V9
{
public:
    explicit SlotProcessor(bool* destroyed = nullptr) : IProcessor_V9(MakeTestInfo()), mDestroyed(destroyed) {}
    ~SlotProcessor() override
    {
        if (mDestroyed != nullptr)
        {
            *mDestroyed = true;
        }
    }

    const SInfoFields_V5* GetInfo() override { return Pointer<SInfoFields_V5>(0); }
    bool Process(EngineProcessData*) override { return Mark(1); }
    bool SetUpProcessing(float*) override { return Mark(2); }
    bool Initialize(IProcessorHandler*) override { return Mark(3); }
    bool Terminate() override { return Mark(4); }
    bool Reserved5() override { return Mark(5); }
    bool Reserved6() override { return Mark(6); }
    bool GetParameterValue(uint32_t, float*) override { return Mark(7); }
    bool SetParameterValue(uint32_t, float) override { return Mark(8); }
    bool GetParameterData(uint32_t, void*, uint32_t*) override { return Mark(9); }
    bool SetParameterData(uint32_t, const void*, uint32_t) override { return Mark(10); }
    bool GetParameterName(uint32_t, ParameterInfo*) override { return Mark(11); }
    bool GetParameterIdAndName(uint32_t, uint32_t*, ParameterInfo*) override { return Mark(12); }
    uint32_t GetInfoVersion() override { return Number(15); }
    uint32_t GetNumParameters() override { return Number(16); }
    bool Process_V2(EngineProcessData*) override { return Mark(17); }
    bool AddMidiEvent(const MidiPacket*) override { return Mark(18); }
    bool OnInitialize() override { return Mark(19); }
    bool OnTerminate() override { return Mark(20); }
    bool Reserved21() override { return Mark(21); }
    bool ClearEvents() override { return Mark(22); }
    bool BeginEvents() override { return Mark(23); }
    bool GetOutputParameterChanges(const ParamChange**, int32_t*) override { return Mark(24); }
    bool GetOutputDataPackets(const DataPacket**, int32_t*) override { return Mark(25); }
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return Mark(26); }
    uint32_t GetBlockSize(float) override { return Number(27); }
    bool Process_V3(EngineProcessData*) override { return Mark(28); }
    bool Process_V4(EngineProcessData*) override { return Mark(29); }
    uint32_t GetTotalBlockSize() override { return Number(30); }
    uint32_t GetExtraBlockSize() override { return Number(31); }
    bool Process_V6(EngineProcessData*) override { return Mark(32); }
    void Reserved33() override { mSlot = 33; }
    void Reserved34() override { mSlot = 34; }
    const Info_V6* GetInfoV6() override { return Pointer<Info_V6>(35); }
    bool IsLoading() override { return Mark(36); }
    void ProcessPendingEvents() override { mSlot = 37; }
    bool Process_V8(EngineProcessData*) override { return Mark(38); }
    bool Reserved39() override { return Mark(39); }

    int mSlot = -1;

private:
    bool Mark(int slot)
    {
        mSlot = slot;
        return true;
    }
    uint32_t Number(int slot)
    {
        mSlot = slot;
        return static_cast<uint32_t>(slot);
    }
    template <typename T>
    const T* Pointer(int slot)
    {
        mSlot = slot;
        return nullptr;
    }

    bool* mDestroyed;
};

TEST(ProcessorSlots, EachProcessorOperationSitsAtItsSlot)
{
    SlotProcessor processor;
    void* object = static_cast<IProcessor*>(&processor);
    EngineProcessData data;
    float value = 0.0f;
    uint32_t number = 0;
    ParameterInfo info;
    const MidiPacket packet = MakeMidiPacket(0x90, 60, 100);
    const void* list = nullptr;
    int32_t count = 0;
    const void* none = nullptr;

    // Calls slot `slot` with `call` and checks that it reached the operation of that slot.
    auto expectSlot = [&processor](int slot, auto call)
    {
        processor.mSlot = -1;
        call();
        EXPECT_EQ(processor.mSlot, slot) << "slot " << slot;
    };

    expectSlot(0, [&] { EXPECT_EQ(CallSlot<const void*>(object, 0), nullptr); });
    expectSlot(1, [&] { EXPECT_TRUE(CallSlot<bool>(object, 1, &data)); });
    expectSlot(2, [&] { EXPECT_TRUE(CallSlot<bool>(object, 2, &value)); });
    expectSlot(3, [&] { EXPECT_TRUE(CallSlot<bool>(object, 3, none)); });
    expectSlot(4, [&] { EXPECT_TRUE(CallSlot<bool>(object, 4)); });
    expectSlot(5, [&] { EXPECT_TRUE(CallSlot<bool>(object, 5)); });
    expectSlot(6, [&] { EXPECT_TRUE(CallSlot<bool>(object, 6)); });
    expectSlot(7, [&] { EXPECT_TRUE(CallSlot<bool>(object, 7, 5u, &value)); });
    expectSlot(8, [&] { EXPECT_TRUE(CallSlot<bool>(object, 8, 5u, 0.5f)); });
    expectSlot(9, [&] { EXPECT_TRUE(CallSlot<bool>(object, 9, 5u, none, &number)); });
    expectSlot(10, [&] { EXPECT_TRUE(CallSlot<bool>(object, 10, 5u, none, 0u)); });
    expectSlot(11, [&] { EXPECT_TRUE(CallSlot<bool>(object, 11, 5u, &info)); });
    expectSlot(12, [&] { EXPECT_TRUE(CallSlot<bool>(object, 12, 5u, &number, &info)); });
    expectSlot(15, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 15), 15u); });
    expectSlot(16, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 16), 16u); });
    expectSlot(17, [&] { EXPECT_TRUE(CallSlot<bool>(object, 17, &data)); });
    expectSlot(18, [&] { EXPECT_TRUE(CallSlot<bool>(object, 18, &packet)); });
    for (int slot : {19, 20, 21, 22, 23})
    {
        expectSlot(slot, [&] { EXPECT_TRUE(CallSlot<bool>(object, slot)); });
    }
    for (int slot : {24, 25, 26})
    {
        expectSlot(slot, [&] { EXPECT_TRUE(CallSlot<bool>(object, slot, &list, &count)); });
    }
    expectSlot(27, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 27, 48000.0f), 27u); });
    expectSlot(28, [&] { EXPECT_TRUE(CallSlot<bool>(object, 28, &data)); });
    expectSlot(29, [&] { EXPECT_TRUE(CallSlot<bool>(object, 29, &data)); });
    expectSlot(30, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 30), 30u); });
    expectSlot(31, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 31), 31u); });
    expectSlot(32, [&] { EXPECT_TRUE(CallSlot<bool>(object, 32, &data)); });
    expectSlot(33, [&] { CallSlot<void>(object, 33); });
    expectSlot(34, [&] { CallSlot<void>(object, 34); });
    expectSlot(35, [&] { EXPECT_EQ(CallSlot<const void*>(object, 35), nullptr); });
    expectSlot(36, [&] { EXPECT_TRUE(CallSlot<bool>(object, 36)); });
    expectSlot(37, [&] { CallSlot<void>(object, 37); });
    expectSlot(38, [&] { EXPECT_TRUE(CallSlot<bool>(object, 38, &data)); });
    expectSlot(39, [&] { EXPECT_TRUE(CallSlot<bool>(object, 39)); });
}

TEST(ProcessorSlots, ProcessorDestructorsAreSlots13And14)
{
    // Slot 13 destroys without freeing: run it on storage of our own.
    bool destroyed = false;
    alignas(SlotProcessor) std::byte storage[sizeof(SlotProcessor)];
    auto* placed = new (storage) SlotProcessor(&destroyed);
    CallSlot<void>(static_cast<IProcessor*>(placed), 13);
    EXPECT_TRUE(destroyed);

    // Slot 14 destroys and frees (the sanitizer build would report a leak or a mismatched release).
    destroyed = false;
    IProcessor* heap = new SlotProcessor(&destroyed);
    CallSlot<void>(heap, 14);
    EXPECT_TRUE(destroyed);
}

TEST(ProcessorSlots, EachHandlerOperationSitsAtItsSlot)
{
    RecordingHandler handler;
    void* object = static_cast<IProcessorHandler*>(&handler);
    EngineProcessData data;
    float value = 0.0f;
    uint32_t number = 0;
    const ParamChange change;
    const std::string name = "Volume";
    const void* none = nullptr;

    auto expectSlot = [&handler](int slot, auto call)
    {
        handler.mSlot = -1;
        call();
        EXPECT_EQ(handler.mSlot, slot) << "slot " << slot;
    };

    expectSlot(0, [&] { CallSlot<void>(object, 0, "engine line", int32_t{2}); });
    ASSERT_EQ(handler.mLines.size(), 1u);
    EXPECT_EQ(handler.mLines[0].first, "engine line");
    EXPECT_EQ(handler.mLines[0].second, 2);
    expectSlot(1, [&] { CallSlot<void>(object, 1, none, size_t{0}); });
    expectSlot(4, [&] { CallSlot<void>(object, 4); });
    expectSlot(5, [&] { EXPECT_NE(CallSlot<const void*>(object, 5, int32_t{0}), nullptr); });
    expectSlot(6, [&] { EXPECT_TRUE(CallSlot<bool>(object, 6, &data)); });
    expectSlot(7, [&] { EXPECT_TRUE(CallSlot<bool>(object, 7, &data)); });
    expectSlot(8, [&] { EXPECT_TRUE(CallSlot<bool>(object, 8, &value)); });
    expectSlot(9, [&] { EXPECT_TRUE(CallSlot<bool>(object, 9, std::optional<uint32_t>{64u})); });
    expectSlot(10, [&] { EXPECT_TRUE(CallSlot<bool>(object, 10, false)); });
    expectSlot(11, [&] { EXPECT_TRUE(CallSlot<bool>(object, 11)); });
    expectSlot(12, [&] { EXPECT_TRUE(CallSlot<bool>(object, 12, none, 0.5f)); });
    expectSlot(13, [&] { EXPECT_TRUE(CallSlot<bool>(object, 13, 1u, &value)); });
    expectSlot(14, [&] { EXPECT_TRUE(CallSlot<bool>(object, 14, 1u, none, &number)); });
    expectSlot(15, [&] { EXPECT_TRUE(CallSlot<bool>(object, 15, 1u, none, &number)); });
    expectSlot(16, [&] { EXPECT_NE(CallSlot<const void*>(object, 16), nullptr); });
    expectSlot(17, [&] { EXPECT_TRUE(CallSlot<bool>(object, 17, 1u)); });
    expectSlot(18, [&] { EXPECT_TRUE(CallSlot<bool>(object, 18, &change)); });
    expectSlot(19, [&] { EXPECT_EQ(CallSlot<std::optional<uint32_t>>(object, 19, &name), 19u); });
    expectSlot(20, [&] { CallSlot<void>(object, 20, 1u, 2u); });
    expectSlot(21, [&] { EXPECT_TRUE(CallSlot<bool>(object, 21)); });
    expectSlot(22, [&] { EXPECT_EQ(CallSlot<uint32_t>(object, 22, 1u), 22u); });
    expectSlot(23, [&] { CallSlot<void>(object, 23, none); });
    expectSlot(24, [&] { CallSlot<void>(object, 24, true); });
    expectSlot(25, [&] { CallSlot<void>(object, 25, 1u); });
    expectSlot(26, [&] { CallSlot<void>(object, 26, 1u); });
    expectSlot(27, [&] { EXPECT_NE(CallSlot<const void*>(object, 27), nullptr); });
}

class RecordingFactory final : public IProcessorFactory
{
public:
    explicit RecordingFactory(bool* destroyed = nullptr) : mDestroyed(destroyed)
    {
        WriteText(mVersion, "1.0.0.6835");
        WriteText(mVendor, "Quorvel");
        WriteText(mName, "Tessaro");
    }
    ~RecordingFactory() override
    {
        if (mDestroyed != nullptr)
        {
            *mDestroyed = true;
        }
    }
    uint32_t GetInterfaceVersion() override { return kProcessorInterfaceVersion; }
    IProcessor* CreateProcessor() override { return new MinimalProcessor(); }

    // Exposes the writer for the truncation test.
    static void Write(char (&field)[kFactoryTextSize], std::string_view text) { WriteText(field, text); }

private:
    bool* mDestroyed;
};

TEST(ProcessorSlots, FactoryOperationsAndTextsSitAtTheirPlaces)
{
    bool destroyed = false;
    IProcessorFactory* factory = new RecordingFactory(&destroyed);

    EXPECT_EQ(CallSlot<uint32_t>(factory, 0), 9u);
    auto* processor = CallSlot<IProcessor*>(factory, 1);
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->GetInfoVersion(), 9u);
    delete processor;

    const char* bytes = reinterpret_cast<const char*>(factory);
    EXPECT_STREQ(bytes + 8, "1.0.0.6835");
    EXPECT_STREQ(bytes + 264, "Quorvel");
    EXPECT_STREQ(bytes + 520, "Tessaro");
    EXPECT_EQ(factory->GetVersion(), "1.0.0.6835");
    EXPECT_EQ(factory->GetVendor(), "Quorvel");
    EXPECT_EQ(factory->GetName(), "Tessaro");

    CallSlot<void>(factory, 3);
    EXPECT_TRUE(destroyed);
}

TEST(ProcessorSlots, SoundEditOperationsSitAtTheirSlots)
{
    class SoundEdit final : public ISoundEditParameter
    {
    public:
        void OnBindingsReady() override { mSlot = 2; }
        uint32_t GetParameterCount() override { return static_cast<uint32_t>(mSlot = 3); }
        bool GetParameter(uint32_t, SoundEditParamInfo*) override { return (mSlot = 4) == 4; }
        uint32_t GetPageCount() override { return static_cast<uint32_t>(mSlot = 5); }
        bool GetPageName(uint32_t, char*) override { return (mSlot = 6) == 6; }
        int mSlot = -1;
    };
    class Provider final : public ISoundEditParameterProvider
    {
    public:
        ISoundEditParameter* GetSoundEditParameters() override { return &mSoundEdit; }
        SoundEdit mSoundEdit;
    };

    Provider provider;
    SoundEdit& soundEdit = provider.mSoundEdit;
    EXPECT_EQ(CallSlot<ISoundEditParameter*>(&provider, 2), &soundEdit);

    SoundEditParamInfo info;
    char page[kSoundEditNameSize] = {};
    void* object = static_cast<ISoundEditParameter*>(&soundEdit);
    CallSlot<void>(object, 2);
    EXPECT_EQ(soundEdit.mSlot, 2);
    EXPECT_EQ(CallSlot<uint32_t>(object, 3), 3u);
    EXPECT_TRUE(CallSlot<bool>(object, 4, 0u, &info));
    EXPECT_EQ(soundEdit.mSlot, 4);
    EXPECT_EQ(CallSlot<uint32_t>(object, 5), 5u);
    EXPECT_TRUE(CallSlot<bool>(object, 6, 0u, static_cast<char*>(page)));
    EXPECT_EQ(soundEdit.mSlot, 6);
}

TEST(ProcessorSlots, InfoRecordDestructorsAreItsOnlySlots)
{
    // Slot 1 is the deleting destructor: the record is released (the sanitizer build checks it).
    Info* record = new Info_V6();
    CallSlot<void>(record, 1);

    Info_V6 defaults;
    EXPECT_EQ(defaults.mParameterNumber, 0u);
    EXPECT_EQ(defaults.mVersion, 0u);
    EXPECT_EQ(defaults.mMidiOutputPortNumber, 0u);
    EXPECT_EQ(defaults.mMinSampleRate, 44100.0f);
    EXPECT_EQ(defaults.mMaxSampleRate, 384000.0f);
}

// --- Engine block size ----------------------------------------------------------------------------------------------

static_assert(ComputeEngineBlockSize(44100.0f, kDefaultMinSampleRate, kDefaultMaxSampleRate) == 44);

TEST(EngineBlockSize, FollowsTheSampleRateWithinTheSupportedRange)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const struct
    {
        float mRate;
        uint32_t mBlockSize;
    } cases[] = {
        {22050.0f, 44},    // below the minimum: clamped to 44100 Hz
        {44100.0f, 44},    // the reference rate
        {48000.0f, 48},    // 11.97 groups
        {88200.0f, 88},    // 22 groups
        {96000.0f, 96},    // 23.95 groups
        {192000.0f, 192},  // 47.89 groups
        {384000.0f, 384},  // the maximum
        {500000.0f, 384},  // above the maximum: clamped to 384000 Hz
        {kNaN, 44},        // not a number: the minimum
        {0.0f, 44},        // below the minimum
        {-48000.0f, 44},   // below the minimum
        {kInfinity, 384},  // above the maximum
        {50113.63f, 48},   // just below 12.5 groups: 12
        {50113.6367f, 52}, // exactly 12.5 groups: half away from zero, 13 (not the even 12)
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ComputeEngineBlockSize(c.mRate, kDefaultMinSampleRate, kDefaultMaxSampleRate), c.mBlockSize)
            << "rate " << c.mRate;
    }
}

TEST(EngineBlockSize, SmallAndDegenerateRangesGiveTheSmallestBlock)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // A rate of 8000 Hz is 1.99 groups: 8 samples; 4000 Hz is 1 group: 4; 1000 Hz rounds to 0 groups: 4.
    EXPECT_EQ(ComputeEngineBlockSize(8000.0f, 1.0f, 384000.0f), 8u);
    EXPECT_EQ(ComputeEngineBlockSize(4000.0f, 1.0f, 384000.0f), 4u);
    EXPECT_EQ(ComputeEngineBlockSize(1000.0f, 1.0f, 384000.0f), 4u);
    EXPECT_EQ(ComputeEngineBlockSize(kNaN, kNaN, kNaN), 4u);
    EXPECT_EQ(ComputeEngineBlockSize(-1.0f, -100.0f, 100.0f), 4u);
    EXPECT_EQ(ComputeEngineBlockSize(1.0e30f, 0.0f, std::numeric_limits<float>::infinity()), 4000000000u);
    // A range given upside down: the maximum wins.
    EXPECT_EQ(ComputeEngineBlockSize(48000.0f, 96000.0f, 44100.0f), 44u);
}

TEST(EngineBlockSize, ClampLeavesRatesInsideTheRangeAlone)
{
    EXPECT_EQ(ClampEngineSampleRate(48000.0f, 44100.0f, 384000.0f), 48000.0f);
    EXPECT_EQ(ClampEngineSampleRate(std::numeric_limits<float>::quiet_NaN(), 44100.0f, 384000.0f), 44100.0f);
    EXPECT_EQ(ClampEngineSampleRate(1.0e6f, 44100.0f, 384000.0f), 384000.0f);
}

// --- Records ---------------------------------------------------------------------------------------------------------

TEST(ProcessorRecords, FreshRecordsCarryTheHostDefaults)
{
    const EngineProcessData data;
    EXPECT_EQ(data.mSampleRate, 44100.0f);
    EXPECT_EQ(data.mSampleRateV3, 44100.0f);
    EXPECT_EQ(data.mTempo, 120.0f);
    EXPECT_EQ(data.mTempoV3, 120.0f);
    EXPECT_EQ(data.mNumFrames, 0u);
    EXPECT_EQ(data.mMidiOut, nullptr);
    EXPECT_EQ(data.mReserved, 0u);

    const ParamChange change;
    EXPECT_EQ(change.mId, 0xFFFFFFFFu);
    const DataChange packet;
    EXPECT_EQ(packet.mId, 0xFFFFFFFFu);
    EXPECT_EQ(packet.mData, nullptr);

    const ParameterInfo info;
    EXPECT_EQ(info.mName[0], '\0');
    EXPECT_EQ(info.mMaxValue, 1.0f);
    EXPECT_EQ(info.mKind, ParameterInfo::eParameterKindValue);
    EXPECT_EQ(info.mDataSize, 0u);
}

TEST(ProcessorRecords, MidiPacketKeepsTheMessageInItsFirstBytes)
{
    const MidiPacket packet = MakeMidiPacket(0x90, 60, 100, 17);
    unsigned char bytes[sizeof(MidiPacket)];
    std::memcpy(bytes, &packet, sizeof(bytes));
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[1], 60);
    EXPECT_EQ(bytes[2], 100);
    EXPECT_EQ(bytes[3], 0);
    int32_t offset = 0;
    std::memcpy(&offset, bytes + 4, sizeof(offset));
    EXPECT_EQ(offset, 17);
    uint64_t size = 0;
    std::memcpy(&size, bytes + 8, sizeof(size));
    EXPECT_EQ(size, 3u);
    // The host reads bytes 0-3 as one message word, status in the low byte.
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    EXPECT_EQ(word, 0x00643C90u);
}

TEST(ProcessorRecords, FactoryTextsAreCutAndAlwaysReadWithinTheirField)
{
    char field[kFactoryTextSize];
    std::memset(field, 'x', sizeof(field));
    RecordingFactory::Write(field, std::string(300, 'a'));
    EXPECT_EQ(std::strlen(field), kFactoryTextSize - 1);

    RecordingFactory::Write(field, "");
    EXPECT_EQ(field[0], '\0');

    // A factory whose text has no terminator reads as the whole field, not beyond.
    RecordingFactory factory;
    std::memset(factory.mName, 'n', sizeof(factory.mName));
    EXPECT_EQ(factory.GetName().size(), kFactoryTextSize);
    EXPECT_EQ(factory.GetVendor(), "Quorvel");
}

// --- Across a library boundary ---------------------------------------------------------------------------------------

// Opens the test engine module like the plug-in opens the engine library.
class EngineModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mLibrary = dlopen(PROCESSORSDK_FAKE_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mLibrary, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (mLibrary != nullptr)
        {
            dlclose(mLibrary);
        }
    }

    void* mLibrary = nullptr;
};

TEST_F(EngineModule, ExportsTheFactoryEntryOnly)
{
    void* entry = dlsym(mLibrary, kGetProcessorFactoryName);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(mLibrary, kGetPreProcessorFactoryName), nullptr);

    auto getFactory = reinterpret_cast<GetProcessorFactoryFunc>(entry);
    std::unique_ptr<IProcessorFactory> first(getFactory());
    std::unique_ptr<IProcessorFactory> second(getFactory());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetInterfaceVersion(), kProcessorInterfaceVersion);
    EXPECT_EQ(first->GetVersion(), "0.0.1");
    EXPECT_EQ(first->GetVendor(), "Quorvel");
    EXPECT_EQ(first->GetName(), "FakeEngine");
    EXPECT_EQ(second->GetName(), "FakeEngine");
}

TEST_F(EngineModule, DrivesAProcessorThroughTheInterface)
{
    auto getFactory = reinterpret_cast<GetProcessorFactoryFunc>(dlsym(mLibrary, kGetProcessorFactoryName));
    ASSERT_NE(getFactory, nullptr);
    std::unique_ptr<IProcessorFactory> factory(getFactory());
    auto* processor = static_cast<IProcessor_V9*>(factory->CreateProcessor());
    ASSERT_NE(processor, nullptr);
    // Processors do not depend on their factory.
    factory.reset();

    EXPECT_EQ(processor->GetInfo()->mParameterNumber, 0u);
    EXPECT_EQ(processor->GetInfo()->mVersion, 9u);
    RecordingHandler handler;
    ASSERT_TRUE(processor->Initialize(&handler));
    EXPECT_EQ(processor->GetInfo()->mParameterNumber, 3u);
    const Info_V6* info = processor->GetInfoV6();
    EXPECT_EQ(info->mMidiOutputPortNumber, 1u);
    EXPECT_EQ(info->mMaxSampleRate, 384000.0f);
    EXPECT_EQ(processor->GetBlockSize(96000.0f), 96u);

    // Parameter names, and the engine's log line for an unknown id.
    uint32_t id = 0;
    ParameterInfo parameter;
    ASSERT_TRUE(processor->GetParameterIdAndName(2, &id, &parameter));
    EXPECT_EQ(id, 2u);
    EXPECT_STREQ(parameter.mName, "Gain");
    EXPECT_FALSE(processor->GetParameterName(7, &parameter));
    ASSERT_EQ(handler.mLines.size(), 1u);
    EXPECT_EQ(handler.mLines[0].first, "No parameter 7");
    EXPECT_EQ(handler.mLines[0].second, IProcessorHandler::eLogError);

    // One engine block: audio out, MIDI out into the record and into the port list.
    float rate = 48000.0f;
    ASSERT_TRUE(processor->SetUpProcessing(&rate));
    ASSERT_TRUE(processor->ClearEvents());
    ASSERT_TRUE(processor->SetParameterValue(0, 0.25f));
    ASSERT_TRUE(processor->BeginEvents());
    const MidiPacket note = MakeMidiPacket(0x90, 64, 90, 12);
    ASSERT_TRUE(processor->AddMidiEvent(&note));

    std::vector<float> left(48, 1.0f), right(48, 1.0f), feedback(kFeedbackStreamBufferSize, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    float* feedbacks[] = {feedback.data()};
    MidiPortList port;
    MidiPortList* ports[] = {&port};
    EngineProcessData data;
    data.mOutputs = outputs;
    data.mNumOutputs = 2;
    data.mNumFrames = 48;
    data.mFeedback = feedbacks;
    data.mFeedbackCount = 1;
    data.mMidiOutPorts = ports;
    data.mMidiOutPortCount = 1;
    ASSERT_TRUE(processor->Process_V8(&data));
    EXPECT_EQ(left[47], 0.25f);
    EXPECT_EQ(right[0], 0.25f);
    EXPECT_EQ(feedback[47], 0.0f);
    EXPECT_EQ(feedback[48], 1.0f);
    ASSERT_EQ(data.mMidiOutCount, 1u);
    EXPECT_EQ(data.mMidiOut[0].mMessage[1], 64);
    EXPECT_EQ(data.mMidiOut[0].mSampleOffset, 0);
    EXPECT_EQ(data.mMidiOut[0].mSize, 3u);
    ASSERT_EQ(port.mCount, 1u);
    EXPECT_EQ(port.mEvents, data.mMidiOut);

    const ParamChange* changes = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(processor->GetOutputParameterChanges(&changes, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(changes[0].mValue, 0.25f);

    // The optional second interface, found across the boundary.
    auto* provider = dynamic_cast<ISoundEditParameterProvider*>(processor);
    ASSERT_NE(provider, nullptr);
    ISoundEditParameter* soundEdit = provider->GetSoundEditParameters();
    ASSERT_NE(soundEdit, nullptr);
    SoundEditParamInfo soundEditInfo;
    ASSERT_TRUE(soundEdit->GetParameter(0, &soundEditInfo));
    EXPECT_STREQ(soundEditInfo.mName, "Gain");

    EXPECT_TRUE(processor->Terminate());
    // The engine's deleting destructor returns its aligned storage with the matching release.
    delete processor;
}

} // namespace
