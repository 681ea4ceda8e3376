#pragma once

// The UI library's look-and-feel: one process-wide instance, created on first use. The first plug-in controller to
// start the JUCE user interface makes it JUCE's default look-and-feel; the last one to leave destroys it.

#include "basictools/Singleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Quorvel::JuceQuorvelLib
{

class ALookAndFeel : public juce::LookAndFeel_V4, public CSingleton<ALookAndFeel>
{
public:
    ALookAndFeel() { sExists = true; }
    ~ALookAndFeel() override { sExists = false; }
    ALookAndFeel(const ALookAndFeel&) = delete;
    ALookAndFeel& operator=(const ALookAndFeel&) = delete;

    // Whether the process-wide instance exists now.
    static bool Exists() { return sExists.load(); }

private:
    static inline std::atomic<bool> sExists{false};
};

} // namespace Quorvel::JuceQuorvelLib
