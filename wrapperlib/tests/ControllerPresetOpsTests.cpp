// Controller operations the preset side reaches by name: the GUI-loading error of a slot's UI builder, the reload of
// the current slot's mappings and the parse of an instrument's parameter file.
#include "basictools/MultiThreadLoader.h"
#include "basictools/tests/TestSupport.h"
#include "wrapperlib/src/Macros/MappingData.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <gtest/gtest.h>

using namespace Quorvel::WrapperLib;

namespace
{
constexpr uint32_t kOpsInstrument = 7247;
constexpr uint32_t kOtherInstrument = 7248;

class ErrorTextBuilder : public Quorvel::UI::UIBuilder
{
public:
    explicit ErrorTextBuilder(std::string text) : mText(std::move(text)) {}
    intptr_t BuildUI(const std::string&, const std::string&, const std::string&, bool, int32_t) override { return 0; }
    intptr_t SetResolution(double, double) override { return 0; }
    void SetOptions(uint32_t) override {}
    void SetSamplesManager(SamplesManager*) override {}
    void SetPerformanceManager(void*) override {}
    void SetHostInfo(bool, int32_t, bool) override {}
    const std::string& GetText() const override { return mText; }
    void* GetContext() const override { return nullptr; }

private:
    std::string mText;
};

// Product names that are absolute paths below a temporary folder, so that the resources lookup finds the files
// written there without any change to the process-wide search folders.
class FolderCatalogue : public IMappingProductCatalogue
{
public:
    explicit FolderCatalogue(std::string folder) : mFolder(std::move(folder)) {}
    std::string GetProductName(int32_t index, bool /*withVersion*/) const override
    {
        return index == 0 ? std::string() : mFolder + "Product" + std::to_string(index);
    }
    bool IsEffectProduct(int32_t /*index*/) const override { return false; }

private:
    std::string mFolder;
};

// Marks a path as parsed without reading it.
class MarkLoaded : public Quorvel::MultiThreadLoader
{
protected:
    int32_t DoLoad() override { return eLoaded; }
};

class OpsController : public BaseController
{
public:
    OpsController()
    {
        mSlotStates[0].mInstrumentId = kOpsInstrument;
        GetMainSlot(0).SetInstrument(kOpsInstrument);
        InitPartParamIdCache(0, 0);
    }
    // Bank 1 of part 0 runs `instrumentId`.
    void SetSecondBank(uint32_t instrumentId)
    {
        mSlotStates[1].mInstrumentId = instrumentId;
        GetMainSlot(1).SetInstrument(instrumentId);
    }
    void OnPartInstrumentSwapped(uint32_t part) override { mSwapped.push_back(part); }
    std::vector<uint32_t> mSwapped;
};

class ControllerPresetOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstrumentParamDescArray::GetInstance()->AddInstrument(kOpsInstrument);
        InstrumentParamDescArray::GetInstance()->AddInstrument(kOtherInstrument);
        mController = std::make_unique<OpsController>();
    }
    void TearDown() override
    {
        mController.reset();
        SetMappingProductCatalogue(nullptr);
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kOpsInstrument);
        InstrumentParamDescArray::GetInstance()->RemoveInstrument(kOtherInstrument);
    }

    testsupport::TempDir mData{"tessaro_presetops"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::unique_ptr<OpsController> mController;
};
} // namespace

TEST_F(ControllerPresetOpsTest, GuiLoadingErrorComesFromTheSlotsBuilderInTheCurrentBank)
{
    EXPECT_EQ(mController->GetGuiLoadingError(0), "");
    mController->GetMainSlot(1).SetUIBuilder(std::make_unique<ErrorTextBuilder>("Missing image knob.png"));
    EXPECT_EQ(mController->GetGuiLoadingError(0), "") << "bank 1's builder is not the current bank's";
    {
        const BaseController::ScopedPartIndex bank(1);
        EXPECT_EQ(mController->GetGuiLoadingError(0), "Missing image knob.png");
    }
    mController->GetMainSlot(0).SetUIBuilder(std::make_unique<ErrorTextBuilder>("Bad layout"));
    EXPECT_EQ(mController->GetGuiLoadingError(0), "Bad layout");
    EXPECT_EQ(mController->GetGuiLoadingError(7), "") << "a slot that does not exist";
}

TEST_F(ControllerPresetOpsTest, ParameterFileResults)
{
    // No product name: nothing to look for.
    EXPECT_EQ(mController->LoadParameterFile(3), (std::pair<bool, std::string>{false, ""}));

    const FolderCatalogue catalogue(mData.Folder());
    SetMappingProductCatalogue(&catalogue);
    EXPECT_FALSE(mController->LoadParameterFile(1).first) << "no file";
    EXPECT_FALSE(mController->LoadParameterFile(0).first) << "no instrument";

    // A file parsed earlier in the process is not read again.
    const std::string parsed = mData.Write("Product2.xml", "not read");
    MarkLoaded marker;
    ASSERT_EQ(Quorvel::MultiThreadLoader::LoadOnce(marker, parsed), Quorvel::MultiThreadLoader::eLoaded);
    EXPECT_EQ(mController->LoadParameterFile(2), (std::pair<bool, std::string>{true, parsed}));

    // A file that cannot be parsed is reported, not thrown.
    const std::string broken = mData.Write("Product3.xml", "<rootnode><unclosed></rootnode>");
    testsupport::LogCapture capture("param error\ndescription error\n");
    EXPECT_EQ(mController->LoadParameterFile(3), (std::pair<bool, std::string>{false, broken}));
    EXPECT_EQ(capture.CountContaining("The parameter file '" + broken + "' has not been parsed correctly"), 1u);
}

TEST_F(ControllerPresetOpsTest, SlotMappingsReloadThroughTheMappingManager)
{
    testsupport::LogCapture capture("timing info\n");
    mController->ReloadCurrentSlotMappings(0, std::nullopt);
    EXPECT_EQ(capture.CountContaining("LoadCurrentSlot 0 Mappings (0) and macros (0)"), 1u);
}

TEST_F(ControllerPresetOpsTest, BankExchangeTellsWhenThePartsInstrumentIsSwapped)
{
    mController->SetSecondBank(kOpsInstrument);
    mController->SwapParameterBlock(0, 1);
    EXPECT_TRUE(mController->mSwapped.empty()) << "same instrument in both banks";
    mController->SetSecondBank(kOtherInstrument);
    mController->SwapParameterBlock(0, 0);
    EXPECT_TRUE(mController->mSwapped.empty()) << "no exchange";
    mController->SwapParameterBlock(0, 1);
    EXPECT_EQ(mController->mSwapped, (std::vector<uint32_t>{0}));
}
