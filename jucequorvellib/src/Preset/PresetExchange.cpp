#include "Preset/PresetExchange.h"

#include "Preset/PresetArchive.h"
#include "Preset/PresetCatalogue.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "ziptool/src/ZipFile.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Quorvel::JuceQuorvelLib::PresetExchange
{

namespace
{

namespace fs = std::filesystem;

constexpr const char* kCategory = "preset";

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
    {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
    {
        --end;
    }
    return text.substr(begin, end - begin);
}

// A name from an archive as a log line shows it: control characters as \xNN, so a name cannot forge log lines.
std::string Shown(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
        {
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 0xf];
        }
        else
        {
            shown += c;
        }
    }
    return shown;
}

// A relative destination that stays below the folder it is joined to.
bool StaysBelow(const fs::path& path)
{
    if (path.empty() || path.has_root_name() || path.has_root_directory())
    {
        return false;
    }
    for (const fs::path& element : path)
    {
        if (element == "..")
        {
            return false;
        }
    }
    return path.string().find('\0') == std::string::npos;
}

// Writes a whole file through a temporary file beside it, so an existing file is only replaced by complete content.
bool WriteWholeFile(const fs::path& target, const std::string& content)
{
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".importing");
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        if (!output.is_open())
        {
            return false;
        }
        output.write(content.data(), static_cast<std::streamsize>(content.size()));
        output.close();
        if (output.fail())
        {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error)
    {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

// Writes the additional files of one imported preset; false when a file could not be opened for writing.
bool WriteImportedFiles(const std::vector<FileToImport>& files, const std::string& importFolder)
{
    bool failed = false;
    for (const FileToImport& file : files)
    {
        fs::path target = file.mDestination;
        const std::string shown = target.string();
        if (target.is_relative())
        {
            if (!StaysBelow(target) || importFolder.empty())
            {
                QLOG_ERROR(kCategory, "Refused additional file with unsafe destination: ", shown);
                failed = true;
                continue;
            }
            target = fs::path(importFolder) / target;
        }
        if (!target.has_parent_path() || target.parent_path().empty())
        {
            QLOG_ERROR(kCategory, "Additional file: ", shown, " has an empty parent directory");
            continue;
        }
        std::error_code error;
        if (!fs::is_directory(target.parent_path(), error) && !fs::create_directories(target.parent_path(), error))
        {
            QLOG_ERROR(kCategory, "Additional file: could not creat folder for : ", shown);
            continue;
        }
        if (!WriteWholeFile(target, file.mContent))
        {
            QLOG_ERROR(kCategory, "Couldn't import additional file: ", shown);
            failed = true;
        }
    }
    return !failed;
}

// Imports one preset entry; false when the entry went wrong in a way the result reports.
bool ImportPresetEntry(const std::string& content, std::vector<PresetData>& presets, std::vector<PresetDataId>& failed,
                       const ImportFilesCallback& callback, const SFolders& folders)
{
    std::istringstream stream(content);
    PresetData record;
    PresetData::LoadFromStream(record, stream);
    record.mId.mBank = Trim(record.mId.mBank).substr(0, kMaxBankNameLength);
    record.mId.mName = Trim(record.mId.mName);
    if (record.mId.mBank.empty() || record.mId.mName.empty())
    {
        return true;
    }
    // Bank and name become folder and file names once the preset is stored.
    if (!PresetData::IsSafePathElement(record.mId.mBank) || !PresetData::IsSafePathElement(record.mId.mName))
    {
        QLOG_ERROR(kCategory, "Refused imported preset with unsafe bank \"", Shown(record.mId.mBank), "\" or name \"",
                   Shown(record.mId.mName), "\"");
        return false;
    }
    bool result = true;
    std::vector<FileToImport> files;
    const std::streamoff position = stream.tellg();
    if (position >= 0 && content.size() >= static_cast<size_t>(position) + 2)
    {
        result = PresetData::ReadAdditionalFiles(stream, files);
    }
    if (callback)
    {
        callback(record, files);
    }
    if (!files.empty() && !WriteImportedFiles(files, folders.mImportFolder))
    {
        failed.push_back(record.mId);
        return result;
    }
    PresetDataId::UpgradeTypeAndSubtype(record.mId);
    presets.push_back(std::move(record));
    return result;
}

void ImportBankImageEntry(const std::string& content, const SFolders& folders)
{
    std::istringstream stream(content);
    std::vector<FileToImport> files;
    if (!PresetData::ReadAdditionalFiles(stream, files) || files.empty() || folders.mPacksImageFolder.empty())
    {
        return;
    }
    std::error_code error;
    fs::create_directories(folders.mPacksImageFolder, error);
    if (!WriteWholeFile(fs::path(folders.mPacksImageFolder) / kTemporaryBankImageName, files.back().mContent))
    {
        QLOG_ERROR(kCategory, "Couldn't keep the bank image of the imported archive");
    }
}

} // namespace

bool Import(const std::string& archivePath, std::vector<PresetData>& presets, std::vector<PresetDataId>& failed,
            const ImportFilesCallback& callback, const SFolders& folders)
{
    std::error_code error;
    if (!fs::is_regular_file(archivePath, error))
    {
        QLOG_ERROR(kCategory, "can only import regular files : ", archivePath);
        return false;
    }
    ZipFile archive;
    try
    {
        std::ifstream input(archivePath, std::ios::binary);
        if (!input.is_open())
        {
            QLOG_ERROR(kCategory, "Couldn't open preset archive: ", archivePath);
            return false;
        }
        archive.Read(input);
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "Couldn't read preset archive: ", archivePath, " With error : ", e.what());
        return false;
    }

    std::vector<PresetData> working = presets;
    working.reserve(working.size() + archive.GetDataMap().size());
    bool result = true;
    for (const auto& [name, content] : archive.GetDataMap())
    {
        try
        {
            if (name.ends_with(".png"))
            {
                ImportBankImageEntry(content, folders);
            }
            else if (!ImportPresetEntry(content, working, failed, callback, folders))
            {
                result = false;
            }
        }
        catch (const std::exception& e)
        {
            QLOG_ERROR(kCategory, "Couldn't import file: ", name, " With error : ", e.what());
            result = false;
        }
        catch (...)
        {
            QLOG_ERROR(kCategory, "Couldn't import file: ", name);
            result = false;
        }
    }
    presets = std::move(working);
    return result;
}

SExportResult Export(const std::string& archivePath, std::vector<PresetData>& presets,
                     const ExportFilesCallback& callback, const SFolders& folders)
{
    std::error_code error;
    if (fs::is_directory(archivePath, error))
    {
        QLOG_ERROR(kCategory, "Cannot export to a folder: ", archivePath);
        return {false, "Cannot export to a folder"};
    }
    if (fs::exists(archivePath, error))
    {
        QLOG_ERROR(kCategory, "This file is already existing, delete it before exporting: ", archivePath);
    }
    if (presets.empty())
    {
        QLOG_ERROR(kCategory, "Cannot export an empty preset list", archivePath);
        return {false, "Cannot export an empty preset list"};
    }

    ZipFile archive;
    for (PresetData& preset : presets)
    {
        PresetDataId& id = preset.mId;
        if (id.mFactory)
        {
            id.mOriginalFactory = true;
            id.mOriginalPackName = id.mBank;
            id.mOriginalPresetName = id.mName;
            id.mFactory = false;
        }
        // Entry names must read back as safe relative names, or the whole archive would be refused on import.
        if (!PresetData::IsSafePathElement(id.mBank) || !PresetData::IsSafePathElement(id.mName))
        {
            QLOG_ERROR(kCategory, "Preset ", id.mBank, "/", id.mName, " could not be exported in the zip");
            return {false, "Cannot export preset " + id.mName};
        }
        const std::string product = GetProductName(id.mInstrumentId, false);
        const std::string entryName =
            (product.empty() ? std::string() : product + "/") + "User" + "/" + id.mBank + "/" + id.mName;
        std::vector<FileToExport> files;
        if (callback)
        {
            callback(preset, files);
        }
        std::stringstream content;
        PresetData::SaveToStream(preset, content);
        PresetData::AddFilesToStream(content, files);
        content.seekg(0);
        if (!archive.AddFile(entryName, content))
        {
            if (archive.FindData(entryName) != nullptr)
            {
                // The zip writer has logged the duplicate entry.
                continue;
            }
            QLOG_ERROR(kCategory, "Preset ", entryName, " could not be exported in the zip");
            return {false, "Cannot export preset " + id.mName};
        }
    }

    const PresetDataId& first = presets.front().mId;
    if (!first.mFactory && !folders.mPacksImageFolder.empty() && PresetData::IsSafePathElement(first.mBank + ".png"))
    {
        const std::string entryName = first.mBank + ".png";
        try
        {
            const fs::path image = fs::path(folders.mPacksImageFolder) / entryName;
            if (fs::exists(image))
            {
                std::ifstream input(image, std::ios::binary);
                std::ostringstream bytes;
                bytes << input.rdbuf();
                if (!input.good() && !input.eof())
                {
                    throw std::runtime_error("could not read " + image.string());
                }
                std::stringstream content;
                PresetArchive::Save(content, std::vector<FileToImport>{FileToImport{entryName, bytes.str()}});
                content.seekg(0);
                if (!archive.AddFile(entryName, content))
                {
                    QLOG_ERROR(kCategory, "Bank image ", entryName, " could not be exported in the zip");
                }
            }
        }
        catch (const std::exception& e)
        {
            QLOG_DEBUG(kCategory, "No bank image found in path : ", entryName, ". error : ", e.what());
        }
    }

    // The archive goes to a temporary file first: an existing file at the path is replaced only by a complete one.
    const fs::path target(archivePath);
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".exporting");
    try
    {
        {
            std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
            if (!output.is_open())
            {
                throw std::runtime_error("cannot open " + temporary.string());
            }
            archive.Write(output);
            output.close();
            if (output.fail())
            {
                throw std::runtime_error("cannot write " + temporary.string());
            }
        }
        fs::rename(temporary, target);
    }
    catch (const std::exception& e)
    {
        fs::remove(temporary, error);
        QLOG_ERROR(kCategory, "Couldn't write preset archive ", archivePath, " : ", e.what());
        return {false, "Cannot write " + archivePath};
    }
    return {true, {}};
}

std::string StripNumericSuffix(const std::string& text)
{
    const size_t underscore = text.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == text.size())
    {
        return text;
    }
    for (size_t i = underscore + 1; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return text;
        }
    }
    return text.substr(0, underscore);
}

bool KeepImportedBankImage(const std::string& packsImageFolder, const std::string& bank)
{
    const fs::path temporary = fs::path(packsImageFolder) / kTemporaryBankImageName;
    std::error_code error;
    if (!fs::exists(temporary, error))
    {
        return true;
    }
    try
    {
        if (!PresetData::IsSafePathElement(bank + ".png"))
        {
            throw std::runtime_error("unsafe bank name");
        }
        fs::rename(temporary, fs::path(packsImageFolder) / (bank + ".png"));
        return true;
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "could not rename bank png file to ", bank, ".png ", e.what());
        return false;
    }
}

} // namespace Quorvel::JuceQuorvelLib::PresetExchange
