#include "BackgroundDownloader.h"
#include "ConfirmFile.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

namespace fs = std::filesystem;
using namespace Quorvel::UpdateManager;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(ConfirmFile, WrittenInTheSharedLayout)
{
    const TempDir folder;
    const std::string file = folder.Write("Tessaro-1.2.3.tar.gz", "abc");
    WriteConfirmFile(file, "", "");
    EXPECT_EQ(ReadFile(file + ".confirm"), "{\n    \"size\": \"3\",\n    \"checksum\": "
                                           "\"900150983cd24fb0d6963f7d28e17f72\",\n    \"extension\": \".gz\"\n}\n");
    // Written again: only the second content stays.
    WriteConfirmFile(file, "given", ".zip");
    EXPECT_EQ(ReadFile(file + ".confirm"), "{\n    \"size\": \"3\",\n    \"checksum\": \"given\",\n"
                                           "    \"extension\": \".zip\"\n}\n");
    WriteConfirmFile(folder.Folder() + "missing", "", "");
    EXPECT_EQ(ReadFile(folder.Folder() + "missing.confirm"),
              "{\n    \"size\": \"0\",\n    \"checksum\": \"\",\n    \"extension\": \"\"\n}\n");
    EXPECT_TRUE(CheckConfirmFile(file, GetConfirmFilePath(file)));
}

TEST(ConfirmFile, OnlyAMatchingSizeConfirmsAndAStaleFileIsRemoved)
{
    struct Row
    {
        const char* mName;
        std::string mConfirm; // nullopt-like: "-" for no confirm file
        std::string mContent;
        bool mOk;
    };
    const std::vector<Row> rows = {
        {"size as written", R"({"size": "5", "checksum": "", "extension": ".zip"})", "12345", true},
        {"blanks around the size", R"({"size": "  5 "})", "12345", true},
        {"size as a JSON number", R"({"size": 5})", "12345", true},
        {"another size", R"({"size": "6"})", "12345", false},
        {"digits and letters", R"({"size": "5x"})", "12345", false},
        {"no size", R"({"checksum": "x"})", "12345", false},
        {"empty file is never confirmed", R"({"size": "0"})", "", false},
        {"not JSON", "size=5", "12345", false},
        {"no confirm file", "-", "12345", false},
    };
    for (const Row& row : rows)
    {
        const TempDir folder;
        const std::string file = folder.Write("p.zip", row.mContent);
        if (row.mConfirm != "-")
            folder.Write("p.zip.confirm", row.mConfirm);
        EXPECT_EQ(CheckConfirmFile(file, file + ".confirm"), row.mOk) << row.mName;
        EXPECT_EQ(fs::exists(file + ".confirm"), row.mOk) << row.mName;
    }
}

// More than 32 bits of size: a sparse file of 3 000 000 000 bytes takes no room.
TEST(ConfirmFile, LargeSizesAreSixtyFourBit)
{
    const TempDir folder;
    const std::string file = folder.Write("big.zip", "");
    fs::resize_file(file, 3000000000ull);
    WriteConfirmFile(file, "x", ".zip");
    EXPECT_NE(ReadFile(file + ".confirm").find("\"size\": \"3000000000\""), std::string::npos);
    EXPECT_TRUE(CheckConfirmFile(file, file + ".confirm"));
}

} // namespace
