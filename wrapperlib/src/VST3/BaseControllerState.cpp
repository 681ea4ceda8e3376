// Host state save and restore: getState, setState and the application of a state record on the message thread.
#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/ControllerState.h"
#include "wrapperlib/src/VST3/HostDetection.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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

bool ReadRemainingBytes(IBStream* stream, std::string& bytes, bool& shortRead)
{
    shortRead = false;
    bytes.clear();
    if (stream == nullptr)
    {
        return false;
    }
    int64 position = 0;
    stream->tell(&position);
    char first = 0;
    int32 got = 0;
    if (stream->read(&first, 1, &got) != kResultOk || got < 1)
    {
        return false;
    }
    int64 end = 0;
    stream->seek(0, IBStream::kIBSeekEnd, &end);
    stream->seek(position, IBStream::kIBSeekSet, nullptr);
    const int64 size = end - position;
    if (size <= 0)
    {
        // A stream that cannot tell its end: read it in pieces.
        std::string piece(4096, '\0');
        while (stream->read(piece.data(), static_cast<int32>(piece.size()), &got) == kResultOk && got > 0)
        {
            bytes.append(piece.data(), static_cast<size_t>(got));
            if (static_cast<int64>(bytes.size()) > kMaxStateSize)
            {
                throw std::length_error("state stream too large");
            }
        }
        return !bytes.empty();
    }
    if (size > kMaxStateSize)
    {
        throw std::length_error("state stream too large");
    }
    bytes.resize(static_cast<size_t>(size));
    got = 0;
    stream->read(bytes.data(), static_cast<int32>(size), &got);
    if (got < size)
    {
        shortRead = true;
        bytes.resize(static_cast<size_t>(std::max<int32>(got, 0)));
    }
    return true;
}

} // namespace ControllerState

// --- Save
// -------------------------------------------------------------------------------------------------------------

tresult PLUGIN_API BaseController::getState(IBStream* state)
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
        mStateHandler->BuildStateRecord(record, mWrapperName == "Standalone Quorvel");
        CLog::GetInstance()->LogValues("state", CLog::eInfo, "[getState] Bank:", record.mId.mBank,
                                       " Preset:", record.mId.mName);
        WriteStateToStream(state, record);
        DumpStateRecord(record, "debug_getStateController.bin");
        return kResultOk;
    }
    catch (...)
    {
        LogConditionFailed(QUORVEL_FILE_NAME, __LINE__);
        return kResultFalse;
    }
}

void BaseController::WriteStateToStream(IBStream* stream, const PresetData& data)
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
    int32 written = 0;
    stream->write(const_cast<char*>(text.data()), static_cast<int32>(text.size()), &written);
    if (written < static_cast<int32>(text.size()))
    {
        CLog::GetInstance()->LogValues("preset", CLog::eError, "error while writing in IBstream");
    }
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

tresult PLUGIN_API BaseController::setState(IBStream* state)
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
        if (CLog::GetInstance()->IsEnabled("state", CLog::eDebug))
        {
            int64 position = 0;
            int64 end = 0;
            state->tell(&position);
            state->seek(0, IBStream::kIBSeekEnd, &end);
            state->seek(position, IBStream::kIBSeekSet, nullptr);
            if (end == 0)
            {
                CLog::GetInstance()->LogValues("state", CLog::eError, "Error when writing file to stream");
            }
            else
            {
                std::string bytes;
                bool shortRead = false;
                ControllerState::ReadRemainingBytes(state, bytes, shortRead);
                state->seek(position, IBStream::kIBSeekSet, nullptr);
                const std::string path =
                    DumpFile("debug_setStateControllerIBStream" + std::to_string(mSetStateCount) + ".bin");
                if (!path.empty())
                {
                    std::ofstream file(path, std::ios::binary | std::ios::trunc);
                    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                }
            }
        }

        const int32_t result = readState(state, mStateRecord);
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
    if (mWrapperName == "VST3-AU Wrapper" && mHostType == kHostFruityLoops)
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
    try
    {
        std::string bytes;
        bool shortRead = false;
        if (!ControllerState::ReadRemainingBytes(stream, bytes, shortRead))
        {
            QLOG_NOTICE("state", "Size null");
            return kReadStateEmpty;
        }
        if (shortRead)
        {
            CLog::GetInstance()->LogValues("preset", CLog::eError, "error while reading in IBstream");
        }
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

void BaseController::OnControllerTask(int32_t type, int32_t arg, const ParamValue& /*value*/)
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
    }
    else if (type == BaseControllerMessageListener::eSampleRateUnsupported)
    {
        NotifySamplerateUnsupported();
    }
}

void BaseController::ApplyHostState()
{
    if (!mStateReceived)
    {
        return;
    }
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
        if (midiConfigXml && mStateHandler != nullptr)
        {
            mStateHandler->RestoreMidiConfig(*midiConfigXml);
        }
    }
    catch (const std::exception& e)
    {
        CLog::GetInstance()->LogValues("state", CLog::eError, "Host state not applied: ", e.what());
    }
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
