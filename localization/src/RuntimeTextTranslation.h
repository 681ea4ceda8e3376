#pragma once

#include "Dictionary.h"

#include "basictools/Singleton.h"

#include <string>
#include <string_view>

namespace Quorvel
{

// The process-wide translator of user-interface texts. A text written Tr{key} is looked up in the dictionary of the
// current language; any other text passes unchanged. Values that vary (a name, a number) stand in braces inside the
// key: "Tr{Preset {Foo} saved}" looks up "Preset {1} saved" and puts Foo where the translation says {1}.
//
// The singleton accessor creates it on first use with the language "en" and the dictionary folder found beside the
// resources folder. The user interface changes the language through GetDictionary().LoadLanguage(). No lock guards
// the dictionary: loading a language while another thread translates is not allowed.
class RuntimeTextTranslation : public CSingleton<RuntimeTextTranslation>
{
public:
    // Language "en"; an empty folder means the dictionary folder is searched.
    explicit RuntimeTextTranslation(const std::string& folderPath = std::string());
    RuntimeTextTranslation(const std::string& language, const std::string& folderPath);
    virtual ~RuntimeTextTranslation();

    RuntimeTextTranslation(const RuntimeTextTranslation&) = delete;
    RuntimeTextTranslation& operator=(const RuntimeTextTranslation&) = delete;

    // A text of at least four characters that starts with "Tr{" and ends with "}" is translated as the key between
    // them; any other text is returned as it is.
    std::string Translate(std::string_view text) const;

    // The translation of a key, its dynamic fields put back in. A key that is not in the dictionary, or whose text is
    // empty, comes back with its fields replaced by their numbers ("Hello {1}"); a key with unbalanced braces is
    // looked up (and, when missing, returned) unchanged.
    std::string TranslateKey(std::string_view key) const;

    Dictionary& GetDictionary() { return mDictionary; }
    const Dictionary& GetDictionary() const { return mDictionary; }
    // The language currently loaded.
    const std::string& GetLanguage() const { return mDictionary.GetLanguage(); }

private:
    Dictionary mDictionary;
};

} // namespace Quorvel
