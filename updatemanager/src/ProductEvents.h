#pragma once

#include <string>

// The update manager's events to its window.
namespace Quorvel::UpdateManager
{

struct ProductListChangedEvent
{
};

struct ProductChangedEvent
{
    std::string sku;
    std::string type;
};

struct DownloadProgressEvent
{
    std::string sku;
    std::string type;
    double progress = 0.0;
    bool complete = false;
    bool interrupted = false;
};

struct InstallFinishedEvent
{
    std::string sku;
    std::string type;
    bool success = false;
    bool uninstall = false;
};

} // namespace Quorvel::UpdateManager
