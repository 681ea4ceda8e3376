#pragma once

#include "ProductKey.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::UpdateManager
{

// What is known about a product locally: from the scanner's definition, or for the product named on the
// updater's command line.
struct ProductDescription
{
    ProductDescription() = default;
    ProductDescription(const ProductKey& key, const std::string& name, const std::string& localVersion,
                       const std::string& defaultHome);

    // Sets uninstallerPresent and uninstallerIndex: the first of uninstallerPaths that exists, unless the product
    // is not installed or older than uninstallerMinVersion; a present uninstaller stays present without a look at
    // the disk. A file-system error other than "not found" is thrown.
    void CheckUninstallerPresent();

    std::string sku;
    std::string type;
    std::string name;
    std::string localVersion;
    std::vector<std::string> uninstallerPaths;
    bool uninstallerPresent = false;
    std::string uninstallerMinVersion;
    uint64_t uninstallerIndex = 0;
    std::string defaultHome;
    bool getResources = true;
    bool macArmPatchNeeded = false;
    boost::property_tree::ptree properties;
    std::string prefsPath;
};

} // namespace Quorvel::UpdateManager
