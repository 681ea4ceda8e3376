#include "wrapperlib/src/Remote/InstallStatistics.h"

#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/Resources.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"

#include <filesystem>
#include <system_error>

namespace Quorvel::WrapperLib
{

const std::vector<std::string>& GetInstallCheckMarkers()
{
    static const std::vector<std::string> kMarkers = {"predbc_ko.info", "postdbc_ko.info"};
    return kMarkers;
}

void SendInstallStatistics(IPresetManager* presetManager)
{
    auto* statistics = dynamic_cast<JuceQuorvelLib::IPresetManager*>(presetManager);
    const std::string folder = GetParentFolder(Resources::GetInstance()->GetResourcesFolder()) + "/" + "Install";
    for (const std::string& marker : GetInstallCheckMarkers())
    {
        const std::filesystem::path path = std::filesystem::path(folder) / marker;
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path, error);
        if (!std::filesystem::exists(status))
        {
            if (error && error != std::errc::no_such_file_or_directory)
            {
                QLOG_ERROR("internal", "Cannot check install check file ", path.string(), ": ", error.message());
            }
            continue;
        }
        QLOG_INFO("internal", "Sending statistic for ", marker);
        if (statistics != nullptr)
        {
            statistics->RecordStatisticsEventNoContent("Install", marker, 1);
        }
        // Any entry of that name counts, a folder too; a folder with content cannot be removed and stays reported.
        if (!std::filesystem::remove(path, error) || error)
        {
            QLOG_ERROR("internal", "Failed to remove install check file: ", path.string());
        }
    }
}

} // namespace Quorvel::WrapperLib
