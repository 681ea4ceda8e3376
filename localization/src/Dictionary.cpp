#include "Dictionary.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/XmlTools.h"

#include <boost/filesystem.hpp>

#include <exception>
#include <utility>

namespace Quorvel
{

// ---------------------------------------------------------------------------------------------------------------
// DictionaryKey

DictionaryKey DictionaryKey::MakeOwning(std::string text)
{
    DictionaryKey key;
    key.mOwned = std::move(text);
    if (!key.mOwned.empty())
        key.mView = key.mOwned;
    return key;
}

void DictionaryKey::Repoint(const DictionaryKey& source) noexcept
{
    mView = mOwned.empty() ? source.mView : std::string_view(mOwned);
}

DictionaryKey::DictionaryKey(const DictionaryKey& other) : mOwned(other.mOwned)
{
    Repoint(other);
}

DictionaryKey::DictionaryKey(DictionaryKey&& other) noexcept : mOwned(std::move(other.mOwned))
{
    Repoint(other);
    other.mOwned.clear();
    other.mView = {};
}

DictionaryKey& DictionaryKey::operator=(const DictionaryKey& other)
{
    if (this != &other)
    {
        mOwned = other.mOwned;
        Repoint(other);
    }
    return *this;
}

DictionaryKey& DictionaryKey::operator=(DictionaryKey&& other) noexcept
{
    if (this != &other)
    {
        mOwned = std::move(other.mOwned);
        Repoint(other);
        other.mOwned.clear();
        other.mView = {};
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------------------------
// Dictionary

namespace
{
constexpr const char* kLogCategory = "internal";
constexpr std::string_view kResourcesComponent = "resources";
constexpr const char* kDictionaryFolderName = "localization";
constexpr const char* kFileNameSuffix = "-generated";
constexpr const char* kFileExtension = ".xliff";

// The first run of character data of a child element (entity references translated, whitespace kept); empty when
// the child is missing.
std::string ChildText(const xml_tools::Node* parent, std::string_view childName)
{
    return std::string(xml_tools::ValueOf(xml_tools::FindChild(parent, childName)));
}
} // namespace

Dictionary::Dictionary(const std::string& language, const std::string& folderPath) : mFolderPath(folderPath)
{
    if (mFolderPath.empty())
        FindDictionaryFolderPath();
    if (!mFolderPath.empty() && mFolderPath.back() != '/')
        mFolderPath += '/';
    try
    {
        LoadLanguage(language);
    }
    catch (const CException& exception)
    {
        // A broken dictionary must not take the whole user interface down: it shows the keys instead.
        mEntries.clear();
        QLOG_ERROR(kLogCategory, "Dictionary ", DictionaryFileName(language), " not loaded: ", exception.what());
    }
}

void Dictionary::FindDictionaryFolderPath()
{
    try
    {
        const std::string resourcesFolder = CSingleton<Resources>::GetInstance()->GetResourcesFolder();
        const size_t position = resourcesFolder.rfind(kResourcesComponent);
        if (position == std::string::npos)
        {
            QLOG_ERROR(kLogCategory, "Resources path not found.");
            mFolderPath.clear();
            return;
        }
        const boost::filesystem::path cutPath(resourcesFolder.substr(0, position + kResourcesComponent.size()));
        boost::system::error_code error;
        const boost::filesystem::file_status status = boost::filesystem::status(cutPath, error);
        if (error || !boost::filesystem::exists(status))
        {
            QLOG_ERROR(kLogCategory, cutPath.string(), " not found.");
            mFolderPath.clear();
            return;
        }
        mFolderPath = (cutPath / kDictionaryFolderName).string();
    }
    catch (...)
    {
        QLOG_ERROR(kLogCategory, "Exception caught.");
        mFolderPath.clear();
    }
}

std::string Dictionary::DictionaryFileName(const std::string& language) const
{
    if (language.empty() || mFolderPath.empty())
        return std::string();
    return mFolderPath + language + kFileNameSuffix + kFileExtension;
}

bool Dictionary::LoadLanguage(const std::string& language)
{
    const std::string fileName = DictionaryFileName(language);
    if (fileName.empty())
        return false;
    mEntries.clear();
    if (!FillDictionary(fileName))
        return false;
    mLanguage = language;
    return true;
}

bool Dictionary::FillDictionary(const std::string& path)
{
    xml_tools::Document document;
    std::string text;
    if (!xml_tools::ParseFile(path, document, text, false))
    {
        QLOG_ERROR(kLogCategory, " Error on opening XML document ", path);
        return false;
    }
    const xml_tools::Node* xliff = xml_tools::FindChild(&document, "xliff");
    if (xliff == nullptr)
    {
        QLOG_ERROR(kLogCategory, " Error on opening XML document ", path);
        return false;
    }
    const xml_tools::Node* file = xml_tools::FindChild(xliff, "file");
    if (file == nullptr)
    {
        QLOG_ERROR(kLogCategory, "Missing node 'file'");
        return false;
    }
    const xml_tools::Node* body = xml_tools::FindChild(file, "body");
    if (body == nullptr)
    {
        QLOG_ERROR(kLogCategory, "Missing node 'body'");
        return false;
    }
    XmlChildIterator unit(body, "trans-unit");
    if (!unit)
    {
        QLOG_WARNING(kLogCategory, "No translation key found.");
        return true;
    }
    for (; unit; ++unit)
    {
        const xml_tools::Attribute* id = xml_tools::FindAttribute(*unit, "id");
        if (id == nullptr)
        {
            // Without a key the unit cannot be looked up; the other units still count.
            QLOG_WARNING(kLogCategory, "Translation unit without id ignored.");
            continue;
        }
        std::string key(xml_tools::ValueOf(id));
        std::string translation = ChildText(*unit, "target");
        if (translation.empty())
        {
            QLOG_WARNING(kLogCategory, "Target translation is empty, using source translation instead.");
            translation = ChildText(*unit, "source");
            if (translation.empty())
            {
                QLOG_WARNING(kLogCategory, "Source translation is also empty, using key instead.");
                translation = key;
            }
        }
        if (!mEntries.emplace(DictionaryKey::MakeOwning(key), std::move(translation)).second)
            QLOG_WARNING(kLogCategory, "Inserting ", key, " in dictionary failed.");
    }
    return true;
}

const std::string* Dictionary::Find(std::string_view key) const
{
    const auto found = mEntries.find(DictionaryKey(key));
    return found == mEntries.end() ? nullptr : &found->second;
}

} // namespace Quorvel
