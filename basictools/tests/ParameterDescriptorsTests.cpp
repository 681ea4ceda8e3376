#include "basictools/params/ParameterDescriptors.h"

#include "basictools/math/mapping/TablePotardMapping.h"
#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quorvel::WrapperLib;

namespace
{

ParameterDescriptor Named(const std::string& name, uint64_t flags = ParamFlags::kDefault)
{
    ParameterDescriptor descriptor;
    descriptor.mName = name;
    descriptor.mDisplayName = name + " shown";
    descriptor.mFlags = flags;
    return descriptor;
}

// A descriptor set registered for one test under a fresh instrument id, removed afterwards.
class ScopedInstrument
{
public:
    explicit ScopedInstrument(uint32_t id) : mId(id), mSet(InstrumentParamDescArray::GetInstance()->AddInstrument(id))
    {
    }
    ~ScopedInstrument() { InstrumentParamDescArray::GetInstance()->RemoveInstrument(mId); }
    ParameterDescriptors& Set() { return mSet; }
    uint32_t Id() const { return mId; }

private:
    uint32_t mId;
    ParameterDescriptors& mSet;
};

} // namespace

TEST(ParameterDescriptor, FreshDescriptorHasTheDocumentedDefaults)
{
    const ParameterDescriptor descriptor;
    EXPECT_TRUE(descriptor.mDefaultValue.EqualsFloat(0.5f));
    EXPECT_EQ(descriptor.mDefaultValue.GetSize(), 4u);
    EXPECT_EQ(descriptor.mResetValue, 0.5f);
    EXPECT_EQ(descriptor.mVstFlags, 1);
    EXPECT_EQ(descriptor.mFlags, ParamFlags::eSavedInState | ParamFlags::eSavedInPreset | ParamFlags::eMidiAssignable);
    EXPECT_EQ(descriptor.mValueMapping.GetMin(), 0.0f);
    EXPECT_EQ(descriptor.mValueMapping.GetMax(), 1.0f);
    EXPECT_EQ(descriptor.mNbMapping, 1u);
    for (int32_t field :
         {descriptor.mMappedSlot, descriptor.mMappingIndex, descriptor.mLinkedParamId, descriptor.mSingleId,
          descriptor.mStreamIndex, descriptor.mProcessorInstanceId, descriptor.mProcessorParamId})
    {
        EXPECT_EQ(field, -1);
    }
    EXPECT_FALSE(descriptor.mHasPreProcessorParamId);
    EXPECT_EQ(descriptor.GetItemList().GetCount(), 0u);
}

TEST(ParameterDescriptors, FilesDescriptorsIntoTheDerivedLists)
{
    ParameterDescriptors set;
    set.AddVstDescriptor(Named("Host"));
    set.AddVstDescriptor(Named("StateOnly", ParamFlags::eSavedInState));
    ParameterDescriptor notSent = Named("NotSent", ParamFlags::eSavedInState | ParamFlags::eSavedInPreset);
    notSent.mEngineTarget = eEngineNone;
    set.AddVstDescriptor(notSent);
    set.AddVstDescriptor(Named("Unsaved", 0));
    set.AddVstDescriptor(Named("ResetOnLoad", ParamFlags::eResetOnLoad));
    ParameterDescriptor data = Named("Data", ParamFlags::eSavedInPreset | ParamFlags::eOptimizeLoad);
    data.mDefaultValue.SetData(nullptr, 8);
    data.mStream = true;
    data.mEngineListener = true;
    set.AddInternalDescriptor(data);
    ParameterDescriptor pref = Named("Pref", ParamFlags::eSavedInPrefFile | ParamFlags::eSavedInState);
    pref.mMappingRoles = 1u << 3;
    set.AddInternalDescriptor(pref);

    EXPECT_EQ(set.GetStateOnlyIds(), (std::vector<int32_t>{1, static_cast<int32_t>(0x80000001u)}));
    EXPECT_EQ(set.GetUnsavedIds(), (std::vector<int32_t>{3}));
    const auto& host = set.GetKindLists(ParameterDescriptors::eKindHost);
    ASSERT_EQ(host.mState.size(), 2u);
    EXPECT_EQ(host.mState[1].first, 1);
    ASSERT_EQ(host.mPreset.size(), 1u) << "NotSent is not sent to the engine";
    EXPECT_EQ(host.mPreset[0].second->mName, "Host");
    const auto& internalData = set.GetKindLists(ParameterDescriptors::eKindInternalData);
    ASSERT_EQ(internalData.mPreset.size(), 1u);
    EXPECT_EQ(internalData.mPreset[0].first, 0) << "kind lists hold the index without bit 31";
    EXPECT_EQ(set.GetKindLists(ParameterDescriptors::eKindInternalFloat).mState.size(), 1u);
    EXPECT_EQ(set.GetOptimizeLoadIds().size(), 1u);
    EXPECT_EQ(set.GetStreamIds().count(static_cast<int32_t>(0x80000000u)), 1u);
    EXPECT_EQ(set.GetEngineListeners().size(), 1u);
    ASSERT_EQ(set.GetPrefFileParams().size(), 1u);
    EXPECT_EQ(set.GetMappingRoleParams().size(), 1u);
    EXPECT_EQ(*set.FindName("Pref"), static_cast<int32_t>(0x80000001u));

    // Later additions do not move earlier descriptors.
    const ParameterDescriptor* first = &set.GetDescriptor(0);
    for (int i = 0; i < 200; ++i)
    {
        set.AddVstDescriptor(Named("More" + std::to_string(i)));
    }
    EXPECT_EQ(first, host.mState[0].second);
    EXPECT_EQ(first->mName, "Host");
}

TEST(ParameterDescriptors, DuplicatesThrowAndOutOfRangeGivesTheDefault)
{
    testsupport::LogCapture capture("internal error\nparameters error\n");
    ParameterDescriptors set;
    set.AddVstDescriptor(Named("A"));
    testsupport::ExpectCException([&] { set.AddVstDescriptor(Named("A")); }, "A: duplicate parameter name.",
                                  "ParameterDescriptors.cpp");
    EXPECT_EQ(set.GetVstCount(), 1u);
    testsupport::ExpectCException([&] { set.AddInternalDescriptor(Named("A")); }, "A: duplicate parameter name.",
                                  "ParameterDescriptors.cpp");

    EXPECT_EQ(&set.GetDescriptor(1), &set.GetDefaultDescriptor());
    EXPECT_EQ(&set.GetDescriptor(-1), &set.GetDefaultDescriptor());
    EXPECT_EQ(capture.CountContaining("out of range vst param id "), 1u);
    EXPECT_EQ(capture.CountContaining("out of range internal param idx "), 1u);
    testsupport::ExpectCException([&] { set.GetDescriptorForQuorvelMandatoryParameter(5); },
                                  "GetDescriptorForQuorvelMandatoryParameter", "ParameterDescriptors.cpp");
    EXPECT_FALSE(set.SetShouldBeSentToEngine(9, true));
    EXPECT_FALSE(set.SetDescriptorProcessorBinding(9, std::nullopt, 3));

    set.AddCustomMapping("T", std::make_unique<Quorvel::MappingTools::TablePotardMapping>(std::vector<float>{1, 2}));
    testsupport::ExpectCException(
        [&] {
            set.AddCustomMapping("T",
                                 std::make_unique<Quorvel::MappingTools::TablePotardMapping>(std::vector<float>{1, 3}));
        },
        "Custom mapping 'T' already defined", "ParameterDescriptors.cpp");
}

TEST(ParameterDescriptors, EngineBindingsAndReservedIndexes)
{
    ParameterDescriptors set;
    for (int i = 0; i < 100; ++i)
    {
        set.AddVstDescriptor(Named("P" + std::to_string(i)));
    }
    set.AddInternalDescriptor(Named("I0"));
    EXPECT_TRUE(set.SetDescriptorProcessorBinding(2, 77, 10));
    EXPECT_TRUE(set.SetDescriptorProcessorBinding(3, std::nullopt, 10));
    EXPECT_EQ(*set.FindEngineBinding(10), 3) << "the second binding of an engine id wins";
    EXPECT_EQ(*set.FindEngineBinding(77), 2);
    EXPECT_TRUE(set.GetDescriptor(2).mHasPreProcessorParamId);
    EXPECT_EQ(set.GetDescriptor(2).mPreProcessorParamId, 77);
    EXPECT_FALSE(set.GetDescriptor(3).mHasPreProcessorParamId);

    EXPECT_TRUE(set.IsReservedParamIndex(6));
    EXPECT_TRUE(set.IsReservedParamIndex(99));
    EXPECT_FALSE(set.IsReservedParamIndex(5));
    set.SetFirstMIDIHelper(200);
    EXPECT_FALSE(set.IsReservedParamIndex(105));
    EXPECT_TRUE(set.IsReservedParamIndex(106));
    EXPECT_TRUE(set.IsReservedParamIndex(static_cast<int32_t>(0x80000000u)));
}

TEST(ParameterDescriptors, MidiControllerParamsBindChannelCopies)
{
    testsupport::LogCapture capture("parameters error\n");
    ScopedInstrument instrument(9101);
    ParameterDescriptors& set = instrument.Set();
    set.AddVstDescriptor(Named("Other"));
    set.AddVstDescriptor(Named("VST3_PitchBend"));
    for (int c = 1; c <= 3; ++c)
    {
        set.AddVstDescriptor(Named("Channel" + std::to_string(c) + "_VST3_PitchBend"));
    }
    set.AddVstDescriptor(Named("VST3_ModWheel"));
    set.RegisterMidiControllerParams("VST3_PitchBend", 129);
    set.RegisterMidiControllerParams("VST3_ModWheel", 1);
    set.RegisterMidiControllerParams("Missing", 2);

    EXPECT_EQ(capture.CountContaining("A MIDI channel VST3 param is missing: Channel4_VST3_PitchBend"), 1u);
    EXPECT_EQ(capture.CountContaining("Channel2_VST3_ModWheel"), 0u) << "no copies at all is silent";
    ASSERT_EQ(set.GetMidiControllerParams().at(129).size(), 4u);
    EXPECT_EQ(set.GetMidiControllerParams().count(2), 0u);
    const ParameterDescriptor& marked = set.GetDescriptor(1);
    EXPECT_EQ(marked.mVstFlags, 0);
    EXPECT_TRUE(marked.mIsMidiControllerParam);
    EXPECT_FALSE(marked.HasFlag(ParamFlags::eMidiAssignable));
    EXPECT_TRUE(set.GetDescriptor(4).mIsMidiControllerParam);
    EXPECT_FALSE(set.GetDescriptor(0).mIsMidiControllerParam);

    auto* array = InstrumentParamDescArray::GetInstance();
    EXPECT_EQ(*array->GetMidiControllerParam(9101, 129, 1), 3) << "channel 1 selects the copy of MIDI channel 2";
    EXPECT_EQ(*array->GetMidiControllerParam(9101, 129, 4), 1) << "no copy for MIDI channel 5: the base";
    EXPECT_EQ(*array->GetMidiControllerParam(9101, 129, 17), 1);
    EXPECT_FALSE(array->GetMidiControllerParam(9101, 7, 0));
    EXPECT_FALSE(array->GetMidiControllerParam(9102, 129, 0));

    set.AddChannelControllerParam("Other", -1, 74);
    set.AddChannelControllerParam("Nope", 0, 74);
    EXPECT_EQ(set.GetChannelControllerParams().size(), 1u);
    EXPECT_EQ(set.GetChannelControllerParams().at({-1, 74}), 0);
}

TEST(ParameterLookups, QualifiedNamesEngineIdsAndSlots)
{
    testsupport::LogCapture capture("internal error\nparameters error\n");
    ScopedInstrument instrument(9103);
    ParameterDescriptors& set = instrument.Set();
    for (int i = 0; i < 7; ++i)
    {
        set.AddVstDescriptor(Named("P" + std::to_string(i)));
    }
    set.AddVstDescriptor(Named("Cutoff"));
    for (int i = 0; i < 4; ++i)
    {
        set.AddInternalDescriptor(Named("I" + std::to_string(i)));
    }
    const uint32_t id = instrument.Id();
    EXPECT_EQ(*ParameterDescriptors::FindParamIdByQualifiedName(id, "_Slot2_Cutoff"), 2000007);
    EXPECT_EQ(*ParameterDescriptors::FindParamIdByQualifiedName(id, "Cutoff"), 7);
    EXPECT_FALSE(ParameterDescriptors::FindParamIdByQualifiedName(id, "_Slot2Cutoff"));
    EXPECT_FALSE(ParameterDescriptors::FindParamIdByQualifiedName(id, "_SlotX_Cutoff"));
    EXPECT_FALSE(ParameterDescriptors::FindParamIdByQualifiedName(id + 1, "Cutoff"));
    EXPECT_EQ(static_cast<uint32_t>(*ParameterDescriptors::FindParamIdByQualifiedName(id, "_Slot1_I3")),
              0x80000000u + 1000003u);
    EXPECT_EQ(FormatIndexedName(0, "Cutoff"), "Cutoff");
    EXPECT_EQ(*ParameterDescriptors::FindParamIdByQualifiedName(id, FormatIndexedName(3, "Cutoff")), 3000007);

    ASSERT_TRUE(set.SetDescriptorProcessorBinding(static_cast<int32_t>(0x80000003u), std::nullopt, 500));
    int32_t found = 0;
    EXPECT_TRUE(ParameterDescriptors::FindParamIdFromEngineId(id, 1, 500, found));
    EXPECT_EQ(static_cast<uint32_t>(found), 0x80000000u + 1000003u);
    EXPECT_FALSE(ParameterDescriptors::FindParamIdFromEngineId(id, 1, 501, found));

    InstrumentParamDescProxy proxy(3, id);
    uint32_t slot = 0;
    EXPECT_FALSE(proxy.GetSlotIdFromParamId(3000001, slot));
    EXPECT_EQ(slot, 3u);
    EXPECT_TRUE(proxy.GetSlotIdFromParamId(0x80000000u + 2000001u, slot));
    EXPECT_EQ(slot, 2u);
    EXPECT_EQ(capture.CountContaining("out of range slot id "), 1u);
    EXPECT_TRUE(InstrumentParamDescProxy::IsIndexOutOfRange(id, 8, true));
    EXPECT_FALSE(InstrumentParamDescProxy::IsIndexOutOfRange(id, 3, false));
    EXPECT_THROW(InstrumentParamDescProxy::IsIndexOutOfRange(id + 50, 0, true), std::out_of_range);
    EXPECT_EQ(&proxy.GetDescriptor(id + 50, 0), &proxy.GetDescriptor(id + 51, 0));

    EXPECT_EQ(ParameterDescriptors::GetFirstMIDICCHelperVstIndex(id), -1);
    EXPECT_EQ(capture.CountContaining("First midi helper index is not initialized "), 1u);
    EXPECT_EQ(ParameterDescriptors::GetFirstMIDICCHelperVstIndex(id + 50), -1);
}

TEST(ParameterLookups, FindDescriptorResolvesLocalIdsAndFallsBackToTheHolderDefault)
{
    ScopedInstrument instrument(9105);
    ParameterDescriptors& set = instrument.Set();
    set.AddVstDescriptor(Named("Cutoff"));
    set.AddVstDescriptor(Named("Resonance"));
    set.AddInternalDescriptor(Named("Hidden"));
    const InstrumentParamDescProxy first(2, instrument.Id());
    const InstrumentParamDescProxy second(2, instrument.Id());

    EXPECT_EQ(InstrumentParamDescArray::FindDescriptor(first, instrument.Id(), 1).mName, "Resonance");
    EXPECT_EQ(InstrumentParamDescArray::FindDescriptor(first, instrument.Id(), static_cast<int32_t>(0x80000000u)).mName,
              "Hidden");
    // The proxy's own lookup is the same one.
    EXPECT_EQ(&first.GetDescriptor(instrument.Id(), 0),
              &InstrumentParamDescArray::FindDescriptor(second, instrument.Id(), 0));

    // An index past the set gives the set's default (whichever holder asks); an unknown instrument the holder's own.
    testsupport::LogCapture capture("internal error\nparameters error\n");
    EXPECT_EQ(&InstrumentParamDescArray::FindDescriptor(first, instrument.Id(), 7), &set.GetDefaultDescriptor());
    EXPECT_EQ(&InstrumentParamDescArray::FindDescriptor(first, 9199, 0), &first.GetDefaultDescriptor());
    EXPECT_EQ(&InstrumentParamDescArray::FindDescriptor(second, 9199, 0), &second.GetDefaultDescriptor());
    EXPECT_NE(&first.GetDefaultDescriptor(), &second.GetDefaultDescriptor());
}

TEST(ParameterLookups, ParamNamesFileSkipsMidiHelpers)
{
    ScopedInstrument instrument(9104);
    ParameterDescriptors& set = instrument.Set();
    set.AddVstDescriptor(Named("Cutoff"));
    ParameterDescriptor helper = Named("MIDI CC helper 0 [1]");
    helper.mVstFlags = VstFlags::eMidiCC;
    set.AddVstDescriptor(helper);
    set.AddInternalDescriptor(Named("Hidden"));
    const testsupport::TempDir folder;
    const std::string path = folder.Folder() + "_ParamNames.xml";
    ASSERT_TRUE(ParameterDescriptors::WriteParamNamesXml(path, instrument.Id()));
    EXPECT_EQ(testsupport::ReadFile(path),
              "<rootnode>\n<vst>\n<param name=\"Cutoff\" display_name=\"Cutoff shown\"/>\n"
              "</vst>\n<internal>\n<param name=\"Hidden\" display_name=\"Hidden shown\"/>\n"
              "</internal>\n</rootnode>\n\n");
    EXPECT_FALSE(ParameterDescriptors::WriteParamNamesXml(folder.Folder() + "missing/x.xml", instrument.Id()));
    EXPECT_THROW(ParameterDescriptors::WriteParamNamesXml(path, 9199), std::out_of_range);
}
