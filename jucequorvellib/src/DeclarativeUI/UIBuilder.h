#pragma once

// The part of the declarative UI builder that the instrument slots use. The builder itself (component tables, XML
// parsing) is filled in by the UI library.

#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{
class SamplesManager;
} // namespace Quorvel::WrapperLib

namespace Quorvel::UI
{

class UIBuilder
{
public:
    virtual ~UIBuilder() = default;

    // Builds the editor from a GUI description file; the answer is the build result (0 on failure).
    virtual intptr_t BuildUI(const std::string& guiFile, const std::string& first, const std::string& second, bool flag,
                             int32_t option) = 0;
    virtual intptr_t SetResolution(double first, double second) = 0;
    // Option word: bit 1 always set, bit 2 letter-case checking of resource names; given to every sub-builder.
    virtual void SetOptions(uint32_t options) = 0;
    virtual void SetSamplesManager(WrapperLib::SamplesManager* manager) = 0;
    virtual void SetPerformanceManager(void* manager) = 0;
    virtual void SetHostInfo(bool standalone, int32_t hostType, bool nks) = 0;
    virtual const std::string& GetText() const = 0;
    // A pointer kept in the shared build context.
    virtual void* GetContext() const = 0;
};

} // namespace Quorvel::UI
