// Host state save and restore: getState, setState and the application of a state record on the message thread.
#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "wrapperlib/src/Macros/ParamMappingMgr.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerState.h"
#include "basictools/HostDetection.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>

using namespace Steinberg;

namespace Quorvel::WrapperLib
{

namespace
{
using JuceQuorvelLib::PresetData;

// Larger states are refused rather than read into memory.
constexpr int64 kMaxStateSize = int64{256} * 1024 * 1024;

void LogConditionFailed(const char* file, int line)
{
    CLog::GetInstance()->LogValues("state", CLog::eError, "Condition failed  => ", "false", "\n", "in file : ", file,
                                   ":", line, "\n");
}

uint32_t ReadBigEndian32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

bool HasTag(const std::string& bytes, size_t offset, const char* tag)
{
    return bytes.size() >= offset + 4 && bytes.compare(offset, 4, tag) == 0;
}

// The state debug dumps go to the log folder, beside the engine dumps, never into the installed bundle. Empty when
// the user's data folder is unknown: no dump is written then.
std::string DumpFile(const std::string& name)
{
    const std::string folder = ProcessorHandler::GetDumpFolder();
    if (folder.empty())
    {
        return std::string();
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder + name;
}
} // namespace

// --- Stream helpers -------------------------------------------------------------------------------------------------

namespace ControllerState
{

std::optional<std::string> ExtractVst2WrapperChunk(const std::string& bytes)
{
    // "VstW", header size, version, bypass; then "CcnK", byte size, "FPCh" | "FBCh", version, fx id, fx version,
    // program or parameter count, then the program name (28 bytes) or the current program and 124 reserved bytes,
    // then the chunk size and the chunk.
    if (!HasTag(bytes, 0, "VstW") || bytes.size() < 8)
    {
        return std::nullopt;
    }
    const uint32_t headerSize = ReadBigEndian32(bytes, 4);
    if (headerSize < 8 || headerSize > bytes.size())
    {
        return std::string();
    }
    const size_t chunkStart = 8 + headerSize;
    if (!HasTag(bytes, chunkStart, "CcnK"))
    {
        return std::string();
    }
    size_t sizeOffset = 0;
    if (HasTag(bytes, chunkStart + 8, "FPCh"))
    {
        sizeOffset = chunkStart + 28 + 28;
    }
    else if (HasTag(bytes, chunkStart + 8, "FBCh"))
    {
        sizeOffset = chunkStart + 28 + 4 + 124;
    }
    else
    {
        return std::string();
    }
    if (bytes.size() < sizeOffset + 4)
    {
        return std::string();
    }
    const uint32_t chunkSize = ReadBigEndian32(bytes, sizeOffset);
    if (chunkSize > bytes.size() - sizeOffset - 4)
    {
        return std::string();
    }
    return bytes.substr(sizeOffset + 4, chunkSize);
}

std::optional<size_t> FindArchiveStart(const std::string& bytes)
{
    std::vector<size_t> found;
    for (size_t at = bytes.find(kStateArchiveMagic); at != std::string::npos && found.size() < 2;
         at = bytes.find(kStateArchiveMagic, at + 1))
    {
        found.push_back(at);
    }
    if (found.empty())
    {
        return std::nullopt;
    }
    return found.size() == 1 ? found[0] : found[1];
}

std::string NormalizeMidiControllerName(const std::string& name)
{
    // Every " dd " with two digits 1 to 9 becomes one space (matches do not overlap), then upper case.
    const auto isKeyDigit = [](char c) { return c >= '1' && c <= '9'; };
    std::string normalized;
    for (size_t i = 0; i < name.size();)
    {
        if (i + 3 < name.size() && name[i] == ' ' && isKeyDigit(name[i + 1]) && isKeyDigit(name[i + 2]) &&
            name[i + 3] == ' ')
        {
            normalized += ' ';
            i += 4;
            continue;
        }
        normalized += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        ++i;
    }
    return normalized;
}

std::string NormalizeSavedControllerName(const std::string& saved)
{
    // Saved spelling, current name; the first match wins.
    static constexpr std::pair<std::string_view, std::string_view> kSavedNames[] = {
        {"Tactra 3", "Tactra mk3"},
        {"Tactra mk3", "Tactra mk3"},
        {"Tactra 25", "Tactra"},
        {"Tactra 49", "Tactra"},
        {"Tactra 61", "Tactra"},
        {"Tactra 88", "Tactra"},
        {"Tactra mkII 88", "Tactra mkII"},
        {"Mini Tactra mkII", "Mini Tactra mkII"},
        {"Mini tactra MKII", "Mini Tactra mkII"},
        {"Mini Tactra", "Mini Tactra"},
        {"Mini tactra", "Mini Tactra"},
        {"Mini tactra 3", "Mini Tactra 3"},
    };
    for (const auto& [spelling, name] : kSavedNames)
    {
        if (saved == spelling)
        {
            return std::string(name);
        }
    }
    return saved;
}

bool ReadRemainingBytes(IBStream* stream, std::string& bytes, bool& shortRead)
{
    shortRead = false;
    bytes.clear();
    if (stream == nullptr)
    {
        return false;
    }
    // The size when the stream can tell it, learnt before any byte is read: nothing is read twice and nothing is
    // lost on a stream that cannot seek back.
    int64 expected = -1;
    int64 position = 0;
    int64 end = 0;
    if (stream->tell(&position) == kResultOk && stream->seek(0, IBStream::kIBSeekEnd, &end) == kResultOk)
    {
        if (stream->seek(position, IBStream::kIBSeekSet, nullptr) != kResultOk)
        {
            throw std::runtime_error("state stream cannot return to its position");
        }
        // A stream that claims no size left is still read until it ends.
        expected = end - position > 0 ? end - position : -1;
        if (expected > kMaxStateSize)
        {
            throw std::length_error("state stream too large");
        }
    }
    // Known size: read into place (a stream may hand over less per call); unknown: in pieces until it ends.
    size_t filled = 0;
    bytes.resize(expected >= 0 ? static_cast<size_t>(expected) : 0);
    while (expected < 0 || static_cast<int64>(filled) < expected)
    {
        constexpr size_t kPiece = 64 * 1024;
        if (expected < 0 && bytes.size() < filled + kPiece)
        {
            bytes.resize(filled + kPiece);
        }
        const auto wanted = static_cast<int32>(std::min<size_t>(bytes.size() - filled, 0x7FFFFFFF));
        int32 got = 0;
        if (stream->read(bytes.data() + filled, wanted, &got) != kResultOk || got <= 0)
        {
            break;
        }
        filled += static_cast<size_t>(std::min(got, wanted));
        if (static_cast<int64>(filled) > kMaxStateSize)
        {
            throw std::length_error("state stream too large");
        }
    }
    bytes.resize(filled);
    shortRead = expected >= 0 && static_cast<int64>(bytes.size()) < expected;
    return !bytes.empty();
}

bool WriteAllBytes(IBStream* stream, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto wanted = static_cast<int32>(std::min<size_t>(bytes.size() - done, 0x7FFFFFFF));
        int32 written = 0;
        if (stream->write(const_cast<char*>(bytes.data() + done), wanted, &written) != kResultOk || written <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(std::min(written, wanted));
    }
    return true;
}

} // namespace ControllerState

// --- Save
// -------------------------------------------------------------------------------------------------------------

tresult BaseController::WriteComponentState(IBStream* state)
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    QLOG_DEBUG("state");
    try
    {
        if (mStateHandler == nullptr)
        {
            QUORVEL_THROW("No preset manager to build the state from");
        }
        PresetData record;
        mStateHandler->BuildStateRecord(record, mWrapperName == kWrapperStandalone);
        CLog::GetInstance()->LogValues("state", CLog::eInfo, "[getState] Bank:", record.mId.mBank,
                                       " Preset:", record.mId.mName);
        // A host that keeps a cut state would restore a broken one later: the short write is the host's failure.
        const bool complete = WriteStateToStream(state, record);
        DumpStateRecord(record, "debug_getStateController.bin");
        return complete ? kResultOk : kResultFalse;
    }
    catch (...)
    {
        LogConditionFailed(QUORVEL_FILE_NAME, __LINE__);
        return kResultFalse;
    }
}

bool BaseController::WriteStateToStream(IBStream* stream, const PresetData& data)
{
    if (stream == nullptr)
    {
        QUORVEL_THROW("No stream to write the state into");
    }
    if (mStateHandler == nullptr)
    {
        QUORVEL_THROW("No preset manager to write the state with");
    }
    const std::string text = mStateHandler->SaveArchive(data);
    if (!ControllerState::WriteAllBytes(stream, text))
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "error while writing in IBstream");
        return false;
    }
    return true;
}

void BaseController::DumpStateRecord(const PresetData& data, const std::string& fileName)
{
    if (mStateHandler == nullptr || !CLog::GetInstance()->IsEnabled("state", CLog::eDebug))
    {
        return;
    }
    try
    {
        const std::string path = DumpFile(fileName);
        if (path.empty())
        {
            return;
        }
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (file)
        {
            file << mStateHandler->SaveArchive(data);
        }
    }
    catch (...)
    {
        // A debug dump never stops the state operation.
    }
}

// --- Restore
// ----------------------------------------------------------------------------------------------------------

tresult BaseController::ReadComponentState(IBStream* state)
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    QLOG_DEBUG("state");
    if (state == nullptr)
    {
        QLOG_NOTICE("state", "Empty state");
        return kResultOk;
    }
    try
    {
        ++mSetStateCount;
        // The stream is read once, forward: the debug copy and the record come from the same bytes.
        std::string bytes;
        bool shortRead = false;
        ControllerState::ReadRemainingBytes(state, bytes, shortRead);
        if (shortRead)
        {
            CLog::GetInstance()->LogValues("preset", CLog::eError, "error while reading in IBstream");
        }
        if (CLog::GetInstance()->IsEnabled("state", CLog::eDebug))
        {
            if (bytes.empty())
            {
                CLog::GetInstance()->LogValues("state", CLog::eError, "Error when writing file to stream");
            }
            else if (const std::string path =
                         DumpFile("debug_setStateControllerIBStream" + std::to_string(mSetStateCount) + ".bin");
                     !path.empty())
            {
                std::ofstream file(path, std::ios::binary | std::ios::trunc);
                file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }

        const int32_t result = ReadStateBytes(bytes, mStateRecord);
        CLog::GetInstance()->LogValues("state", CLog::eInfo, "[setState] Bank:", mStateRecord.mId.mBank,
                                       " Preset:", mStateRecord.mId.mName);
        if (result != kReadStateOk)
        {
            QLOG_WARNING("state", "setState error", result);
            return result == kReadStateEmpty ? kResultOk : result;
        }
        mStateReceived = true;
        DumpStateRecord(mStateRecord, "debug_setStateController" + std::to_string(mSetStateCount) + ".bin");

        // A component state given earlier (FL Studio in the AU wrapper) overrides the host state's values.
        if (mComponentStateRecord.mId.mRestoredFromHostState)
        {
            for (const auto& [name, value] : mComponentStateRecord.mValues)
            {
                mStateRecord.mValues[name] = value;
            }
            mComponentStateRecord = PresetData{};
        }
        PostControllerMessage(BaseControllerMessageListener::eApplyHostState, 2, 0.0f);
        OnStateRead();
        return kResultOk;
    }
    catch (...)
    {
        LogConditionFailed(QUORVEL_FILE_NAME, __LINE__);
        return kResultFalse;
    }
}

tresult PLUGIN_API BaseController::setComponentState(IBStream* state)
{
    const ScopedHostCallLock hostCall;
    ApplyPendingHostEdits();
    if (mWrapperName == kWrapperAu && mHostType == kHostFruityLoops)
    {
        return readState(state, mComponentStateRecord);
    }
    return kResultOk;
}

int32_t BaseController::readState(IBStream* stream, PresetData& out)
{
    QLOG_DEBUG("state");
    if (stream == nullptr)
    {
        QLOG_NOTICE("state", "Empty component state");
        return kReadStateEmpty;
    }
    std::string bytes;
    try
    {
        bool shortRead = false;
        ControllerState::ReadRemainingBytes(stream, bytes, shortRead);
        if (shortRead)
        {
            CLog::GetInstance()->LogValues("preset", CLog::eError, "error while reading in IBstream");
        }
    }
    catch (...)
    {
        LogConditionFailed(QUORVEL_FILE_NAME, __LINE__);
        return kReadStateFailed;
    }
    return ReadStateBytes(bytes, out);
}

int32_t BaseController::ReadStateBytes(const std::string& bytes, PresetData& out)
{
    if (bytes.empty())
    {
        QLOG_NOTICE("state", "Size null");
        return kReadStateEmpty;
    }
    try
    {
        if (mStateHandler == nullptr)
        {
            QUORVEL_THROW("No preset manager to read the state with");
        }

        // The record is read aside and replaces `out` only when the whole archive was read.
        PresetData record;
        if (const std::optional<std::string> chunk = ControllerState::ExtractVst2WrapperChunk(bytes); chunk)
        {
            if (chunk->empty())
            {
                QUORVEL_THROW("Empty chunk in a VST2 wrapper state");
            }
            mStateHandler->LoadArchive(*chunk, record);
        }
        else
        {
            try
            {
                mStateHandler->LoadArchive(bytes, record);
            }
            catch (...)
            {
                if (bytes.compare(0, kStateArchiveMagic.size(), kStateArchiveMagic) == 0)
                {
                    throw;
                }
                const std::optional<size_t> start = ControllerState::FindArchiveStart(bytes);
                if (!start)
                {
                    CLog::GetInstance()->LogValues("preset", CLog::eError, "No VST3 State found in IBstream");
                    throw;
                }
                record = PresetData{};
                mStateHandler->LoadArchive(bytes.substr(*start), record);
            }
        }
        record.mId.mRestoredFromHostState = true;
        record.mId.mAuxText.clear();
        record.mId.mAuxFlags = {0, 0};
        mStateHandler->SanitizeAfterLoad(record);
        out = std::move(record);
        return kReadStateOk;
    }
    catch (...)
    {
        LogConditionFailed(QUORVEL_FILE_NAME, __LINE__);
        return kReadStateFailed;
    }
}

void BaseController::OnControllerTask(int32_t type, int32_t arg, const ParamValue& value)
{
    if (type == BaseControllerMessageListener::eApplyHostState)
    {
        ApplyHostState();
    }
    else if (type == BaseControllerMessageListener::ePresetLoaded)
    {
        // The loaded parts' parameters reach the engine for the stage of the load (the integer argument).
        for (uint32_t part = 0; part < GetPartCount() && part < mPresetNoticePending.size(); ++part)
        {
            const auto [slot, state] = GetSlot(part, 0);
            if (mPresetNoticePending[part].load() && state != nullptr && state->mInstrumentId != 0)
            {
                SetPresetLoadingState(part, arg, std::nullopt);
            }
        }
        // The last stage ends the load: the after-load work, then the preset manager leaves its loading state.
        if (arg == kLastPresetLoadStage)
        {
            NotifyPresetLoaded(0);
            if (mPresetManager)
            {
                mPresetManager->SetPresetLoading(false, 0);
            }
        }
    }
    else if (type == BaseControllerMessageListener::eSampleRateUnsupported)
    {
        NotifySamplerateUnsupported();
    }
    else if (type == BaseControllerMessageListener::eLoadMonoStereoDefaultPreset)
    {
        LoadMonoStereoDefaultPreset(value);
    }
}

void BaseController::ApplyHostState()
{
    if (!mStateReceived)
    {
        return;
    }
    // The mapping manager keeps its slot selection while the values arrive, then shows part 0 of what was restored.
    ParamMappingMgr& mappings = *mParamMappingMgr;
    mappings.mStateRestoring = true;
    try
    {
        PresetData record = mStateRecord;
        const auto midiConfig = record.mTexts.find(kStateReservedMidiConfig);
        std::optional<std::string> midiConfigXml;
        if (midiConfig != record.mTexts.end())
        {
            midiConfigXml = midiConfig->second;
            record.mTexts.erase(midiConfig);
        }
        SetStateFromPresetData(record, true);
        const bool standalone = mWrapperName == kStandaloneWrapperName;
        if (!standalone)
        {
            std::string saved;
            if (const auto nameId = GetReservedInternalParamId(eReservedMidiControllerName, 0); nameId)
            {
                if (const BaseParameter* name = FindBaseParameter(*nameId);
                    name != nullptr && name->GetValue().IsData())
                {
                    saved = name->GetValue().ToString(true);
                }
            }
            CLog::GetInstance()->LogValues("state", CLog::eNotice, "Midi controller saved in state ", saved);
            // A controller model that cannot be selected (no browser, no port) must not keep the MIDI configuration
            // below from being restored.
            try
            {
                SelectMidiControllerByName(ControllerState::NormalizeSavedControllerName(saved));
            }
            catch (const std::exception& e)
            {
                CLog::GetInstance()->LogValues("state", CLog::eError,
                                               "Midi controller of the state not selected: ", e.what());
            }
        }
        if (mStateHandler != nullptr)
        {
            if (midiConfigXml)
            {
                mStateHandler->RestoreMidiConfig(*midiConfigXml);
            }
            else if (!standalone)
            {
                // A state without its own configuration keeps the one in use, applied again over the restored values.
                mStateHandler->ReapplyCurrentMidiConfigName();
            }
        }
    }
    catch (const std::exception& e)
    {
        CLog::GetInstance()->LogValues("state", CLog::eError, "Host state not applied: ", e.what());
    }
    mappings.mStateRestoring = false;
    mappings.SelectSlot(0);
}

int32_t BaseController::SetStateFromPresetData(PresetData& data, bool fromHostState)
{
    QLOG_INFO("state");
    if (mStateHandler == nullptr || !mStateHandler->HasPresetManager())
    {
        return 0;
    }
    // Cleared on every way out, so a failed restore never leaves the audio entry silent.
    struct SRestoreGuard
    {
        bool& mFlag;
        explicit SRestoreGuard(bool& flag) : mFlag(flag) { mFlag = true; }
        ~SRestoreGuard() { mFlag = false; }
    } guard(mStateRestoreInProgress);
    const int32_t result = mStateHandler->ApplyStateRecord(data, fromHostState, mInitialized);
    QLOG_INFO("state", "done");
    return result;
}

void BaseController::SwapParameterBlock(uint32_t entry, bool swap)
{
    if (!swap || entry >= kReservedTableSlotCount)
    {
        return;
    }
    std::swap(mReservedIds[0].mWellKnown[entry], mReservedIds[1].mWellKnown[entry]);
    std::swap(mReservedIds[0].mVst[entry], mReservedIds[1].mVst[entry]);
    std::swap(mReservedIds[0].mInternal[entry], mReservedIds[1].mInternal[entry]);
    std::swap(mReservedIds[0].mMidiRows[entry], mReservedIds[1].mMidiRows[entry]);
}

void BaseController::SelectMidiControllerByName(std::string name)
{
    const std::optional<uint32_t> id = GetReservedInternalParamId(eReservedMidiController, 0);
    if (id)
    {
        OnEngineMessage(2, *id, ParamValue(0.0f));
        const std::string normalized = ControllerState::NormalizeMidiControllerName(name);
        const ParameterDescriptor& descriptor = GetParamDescriptor(*id);
        if (descriptor.mItemList != nullptr)
        {
            const std::vector<std::string>& names = descriptor.mItemList->mNames;
            for (size_t i = 0; i < names.size(); ++i)
            {
                std::string upper = names[i];
                std::transform(upper.begin(), upper.end(), upper.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                if (upper == normalized)
                {
                    const float value =
                        names.size() > 1 ? static_cast<float>(i) / static_cast<float>(names.size() - 1) : 0.0f;
                    OnEngineMessage(2, *id, ParamValue(value));
                    break;
                }
            }
        }
    }
    if (mStateHandler != nullptr && mStateHandler->HasPresetManager())
    {
        mStateHandler->SetMidiControllerName(name);
    }
}

bool BaseController::InitDefaultPreset(const std::string& bank)
{
    return mStateHandler != nullptr && mStateHandler->LoadDefaultPreset(bank, kProductDisplayName, mDefaultPreset);
}

} // namespace Quorvel::WrapperLib
