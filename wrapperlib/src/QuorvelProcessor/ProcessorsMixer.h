#pragma once

#include "wrapperlib/src/QuorvelProcessor/ProcessDataManager.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorsManager.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Quorvel::WrapperLib
{

// The running engine switch of the slots, owned by the controller and advanced by the mixer.
struct SlotSwitchState
{
    int32_t transitionKind = 0;
    // 0 normal; 1 new engine installed while the outgoing one still sounds alone; 2 both render, the outgoing fades.
    int32_t slotState[3] = {0, 0, 0};
    uint8_t slotSwitched[3] = {0, 0, 0};
    uint8_t firstSlotFaded = 0;
    float rampGain[3] = {0.0f, 0.0f, 0.0f};
    // 0 no ramp, 1 ramp with rampStepA, 2 ramp with rampStepB.
    int32_t rampState[3] = {0, 0, 0};
    float rampStepA = 200.0f / 44100.0f;
    float rampStepB = 0.5f / 44100.0f;
    uint8_t runSlotBOnWorker = 0;
    uint8_t advanceStates = 0;
    uint8_t waitForAsyncLoad = 0;
    uint8_t slotServiced[3] = {0, 0, 0};
    uint8_t slotLoading[3] = {0, 0, 0};
    uint64_t heldNotes[2] = {0, 0};
    int32_t heldNoteCount = 0;
    int32_t startRampRequest = 0;
    int32_t offlineRefreshMode = 0;
};

// Runs the slot processors once per host block: takes the slots' lock words without waiting, fills and runs each
// engine, fades out an outgoing engine, mixes side slots into the main slot and publishes a smoothed load value. One
// side slot can render on the real-time worker thread "Slot B".
class ProcessorsMixer
{
public:
    static constexpr uint32_t kMaxFrames = 4096;
    static constexpr uint32_t kEntryCount = 4;

    ProcessorsMixer(ProcessorsManager& manager, ProcessDataManager& dataManager);
    ~ProcessorsMixer();
    ProcessorsMixer(const ProcessorsMixer&) = delete;
    ProcessorsMixer& operator=(const ProcessorsMixer&) = delete;

    void SetPerformanceManager(Performance::IPerformanceManager* manager) { mPerformanceManager = manager; }
    void SetLoadParamId(int32_t id) { mLoadParamId = id; }
    void SetSampleRate(std::optional<uint32_t> blockSize, float sampleRate);
    void SetActive(bool active);
    bool IsActive() const { return mActive; }
    bool HasWorkerThread() const { return mWorker.joinable(); }

    // One host block. False when the block is refused or no engine ran.
    bool Process(Steinberg::Vst::ProcessData& data, SlotSwitchState& state);
    // A block without frames: its parameter changes go to every slot's current engine.
    void ProcessParamsOnly(Steinberg::Vst::ProcessData& data);

    float GetSmoothedLoad() const { return mSmoothedLoad; }
    float GetPublishedLoad() const { return mPublishedLoad; }
    int32_t GetFeedbackPeriod() const { return mFeedbackPeriod; }

    // Multiplies `frames` samples by min(max(gain - i * step, 0), 1); gain <= 0 clears them.
    static void ApplyFadeRamp(float* samples, uint32_t frames, float gain, float step);
    // target[i] += source[i].
    static void AddInto(float* target, const float* source, uint32_t frames);

private:
    struct MixerEntry
    {
        uint32_t slot = 0;
        uint8_t outgoing = 0;
        std::atomic<uint32_t> waitFlag{1};
        std::condition_variable condition;
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        std::atomic<bool> spin{false};
        bool enabled = false;
        std::unique_ptr<ProcessDataWithBuffers> data = std::make_unique<ProcessDataWithBuffers>();
        ProcessorHandler* handler = nullptr;
        int64_t nanosPerSample = 0;
        float workerLoad = 0.0f;
        float* outputs[2] = {nullptr, nullptr};
        float* inputs[4] = {nullptr, nullptr, nullptr, nullptr};
        float* sideChain[2] = {nullptr, nullptr};
        uint32_t progress = 0;
    };

    bool ProcessLocked(Steinberg::Vst::ProcessData& data, SlotSwitchState& state, uint32_t frames);
    bool AcquireEntry(uint32_t index, uint32_t slot, bool outgoing, SlotSwitchState& state);
    void ReleaseEntryLock(MixerEntry& entry);
    uint32_t SetUpSlotProcessData(Steinberg::Vst::ProcessData& data, uint32_t index, uint32_t slotCount,
                                  SlotSwitchState& state);
    void SetUpSlotMidi(Steinberg::Vst::ProcessData& data, uint32_t index, SlotSwitchState& state, uint32_t& progress);
    void RunEntry(MixerEntry& entry);
    void ProcessSlotOutput(Steinberg::Vst::ProcessData& data, uint32_t index, SlotSwitchState& state);
    void ServiceIdleSlot(Steinberg::Vst::ProcessData& data, uint32_t slot, SlotSwitchState& state);
    int32_t ForwardSlotParameters(Steinberg::Vst::ProcessData& data, uint32_t slot, ProcessorHandler& handler);
    bool AllSlotsServiced(const SlotSwitchState& state) const;
    void StartRamp(SlotSwitchState& state, uint32_t slot);
    float* Pair(uint32_t pair, uint32_t channel) { return mBuffers[pair * 2 + channel].data(); }
    void SlotThreadMain(uint32_t index);

    ProcessDataWithBuffers mScratch;
    ProcessDataManager& mDataManager;
    ProcessorsManager& mManager;
    // Pairs P0, P1, P2 and the silent pair Z.
    std::array<std::vector<float>, 8> mBuffers;
    float mSmoothedLoad = 0.0f;
    uint32_t mAccumulatedFrames = 0;
    float mWorkerLoadMax = 0.0f;
    Performance::IPerformanceManager* mPerformanceManager = nullptr;
    float mSampleRate = 44100.0f;
    int32_t mLoadParamId = -1;
    int32_t mFeedbackPeriod = 1320;
    int32_t mFeedbackCounter = 0;
    bool mFeedbackDue[3] = {false, false, false};
    bool mActive = false;
    float mPublishedLoad = 0.0f;
    std::atomic<bool> mStopWorker{false};
    std::thread mWorker;
    std::array<MixerEntry, kEntryCount> mEntries;
};

} // namespace Quorvel::WrapperLib
