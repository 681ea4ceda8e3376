// Step two of a preset load hands its part and exchange flag to the controller's slot exchange, before the prepared
// values are committed.
#include "jucequorvellib/src/Preset/PresetManager.h"
#include "jucequorvellib/tests/PresetTestSupport.h"
#include "jucequorvellib/src/Preset/PresetControllerLink.h"

#include <gtest/gtest.h>

using namespace presettest;
using Info = Quorvel::JuceQuorvelLib::PresetLoader::PresetToLoadInfo;

namespace
{
class ExchangeRecordingController : public FakeController
{
public:
    void ExchangePartSlots(uint32_t part, int32_t exchange) override
    {
        const std::lock_guard lock(mMutex);
        mExchanges.emplace_back(part, exchange);
        mCommitsBeforeExchange.push_back(mCommits);
    }
    std::vector<std::pair<uint32_t, int32_t>> mExchanges;
    std::vector<int> mCommitsBeforeExchange;
};

class PresetSlotExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        mController.mWellKnown[{eWellKnownPresetLoading, 0}] = kLoading;
        mManager = std::make_unique<PresetManager>(&mController);
        mManager->SetPresetBrowserController(std::unique_ptr<FakeBrowser>(mBrowser));
    }
    void TearDown() override
    {
        mManager.reset();
        juce::MessageManager::deleteInstance();
    }

    testsupport::TempDir mFolder{"tessaro_slotexchange"};
    TestInstrument mInstrument;
    ExchangeRecordingController mController;
    FakeBrowser* mBrowser = new FakeBrowser("");
    std::unique_ptr<PresetManager> mManager;
};
} // namespace

TEST_F(PresetSlotExchangeTest, StepTwoPassesTheRequestsExchangeFlagBeforeTheCommit)
{
    PresetData preset = mManager->GetLivePresetData();
    preset.mId.mInstrumentId = static_cast<int32_t>(kInstrument);
    const std::string path = WritePreset(mFolder.Path(), preset, "Bank", "Kept");
    for (const int32_t exchange : {0, 1})
    {
        SCOPED_TRACE(exchange);
        Info info;
        info.mPath = path;
        info.mAsync = 1;
        info.mExchange = exchange;
        const size_t before = mController.mExchanges.size();
        const int commits = mController.mCommits;
        mManager->LoadPreset(info);
        ASSERT_TRUE(PumpUntil([&] { return mController.mCommits == commits + 1; }));
        ASSERT_EQ(mController.mExchanges.size(), before + 1);
        EXPECT_EQ(mController.mExchanges.back(), (std::pair<uint32_t, int32_t>{0u, exchange}));
        EXPECT_EQ(mController.mCommitsBeforeExchange.back(), commits);
    }
}
