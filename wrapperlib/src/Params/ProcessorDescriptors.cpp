#include "wrapperlib/src/Params/ProcessorDescriptors.h"

#include "basictools/Log.h"

namespace Quorvel::WrapperLib
{

ProcessorDescriptors& ProcessorDescriptors::GetInstance()
{
    // An object, not a pointer to a heap copy: the list is freed when the module unloads (a host may load and unload
    // the plug-in many times in one process).
    static ProcessorDescriptors instance;
    return instance;
}

bool ProcessorDescriptors::AddDescriptor(const std::string& libraryPath, const std::string& instanceName, bool isMain)
{
    if (libraryPath.empty() || instanceName.empty())
    {
        QLOG_ERROR("description", "empty id or type of descriptor");
        return false;
    }
    ProcessorDescriptor descriptor;
    descriptor.mLibraryPath = libraryPath;
    descriptor.mInstanceName = instanceName;
    descriptor.mIndex = static_cast<int32_t>(mDescriptors.size());
    descriptor.mIsMain = isMain;
    mDescriptors.push_back(descriptor);
    return true;
}

const ProcessorDescriptor& ProcessorDescriptors::FindByInstanceName(const std::string& instanceName) const
{
    for (const ProcessorDescriptor& descriptor : mDescriptors)
    {
        if (descriptor.mInstanceName == instanceName)
        {
            return descriptor;
        }
    }
    return mDefault;
}

const ProcessorDescriptor& ProcessorDescriptors::FindMain() const
{
    for (const ProcessorDescriptor& descriptor : mDescriptors)
    {
        if (descriptor.mIsMain)
        {
            return descriptor;
        }
    }
    return mDefault;
}

} // namespace Quorvel::WrapperLib
