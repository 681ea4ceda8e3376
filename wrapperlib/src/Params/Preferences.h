#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// Values that outlive presets and host projects, kept in the XML file "plugin.pref.xml" in the user's data folder
// (<XDG data home>/Quorvel/<product>/, see SetProductFolder); never in the install folder nor in the shared /tmp:
//  - float and data entries: the parameters saved in the preference file, by parameter name, in insertion order;
//  - GUI values and GUI strings: named settings of the editor and other components, by name (byte order).
//
// File form: the root element "rootnode" holds one element per entry, written in this order:
//   <param name="N" value="0.500000"/>   float entries ("%f")
//   <gui name="N" value="1.000000"/>     GUI values ("%f")
//   <guiStr name="N" value="text"/>      GUI strings
//   <param name="N" data="AAEC"/>        data entries (Base64)
// On reading, a "param" element is a data entry when it has a "data" attribute; "value" texts are arithmetic
// expressions (so a hand-edited file may hold "1/4"); elements of other names are ignored. Values are finite: a NaN
// or infinite value read from the file is skipped (logged), and one in the store is left out of the file (logged).
//
// No lock: calls on one store must not overlap. Save creates the product folder below the user's data folder.
class Preferences
{
public:
    struct SFloatEntry
    {
        std::string mName;
        float mValue = 0.0f;
        bool operator==(const SFloatEntry&) const = default;
    };
    struct SDataEntry
    {
        std::string mName;
        std::vector<uint8_t> mBytes;
        bool operator==(const SDataEntry&) const = default;
    };

    static constexpr const char* kFileName = "plugin.pref.xml";

    Preferences() = default;
    Preferences(const Preferences&) = default;
    Preferences& operator=(const Preferences&) = default;
    Preferences(Preferences&&) noexcept = default;
    Preferences& operator=(Preferences&&) noexcept = default;
    virtual ~Preferences() = default;

    // The file of a product: GetUserDataFolder() + "Quorvel/" + productName + "/plugin.pref.xml". Empty (nothing is
    // then read or written) when the user's data folder is unknown or the name is empty, ".", ".." or holds a "/".
    static std::string MakeUserPath(const std::string& productName);
    // Points the store at MakeUserPath(productName).
    void SetProductFolder(const std::string& productName) { mPath = MakeUserPath(productName); }
    const std::string& GetPath() const { return mPath; }

    // Replaces the content with the file's. The four collections are emptied first, whatever happens next. False
    // when the file is missing (notice), empty or has no top-level "rootnode" (error), or when an element stops the
    // reading (missing "name" or "value", a "value" that is no expression, malformed XML): the entries read before
    // the bad element stay. A value that is NaN or beyond the float range is skipped with an error line; the reading
    // goes on. A "data" text that is not Base64 logs an error and keeps the bytes of the complete groups before the
    // bad character; the reading goes on. The file itself is never changed.
    bool Load();
    // Writes the content to the file (created or truncated, its folder created when missing; an existing file is
    // left untouched when the content cannot be printed). Non-finite values are left out, each with a warning line.
    // False, logged, when the file cannot be written. The content is not changed.
    bool Save() const;

    // The first float entry of that name takes the value; without one, a new entry is appended.
    void SetFloat(const std::string& name, float value);
    // The same for data entries; the bytes are copied (a null pointer stores zero bytes).
    void SetData(const std::string& name, const void* data, size_t size);
    std::vector<SFloatEntry> GetFloatEntries() const { return mFloatEntries; }
    std::vector<SDataEntry> GetDataEntries() const { return mDataEntries; }

    // True and `value` set when the name is present; `value` untouched otherwise.
    bool GetGuiValue(const std::string& name, float& value) const;
    void SetGuiValue(const std::string& name, float value) { mGuiValues[name] = value; }
    bool GetGuiString(const std::string& name, std::string& value) const;
    void SetGuiString(const std::string& name, const std::string& value) { mGuiStrings[name] = value; }

    const std::map<std::string, float>& GetGuiValues() const { return mGuiValues; }
    const std::map<std::string, std::string>& GetGuiStrings() const { return mGuiStrings; }

private:
    void Clear();

    std::vector<SFloatEntry> mFloatEntries;
    std::vector<SDataEntry> mDataEntries;
    std::map<std::string, float> mGuiValues;
    std::map<std::string, std::string> mGuiStrings;
    std::string mPath;
};

} // namespace Quorvel::WrapperLib
