// Checks that the one static JUCE library links completely (system libraries
// included) and works without a display.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

TEST(JuceLibrary, DrawsIntoAnImageWithoutADisplay)
{
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::red);
    }
    EXPECT_EQ(image.getPixelAt(3, 3).getARGB(), juce::Colours::red.getARGB());
}

TEST(JuceLibrary, AudioBufferAndStrings)
{
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    buffer.setSample(1, 10, 0.5f);
    EXPECT_FLOAT_EQ(buffer.getMagnitude(0, 64), 0.5f);
    EXPECT_EQ(juce::String("Tessaro").toUpperCase(), juce::String("TESSARO"));
}
