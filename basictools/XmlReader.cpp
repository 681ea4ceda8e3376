#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/XmlTools.h"

XmlChildIterator::XmlChildIterator(const xml_tools::Node* parent, std::string_view name) : mName(name)
{
    mCurrent = parent == nullptr ? nullptr : parent->first_node();
    while (mCurrent != nullptr && !Matches(mCurrent))
    {
        mCurrent = mCurrent->next_sibling();
    }
}

XmlChildIterator& XmlChildIterator::operator++()
{
    if (mCurrent != nullptr)
    {
        do
        {
            mCurrent = mCurrent->next_sibling();
        } while (mCurrent != nullptr && !Matches(mCurrent));
    }
    return *this;
}

bool XmlChildIterator::Matches(const xml_tools::Node* node) const
{
    return mName.empty() || xml_tools::NameOf(node) == mName;
}

namespace XMLUtils
{
void CheckRequiredAttribute(const xml_tools::Attribute* attribute, const char* file, int line, std::string_view name,
                            std::string_view context)
{
    if (attribute != nullptr)
    {
        return;
    }
    std::string message;
    if (!context.empty())
    {
        message += context;
        message += ": ";
    }
    message += "Attribute (";
    message += name;
    message += ") required not defined";
    throw Quorvel::CException(message, file, line);
}
} // namespace XMLUtils

namespace XmlFileDocument
{
std::unique_ptr<XmlDocument> Load(const std::string& path, bool full)
{
    std::string text = ReadFileToString(path);
    if (text.empty())
    {
        return nullptr;
    }
    return std::make_unique<XmlDocument>(std::move(text), full, path);
}
} // namespace XmlFileDocument

namespace Quorvel
{
XMLReader::XMLReader(const std::string& path) : mDocument(std::make_unique<xml_tools::Document>())
{
    if (xml_tools::ParseFile(path, *mDocument, mText, false))
    {
        mRoot = xml_tools::FindChild(mDocument.get(), "rootnode");
    }
    if (mText.empty())
    {
        QLOG_ERROR("gui", " File not found : ", path);
    }
    else if (mRoot != nullptr)
    {
        mValid = true;
    }
    else
    {
        QLOG_ERROR("gui", " Error on opening XML file : ", path);
    }
}

XMLReader::~XMLReader() = default;
} // namespace Quorvel
