#pragma once

#include "ProductInfo.h"

#include <string>

// What is installed of each component is not found by scanning: the installer leaves one record per component kind,
// "<kind>.info" in a folder "Install" (line 2: the installed build's hash). The record beside the product's
// preferences wins over the one in the shared folder.
namespace Quorvel::UpdateManager
{

// The shared folder of install records' parent: "$XDG_DATA_HOME/Quorvel/Shared" (the user's data root on Linux).
std::string GetSharedInstallRoot();

// Rebuilds the installer's components from the record's server components and their install records.
// `downloadFolder` is where component files are downloaded to; `sharedRoot` the folder holding "Install".
void ReadInstallRecords(ProductInfo& product, const std::string& downloadFolder, const std::string& sharedRoot);

// The local path of a download: the URL's last "/"-separated piece inside `downloadFolder`. A piece that could
// name anything but a file in that folder ("", ".", "..") becomes "download".
std::string DownloadFilePath(const std::string& downloadFolder, const std::string& url);

} // namespace Quorvel::UpdateManager
