#include "basictools/XmlTools.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <utf8.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace
{
constexpr int kDefaultFlags = rapidxml::parse_default;
constexpr int kFullFlags = rapidxml::parse_full;

struct SFileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, SFileCloser>;

bool StartsWith(const char* p, const char* end, std::string_view prefix)
{
    return static_cast<size_t>(end - p) >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// Past the first occurrence of `token` at or after p, or `end`.
const char* SkipPast(const char* p, const char* end, std::string_view token)
{
    const std::string_view rest(p, static_cast<size_t>(end - p));
    const size_t found = rest.find(token);
    return found == std::string_view::npos ? end : p + found + token.size();
}

// The parser descends recursively into nested elements. This scan mirrors how
// it recognises opening and closing tags and returns the '<' of the first
// element that would nest deeper than kMaxNestingDepth, or null. It counts at
// least as deep as the parser goes, so a text it accepts cannot overflow the
// stack.
const char* FindTooDeepElement(const char* text)
{
    const char* p = text;
    const char* end = text + std::strlen(text); // the parser stops at the first zero byte as well
    size_t depth = 0;
    while (p < end)
    {
        const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (open == nullptr)
        {
            break;
        }
        p = open + 1;
        if (StartsWith(p, end, "!--"))
        {
            p = SkipPast(p + 3, end, "-->");
        }
        else if (StartsWith(p, end, "![CDATA["))
        {
            p = SkipPast(p + 8, end, "]]>");
        }
        else if (StartsWith(p, end, "?"))
        {
            p = SkipPast(p + 1, end, "?>");
        }
        else if (StartsWith(p, end, "!"))
        {
            p = SkipPast(p + 1, end, ">");
        }
        else if (StartsWith(p, end, "/"))
        {
            if (depth > 0)
            {
                --depth;
            }
            p = SkipPast(p + 1, end, ">");
        }
        else
        {
            // An opening tag: find its end, stepping over quoted attribute values.
            char quote = 0;
            const char* q = p;
            for (; q < end; ++q)
            {
                if (quote != 0)
                {
                    if (*q == quote)
                    {
                        quote = 0;
                    }
                }
                else if (*q == '"' || *q == '\'')
                {
                    quote = *q;
                }
                else if (*q == '>')
                {
                    break;
                }
            }
            if (q >= end)
            {
                break; // unterminated: the parser reports it
            }
            if (q[-1] != '/' && ++depth > xml_tools::kMaxNestingDepth)
            {
                return open;
            }
            p = q + 1;
        }
    }
    return nullptr;
}

// Parses `text` (zero-terminated, owned by the caller) in place into the
// document; errors are reported as CException naming `sourceName`.
void ParseInPlace(xml_tools::Document& document, std::string& text, bool full, std::string_view sourceName)
{
    try
    {
        if (const char* tooDeep = FindTooDeepElement(text.c_str()))
        {
            throw rapidxml::parse_error("element nesting too deep", const_cast<char*>(tooDeep));
        }
        if (full)
        {
            document.parse<kFullFlags>(text.data());
        }
        else
        {
            document.parse<kDefaultFlags>(text.data());
        }
    }
    catch (const rapidxml::parse_error& error)
    {
        // Drop what was built before the error: its nodes may point at text
        // the parser left half-processed.
        document.remove_all_nodes();
        document.remove_all_attributes();
        xml_tools::ReportParseError(error, text, sourceName);
    }
}

void AppendHex(std::string& out, uint32_t value)
{
    char buffer[16];
    const int length = std::snprintf(buffer, sizeof(buffer), "%x", static_cast<unsigned>(value));
    out.append(buffer, static_cast<size_t>(length));
}

// Escapes the value; `keep` (0 for none) is a character written unchanged.
void AppendEscaped(std::string& out, std::string_view value, char keep)
{
    const char* p = value.data();
    const char* const end = p + value.size();
    while (p < end)
    {
        const char c = *p;
        if (c == keep && keep != 0)
        {
            out += c;
            ++p;
            continue;
        }
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x80)
            {
                // Throws utf8::exception on text that is not valid UTF-8.
                const uint32_t codePoint = utf8::next(p, end);
                out += "&#x";
                AppendHex(out, codePoint);
                out += ';';
                continue; // p already stands after the sequence
            }
            out += c;
            break;
        }
        ++p;
    }
}

void AppendIndent(std::string& out, int depth)
{
    out.append(static_cast<size_t>(depth), '\t');
}

void AppendAttributes(std::string& out, const xml_tools::Node& node)
{
    for (const xml_tools::Attribute* attribute = node.first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        const std::string_view value = xml_tools::ValueOf(attribute);
        const bool hasQuotationMark = value.find('"') != std::string_view::npos;
        const char quote = hasQuotationMark ? '\'' : '"';
        out += ' ';
        out += xml_tools::NameOf(attribute);
        out += '=';
        out += quote;
        AppendEscaped(out, value, hasQuotationMark ? '"' : '\'');
        out += quote;
    }
}

void PrintNode(std::string& out, const xml_tools::Node& node, int depth)
{
    switch (node.type())
    {
    case rapidxml::node_document:
        for (const xml_tools::Node* child = node.first_node(); child != nullptr; child = child->next_sibling())
        {
            PrintNode(out, *child, depth);
        }
        break;
    case rapidxml::node_element:
    {
        const std::string_view name = xml_tools::NameOf(&node);
        const xml_tools::Node* firstChild = node.first_node();
        AppendIndent(out, depth);
        out += '<';
        out += name;
        AppendAttributes(out, node);
        if (node.value_size() == 0 && firstChild == nullptr)
        {
            out += "/>";
        }
        else
        {
            out += '>';
            if (firstChild == nullptr)
            {
                AppendEscaped(out, xml_tools::ValueOf(&node), 0);
            }
            else if (firstChild->next_sibling() == nullptr && firstChild->type() == rapidxml::node_data)
            {
                AppendEscaped(out, xml_tools::ValueOf(firstChild), 0);
            }
            else
            {
                out += '\n';
                for (const xml_tools::Node* child = firstChild; child != nullptr; child = child->next_sibling())
                {
                    PrintNode(out, *child, depth + 1);
                }
                AppendIndent(out, depth);
            }
            out += "</";
            out += name;
            out += '>';
        }
        break;
    }
    case rapidxml::node_data:
        AppendIndent(out, depth);
        AppendEscaped(out, xml_tools::ValueOf(&node), 0);
        break;
    case rapidxml::node_cdata:
        AppendIndent(out, depth);
        out += "<![CDATA[";
        out += xml_tools::ValueOf(&node);
        out += "]]>";
        break;
    case rapidxml::node_comment:
        AppendIndent(out, depth);
        out += "<!--";
        out += xml_tools::ValueOf(&node);
        out += "-->";
        break;
    case rapidxml::node_declaration:
        AppendIndent(out, depth);
        out += "<?xml";
        AppendAttributes(out, node);
        out += "?>";
        break;
    case rapidxml::node_doctype:
        AppendIndent(out, depth);
        out += "<!DOCTYPE ";
        out += xml_tools::ValueOf(&node);
        out += '>';
        break;
    case rapidxml::node_pi:
        AppendIndent(out, depth);
        out += "<?";
        out += xml_tools::NameOf(&node);
        out += ' ';
        out += xml_tools::ValueOf(&node);
        out += "?>";
        break;
    }
    out += '\n';
}

// Copies the text into the document's pool, terminated.
char* CopyToPool(xml_tools::Document& document, std::string_view text)
{
    char* copy = document.allocate_string(nullptr, text.size() + 1);
    if (!text.empty())
    {
        std::memcpy(copy, text.data(), text.size());
    }
    copy[text.size()] = '\0';
    return copy;
}

bool WriteFile(const std::string& path, std::string_view content)
{
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file)
    {
        return false;
    }
    const size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), file.get());
    const bool flushed = std::fflush(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written == content.size() && flushed && closed;
}
} // namespace

std::string ReadFileToString(const std::string& path)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
    {
        return {};
    }
    // Only regular files: a folder opens as well, but its size is meaningless.
    struct stat status = {};
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return {};
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
    {
        return {};
    }
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
    {
        return {};
    }
    std::string content(static_cast<size_t>(size), '\0');
    if (size == 0)
    {
        return content;
    }
    const size_t read = std::fread(content.data(), 1, content.size(), file.get());
    if (read < content.size())
    {
        if (std::feof(file.get()))
        {
            CLog::GetInstance()->LogValues("description", CLog::eError, "Unexpected end of file while reading: ", path);
        }
        else
        {
            CLog::GetInstance()->LogValues("description", CLog::eError, "Error reading: ", path);
        }
    }
    return content;
}

XmlDocument::XmlDocument(std::string&& text, bool full, std::string_view sourceName) : mText(std::move(text))
{
    static_cast<void>(mText.at(0)); // an empty text is out of range
    ParseInPlace(mDocument, mText, full, sourceName);
    mRoot = mDocument.first_node();
    if (mRoot != nullptr && mRoot->type() == rapidxml::node_declaration)
    {
        mRoot = mRoot->next_sibling();
    }
}

namespace xml_tools
{
Attribute* FindAttribute(const Node* node, std::string_view name)
{
    if (node == nullptr)
    {
        return nullptr;
    }
    for (Attribute* attribute = node->first_attribute(); attribute != nullptr; attribute = attribute->next_attribute())
    {
        if (name.empty() || NameOf(attribute) == name)
        {
            return attribute;
        }
    }
    return nullptr;
}

Node* FindChild(const Node* node, std::string_view name)
{
    if (node == nullptr)
    {
        return nullptr;
    }
    for (Node* child = node->first_node(); child != nullptr; child = child->next_sibling())
    {
        if (name.empty() || NameOf(child) == name)
        {
            return child;
        }
    }
    return nullptr;
}

bool ParseFile(const std::string& path, Document& document, std::string& text, bool full)
{
    text = ReadFileToString(path);
    if (text.empty())
    {
        return false;
    }
    ParseInPlace(document, text, full, path);
    return true;
}

std::unique_ptr<XmlDocument> ParseString(std::string text, bool full)
{
    return std::make_unique<XmlDocument>(std::move(text), full, "<string>");
}

void ReportParseError(const rapidxml::parse_error& error, std::string_view text, std::string_view sourceName)
{
    constexpr size_t kMaxExcerpt = 100;
    std::string excerpt;
    const char* where = error.where<char>();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (where != nullptr && where >= begin && where < end)
    {
        for (const char* p = where; p < end && excerpt.size() < kMaxExcerpt; ++p)
        {
            if (*p == '\0' || *p == '\n')
            {
                break;
            }
            excerpt += *p;
            if (*p == '>')
            {
                break;
            }
        }
    }
    std::string message = "Failed to parse file: ";
    message += sourceName;
    message += "\nwith message: \"";
    message += error.what();
    message += "\"\nat location: ";
    message += excerpt;
    QUORVEL_THROW(message);
}

bool ParseBool(std::string_view value, std::string_view nodeName, std::string_view attributeName)
{
    if (value == "0" || value == "false")
    {
        return false;
    }
    if (value == "1" || value == "true")
    {
        return true;
    }
    std::string message = "Invalid argument for attribute ";
    message += attributeName;
    message += " in node ";
    message += nodeName;
    message += ": required one of 0, false, 1, true instead of : ";
    message += value;
    QUORVEL_THROW(message);
}

bool GetBoolAttribute(const Attribute* attribute, std::string_view nodeName)
{
    if (attribute == nullptr)
    {
        QUORVEL_THROW("Attribute empty for node " + std::string(nodeName));
    }
    return ParseBool(ValueOf(attribute), nodeName, NameOf(attribute));
}

std::string GetRequiredAttribute(const Node* node, std::string_view name)
{
    const Attribute* attribute = FindAttribute(node, name);
    XMLUtils::CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, __LINE__, name, {});
    return std::string(ValueOf(attribute));
}

void CheckNodeExists(const Node* node, const char* file, int line, std::string_view nodeName, std::string_view context)
{
    if (node != nullptr)
    {
        return;
    }
    std::string message;
    if (!context.empty())
    {
        message += context;
        message += ": ";
    }
    message += "Node (";
    message += nodeName;
    message += ") required not defined ";
    throw Quorvel::CException(message, file, line);
}

Node* CreateDocument(Document* document)
{
    if (document == nullptr)
    {
        return nullptr;
    }
    Node* declaration = document->allocate_node(rapidxml::node_declaration);
    declaration->append_attribute(document->allocate_attribute("version", "1.0"));
    declaration->append_attribute(document->allocate_attribute("encoding", "utf-8"));
    document->append_node(declaration);
    Node* root = document->allocate_node(rapidxml::node_element, "rootnode");
    document->append_node(root);
    return root;
}

Node* AppendChild(Document& document, std::string_view name, Node* parent)
{
    char* pooledName = CopyToPool(document, name);
    Node* element = document.allocate_node(rapidxml::node_element, pooledName, nullptr, name.size());
    if (parent != nullptr)
    {
        parent->append_node(element);
    }
    return element;
}

void AppendAttribute(Document& document, Node* node, std::string_view name, std::string_view value)
{
    if (node == nullptr)
    {
        return;
    }
    char* pooledName = CopyToPool(document, name);
    char* pooledValue = CopyToPool(document, value);
    node->append_attribute(document.allocate_attribute(pooledName, pooledValue, name.size(), value.size()));
}

Node* CopyNode(Document& document, std::string_view name, Node* parent, const Node* source)
{
    Node* copy = AppendChild(document, name, parent);
    if (source == nullptr)
    {
        return copy;
    }
    for (const Attribute* attribute = source->first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        AppendAttribute(document, copy, NameOf(attribute), ValueOf(attribute));
    }
    for (const Node* child = source->first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() == rapidxml::node_element)
        {
            CopyNode(document, NameOf(child), copy, child);
        }
        else
        {
            // Text, CDATA, comments...: the same kind of node with its content,
            // so that the copy keeps the source's text.
            const std::string_view childName = NameOf(child);
            const std::string_view childValue = ValueOf(child);
            copy->append_node(document.allocate_node(child->type(), CopyToPool(document, childName),
                                                     CopyToPool(document, childValue), childName.size(),
                                                     childValue.size()));
        }
    }
    return copy;
}

void PrintToString(std::string& target, const Node& node)
{
    PrintNode(target, node, 0);
}

void PrintToStream(std::ostream& stream, const Node& node)
{
    std::string text;
    PrintNode(text, node, 0);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string NodeToText(const Node* node)
{
    std::ostringstream stream;
    if (node != nullptr)
    {
        PrintToStream(stream, *node);
    }
    return stream.str();
}

bool SaveFile(const std::string& path, const Document* document)
{
    if (document == nullptr)
    {
        return false;
    }
    // Printed before the file is opened, so that text the printer rejects
    // (invalid UTF-8) leaves an existing file untouched.
    std::string text;
    PrintNode(text, *document, 0);
    return WriteFile(path, text);
}

std::string GetNodeLabel(const Node* node)
{
    if (node == nullptr)
    {
        return {};
    }
    const std::string_view attributeName = NameOf(node) == "predefined-style" ? "title" : "predefined-style";
    return std::string(ValueOf(FindAttribute(node, attributeName)));
}

size_t FindAttributeInText(std::string_view text, std::string_view name)
{
    static constexpr std::string_view kForms[] = {"=\"", "= \"", " =\"", " = \""};
    for (const std::string_view form : kForms)
    {
        std::string pattern(name);
        pattern += form;
        const size_t position = text.find(pattern);
        if (position != std::string_view::npos)
        {
            return position;
        }
    }
    return std::string_view::npos;
}

std::string GetAttributeValueInText(std::string_view text, std::string_view name, bool stopAtColon)
{
    if (text.empty() || name.empty())
    {
        return {};
    }
    const size_t found = FindAttributeInText(text, name);
    if (found == std::string_view::npos)
    {
        return {};
    }
    const size_t openingQuote = text.find('"', found);
    if (openingQuote == std::string_view::npos)
    {
        return {}; // cannot happen: the match itself holds a quotation mark
    }
    const size_t start = openingQuote + 1;
    size_t end = text.find('"', start);
    if (end == std::string_view::npos)
    {
        end = text.size();
    }
    if (stopAtColon)
    {
        const size_t colon = text.find(':', start);
        if (colon != std::string_view::npos && colon < end)
        {
            end = colon;
        }
    }
    return std::string(text.substr(start, end - start));
}

void RemoveAttributeFromText(std::string& text, std::string_view name)
{
    if (text.empty())
    {
        return;
    }
    const size_t found = FindAttributeInText(text, name);
    if (found == std::string::npos)
    {
        return;
    }
    const size_t openingQuote = text.find('"', found + name.size());
    const size_t closingQuote =
        openingQuote == std::string::npos ? std::string::npos : text.find('"', openingQuote + 1);
    if (closingQuote == std::string::npos)
    {
        text.erase(found);
    }
    else
    {
        text.erase(found, closingQuote + 1 - found);
    }
}

void SplitAtColon(std::string_view text, std::string& before, std::string& after)
{
    before.clear();
    after.clear();
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos)
    {
        before = text.substr(0, colon);
        after = text.substr(colon + 1);
    }
}

void FindElementSpanInText(std::string_view text, const Node* node, size_t from, size_t& start, size_t& end)
{
    const Attribute* title = FindAttribute(node, "title");
    if (node == nullptr || title == nullptr)
    {
        return;
    }
    std::string pattern = "title=\"";
    pattern += ValueOf(title);
    pattern += '"';
    constexpr size_t npos = std::string_view::npos;
    // An element whose title is not in the text is not located at all (rather
    // than taking whatever tag ends the text).
    const size_t found = from <= text.size() ? text.find(pattern, from) : npos;
    start = found == npos ? npos : text.rfind('<', found);
    if (start == npos)
    {
        end = npos;
        return;
    }
    // rapidxml's last_node() is only defined for a node that has children.
    if (node->first_node() != nullptr)
    {
        const Node* lastChild = node->last_node();
        size_t childStart = npos;
        size_t childEnd = npos;
        FindElementSpanInText(text, lastChild, start + 1, childStart, childEnd);
        size_t close = npos;
        if (childEnd != npos && childEnd <= text.size())
        {
            close = text.find('>', childEnd);
        }
        else
        {
            // The last child carries no title (text, or an untitled element):
            // fall back to the element's own closing tag.
            const size_t closingTag = text.find("</" + std::string(NameOf(node)), start + 1);
            close = closingTag == npos ? npos : text.find('>', closingTag);
        }
        end = close == npos ? npos : close + 1;
    }
    else
    {
        const size_t close = text.find("/>", start + 1);
        end = close == npos ? npos : close + 2;
    }
}

bool ReplaceElementInFile(const std::string& path, const Node* node)
{
    if (node == nullptr)
    {
        return false;
    }
    std::string text = ReadFileToString(path);
    if (text.empty())
    {
        return false;
    }
    size_t start = 0;
    size_t end = 0;
    FindElementSpanInText(text, node, 0, start, end);
    // An element that cannot be located, or whose end is missing from the
    // text, would give a meaningless span: leave the file as it is.
    if (start >= text.size() || end <= start || end > text.size())
    {
        return false;
    }
    std::string printed;
    PrintNode(printed, *node, 0);
    text.replace(start, end - start + 1, printed);
    return WriteFile(path, text);
}
} // namespace xml_tools
