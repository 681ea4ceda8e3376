#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/PurchasableContent.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Quorvel::WrapperLib;

namespace
{
class FakeSoftwareCenter : public ISoftwareCenterConnection
{
public:
    void GetPurchasableContent(ContentAnswer answer) override { mAnswer = std::move(answer); }
    bool RequestPackDownload(const SPackDownloadRequest& request) override
    {
        mRequests.push_back(request);
        return mDownloadAnswer;
    }
    ContentAnswer mAnswer;
    std::vector<SPackDownloadRequest> mRequests;
    bool mDownloadAnswer = true;
};

class StoreController : public BaseController
{
public:
    void UpdatePurchasablePacks(bool reload, bool notify) override
    {
        EXPECT_TRUE(reload && notify);
        mRefreshedWith = GetPurchasableContent();
        ++mRefreshes;
    }
    std::vector<SPurchasableContent> mRefreshedWith;
    int mRefreshes = 0;
};

void PumpUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}
} // namespace

TEST(PurchasableContent, AnswersReplaceTheListAndRefreshTheStore)
{
    const testsupport::LogCapture log("internal debug\n");
    StoreController controller;
    auto center = std::make_shared<FakeSoftwareCenter>();
    controller.SetSoftwareCenterConnection(center);
    int completions = 0;
    controller.UpdatePurchasableContentAsync([&] { ++completions; });
    EXPECT_EQ(log.CountContaining("Update : Ask QWC Purchasable Content"), 1u);
    ASSERT_TRUE(center->mAnswer);
    const std::vector<SPurchasableContent> packs{{12, {{"name", "Pads"}}}, {13, {{"name", "Keys"}}}};
    std::thread([&] { center->mAnswer(true, packs); }).join(); // answered on the connection's thread
    PumpUntil([&] { return completions == 1; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(controller.mRefreshes, 1);
    EXPECT_EQ(controller.mRefreshedWith, packs);

    // A failed answer still replaces the list; an empty completion is allowed.
    controller.UpdatePurchasableContentAsync({});
    center->mAnswer(false, {});
    PumpUntil([&] { return controller.mRefreshes == 2; });
    EXPECT_EQ(controller.mRefreshes, 2);
    EXPECT_TRUE(controller.GetPurchasableContent().empty());
    EXPECT_EQ(log.CountContaining("UpdatePurchasableContent : Fail to GetPurchasableContent"), 1u);
}

TEST(PurchasableContent, PackDownloadRequests)
{
    const testsupport::LogCapture log("internal debug\n");
    StoreController controller;
    EXPECT_FALSE(controller.StartPresetPackDownload(12, "/tmp/store/12", "presets")); // no connection
    auto center = std::make_shared<FakeSoftwareCenter>();
    controller.SetSoftwareCenterConnection(center);

    EXPECT_FALSE(controller.StartPresetPackDownload(0, "/tmp/store/0", "presets"));
    EXPECT_EQ(log.CountContaining("Start QWC Preset Pack download presets /tmp/store/0"), 1u);
    for (const char* unsafe : {"", "relative/dir", "/tmp/store/../../etc", "/tmp/./x"})
    {
        EXPECT_FALSE(controller.StartPresetPackDownload(12, unsafe, "presets")) << unsafe;
    }
    EXPECT_TRUE(center->mRequests.empty());

    EXPECT_TRUE(controller.StartPresetPackDownload(12, "/tmp/store/12", "presets,samples"));
    center->mDownloadAnswer = false;
    EXPECT_FALSE(controller.StartPresetPackDownload(13, "/tmp/store/13", "presets"));
    ASSERT_EQ(center->mRequests.size(), 2u);
    EXPECT_EQ(center->mRequests[0].mProductId, 12);
    EXPECT_EQ(center->mRequests[0].mSource, kPackDownloadSource);
    EXPECT_EQ(center->mRequests[0].mDestinationPath, "/tmp/store/12");
    EXPECT_EQ(center->mRequests[0].mContentDescription, "presets,samples");
}
