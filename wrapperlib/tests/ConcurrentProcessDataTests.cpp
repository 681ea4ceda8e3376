// The process data manager's crossings driven from two real threads: a message thread (the user interface's pushes
// and the 20 ms timer's drain) and an audio thread (block set-up and tear-down). Run under ThreadSanitizer by
// scripts/test; every test name holds "Concurrent" so that pass can select them.

#include "FakeHostEngine.h"
#include "basictools/tests/TestSupport.h"
#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Quorvel::Processor;
using namespace Quorvel::WrapperLib;
namespace Vst = Steinberg::Vst;

constexpr uint32_t kInstrument = 4711;
constexpr uint32_t kKeyboardBase = 8; // host index of the first keyboard-note parameter
// Engine ids of the fake engine's parameters.
constexpr uint32_t kEngineCutoff = 0;
constexpr uint32_t kEngineResonance = 1;
constexpr uint32_t kEngineDrive = 2;
constexpr uint32_t kEngineWave = 3;  // data, 16 bytes
constexpr uint32_t kEngineTable = 4; // data of any size
constexpr uint32_t kEngineMeter = 5; // data of any size, may be lost

// Waits (yielding) until the condition holds; false after a generous guard so that a broken crossing fails the test
// instead of hanging it.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Sets a flag when the thread's work ends, however it ends (a failed assertion returns early).
class SetOnExit
{
public:
    explicit SetOnExit(std::atomic<bool>& flag) : mFlag(flag) {}
    ~SetOnExit() { mFlag.store(true, std::memory_order_release); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    std::atomic<bool>& mFlag;
};

// The controller as the manager sees it. Everything the audio thread asks is fixed before the threads start;
// OnEngineMessage runs on the message thread only.
class ConcurrentClient : public IProcessDataClient
{
public:
    void OnEngineMessage(int32_t, uint32_t id, const ParamValue& value) override { mMessages.push_back({id, value}); }
    bool IsProcessing() const override { return true; }
    uint32_t GetSlotInstrumentId(uint32_t) const override { return kInstrument; }
    uint32_t GetSlotCount() const override { return ProcessDataManager::kSlotCount; }
    const ParameterDescriptor& DescribeParamForQueue(uint32_t id, const void*) override
    {
        static const ParameterDescriptor none;
        const ParameterDescriptors* set = InstrumentParamDescArray::GetInstance()->FindInstrument(kInstrument);
        const uint32_t index = GetIndexOfParamId(id);
        const bool internal = (id & kInternalParamBit) != 0;
        if (set == nullptr || index >= (internal ? set->GetInternalCount() : set->GetVstCount()))
            return none;
        return set->GetDescriptor(static_cast<int32_t>((id & kInternalParamBit) | index));
    }
    IProcessorHandler* GetProcessorHandler(uint32_t slot) override
    {
        return slot < ProcessDataManager::kSlotCount ? mHandlers[slot] : nullptr;
    }
    std::optional<uint32_t> GetReservedVstParamId(uint32_t index, uint32_t part) const override
    {
        return index == 0 ? std::optional<uint32_t>(part * kSlotIdStride + kKeyboardBase) : std::nullopt;
    }

    struct SMessage
    {
        uint32_t mId;
        ParamValue mValue;
    };
    IProcessorHandler* mHandlers[ProcessDataManager::kSlotCount] = {};
    std::vector<SMessage> mMessages;
};

// A host block of 64 frames with a stereo output bus, as the audio thread hands it to the manager.
struct SHostBlock
{
    SHostBlock()
    {
        for (int c = 0; c < 2; ++c)
        {
            mChannels[c].assign(64, 0.0f);
            mPointers[c] = mChannels[c].data();
        }
        mBus.numChannels = 2;
        mBus.channelBuffers32 = mPointers;
        mData.numSamples = 64;
        mData.numOutputs = 1;
        mData.outputs = &mBus;
    }
    std::vector<float> mChannels[2];
    float* mPointers[2] = {};
    Vst::AudioBusBuffers mBus{};
    Vst::ProcessData mData{};
};

class ConcurrentProcessData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        auto describe = [](const std::string& name, int32_t target)
        {
            ParameterDescriptor descriptor;
            descriptor.mName = name;
            descriptor.mEngineTarget = target;
            descriptor.mProcessorInstanceId = 0;
            return descriptor;
        };
        set.AddVstDescriptor(describe("Cutoff", eEngineProcessor));    // 0
        set.AddVstDescriptor(describe("Resonance", eEngineProcessor)); // 1
        set.AddVstDescriptor(describe("Drive", eEngineProcessor));     // 2
        for (uint32_t i = 3; i < kKeyboardBase; ++i)
            set.AddVstDescriptor(describe("Spare" + std::to_string(i), eEngineNone));
        for (int note = 0; note < 128; ++note)
            set.AddVstDescriptor(describe("KeyboardNote" + std::to_string(note + 1), eEngineNone));
        ParameterDescriptor wave = describe("Wave", eEngineProcessor); // internal 0
        wave.mDefaultValue = ParamValue("0123456789abcdef", 16);
        set.AddInternalDescriptor(wave);
        ParameterDescriptor table = wave; // internal 1
        table.mName = "Table";
        table.SetFlag(ParamFlags::eVariableSize, true);
        set.AddInternalDescriptor(table);
        ParameterDescriptor meter = table; // internal 2
        meter.mName = "Meter";
        meter.mCanLoseMessageFromProcessor = true;
        set.AddInternalDescriptor(meter);
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(0, std::nullopt, kEngineCutoff));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(1, std::nullopt, kEngineResonance));
        ASSERT_TRUE(set.SetDescriptorProcessorBinding(2, std::nullopt, kEngineDrive));
        ASSERT_TRUE(
            set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit | 0), std::nullopt, kEngineWave));
        ASSERT_TRUE(
            set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit | 1), std::nullopt, kEngineTable));
        ASSERT_TRUE(
            set.SetDescriptorProcessorBinding(static_cast<int32_t>(kInternalParamBit | 2), std::nullopt, kEngineMeter));

        for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
        {
            mHandlers[slot] =
                std::make_unique<ProcessorHandler>("main", static_cast<int32_t>(slot), &mFactory, nullptr);
            ASSERT_TRUE(mHandlers[slot]->InitProcessor(false));
            mHandlers[slot]->SetInstrumentId(kInstrument);
            mClient.mHandlers[slot] = mHandlers[slot].get();
        }
        mManager = std::make_unique<ProcessDataManager>(false);
        mManager->SetUp(&mClient);
        for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
        {
            mManager->RebindSlot(slot);
            // The engine has one feedback channel; its display ring takes nothing until it gets a rate.
            mManager->ResizeFeedbackStreams(slot, 1);
        }
    }
    void TearDown() override
    {
        mManager.reset();
        for (auto& handler : mHandlers)
            handler.reset();
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument);
    }

    ProcessDataManager::SQueues& Queues() { return mManager->GetQueues(); }

    // The message thread's tick, counted so the audio thread can wait for a whole tick to pass.
    void Tick()
    {
        mManager->timerCallback();
        mTicks.fetch_add(1, std::memory_order_release);
    }

    const testsupport::LogCapture mCapture{"process error\nparameters error\nmessage error\ninternal error\n"};
    hosttest::FakeEngineFactory mFactory{{"Cutoff", "Resonance", "Drive", "Wave", "Table", "Meter"}};
    std::unique_ptr<ProcessorHandler> mHandlers[ProcessDataManager::kSlotCount];
    ConcurrentClient mClient;
    std::unique_ptr<ProcessDataManager> mManager;
    std::atomic<uint64_t> mTicks{0};
};

// The value of step k of an id's ramp: distinct, increasing and inside 0..1.
float RampValue(uint32_t k, uint32_t steps)
{
    return static_cast<float>(k + 1) / static_cast<float>(steps + 1);
}

// --- Parameter input ------------------------------------------------------------------------------------------------

TEST_F(ConcurrentProcessData, UiValuesAndDataReachTheAudioThreadInOrderBlockByBlock)
{
    constexpr uint32_t kSteps = 6000;
    constexpr uint32_t kDataEvery = 8;
    const uint32_t ids[3] = {0, 1, 2};
    constexpr uint32_t kWaveId = kInternalParamBit | 0;

    std::vector<float> received[3];
    std::vector<uint32_t> receivedData;
    std::atomic<bool> audioDone{false};
    bool audioTimedOut = false;

    std::thread audio(
        [&]
        {
            const SetOnExit done(audioDone);
            SHostBlock host;
            ProcessDataWithBuffers pd;
            const uint32_t expectedData = kSteps / kDataEvery;
            auto complete = [&]
            {
                return received[0].size() >= kSteps && received[1].size() >= kSteps && received[2].size() >= kSteps &&
                       receivedData.size() >= expectedData;
            };
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!complete())
            {
                if (std::chrono::steady_clock::now() > giveUp)
                {
                    audioTimedOut = true;
                    break;
                }
                ASSERT_TRUE(mManager->SetUpQuorvelProcessData(host.mData, pd, 0, mHandlers[0].get(), true));
                for (uint32_t i = 0; i < pd.mParamCount; ++i)
                {
                    if (pd.mParams[i].mId <= kEngineDrive)
                        received[pd.mParams[i].mId].push_back(pd.mParams[i].mValue);
                }
                for (uint32_t i = 0; i < pd.mDataCount; ++i)
                {
                    uint32_t sequence = 0;
                    ASSERT_EQ(pd.mData[i].mSize, sizeof(sequence));
                    std::memcpy(&sequence, pd.mData[i].mData, sizeof(sequence));
                    receivedData.push_back(sequence);
                }
                // Consumed blocks go back to the message thread; wait for room rather than lose them.
                const uint32_t consumed = pd.mDataCount;
                if (!WaitFor([&] { return Queues().mDataToFreeQueue[0].Size() + consumed <= 4096; }))
                {
                    audioTimedOut = true;
                    break;
                }
                ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &host.mData, 0, mHandlers[0].get(), true));
            }
        });

    std::thread message(
        [&]
        {
            for (uint32_t k = 0; k < kSteps && !audioDone.load(std::memory_order_acquire); ++k)
            {
                // The user interface waits while the audio thread lags (the rings are not made to be full here).
                while ((Queues().mParamInputQueue[0].Size() + 3 > 16384 || Queues().mMessageInputQueue[0].IsFull()) &&
                       !audioDone.load(std::memory_order_acquire))
                {
                    Tick();
                    std::this_thread::yield();
                }
                for (const uint32_t id : ids)
                {
                    const float value = RampValue(k, kSteps);
                    EXPECT_TRUE(mManager->PushParamDataToProcessorFromUIThread(id, &value, sizeof(value)));
                }
                if (k % kDataEvery == 0)
                {
                    const uint32_t sequence = k / kDataEvery;
                    EXPECT_TRUE(mManager->PushParamDataToProcessorFromUIThread(kWaveId, &sequence, sizeof(sequence)));
                }
                if (k % 64 == 0)
                    Tick();
            }
            while (!audioDone.load(std::memory_order_acquire))
            {
                Tick();
                std::this_thread::yield();
            }
            Tick(); // releases the last consumed blocks
        });

    audio.join();
    message.join();

    ASSERT_FALSE(audioTimedOut);
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(received[i].size(), kSteps) << "id " << i;
        for (uint32_t k = 0; k < kSteps; ++k)
            ASSERT_EQ(received[i][k], RampValue(k, kSteps)) << "id " << i << " step " << k;
    }
    ASSERT_EQ(receivedData.size(), kSteps / kDataEvery);
    for (uint32_t s = 0; s < receivedData.size(); ++s)
        ASSERT_EQ(receivedData[s], s);
    EXPECT_TRUE(Queues().mDataToFreeQueue[0].IsEmpty());
    EXPECT_EQ(mManager->TakeDroppedCount(0), 0u);
    EXPECT_EQ(mCapture.CountContaining("Push failed"), 0u);
}

// --- MIDI input -----------------------------------------------------------------------------------------------------

TEST_F(ConcurrentProcessData, KeyboardNotesFromTheUiReachEverySlotInOrder)
{
    constexpr uint32_t kRounds = 12;
    // Round r: every note on with its own velocity, then every note off.
    std::vector<MidiPacket> expected;
    for (uint32_t r = 0; r < kRounds; ++r)
    {
        for (uint8_t note = 0; note < 128; ++note)
            expected.push_back(MakeMidiPacket(0x90, note, static_cast<uint8_t>(1 + (r * 7 + note) % 126)));
        for (uint8_t note = 0; note < 128; ++note)
            expected.push_back(MakeMidiPacket(0x80, note, 0));
    }

    std::vector<MidiPacket> received[ProcessDataManager::kSlotCount];
    std::atomic<bool> audioDone{false};

    std::thread audio(
        [&]
        {
            const SetOnExit done(audioDone);
            SHostBlock host;
            std::unique_ptr<ProcessDataWithBuffers> pd[ProcessDataManager::kSlotCount];
            for (auto& record : pd)
                record = std::make_unique<ProcessDataWithBuffers>();
            auto complete = [&]
            {
                for (const auto& list : received)
                {
                    if (list.size() < expected.size())
                        return false;
                }
                return true;
            };
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!complete() && std::chrono::steady_clock::now() < giveUp)
            {
                // One host block runs every slot, one after the other, on this thread.
                for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
                {
                    ProcessDataWithBuffers& record = *pd[slot];
                    uint32_t state = 0;
                    mManager->SetUpQuorvelProcessData(host.mData, record, slot, mHandlers[slot].get(), true);
                    mManager->SetUpMidi(host.mData, record, slot, mHandlers[slot].get(), &state);
                    for (uint32_t i = 0; i < record.mMidiInCount; ++i)
                        received[slot].push_back(record.mMidiIn[i]);
                    mManager->TearDownQuorvelProcessData(record, &host.mData, slot, mHandlers[slot].get(), true);
                }
            }
        });

    std::thread message(
        [&]
        {
            for (const MidiPacket& packet : expected)
            {
                // Slot 0's keyboard plays every slot: wait while any slot's ring is nearly full.
                auto roomEverywhere = [&]
                {
                    for (const auto& ring : Queues().mUiMidiQueue)
                    {
                        if (ring.IsFull())
                            return false;
                    }
                    return true;
                };
                while (!roomEverywhere() && !audioDone.load(std::memory_order_acquire))
                {
                    Tick();
                    std::this_thread::yield();
                }
                const float value = packet.mMessage[0] == 0x90 ? (packet.mMessage[2] + 0.5f) / 127.0f : 0.0f;
                EXPECT_TRUE(
                    mManager->PushParamDataToProcessorFromUIThread(kKeyboardBase + packet.mMessage[1], &value, 4));
            }
            while (!audioDone.load(std::memory_order_acquire))
            {
                Tick();
                std::this_thread::yield();
            }
            Tick();
        });

    audio.join();
    message.join();

    for (uint32_t slot = 0; slot < ProcessDataManager::kSlotCount; ++slot)
    {
        ASSERT_EQ(received[slot].size(), expected.size()) << "slot " << slot;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(std::memcmp(received[slot][i].mMessage, expected[i].mMessage, 3), 0)
                << "slot " << slot << " event " << i;
            ASSERT_EQ(received[slot][i].mSize, kMidiMessageSize);
        }
        EXPECT_EQ(mManager->GetHeldNoteCount(slot), 0u);
    }
}

// --- Engine output to the message thread ----------------------------------------------------------------------------

// Bytes of data packet s: its sequence number, then a pattern made from it.
std::vector<uint8_t> PacketBytes(uint32_t s, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(s * 31 + i * 7);
    std::memcpy(bytes.data(), &s, std::min(size, sizeof(s)));
    return bytes;
}

bool PacketIntact(const ParamValue& value, uint32_t& sequence)
{
    const size_t size = value.GetSize();
    if (size < sizeof(sequence))
        return false;
    std::memcpy(&sequence, value.GetBytes(), sizeof(sequence));
    const std::vector<uint8_t> expected = PacketBytes(sequence, size);
    return std::memcmp(value.GetBytes(), expected.data(), size) == 0;
}

TEST_F(ConcurrentProcessData, EngineValuesDataAndFeedbackReachTheMessageThread)
{
    constexpr uint32_t kBlocks = 1500;
    constexpr uint32_t kValuesPerBlock = 6; // alternating Cutoff and Resonance
    const size_t kSizes[] = {4, 16, 17, 1000, 8192, 9000};
    constexpr uint32_t kTableId = kInternalParamBit | 1;

    mManager->ResizeFeedbackStreams(0, 1);
    mManager->GetFeedbackStreams(0)[0]->SetRate(48000.0f);
    FeedbackStream& display = *mManager->GetFeedbackStreams(0)[0];

    std::atomic<bool> audioDone{false};
    bool audioTimedOut = false;
    uint32_t packetsSent = 0;
    uint32_t samplesSent = 0;

    std::thread audio(
        [&]
        {
            const SetOnExit done(audioDone);
            SHostBlock host;
            ProcessDataWithBuffers pd;
            std::vector<std::vector<uint8_t>> bytes;
            std::vector<DataChange> packets;
            uint32_t value = 0;
            for (uint32_t block = 0; block < kBlocks; ++block)
            {
                mManager->SetUpQuorvelProcessData(host.mData, pd, 0, mHandlers[0].get(), true);
                // What the engine produced in this block.
                for (uint32_t i = 0; i < kValuesPerBlock; ++i, ++value)
                    pd.mOutParams[i] =
                        ParamChange{value % 2 == 0 ? kEngineCutoff : kEngineResonance, static_cast<int32_t>(i),
                                    RampValue(value, kBlocks * kValuesPerBlock)};
                pd.mOutParamCount = kValuesPerBlock;
                bytes.clear();
                packets.clear();
                for (uint32_t i = 0; i < block % 3; ++i)
                {
                    bytes.push_back(PacketBytes(packetsSent, kSizes[packetsSent % std::size(kSizes)]));
                    ++packetsSent;
                }
                for (const auto& b : bytes)
                    packets.push_back(DataChange{kEngineTable, 0, b.size(), b.data()});
                pd.mOutData = packets.data();
                pd.mOutDataCount = static_cast<uint32_t>(packets.size());
                ASSERT_NE(pd.mFeedback, nullptr);
                ASSERT_EQ(pd.mFeedbackCount, 1u);
                for (uint32_t i = 0; i < pd.mNumFrames; ++i)
                    pd.mFeedback[0][i] = static_cast<float>(samplesSent + i);
                // Nothing may be lost here: wait until the message thread made room.
                const bool room = WaitFor(
                    [&]
                    {
                        return Queues().mMessageOutputQueue[0].Size() + packets.size() <= 512 &&
                               Queues().mParamOutputQueue[0].Size() + kValuesPerBlock <= 4096 &&
                               display.Size() + pd.mNumFrames <= display.GetCapacity();
                    });
                if (!room)
                {
                    audioTimedOut = true;
                    break;
                }
                samplesSent += pd.mNumFrames;
                ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &host.mData, 0, mHandlers[0].get(), true));
            }
        });

    std::vector<float> samples;
    std::thread message(
        [&]
        {
            auto drainDisplay = [&]
            {
                float sample = 0.0f;
                while (display.Pop(sample))
                    samples.push_back(sample);
            };
            while (!audioDone.load(std::memory_order_acquire))
            {
                Tick();
                drainDisplay();
                std::this_thread::yield();
            }
            while (!Queues().mMessageOutputQueue[0].IsEmpty() || !Queues().mParamOutputQueue[0].IsEmpty())
                Tick();
            drainDisplay();
        });

    audio.join();
    message.join();
    ASSERT_FALSE(audioTimedOut);

    std::vector<float> values[2];
    std::vector<uint32_t> sequences;
    for (const auto& m : mClient.mMessages)
    {
        if (m.mId == 0 || m.mId == 1)
        {
            values[m.mId].push_back(m.mValue.GetFloat());
        }
        else
        {
            ASSERT_EQ(m.mId, kTableId);
            uint32_t sequence = 0;
            ASSERT_TRUE(PacketIntact(m.mValue, sequence)) << "packet " << sequences.size();
            EXPECT_EQ(m.mValue.GetType(), m.mValue.GetSize() <= 16 ? ParamValue::eInlineData : ParamValue::eHeapData);
            sequences.push_back(sequence);
        }
    }
    constexpr uint32_t kTotal = kBlocks * kValuesPerBlock;
    for (uint32_t id = 0; id < 2; ++id)
    {
        ASSERT_EQ(values[id].size(), kTotal / 2);
        for (uint32_t k = 0; k < kTotal / 2; ++k)
            ASSERT_EQ(values[id][k], RampValue(2 * k + id, kTotal)) << "id " << id << " value " << k;
    }
    ASSERT_EQ(sequences.size(), packetsSent);
    for (uint32_t s = 0; s < packetsSent; ++s)
        ASSERT_EQ(sequences[s], s);
    ASSERT_EQ(samples.size(), samplesSent);
    for (uint32_t i = 0; i < samplesSent; ++i)
        ASSERT_EQ(samples[i], static_cast<float>(i));
    EXPECT_EQ(mManager->TakeDroppedCount(0), 0u);
}

// --- The rings at capacity ------------------------------------------------------------------------------------------

// An entry whose three words must always agree: a torn copy shows.
struct SCheckedEntry
{
    uint32_t mSequence = 0;
    uint32_t mHash = 0;
    uint64_t mInverse = 0;

    static SCheckedEntry Make(uint32_t s) { return {s, s * 2654435761u, ~static_cast<uint64_t>(s)}; }
    bool IsIntact() const { return mHash == mSequence * 2654435761u && mInverse == ~static_cast<uint64_t>(mSequence); }
};

TEST(ConcurrentSpscRing, SmallRingHammeredFromBothSidesKeepsOrderAndCountsEveryRefusal)
{
    constexpr uint32_t kPushes = 200000;
    auto ring = std::make_unique<SpscRing<SCheckedEntry, 7>>();
    std::vector<uint32_t> accepted;
    accepted.reserve(kPushes);
    std::vector<SCheckedEntry> popped;
    popped.reserve(kPushes);
    std::atomic<bool> producerDone{false};
    std::atomic<bool> consumerRunning{false};

    // The producer starts once the consumer runs and gives way after a refusal, so both sides really overlap
    // (without it a fast producer may finish before the consumer is scheduled at all).
    std::thread producer(
        [&]
        {
            while (!consumerRunning.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (uint32_t s = 0; s < kPushes; ++s)
            {
                if (ring->Push(SCheckedEntry::Make(s)))
                    accepted.push_back(s);
                else
                    std::this_thread::yield();
            }
            producerDone.store(true, std::memory_order_release);
        });
    std::thread consumer(
        [&]
        {
            SCheckedEntry entry;
            consumerRunning.store(true, std::memory_order_release);
            for (;;)
            {
                const bool done = producerDone.load(std::memory_order_acquire);
                while (ring->Pop(entry))
                    popped.push_back(entry);
                if (done)
                    break;
                std::this_thread::yield();
            }
        });
    producer.join();
    consumer.join();

    ASSERT_EQ(popped.size(), accepted.size());
    for (size_t i = 0; i < popped.size(); ++i)
    {
        ASSERT_TRUE(popped[i].IsIntact()) << i;
        ASSERT_EQ(popped[i].mSequence, accepted[i]) << i;
    }
    EXPECT_EQ(ring->TakeDropped(), kPushes - accepted.size());
    EXPECT_GT(accepted.size(), 7u);
    EXPECT_TRUE(ring->IsEmpty());
}

// Sums the counts of the timer's "Slot <slot>: <n> entries dropped" lines.
uint64_t LoggedDrops(const testsupport::LogCapture& capture, uint32_t slot)
{
    const std::string prefix = "Slot " + std::to_string(slot) + ": ";
    uint64_t total = 0;
    for (const std::string& text : capture.Lines())
    {
        const size_t at = text.find(prefix);
        if (at == std::string::npos || text.find(" entries dropped", at) == std::string::npos)
            continue;
        total += std::stoull(text.substr(at + prefix.size()));
    }
    return total;
}

TEST_F(ConcurrentProcessData, EngineDataAtCapacityIsCountedAndWhatArrivesIsIntact)
{
    // The engine floods the message queue and the arena without waiting: a packet is either delivered intact and in
    // order, or counted as dropped. Packets of the "Meter" may be lost when the arena is full; the "Table"'s go to the
    // heap instead.
    constexpr uint32_t kBlocks = 150;
    constexpr uint32_t kPacketsPerBlock = 200;
    constexpr uint32_t kTableId = kInternalParamBit | 1;
    constexpr uint32_t kMeterId = kInternalParamBit | 2;

    std::atomic<bool> audioDone{false};
    std::thread audio(
        [&]
        {
            const SetOnExit done(audioDone);
            SHostBlock host;
            ProcessDataWithBuffers pd;
            std::vector<std::vector<uint8_t>> bytes(kPacketsPerBlock);
            std::vector<DataChange> packets(kPacketsPerBlock);
            uint32_t sequence = 0;
            for (uint32_t block = 0; block < kBlocks; ++block)
            {
                mManager->SetUpQuorvelProcessData(host.mData, pd, 0, mHandlers[0].get(), true);
                for (uint32_t i = 0; i < kPacketsPerBlock; ++i, ++sequence)
                {
                    bytes[i] = PacketBytes(sequence, 500 + (sequence % 5) * 200);
                    packets[i] = DataChange{sequence % 2 == 0 ? kEngineTable : kEngineMeter, 0, bytes[i].size(),
                                            bytes[i].data()};
                }
                pd.mOutData = packets.data();
                pd.mOutDataCount = kPacketsPerBlock;
                ASSERT_TRUE(mManager->TearDownQuorvelProcessData(pd, &host.mData, 0, mHandlers[0].get(), true));
            }
        });
    std::thread message(
        [&]
        {
            while (!audioDone.load(std::memory_order_acquire))
            {
                Tick();
                std::this_thread::yield();
            }
            while (!Queues().mMessageOutputQueue[0].IsEmpty())
                Tick();
            Tick();
        });
    audio.join();
    message.join();

    uint32_t previous = 0;
    bool first = true;
    for (const auto& m : mClient.mMessages)
    {
        ASSERT_TRUE(m.mId == kTableId || m.mId == kMeterId) << m.mId;
        uint32_t sequence = 0;
        ASSERT_TRUE(PacketIntact(m.mValue, sequence));
        EXPECT_EQ(m.mId, sequence % 2 == 0 ? kTableId : kMeterId);
        if (!first)
        {
            ASSERT_GT(sequence, previous); // in order, none twice
        }
        previous = sequence;
        first = false;
    }
    const uint64_t dropped = LoggedDrops(mCapture, 0) + mManager->TakeDroppedCount(0);
    EXPECT_GT(dropped, 0u); // the flood did overflow
    EXPECT_EQ(mClient.mMessages.size() + dropped, uint64_t{kBlocks} * kPacketsPerBlock);
}

TEST_F(ConcurrentProcessData, ParameterOutputAtCapacityDropsUntilTheNextTickThenResumes)
{
    // The message thread holds its ticks while the engine overflows the queue (4096 places), so what is dropped is
    // known; then it resumes and a later block gets through whole.
    constexpr uint32_t kValuesPerBlock = 3000;
    constexpr uint32_t kSteps = 1u << 16;
    std::atomic<bool> hold{true};
    std::atomic<bool> holding{false};
    std::atomic<bool> audioDone{false};
    bool audioTimedOut = false;

    std::thread audio(
        [&]
        {
            const SetOnExit done(audioDone);
            SHostBlock host;
            ProcessDataWithBuffers pd;
            uint32_t value = 0;
            auto block = [&](uint32_t count, bool last)
            {
                mManager->SetUpQuorvelProcessData(host.mData, pd, 0, mHandlers[0].get(), true);
                for (uint32_t i = 0; i < count; ++i, ++value)
                    pd.mOutParams[i] = ParamChange{kEngineDrive, 0, last ? 0.0f : RampValue(value, kSteps)};
                pd.mOutParamCount = count;
                return mManager->TearDownQuorvelProcessData(pd, &host.mData, 0, mHandlers[0].get(), true);
            };
            audioTimedOut = !WaitFor([&] { return holding.load(std::memory_order_acquire); });
            ASSERT_FALSE(audioTimedOut);
            ASSERT_TRUE(block(kValuesPerBlock, false));
            ASSERT_TRUE(block(kValuesPerBlock, false)); // fills the queue: 1096 of these fit
            ASSERT_TRUE(block(kValuesPerBlock, false)); // all dropped until the timer has run
            hold.store(false, std::memory_order_release);
            // Once the queue is empty and a whole tick has passed since, values get through again.
            uint64_t ticks = 0;
            audioTimedOut = !WaitFor(
                [&]
                {
                    ticks = mTicks.load(std::memory_order_acquire);
                    return Queues().mParamOutputQueue[0].IsEmpty();
                });
            audioTimedOut =
                audioTimedOut || !WaitFor([&] { return mTicks.load(std::memory_order_acquire) > ticks + 1; });
            ASSERT_TRUE(block(10, true));
        });
    std::thread message(
        [&]
        {
            while (hold.load(std::memory_order_acquire))
            {
                holding.store(true, std::memory_order_release);
                std::this_thread::yield();
            }
            while (!audioDone.load(std::memory_order_acquire))
            {
                Tick();
                std::this_thread::yield();
            }
            while (!Queues().mParamOutputQueue[0].IsEmpty())
                Tick();
        });
    audio.join();
    message.join();

    ASSERT_FALSE(audioTimedOut);
    EXPECT_GE(mCapture.CountContaining("No more space available in the parameter output queue"), 1u);
    ASSERT_EQ(mClient.mMessages.size(), 4096u + 10u);
    for (uint32_t i = 0; i < 4096; ++i)
    {
        ASSERT_EQ(mClient.mMessages[i].mId, 2u);
        ASSERT_EQ(mClient.mMessages[i].mValue.GetFloat(), RampValue(i, kSteps)) << i; // in order, none twice
    }
    for (uint32_t i = 4096; i < mClient.mMessages.size(); ++i)
        EXPECT_EQ(mClient.mMessages[i].mValue.GetFloat(), 0.0f);
}

} // namespace
