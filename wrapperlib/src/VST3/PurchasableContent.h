#pragma once

// The software-center side of the sound store: the list of purchasable content and the pack download request, as
// the controller exchanges them with the software center's connection.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// One pack or product the store can sell: its product id and the store's descriptive data.
struct SPurchasableContent
{
    int32_t mProductId = 0;
    std::map<std::string, std::string> mData;

    bool operator==(const SPurchasableContent&) const = default;
};

struct SPackDownloadRequest
{
    int32_t mProductId = 0;
    std::string mSource;
    std::string mDestinationPath;
    std::string mContentDescription;
};

// The text that names the plug-in's store as the source of a download request.
inline constexpr const char* kPackDownloadSource = "Tessaro Sound Store";

// The connection to the software center (a separate application).
class ISoftwareCenterConnection
{
public:
    using ContentAnswer = std::function<void(bool ok, std::vector<SPurchasableContent> list)>;
    virtual ~ISoftwareCenterConnection() = default;
    // Asynchronous; the answer may come on another thread.
    virtual void GetPurchasableContent(ContentAnswer answer) = 0;
    // The software center's answer to the request.
    virtual bool RequestPackDownload(const SPackDownloadRequest& request) = 0;
};

// The purchasable-content list and its lock, shared with the answers still under way.
struct SPurchasableContentStore
{
    std::mutex mMutex;
    std::vector<SPurchasableContent> mList;
};

// Whether a download destination is an absolute path without "." or ".." segments.
bool IsSafeDownloadDestination(const std::string& path);

} // namespace Quorvel::WrapperLib
