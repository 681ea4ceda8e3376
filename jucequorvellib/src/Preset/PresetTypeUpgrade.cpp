#include "Preset/PresetData.h"

namespace Quorvel::JuceQuorvelLib
{

void PresetDataId::UpgradeTypeAndSubtype(PresetDataId& /*id*/) {}

bool PresetDataId::FixTypeFromSubtype(PresetDataId& /*id*/)
{
    return false;
}

bool PresetDataId::RemoveUnknownCharacteristics(PresetDataId& /*id*/)
{
    return true;
}

} // namespace Quorvel::JuceQuorvelLib
