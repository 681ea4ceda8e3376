#include "jucequorvellib/src/Preset/PresetSaving.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <locale>

namespace Quorvel::JuceQuorvelLib
{

namespace
{
constexpr const char* kCategory = "preset";

std::string ToUpperAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsReservedDeviceName(const std::string& name)
{
    static const std::array<const char*, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    const std::string upper = ToUpperAscii(name);
    if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end())
    {
        return true;
    }
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

std::string ToLowerDefaultLocale(const std::string& text)
{
    const std::locale locale;
    std::string lower = text;
    for (char& c : lower)
    {
        c = std::tolower(c, locale);
    }
    return lower;
}

SSaveAsCheck Refuse(std::string title, std::string message)
{
    return SSaveAsCheck{false, std::move(title), std::move(message)};
}
} // namespace

int32_t CheckNameValidity(const std::string& name)
{
    if (name.empty())
    {
        return eNameEmpty;
    }
    if (IsReservedDeviceName(name))
    {
        return eNameReserved;
    }
    if (name.front() == ' ' || name.back() == ' ')
    {
        return eNameSpaceAtEnds;
    }
    if (name.front() == '.' || name.back() == '.')
    {
        return eNameDotAtEnds;
    }
    return eNameValid;
}

std::string GetNameValidityMessage(const std::string& kind, int32_t code)
{
    switch (code)
    {
    case eNameValid:
        return {};
    case eNameEmpty:
        return "This " + kind + " name cannot be empty.";
    case eNameSpaceAtEnds:
        return "This " + kind + " name cannot start or end with a " + "space.";
    case eNameDotAtEnds:
        return "This " + kind + " name cannot start or end with a " + "dot.";
    case eNameReserved:
        return "This " + kind + " name cannot be used because it's reserved by the system.";
    case eNameExists:
        return "This " + kind + " already exists.";
    default:
        return "This " + kind + " name is not allowed.";
    }
}

SSaveAsCheck CheckSaveAs(bool soundDesignMode, const PresetDataId& id)
{
    if (id.mName.empty())
    {
        return Refuse("Missing information", "Preset's name is mandatory");
    }
    if (id.mSoundDesigner.empty())
    {
        return Refuse("Missing information", "Author's name is mandatory");
    }
    if (id.mBank.empty())
    {
        return Refuse("Missing information", "Bank's name is mandatory");
    }
    if (id.mTypeV2.empty())
    {
        return Refuse("Missing information", "Type's name is mandatory");
    }
    if (!soundDesignMode && ToLowerDefaultLocale(id.mBank) == "factory")
    {
        return Refuse("Reserved bank name", id.mBank + " is a reserved bank name");
    }
    if (const int32_t code = CheckNameValidity(id.mBank); code != eNameValid)
    {
        return Refuse("Action canceled", GetNameValidityMessage("bank", code));
    }
    if (const int32_t code = CheckNameValidity(id.mName); code != eNameValid)
    {
        return Refuse("Action canceled", GetNameValidityMessage("preset", code));
    }
    return {};
}

namespace PresetSaving
{

std::string SaveToFile(PresetData& preset, const std::string& folder)
{
    if (preset.mId.mName.empty() || preset.mId.mBank.empty())
    {
        QLOG_ERROR(kCategory,
                   "can not save a preset that has no pack nor preset name : ", PresetToLogString(preset.mId));
        return {};
    }
    // Refuses (logged) a name or bank that is not one safe path element.
    const std::string path = PresetData::MakePresetFilePath(folder, preset.mId);
    if (path.empty() || !PresetData::WritePresetFile(path, preset))
    {
        return {};
    }
    return path;
}

void RecomputeVariationIndex(PresetData& preset)
{
    PresetDataId& id = preset.mId;
    id.mVariationIndex = 0;
    const auto& table = InstrumentVariationTable::Get();
    const auto entry = table.find(id.mInstrumentId);
    if (entry == table.end())
    {
        if (id.mInstrumentId == 7)
        {
            id.mMode = 0;
        }
        return;
    }
    const auto value = preset.mValues.find(entry->second.mParameterName);
    if (value == preset.mValues.end())
    {
        return;
    }
    const auto count = static_cast<int32_t>(entry->second.mVariationNames.size());
    int32_t index = 0;
    if (count > 0)
    {
        const float scaled = static_cast<float>(count) * value->second;
        if (scaled >= static_cast<float>(count))
        {
            index = count - 1;
        }
        else if (scaled > 0.0f)
        {
            index = static_cast<int32_t>(scaled);
        }
    }
    id.mVariationIndex = index;
    if (id.mInstrumentId == 7)
    {
        id.mMode = index != 0 ? 1 : 0;
    }
}

bool IsPresetVersionSupported(IPresetParamWrapper& wrapper, const PresetData& preset, int32_t instrumentId)
{
    if (instrumentId == 0)
    {
        return false;
    }
    if (instrumentId == 60)
    {
        for (const PresetDataId& part : preset.mPartIds)
        {
            if (part.mInstrumentId == 0)
            {
                continue;
            }
            const std::string installed = wrapper.GetInstrumentVersion(part.mInstrumentId);
            if (installed.empty())
            {
                return true;
            }
            if (ParseVersion(installed) < ParseVersion(part.mInstrumentVersion))
            {
                return false;
            }
        }
        return true;
    }
    const std::string installed = wrapper.GetInstrumentVersion(instrumentId);
    return installed.empty() || !(ParseVersion(installed) < ParseVersion(preset.mId.mInstrumentVersion));
}

std::optional<PresetData> LoadPresetFromBrowser(IPresetManager& manager, const PresetDataId& id)
{
    auto* browser = dynamic_cast<IPresetSaveBrowser*>(manager.FindPresetBrowserController());
    if (browser == nullptr)
    {
        return std::nullopt;
    }
    const std::string path = browser->FindPresetFilePath(id);
    if (path.empty())
    {
        return std::nullopt;
    }
    PresetData preset;
    if (!PresetData::ReadPresetFile(path, preset, PresetData::kReadCheckFileSystem | PresetData::kReadSanitize))
    {
        return std::nullopt;
    }
    return preset;
}

} // namespace PresetSaving

} // namespace Quorvel::JuceQuorvelLib
