#include "basictools/Features.h"

#include "basictools/Log.h"
#include "basictools/Resources.h"

#include <boost/io/quoted.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace
{
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

// The product name without a trailing " V<digits>" suffix; unchanged when it
// has none.
std::string_view WithoutVersionSuffix(std::string_view productName)
{
    const size_t last = productName.find_last_not_of("0123456789");
    if (last != std::string_view::npos && last >= 2 && productName[last] == 'V' && productName[last - 1] == ' ')
    {
        return productName.substr(0, last - 1);
    }
    return productName;
}
} // namespace

EnabledFeatures& EnabledFeatures::Get()
{
    static EnabledFeatures instance;
    return instance;
}

bool EnabledFeatures::Contains(std::string_view name) const
{
    std::shared_lock lock(mLock);
    return mNames.find(name) != mNames.end();
}

void EnabledFeatures::Replace(FeatureSet&& names)
{
    {
        std::unique_lock lock(mLock);
        mNames.swap(names);
    }
    // `names` now holds the old set; the caller frees it, outside the lock.
}

std::vector<std::string> EnabledFeatures::GetNames() const
{
    std::vector<std::string> names;
    {
        std::shared_lock lock(mLock);
        names.assign(mNames.begin(), mNames.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ProductNameMatches(std::string_view elementName, std::string_view productName)
{
    return EqualsIgnoringCase(elementName, productName) ||
           EqualsIgnoringCase(elementName, WithoutVersionSuffix(productName));
}

void AddFeatures(FeatureSet& features, const xml_tools::Node* element)
{
    for (XmlChildIterator feature(element, "feature"); feature; ++feature)
    {
        const xml_tools::Attribute* name = xml_tools::FindAttribute(*feature, "name");
        if (name == nullptr)
        {
            continue;
        }
        const xml_tools::Attribute* enable = xml_tools::FindAttribute(*feature, "enable");
        if (enable == nullptr || xml_tools::ParseBool(xml_tools::ValueOf(enable), "feature", "enable"))
        {
            features.emplace(xml_tools::ValueOf(name));
        }
        else
        {
            features.erase(xml_tools::ValueOf(name));
        }
    }
}

void ReadFeaturesFile(const std::string& path, std::string_view productName)
{
    FeatureSet features;
    try
    {
        if (const std::unique_ptr<XmlDocument> document = XmlFileDocument::Load(path, false))
        {
            const xml_tools::Node* root = document->GetRoot();
            AddFeatures(features, root);
            for (XmlChildIterator product(root, "product"); product; ++product)
            {
                const xml_tools::Attribute* name = xml_tools::FindAttribute(*product, "name");
                if (name != nullptr && ProductNameMatches(xml_tools::ValueOf(name), productName))
                {
                    AddFeatures(features, *product);
                }
            }
        }
    }
    catch (const std::exception& error)
    {
        QLOG_ERROR("", "Failed to read ", boost::io::quoted(path, '&'), ": ", error.what());
        features.clear();
    }
    EnabledFeatures::Get().Replace(std::move(features));
}

void ReadSharedFeaturesFile(std::string_view productName)
{
    std::string sharedFolder;
    try
    {
        sharedFolder = CSingleton<Quorvel::Resources>::GetInstance()->GetSharedFolder();
    }
    catch (const std::runtime_error&)
    {
        // No Shared folder: no features file either.
        EnabledFeatures::Get().Replace(FeatureSet());
        return;
    }
    ReadFeaturesFile(sharedFolder + "features.xml", productName);
}

bool IsFeatureEnabled(std::string_view name)
{
    return EnabledFeatures::Get().Contains(name);
}
