#include "jucequorvellib/src/Preset/PresetSampleFiles.h"

#include "basictools/Log.h"
#include "basictools/params/AudioSampleRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Quorvel::JuceQuorvelLib
{

namespace
{

namespace fs = std::filesystem;

constexpr const char* kCategory = "preset";
constexpr size_t kPathFieldSize = 256;
constexpr size_t kRecordSize = kPathFieldSize + 12;
constexpr int32_t kMaxNumberedNames = 10000;

bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A path inside an archive that stays below the folder it is joined to.
bool IsSafeRelative(const fs::path& path)
{
    if (path.empty() || path.has_root_name() || path.has_root_directory() || HasControlCharacter(path.string()))
    {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](const fs::path& element) { return element == ".."; });
}

std::string FirstComponent(const fs::path& path)
{
    return path.empty() ? std::string() : path.begin()->string();
}

bool SameContent(const fs::path& path, const std::string& content)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != content.size() || error)
    {
        return false;
    }
    std::ifstream input(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    return input.is_open() && bytes == content;
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error) && !error;
}

std::string SubfolderAt(const SSampleExportDescription& description, size_t index)
{
    return index < description.mExportSubfolders.size() ? description.mExportSubfolders[index] : std::string();
}

bool EndsWithAny(const std::string& extension, const std::vector<std::string>& list)
{
    return std::find(list.begin(), list.end(), extension) != list.end();
}

bool ContainsAny(const std::string& text, const std::vector<std::string>& list)
{
    return std::any_of(list.begin(), list.end(),
                       [&text](const std::string& entry)
                       { return !entry.empty() && text.find(entry) != std::string::npos; });
}

} // namespace

bool UsesSamples(int32_t instrumentId)
{
    static constexpr std::array<int32_t, 26> kIds = {15, 22, 26, 34, 35, 52, 53, 60, 66,  67,  69,  71,  75,
                                                     77, 78, 82, 84, 86, 87, 89, 96, 101, 102, 104, 106, 110};
    return std::find(kIds.begin(), kIds.end(), instrumentId) != kIds.end();
}

namespace PresetSampleFiles
{

std::string EncodeSamplePath(const std::string& path)
{
    const std::vector<uint8_t> bytes = WrapperLib::SerializeAudioSampleRecord(path, 0, 0);
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> DecodeSamplePath(const std::string& bytes)
{
    if (bytes.size() < kRecordSize)
    {
        return std::nullopt;
    }
    uint32_t length = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[kPathFieldSize + i])) << (8 * i);
    }
    const size_t limit = std::min<size_t>(length, kPathFieldSize - 1);
    const size_t end = std::min(limit, bytes.find('\0'));
    return bytes.substr(0, end);
}

std::string MakeNumberedFileName(const std::string& path, int32_t number)
{
    const fs::path original(path);
    const std::string extension = original.filename().extension().string();
    fs::path numbered = original.parent_path();
    numbered /= original.stem().string() + "_" + std::to_string(number) + extension;
    return numbered.string();
}

bool IsAllowedSampleFileName(const std::string& fileName)
{
    if (fileName.empty() || fileName == "." || fileName == "..")
    {
        return false;
    }
    static constexpr const char* kPunctuation = " -_.,()[]+&'";
    return std::all_of(fileName.begin(), fileName.end(),
                       [](char c)
                       {
                           const auto u = static_cast<unsigned char>(c);
                           return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                  std::strchr(kPunctuation, c) != nullptr;
                       });
}

void CollectExportFiles(PresetData& preset, std::vector<FileToExport>& files,
                        const SSampleExportDescription& description, bool inApp)
{
    const std::string& bank = preset.mId.mBank;
    for (size_t i = 0; i < description.mSampleParamNames.size(); ++i)
    {
        const auto found = preset.mTexts.find(description.mSampleParamNames[i]);
        if (found == preset.mTexts.end())
        {
            continue;
        }
        const std::optional<std::string> stored = DecodeSamplePath(found->second);
        if (!stored || stored->empty())
        {
            continue;
        }
        const std::string& text = *stored;
        const fs::path path(text);
        const bool ignoredExtension =
            EndsWithAny(path.filename().extension().string(), description.mIgnoreExportExtensions);
        const bool inBank = text.find("Factory/" + bank) != std::string::npos;
        const bool keptForInApp = inBank || description.mFullInAppExport;
        if (ignoredExtension && (!inApp || !keptForInApp))
        {
            continue;
        }
        FileToExport entry;
        if (path.has_root_directory())
        {
            entry.mSource = text;
        }
        else
        {
            if (ContainsAny(text, description.mIgnoreExportFolders) && (!inApp || !keptForInApp))
            {
                continue;
            }
            entry.mExtra = description.mUserSamplesFolder;
            entry.mSource = (fs::path(description.mUserSamplesFolder) / path).string();
        }
        if (FirstComponent(path) == "Factory")
        {
            entry.mDestination = text;
        }
        else
        {
            fs::path destination = "User";
            const std::string subfolder = SubfolderAt(description, i);
            if (!subfolder.empty())
            {
                destination /= subfolder;
            }
            entry.mDestination = (destination / bank / path.filename()).string();
        }
        found->second = EncodeSamplePath(entry.mDestination);
        files.push_back(std::move(entry));
    }
}

void PlaceImportedFiles(PresetData& preset, std::vector<FileToImport>& files,
                        const SSampleExportDescription& description)
{
    const fs::path root(description.mUserSamplesFolder);
    for (size_t i = 0; i < description.mSampleParamNames.size(); ++i)
    {
        const auto value = preset.mTexts.find(description.mSampleParamNames[i]);
        if (value == preset.mTexts.end())
        {
            continue;
        }
        const std::optional<std::string> decoded = DecodeSamplePath(value->second);
        const fs::path stored = decoded ? fs::path(*decoded).lexically_normal() : fs::path();
        if (stored.empty())
        {
            continue;
        }
        const auto entry = std::find_if(files.begin(), files.end(),
                                        [&stored](const FileToImport& file)
                                        { return file.mDestination.lexically_normal() == stored; });
        if (entry == files.end())
        {
            continue;
        }
        // The name comes from the archive: it must stay below the samples folder.
        if (!IsSafeRelative(entry->mDestination) || root.empty())
        {
            QLOG_ERROR(kCategory, "Refused imported sample file with unsafe name: ", entry->mDestination.string());
            files.erase(entry);
            continue;
        }
        fs::path relative = entry->mDestination.lexically_normal();
        fs::path destination = root / relative;
        const bool factoryFile = FirstComponent(relative) == "Factory";
        if (!Exists(destination))
        {
            if (factoryFile)
            {
                entry->mDestination = destination;
                continue;
            }
            fs::path preferred = preset.mId.mFactory ? "Factory" : "User";
            const std::string subfolder = SubfolderAt(description, i);
            if (!subfolder.empty())
            {
                preferred /= subfolder;
            }
            preferred = preferred / preset.mId.mBank / relative.filename();
            if (preferred == relative)
            {
                entry->mDestination = destination;
                continue;
            }
            value->second = EncodeSamplePath(preferred.string());
            destination = root / preferred;
            relative = preferred;
            if (!Exists(destination))
            {
                entry->mDestination = destination;
                continue;
            }
        }
        std::error_code error;
        if (fs::is_regular_file(destination, error))
        {
            if (factoryFile || SameContent(destination, entry->mContent))
            {
                // The file is already there.
                files.erase(entry);
                continue;
            }
        }
        // A different file (or a folder) has the name: the first numbered name that is free or holds the same bytes.
        bool placed = false;
        for (int32_t n = 1; n <= kMaxNumberedNames && !placed; ++n)
        {
            const fs::path candidate = MakeNumberedFileName(destination.string(), n);
            const bool existed = Exists(candidate);
            if (existed && !SameContent(candidate, entry->mContent))
            {
                continue;
            }
            const std::string numbered = MakeNumberedFileName(relative.string(), n);
            value->second = EncodeSamplePath(numbered);
            if (existed)
            {
                files.erase(entry);
            }
            else
            {
                entry->mDestination = root / numbered;
            }
            placed = true;
        }
        if (!placed)
        {
            QLOG_ERROR(kCategory, "No free name for imported sample file: ", destination.string());
            files.erase(entry);
        }
    }
}

bool CheckSampleFile(ValidationReport& report, const PresetData& preset, const std::string& path,
                     const std::string& fileName)
{
    const std::string subject = PresetToLogString(preset.mId) + " : " + path;
    bool clean = true;
    std::error_code error;
    if (!fs::is_regular_file(path, error))
    {
        AddValidationError(report, kValidationSampleMissing, subject);
        clean = false;
    }
    else if (!std::ifstream(path, std::ios::binary).is_open())
    {
        AddValidationError(report, kValidationSampleUnreadable, subject);
        clean = false;
    }
    if (!IsAllowedSampleFileName(fileName))
    {
        AddValidationError(report, kValidationSampleBadName, subject);
        clean = false;
    }
    return clean;
}

} // namespace PresetSampleFiles

} // namespace Quorvel::JuceQuorvelLib
