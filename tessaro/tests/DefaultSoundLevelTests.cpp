// The instrument's initial sound as a musician first hears it: the built bundle with its own parameter file, a note
// played at velocity 100 and at velocity 30. The note must stay clear of full scale (the first note after loading,
// attack included) and the velocity must change its level.
#include "tessaro/tests/BundlePlayer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using bundletest::CBundlePlayer;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;
constexpr int16_t kNoteA3 = 57;

struct SNoteLevel
{
    float mPeak = 0.0f;
    double mRms = 0.0;
};

// Two notes of `velocity`, each held for a second and released for half a second: the level of each (the peak over
// the whole note, the RMS over its held part after the first 100 ms).
std::vector<SNoteLevel> PlayNotes(CBundlePlayer& player, int velocity)
{
    const int held = static_cast<int>(kRate) / kBlock;
    const int settle = held / 10;
    std::vector<SNoteLevel> levels;
    for (int note = 0; note < 2; ++note)
    {
        SNoteLevel level;
        double energy = 0.0;
        player.Note(true, kNoteA3, velocity);
        for (int block = 0; block < held; ++block)
        {
            EXPECT_TRUE(player.Process());
            level.mPeak = std::max(level.mPeak, player.Peak());
            energy += block >= settle ? player.Energy() : 0.0;
        }
        player.Note(false, kNoteA3, 0);
        for (int block = 0; block < held / 2; ++block)
        {
            EXPECT_TRUE(player.Process());
            level.mPeak = std::max(level.mPeak, player.Peak());
        }
        level.mRms = std::sqrt(energy / (2.0 * kBlock * (held - settle)));
        levels.push_back(level);
    }
    return levels;
}

double Decibels(double value)
{
    return 20.0 * std::log10(value);
}

TEST(DefaultSoundLevel, NotesStayBelowMinus3dBFSAndFollowTheVelocity)
{
    const bundletest::SInstrumentDataRoot dataRoot(TESSARO_PARAMETER_FILE);
    std::vector<SNoteLevel> loud;
    std::vector<SNoteLevel> soft;
    // A fresh instance for each velocity: its first note is the first after loading.
    for (const int velocity : {100, 30})
    {
        CBundlePlayer player(kRate, kBlock);
        ASSERT_TRUE(player.Ready()) << player.Error();
        (velocity == 100 ? loud : soft) = PlayNotes(player, velocity);
    }
    for (size_t note = 0; note < loud.size(); ++note)
    {
        SCOPED_TRACE("note " + std::to_string(note + 1));
        std::printf("note %zu: velocity 100 peak %.2f dBFS rms %.2f dBFS; velocity 30 peak %.2f dBFS rms %.2f dBFS\n",
                    note + 1, Decibels(loud[note].mPeak), Decibels(loud[note].mRms), Decibels(soft[note].mPeak),
                    Decibels(soft[note].mRms));
        EXPECT_TRUE(std::isfinite(loud[note].mPeak));
        // Audible, and below -3 dBFS from its first sample on.
        EXPECT_GT(Decibels(loud[note].mRms), -30.0);
        EXPECT_LT(Decibels(loud[note].mPeak), -3.0);
        // Velocity 30 at least 6 dB quieter than velocity 100, and still sounding.
        EXPECT_LE(Decibels(soft[note].mRms), Decibels(loud[note].mRms) - 6.0);
        EXPECT_GT(Decibels(soft[note].mRms), -60.0);
    }
    // The first note after loading is no louder than the next one: the loaded volume holds from the first sample.
    for (const auto* levels : {&loud, &soft})
    {
        EXPECT_LT(Decibels((*levels)[0].mPeak), Decibels((*levels)[1].mPeak) + 1.0);
    }
}

} // namespace
