#include "EventSource.h"
#include "ProductEvents.h"
#include "ProductInfo.h"
#include "ProductState.h"
#include "VersionParts.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using namespace Quorvel::UpdateManager;
using testsupport::TempDir;

TEST(VersionParts, PacksTwoToFourSixteenBitParts)
{
    const std::vector<std::pair<std::string, uint64_t>> rows = {
        {"1.2", 0x0001000200000000ull},
        {"1.2.3.4", 0x0001000200030004ull},
        {"1.2.3.4.x", 0x0001000200030004ull},
        {"7", 0},
        {"1..2", 0},
        {"1.2a", 0},
        {"1.70000", 0},
        {" 1.2", 0},
        {"+1.2", 0x0001000200000000ull},
        {"-1.0", 0xFFFF000000000000ull},
        {"", 0},
        {"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull},
        {"1.2.", 0},
    };
    for (const auto& [text, packed] : rows)
        EXPECT_EQ(ParseVersionParts(text), packed) << "\"" << text << "\"";
    EXPECT_GT(ParseVersionParts("1.10"), ParseVersionParts("1.9"));
}

TEST(ProductState, NamesAndUnknownStates)
{
    EXPECT_EQ(GetStateName(0), "unknown");
    EXPECT_EQ(GetStateName(8), "installer available");
    EXPECT_EQ(GetStateName(11), "install complete");
    EXPECT_EQ(GetStateName(16), "error");
    EXPECT_EQ(GetStateName(17), "<error state unknown>");
    EXPECT_EQ(GetStateName(-1), "<error state unknown>");
}

TEST(ProductDescription, UninstallerPresence)
{
    const TempDir folder;
    const std::string second = folder.Write("uninstall-b", "x");
    ProductDescription description({"Tessaro", "soft"}, "Tessaro", "1.0", "");
    EXPECT_TRUE(description.getResources);
    description.CheckUninstallerPresent();
    EXPECT_FALSE(description.uninstallerPresent); // no paths

    description.uninstallerPaths = {folder.Folder() + "uninstall-a", second};
    description.CheckUninstallerPresent();
    EXPECT_TRUE(description.uninstallerPresent);
    EXPECT_EQ(description.uninstallerIndex, 1u);
    // Present stays present without a look at the disk, at index 0.
    std::filesystem::remove(second);
    description.CheckUninstallerPresent();
    EXPECT_TRUE(description.uninstallerPresent);
    EXPECT_EQ(description.uninstallerIndex, 0u);

    description.uninstallerMinVersion = "1.2";
    description.CheckUninstallerPresent();
    EXPECT_FALSE(description.uninstallerPresent);
    description.uninstallerMinVersion.clear();
    description.localVersion = "not_installed";
    description.uninstallerPresent = true;
    description.CheckUninstallerPresent();
    EXPECT_FALSE(description.uninstallerPresent);
}

TEST(ProductInfo, NewRecordDefaultsAndCopiesShareTheDownloader)
{
    ProductInfo record;
    EXPECT_EQ(record.installer.state, StateError);
    EXPECT_DOUBLE_EQ(record.installer.progress, -1.0);
    EXPECT_FALSE(record.installer.initialized);
    EXPECT_TRUE(record.description.getResources);
    ASSERT_NE(record.downloader, nullptr);
    EXPECT_EQ(record.downloader->mStatus, Idle);

    record.installer.state = StateInstallerAvailable;
    InstallerComponent component;
    component.url = "u";
    component.name = "Tessaro.vst3";
    record.installer.components.push_back(component);
    const ProductInfo copy = record;
    EXPECT_EQ(copy.downloader, record.downloader);
    EXPECT_EQ(copy.installer.state, StateInstallerAvailable);
    ASSERT_EQ(copy.installer.components.size(), 1u);
    EXPECT_EQ(copy.installer.components[0].name, "Tessaro.vst3");
}

struct ChangeSource : Quorvel::EventSource<ProductChangedEvent>
{
    void Send(const ProductChangedEvent& event) const { Emit(event); }
};

struct Recorder : Quorvel::IEventListener<ProductChangedEvent>
{
    std::vector<std::string> mSkus;
    void OnEvent(const ProductChangedEvent& event) override { mSkus.push_back(event.sku); }
};

TEST(EventSource, EachListenerOnceAndRemovedForGood)
{
    ChangeSource source;
    Recorder a, b;
    source.AddListener(a);
    source.AddListener(a);
    source.AddListener(b);
    source.Send({"Tessaro", "soft"});
    EXPECT_EQ(a.mSkus, std::vector<std::string>{"Tessaro"});
    EXPECT_EQ(b.mSkus, std::vector<std::string>{"Tessaro"});
    source.RemoveListener(a);
    source.RemoveListener(a);
    source.Send({"Other", "soft"});
    EXPECT_EQ(a.mSkus.size(), 1u);
    EXPECT_EQ(b.mSkus.size(), 2u);
}

} // namespace
