// A stand-in for the MTS-ESP library, loaded by the tests by absolute path. It
// exports the library's functions with answers the tests set through the
// MtsStub_* control functions. Compile definitions leave functions out:
//   MTS_STUB_WITHOUT_MULTICHANNEL: no MTS_ShouldFilterNoteMultiChannel,
//     MTS_UseMultiChannelTuning, MTS_GetMultiChannelTuningTable or MTS_DeregisterClient;
//   MTS_STUB_WITHOUT_HASMASTER: no MTS_HasMaster.

#include <cmath>

#define MTS_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

constexpr int kNotes = 128;
constexpr int kChannels = 16;

struct SState
{
    bool mHasMaster = false;
    bool mFiltered[kNotes] = {};
    bool mChannelFiltered[kChannels][kNotes] = {};
    bool mMultiChannel[kChannels] = {};
    double mTable[kNotes] = {};
    double mChannelTables[kChannels][kNotes] = {};
    bool mNullTables = false;
    const char* mScaleName = nullptr;
    int mRegistrations = 0;
    int mDeregistrations = 0;
    int mSingleFilterQueries = 0;
    int mMultiFilterQueries = 0;
};

SState gState;

void ResetState()
{
    gState = SState();
    for (int note = 0; note < kNotes; ++note)
    {
        gState.mTable[note] = 440.0 * std::exp2((note - 69) / 12.0);
        for (int channel = 0; channel < kChannels; ++channel)
            gState.mChannelTables[channel][note] = gState.mTable[note];
    }
}

struct SInitialiser
{
    SInitialiser() { ResetState(); }
} gInitialiser;

bool IsNote(char note)
{
    return note >= 0;
}

[[maybe_unused]] bool IsChannel(char channel)
{
    return channel >= 0 && channel < kChannels;
}

} // namespace

// --- the library's functions ---

MTS_STUB_EXPORT void MTS_RegisterClient()
{
    ++gState.mRegistrations;
}

#ifndef MTS_STUB_WITHOUT_MULTICHANNEL
MTS_STUB_EXPORT void MTS_DeregisterClient()
{
    ++gState.mDeregistrations;
}
#endif

#ifndef MTS_STUB_WITHOUT_HASMASTER
MTS_STUB_EXPORT bool MTS_HasMaster()
{
    return gState.mHasMaster;
}
#endif

MTS_STUB_EXPORT bool MTS_ShouldFilterNote(char note)
{
    ++gState.mSingleFilterQueries;
    return IsNote(note) && gState.mFiltered[static_cast<int>(note)];
}

MTS_STUB_EXPORT const double* MTS_GetTuningTable()
{
    return gState.mNullTables ? nullptr : gState.mTable;
}

MTS_STUB_EXPORT const char* MTS_GetScaleName()
{
    return gState.mScaleName;
}

#ifndef MTS_STUB_WITHOUT_MULTICHANNEL
MTS_STUB_EXPORT bool MTS_ShouldFilterNoteMultiChannel(char note, char channel)
{
    ++gState.mMultiFilterQueries;
    return IsNote(note) && IsChannel(channel) &&
           gState.mChannelFiltered[static_cast<int>(channel)][static_cast<int>(note)];
}

MTS_STUB_EXPORT bool MTS_UseMultiChannelTuning(char channel)
{
    return IsChannel(channel) && gState.mMultiChannel[static_cast<int>(channel)];
}

MTS_STUB_EXPORT const double* MTS_GetMultiChannelTuningTable(char channel)
{
    if (gState.mNullTables || !IsChannel(channel))
        return nullptr;
    return gState.mChannelTables[static_cast<int>(channel)];
}
#endif

// --- control functions for the tests ---

MTS_STUB_EXPORT void MtsStub_Reset()
{
    ResetState();
}

MTS_STUB_EXPORT void MtsStub_SetHasMaster(bool hasMaster)
{
    gState.mHasMaster = hasMaster;
}

// channel −1: the single-channel answer of MTS_ShouldFilterNote.
MTS_STUB_EXPORT void MtsStub_SetFiltered(int note, int channel, bool filtered)
{
    if (channel < 0)
        gState.mFiltered[note] = filtered;
    else
        gState.mChannelFiltered[channel][note] = filtered;
}

MTS_STUB_EXPORT void MtsStub_SetMultiChannel(int channel, bool multiChannel)
{
    gState.mMultiChannel[channel] = multiChannel;
}

// channel −1: the master's table.
MTS_STUB_EXPORT void MtsStub_SetFrequency(int note, int channel, double frequency)
{
    if (channel < 0)
        gState.mTable[note] = frequency;
    else
        gState.mChannelTables[channel][note] = frequency;
}

MTS_STUB_EXPORT void MtsStub_SetNullTables(bool nullTables)
{
    gState.mNullTables = nullTables;
}

MTS_STUB_EXPORT void MtsStub_SetScaleName(const char* name)
{
    gState.mScaleName = name;
}

MTS_STUB_EXPORT int MtsStub_GetRegistrations()
{
    return gState.mRegistrations;
}

MTS_STUB_EXPORT int MtsStub_GetDeregistrations()
{
    return gState.mDeregistrations;
}

MTS_STUB_EXPORT int MtsStub_GetSingleFilterQueries()
{
    return gState.mSingleFilterQueries;
}

MTS_STUB_EXPORT int MtsStub_GetMultiFilterQueries()
{
    return gState.mMultiFilterQueries;
}
