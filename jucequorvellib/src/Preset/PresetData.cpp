#include "Preset/PresetData.h"

#include "Preset/PresetArchive.h"
#include "Preset/PresetCatalogue.h"
#include "Preset/PresetSaving.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/Resources.h"
#include "basictools/StlUtils.h"
#include "basictools/HostDetection.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Quorvel::JuceQuorvelLib
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* kCategory = "preset";

// A path as the messages show it: between double quotes, with "&" before every double quote and "&" inside.
std::string Quoted(const std::string& path)
{
    std::string text = "\"";
    for (const char c : path)
    {
        if (c == '"' || c == '&')
        {
            text += '&';
        }
        text += c;
    }
    text += '"';
    return text;
}

bool IsMultiPartKind(int32_t instrumentId)
{
    return instrumentId == 1 || instrumentId == 50 || instrumentId == 60;
}

// Writes a file through a hidden temporary file beside it; the target is replaced only once the new content is
// complete, so a failed write leaves the old file as it was.
class SafeFileWriter
{
public:
    explicit SafeFileWriter(const std::string& path) : mPath(path)
    {
        const fs::path target(path);
        mTemporary = (target.parent_path() / ("." + target.filename().string() + ".saving")).string();
        std::error_code error;
        const bool targetExists = fs::exists(target, error);
        if (targetExists && ::access(path.c_str(), W_OK) != 0)
        {
            mStream.setstate(std::ios::failbit);
            return;
        }
        mStream.open(mTemporary, std::ios::binary | std::ios::out | std::ios::trunc);
    }
    ~SafeFileWriter()
    {
        if (!mCommitted)
        {
            mStream.close();
            std::error_code ignored;
            fs::remove(mTemporary, ignored);
        }
    }
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    std::ofstream& Stream() { return mStream; }
    bool IsOpen() const { return mStream.is_open() && mStream.good(); }

    // Closes the temporary file and moves it over the target; throws when the content could not be written.
    void Commit()
    {
        mStream.close();
        if (mStream.fail())
        {
            throw std::runtime_error("output stream error");
        }
        fs::rename(mTemporary, mPath);
        mCommitted = true;
    }

private:
    std::string mPath;
    std::string mTemporary;
    std::ofstream mStream;
    bool mCommitted = false;
};

void PrepareIdentityForSave(PresetDataId& id)
{
    RefreshMetadata(id);
}

// Saving changes the record: values that cannot be read back become 0 and the metadata follows the keyed members.
void PrepareForSave(PresetData& preset)
{
    for (auto& [name, value] : preset.mValues)
    {
        if (!std::isfinite(value))
        {
            value = 0.0f;
        }
    }
    PrepareIdentityForSave(preset.mId);
    for (PresetDataId& part : preset.mPartIds)
    {
        PrepareIdentityForSave(part);
    }
    for (std::vector<PresetDataId>& list : preset.mPartIdLists)
    {
        for (PresetDataId& part : list)
        {
            PrepareIdentityForSave(part);
        }
    }
}

// NUL, the other C0 controls and DEL: never part of a name that becomes a path.
bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A relative destination that stays below the folder it is joined to.
bool IsSafeRelativePath(const fs::path& path)
{
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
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
    return !HasControlCharacter(path.string());
}

int32_t ParseSignedDecimal(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-')
    {
        negative = true;
        ++i;
    }
    const size_t firstDigit = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
        {
            return 0;
        }
        ++i;
    }
    if (i == firstDigit)
    {
        return 0;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
    {
        return 0;
    }
    return static_cast<int32_t>(value);
}

// Variation index from the instrument's variation parameter (files that lack it).
void CompleteVariationIndex(PresetData& preset)
{
    if (preset.mId.mVariationIndex == -1)
    {
        PresetSaving::RecomputeVariationIndex(preset);
    }
}

} // namespace

// --- Identity -------------------------------------------------------------------------------------------------------

bool operator==(const PresetDataId& a, const PresetDataId& b)
{
    return a.mName == b.mName && a.mSoundDesigner == b.mSoundDesigner && a.mBank == b.mBank && a.mArtist == b.mArtist &&
           a.mTypeV2 == b.mTypeV2 && a.mSubtypeV2 == b.mSubtypeV2 && a.mInstrumentId == b.mInstrumentId &&
           a.mFavorite == b.mFavorite && a.mCharacteristicsByGroup == b.mCharacteristicsByGroup &&
           a.mComment == b.mComment && a.mFactory == b.mFactory && a.mTimeLastSave == b.mTimeLastSave &&
           a.mInstrumentVersion == b.mInstrumentVersion && a.mExtraByte1 == b.mExtraByte1 &&
           a.mExtraByte2 == b.mExtraByte2 && a.mExtraByte3 == b.mExtraByte3 && a.mMode == b.mMode;
}

std::string PresetToLogString(const PresetDataId& id)
{
    std::string characteristics;
    for (const std::string& word : id.mCharacteristics)
    {
        characteristics += characteristics.empty() ? word : ", " + word;
    }
    return "p : " + id.mName + " sd : " + id.mSoundDesigner + " pk : " + id.mBank +
           " i : " + std::to_string(id.mInstrumentId) + " t : " + id.mTypeV2 + " st : " + id.mSubtypeV2 +
           " m : " + (id.mMode == 0 ? "Single" : "Multi") + " c : [" + characteristics + "]" + " [" +
           (id.mFactory ? "Factory" : "User") + " " + id.mInstrumentVersion + "]";
}

// --- Metadata -------------------------------------------------------------------------------------------------------

std::string FormatCharacteristics(const std::map<std::string, std::vector<std::string>>& groups)
{
    std::string text;
    for (const auto& [group, values] : groups)
    {
        text += group;
        text += ',';
        for (size_t i = 0; i < values.size(); ++i)
        {
            if (i > 0)
            {
                text += '|';
            }
            text += values[i];
        }
        text += ';';
    }
    return text;
}

std::map<std::string, std::vector<std::string>> ParseCharacteristics(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& piece : stlutils::Split(text, ";"))
    {
        const std::vector<std::string> parts = stlutils::Split(piece, ",");
        if (parts.empty())
        {
            continue;
        }
        std::vector<std::string> values;
        if (parts.size() >= 2)
        {
            values = stlutils::Split(parts[1], "|");
        }
        groups[parts[0]] = std::move(values);
    }
    return groups;
}

void RefreshMetadata(PresetDataId& id)
{
    auto& metadata = id.mMetadata;
    const auto setOrRemove = [&metadata](const char* key, bool write, const std::string& value)
    {
        if (write)
        {
            metadata[key] = value;
        }
        else
        {
            metadata.erase(key);
        }
    };
    metadata.erase("Tags");
    setOrRemove("PlaylistPreset", id.mPlaylistPreset > 0, std::to_string(id.mPlaylistPreset));
    setOrRemove("InstrumentPart1", id.mInstrumentPart1 != 0, std::to_string(id.mInstrumentPart1));
    setOrRemove("InstVersionPart1", id.mInstrumentPart1 != 0, id.mInstVersionPart1);
    setOrRemove("InstrumentPart2", id.mInstrumentPart2 != 0, std::to_string(id.mInstrumentPart2));
    setOrRemove("InstVersionPart2", id.mInstrumentPart2 != 0, id.mInstVersionPart2);
    setOrRemove("InstrumentPart1VariationIdx", id.mInstrumentPart1VariationIdx != -1,
                std::to_string(id.mInstrumentPart1VariationIdx));
    setOrRemove("InstrumentPart2VariationIdx", id.mInstrumentPart2VariationIdx != -1,
                std::to_string(id.mInstrumentPart2VariationIdx));
    setOrRemove("PDVersionFirst", !id.mPDVersionFirst.empty(), id.mPDVersionFirst);
    setOrRemove("PDVersionLast", !id.mPDVersionLast.empty(), id.mPDVersionLast);
    setOrRemove("OriginalPackName", !id.mOriginalPackName.empty(), id.mOriginalPackName);
    setOrRemove("OriginalPresetName", !id.mOriginalPresetName.empty(), id.mOriginalPresetName);
    setOrRemove("OriginalFactory", id.mOriginalFactory, "1");
    setOrRemove("Artist", !id.mArtist.empty(), id.mArtist);
    setOrRemove("Subtype", !id.mSubtypeV2.empty(), id.mSubtypeV2);
    setOrRemove("Type", !id.mTypeV2.empty(), id.mTypeV2);
    setOrRemove("Characteristics", !id.mCharacteristicsByGroup.empty(),
                FormatCharacteristics(id.mCharacteristicsByGroup));
    setOrRemove("HardwareVersion", id.mHardwareVersion != -1, std::to_string(id.mHardwareVersion));
    setOrRemove("IsInitPreset", id.mIsInitPreset != -1, std::to_string(id.mIsInitPreset));
}

void ParseMetadata(PresetDataId& id)
{
    const auto& metadata = id.mMetadata;
    const auto integer = [&metadata](const char* key, int32_t absent)
    {
        const auto it = metadata.find(key);
        return it == metadata.end() ? absent : static_cast<int32_t>(std::stoi(it->second, nullptr, 10));
    };
    const auto text = [&metadata](const char* key)
    {
        const auto it = metadata.find(key);
        return it == metadata.end() ? std::string() : it->second;
    };
    id.mPlaylistPreset = integer("PlaylistPreset", 0);
    id.mInstrumentPart1 = integer("InstrumentPart1", 0);
    id.mInstrumentPart2 = integer("InstrumentPart2", 0);
    id.mInstrumentPart1VariationIdx = integer("InstrumentPart1VariationIdx", -1);
    id.mInstrumentPart2VariationIdx = integer("InstrumentPart2VariationIdx", -1);
    id.mHardwareVersion = integer("HardwareVersion", -1);
    id.mIsInitPreset = integer("IsInitPreset", -1);
    id.mInstVersionPart1 = text("InstVersionPart1");
    id.mInstVersionPart2 = text("InstVersionPart2");
    id.mPDVersionFirst = text("PDVersionFirst");
    id.mPDVersionLast = text("PDVersionLast");
    id.mOriginalPackName = text("OriginalPackName");
    id.mOriginalPresetName = text("OriginalPresetName");
    id.mArtist = text("Artist");
    id.mSubtypeV2 = text("Subtype");
    id.mTypeV2 = text("Type");
    id.mOriginalFactory = integer("OriginalFactory", 0) > 0;
    const auto characteristics = metadata.find("Characteristics");
    if (characteristics == metadata.end())
    {
        id.mCharacteristicsByGroup.clear();
    }
    else
    {
        id.mCharacteristicsByGroup = ParseCharacteristics(characteristics->second);
    }
}

// --- Streams --------------------------------------------------------------------------------------------------------

PresetData& PresetData::LoadFromStream(PresetData& preset, std::istream& stream)
{
    PresetArchive::Load(stream, preset);
    return preset;
}

void PresetData::SaveToStream(PresetData& preset, std::ostream& stream)
{
    PrepareForSave(preset);
    PresetArchive::Save(stream, preset);
}

void PresetData::LoadIdFromStream(PresetDataId& id, std::istream& stream)
{
    PresetArchive::LoadIdentity(stream, id);
}

// --- Comparison -----------------------------------------------------------------------------------------------------

bool PresetData::IsSame(const PresetData& a, const PresetData& b)
{
    if (!(a.mId == b.mId))
    {
        return false;
    }
    if (a.mValues.size() != b.mValues.size())
    {
        return false;
    }
    for (auto ia = a.mValues.begin(), ib = b.mValues.begin(); ia != a.mValues.end(); ++ia, ++ib)
    {
        const float difference = ia->second - ib->second;
        if (ia->first != ib->first || !(std::fabs(static_cast<double>(difference)) < 1e-5))
        {
            QLOG_INFO(kCategory, "Preset are different ", ia->first, " : ", ia->second, " =/= ", ib->first, " : ",
                      ib->second);
            return false;
        }
    }
    if (a.mTexts != b.mTexts)
    {
        return false;
    }
    if (a.mPartIds != b.mPartIds)
    {
        return false;
    }
    return a.mPartIdLists == b.mPartIdLists;
}

int32_t GetLastPartIndex(int32_t instrumentId)
{
    switch (instrumentId)
    {
    case 1:
    case 7:
    case 50:
    case 60:
        return 1;
    case 13:
        return 11;
    case 26:
        return 9;
    case 105:
        return 0;
    default:
        return -1;
    }
}

namespace
{
bool MatchesPresetAtPart(const PresetDataId& target, bool plain, const std::pair<PresetDataId, int32_t>& element,
                         int32_t partIndex)
{
    const PresetDataId& id = element.first;
    if (id.mName != target.mName || id.mBank != target.mBank || id.mInstrumentId != target.mInstrumentId)
    {
        return false;
    }
    if (plain || target.mMode != 1)
    {
        return true;
    }
    return element.second == partIndex;
}
} // namespace

bool MatchesPresetAtLastPart(const PresetDataId& target, int32_t loaderInstrumentId, bool plain,
                             const std::pair<PresetDataId, int32_t>& element)
{
    return MatchesPresetAtPart(target, plain, element, GetLastPartIndex(loaderInstrumentId));
}

bool MatchesPresetAtFirstPart(const PresetDataId& target, int32_t /*loaderInstrumentId*/, bool plain,
                              const std::pair<PresetDataId, int32_t>& element)
{
    return MatchesPresetAtPart(target, plain, element, 0);
}

// --- Files ----------------------------------------------------------------------------------------------------------

bool PresetData::WritePresetFile(const std::string& path, PresetData& preset)
{
    if (path.empty())
    {
        QLOG_ERROR(kCategory, "Couldn't write preset file, empty path");
        return false;
    }
    std::error_code error;
    if (fs::exists(path, error))
    {
        QLOG_INFO(kCategory, "Writing preset to a file that already exists. ", Quoted(path));
    }
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !fs::exists(parent, error))
    {
        fs::create_directories(parent, error);
    }

    {
        SafeFileWriter writer(path);
        if (!writer.IsOpen())
        {
            QLOG_ERROR(kCategory, "could not reopen preset for save for error checking permissions: ", Quoted(path));
        }
        else
        {
            QLOG_NOTICE(kCategory, "save preset to file : ", Quoted(path));
        }
        try
        {
            SaveToStream(preset, writer.Stream());
            writer.Commit();
        }
        catch (const std::exception& e)
        {
            QLOG_ERROR(kCategory, "Failed to write data to ", Quoted(path), " with error : ", e.what());
            return false;
        }
        catch (...)
        {
            QLOG_ERROR(kCategory, "Failed to write data to ", Quoted(path));
            return false;
        }
    }

    try
    {
        std::ifstream input(path, std::ios::binary);
        if (!input.is_open())
        {
            QLOG_ERROR(kCategory, "could not reopen preset after save for error checking: ", Quoted(path));
        }
        PresetData readBack;
        LoadFromStream(readBack, input);
        if (!IsSame(preset, readBack))
        {
            QLOG_ERROR(kCategory, "error while writing preset ", PresetToLogString(preset.mId));
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "Failed to check for errors in file ", Quoted(path), " with error : ", e.what());
    }
    catch (...)
    {
        QLOG_ERROR(kCategory, "Failed to check for errors in file ", Quoted(path));
    }
    return false;
}

bool PresetData::ReadPresetFile(const std::string& path, PresetData& preset, int32_t flags)
{
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open())
    {
        QLOG_ERROR(kCategory, "Could not read preset. File not found: ", Quoted(path));
        return false;
    }
    try
    {
        preset = PresetData();
        LoadFromStream(preset, input);
        if ((flags & kReadCheckFileSystem) != 0)
        {
            CheckPresetDataAgainstFileSystem(path, preset.mId);
        }
        if (preset.mId.mFactory)
        {
            ReadFactoryModifiedInfo(path, preset.mId);
        }
        CompleteVariationIndex(preset);
        const PresetDataId& id = preset.mId;
        if (IsMultiPartKind(id.mInstrumentId) && !(id.mInstrumentPart1 != 0 && !id.mInstVersionPart1.empty()) &&
            !(id.mInstrumentPart2 != 0 && !id.mInstVersionPart2.empty()))
        {
            FillPartIdentities(preset);
        }
        if ((flags & kReadSanitize) != 0)
        {
            SanitizeAfterLoad(preset);
        }
        QLOG_INFO(kCategory, "+ preset ", preset.mId.mName, " in bank ", preset.mId.mBank, " from file ", Quoted(path));
        return true;
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "Invalid preset : could not read data \"", Quoted(path), "\" with error : ", e.what());
    }
    catch (...)
    {
        QLOG_ERROR(kCategory, "Invalid preset : could not read data \"", Quoted(path), "\"");
    }
    return false;
}

bool PresetData::ReadPresetId(const std::string& path, PresetDataId& id, int32_t flags)
{
    try
    {
        std::ifstream input(path, std::ios::binary);
        PresetDataId read;
        LoadIdFromStream(read, input);
        input.close();
        if ((flags & kReadCheckFileSystem) != 0)
        {
            CheckPresetDataAgainstFileSystem(path, read);
        }
        if (read.mFactory)
        {
            ReadFactoryModifiedInfo(path, read);
        }
        if ((flags & kReadSanitize) != 0)
        {
            PresetDataId::UpgradeTypeAndSubtype(read);
        }
        id = std::move(read);
        return true;
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "Invalid preset : could not read data \"", Quoted(path), "\" with error : ", e.what());
    }
    catch (...)
    {
        QLOG_ERROR(kCategory, "Invalid preset : could not read data \"", Quoted(path), "\"");
    }
    return false;
}

void PresetData::CheckPresetDataAgainstFileSystem(const std::string& path, PresetDataId& id)
{
    const fs::path filePath(path);
    const std::string fileName = filePath.filename().string();
    const std::string bankName = filePath.parent_path().filename().string();
    if (id.mName == fileName && (id.mPlaylistPreset != 0 || id.mBank == bankName))
    {
        return;
    }
    PresetData record;
    {
        std::ifstream input(path, std::ios::binary);
        LoadFromStream(record, input);
    }
    record.mId.mName = fileName;
    if (id.mPlaylistPreset == 0)
    {
        record.mId.mBank = bankName;
    }
    SafeFileWriter writer(path);
    if (!writer.IsOpen())
    {
        QLOG_ERROR(kCategory, "could not reopen preset for save for error checking permissions: ", Quoted(path));
    }
    else
    {
        QLOG_NOTICE(kCategory, "save preset to file : ", Quoted(path));
    }
    SaveToStream(record, writer.Stream());
    writer.Commit();
    id.mName = record.mId.mName;
    id.mBank = record.mId.mBank;
}

std::string PresetData::GetFactoryModifiedInfoPath(const std::string& path)
{
    const fs::path file(path);
    const fs::path bankFolder = file.parent_path();
    const fs::path kindFolder = bankFolder.parent_path();
    const fs::path instrumentFolder = kindFolder.parent_path();
    const fs::path root = instrumentFolder.parent_path();
    std::string bank = bankFolder.filename().string();
    if (bank == "Vintage Factory")
    {
        bank = "Factory";
    }
    return (root / "FactoryEdit" / instrumentFolder.filename() / kindFolder.filename() / bank /
            (file.filename().string() + ".info"))
        .string();
}

void PresetData::ReadFactoryModifiedInfo(const std::string& path, PresetDataId& id)
{
    std::ifstream input(GetFactoryModifiedInfoPath(path), std::ios::binary);
    if (!input.is_open())
    {
        return;
    }
    try
    {
        PresetDataFactoryModified record;
        PresetArchive::Load(input, record);
        id.mFavorite = record.mFavorite;
    }
    catch (const std::exception&)
    {
    }
}

bool PresetData::WriteFactoryModifiedInfo(const std::string& path, const PresetDataId& id)
{
    try
    {
        const std::string companion = GetFactoryModifiedInfoPath(path);
        const fs::path folder = fs::path(companion).parent_path();
        std::error_code error;
        if (!fs::exists(folder, error))
        {
            fs::create_directories(folder, error);
        }
        SafeFileWriter writer(companion);
        PresetArchive::Save(writer.Stream(), PresetDataFactoryModified{id.mFavorite});
        writer.Commit();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void PresetData::AddFilesToStream(std::ostream& stream, const std::vector<FileToExport>& entries)
{
    if (entries.empty())
    {
        return;
    }
    std::vector<FileToImport> files;
    for (const FileToExport& entry : entries)
    {
        std::error_code error;
        if (!fs::exists(entry.mSource, error))
        {
            QLOG_ERROR(kCategory, "Couldn't find file to export: ", entry.mSource);
        }
        std::ifstream input(entry.mSource, std::ios::binary);
        if (!input.is_open())
        {
            continue;
        }
        try
        {
            input.seekg(0, std::ios::end);
            const std::streamoff size = input.tellg();
            input.seekg(0, std::ios::beg);
            if (size < 0)
            {
                throw std::runtime_error("Failed to read file.");
            }
            std::string content;
            content.reserve(static_cast<size_t>(size));
            char chunk[8192];
            std::streamoff left = size;
            while (left > 0)
            {
                const auto wanted = static_cast<std::streamsize>(std::min<std::streamoff>(left, sizeof(chunk)));
                input.read(chunk, wanted);
                if (input.gcount() < wanted)
                {
                    throw std::runtime_error("Failed to read file.");
                }
                content.append(chunk, static_cast<size_t>(wanted));
                left -= wanted;
            }
            files.push_back(FileToImport{fs::path(entry.mDestination), std::move(content)});
        }
        catch (const std::exception&)
        {
            QLOG_ERROR(kCategory, "Failed to read file for export: ", entry.mSource);
        }
    }
    if (!files.empty())
    {
        PresetArchive::Save(stream, files);
    }
}

bool PresetData::ReadAdditionalFiles(std::istream& stream, std::vector<FileToImport>& files)
{
    try
    {
        PresetArchive::Load(stream, files);
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kCategory, "Failed to read bank image in imported archive. With error : ", e.what());
        return false;
    }
    // Destinations come from outside: only relative paths that stay below the import folder are kept.
    const auto unsafe = std::remove_if(files.begin(), files.end(),
                                       [](const FileToImport& file)
                                       {
                                           if (IsSafeRelativePath(file.mDestination))
                                           {
                                               return false;
                                           }
                                           QLOG_ERROR(kCategory, "Refused additional file with unsafe destination: ",
                                                      Quoted(file.mDestination.string()));
                                           return true;
                                       });
    files.erase(unsafe, files.end());
    return true;
}

bool PresetData::WriteAdditionalFiles(const std::string& targetFolder, const std::vector<FileToImport>& files)
{
    bool allWritten = true;
    for (const FileToImport& file : files)
    {
        if (!IsSafeRelativePath(file.mDestination))
        {
            QLOG_ERROR(kCategory,
                       "Refused additional file with unsafe destination: ", Quoted(file.mDestination.string()));
            allWritten = false;
            continue;
        }
        try
        {
            const fs::path target = fs::path(targetFolder) / file.mDestination;
            fs::create_directories(target.parent_path());
            SafeFileWriter writer(target.string());
            writer.Stream().write(file.mContent.data(), static_cast<std::streamsize>(file.mContent.size()));
            writer.Commit();
        }
        catch (const std::exception& e)
        {
            QLOG_ERROR(kCategory, "Couldn't write additional file ", Quoted(file.mDestination.string()),
                       " with error : ", e.what());
            allWritten = false;
        }
    }
    return allWritten;
}

// --- Folders --------------------------------------------------------------------------------------------------------

std::string PresetData::GetPresetsFolder()
{
    const std::string resources = CSingleton<Resources>::GetInstance()->GetResourcesFolder();
    const std::string programData = CSingleton<Resources>::GetInstance()->GetProgramDataFolder();
    const std::string fallback = programData + "/" + "Quorvel" + "/" + "Presets";
    // Without a resources folder the first choice would land at the file-system root; the program-data folder
    // takes its place.
    const std::string first = resources.empty() ? fallback : GetParentFolder(resources) + "/preset";
    std::error_code error;
    std::string folder = first;
    if (!fs::is_directory(first, error))
    {
        folder = fs::is_directory(fallback, error) ? fallback : first;
        if (folder == first)
        {
            fs::create_directories(first, error);
        }
    }
    CLog::GetInstance()->LogValues(std::string_view("description"), CLog::eInfo, "[CONF] Presets located on ", folder);
    return folder;
}

std::string PresetData::GetInstrumentFolder(const std::string& presetsRoot, int32_t instrumentId)
{
    return presetsRoot + "/" + GetProductName(instrumentId, true);
}

bool PresetData::IsSafePathElement(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && !HasControlCharacter(name);
}

std::string PresetData::MakePresetFilePath(const std::string& instrumentFolder, const PresetDataId& id)
{
    if (!IsSafePathElement(id.mBank) || !IsSafePathElement(id.mName))
    {
        QLOG_ERROR(kCategory, "Refused preset path of bank ", Quoted(id.mBank), " and name ", Quoted(id.mName));
        return {};
    }
    return instrumentFolder + "/" + (id.mFactory ? "Factory" : "User") + "/" + id.mBank + "/" + id.mName;
}

bool PresetData::IsPresetFileOnDisk(const std::string& presetsRoot, const PresetDataId& id)
{
    const std::string path = MakePresetFilePath(GetInstrumentFolder(presetsRoot, id.mInstrumentId), id);
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

bool PresetData::ClearTemporaryFolder(const std::string& presetsRoot)
{
    return fs::remove_all(presetsRoot + "/" + "tmp") > 0;
}

SModeMarkers PresetData::ReadModeMarkerFiles()
{
    const std::string folder = CSingleton<Resources>::GetInstance()->GetProgramDataFolder() + "/" + "Quorvel" + "/";
    SModeMarkers markers;
    std::ifstream soundDesign(folder + "sounddesignmode.txt", std::ios::binary);
    if (soundDesign.is_open())
    {
        markers.mSoundDesignFilePresent = true;
        const int first = soundDesign.get();
        markers.mSoundDesignMode = first != '0';
        return markers;
    }
    std::error_code error;
    markers.mValidatorMode = fs::exists(folder + "validatormode.txt", error);
    return markers;
}

std::string PresetData::GetDefaultPresetPath(const std::string& name)
{
    std::string path =
        GetParentFolder(CSingleton<Resources>::GetInstance()->GetResourcesFolder()) + "/tmp/defaultpreset";
    if (WrapperLib::GetCurrentHostKind() == WrapperLib::kHostStandalone && IsSafePathElement(name))
    {
        path += name;
    }
    return path + ".pref";
}

// --- Record operations ----------------------------------------------------------------------------------------------

void PresetData::FillPartIdentities(PresetData& preset)
{
    PresetDataId& id = preset.mId;
    if (!IsMultiPartKind(id.mInstrumentId))
    {
        return;
    }
    const auto fill = [&preset](size_t part, int32_t& instrument, int32_t& variation, std::string& version)
    {
        if (part > preset.mPartIds.size())
        {
            instrument = 0;
            variation = -1;
            version.clear();
            QLOG_INFO(kCategory, "Cannot get instrument on slot ", part, " - only ", preset.mPartIds.size(),
                      " slots availables");
            return;
        }
        const PresetDataId& partId = preset.mPartIds[part - 1];
        instrument = partId.mInstrumentId;
        variation = std::max(partId.mVariationIndex, 0);
        version = partId.mInstrumentVersion;
    };
    fill(1, id.mInstrumentPart1, id.mInstrumentPart1VariationIdx, id.mInstVersionPart1);
    fill(2, id.mInstrumentPart2, id.mInstrumentPart2VariationIdx, id.mInstVersionPart2);
}

bool PresetData::SanitizeAfterLoad(PresetData& preset)
{
    PresetDataId::UpgradeTypeAndSubtype(preset.mId);
    UpgradeParameters(preset, 0);
    for (PresetDataId& part : preset.mPartIds)
    {
        PresetDataId::UpgradeTypeAndSubtype(part);
    }
    const PresetDataId& id = preset.mId;
    if (id.mInstrumentId == 58 && id.mMode == 0)
    {
        preset.mPartIdLists.clear();
        preset.mPartIds.clear();
    }
    else if (id.mInstrumentId == 60 && id.mMode == 1 && preset.mPartIds.size() >= 2 && preset.mPartIdLists.size() >= 2)
    {
        for (size_t part = 0; part < 2; ++part)
        {
            if (preset.mPartIds[part].mInstrumentId == 58)
            {
                preset.mPartIdLists[part].clear();
            }
        }
    }
    const auto partCount = static_cast<uint32_t>(preset.mPartIds.size());
    for (uint32_t entry = 1; entry <= partCount; ++entry)
    {
        UpgradeParameters(preset, entry);
    }
    return true;
}

void PresetData::RemoveParameters(PresetData& preset, const std::vector<std::string>& floatNames,
                                  const std::vector<std::string>& textNames)
{
    for (const std::string& name : floatNames)
    {
        preset.mValues.erase(name);
    }
    for (const std::string& name : textNames)
    {
        preset.mTexts.erase(name);
    }
}

void PresetData::SetMacroNames(PresetData& preset, int32_t macroIndex, bool onlyOne,
                               const std::array<std::string, 4>& names)
{
    const PresetDataId& id = preset.mId;
    const int32_t kind = id.mInstrumentId;
    std::string prefix;
    if (IsMultiPartKind(kind))
    {
        const bool fullTwoPart =
            id.mMode == 1 && (kind == 60 || kind == 1) && id.mInstrumentPart1 != 0 && id.mInstrumentPart2 != 0;
        int32_t part = 0;
        if (!fullTwoPart)
        {
            if (id.mInstrumentPart1 != 0)
            {
                part = 1;
            }
            else if (id.mInstrumentPart2 != 0)
            {
                part = 2;
            }
            else if (preset.mPartIds.size() >= 2)
            {
                part = preset.mPartIds[0].mInstrumentId != 0 ? 1 : preset.mPartIds[1].mInstrumentId != 0 ? 2 : 0;
            }
        }
        if (part != 0)
        {
            prefix = GetSlotNames(part, 60).first;
        }
    }
    for (int32_t n = 1; n <= 4; ++n)
    {
        if (onlyOne && n != macroIndex + 1)
        {
            continue;
        }
        const std::string plainName = "Macro" + std::to_string(n) + "_Name";
        const auto plain = preset.mTexts.find(plainName);
        if (!IsMultiPartKind(kind) && plain != preset.mTexts.end())
        {
            plain->second = names[static_cast<size_t>(n - 1)];
        }
        else
        {
            preset.mTexts[prefix + "__" + plainName] = names[static_cast<size_t>(n - 1)];
        }
    }
}

// --- Header check and versions --------------------------------------------------------------------------------------

void AddValidationError(ValidationReport& report, int32_t code, const std::string& text)
{
    report[code].push_back(text);
}

int32_t CheckPresetFileHeader(ValidationReport& report, const std::string& path)
{
    static constexpr std::string_view kSignature = "22 serialization::archive 10 0 5";
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open())
    {
        AddValidationError(report, 35, path);
        return -1;
    }
    std::string line;
    while (line.size() < kSignature.size())
    {
        const int c = input.get();
        if (c == EOF || c == '\n')
        {
            break;
        }
        line += static_cast<char>(c);
    }
    const size_t compared = std::min<size_t>(line.size(), 31);
    // A line too short to hold the class version cannot be a preset header either.
    if (line.compare(0, compared, kSignature.substr(0, compared)) != 0 || line.size() < kSignature.size())
    {
        AddValidationError(report, 39, path + " : " + line);
    }
    if (line.size() < kSignature.size())
    {
        return -1;
    }
    return line[31] - '0';
}

std::pair<int32_t, int32_t> ParseMajorMinorVersion(const std::string& text)
{
    const size_t dot = text.find('.');
    if (text.empty() || dot == std::string::npos)
    {
        return {0, 0};
    }
    const int32_t major = ParseSignedDecimal(std::string_view(text).substr(0, dot));
    const int32_t minor = ParseSignedDecimal(std::string_view(text).substr(dot + 1));
    if (major == 0 && minor == 0)
    {
        QLOG_WARNING(kCategory, "Invalid version string : ", text);
    }
    return {major, minor};
}

} // namespace Quorvel::JuceQuorvelLib
