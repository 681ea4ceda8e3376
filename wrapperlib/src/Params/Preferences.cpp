#include "wrapperlib/src/Params/Preferences.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/XmlTools.h"
#include "basictools/math/ArithmeticExpression.h"
#include "wrapperlib/src/Params/XmlNumberAttributes.h"

#include <juce_core/juce_core.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace Quorvel::WrapperLib
{

using xml_tools::Attribute;
using xml_tools::Node;

namespace
{

constexpr const char* kLogCategory = "gui";
constexpr const char* kDataLogCategory = "Preferences ";

// The node's first attribute named exactly `name`, or null.
const Attribute* GetAttribute(std::string_view name, const Node* node)
{
    if (node == nullptr)
    {
        QUORVEL_THROW("Node null when accessing to attribute " + std::string(name));
    }
    for (const Attribute* attribute = node->first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        if (xml_tools::NameOf(attribute) == name)
        {
            return attribute;
        }
    }
    return nullptr;
}

const Attribute* GetRequiredAttribute(std::string_view name, const Node* node, std::string_view context, int line)
{
    const Attribute* attribute = GetAttribute(name, node);
    XMLUtils::CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, line, name, context);
    return attribute;
}

std::string PrintF(double value)
{
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof(buffer), "%f", value);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The "value" attribute evaluated as an expression without constants; NaN or infinite when the text gives no finite
// float. Missing or not an expression: CException. No upper bound here: a value beyond the float range is not an
// error of the whole file, the caller skips that one entry (AcceptReadValue).
float ReadFloatValue(const Node* node, const std::string& context)
{
    const ConstantTable noConstants;
    return XMLUtils::GetRequiredFloatAttributeWithMax("value", node, nullptr, noConstants, INFINITY, context);
}

// False, with an error line, for a value read from the file that is NaN or infinite: such an entry is skipped.
bool AcceptReadValue(const std::string& name, const Node* node, float value)
{
    if (std::isfinite(value))
    {
        return true;
    }
    QLOG_ERROR(kDataLogCategory, " Error while reading preference (value not finite for pref ", name, " : ",
               xml_tools::ValueOf(GetAttribute("value", node)), ")");
    return false;
}

// False, with a warning line, for a value that cannot be saved (NaN or infinite): the entry is left out.
bool AcceptSavedValue(const std::string& name, float value)
{
    if (std::isfinite(value))
    {
        return true;
    }
    QLOG_WARNING(kDataLogCategory, " Preference not saved (value not finite for pref ", name, " : ", PrintF(value),
                 ")");
    return false;
}

// Decodes standard Base64 ("=" padding). False when the text is not valid Base64; `bytes` then holds the bytes of
// the complete four-character groups before the bad character.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& bytes)
{
    // Every valid character is ASCII: the decoder stops at the first other byte anyway, so only the ASCII prefix is
    // handed over (the JUCE string is built from plain ASCII).
    size_t asciiLength = 0;
    while (asciiLength < text.size())
    {
        const auto c = static_cast<unsigned char>(text[asciiLength]);
        if (c == 0 || c >= 0x80)
        {
            break;
        }
        ++asciiLength;
    }
    const std::string ascii(text.substr(0, asciiLength));
    juce::MemoryOutputStream stream;
    const bool decoded = juce::Base64::convertFromBase64(stream, juce::String(ascii.c_str()));
    const auto* data = static_cast<const uint8_t*>(stream.getData());
    bytes.assign(data, data + stream.getDataSize());
    return decoded && asciiLength == text.size();
}

std::string EncodeBase64(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
    {
        return {};
    }
    return juce::Base64::toBase64(bytes.data(), bytes.size()).toStdString();
}

const Node* FindTopLevelRoot(const xml_tools::Document& document)
{
    for (const Node* node = document.first_node(); node != nullptr; node = node->next_sibling())
    {
        if (node->type() == rapidxml::node_element && xml_tools::NameOf(node) == "rootnode")
        {
            return node;
        }
    }
    return nullptr;
}

void AppendEntry(xml_tools::Document& document, Node* root, std::string_view element, const std::string& name,
                 std::string_view valueName, std::string_view value)
{
    Node* node = xml_tools::AppendChild(document, element, root);
    xml_tools::AppendAttribute(document, node, "name", name);
    xml_tools::AppendAttribute(document, node, valueName, value);
}

} // namespace

std::string Preferences::MakeUserPath(const std::string& productName)
{
    const std::string userData = GetUserDataFolder();
    if (userData.empty() || productName.empty() || productName == "." || productName == ".." ||
        productName.find('/') != std::string::npos)
    {
        return {};
    }
    return userData + "Quorvel/" + productName + "/" + kFileName;
}

void Preferences::Clear()
{
    mGuiStrings.clear();
    mFloatEntries.clear();
    mGuiValues.clear();
    mDataEntries.clear();
}

bool Preferences::Load()
{
    Clear();
    {
        std::ifstream probe(mPath, std::ios::binary);
        if (mPath.empty() || !probe.is_open())
        {
            QLOG_NOTICE(kLogCategory, " xml pref file not found : ", mPath);
            return false;
        }
    }
    try
    {
        // The document's names and values point into `text`, declared first so that it outlives the document.
        std::string text;
        const auto document = std::make_unique<xml_tools::Document>();
        const Node* root = nullptr;
        if (xml_tools::ParseFile(mPath, *document, text, false))
        {
            root = FindTopLevelRoot(*document);
        }
        if (root == nullptr)
        {
            QLOG_ERROR(kLogCategory, " Error on opening preferences XML file : ", mPath);
            return false;
        }
        for (const Node* child = root->first_node(); child != nullptr; child = child->next_sibling())
        {
            if (child->type() != rapidxml::node_element)
            {
                continue;
            }
            std::string name(xml_tools::ValueOf(GetRequiredAttribute("name", child, "", __LINE__)));
            const std::string_view element = xml_tools::NameOf(child);
            if (element == "param")
            {
                if (const Attribute* data = GetAttribute("data", child))
                {
                    std::vector<uint8_t> bytes;
                    if (!DecodeBase64(xml_tools::ValueOf(data), bytes))
                    {
                        QLOG_ERROR(kDataLogCategory, " Error while reading preference (bad data for data pref ", name,
                                   ")");
                    }
                    mDataEntries.push_back({std::move(name), std::move(bytes)});
                }
                else
                {
                    const float value = ReadFloatValue(child, name);
                    if (AcceptReadValue(name, child, value))
                    {
                        mFloatEntries.push_back({std::move(name), value});
                    }
                }
            }
            else if (element == "gui")
            {
                const float value = ReadFloatValue(child, name);
                if (AcceptReadValue(name, child, value))
                {
                    mGuiValues[name] = value;
                }
            }
            else if (element == "guiStr")
            {
                const Attribute* value = GetRequiredAttribute("value", child, name, __LINE__);
                mGuiStrings[name] = std::string(xml_tools::ValueOf(value));
            }
        }
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kLogCategory, "[XML] Error on parse preferences file ", mPath, " : ", e.what());
        return false;
    }
    catch (...)
    {
        QLOG_ERROR(kLogCategory, "[XML] Error on parse preferences file ", mPath);
        return false;
    }
    return true;
}

bool Preferences::Save() const
{
    try
    {
        const auto document = std::make_unique<xml_tools::Document>();
        Node* root = xml_tools::CreateDocument(document);
        if (root == nullptr)
        {
            QLOG_ERROR(kLogCategory, " Error on opening XML document.");
            return false;
        }
        for (const SFloatEntry& entry : mFloatEntries)
        {
            if (AcceptSavedValue(entry.mName, entry.mValue))
            {
                AppendEntry(*document, root, "param", entry.mName, "value", PrintF(entry.mValue));
            }
        }
        for (const auto& [name, value] : mGuiValues)
        {
            if (AcceptSavedValue(name, value))
            {
                AppendEntry(*document, root, "gui", name, "value", PrintF(value));
            }
        }
        for (const auto& [name, value] : mGuiStrings)
        {
            AppendEntry(*document, root, "guiStr", name, "value", value);
        }
        for (const SDataEntry& entry : mDataEntries)
        {
            AppendEntry(*document, root, "param", entry.mName, "data", EncodeBase64(entry.mBytes));
        }
        if (mPath.empty())
        {
            QLOG_ERROR(kLogCategory, " Failed to save preferences on file ", mPath);
            return false;
        }
        std::error_code error;
        std::filesystem::create_directories(GetParentFolder(mPath), error);
        if (!xml_tools::SaveFile(mPath, document))
        {
            QLOG_ERROR(kLogCategory, " Failed to save preferences on file ", mPath);
            return false;
        }
    }
    catch (const std::exception& e)
    {
        QLOG_ERROR(kLogCategory, "[XML] Error on write preferences file ", mPath, " : ", e.what());
        return false;
    }
    catch (...)
    {
        QLOG_ERROR(kLogCategory, "[XML] Error on write preferences file ", mPath);
        return false;
    }
    return true;
}

void Preferences::SetFloat(const std::string& name, float value)
{
    for (SFloatEntry& entry : mFloatEntries)
    {
        if (entry.mName == name)
        {
            entry.mValue = value;
            return;
        }
    }
    mFloatEntries.push_back({name, value});
}

void Preferences::SetData(const std::string& name, const void* data, size_t size)
{
    const auto* first = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes;
    if (first != nullptr)
    {
        bytes.assign(first, first + size);
    }
    for (SDataEntry& entry : mDataEntries)
    {
        if (entry.mName == name)
        {
            entry.mBytes = std::move(bytes);
            return;
        }
    }
    mDataEntries.push_back({name, std::move(bytes)});
}

bool Preferences::GetGuiValue(const std::string& name, float& value) const
{
    const auto it = mGuiValues.find(name);
    if (it == mGuiValues.end())
    {
        return false;
    }
    value = it->second;
    return true;
}

bool Preferences::GetGuiString(const std::string& name, std::string& value) const
{
    const auto it = mGuiStrings.find(name);
    if (it == mGuiStrings.end())
    {
        return false;
    }
    value = it->second;
    return true;
}

} // namespace Quorvel::WrapperLib
