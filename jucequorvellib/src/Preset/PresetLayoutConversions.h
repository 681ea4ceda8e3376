#pragma once

// Conversions between the two layouts of a preset record: a single preset of one instrument, and a multi-part preset
// of the preset-player kind whose parameters carry the part prefix "_Slot" + n + "_". The record-level functions
// change only the record they are given and keep no state; refusals are logged (category "preset") and leave the
// record as it was.
//
// The manager-level helpers collect and re-apply the values of one numbered child of a part through the parameter
// wrapper.

#include "jucequorvellib/src/Preset/PresetData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::JuceQuorvelLib
{

class IPresetManager;
class IPresetParamWrapper;

namespace PresetLayout
{

// Version text stamped on a multi-part preset made by wrapping a single preset.
inline constexpr const char* kMultiPartVersionText = "5";
// Instrument id of the preset-player kind that wrapping produces.
inline constexpr int32_t kPresetPlayerInstrument = 60;
// Hardware-mapping texts are shifted by this much in part 2.
inline constexpr int32_t kPart2HardwareMappingOffset = 20;

// Numbered children of an instrument kind (2 for 1, 7, 50, 60; 12 for 13; 10 for 26; 1 for 105; else 0).
int32_t GetChildCount(int32_t instrumentKind);

// Wraps the single preset as part 1 or 2 of a preset-player preset with identity mode `mode`; false for part 0 or 3+.
bool ConvertPresetToPrismDeckSlot(PresetData& preset, uint32_t part, int32_t mode);
// Empties one part of a multi-part preset (identity, child list, prefixed values and texts).
bool RemoveSlot(PresetData& preset, uint32_t part);
// Takes part 1 or 2 out of a multi-part preset as a single preset. With `keepNames`, and only one part in use, the
// single keeps the multi's name and bank.
bool ConvertPrismDeckSlotToPluginSingle(PresetData& preset, uint32_t part, bool keepNames);
// Keeps only the values and texts of child `from` and renames them to child `to`.
void ConvertPresetChildXToChildY(PresetData& preset, int32_t from, int32_t to);

// The ids of part `part` (slot set `slotSet`) whose child index is `child`, in the wrapper's order.
std::vector<uint32_t> GetChildParameterIds(IPresetParamWrapper& wrapper, int32_t child, uint32_t part,
                                           uint32_t slotSet);
// A record with a default identity holding the current values of child `child` of the part (slot set 0).
PresetData CollectChildParameters(IPresetParamWrapper& wrapper, int32_t child, uint32_t part);
// Applies the values of `ids` from the record to the part in slot set `slotSet`. The stored values are upgraded first
// (and the instrument versions stamped), except for a part whose identity in the record lacks a name or a bank.
void ApplyRecordToIds(IPresetManager& manager, IPresetParamWrapper& wrapper, PresetData& record,
                      const std::vector<uint32_t>& ids, uint32_t part, uint32_t slotSet);
// Copies the current values of child `from` of the part onto child `to` of the same part in slot set `slotSet`.
// `editedIdentity` becomes the identity of the applied record. Always true.
bool ConvertSlot(IPresetManager& manager, IPresetParamWrapper& wrapper, const PresetDataId& editedIdentity,
                 int32_t from, int32_t to, uint32_t part, uint32_t slotSet);

} // namespace PresetLayout

} // namespace Quorvel::JuceQuorvelLib
