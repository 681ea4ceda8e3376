#pragma once

// The parts of the render host that need no plug-in: command-line options, the built-in phrase and the analysis of
// the rendered audio. Kept apart from main so that they can be tested on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace renderhost
{

struct SOptions
{
    std::string mPlugin;
    std::string mOut;
    std::string mMidi;
    std::string mStateIn;
    std::string mStateOut;
    double mRate = 48000.0;
    int32_t mBlock = 512;
    // 0: as long as the phrase or MIDI file plus a release tail.
    double mSeconds = 0.0;
    // Host parameter values (by title, normalised 0..1) set right after the plug-in is created, as a host restoring
    // a project does, before processing starts.
    std::vector<std::pair<std::string, double>> mParams;
};

// Parses argv (without the program name). On error returns nothing and `error` holds a message for the user.
std::optional<SOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);
std::string Usage();

struct SNote
{
    double mStart = 0.0; // seconds
    double mLength = 0.0;
    int32_t mNote = 60;
    float mVelocity = 0.8f;
};

// A short phrase: a single note, a rising arpeggio and a held chord.
std::vector<SNote> BuiltInPhrase();

// Frequency of a MIDI note in equal temperament (A4 = note 69 = 440 Hz).
double NoteFrequency(int32_t note);

// Fundamental frequency of `count` samples by normalised autocorrelation between 30 Hz and 5 kHz; 0 when the signal
// is silent or has no clear period.
double DetectPitch(const float* samples, size_t count, double sampleRate);

struct SLevels
{
    float mPeak = 0.0f;
    float mRms = 0.0f;
};
SLevels MeasureLevels(const float* samples, size_t count);

} // namespace renderhost
