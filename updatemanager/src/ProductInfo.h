#pragma once

#include "BackgroundDownloader.h"
#include "Installer.h"
#include "ProductDescription.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quorvel::UpdateManager
{

// One downloadable part of a product as the server lists it.
struct ComponentInfo
{
    std::string name;
    std::string permalink;
    std::string checksum;
    std::string hash;
    std::string version;
    std::string kind;
    uint64_t size = 0;
    // Verification of the file before anything of it is used: SHA-256 (hex) and the package signature (base64).
    std::string sha256;
    std::string signature;
};

// The product table's record of one product: its description, the server's data, its installer and its
// downloader. Copies share the downloader.
struct ProductInfo
{
    ProductDescription description;
    std::string latestVersion;
    std::string url;
    std::string productPageUrl;
    std::string releaseNotesUrl;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool is64Bit = false;
    std::string productResourcesUrl;
    std::string faqUrl;
    uint64_t size = 0;
    std::string checksum;
    // The installer file's SHA-256 (hex) and package signature (base64), required before it is unpacked.
    std::string sha256;
    std::string signature;
    std::string buyUrl;
    std::string serverSku;
    int32_t majorVersion = 0;
    boost::property_tree::ptree params;
    std::vector<ComponentInfo> components;
    Installer installer;
    std::shared_ptr<BackgroundDownloader> downloader = std::make_shared<BackgroundDownloader>();
};

} // namespace Quorvel::UpdateManager
