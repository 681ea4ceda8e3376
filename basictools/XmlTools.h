#pragma once

// Reading, building, printing and saving XML files.
//
// The document model and the parser are rapidxml's. Parsing is in place: the
// names and values of a parsed document point into the text it was parsed
// from, so that text must live as long as the document. The holders below
// (XmlDocument, Quorvel::XMLReader) own both and are neither copyable nor
// movable for that reason.
//
// The printer is our own: tab indentation, and an escaping that also turns
// line feeds and every non-ASCII character into numeric character references.

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace xml_tools
{
using Document = rapidxml::xml_document<char>;
using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// Deepest element nesting accepted by the parsers; deeper input is reported as
// a parse error instead of exhausting the stack.
constexpr size_t kMaxNestingDepth = 512;

// Name and value of a node or attribute as views (empty when absent).
inline std::string_view NameOf(const rapidxml::xml_base<char>* item)
{
    return item ? std::string_view(item->name(), item->name_size()) : std::string_view();
}
inline std::string_view ValueOf(const rapidxml::xml_base<char>* item)
{
    return item ? std::string_view(item->value(), item->value_size()) : std::string_view();
}

// First attribute / child whose name has exactly these bytes (case-sensitive);
// an empty name selects the first one whatever its name. Null-safe.
Attribute* FindAttribute(const Node* node, std::string_view name);
Node* FindChild(const Node* node, std::string_view name);
} // namespace xml_tools

// Whole file as raw bytes. Empty when the file cannot be opened or sized (no
// message). A short read logs "Unexpected end of file while reading: " or
// "Error reading: " with the path (category "description") and still returns
// the full size, the unread bytes being zero.
std::string ReadFileToString(const std::string& path);

// A parsed text together with the text itself.
class XmlDocument
{
public:
    // Takes the text over and parses it in place (`full`: rapidxml's full
    // option set, otherwise the default one). An empty text throws
    // std::out_of_range; malformed XML throws Quorvel::CException
    // ("Failed to parse file: " + sourceName ...).
    XmlDocument(std::string&& text, bool full, std::string_view sourceName);

    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    XmlDocument(XmlDocument&&) = delete;
    XmlDocument& operator=(XmlDocument&&) = delete;

    xml_tools::Node* GetRoot() const { return mRoot; }
    xml_tools::Document& GetDocument() { return mDocument; }
    const xml_tools::Document& GetDocument() const { return mDocument; }

    xml_tools::Document mDocument;
    std::string mText;
    // The document's first node, or the node after it when the first one is an
    // XML declaration; null for a document without nodes.
    xml_tools::Node* mRoot = nullptr;
};

namespace xml_tools
{
// Reads the file into `text` (replacing it) and parses it in place into
// `document`. False, document untouched, when the file is missing, unreadable
// or empty. Malformed XML throws Quorvel::CException.
bool ParseFile(const std::string& path, Document& document, std::string& text, bool full);

// A new XmlDocument parsed from the text, source name "<string>".
std::unique_ptr<XmlDocument> ParseString(std::string text, bool full);

// Throws Quorvel::CException:
//   "Failed to parse file: <source>\nwith message: \"<message>\"\nat location: <excerpt>"
// where the excerpt is the parsed text from the error position up to (and
// including) the first '>', stopping before a line feed or a zero byte, at most
// 100 characters.
[[noreturn]] void ReportParseError(const rapidxml::parse_error& error, std::string_view text,
                                   std::string_view sourceName);

// "0" / "false" give false, "1" / "true" give true (exactly); anything else throws
// "Invalid argument for attribute <attributeName> in node <nodeName>: required one
// of 0, false, 1, true instead of : <value>".
bool ParseBool(std::string_view value, std::string_view nodeName, std::string_view attributeName);
// ParseBool of the attribute's value; a null attribute throws
// "Attribute empty for node <nodeName>".
bool GetBoolAttribute(const Attribute* attribute, std::string_view nodeName);
// Value of the node's first attribute with that exact name (empty name: the first
// attribute). Missing: throws "Attribute (<name>) required not defined".
std::string GetRequiredAttribute(const Node* node, std::string_view name);

// Null node: throws "[<context>: ]Node (<nodeName>) required not defined " with the
// caller's file and line. Otherwise does nothing.
void CheckNodeExists(const Node* node, const char* file, int line, std::string_view nodeName,
                     std::string_view context = {});

// Appends an XML declaration (version "1.0", encoding "utf-8") and an element
// "rootnode" to the document and returns that element; null for a null document.
Node* CreateDocument(Document* document);
inline Node* CreateDocument(const std::unique_ptr<Document>& document)
{
    return CreateDocument(document.get());
}
// New element named `name` (copied into the document's pool), appended as the
// last child of `parent` when one is given.
Node* AppendChild(Document& document, std::string_view name, Node* parent);
// Appends an attribute; name and value are copied into the document's pool.
void AppendAttribute(Document& document, Node* node, std::string_view name, std::string_view value);
// Deep copy of `source` as an element named `name`, appended to `parent` when one
// is given: its attributes, its child elements (recursively, under their own
// names) and its other child nodes (text, CDATA, comments...) with their content.
// The source element's own value is not copied (its text lives in its children).
Node* CopyNode(Document& document, std::string_view name, Node* parent, const Node* source);

// The printer. The node is printed at depth 0 (tab indentation per level) and
// every printed node is followed by a line feed.
void PrintToString(std::string& target, const Node& node);
void PrintToStream(std::ostream& stream, const Node& node);
std::string NodeToText(const Node* node);

// Prints the whole document into the file (created or truncated). False for a
// null document or when the file cannot be opened.
bool SaveFile(const std::string& path, const Document* document);
inline bool SaveFile(const std::string& path, const std::unique_ptr<Document>& document)
{
    return SaveFile(path, document.get());
}

// Label shown for a GUI node: the "title" attribute of a "predefined-style"
// element, the "predefined-style" attribute of any other; empty when absent.
std::string GetNodeLabel(const Node* node);

// Raw-text helpers that patch one element of an XML file's text in place.
//
// Position of `name` followed by =" , = " , =" (blank before) or = " (tried in
// that order over the whole text; the first form found anywhere wins), or npos.
size_t FindAttributeInText(std::string_view text, std::string_view name);
// Value between the quotation marks after the attribute found by
// FindAttributeInText; with stopAtColon it ends at the first ':' inside.
std::string GetAttributeValueInText(std::string_view text, std::string_view name, bool stopAtColon);
// Erases the attribute's name through its closing quotation mark.
void RemoveAttributeFromText(std::string& text, std::string_view name);
// Text before / after the first ':'; both empty when there is none.
void SplitAtColon(std::string_view text, std::string& before, std::string& after);
// Span [start, end) of the element in the text, located by its "title"
// attribute, searching from `from`; an element with children ends at the '>'
// after its last child's span (after its own closing tag when that child has no
// title). Nothing is written for a null node or one without "title"; `start` or
// `end` is npos when the element or its end is not found in the text.
void FindElementSpanInText(std::string_view text, const Node* node, size_t from, size_t& start, size_t& end);
// Replaces the node's element in the file's text by the node printed anew and
// writes the file back. False for a null node, an empty file, an element that
// cannot be located, or a file that cannot be written.
bool ReplaceElementInFile(const std::string& path, const Node* node);
} // namespace xml_tools

// The child nodes of a node that bear a given name (exact bytes, case-sensitive);
// an empty name matches every child. Keeps its own copy of the name.
//
//   for (XmlChildIterator it(parent, "product"); it; ++it) { use(*it); }
class XmlChildIterator
{
public:
    XmlChildIterator(const xml_tools::Node* parent, std::string_view name);

    xml_tools::Node* Get() const { return mCurrent; }
    xml_tools::Node* operator*() const { return mCurrent; }
    xml_tools::Node* operator->() const { return mCurrent; }
    explicit operator bool() const { return mCurrent != nullptr; }
    // Moves to the next matching sibling (to nothing when none follows).
    XmlChildIterator& operator++();

private:
    bool Matches(const xml_tools::Node* node) const;

    std::string mName;
    xml_tools::Node* mCurrent = nullptr;
};

namespace XMLUtils
{
// Null attribute: throws "[<context>: ]Attribute (<name>) required not defined"
// with the given file and line. Otherwise does nothing.
void CheckRequiredAttribute(const xml_tools::Attribute* attribute, const char* file, int line, std::string_view name,
                            std::string_view context);
} // namespace XMLUtils

namespace XmlFileDocument
{
// The file parsed into a new XmlDocument (source name: the path). Null, without a
// message, when the file is missing, unreadable or empty. Malformed XML throws
// Quorvel::CException.
std::unique_ptr<XmlDocument> Load(const std::string& path, bool full);
} // namespace XmlFileDocument

namespace Quorvel
{
// An XML file whose root element is named "rootnode". Usable when IsValid():
// the file was read and "rootnode" found (otherwise the reason is logged in
// category "gui"). Nodes taken from it die with the reader.
class XMLReader
{
public:
    // Malformed XML throws CException out of the constructor.
    explicit XMLReader(const std::string& path);
    virtual ~XMLReader();

    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;
    XMLReader(XMLReader&&) = delete;
    XMLReader& operator=(XMLReader&&) = delete;

    bool IsValid() const { return mValid; }
    xml_tools::Node* GetRoot() const { return mRoot; }
    xml_tools::Document* GetDocument() const { return mDocument.get(); }

private:
    bool mValid = false;
    std::unique_ptr<xml_tools::Document> mDocument;
    std::string mText;
    xml_tools::Node* mRoot = nullptr;
};
} // namespace Quorvel
