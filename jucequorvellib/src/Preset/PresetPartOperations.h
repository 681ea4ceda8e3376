#pragma once

// Operations that read and rewrite one preset record in place: the instrument and version of each part, building the
// record that loads an identity into a part, putting a single preset into a part of a multi-part preset, effect
// selectors and variation indexes that depend on the parts, and the stored macro parameters (removal, names, name
// clean-up). Also the file path, the usage-statistics JSON and the log text of a preset.
//
// Entry 0 is the preset itself; entry n >= 1 is part n (identity mPartIds[n - 1]). Everything runs on the calling
// thread and keeps no state.

#include "Preset/PresetData.h"
#include "basictools/StlUtils.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvel::JuceQuorvelLib::PresetPartOperations
{

// Version text the preset-player stamps on the multi-part presets it makes.
inline constexpr const char* kPresetPlayerVersionStamp = "1.0.0.6835";
// Major version of the preset-player product.
inline constexpr int32_t kPresetPlayerMajorVersion = 5;

// --- Part layout --------------------------------------------------------------------------------------------------
// Entry n's instrument id; 0 (with an info line) when part n does not exist.
int32_t GetSlotInstrumentId(const PresetData& preset, uint32_t slot);
// Entry 0's instrument id, then one per part identity.
std::vector<uint32_t> GetInstrumentIds(const PresetData& preset);
// Entry n's instrument version text; empty (with an info line) when part n does not exist.
std::string GetSlotInstrumentVersionText(const PresetData& preset, uint32_t slot);
// The entry's version, cut to its first three numbers; an empty text gives 0.0.0.
VersionNumber GetSlotInstrumentVersion(const PresetData& preset, uint32_t slot);

// The record that loads `identity` into part `slot` of a preset shaped like `templatePreset` (slot 0: the whole
// instrument `instrumentId`). Throws std::out_of_range for a part the template does not have.
PresetData MakeSlotPreset(const PresetDataId& identity, const PresetData& templatePreset, uint32_t slot,
                          int32_t instrumentId);
// Puts the single preset `source` into part 1 or 2 of the multi-part preset `target`; false (logged, nothing
// changed) for slot 0 or 3+, a target that is not a multi-part preset-player preset, or a multi-part source.
bool ReplacePrismDeckSlotWithPluginSingle(PresetData& target, const PresetData& source, uint32_t slot);

// Effect selector numbers (FX1, FX2) of the preset-player for a part instrument.
std::pair<int32_t, int32_t> GetPrismDeckFxSelectors(int32_t instrumentId);
// Sets "FX1_SELECTOR" and "FX2_SELECTOR" from the first part's instrument; false when the preset is not a
// preset-player preset with parts.
bool UpgradeFxSelectors(PresetData& preset);
// Stamps the preset-player versions on an identity of instrument 60.
void SetPrismDeckVersions(int32_t instrumentId, PresetDataId& identity, bool setLast);

// Variation index of entry 0, 1 or 2 from its variation selector parameter.
bool UpdateVariationIndex(PresetData& preset, uint32_t slot);
bool CheckVariationIndex(const PresetData& preset, uint32_t slot);
bool IsValidVariationIndex(int32_t instrumentId, int32_t index);

// --- Parameters and macros ----------------------------------------------------------------------------------------
// Erases the named floats and texts; true when at least one entry was erased.
bool RemoveParameters(PresetData& preset, const std::vector<std::string>& floatNames,
                      const std::vector<std::string>& textNames);
// Removes the stored parameters of the macros of entry `slot`: all four, or only macro `macroIndex` + 1 when
// `oneMacro`; with `onlyUnmapped`, mappings that hold a target (and the macro's value and name) stay.
bool RemoveMacrosParameters(PresetData& preset, uint32_t slot, bool onlyUnmapped, uint32_t macroIndex, bool oneMacro);
// Tidies the stored macro names (blanks, capitals, "FX"); always true.
bool NormalizeMacroNames(PresetData& preset);
void NormalizeMacroNameTexts(std::map<std::string, std::string>& texts, const std::string& prefix);
// Erases the reserved state keys the controller adds to the host state.
bool RemoveReservedStateKeys(PresetData& preset);

// --- Identity texts -----------------------------------------------------------------------------------------------
// folder / ("Factory" | "User") / bank / name with path-append rules (empty pieces add nothing, no doubled "/").
// Empty (with an error line) when the bank or the name could leave its folder.
std::string MakeFilePath(const PresetDataId& identity, const std::string& folder, bool factory);
// Usage-statistics description of a preset.
nlohmann::json ToStatisticsJson(const PresetDataId& identity, bool modified);
// The identity's log text, then "\n Single - " and each part identity's.
std::string PresetDataToLogString(const PresetData& preset);

} // namespace Quorvel::JuceQuorvelLib::PresetPartOperations
