#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// One engine processor that an instrument runs.
struct ProcessorDescriptor
{
    std::string mLibraryPath;
    std::string mInstanceName;
    int32_t mIndex = -1;
    bool mIsMain = false;
};

// The process-wide list of engine processors named by the parameter files, in insertion order.
class ProcessorDescriptors
{
public:
    // Created on first use.
    static ProcessorDescriptors& GetInstance();

    // False (logged "empty id or type of descriptor", category "description") when either text is empty.
    bool AddDescriptor(const std::string& libraryPath, const std::string& instanceName, bool isMain);
    // The descriptor with that instance name, or the default descriptor (empty texts, index -1, not main).
    const ProcessorDescriptor& FindByInstanceName(const std::string& instanceName) const;
    // The first main descriptor, or the default one.
    const ProcessorDescriptor& FindMain() const;
    const std::vector<ProcessorDescriptor>& GetDescriptors() const { return mDescriptors; }
    const ProcessorDescriptor& GetDefault() const { return mDefault; }
    // Empties the list (tests and tools only).
    void Clear() { mDescriptors.clear(); }

private:
    ProcessorDescriptors() = default;

    std::vector<ProcessorDescriptor> mDescriptors;
    ProcessorDescriptor mDefault;
};

} // namespace Quorvel::WrapperLib
