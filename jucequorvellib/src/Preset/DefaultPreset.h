#pragma once

// The default ("init") preset of the instrument: the user's default preset file of a bank when there is one, else the
// first matching item of the product's featured list, else the first preset file of the bank's factory folder.

#include "jucequorvellib/src/Preset/PresetData.h"

#include <string>

namespace Quorvel::JuceQuorvelLib
{

// The path of the default preset of `bank` (empty bank: the factory bank) for the product, relative to the presets
// folder unless it is the user's default file; empty when there is none.
std::string FindDefaultPresetPath(const std::string& bank, const std::string& productName);
// Reads the default preset into `record`; false (logged, record unchanged) when there is no default preset or its file
// cannot be opened. A damaged file throws out of the archive reader.
bool LoadDefaultPreset(const std::string& bank, const std::string& productName, PresetData& record);

} // namespace Quorvel::JuceQuorvelLib
