#include "ConfirmFile.h"

#include "BackgroundDownloader.h"

#include "basictools/Log.h"

#include <boost/filesystem/path.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <fstream>

namespace Quorvel::UpdateManager
{

std::string GetConfirmFilePath(const std::string& file)
{
    return file + kConfirmFileSuffix;
}

void WriteConfirmFile(const std::string& file, const std::string& checksum, const std::string& extension)
{
    const int64_t size = GetFileSize(file);
    boost::property_tree::ptree tree;
    tree.put("size", boost::lexical_cast<std::string>(size));
    tree.put("checksum", checksum.empty() ? ComputeFileMD5(file) : checksum);
    tree.put("extension", extension.empty() ? boost::filesystem::path(file).extension().string() : extension);
    boost::property_tree::write_json(GetConfirmFilePath(file), tree, std::locale::classic(), true);
}

bool CheckConfirmFile(const std::string& file, const std::string& confirmFile)
{
    const int64_t size = GetFileSize(file);
    int64_t stored = 0;
    std::ifstream input(confirmFile);
    if (!input)
        QLOG_ERROR("update_manager", "Error reading confirm file ", confirmFile);
    else
    {
        try
        {
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(input, tree);
            if (const auto value = tree.get_optional<std::string>("size"))
            {
                std::string text = *value;
                const size_t first = text.find_first_not_of(" \t\r\n");
                const size_t last = text.find_last_not_of(" \t\r\n");
                text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
                try
                {
                    stored = boost::lexical_cast<int64_t>(text);
                }
                catch (const boost::bad_lexical_cast&)
                {
                    stored = 0;
                }
            }
        }
        catch (const boost::property_tree::ptree_error& error)
        {
            QLOG_ERROR("update_manager", "Error reading confirm file ", confirmFile, "(", error.what(), ")");
            stored = 0;
        }
    }
    const bool ok = size != 0 && size == stored;
    if (!ok)
    {
        std::error_code error;
        std::filesystem::remove(confirmFile, error);
        if (error)
            QLOG_ERROR("update_manager", "Failed to remove ", confirmFile, "(", error.message(), ")");
    }
    return ok;
}

} // namespace Quorvel::UpdateManager
