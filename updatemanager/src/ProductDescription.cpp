#include "ProductDescription.h"

#include "VersionParts.h"

#include <filesystem>

namespace Quorvel::UpdateManager
{

ProductDescription::ProductDescription(const ProductKey& key, const std::string& name_,
                                       const std::string& localVersion_, const std::string& defaultHome_)
    : sku(key.sku), type(key.type), name(name_), localVersion(localVersion_), defaultHome(defaultHome_)
{
}

void ProductDescription::CheckUninstallerPresent()
{
    uninstallerIndex = 0;
    if (uninstallerPaths.empty() || localVersion == "not_installed")
    {
        uninstallerPresent = false;
        return;
    }
    if (!uninstallerMinVersion.empty() && ParseVersionParts(localVersion) < ParseVersionParts(uninstallerMinVersion))
    {
        uninstallerPresent = false;
        return;
    }
    if (uninstallerPresent)
        return;
    for (size_t i = 0; i < uninstallerPaths.size(); ++i)
    {
        // symlink_status: any kind of entry counts, a dangling link included.
        if (std::filesystem::exists(std::filesystem::symlink_status(uninstallerPaths[i])))
        {
            uninstallerPresent = true;
            uninstallerIndex = i;
            return;
        }
    }
}

} // namespace Quorvel::UpdateManager
