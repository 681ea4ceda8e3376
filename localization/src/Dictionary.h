#pragma once

#include <tsl/hopscotch_map.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Quorvel
{

// Key of the translation map. A stored key owns its characters and views its own copy; a lookup key only views the
// caller's characters, so a lookup copies nothing. Hash and equality look at the viewed characters only.
class DictionaryKey
{
public:
    // A lookup key viewing `text`, which must outlive the key.
    explicit DictionaryKey(std::string_view text) noexcept : mView(text) {}
    // A key that owns a copy of its characters.
    static DictionaryKey MakeOwning(std::string text);

    DictionaryKey(const DictionaryKey& other);
    DictionaryKey(DictionaryKey&& other) noexcept;
    DictionaryKey& operator=(const DictionaryKey& other);
    DictionaryKey& operator=(DictionaryKey&& other) noexcept;
    ~DictionaryKey() = default;

    std::string_view View() const noexcept { return mView; }
    bool IsOwning() const noexcept { return !mOwned.empty(); }

    bool operator==(const DictionaryKey& other) const noexcept { return mView == other.mView; }

private:
    DictionaryKey() = default;
    // Makes the view follow the owned copy after that copy moved or was copied.
    void Repoint(const DictionaryKey& source) noexcept;

    std::string_view mView;
    std::string mOwned; // empty for a lookup key (and for the empty key)
};

struct DictionaryKeyHash
{
    size_t operator()(const DictionaryKey& key) const noexcept { return std::hash<std::string_view>{}(key.View()); }
};

// The translations of one language, read from its XLIFF file "<language>-generated.xliff" in the dictionary folder.
class Dictionary
{
public:
    using Entries = tsl::hopscotch_map<DictionaryKey, std::string, DictionaryKeyHash>;

    // Uses `folderPath` as the dictionary folder, or searches it next to the resources folder when it is empty, then
    // loads `language`. A dictionary that cannot be loaded (missing or malformed file) leaves the map empty; the
    // construction itself never throws for bad files.
    Dictionary(const std::string& language, const std::string& folderPath);

    // Sets the folder to the "localization" folder beside the last "resources" component of the resources folder;
    // on any failure the folder stays empty and the reason is logged.
    void FindDictionaryFolderPath();

    // folder + language + "-generated.xliff"; empty when the language or the folder is empty.
    std::string DictionaryFileName(const std::string& language) const;

    // Clears the map and fills it from the language's file. True on success (the language becomes current); false
    // when there is no file name, or the file is missing or lacks the XLIFF structure (the map stays empty and the
    // current language is unchanged). A malformed XML file throws the XML parser's CException, the map being
    // empty by then. Without a file name nothing changes and the result is false.
    bool LoadLanguage(const std::string& language);

    // Adds the translation units of an XLIFF file to the map (see LoadLanguage for the results).
    bool FillDictionary(const std::string& path);

    // The translated text of a key, or null when the key is not in the map. Copies nothing.
    const std::string* Find(std::string_view key) const;

    // The language whose file was last loaded successfully (empty before the first success).
    const std::string& GetLanguage() const { return mLanguage; }
    // The dictionary folder, ending with "/" when not empty.
    const std::string& GetFolderPath() const { return mFolderPath; }
    const Entries& GetEntries() const { return mEntries; }

private:
    std::string mLanguage;
    std::string mFolderPath;
    Entries mEntries;
};

} // namespace Quorvel
