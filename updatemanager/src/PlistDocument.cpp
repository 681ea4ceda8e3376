#include "PlistDocument.h"

#include <cstring>

namespace Quorvel::UpdateManager
{

namespace
{

bool NameIs(const xml_tools::Node* node, const char* name)
{
    return node->name_size() == std::strlen(name) && std::memcmp(node->name(), name, node->name_size()) == 0;
}

} // namespace

PlistDocument::PlistDocument(const std::string& path)
{
    try
    {
        if (!xml_tools::ParseFile(path, *document, text, false))
            return;
        for (const xml_tools::Node* node = document->first_node(); node != nullptr; node = node->next_sibling())
        {
            if (node->type() != rapidxml::node_element || !NameIs(node, "plist"))
                continue;
            for (const xml_tools::Node* child = node->first_node(); child != nullptr; child = child->next_sibling())
                if (child->type() == rapidxml::node_element && NameIs(child, "dict"))
                {
                    dict = child;
                    break;
                }
            break;
        }
    }
    catch (const std::exception&)
    {
        dict = nullptr;
    }
}

const xml_tools::Node* PlistDocument::FindValue(const std::string& key) const
{
    if (dict == nullptr)
        return nullptr;
    for (const xml_tools::Node* node = dict->first_node(); node != nullptr; node = node->next_sibling())
    {
        if (node->type() != rapidxml::node_element || !NameIs(node, "key"))
            continue;
        if (node->value_size() == key.size() && std::memcmp(node->value(), key.data(), key.size()) == 0)
        {
            const xml_tools::Node* value = node->next_sibling();
            while (value != nullptr && value->type() != rapidxml::node_element)
                value = value->next_sibling();
            return value;
        }
    }
    return nullptr;
}

std::string PlistDocument::GetString(const std::string& key, const std::string& defaultValue) const
{
    const xml_tools::Node* value = FindValue(key);
    if (value == nullptr || !NameIs(value, "string"))
        return defaultValue;
    return std::string(value->value(), value->value_size());
}

} // namespace Quorvel::UpdateManager
