#pragma once

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/ProcessorDefines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Entry of the engine library. The plug-in opens the library at run time, looks up kGetProcessorFactoryName (required)
// and kGetPreProcessorFactoryName (optional), and calls them to obtain factories. Each call returns a new factory owned
// by the caller (destroyed with delete, slot 3); processors do not refer back to their factory.

namespace Quorvel::Processor
{

// Size of each text field of a factory, terminator included.
inline constexpr size_t kFactoryTextSize = 256;

// Virtual slots: 0 GetInterfaceVersion, 1 CreateProcessor, 2, 3 destructor (complete, deleting).
// Data: three NUL-terminated texts at bytes 8 (version), 264 (vendor) and 520 (product name); the bytes after each
// terminator carry no meaning.
class IProcessorFactory
{
public:
    virtual uint32_t GetInterfaceVersion() = 0;
    // A new processor with its description record, owned by the caller (destroyed with delete); null when the
    // processor's storage cannot be obtained.
    virtual IProcessor* CreateProcessor() = 0;

    virtual ~IProcessorFactory() = default;

    // Readers bounded by the field: an unterminated field reads as its 256 bytes.
    std::string_view GetVersion() const noexcept { return ReadText(mVersion); }
    std::string_view GetVendor() const noexcept { return ReadText(mVendor); }
    std::string_view GetName() const noexcept { return ReadText(mName); }

    char mVersion[kFactoryTextSize] = {};
    char mVendor[kFactoryTextSize] = {};
    char mName[kFactoryTextSize] = {};

protected:
    // Copies text into a field, cut to 255 bytes, and terminates it.
    static void WriteText(char (&field)[kFactoryTextSize], std::string_view text) noexcept
    {
        const size_t length = text.size() < kFactoryTextSize - 1 ? text.size() : kFactoryTextSize - 1;
        if (length > 0)
        {
            std::memcpy(field, text.data(), length);
        }
        field[length] = '\0';
    }

private:
    static std::string_view ReadText(const char (&field)[kFactoryTextSize]) noexcept
    {
        const void* terminator = std::memchr(field, '\0', kFactoryTextSize);
        const size_t length = terminator != nullptr ? static_cast<size_t>(static_cast<const char*>(terminator) - field)
                                                    : kFactoryTextSize;
        return std::string_view(field, length);
    }
};

static_assert(sizeof(IProcessorFactory) == 776);
QUORVEL_PROCESSOR_BEGIN_LAYOUT_CHECKS
static_assert(offsetof(IProcessorFactory, mVersion) == 8);
static_assert(offsetof(IProcessorFactory, mVendor) == 264);
static_assert(offsetof(IProcessorFactory, mName) == 520);
QUORVEL_PROCESSOR_END_LAYOUT_CHECKS

extern "C"
{
    // Type of the exported entries (no arguments, C linkage).
    typedef IProcessorFactory* (*GetProcessorFactoryFunc)();
}

// Symbol names the plug-in looks up in the engine library.
inline constexpr const char* kGetProcessorFactoryName = "GetProcessorFactory";
inline constexpr const char* kGetPreProcessorFactoryName = "GetPreProcessorFactory";

} // namespace Quorvel::Processor
