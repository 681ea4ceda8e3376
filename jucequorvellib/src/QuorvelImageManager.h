#pragma once

// The process-wide image cache: images read once from their files and shared by every widget. Created on first use;
// the last plug-in controller to leave destroys it with the look-and-feel.

#include "basictools/Singleton.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace Quorvel::JuceQuorvelLib
{

class QuorvelImageManager : public CSingleton<QuorvelImageManager>
{
public:
    QuorvelImageManager() { sExists = true; }
    virtual ~QuorvelImageManager() { sExists = false; }
    QuorvelImageManager(const QuorvelImageManager&) = delete;
    QuorvelImageManager& operator=(const QuorvelImageManager&) = delete;

    // The image of a file (an absolute path), read on first request; an invalid image when the path is relative or
    // the file cannot be read (not kept, so a later request tries again).
    juce::Image GetImage(const std::string& path)
    {
        const std::lock_guard lock(mMutex);
        if (const auto found = mImages.find(path); found != mImages.end())
        {
            return found->second;
        }
        const juce::String name(juce::CharPointer_UTF8(path.c_str()));
        if (!juce::File::isAbsolutePath(name))
        {
            return {};
        }
        juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(name));
        if (image.isValid())
        {
            mImages.emplace(path, image);
        }
        return image;
    }
    size_t GetCachedCount() const
    {
        const std::lock_guard lock(mMutex);
        return mImages.size();
    }
    void Clear()
    {
        const std::lock_guard lock(mMutex);
        mImages.clear();
    }

    static bool Exists() { return sExists.load(); }

private:
    mutable std::mutex mMutex;
    std::map<std::string, juce::Image> mImages;
    static inline std::atomic<bool> sExists{false};
};

} // namespace Quorvel::JuceQuorvelLib
