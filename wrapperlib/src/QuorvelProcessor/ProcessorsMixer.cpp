#include "wrapperlib/src/QuorvelProcessor/ProcessorsMixer.h"

#include "basictools/Log.h"

#include <juce_core/juce_core.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARO_CPU_PAUSE() _mm_pause()
#else
#define TESSARO_CPU_PAUSE() std::this_thread::yield()
#endif

using Steinberg::Vst::ProcessContext;
using Steinberg::Vst::ProcessData;

namespace Quorvel::WrapperLib
{

namespace
{
constexpr uint32_t kPairP0 = 0;
constexpr uint32_t kPairP1 = 1;
constexpr uint32_t kPairP2 = 2;
constexpr uint32_t kPairZ = 3;
constexpr uint32_t kWorkerEntry = 2;

int64_t NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsNoteOff(const Processor::MidiPacket& packet)
{
    const uint8_t kind = packet.mMessage[0] & 0xF0;
    return kind == 0x80 || (kind == 0x90 && packet.mMessage[2] == 0);
}
} // namespace

ProcessorsMixer::ProcessorsMixer(ProcessorsManager& manager, ProcessDataManager& dataManager)
    : mDataManager(dataManager), mManager(manager)
{
    for (auto& buffer : mBuffers)
    {
        buffer.assign(kMaxFrames, 0.0f);
    }
}

ProcessorsMixer::~ProcessorsMixer()
{
    SetActive(false);
}

void ProcessorsMixer::SetSampleRate(std::optional<uint32_t> blockSize, float sampleRate)
{
    QLOG_NOTICE("init", "ProcessorsMixer : set sample rate to ", sampleRate);
    mSampleRate = sampleRate;
    mManager.SetUpProcessing(sampleRate, blockSize);
    mFeedbackPeriod = static_cast<int32_t>(sampleRate * 0.03f);
    mFeedbackCounter = 0;
}

void ProcessorsMixer::SetActive(bool active)
{
    const uint32_t slotCount = mManager.GetSlotCount();
    if (active)
    {
        if (slotCount >= 2 && !mActive)
        {
            mStopWorker.store(false);
            MixerEntry& entry = mEntries[kWorkerEntry];
            entry.waitFlag.store(0);
            entry.condition.notify_one();
            try
            {
                mWorker = std::thread(&ProcessorsMixer::SlotThreadMain, this, kWorkerEntry);
            }
            catch (const std::system_error& error)
            {
                throw std::system_error(error.code(), "thread constructor failed");
            }
            while (entry.waitFlag.load() != 1)
            {
                TESSARO_CPU_PAUSE();
            }
        }
        mActive = true;
        return;
    }
    if (!mActive)
    {
        return;
    }
    MixerEntry& main = mEntries[0];
    if (main.enabled && slotCount > 0)
    {
        uint32_t held = 1;
        mManager.CurrentLock(0).compare_exchange_strong(held, 0);
    }
    main.enabled = false;
    main.data->mNumFrames = 0;
    if (slotCount >= 2)
    {
        mStopWorker.store(true);
        if (mWorker.joinable())
        {
            MixerEntry& entry = mEntries[kWorkerEntry];
            {
                const std::lock_guard lock(*entry.mutex);
                entry.waitFlag.store(0);
            }
            entry.condition.notify_one();
            mWorker.join();
        }
        for (uint32_t slot = 1; slot < std::min<uint32_t>(slotCount, ProcessorsManager::kMaxSlots); ++slot)
        {
            uint32_t held = 1;
            mManager.CurrentLock(slot).compare_exchange_strong(held, 0);
        }
        for (uint32_t slot = 0; slot < std::min<uint32_t>(slotCount, ProcessorsManager::kMaxSlots); ++slot)
        {
            uint32_t held = 1;
            mManager.OutgoingLock(slot).compare_exchange_strong(held, 0);
        }
        for (MixerEntry& entry : mEntries)
        {
            entry.enabled = false;
        }
    }
    mActive = false;
}

// --- Helpers --------------------------------------------------------------------------------------------------------

void ProcessorsMixer::ApplyFadeRamp(float* samples, uint32_t frames, float gain, float step)
{
    if (gain <= 0.0f)
    {
        std::fill(samples, samples + frames, 0.0f);
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float g = std::clamp(gain - static_cast<float>(i) * step, 0.0f, 1.0f);
        samples[i] *= g;
    }
}

void ProcessorsMixer::AddInto(float* target, const float* source, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i)
    {
        target[i] += source[i];
    }
}

bool ProcessorsMixer::AllSlotsServiced(const SlotSwitchState& state) const
{
    const uint32_t n = std::min<uint32_t>(mManager.GetSlotCount(), 3);
    for (uint32_t s = 0; s < n; ++s)
    {
        if (state.slotServiced[s] == 0)
        {
            return false;
        }
    }
    return n > 0 ? mManager.GetCurrentSlots()[0].handler != nullptr : false;
}

void ProcessorsMixer::StartRamp(SlotSwitchState& state, uint32_t slot)
{
    state.startRampRequest = 0;
    if (state.rampState[slot] == 2)
    {
        state.rampState[slot] = 1;
    }
    else if (state.rampState[slot] == 0)
    {
        state.rampState[slot] = 1;
        state.rampGain[slot] = 1.0f;
    }
}

// --- Locks ----------------------------------------------------------------------------------------------------------

bool ProcessorsMixer::AcquireEntry(uint32_t index, uint32_t slot, bool outgoing, SlotSwitchState& state)
{
    MixerEntry& entry = mEntries[index];
    entry.slot = slot;
    entry.outgoing = outgoing ? 1 : 0;
    entry.enabled = false;
    entry.handler = nullptr;
    if (slot >= mManager.GetSlotCount())
    {
        QLOG_ERROR("process", "invalid processor slot id");
        if (slot < 3)
        {
            state.slotServiced[slot] = 1;
        }
        return false;
    }
    auto& word = outgoing ? mManager.OutgoingLock(slot) : mManager.CurrentLock(slot);
    auto& requested = outgoing ? mManager.OutgoingRequested(slot) : mManager.CurrentRequested(slot);
    const bool taken = ProcessorsManager::TryAcquireAsAudioThread(word, requested);
    if (!outgoing)
    {
        state.slotServiced[slot] = taken ? 1 : 0;
    }
    if (!taken)
    {
        return false;
    }
    auto& table = outgoing ? mManager.GetOutgoingSlots() : mManager.GetCurrentSlots();
    ProcessorHandler* handler = table[slot].handler.get();
    if (handler == nullptr || !handler->IsInitialized())
    {
        word.store(0);
        return false;
    }
    if (!outgoing)
    {
        state.slotLoading[slot] = handler->TrackAsyncLoad() ? 1 : 0;
    }
    entry.handler = handler;
    entry.enabled = true;
    return true;
}

void ProcessorsMixer::ReleaseEntryLock(MixerEntry& entry)
{
    if (entry.slot >= mManager.GetSlotCount())
    {
        return;
    }
    auto& word = entry.outgoing != 0 ? mManager.OutgoingLock(entry.slot) : mManager.CurrentLock(entry.slot);
    if (entry.enabled)
    {
        uint32_t held = 1;
        word.compare_exchange_strong(held, 0);
    }
}

// --- Entry steps ----------------------------------------------------------------------------------------------------

uint32_t ProcessorsMixer::SetUpSlotProcessData(ProcessData& data, uint32_t index, uint32_t slotCount,
                                               SlotSwitchState& state)
{
    MixerEntry& entry = mEntries[index];
    ProcessDataWithBuffers& pd = *entry.data;
    const Processor::Info_V6& info = *entry.handler->GetInfo();
    const uint32_t version = info.mVersion;
    const auto frames = static_cast<uint32_t>(std::max(data.numSamples, 0));
    const uint32_t slot = entry.slot;

    entry.outputs[0] = entry.outputs[1] = nullptr;
    pd.mOutputs = entry.outputs;
    pd.mNumOutputs = 2;
    pd.mInputs = entry.inputs;
    pd.mNumInputs = info.mInputNumber;
    pd.mSideChain = version >= 4 ? entry.sideChain : nullptr;
    pd.mSideChainCount = version >= 4 ? info.mSideChainNumber : 0;
    pd.mMidiOutPortCount = version >= 5 && pd.mMidiOutPorts != nullptr ? info.mMidiOutputPortNumber : 0;
    pd.mNumFrames = frames;
    pd.mFeedback = entry.handler->GetFeedbackTable();
    pd.mFeedbackCount = pd.mFeedback != nullptr ? info.mFeedbackStreamNumber : 0;

    if (const ProcessContext* context = data.processContext)
    {
        const auto rate = static_cast<float>(context->sampleRate);
        const bool tempoValid = (context->state & ProcessContext::kTempoValid) != 0;
        const bool musicValid = (context->state & ProcessContext::kProjectTimeMusicValid) != 0;
        const auto tempo = tempoValid ? static_cast<float>(context->tempo) : 120.0f;
        const uint8_t playing = (context->state & ProcessContext::kPlaying) != 0 ? 1 : 0;
        pd.mSampleRate = pd.mSampleRateV3 = rate;
        pd.mTempo = pd.mTempoV3 = tempo;
        pd.mIsPlaying = pd.mIsPlayingV3 = playing;
        if (version >= 3)
        {
            if (playing != 0 && (!tempoValid || !musicValid) && rate > 0.0f)
            {
                pd.mPpqPosition = static_cast<float>(static_cast<double>(context->projectTimeSamples) * tempo /
                                                     (60.0 * static_cast<double>(rate)));
            }
            else
            {
                pd.mPpqPosition = static_cast<float>(context->projectTimeMusic);
            }
            pd.mBlockPosition = pd.mPpqPosition;
        }
    }
    pd.mIsOffline = data.processMode == Steinberg::Vst::kOffline ? 1 : 0;

    uint32_t progress = 0;
    if (entry.outgoing != 0 && state.transitionKind != 0)
    {
        const bool armed = state.slotState[slot] == 1;
        const bool ready = AllSlotsServiced(state);
        if (armed && !ready)
        {
            progress = 0;
        }
        else if (state.transitionKind == 1)
        {
            progress = !ready ? 0 : (state.rampState[0] != 0 || state.rampState[slot] != 0) ? 2 : 1;
        }
        else
        {
            progress = armed ? 1 : 3;
        }
    }

    if (entry.outgoing != 0 && state.slotState[slot] == 2)
    {
        pd.mParamCount = 0;
        pd.mDataCount = 0;
        pd.mMidiInCount = 0;
        mDataManager.SetUpAudio(data, pd, entry.handler);
        if (info.mMidiOutputPortNumber > kMaxMidiOutPorts)
        {
            QLOG_ERROR("midi", "The engine requires ", info.mMidiOutputPortNumber,
                       " slot midi outputs, but ProcessDataWithBuffers supports a maximum of ", kMaxMidiOutPorts);
        }
        if (pd.mMidiOutPorts != nullptr)
        {
            for (uint32_t port = 0; port < std::min(pd.mMidiOutPortCount, kMaxMidiOutPorts); ++port)
            {
                if (pd.mMidiOutPorts[port] != nullptr)
                {
                    pd.mMidiOutPorts[port]->mCount = 0;
                }
            }
        }
    }
    else
    {
        mDataManager.SetUpQuorvelProcessData(data, pd, slot, entry.handler, true);
    }
    pd.mNumFrames = frames;

    // Where the entry renders: side slots into their pairs, the main slot into the host outputs (its outgoing engine
    // into P2 while both main engines sound).
    uint32_t pair = kPairZ;
    if (index == 1)
    {
        pair = kPairP0;
    }
    else if (index == 2)
    {
        pair = kPairP1;
    }
    else if (index == 3 && state.slotState[0] == 2)
    {
        pair = kPairP2;
    }
    if (pair != kPairZ)
    {
        entry.outputs[0] = Pair(pair, 0);
        entry.outputs[1] = Pair(pair, 1);
        pd.mOutputs = entry.outputs;
        pd.mNumOutputs = 2;
    }

    if ((index == 0 || index == 3) && slotCount >= 2)
    {
        uint32_t pairs[2] = {kPairP0, kPairP1};
        if (state.transitionKind != 0)
        {
            const int32_t main = state.slotState[0];
            const int32_t s1 = state.slotState[1];
            const int32_t s2 = slotCount > 2 ? state.slotState[2] : 0;
            const bool current = index == 0;
            if (main == 2)
            {
                if (s1 == 2)
                {
                    pairs[0] = current ? kPairP1 : kPairP0;
                    pairs[1] = kPairZ;
                }
                else if (s2 == 2)
                {
                    pairs[0] = kPairZ;
                    pairs[1] = current ? kPairP0 : kPairP1;
                }
                else if (s1 == 1)
                {
                    pairs[0] = current ? kPairZ : kPairP0;
                    pairs[1] = current ? kPairP1 : kPairZ;
                }
                else
                {
                    pairs[0] = current ? kPairP0 : kPairZ;
                    pairs[1] = current ? kPairZ : kPairP1;
                }
            }
            else if (s1 == 2)
            {
                pairs[0] = kPairP0;
                pairs[1] = kPairZ;
            }
            else if (s2 == 2)
            {
                pairs[0] = kPairZ;
                pairs[1] = kPairP1;
            }
        }
        const uint32_t inputPairs = std::min<uint32_t>(slotCount - 1, 2);
        for (uint32_t k = 0; k < inputPairs; ++k)
        {
            entry.inputs[2 * k] = Pair(pairs[k], 0);
            entry.inputs[2 * k + 1] = Pair(pairs[k], 1);
        }
        pd.mInputs = entry.inputs;
        pd.mNumInputs = 2 * inputPairs;
    }
    return progress;
}

void ProcessorsMixer::SetUpSlotMidi(ProcessData& data, uint32_t index, SlotSwitchState& state, uint32_t& progress)
{
    MixerEntry& entry = mEntries[index];
    ProcessDataWithBuffers& pd = *entry.data;
    const uint32_t slot = entry.slot;
    const uint32_t before = progress;
    if (index == 3 && state.slotState[0] == 2)
    {
        // The fading main engine hears only the releases of the notes it still holds.
        const ProcessDataWithBuffers& main = *mEntries[0].data;
        pd.mMidiInCount = 0;
        for (uint32_t i = 0; mEntries[0].enabled && i < main.mMidiInCount && pd.mMidiIn != nullptr; ++i)
        {
            const Processor::MidiPacket& packet = main.mMidiIn[i];
            if (!IsNoteOff(packet) || pd.mMidiInCount >= kMaxMidiEvents)
            {
                continue;
            }
            pd.mMidiIn[pd.mMidiInCount++] = packet;
            const uint8_t note = packet.mMessage[1] & 0x7F;
            uint64_t& word = state.heldNotes[note / 64];
            const uint64_t bit = 1ull << (note % 64);
            if ((word & bit) != 0)
            {
                word &= ~bit;
                --state.heldNoteCount;
            }
        }
    }
    else if (entry.outgoing != 0 && state.slotState[slot] == 2)
    {
        pd.mMidiInCount = 0;
    }
    else
    {
        mDataManager.SetUpMidi(data, pd, slot, entry.handler, &progress);
    }

    if (before == 1 && progress == 2)
    {
        if (state.transitionKind == 2)
        {
            state.advanceStates = 1;
        }
        else if (state.transitionKind == 1 && (slot == 0 || state.slotState[slot] != 0))
        {
            StartRamp(state, state.slotState[0] != 0 ? 0 : slot);
        }
    }
    else if (state.transitionKind == 2 && progress == 3)
    {
        const int32_t held = entry.outgoing != 0 && state.slotState[slot] != 0
                                 ? state.heldNoteCount
                                 : static_cast<int32_t>(mDataManager.GetHeldNoteCount(slot));
        if (held == 0 && (slot == 0 || state.slotState[0] != 2))
        {
            state.startRampRequest = 0;
            if (state.rampState[slot] == 0)
            {
                state.rampGain[slot] = 1.0f;
                state.rampState[slot] = 2;
            }
        }
    }
}

void ProcessorsMixer::RunEntry(MixerEntry& entry)
{
    const int64_t start = NowNanos();
    entry.handler->Process(*entry.data);
    const int64_t elapsed = NowNanos() - start;
    const uint64_t samples = static_cast<uint64_t>(entry.handler->GetRebufferizer().GetBlocksThisCall()) *
                             entry.handler->GetRebufferizer().GetBlockSize();
    entry.nanosPerSample = samples > 0 ? elapsed / static_cast<int64_t>(samples) : 0;
    const uint32_t frames = entry.data->mNumFrames;
    entry.workerLoad =
        frames > 0 ? static_cast<float>(elapsed / 1000) * entry.data->mSampleRate / (static_cast<float>(frames) * 1e6f)
                   : 0.0f;
}

void ProcessorsMixer::ProcessSlotOutput(ProcessData& data, uint32_t index, SlotSwitchState& state)
{
    MixerEntry& entry = mEntries[index];
    if (entry.handler == nullptr)
    {
        return;
    }
    ProcessDataWithBuffers& pd = *entry.data;
    mDataManager.TearDownQuorvelProcessData(pd, &data, entry.slot, entry.handler, entry.outgoing == 0);
    if ((state.transitionKind != 0 && entry.outgoing == 0) || pd.mNumOutputs == 0 || pd.mOutputs == nullptr)
    {
        return;
    }
    const uint32_t slot = entry.slot;
    const int32_t ramp = state.rampState[slot];
    if (ramp == 0)
    {
        return;
    }
    const float step = ramp == 1 ? state.rampStepA : state.rampStepB;
    for (uint32_t c = 0; c < pd.mNumOutputs; ++c)
    {
        if (pd.mOutputs[c] != nullptr)
        {
            ApplyFadeRamp(pd.mOutputs[c], pd.mNumFrames, state.rampGain[slot], step);
        }
    }
}

int32_t ProcessorsMixer::ForwardSlotParameters(ProcessData& data, uint32_t slot, ProcessorHandler& handler)
{
    ProcessDataWithBuffers& pd = slot == 0 ? *mEntries[0].data : mScratch;
    pd.mParamCount = 0;
    pd.mDataCount = 0;
    mDataManager.SetUpParams(data.inputParameterChanges, pd, slot, &handler);
    int32_t result = 0;
    bool marked = false;
    const uint32_t offset = handler.GetRebufferizer().GetIdOffset();
    for (uint32_t i = 0; i < pd.mParamCount; ++i)
    {
        Processor::ParamChange change = pd.mParams[i];
        if (change.mId == Processor::kInvalidParameterId || change.mId < offset)
        {
            continue;
        }
        change.mId -= offset;
        const bool last = handler.ApplyParameterChange(change);
        marked = marked || last;
        result = last ? 1 : 0;
    }
    for (uint32_t i = 0; i < pd.mDataCount; ++i)
    {
        const Processor::DataChange& change = pd.mData[i];
        auto size = static_cast<uint32_t>(change.mSize);
        if (change.mId != Processor::kInvalidParameterId)
        {
            handler.SetParameterData(change.mId, change.mData, &size);
        }
    }
    pd.mParamCount = 0;
    pd.mDataCount = 0;
    return marked ? 1 : result;
}

void ProcessorsMixer::ServiceIdleSlot(ProcessData& data, uint32_t slot, SlotSwitchState& state)
{
    if (slot >= mManager.GetSlotCount())
    {
        QLOG_ERROR("process", "invalid processor slot id");
        if (slot < 3)
        {
            state.slotServiced[slot] = 1;
        }
        return;
    }
    auto& word = mManager.CurrentLock(slot);
    if (!ProcessorsManager::TryAcquireAsAudioThread(word, mManager.CurrentRequested(slot)))
    {
        state.slotServiced[slot] = 0;
        state.slotLoading[slot] = 0;
        return;
    }
    struct SRelease
    {
        std::atomic<uint32_t>& word;
        ~SRelease() { word.store(0); }
    } release{word};
    ProcessorHandler* handler = mManager.GetCurrentSlots()[slot].handler.get();
    if (handler == nullptr || !handler->IsInitialized())
    {
        state.slotServiced[slot] = 1;
        state.slotLoading[slot] = 0;
        return;
    }
    if (data.inputParameterChanges != nullptr)
    {
        const int32_t forwarded = ForwardSlotParameters(data, slot, *handler);
        state.startRampRequest = state.startRampRequest == 1 ? 1 : forwarded;
    }
    if (handler->TrackAsyncLoad())
    {
        if (handler->GetInfo()->mVersion >= 7 && handler->GetProcessor() != nullptr)
        {
            static_cast<Processor::IProcessor_V7*>(handler->GetProcessor())->ProcessPendingEvents();
        }
        state.slotLoading[slot] = 1;
        state.slotServiced[slot] = state.waitForAsyncLoad == 0 ? 1 : 0;
    }
    else
    {
        state.slotServiced[slot] = 1;
        state.slotLoading[slot] = 0;
    }
}

void ProcessorsMixer::ProcessParamsOnly(ProcessData& data)
{
    const uint32_t n = std::min<uint32_t>(mManager.GetSlotCount(), ProcessorsManager::kMaxSlots);
    for (uint32_t slot = 0; slot < n; ++slot)
    {
        auto& word = mManager.CurrentLock(slot);
        if (!ProcessorsManager::TryAcquireAsAudioThread(word, mManager.CurrentRequested(slot)))
        {
            continue;
        }
        struct SRelease
        {
            std::atomic<uint32_t>& word;
            ~SRelease() { word.store(0); }
        } release{word};
        ProcessorHandler* handler = mManager.GetCurrentSlots()[slot].handler.get();
        if (handler != nullptr && handler->IsInitialized())
        {
            ForwardSlotParameters(data, slot, *handler);
        }
    }
}

// --- The block ------------------------------------------------------------------------------------------------------

bool ProcessorsMixer::Process(ProcessData& data, SlotSwitchState& state)
{
    const auto frames = static_cast<uint32_t>(std::max(data.numSamples, 0));
    if (frames > kMaxFrames)
    {
        QLOG_ERROR("process", "ProcessorsMixer : the requested buffer period is too high : ", frames);
        return false;
    }
    const int64_t start = NowNanos();
    bool rendered = false;
    try
    {
        rendered = ProcessLocked(data, state, frames);
    }
    catch (...)
    {
        for (uint32_t index : {1u, 2u, 3u, 0u})
        {
            ReleaseEntryLock(mEntries[index]);
        }
        throw;
    }
    for (uint32_t index : {1u, 2u, 3u, 0u})
    {
        ReleaseEntryLock(mEntries[index]);
    }

    const auto elapsed = static_cast<double>(NowNanos() - start);
    if (frames > 0)
    {
        const float blockLoad = static_cast<float>(elapsed * 1e-9 * mSampleRate / frames);
        mSmoothedLoad = 0.1f * std::max(blockLoad, mWorkerLoadMax) + 0.9f * mSmoothedLoad;
        mAccumulatedFrames += frames;
        if (static_cast<float>(mAccumulatedFrames) >= mSampleRate * 0.5f)
        {
            mAccumulatedFrames = 0;
            mPublishedLoad = mSmoothedLoad;
            if (mLoadParamId != -1)
            {
                Processor::ParamChange packet{static_cast<uint32_t>(mLoadParamId), 0, mSmoothedLoad};
                if (!mDataManager.GetQueues().mParamOutputQueue[0].Push(packet))
                {
                    QLOG_ERROR("parameters", "No more space available in the parameter output queue");
                }
            }
        }
    }
    return rendered;
}

bool ProcessorsMixer::ProcessLocked(ProcessData& data, SlotSwitchState& state, uint32_t frames)
{
    const uint32_t n = std::min<uint32_t>(mManager.GetSlotCount(), ProcessorsManager::kMaxSlots);
    const bool offline = data.processMode == Steinberg::Vst::kOffline;
    if (!offline || state.offlineRefreshMode == 4)
    {
        mFeedbackCounter += static_cast<int32_t>(frames);
        if (mFeedbackCounter > mFeedbackPeriod && mFeedbackPeriod > 0)
        {
            for (bool& due : mFeedbackDue)
            {
                due = true;
            }
            while (mFeedbackCounter > mFeedbackPeriod)
            {
                mFeedbackCounter -= mFeedbackPeriod;
            }
        }
    }
    mWorkerLoadMax = 0.0f;
    if (n >= 2 && frames > 0)
    {
        for (uint32_t pair = 0; pair + 2 <= n; ++pair)
        {
            std::fill(Pair(pair, 0), Pair(pair, 0) + frames, 0.0f);
            std::fill(Pair(pair, 1), Pair(pair, 1) + frames, 0.0f);
        }
    }
    for (MixerEntry& entry : mEntries)
    {
        entry.nanosPerSample = 0;
    }

    // Main slot: idle service while its new engine waits, or when it could not render last block.
    const bool mainWasEnabled = mEntries[0].enabled;
    if (n > 0)
    {
        if (state.slotState[0] == 1 || !mainWasEnabled)
        {
            if (state.slotState[0] == 1)
            {
                mEntries[0].enabled = false;
            }
            ServiceIdleSlot(data, 0, state);
        }
        else
        {
            state.slotServiced[0] = 1;
        }
    }
    for (uint32_t k = 1; k < n; ++k)
    {
        state.slotServiced[k] = 1;
        if (state.slotState[k] == 1)
        {
            ServiceIdleSlot(data, k, state);
        }
    }
    for (MixerEntry& entry : mEntries)
    {
        entry.enabled = false;
        entry.handler = nullptr;
    }

    if (n > 0 && state.slotState[0] != 1 && AcquireEntry(0, 0, false, state))
    {
        mEntries[0].progress = SetUpSlotProcessData(data, 0, n, state);
        SetUpSlotMidi(data, 0, state, mEntries[0].progress);
    }
    if (n > 0 && state.slotState[0] != 0)
    {
        if (AcquireEntry(3, 0, true, state))
        {
            mEntries[3].progress = SetUpSlotProcessData(data, 3, n, state);
            SetUpSlotMidi(data, 3, state, mEntries[3].progress);
        }
        else
        {
            state.startRampRequest = 0;
            if (state.rampState[0] == 2)
            {
                state.rampState[0] = 1;
            }
            else if (state.rampState[0] == 0)
            {
                state.rampState[0] = 1;
                state.rampGain[0] = 1.0f;
            }
        }
    }
    if (!mEntries[0].enabled && !mEntries[3].enabled)
    {
        return false;
    }

    if (n >= 2)
    {
        // Entry roles of the side slots.
        uint32_t slot1 = 1;
        uint32_t slot2 = 2;
        bool out1 = state.slotState[1] != 0;
        bool out2 = n > 2 && state.slotState[2] != 0;
        bool entry2First = false;
        if (state.slotState[1] != 0)
        {
            slot2 = 1;
            out1 = true;
            out2 = false;
            entry2First = true;
        }
        else if (n > 2 && state.slotState[2] != 0)
        {
            slot1 = 2;
            out1 = false;
            out2 = true;
        }
        const uint32_t order[2] = {entry2First ? 2u : 1u, entry2First ? 1u : 2u};
        for (uint32_t index : order)
        {
            const uint32_t slot = index == 1 ? slot1 : slot2;
            const bool outgoing = index == 1 ? out1 : out2;
            if (AcquireEntry(index, slot, outgoing, state))
            {
                mEntries[index].progress = SetUpSlotProcessData(data, index, n, state);
            }
            else if (outgoing && (state.transitionKind == 0 || AllSlotsServiced(state)))
            {
                state.rampState[slot] = 1;
                state.rampGain[slot] = 0.0f;
            }
        }
        if (mEntries[1].enabled)
        {
            SetUpSlotMidi(data, 1, state, mEntries[1].progress);
            RunEntry(mEntries[1]);
            ProcessSlotOutput(data, 1, state);
        }
        if (mEntries[2].enabled)
        {
            MixerEntry& entry = mEntries[2];
            SetUpSlotMidi(data, 2, state, entry.progress);
            if (state.runSlotBOnWorker != 0 && mEntries[1].enabled && mWorker.joinable())
            {
                entry.waitFlag.store(0);
                while (entry.spin.exchange(true))
                {
                    TESSARO_CPU_PAUSE();
                }
                {
                    const std::lock_guard lock(*entry.mutex);
                }
                entry.condition.notify_one();
                entry.spin.store(false);
                while (entry.waitFlag.load() != 1)
                {
                    TESSARO_CPU_PAUSE();
                }
                ProcessSlotOutput(data, 2, state);
                mWorkerLoadMax = std::max(mWorkerLoadMax, entry.workerLoad);
            }
            else
            {
                RunEntry(entry);
                ProcessSlotOutput(data, 2, state);
            }
        }
        if (state.slotState[0] != 2 && frames > 0)
        {
            if (state.slotState[1] == 2)
            {
                AddInto(Pair(kPairP0, 0), Pair(kPairP1, 0), frames);
                AddInto(Pair(kPairP0, 1), Pair(kPairP1, 1), frames);
            }
            else if (n > 2 && state.slotState[2] == 2)
            {
                AddInto(Pair(kPairP1, 0), Pair(kPairP0, 0), frames);
                AddInto(Pair(kPairP1, 1), Pair(kPairP0, 1), frames);
            }
        }
    }

    if (mEntries[0].enabled)
    {
        RunEntry(mEntries[0]);
        ProcessSlotOutput(data, 0, state);
    }
    if (mEntries[3].enabled)
    {
        RunEntry(mEntries[3]);
        ProcessSlotOutput(data, 3, state);
        if (state.slotState[0] == 2 && data.numOutputs > 0 && data.outputs[0].channelBuffers32 != nullptr)
        {
            const auto channels = static_cast<uint32_t>(std::min(data.outputs[0].numChannels, 2));
            for (uint32_t c = 0; c < channels; ++c)
            {
                if (float* target = data.outputs[0].channelBuffers32[c])
                {
                    AddInto(target, Pair(kPairP2, c), frames);
                }
            }
        }
    }

    for (MixerEntry& entry : mEntries)
    {
        if (entry.enabled && entry.outgoing == 0 && entry.slot < 3 && mFeedbackDue[entry.slot] &&
            mManager.ReadSlotFeedback(entry.slot))
        {
            mFeedbackDue[entry.slot] = false;
        }
    }

    if (state.advanceStates != 0)
    {
        for (int32_t& slotState : state.slotState)
        {
            slotState = slotState == 1 ? 2 : slotState;
        }
        state.advanceStates = 0;
    }
    if (state.startRampRequest == 1 && (state.transitionKind == 0 || AllSlotsServiced(state)))
    {
        if (state.slotState[0] != 0)
        {
            StartRamp(state, 0);
        }
        else
        {
            for (uint32_t k = 1; k < n; ++k)
            {
                if (state.slotState[k] != 0)
                {
                    StartRamp(state, k);
                }
            }
        }
    }
    return true;
}

// --- "Slot B" -------------------------------------------------------------------------------------------------------

void ProcessorsMixer::SlotThreadMain(uint32_t index)
{
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0)
    {
        const int low = sched_get_priority_min(SCHED_RR);
        const int high = sched_get_priority_max(SCHED_RR);
        parameters.sched_priority = low + (high - low) * 9 / 10;
        // Without the right to real-time scheduling the thread keeps its normal policy.
        pthread_setschedparam(pthread_self(), SCHED_RR, &parameters);
    }
    juce::Thread::setCurrentThreadName("Slot B");
    MixerEntry& entry = mEntries[index];
    entry.waitFlag.store(1);
    while (!mStopWorker.load())
    {
        while (entry.spin.exchange(true))
        {
            TESSARO_CPU_PAUSE();
        }
        while (entry.waitFlag.load() != 0)
        {
            std::unique_lock lock(*entry.mutex);
            entry.spin.store(false);
            entry.condition.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            while (entry.spin.exchange(true))
            {
                TESSARO_CPU_PAUSE();
            }
        }
        entry.spin.store(false);
        if (mStopWorker.load())
        {
            break;
        }
        if (entry.enabled && entry.handler != nullptr)
        {
            RunEntry(entry);
        }
        entry.waitFlag.store(1);
    }
    entry.waitFlag.store(1);
}

} // namespace Quorvel::WrapperLib
