#include "tessaroprocessor/platform/MtsClient.h"

#include "basictools/DynamicLibrary.h"
#include "tessaroprocessor/core/ITuningClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using Quorvel::dsp::ITuningClient;
using Quorvel::dsp::platform::MtsClient;

namespace
{

// Opens a stand-in library a second time (the loader hands out the same copy
// that the client uses) to set its answers and read its counters.
class CStubControl
{
    DynamicLibrary mLibrary;

    template <typename Function, typename... Args>
    auto Call(const char* name, Args... args)
    {
        auto function = mLibrary.GetFunctionAs<Function>(name);
        if (function == nullptr)
            throw std::runtime_error(std::string("stand-in lacks ") + name);
        return function(args...);
    }

public:
    explicit CStubControl(const std::string& path)
    {
        if (!mLibrary.LoadLib(path))
            throw std::runtime_error("cannot load the MTS-ESP stand-in: " + mLibrary.GetLastError());
        Call<void (*)()>("MtsStub_Reset");
    }

    void SetHasMaster(bool value) { Call<void (*)(bool)>("MtsStub_SetHasMaster", value); }
    void SetFiltered(int note, int channel, bool value)
    {
        Call<void (*)(int, int, bool)>("MtsStub_SetFiltered", note, channel, value);
    }
    void SetMultiChannel(int channel, bool value)
    {
        Call<void (*)(int, bool)>("MtsStub_SetMultiChannel", channel, value);
    }
    void SetFrequency(int note, int channel, double hz)
    {
        Call<void (*)(int, int, double)>("MtsStub_SetFrequency", note, channel, hz);
    }
    void SetNullTables(bool value) { Call<void (*)(bool)>("MtsStub_SetNullTables", value); }
    void SetScaleName(const char* name) { Call<void (*)(const char*)>("MtsStub_SetScaleName", name); }
    int Registrations() { return Call<int (*)()>("MtsStub_GetRegistrations"); }
    int Deregistrations() { return Call<int (*)()>("MtsStub_GetDeregistrations"); }
    int SingleFilterQueries() { return Call<int (*)()>("MtsStub_GetSingleFilterQueries"); }
    int MultiFilterQueries() { return Call<int (*)()>("MtsStub_GetMultiFilterQueries"); }
};

double Semitones(double semitones, int note)
{
    return MtsClient::EqualTemperedFrequency(note) * std::exp2(semitones / 12.0);
}

void ExpectEqualTemperament(MtsClient& client)
{
    EXPECT_FALSE(client.HasMaster());
    EXPECT_EQ(client.GetScaleName(), "12-TET");
    for (int channel : {0, 1, 15})
    {
        for (int note = 0; note < 128; ++note)
        {
            ASSERT_FALSE(client.ShouldFilterNote(static_cast<uint8_t>(note), static_cast<uint8_t>(channel)));
            ASSERT_EQ(client.GetRetuningInSemitones(note, channel), 0.0);
            ASSERT_EQ(client.GetNoteFrequency(note, channel), client.GetLocalTuningTable()[note]);
        }
    }
}

} // namespace

TEST(MtsClientWithoutLibrary, AnswersWithEqualTemperament)
{
    MtsClient client(std::vector<std::string>{"/nonexistent/folder/libMTS.so"});
    EXPECT_FALSE(client.IsLibraryLoaded());
    EXPECT_TRUE(client.GetLibraryPath().empty());
    EXPECT_FALSE(client.IsRegistered());
    for (int function = 0; function < MtsClient::eFunctionCount; ++function)
        EXPECT_FALSE(client.IsBound(static_cast<MtsClient::EFunction>(function)));
    ExpectEqualTemperament(client);
    client.Deregister();
}

TEST(MtsClientWithoutLibrary, LocalTableIsTwelveToneEqualTemperament)
{
    MtsClient client(std::vector<std::string>{});
    struct SCase
    {
        int note;
        double hz;
    };
    const SCase cases[] = {{69, 440.0},
                           {81, 880.0},
                           {57, 220.0},
                           {60, 261.6255653005986},
                           {0, 8.175798915643707},
                           {127, 12543.853951415975}};
    for (const SCase& c : cases)
        EXPECT_NEAR(client.GetLocalTuningTable()[c.note], c.hz, c.hz * 1e-12) << c.note;
    for (int note = 0; note < 128; ++note)
        EXPECT_NEAR(client.GetLocalTuningTable()[note], 440.0 * std::pow(2.0, (note - 69) / 12.0), 1e-9) << note;
}

TEST(MtsClientWithoutLibrary, RelativePathsAreNeverTried)
{
    // A relative path would be resolved against the working directory.
    MtsClient client(std::vector<std::string>{"libs/libMTS.so", "./libMTS.so", ""});
    EXPECT_FALSE(client.IsLibraryLoaded());
    for (const std::string& path : MtsClient::DefaultLibraryPaths())
    {
        const bool isAbsolute = !path.empty() && path[0] == '/';
        const bool isSoname = path.find('/') == std::string::npos && path.rfind("lib", 0) == 0;
        EXPECT_TRUE(isAbsolute || isSoname) << path;
    }
}

TEST(MtsClientWithoutLibrary, DefaultPlacesGiveAWorkingClient)
{
    // Whatever this machine has installed, the client must answer sanely.
    MtsClient client;
    if (!client.IsLibraryLoaded())
        ExpectEqualTemperament(client);
    EXPECT_EQ(client.GetRetuningInSemitones(200, 0), 0.0);
    EXPECT_FALSE(client.ShouldFilterNote(200, 0));
}

class MtsClientStub : public ::testing::Test
{
protected:
    CStubControl mStub{TESSARO_MTS_STUB_PATH};
};

TEST_F(MtsClientStub, LoadsTheFirstPlaceThatOpensAndBindsEverything)
{
    MtsClient client(std::vector<std::string>{"/nonexistent/libMTS.so", TESSARO_MTS_STUB_PATH});
    ASSERT_TRUE(client.IsLibraryLoaded());
    EXPECT_EQ(client.GetLibraryPath(), TESSARO_MTS_STUB_PATH);
    for (int function = 0; function < MtsClient::eFunctionCount; ++function)
        EXPECT_TRUE(client.IsBound(static_cast<MtsClient::EFunction>(function)))
            << MtsClient::FunctionName(static_cast<MtsClient::EFunction>(function));
}

TEST_F(MtsClientStub, RegistersOnceAndDeregistersOnce)
{
    {
        MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
        EXPECT_TRUE(client.IsRegistered());
        EXPECT_EQ(mStub.Registrations(), 1);
        EXPECT_EQ(mStub.Deregistrations(), 0);
        client.Deregister();
        client.Deregister();
        EXPECT_FALSE(client.IsRegistered());
        EXPECT_EQ(mStub.Deregistrations(), 1);
    }
    EXPECT_EQ(mStub.Deregistrations(), 1);
    {
        MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
    }
    EXPECT_EQ(mStub.Registrations(), 2);
    EXPECT_EQ(mStub.Deregistrations(), 2);
}

TEST_F(MtsClientStub, WithoutMasterNothingIsFilteredOrRetuned)
{
    mStub.SetFiltered(61, -1, true);
    mStub.SetFiltered(61, 1, true);
    mStub.SetMultiChannel(1, true);
    mStub.SetFrequency(60, -1, 300.0);
    mStub.SetScaleName("Pythagorean");
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
    ASSERT_TRUE(client.IsLibraryLoaded());
    ExpectEqualTemperament(client);
}

TEST_F(MtsClientStub, FilterFollowsTheMasterThroughTheInterface)
{
    mStub.SetHasMaster(true);
    mStub.SetFiltered(61, -1, true);
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
    ITuningClient& tuning = client;
    EXPECT_FALSE(client.SupportsNoteFiltering());

    EXPECT_TRUE(client.HasMaster());
    EXPECT_TRUE(tuning.ShouldFilterNote(61, 1));
    EXPECT_FALSE(tuning.ShouldFilterNote(60, 1));
    EXPECT_FALSE(tuning.ShouldFilterNote(62, 0));
    EXPECT_FALSE(tuning.ShouldFilterNote(128 + 61, 1)) << "a note above 127 is never passed on";
    EXPECT_TRUE(client.SupportsNoteFiltering());
    EXPECT_TRUE(client.SupportsMultiChannelNoteFiltering());
    EXPECT_EQ(mStub.MultiFilterQueries(), 0) << "no channel uses multi-channel tuning";

    mStub.SetHasMaster(false);
    EXPECT_FALSE(tuning.ShouldFilterNote(61, 1)) << "the master went away";
}

TEST_F(MtsClientStub, MultiChannelFilteringIsAskedPerChannel)
{
    mStub.SetHasMaster(true);
    mStub.SetMultiChannel(1, true);
    mStub.SetFiltered(61, 1, true);
    mStub.SetFiltered(62, -1, true); // the single-channel answer
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});

    struct SCase
    {
        uint8_t note;
        uint8_t channel;
        bool filtered;
    };
    const SCase cases[] = {
        {61, 1, true},  // multi-channel tuning on channel 1: the channel's answer
        {62, 1, false}, // ... which does not filter 62 there
        {61, 2, false}, // channel 2 has no multi-channel tuning: the single answer
        {62, 2, true},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(client.ShouldFilterNote(c.note, c.channel), c.filtered) << int(c.note) << "/" << int(c.channel);
    EXPECT_EQ(mStub.MultiFilterQueries(), 2);
    EXPECT_EQ(mStub.SingleFilterQueries(), 2);
}

TEST_F(MtsClientStub, RetuningFollowsTheMasterTables)
{
    mStub.SetHasMaster(true);
    mStub.SetFrequency(60, -1, Semitones(0.5, 60));
    mStub.SetFrequency(69, -1, 880.0);
    mStub.SetFrequency(40, -1, Semitones(-1.25, 40));
    mStub.SetMultiChannel(3, true);
    mStub.SetFrequency(69, 3, Semitones(1.0, 69));
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});

    struct SCase
    {
        int note;
        int channel;
        double semitones;
    };
    const SCase cases[] = {
        {60, 0, 0.5}, {69, 0, 12.0}, {40, 15, -1.25}, {61, 0, 0.0},
        {69, 3, 1.0}, {69, 2, 12.0}, {69, -1, 12.0},  {60, 3, 0.0}, // channel 3's own table leaves 60 in place
    };
    for (const SCase& c : cases)
    {
        EXPECT_NEAR(client.GetRetuningInSemitones(c.note, c.channel), c.semitones, 1e-9) << c.note << "/" << c.channel;
    }
    EXPECT_NEAR(client.GetNoteFrequency(69, 0), 880.0, 1e-9);
    EXPECT_EQ(client.GetRetuningInSemitones(-1, 0), 0.0);
    EXPECT_EQ(client.GetRetuningInSemitones(128, 0), 0.0);
    EXPECT_EQ(client.GetNoteFrequency(128, 0), 0.0);
}

TEST_F(MtsClientStub, UnusableTuningEntriesAreNotRetuned)
{
    mStub.SetHasMaster(true);
    const double bad[] = {0.0, -440.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 4; ++i)
        mStub.SetFrequency(70 + i, -1, bad[i]);
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(client.GetRetuningInSemitones(70 + i, 0), 0.0) << i;
        EXPECT_EQ(client.GetNoteFrequency(70 + i, 0), client.GetLocalTuningTable()[70 + i]) << i;
    }

    mStub.SetFrequency(60, -1, 300.0);
    mStub.SetNullTables(true);
    EXPECT_EQ(client.GetRetuningInSemitones(60, 0), 0.0) << "a master without table";
}

TEST_F(MtsClientStub, ScaleNameComesFromTheMaster)
{
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_PATH});
    mStub.SetScaleName("Werckmeister III");
    EXPECT_EQ(client.GetScaleName(), "12-TET") << "no master yet";
    mStub.SetHasMaster(true);
    EXPECT_EQ(client.GetScaleName(), "Werckmeister III");
    mStub.SetScaleName(nullptr);
    EXPECT_EQ(client.GetScaleName(), "12-TET");
    mStub.SetScaleName("");
    EXPECT_EQ(client.GetScaleName(), "12-TET");
}

TEST(MtsClientPartialLibrary, MissingMultiChannelFunctionsFallBackToTheSingleAnswer)
{
    CStubControl stub(TESSARO_MTS_STUB_NOMULTI_PATH);
    stub.SetHasMaster(true);
    stub.SetFiltered(61, -1, true);
    stub.SetFrequency(69, -1, 466.0);
    {
        MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_NOMULTI_PATH});
        ASSERT_TRUE(client.IsLibraryLoaded());
        EXPECT_FALSE(client.IsBound(MtsClient::eShouldFilterNoteMultiChannel));
        EXPECT_FALSE(client.IsBound(MtsClient::eUseMultiChannelTuning));
        EXPECT_FALSE(client.IsBound(MtsClient::eGetMultiChannelTuningTable));
        EXPECT_FALSE(client.IsBound(MtsClient::eDeregisterClient));
        EXPECT_TRUE(client.IsBound(MtsClient::eShouldFilterNote));
        EXPECT_TRUE(client.IsRegistered());

        EXPECT_TRUE(client.ShouldFilterNote(61, 5));
        EXPECT_FALSE(client.ShouldFilterNote(60, 5));
        EXPECT_NEAR(client.GetRetuningInSemitones(69, 5), 12.0 * std::log2(466.0 / 440.0), 1e-9);
        client.Deregister(); // nothing to call: must not crash
        EXPECT_FALSE(client.IsRegistered());
    }
    EXPECT_EQ(stub.Deregistrations(), 0);
}

TEST(MtsClientPartialLibrary, WithoutHasMasterThereIsNeverAMaster)
{
    CStubControl stub(TESSARO_MTS_STUB_NOMASTER_PATH);
    stub.SetHasMaster(true);
    stub.SetFiltered(61, -1, true);
    stub.SetFrequency(69, -1, 880.0);
    MtsClient client(std::vector<std::string>{TESSARO_MTS_STUB_NOMASTER_PATH});
    ASSERT_TRUE(client.IsLibraryLoaded());
    EXPECT_FALSE(client.IsBound(MtsClient::eHasMaster));
    EXPECT_TRUE(client.IsRegistered());
    ExpectEqualTemperament(client);
    EXPECT_EQ(stub.SingleFilterQueries(), 0);
}
