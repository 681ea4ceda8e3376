#include "RuntimeTextTranslation.h"

#include "DynamicFields.h"

namespace Quorvel
{

namespace
{
constexpr std::string_view kKeyPrefix = "Tr{";
constexpr char kKeyPostfix = '}';
} // namespace

RuntimeTextTranslation::RuntimeTextTranslation(const std::string& folderPath) : mDictionary("en", folderPath) {}

RuntimeTextTranslation::RuntimeTextTranslation(const std::string& language, const std::string& folderPath)
    : mDictionary(language, folderPath)
{
}

RuntimeTextTranslation::~RuntimeTextTranslation() = default;

std::string RuntimeTextTranslation::Translate(std::string_view text) const
{
    if (text.size() >= kKeyPrefix.size() + 1 && text.starts_with(kKeyPrefix) && text.back() == kKeyPostfix)
        return TranslateKey(text.substr(kKeyPrefix.size(), text.size() - kKeyPrefix.size() - 1));
    return std::string(text);
}

std::string RuntimeTextTranslation::TranslateKey(std::string_view key) const
{
    DynamicFields::Fields fields;
    std::string cleanKey = DynamicFields::Extract(key, fields);
    const std::string* text = mDictionary.Find(cleanKey);
    if (text == nullptr || text->empty())
        return cleanKey;
    if (fields.empty())
        return *text;
    return DynamicFields::Replace(*text, fields);
}

} // namespace Quorvel
