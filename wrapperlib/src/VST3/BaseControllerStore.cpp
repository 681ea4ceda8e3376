#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"

#include <juce_events/juce_events.h>

namespace Quorvel::WrapperLib
{

bool IsSafeDownloadDestination(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    {
        return false;
    }
    size_t start = 1;
    while (start <= path.size())
    {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment == "." || segment == "..")
        {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void BaseController::UpdatePurchasableContentAsync(std::function<void()> completion)
{
    QLOG_NOTICE("internal", "Update : Ask QWC Purchasable Content");
    if (mSoftwareCenter == nullptr)
    {
        return;
    }
    std::weak_ptr<std::atomic<bool>> alive = mAlive;
    std::shared_ptr<SPurchasableContentStore> store = mPurchasableContent;
    mSoftwareCenter->GetPurchasableContent(
        [this, alive, store, completion = std::move(completion)](bool ok, std::vector<SPurchasableContent> list)
        {
            if (!ok)
            {
                QLOG_ERROR("internal", "UpdatePurchasableContent : Fail to GetPurchasableContent");
            }
            {
                const std::lock_guard lock(store->mMutex);
                store->mList = std::move(list);
            }
            juce::MessageManager::callAsync(
                [this, alive, completion]
                {
                    RunGuardedCallback("internal", "UpdatePurchasableContent",
                                       [&]
                                       {
                                           const auto flag = alive.lock();
                                           if (flag && flag->load())
                                           {
                                               UpdatePurchasablePacks(true, true);
                                           }
                                           if (completion)
                                           {
                                               completion();
                                           }
                                       });
                });
        });
}

bool BaseController::StartPresetPackDownload(int32_t productId, const std::string& destinationPath,
                                             const std::string& contentDescription)
{
    QLOG_NOTICE("internal", "Start QWC Preset Pack download ", contentDescription, " ", destinationPath);
    if (productId == 0)
    {
        return false;
    }
    if (!IsSafeDownloadDestination(destinationPath))
    {
        QLOG_ERROR("internal", "Preset pack download refused: unsafe destination ", destinationPath);
        return false;
    }
    if (mSoftwareCenter == nullptr)
    {
        return false;
    }
    return mSoftwareCenter->RequestPackDownload(
        SPackDownloadRequest{productId, kPackDownloadSource, destinationPath, contentDescription});
}

std::vector<SPurchasableContent> BaseController::GetPurchasableContent() const
{
    const std::lock_guard lock(mPurchasableContent->mMutex);
    return mPurchasableContent->mList;
}

} // namespace Quorvel::WrapperLib
