// The controller object, its instrument slots and parameter access by id and name.
#include "basictools/tests/TestSupport.h"
#include "tessaro/src/TessaroController.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstmessage.h>

using namespace Quorvel::WrapperLib;
using namespace Steinberg;

namespace
{
class ControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(kProductInstrumentId);
        if (descriptors.GetVstCount() == 0)
        {
            for (const char* name : {"Cutoff", "Resonance"})
            {
                ParameterDescriptor d;
                d.mName = name;
                d.mDefaultValue = ParamValue(0.25f);
                descriptors.AddVstDescriptor(d);
            }
            ParameterDescriptor internal;
            internal.mName = "MPE_NoteChannelsNb";
            internal.mDefaultValue = ParamValue(0.0f);
            descriptors.AddInternalDescriptor(internal);
            ParameterDescriptor data;
            data.mName = "Blob";
            const uint8_t bytes[40] = {1, 2, 3};
            data.mDefaultValue = ParamValue(bytes, sizeof(bytes));
            data.SetFlag(ParamFlags::eOptimizeSave, true);
            descriptors.AddInternalDescriptor(data);
        }
        mController = new Tessaro::TessaroController();
        // The slot record names the instrument the part plays (set when the controller initialises).
        mController->GetSlot(0, 0).second->mInstrumentId = kProductInstrumentId;
    }
    void TearDown() override { mController->release(); }

    Tessaro::TessaroController* mController = nullptr;
};
} // namespace

TEST(Controller, ConstructsAndDestroysTwiceWithTheFirstLastRule)
{
    const int32_t before = BaseController::GetConstructedCount();
    auto* first = new Tessaro::TessaroController();
    EXPECT_TRUE(first->IsFirstConstructed() || before > 0);
    auto* second = new Tessaro::TessaroController();
    EXPECT_FALSE(second->IsFirstConstructed());
    EXPECT_EQ(BaseController::GetConstructedCount(), before + 2);
    second->release();
    first->release();
    EXPECT_EQ(BaseController::GetConstructedCount(), before);
    auto* again = new Tessaro::TessaroController();
    EXPECT_TRUE(again->IsFirstConstructed());
    again->release();
}

TEST_F(ControllerFixture, InterfaceQueryRefusesConnectionPointAndAnswersMidiMapping)
{
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(mController->queryInterface(Vst::IConnectionPoint::iid, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(mController->queryInterface(Vst::IMidiMapping::iid, &object), kResultOk);
    EXPECT_EQ(object, static_cast<Vst::IMidiMapping*>(mController));
    static_cast<Vst::IMidiMapping*>(object)->release();
}

TEST_F(ControllerFixture, SlotBuildsInternalAndHostParameters)
{
    MainSlot& slot = mController->GetMainSlot(0);
    ASSERT_TRUE(slot.SetInstrument(kProductInstrumentId));
    EXPECT_EQ(slot.GetInternalParamCount(), 2u);
    EXPECT_EQ(slot.GetVstParamCount(), 2);
    EXPECT_EQ(slot.GetInternalParam(0x80000000u)->GetId(), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(slot.GetInternalParam(0x80000002u), nullptr);
    EXPECT_EQ(slot.GetVstParam(2), nullptr);
    EXPECT_EQ(slot.GetVstParam(-1), nullptr);

    // The same id keeps the parameters; instrument 0 empties the host container.
    InternalParam* firstInternal = slot.GetInternalParam(0x80000000u);
    slot.SetInstrument(kProductInstrumentId);
    EXPECT_EQ(slot.GetInternalParam(0x80000000u), firstInternal);
    slot.SetInstrument(0);
    EXPECT_EQ(slot.GetInternalParamCount(), 0u);
    EXPECT_EQ(slot.GetVstParamCount(), 0);

    // A copied data parameter owns its bytes.
    slot.SetInstrument(kProductInstrumentId);
    InternalParam copy = *slot.GetInternalParam(0x80000001u);
    EXPECT_NE(copy.GetValue().GetBytes(), slot.GetInternalParam(0x80000001u)->GetValue().GetBytes());
    EXPECT_EQ(copy.GetValue(), slot.GetInternalParam(0x80000001u)->GetValue());
}

TEST_F(ControllerFixture, ParameterAccessById)
{
    mController->GetMainSlot(0).SetInstrument(kProductInstrumentId);
    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(kNoParamId), -1.0f);
    EXPECT_EQ(mController->getParamNormalized(kNoParamId), 0.0);
    EXPECT_FALSE(mController->FindParamValue(kNoParamId).has_value());
    EXPECT_EQ(mController->FindBaseParameter(kNoParamId), nullptr);
    EXPECT_THROW(mController->GetBaseParameter(kNoParamId), std::out_of_range);

    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(1), 0.25f);
    EXPECT_EQ(mController->FindVstParam(1), mController->GetMainSlot(0).GetVstParam(1));
    EXPECT_FLOAT_EQ(mController->GetParamFloatValue(0x80000001u), -1.0f); // data
    ASSERT_TRUE(mController->FindParamValue(0x80000001u).has_value());
    EXPECT_EQ(mController->FindParamValue(0x80000001u)->mSize, 40u);

    // The second part answers on the thread that addresses it.
    {
        const BaseController::ScopedPartIndex part(1);
        EXPECT_EQ(mController->FindBaseParameter(1), nullptr);
    }
    // A slot out of the descriptor view's range answers the default descriptor.
    EXPECT_TRUE(mController->GetParamDescriptor(0x80000000u + 3 * 1000000u).mName.empty());
    EXPECT_EQ(mController->GetParamDescriptor(0).mName, "Cutoff");
}

TEST_F(ControllerFixture, FlagQueriesByQualifiedName)
{
    float defaultValue = -1.0f;
    EXPECT_TRUE(mController->IsParamSavedInStateByName("Cutoff", &defaultValue, kProductInstrumentId));
    EXPECT_FLOAT_EQ(defaultValue, 0.25f);
    defaultValue = -1.0f;
    EXPECT_FALSE(mController->IsParamOptimizeSaveByName("Unknown", &defaultValue, kProductInstrumentId));
    EXPECT_FLOAT_EQ(defaultValue, -1.0f);
    EXPECT_TRUE(mController->IsParamOptimizeSaveByName("Blob", &defaultValue, kProductInstrumentId));
    EXPECT_FLOAT_EQ(defaultValue, -1.0f); // data default is not written
}

TEST_F(ControllerFixture, MpeNoteChannelCountClamps)
{
    mController->GetMainSlot(0).SetInstrument(kProductInstrumentId);
    InternalParam* channels = mController->GetMainSlot(0).GetInternalParam(0x80000000u);
    struct SCase
    {
        float mValue;
        int32_t mExpected;
    };
    for (const SCase c : {SCase{0.0f, 1}, SCase{0.5f, 8}, SCase{1.0f, 15}})
    {
        channels->SetValue(ParamValue(c.mValue), 0, eNotifyNone);
        mController->UpdateMPESettings(0x80000000u);
        EXPECT_EQ(mController->GetMpeNoteChannelCount(), c.mExpected) << c.mValue;
    }
}
