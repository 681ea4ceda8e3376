#pragma once

#include "tessaroprocessor/core/CpuUsageLimiter.h"
#include "tessaroprocessor/core/ITuningClient.h"
#include "tessaroprocessor/core/NoteInfo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Quorvel::dsp
{

// One voice of the voice table.
template <typename NoteT>
struct VoiceInfoT
{
    using NoteType = NoteT;

    // The note the voice plays.
    NoteT mInfo{};
    // 0 free, 1 playing (from its start until the update that finds it finished).
    uint8_t mState = 0;
    // Block stamp of the start; all bits set while never started.
    uint64_t mStartStamp = ~uint64_t{0};
    // Set once the note-off was given to the synth; cleared by a start.
    uint8_t mReleased = 0;
    // Set once a fast kill was requested; cleared by a start and when the voice is freed.
    uint8_t mKilled = 0;
};

// A list with its room inside the object: filling it never allocates. Used
// for the voice index lists, whose sizes are bounded by the voice table.
template <typename T, size_t Capacity>
class FixedCapacityList
{
public:
    size_t size() const noexcept { return mCount; }
    bool empty() const noexcept { return mCount == 0; }
    static constexpr size_t capacity() noexcept { return Capacity; }
    const T& operator[](size_t index) const noexcept { return mItems[index]; }
    const T* begin() const noexcept { return mItems.data(); }
    const T* end() const noexcept { return mItems.data() + mCount; }
    std::span<const T> AsSpan() const noexcept { return {mItems.data(), mCount}; }
    void clear() noexcept { mCount = 0; }

    // False (and nothing stored) when the list is full.
    bool PushBack(const T& value) noexcept
    {
        if (mCount == Capacity)
            return false;
        mItems[mCount++] = value;
        return true;
    }

    void EraseAt(size_t index) noexcept
    {
        if (index >= mCount)
            return;
        std::copy(mItems.begin() + index + 1, mItems.begin() + mCount, mItems.begin() + index);
        --mCount;
    }

    bool Contains(const T& value) const noexcept { return std::find(begin(), end(), value) != end(); }

    void Erase(const T& value) noexcept
    {
        const T* found = std::find(begin(), end(), value);
        if (found != end())
            EraseAt(static_cast<size_t>(found - begin()));
    }

    // Keeps an ascending list without duplicates (binary search for the place).
    void InsertSorted(const T& value) noexcept
    {
        T* first = mItems.data();
        T* place = std::lower_bound(first, first + mCount, value);
        if ((place != first + mCount && *place == value) || mCount == Capacity)
            return;
        std::copy_backward(place, first + mCount, first + mCount + 1);
        *place = value;
        ++mCount;
    }

private:
    std::array<T, Capacity> mItems{};
    size_t mCount = 0;
};

// The operations every voice manager offers, whatever its voice table.
class IVoiceManagerBase
{
public:
    virtual ~IVoiceManagerBase() = default;

    // Requests a fast kill of the voice (the synth stops it; the next update frees it).
    virtual void KillVoice(uint32_t voice) = 0;
    // The voice to sacrifice first and its rank key (smaller is sacrificed first).
    virtual CpuUsageLimiter::SStealCandidate GetVoiceToSteal() const = 0;
    // Voices in the active list: the ones the render processes.
    virtual uint32_t GetActiveVoiceCount() const = 0;
    // Active voices plus the voices started for the next block.
    virtual uint32_t GetVoiceCountWithDeferred() const = 0;
    // The note waiting for the limiter plus the voices with a pending start.
    virtual uint32_t GetWaitingNoteCount() const = 0;
};

// The synth's voice allocator.
//
// It keeps the stack of held notes and the key table, decides which voice
// starts, moves to a new note (legato), is released or killed, keeps the list
// of voices the render processes, and passes every start that follows a kill
// through the CPU usage limiter (when CpuLimiterFlag is set).
//
// The table size N is 1 in this synth: the instrument is monophonic and a new
// note always takes the voice over (last-note priority), as a legato move or as
// a retrigger (kill, then restart once the synth reports the voice finished).
// Releasing the newest key while older keys are held returns the voice to the
// most recent of those.
//
// The synth derives from it and implements the hooks OnStartVoice,
// IsVoiceFinished, OnReleaseVoice, OnKillVoice and GetKillingVoiceCount, and
// may override GetTuningClient and OnVoiceFreed.
//
// Per block, on the audio thread and in this order: the parameter update sets
// legato, sustain (ReleaseSustainedNotes when the pedal goes up) and the
// limiter; the render calls BeginBlock, ReceiveNoteEvent (or HandleNoteEvent)
// for each note event, UpdateVoiceStates, then processes GetActiveVoices().
// Nothing here allocates, locks or throws after construction.
template <uint32_t N, typename VoiceInfo, bool CpuLimiterFlag>
class IVoiceManager : public IVoiceManagerBase, public CpuUsageLimiter::Target
{
    static_assert(N >= 1 && N <= 255, "voice indexes are 8-bit values, 0xFF meaning none");

public:
    using NoteType = typename VoiceInfo::NoteType;

    static constexpr uint32_t kVoiceTableSize = N;
    static constexpr size_t kNoteCount = 128;
    static constexpr uint8_t kNoVoice = 0xFF;
    static constexpr uint64_t kNeverStarted = ~uint64_t{0};
    // Added to a held voice's steal key so that released voices always rank first.
    static constexpr uint64_t kHeldVoiceKeyOffset = uint64_t{1} << 51;

    // The note that takes a voice over once the killed voice has finished.
    struct SPendingStart
    {
        NoteType mInfo{};
        uint8_t mSet = 0;
    };

    IVoiceManager() : mCpuLimiter(1)
    {
        mCpuLimiter.SetTarget(0, static_cast<CpuUsageLimiter::Target*>(this));
        for (uint32_t v = 0; v < N; ++v)
            mVoiceIndexes.PushBack(v);
    }

    ~IVoiceManager() override = default;
    IVoiceManager(const IVoiceManager&) = delete;
    IVoiceManager& operator=(const IVoiceManager&) = delete;

    // ---- Operations shared with the limiter -------------------------------------------------------------------

    void KillVoice(uint32_t voice) override
    {
        if (voice >= N)
            return;
        OnKillVoice(voice);
        mVoices[voice].mKilled = 1;
    }

    CpuUsageLimiter::SStealCandidate GetVoiceToSteal() const override
    {
        uint8_t released = kNoVoice;
        uint8_t held = kNoVoice;
        for (uint32_t v = 0; v < N; ++v)
        {
            const VoiceInfo& voice = mVoices[v];
            if (voice.mState != 1 || voice.mKilled != 0 || mPendingStarts[v].mSet != 0)
                continue;
            uint8_t& best = voice.mReleased != 0 ? released : held;
            if (best == kNoVoice || voice.mStartStamp < mVoices[best].mStartStamp)
                best = static_cast<uint8_t>(v);
        }
        if (released != kNoVoice)
            return {released, mVoices[released].mStartStamp};
        if (held != kNoVoice)
            return {held, mVoices[held].mStartStamp + kHeldVoiceKeyOffset};
        return {0, ~uint64_t{0}};
    }

    uint32_t GetActiveVoiceCount() const override { return static_cast<uint32_t>(mActiveVoices.size()); }

    uint32_t GetVoiceCountWithDeferred() const override
    {
        return static_cast<uint32_t>(mDeferredVoices.size() + mActiveVoices.size());
    }

    uint32_t GetWaitingNoteCount() const override
    {
        uint32_t count = static_cast<uint32_t>(mQueuedNotes.size());
        for (const SPendingStart& pending : mPendingStarts)
            count += pending.mSet != 0 ? 1 : 0;
        return count;
    }

    // Kills `count` voices, each time the one GetVoiceToSteal names; no note takes their place.
    void StealVoices(int32_t count) override
    {
        for (int32_t i = 0; i < count; ++i)
            KillVoice(GetVoiceToSteal().mVoice);
    }

    // ---- Hooks of the synth -----------------------------------------------------------------------------------

    // Starts the DSP voice on the note or, with legato, moves the sounding voice to it without a restart.
    virtual void OnStartVoice(uint32_t voice, const NoteType& note, bool legato) = 0;
    // True once the voice has stopped sounding, and while a kill is requested.
    virtual bool IsVoiceFinished(uint32_t voice) = 0;
    // Gives the note-off to the voice's envelopes and modulators.
    virtual void OnReleaseVoice(uint32_t voice) = 0;
    // The microtuning client that filters note-ons; none here.
    virtual ITuningClient* GetTuningClient() { return nullptr; }
    // Requests a fast kill of the DSP voice.
    virtual void OnKillVoice(uint32_t voice) = 0;
    // Called when a finished voice is freed.
    virtual void OnVoiceFreed(uint32_t /*voice*/) {}

    // ---- Voice management -------------------------------------------------------------------------------------

    // Forgets every voice: the active list is emptied, the voice records and
    // pending starts cleared. The waiting note and the deferred voices stay;
    // callers clear the note stack and the key table first (ClearHeldNotes).
    virtual void Reset()
    {
        mActiveVoices.clear();
        for (uint32_t v = 0; v < N; ++v)
        {
            mVoices[v] = VoiceInfo{};
            mPendingStarts[v] = SPendingStart{};
        }
    }

    virtual void NoteOn(const NoteType& note) { NoteOnMonophonic(note); }

    // Last-note priority on voice 0.
    virtual void NoteOnMonophonic(const NoteType& note)
    {
        VoiceInfo& voice = mVoices[0];
        if (voice.mState == 0)
        {
            StartVoiceGroup(0, note, false);
            return;
        }
        if (voice.mReleased != 0)
        {
            // The key is up and the voice sounds in its release.
            if (IsVoiceFinished(0))
                StartVoice(0, note, false);
            else if (mLegato)
                StartVoice(0, note, true);
            else
                KillAndRequeue(0, note);
            return;
        }
        if (mLegato)
            StartVoiceGroup(0, note, true);
        else
            KillAndRequeue(0, note);
    }

    // Gives the note a voice taken from a playing one.
    virtual void StealVoiceFor(const NoteType& note)
    {
        const uint32_t voice = GetVoiceToSteal().mVoice;
        if (mLegato)
            StartVoiceGroup(voice, note, true);
        else
            KillAndRequeue(voice, note);
    }

    virtual void NoteOff(const NoteType& note) { NoteOffMonophonic(note); }

    // Acts only when voice 0 plays this note number (whatever the channel), is
    // playing and not yet released: it returns to the newest stacked note while
    // a key is held, else it is released with the note-off's velocity.
    virtual void NoteOffMonophonic(const NoteType& note)
    {
        VoiceInfo& voice = mVoices[0];
        if (voice.mInfo.mNote != note.mNote || voice.mState != 1 || voice.mReleased != 0)
            return;
        if (IsAnyKeyHeld() && mNoteStackCount > 0)
        {
            const NoteType previous = mNoteStack[mNoteStackCount - 1];
            voice.mInfo = previous;
            if (mLegato)
                OnStartVoice(0, previous, true);
            else
                KillAndRequeue(0, previous);
            return;
        }
        voice.mInfo.mVelocity = note.mVelocity;
        ReleaseVoice(0);
    }

    virtual void StartVoice(uint32_t voice, const NoteType& note, bool legato)
    {
        if (voice >= N)
            return;
        VoiceInfo& record = mVoices[voice];
        record.mInfo = note;
        record.mState = 1;
        record.mStartStamp = mBlockStamp;
        record.mReleased = 0;
        record.mKilled = 0;
        mPendingStarts[voice].mSet = 0;
        if (!legato)
            mActiveVoices.InsertSorted(voice);
        if constexpr (CpuLimiterFlag)
            mCpuLimiter.StartMeasure(CpuUsageLimiter::eVoiceStart, mLimiterTargetIndex);
        OnStartVoice(voice, note, legato);
        if constexpr (CpuLimiterFlag)
        {
            mCpuLimiter.EndMeasure(CpuUsageLimiter::eVoiceStart, mLimiterTargetIndex);
            mCpuLimiter.OnVoiceStarted(mLimiterTargetIndex);
        }
    }

    virtual void StartVoiceGroup(uint32_t voice, const NoteType& note, bool legato) { StartVoice(voice, note, legato); }

    virtual void ReleaseVoice(uint32_t voice)
    {
        if (voice >= N)
            return;
        OnReleaseVoice(voice);
        mVoices[voice].mReleased = 1;
    }

    // Once per block after the note events: frees the finished voices, starts
    // the notes waiting for them (asking the limiter) and re-delivers the note
    // that waited since an earlier block.
    virtual void UpdateVoiceStates()
    {
        const size_t queuedAtEntry = mQueuedNotes.size();
        size_t index = 0;
        while (index < mActiveVoices.size())
        {
            const uint32_t voice = mActiveVoices[index];
            if (!IsVoiceFinished(voice))
            {
                ++index;
                continue;
            }
            mVoices[voice].mState = 0;
            mVoices[voice].mKilled = 0;
            OnVoiceFreed(voice);

            SPendingStart& pending = mPendingStarts[voice];
            if (pending.mSet == 0)
            {
                mActiveVoices.EraseAt(index);
                continue;
            }
            const NoteType next = pending.mInfo;
            if (mKeyHeld[next.mNote & 0x7F] == 0)
            {
                // The key went up while the voice was being killed.
                if (!IsAnyKeyHeld())
                {
                    // Sound the note briefly rather than swallow it; the walk
                    // looks at the (now playing) voice again.
                    StartVoice(voice, next, false);
                    ReleaseVoice(voice);
                }
                else
                {
                    pending.mSet = 0;
                    mActiveVoices.EraseAt(index);
                }
                continue;
            }

            switch (AssignVoice(mCpuLimiter, 1, mLimiterTargetIndex))
            {
            case CpuUsageLimiter::eStartNextBlock:
                StartVoice(voice, next, false);
                mDeferredVoices.InsertSorted(voice);
                mActiveVoices.Erase(voice);
                break;
            case CpuUsageLimiter::eWait:
                if (mQueuedNotes.empty())
                    mQueuedNotes.PushBack(next);
                pending.mSet = 0;
                mActiveVoices.EraseAt(index);
                break;
            case CpuUsageLimiter::eSteal:
                pending.mSet = 0;
                mActiveVoices.EraseAt(index);
                StealVoiceFor(next);
                break;
            default: // eStartNow
                StartVoice(voice, next, false);
                ++index;
                break;
            }
        }

        for (size_t i = 0; i < queuedAtEntry && !mQueuedNotes.empty(); ++i)
        {
            NoteType waiting = mQueuedNotes[0];
            mQueuedNotes.EraseAt(0);
            if (mKeyHeld[waiting.mNote & 0x7F] != 0)
            {
                waiting.mRequeued = 1;
                NoteOn(waiting);
            }
        }
    }

    // The limiter's decision for a start that follows a kill (a
    // CpuUsageLimiter::EStartDecision); always "start now" without the limiter.
    static uint32_t AssignVoice(CpuUsageLimiter& limiter, uint8_t retry, uint32_t targetIndex) noexcept
    {
        if constexpr (CpuLimiterFlag)
            return limiter.CheckStart(retry != 0, targetIndex);
        else
            return CpuUsageLimiter::eStartNow;
    }

    // ---- Per-block entry points -------------------------------------------------------------------------------

    // Opens a block: advances the block stamp, puts the voices started for
    // this block into the active list (unless their key went up meanwhile) and
    // zeroes the limiter's start count.
    void BeginBlock() noexcept
    {
        ++mBlockStamp;
        for (const uint32_t voice : mDeferredVoices)
        {
            if (mKeyHeld[mVoices[voice].mInfo.mNote & 0x7F] != 0)
                mActiveVoices.InsertSorted(voice);
        }
        mDeferredVoices.clear();
        mCpuLimiter.BeginBlock();
    }

    // One note event of the block, in block order: status 0x9n with a
    // velocity above 0 is a note-on; 0x8n and 0x9n with velocity 0 are
    // note-offs; other statuses and note numbers above 127 are ignored.
    void HandleNoteEvent(uint8_t status, uint8_t data1, uint8_t data2)
    {
        if (data1 >= kNoteCount)
            return;
        const uint8_t kind = status & 0xF0;
        NoteType note{};
        note.mNote = data1;
        note.mVelocity = data2;
        note.mChannel = static_cast<uint8_t>(status & 0x0F);
        note.mRequeued = 0;
        if (kind == 0x90 && data2 > 0)
            HandleNoteOn(note);
        else if (kind == 0x80 || kind == 0x90)
            HandleNoteOff(note);
    }

    // What the render does with a note event: a note-on that the tuning
    // client filters is dropped without a trace; everything else goes to
    // HandleNoteEvent.
    void ReceiveNoteEvent(uint8_t status, uint8_t data1, uint8_t data2)
    {
        if ((status & 0xF0) == 0x90 && data2 > 0)
        {
            ITuningClient* client = GetTuningClient();
            if (client != nullptr && client->ShouldFilterNote(data1 & 0x7F, status & 0x0F))
                return;
        }
        HandleNoteEvent(status, data1, data2);
    }

    // When the sustain pedal goes up (after SetSustain(false)): gives a
    // note-off, release velocity 0, to every sounding stacked note whose key is
    // up and drops those stack entries; a key still down keeps its voice.
    void ReleaseSustainedNotes()
    {
        size_t index = 0;
        while (index < mNoteStackCount)
        {
            const NoteType entry = mNoteStack[index];
            const uint8_t key = entry.mNote & 0x7F;
            uint32_t count = 0;
            bool pendingForKey = false;
            for (const uint32_t voice : mActiveVoices)
            {
                const VoiceInfo& record = mVoices[voice];
                if ((record.mInfo.mNote & 0x7F) == key && record.mReleased == 0)
                    ++count;
                if (mPendingStarts[voice].mSet != 0 && (mPendingStarts[voice].mInfo.mNote & 0x7F) == key)
                    pendingForKey = true;
            }
            if (mKeyHeld[key] != 0 && count > 0 && !pendingForKey)
                --count; // the key is still down: one voice of it keeps sounding
            const bool removed = mKeyHeld[key] == 0;
            if (removed)
                RemoveStackEntry(index);
            NoteType off{};
            off.mNote = key;
            off.mVelocity = 0;
            off.mChannel = entry.mChannel;
            off.mRequeued = 0;
            for (uint32_t i = 0; i < count; ++i)
                NoteOff(off);
            if (!removed)
                ++index;
        }
    }

    // All Notes Off: every key counts as up and no waiting note starts any more. With the sustain pedal up the
    // stack empties and each playing voice goes into its release; with the pedal down the notes sound on until
    // the pedal goes up (ReleaseSustainedNotes then finds every key up).
    void ReleaseAllKeys()
    {
        mKeyHeld.fill(0);
        mQueuedNotes.clear();
        for (SPendingStart& pending : mPendingStarts)
            pending.mSet = 0;
        if (mSustain)
            return;
        mNoteStackCount = 0;
        for (const uint32_t voice : mActiveVoices)
        {
            // A voice being killed ends anyway.
            if (mVoices[voice].mState == 1 && mVoices[voice].mReleased == 0 && mVoices[voice].mKilled == 0)
            {
                mVoices[voice].mInfo.mVelocity = 0; // released as the pedal releases: velocity 0
                ReleaseVoice(voice);
            }
        }
    }

    // Empties the note stack and the key table (before Reset, on reset and all-notes-off).
    void ClearHeldNotes() noexcept
    {
        mNoteStackCount = 0;
        mKeyHeld.fill(0);
    }

    // The first "Polyphony" update switches to the monophonic note handling:
    // whatever plays is killed and nothing stays pending. Later calls do nothing.
    void EnableMonophonicMode()
    {
        if (mMonophonic != 0)
            return;
        for (const uint32_t voice : mActiveVoices)
        {
            KillVoice(voice);
            mPendingStarts[voice].mSet = 0;
        }
        mMonophonic = 1;
    }

    // Voices in use (at most N); the voices at or above the new count are killed.
    void SetVoiceCount(uint32_t count)
    {
        count = std::clamp<uint32_t>(count, 1, N);
        for (uint32_t v = count; v < N; ++v)
        {
            if (mVoices[v].mState != 0)
                KillVoice(v);
        }
        mVoiceIndexes.clear();
        for (uint32_t v = 0; v < count; ++v)
            mVoiceIndexes.PushBack(v);
        mVoiceCount = count;
    }

    void SetLegato(bool legato) noexcept { mLegato = legato; }
    void SetSustain(bool sustain) noexcept { mSustain = sustain; }

    // ---- Read access ------------------------------------------------------------------------------------------

    std::span<const uint32_t> GetActiveVoices() const noexcept { return mActiveVoices.AsSpan(); }
    std::span<const uint32_t> GetDeferredVoices() const noexcept { return mDeferredVoices.AsSpan(); }
    std::span<const NoteType> GetQueuedNotes() const noexcept { return mQueuedNotes.AsSpan(); }
    std::span<const NoteType> GetNoteStack() const noexcept
    {
        return {mNoteStack.data(), static_cast<size_t>(mNoteStackCount)};
    }
    uint64_t GetNoteStackCount() const noexcept { return mNoteStackCount; }
    uint8_t GetKeyHeld(uint8_t note) const noexcept { return note < kNoteCount ? mKeyHeld[note] : 0; }
    bool IsAnyKeyHeld() const noexcept
    {
        return std::any_of(mKeyHeld.begin(), mKeyHeld.end(), [](uint8_t held) { return held != 0; });
    }
    const VoiceInfo& GetVoice(uint32_t voice) const noexcept { return mVoices[voice < N ? voice : 0]; }
    const SPendingStart& GetPendingStart(uint32_t voice) const noexcept
    {
        return mPendingStarts[voice < N ? voice : 0];
    }
    uint64_t GetBlockStamp() const noexcept { return mBlockStamp; }
    uint32_t GetVoiceCount() const noexcept { return mVoiceCount; }
    bool IsLegato() const noexcept { return mLegato; }
    bool IsSustain() const noexcept { return mSustain; }
    bool IsMonophonicMode() const noexcept { return mMonophonic != 0; }
    CpuUsageLimiter& GetCpuLimiter() noexcept { return mCpuLimiter; }
    const CpuUsageLimiter& GetCpuLimiter() const noexcept { return mCpuLimiter; }
    uint32_t GetLimiterTargetIndex() const noexcept { return mLimiterTargetIndex; }

protected:
    void KillAndRequeue(uint32_t voice, const NoteType& note)
    {
        KillVoice(voice);
        mPendingStarts[voice].mInfo = note;
        mPendingStarts[voice].mSet = 1;
    }

    void HandleNoteOn(const NoteType& note)
    {
        const uint8_t key = note.mNote;
        // A note number is stacked once; the stack has room for every note number.
        const bool stacked = std::any_of(mNoteStack.begin(), mNoteStack.begin() + mNoteStackCount,
                                         [key](const NoteType& entry) { return entry.mNote == key; });
        if (!stacked && mNoteStackCount < kNoteCount)
            mNoteStack[mNoteStackCount++] = note;
        if (mKeyHeld[key] == 0)
            mKeyHeld[key] = 1;
        NoteOn(note);
    }

    void HandleNoteOff(const NoteType& note)
    {
        const uint8_t key = note.mNote;
        if (mKeyHeld[key] > 0)
            --mKeyHeld[key];
        if (mSustain)
            return; // the note stays stacked and the voice keeps sounding
        for (size_t i = 0; i < mNoteStackCount; ++i)
        {
            if (mNoteStack[i].mNote == key)
            {
                RemoveStackEntry(i);
                break;
            }
        }
        NoteOff(note);
    }

    void RemoveStackEntry(size_t index) noexcept
    {
        if (index >= mNoteStackCount)
            return;
        std::copy(mNoteStack.begin() + index + 1, mNoteStack.begin() + mNoteStackCount, mNoteStack.begin() + index);
        --mNoteStackCount;
    }

    // Notes held or sustained, in order of arrival, most recent last.
    std::array<NoteType, kNoteCount> mNoteStack{};
    uint64_t mNoteStackCount = 0;
    // Per note number: key-downs not yet matched by a key-up (0 or 1).
    std::array<uint8_t, kNoteCount> mKeyHeld{};
    std::array<VoiceInfo, N> mVoices{};
    // Voices the render processes, ascending.
    FixedCapacityList<uint32_t, N> mActiveVoices;
    std::array<SPendingStart, N> mPendingStarts{};
    CpuUsageLimiter mCpuLimiter;
    // The note the limiter told to wait (at most one).
    FixedCapacityList<NoteType, 1> mQueuedNotes;
    // Voices started in this block but processed from the next one, ascending.
    FixedCapacityList<uint32_t, N> mDeferredVoices;
    uint32_t mLimiterTargetIndex = 0;
    uint32_t mVoiceCount = N;
    // Incremented at each block; source of the start stamps.
    uint64_t mBlockStamp = 1;
    bool mLegato = false;
    bool mSustain = false;
    // Indexes of the voices in use (0 .. mVoiceCount - 1).
    FixedCapacityList<uint32_t, N> mVoiceIndexes;
    uint8_t mMonophonic = 0;
};

// The synth's instance: one voice, with the CPU usage limiter.
using MonoVoiceManager = IVoiceManager<1, VoiceInfoT<NoteInfo>, true>;
extern template class IVoiceManager<1, VoiceInfoT<NoteInfo>, true>;

} // namespace Quorvel::dsp
