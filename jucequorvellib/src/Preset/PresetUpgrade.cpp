#include "Preset/PresetData.h"

namespace Quorvel::JuceQuorvelLib
{

void PresetData::UpgradeParameters(PresetData& /*preset*/, uint32_t /*entry*/) {}

bool IsVersionOlder(const std::string& /*text*/, const char* /*reference*/, size_t /*referenceLength*/)
{
    return false;
}

bool IsVersionOlderOrEqual(const std::string& /*text*/, const char* /*reference*/)
{
    return false;
}

} // namespace Quorvel::JuceQuorvelLib
