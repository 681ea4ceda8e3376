#include "ProductState.h"

#include <array>

namespace Quorvel::UpdateManager
{

std::string GetStateName(int32_t state)
{
    static constexpr std::array<const char*, 17> kNames = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "install error",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "error",
    };
    if (state < 0 || static_cast<size_t>(state) >= kNames.size())
        return "<error state unknown>";
    return kNames[static_cast<size_t>(state)];
}

} // namespace Quorvel::UpdateManager
