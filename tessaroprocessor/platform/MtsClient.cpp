#include "tessaroprocessor/platform/MtsClient.h"

#include "basictools/Log.h"

#include <cmath>
#include <cstring>

namespace Quorvel::dsp::platform
{

namespace
{

constexpr const char* kCategory = "audio_engine";

constexpr const char* kFunctionNames[MtsClient::eFunctionCount] = {
    "MTS_RegisterClient",
    "MTS_DeregisterClient",
    "MTS_HasMaster",
    "MTS_ShouldFilterNote",
    "MTS_ShouldFilterNoteMultiChannel",
    "MTS_UseMultiChannelTuning",
    "MTS_GetTuningTable",
    "MTS_GetMultiChannelTuningTable",
    "MTS_GetScaleName",
};

// Longest tuning name taken from a master.
constexpr size_t kMaxScaleNameLength = 256;

bool IsNote(int note)
{
    return note >= 0 && note < MtsClient::kNoteCount;
}

bool IsChannel(int channel)
{
    return channel >= 0 && channel < MtsClient::kChannelCount;
}

bool IsUsableFrequency(double frequency)
{
    return std::isfinite(frequency) && frequency > 0.0;
}

} // namespace

const char* MtsClient::FunctionName(EFunction function) noexcept
{
    if (function < 0 || function >= eFunctionCount)
        return nullptr;
    return kFunctionNames[function];
}

double MtsClient::EqualTemperedFrequency(int note) noexcept
{
    return 440.0 * std::exp2((note - 69) / 12.0);
}

std::vector<std::string> MtsClient::DefaultLibraryPaths()
{
    return {"libMTS.so", "/usr/local/lib/libMTS.so"};
}

MtsClient::MtsClient() : MtsClient(DefaultLibraryPaths()) {}

MtsClient::MtsClient(const std::vector<std::string>& libraryPaths)
{
    for (int note = 0; note < kNoteCount; ++note)
        mLocalTable[note] = EqualTemperedFrequency(note);
    Load(libraryPaths);
}

MtsClient::~MtsClient()
{
    Deregister();
    mLibrary.Close();
}

void MtsClient::Load(const std::vector<std::string>& libraryPaths)
{
    std::string failures;
    for (const std::string& path : libraryPaths)
    {
        if (mLibrary.LoadLib(path))
        {
            mLibraryPath = path;
            break;
        }
        failures += (failures.empty() ? "" : "; ") + mLibrary.GetLastError();
    }
    if (!mLibrary.IsOpen())
    {
        QLOG_INFO(kCategory, "MTS-ESP library not found, tuning stays 12-TET (", failures, ")");
        return;
    }

    Bind();
    if (mRegisterClient != nullptr)
    {
        mRegisterClient();
        mRegistered = true;
    }
    QLOG_INFO(kCategory, "MTS-ESP library loaded from ", mLibraryPath, mRegistered ? ", client registered" : "");
}

void MtsClient::Bind()
{
    // A missing function leaves its pointer null; every caller tests it.
    mRegisterClient = mLibrary.GetFunctionAs<VoidFunction>(kFunctionNames[eRegisterClient]);
    mDeregisterClient = mLibrary.GetFunctionAs<VoidFunction>(kFunctionNames[eDeregisterClient]);
    mHasMaster = mLibrary.GetFunctionAs<BoolFunction>(kFunctionNames[eHasMaster]);
    mShouldFilterNote = mLibrary.GetFunctionAs<NoteQuery>(kFunctionNames[eShouldFilterNote]);
    mShouldFilterNoteMultiChannel =
        mLibrary.GetFunctionAs<NoteChannelQuery>(kFunctionNames[eShouldFilterNoteMultiChannel]);
    mUseMultiChannelTuning = mLibrary.GetFunctionAs<ChannelQuery>(kFunctionNames[eUseMultiChannelTuning]);
    mGetTuningTable = mLibrary.GetFunctionAs<TableQuery>(kFunctionNames[eGetTuningTable]);
    mGetMultiChannelTuningTable =
        mLibrary.GetFunctionAs<ChannelTableQuery>(kFunctionNames[eGetMultiChannelTuningTable]);
    mGetScaleName = mLibrary.GetFunctionAs<TextQuery>(kFunctionNames[eGetScaleName]);

    for (int function = 0; function < eFunctionCount; ++function)
    {
        if (!IsBound(static_cast<EFunction>(function)))
            QLOG_INFO(kCategory, "MTS-ESP library lacks ", kFunctionNames[function]);
    }
}

bool MtsClient::IsBound(EFunction function) const noexcept
{
    switch (function)
    {
    case eRegisterClient:
        return mRegisterClient != nullptr;
    case eDeregisterClient:
        return mDeregisterClient != nullptr;
    case eHasMaster:
        return mHasMaster != nullptr;
    case eShouldFilterNote:
        return mShouldFilterNote != nullptr;
    case eShouldFilterNoteMultiChannel:
        return mShouldFilterNoteMultiChannel != nullptr;
    case eUseMultiChannelTuning:
        return mUseMultiChannelTuning != nullptr;
    case eGetTuningTable:
        return mGetTuningTable != nullptr;
    case eGetMultiChannelTuningTable:
        return mGetMultiChannelTuningTable != nullptr;
    case eGetScaleName:
        return mGetScaleName != nullptr;
    default:
        return false;
    }
}

void MtsClient::Deregister()
{
    if (!mRegistered)
        return;
    mRegistered = false;
    if (mDeregisterClient != nullptr)
        mDeregisterClient();
}

bool MtsClient::HasMaster() const noexcept
{
    return mHasMaster != nullptr && mHasMaster();
}

bool MtsClient::UsesMultiChannelTuning(int channel) const noexcept
{
    return IsChannel(channel) && mUseMultiChannelTuning != nullptr &&
           mUseMultiChannelTuning(static_cast<char>(channel));
}

bool MtsClient::ShouldFilterNote(uint8_t note, uint8_t channel)
{
    mSupportsNoteFiltering.store(true, std::memory_order_relaxed);
    if (IsChannel(channel))
        mSupportsMultiChannelNoteFiltering.store(true, std::memory_order_relaxed);

    if (!IsNote(note) || !HasMaster())
        return false;
    if (SupportsMultiChannelNoteFiltering() && UsesMultiChannelTuning(channel))
    {
        return mShouldFilterNoteMultiChannel != nullptr &&
               mShouldFilterNoteMultiChannel(static_cast<char>(note), static_cast<char>(channel));
    }
    return mShouldFilterNote != nullptr && mShouldFilterNote(static_cast<char>(note));
}

double MtsClient::GetNoteFrequency(int note, int channel) const noexcept
{
    if (!IsNote(note))
        return 0.0;
    const double local = mLocalTable[note];
    if (!HasMaster())
        return local;

    const double* table = nullptr;
    if (UsesMultiChannelTuning(channel) && mGetMultiChannelTuningTable != nullptr)
        table = mGetMultiChannelTuningTable(static_cast<char>(channel));
    if (table == nullptr && mGetTuningTable != nullptr)
        table = mGetTuningTable();
    if (table == nullptr)
        return local;
    const double frequency = table[note];
    return IsUsableFrequency(frequency) ? frequency : local;
}

double MtsClient::GetRetuningInSemitones(int note, int channel) const noexcept
{
    if (!IsNote(note) || !HasMaster())
        return 0.0;
    const double frequency = GetNoteFrequency(note, channel);
    const double local = mLocalTable[note];
    if (frequency == local)
        return 0.0;
    return 12.0 * std::log2(frequency / local);
}

std::string MtsClient::GetScaleName() const
{
    if (HasMaster() && mGetScaleName != nullptr)
    {
        const char* name = mGetScaleName();
        if (name != nullptr)
        {
            const size_t length = strnlen(name, kMaxScaleNameLength);
            if (length != 0)
                return std::string(name, length);
        }
    }
    return kEqualTemperamentName;
}

} // namespace Quorvel::dsp::platform
