#pragma once

// The host state of the instrument: one text archive of a preset record. The controller reads and writes the stream
// and decides what is accepted; the preset library turns archive text into records and back and applies a record
// through the preset manager (IControllerStateHandler, installed by whoever creates the preset manager).

#include "jucequorvellib/src/Preset/PresetData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Steinberg
{
class IBStream;
} // namespace Steinberg

namespace Quorvel::WrapperLib
{

// The text every state archive begins with.
inline constexpr std::string_view kStateArchiveMagic = "22 serialization::archive";
// Reserved text entries of a state record.
inline constexpr const char* kStateReservedModified = "__STATE__RESERVED__MODIFIED";
inline constexpr const char* kStateReservedLiked = "__STATE__RESERVED__LIKED";
inline constexpr const char* kStateReservedPlaylistUuid = "__STATE__RESERVED__PL__UUID";
inline constexpr const char* kStateReservedStageView = "__STATE__RESERVED__STAGE_VIEW";
inline constexpr const char* kStateReservedMidiConfig = "__STATE__RESERVED__MIDICONFIG";

// Result codes of BaseController::readState.
inline constexpr int32_t kReadStateOk = 0;
inline constexpr int32_t kReadStateFailed = 1;
inline constexpr int32_t kReadStateEmpty = 2;

// The preset side of the host state.
class IControllerStateHandler
{
public:
    virtual ~IControllerStateHandler() = default;

    // Whether a preset manager exists (without one a record is not applied).
    virtual bool HasPresetManager() const = 0;
    // The record getState saves: the "savedinstate" values of part 0, the current preset's identity and part lists
    // and the reserved entries. Throws when the preset side is not ready.
    virtual void BuildStateRecord(JuceQuorvelLib::PresetData& record, bool standalone) = 0;
    // Archive text of a record, header included. Throws on failure.
    virtual std::string SaveArchive(const JuceQuorvelLib::PresetData& record) = 0;
    // Reads a record from archive text. Throws on any error (a truncated archive included).
    virtual void LoadArchive(const std::string& text, JuceQuorvelLib::PresetData& record) = 0;
    virtual void SanitizeAfterLoad(JuceQuorvelLib::PresetData& record) = 0;
    // Applies a record as the current state through the preset manager (consuming the reserved entries it uses);
    // answers the manager's load result.
    virtual int32_t ApplyStateRecord(JuceQuorvelLib::PresetData& data, bool fromHostState, bool initialized) = 0;
    // Restores the MIDI configuration a host state carried (XML text).
    virtual void RestoreMidiConfig(const std::string& /*xml*/) {}
    // Applies the MIDI configuration in use again by its name (nothing when it has none).
    virtual void ReapplyCurrentMidiConfigName() {}
    // Tells the preset browser which hardware controller model was selected. Throws when there is no browser.
    virtual void SetMidiControllerName(const std::string& /*name*/) {}
    // Reads the default ("init") preset of a bank of the product into `record`; false (record unchanged) when there
    // is none.
    virtual bool LoadDefaultPreset(const std::string& /*bank*/, const std::string& /*productName*/,
                                   JuceQuorvelLib::PresetData& /*record*/)
    {
        return false;
    }
};

namespace ControllerState
{
// The opaque chunk of a state in the VST2-wrapper layout ("VstW" header, then an "FPCh" program or "FBCh" bank
// chunk); none when the bytes are not in that layout. A recognised layout whose chunk is cut short answers an empty
// chunk.
std::optional<std::string> ExtractVst2WrapperChunk(const std::string& bytes);
// Where reading starts when the bytes do not begin with the archive text: the one occurrence of it, the second of
// several, or none.
std::optional<size_t> FindArchiveStart(const std::string& bytes);
// The name of a hardware controller model as the "MIDI Controller" items spell it: a two-digit key count between
// spaces (digits 1 to 9) becomes one space, the rest is upper-cased.
std::string NormalizeMidiControllerName(const std::string& name);
// The hardware controller model a name saved in a host state stands for: older spellings of a model become its
// current name (exact comparison); any other name stays as it is.
std::string NormalizeSavedControllerName(const std::string& saved);
// Reads from the stream's position to its end, forward only: a stream that cannot seek (or tell its size) is read
// in pieces until it gives no more. False when the stream is null or holds no byte there. `shortRead` is set when
// the stream delivered fewer bytes than its size promised. A state beyond 256 MB throws std::length_error.
bool ReadRemainingBytes(Steinberg::IBStream* stream, std::string& bytes, bool& shortRead);
// Writes every byte, as many calls as the stream needs; false when a write fails or takes nothing.
bool WriteAllBytes(Steinberg::IBStream* stream, const std::string& bytes);
} // namespace ControllerState

} // namespace Quorvel::WrapperLib
