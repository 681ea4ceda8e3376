#pragma once

#include "basictools/DynamicLibrary.h"
#include "tessaroprocessor/core/ITuningClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp::platform
{

// Client of the MTS-ESP microtuning protocol. A tuning master (another plug-in
// or program) publishes its tuning through the shared MTS-ESP library
// ("libMTS"); this client loads that library at run time, registers with it and
// asks it whether notes are filtered and how they are tuned.
//
// Where the library is looked for (DefaultLibraryPaths), in this order:
//   1. "libMTS.so": the system loader's own search (LD_LIBRARY_PATH, the loader
//      cache, which on Debian covers /usr/local/lib once ldconfig has run, then
//      /lib and /usr/lib);
//   2. "/usr/local/lib/libMTS.so": where the MTS-ESP installer puts it, found
//      even when the loader cache was not refreshed after the installation.
// Never the working directory, and not the engine's own folder: the library is
// the one meeting point of masters and clients in a process, so a private copy
// next to the engine would never see a master.
//
// Without the library, or while no master is connected, the client answers
// with 12-tone equal temperament: no note is filtered, every retuning is 0 and
// the tuning name is "12-TET". A function the library does not export stays
// unbound and answers "no" (null table, no filtering, no master).
//
// Threads: the object is built and destroyed on one thread. HasMaster,
// ShouldFilterNote, GetRetuningInSemitones and GetNoteFrequency neither
// allocate, lock nor log, and may be called on the audio thread; they end in
// the library, which answers synchronously.
class MtsClient final : public Quorvel::dsp::ITuningClient
{
public:
    static constexpr int kNoteCount = 128;
    static constexpr int kChannelCount = 16;
    // Tuning name while no master provides one.
    static constexpr const char* kEqualTemperamentName = "12-TET";

    // The library functions the client binds, in binding order.
    enum EFunction : int
    {
        eRegisterClient = 0,
        eDeregisterClient,
        eHasMaster,
        eShouldFilterNote,
        eShouldFilterNoteMultiChannel,
        eUseMultiChannelTuning,
        eGetTuningTable,
        eGetMultiChannelTuningTable,
        eGetScaleName,
        eFunctionCount
    };
    // The exported name of a function ("MTS_HasMaster"...); null outside the enumeration.
    static const char* FunctionName(EFunction function) noexcept;

    // Equal-tempered frequency of a MIDI note: 440 × 2^((note − 69) / 12) Hz.
    static double EqualTemperedFrequency(int note) noexcept;

    // Loads the library from DefaultLibraryPaths().
    MtsClient();
    // Tries the given places in order and keeps the first library that opens.
    // Each is an absolute path or a bare soname (DynamicLibrary's rules; any
    // other form is refused). An empty list leaves the client without library.
    explicit MtsClient(const std::vector<std::string>& libraryPaths);
    // Deregisters (when registered) and releases the library.
    ~MtsClient() override;

    MtsClient(const MtsClient&) = delete;
    MtsClient& operator=(const MtsClient&) = delete;

    static std::vector<std::string> DefaultLibraryPaths();

    bool IsLibraryLoaded() const { return mLibrary.IsOpen(); }
    // The place the library was loaded from; empty without library.
    const std::string& GetLibraryPath() const { return mLibraryPath; }
    bool IsBound(EFunction function) const noexcept;
    // True between the registration at construction (when the library exports
    // MTS_RegisterClient) and Deregister.
    bool IsRegistered() const { return mRegistered; }

    // Tells the library that this client goes away, through
    // MTS_DeregisterClient when the library exports it. Done once; later calls
    // and the destructor do nothing more.
    void Deregister();

    // True when the library is loaded, exports MTS_HasMaster and reports a
    // connected master.
    bool HasMaster() const noexcept;

    // Whether the master filters this note-on (note 0..127, channel 0..15): the
    // caller then drops the note. Asking declares that this client filters
    // notes, and per channel when the channel is 0..15. With a master, a
    // channel for which the master reports multi-channel tuning is asked
    // through MTS_ShouldFilterNoteMultiChannel, any other through
    // MTS_ShouldFilterNote. False without library, master or function, and
    // for a note above 127.
    bool ShouldFilterNote(uint8_t note, uint8_t channel) override;

    // Frequency in Hz of a note (0..127) on a channel (0..15, or −1 for none)
    // in the master's tuning: the channel's own table when the master uses
    // multi-channel tuning for it, else the master's table. Falls back to the
    // equal-tempered table without master or table, and for an entry that is
    // not a finite positive frequency. 0 for a note outside 0..127.
    double GetNoteFrequency(int note, int channel) const noexcept;

    // How far the master tunes a note away from equal temperament, in
    // semitones: 12 × log2(GetNoteFrequency / EqualTemperedFrequency). Exactly
    // 0 without master, and for a note outside 0..127.
    double GetRetuningInSemitones(int note, int channel) const noexcept override;

    // The master's tuning name when it gives one, else "12-TET". Not for the
    // audio thread (it copies the text).
    std::string GetScaleName() const;

    // The client's own table: the equal-tempered frequencies of notes 0..127.
    const std::array<double, kNoteCount>& GetLocalTuningTable() const { return mLocalTable; }

    // Declarations made by ShouldFilterNote.
    bool SupportsNoteFiltering() const { return mSupportsNoteFiltering.load(std::memory_order_relaxed); }
    bool SupportsMultiChannelNoteFiltering() const
    {
        return mSupportsMultiChannelNoteFiltering.load(std::memory_order_relaxed);
    }

private:
    using VoidFunction = void (*)();
    using BoolFunction = bool (*)();
    using NoteQuery = bool (*)(char);
    using NoteChannelQuery = bool (*)(char, char);
    using ChannelQuery = bool (*)(char);
    using TableQuery = const double* (*)();
    using ChannelTableQuery = const double* (*)(char);
    using TextQuery = const char* (*)();

    void Load(const std::vector<std::string>& libraryPaths);
    void Bind();
    bool UsesMultiChannelTuning(int channel) const noexcept;

    DynamicLibrary mLibrary;
    std::string mLibraryPath;

    VoidFunction mRegisterClient = nullptr;
    VoidFunction mDeregisterClient = nullptr;
    BoolFunction mHasMaster = nullptr;
    NoteQuery mShouldFilterNote = nullptr;
    NoteChannelQuery mShouldFilterNoteMultiChannel = nullptr;
    ChannelQuery mUseMultiChannelTuning = nullptr;
    TableQuery mGetTuningTable = nullptr;
    ChannelTableQuery mGetMultiChannelTuningTable = nullptr;
    TextQuery mGetScaleName = nullptr;

    bool mRegistered = false;
    std::atomic<bool> mSupportsNoteFiltering{false};
    std::atomic<bool> mSupportsMultiChannelNoteFiltering{false};
    std::array<double, kNoteCount> mLocalTable{};
};

} // namespace Quorvel::dsp::platform
