#pragma once

#include "basictools/XmlTools.h"

#include <memory>
#include <string>

namespace Quorvel::UpdateManager
{

// Reads the text values of a property list's top-level dictionary (XML form, such as a bundle's "Info.plist").
// A missing, empty or malformed file gives a document whose `dict` is null; lookups then give null or the default.
class PlistDocument
{
public:
    explicit PlistDocument(const std::string& path);
    PlistDocument(const PlistDocument&) = delete;
    PlistDocument& operator=(const PlistDocument&) = delete;

    // The node after the top-level "key" element whose text is `key` (first match, case counts), or null.
    const xml_tools::Node* FindValue(const std::string& key) const;
    // The value's text when it is a "string" element, else `defaultValue`.
    std::string GetString(const std::string& key, const std::string& defaultValue) const;

    std::string text;
    std::unique_ptr<xml_tools::Document> document = std::make_unique<xml_tools::Document>();
    const xml_tools::Node* dict = nullptr;
};

} // namespace Quorvel::UpdateManager
