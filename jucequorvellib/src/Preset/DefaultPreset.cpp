#include "jucequorvellib/src/Preset/DefaultPreset.h"

#include "basictools/Log.h"
#include "basictools/StlUtils.h"
#include "basictools/XmlTools.h"
#include "jucequorvellib/src/Preset/PresetCatalogue.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Quorvel::JuceQuorvelLib
{

namespace
{
// The catalogue entry whose featured items always match, whatever their path.
constexpr int32_t kAnyPathProductIndex = 60;

bool ItemMatches(const std::vector<std::string>& parts, const std::string& bank, const std::string& productName)
{
    if (productName == GetProductName(kAnyPathProductIndex, true))
    {
        return true;
    }
    if (parts.size() < 2 || parts[0] != productName)
    {
        return false;
    }
    return bank.empty() || (parts.size() >= 3 && parts[2] == bank);
}

std::string ItemPath(const xml_tools::Node* item)
{
    if (const xml_tools::Attribute* attribute = xml_tools::FindAttribute(item, "path"))
    {
        return std::string(xml_tools::ValueOf(attribute));
    }
    if (const xml_tools::Node* child = xml_tools::FindChild(item, "path"))
    {
        return std::string(xml_tools::ValueOf(child));
    }
    return {};
}
} // namespace

std::string FindDefaultPresetPath(const std::string& bank, const std::string& productName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string userDefault = PresetData::GetDefaultPresetPath(bank);
    if (!userDefault.empty() && fs::exists(userDefault, error))
    {
        return userDefault;
    }
    const std::string folder = PresetData::GetPresetsFolder();
    const std::string featuredPath = folder + "/" + productName + "/" + "presets.featured.xml";
    if (!fs::exists(featuredPath, error))
    {
        return {};
    }
    std::unique_ptr<XMLReader> featured;
    try
    {
        featured = std::make_unique<XMLReader>(featuredPath);
    }
    catch (const std::exception& failure)
    {
        QLOG_ERROR("init", "Default preset: damaged featured list ", featuredPath, " : ", failure.what());
        return {};
    }
    if (!featured->IsValid())
    {
        return {};
    }
    for (const xml_tools::Node* item = featured->GetRoot()->first_node("item"); item != nullptr;
         item = item->next_sibling("item"))
    {
        const std::string path = ItemPath(item);
        if (ItemMatches(stlutils::Split(path, "/"), bank, productName))
        {
            return path;
        }
    }
    const std::string bankName = bank.empty() ? "Factory" : bank;
    const fs::path bankFolder = folder + "/" + productName + "/Factory/" + bankName + "/";
    if (!fs::is_directory(bankFolder, error))
    {
        return {};
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(bankFolder, error))
    {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error) || (name.size() >= 2 && name[0] == '.'))
        {
            continue;
        }
        return productName + "/Factory/" + bankName + "/" + name;
    }
    return {};
}

bool LoadDefaultPreset(const std::string& bank, const std::string& productName, PresetData& record)
{
    const std::string initPath = FindDefaultPresetPath(bank, productName);
    QLOG_INFO("state", "[InitDefaultPreset] Bank:", bank, " Preset:", initPath);
    if (initPath.empty())
    {
        QLOG_ERROR("init", "Load default preset failed - init preset path empty");
        return false;
    }
    const std::string folder = PresetData::GetPresetsFolder();
    std::string path = initPath;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open() && !folder.empty())
    {
        path = folder + "/" + initPath;
        file.open(path, std::ios::binary);
    }
    if (!file.is_open())
    {
        QLOG_ERROR("init", "Load preset failed [File not found] ", "\n[LOG] ## ", "initPresetPath", " = ", initPath,
                   "\n[LOG] ## ", "path", " = ", path, "\n[LOG] ## ", "presetDBFolder", " = ", folder);
        return false;
    }
    PresetData loaded;
    PresetData::LoadFromStream(loaded, file);
    PresetData::SanitizeAfterLoad(loaded);
    record = std::move(loaded);
    return true;
}

} // namespace Quorvel::JuceQuorvelLib
