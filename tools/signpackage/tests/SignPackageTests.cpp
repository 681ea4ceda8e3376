#include "PackageSignature.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>

using namespace Quorvel::Package;

namespace
{

using testsupport::ReadFile;
using testsupport::TempDir;

const std::string kTool = std::string(TESSARO_BINARY_DIR) + "/tessaro-signpackage";
const std::string kFixtures = TESSARO_TEST_FIXTURES;

// Runs the tool with `arguments`; its exit status and standard output.
std::pair<int, std::string> RunTool(const std::string& arguments)
{
    std::string output;
    FILE* pipe = ::popen((kTool + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return {-1, ""};
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SignPackage, SignatureVerifiesWithThePublicHalfOnly)
{
    const TempDir folder;
    const std::string package = folder.Write("Tessaro-1.4.0.zip", "PK\x03\x04 package content");
    const std::string out = folder.Folder() + "package.sig";
    const auto [status, output] = RunTool(
        "--key " + kFixtures + "/test-package-key.pem --sku Tessaro --version 1.4.0 --out " + out + " " + package);
    ASSERT_EQ(status, 0) << output;
    std::smatch fields;
    ASSERT_TRUE(std::regex_search(
        output, fields, std::regex(R"re(\{"sha256": "([0-9a-f]{64})", "signature": "([A-Za-z0-9+/=]+)"\})re")))
        << output;
    EXPECT_EQ(ReadFile(out), fields[2].str() + "\n");

    const PackageVerifier verifier({ReadFile(kFixtures + "/test-package-key.pub.pem")});
    std::string error;
    EXPECT_EQ(verifier.Verify(package, "Tessaro", "1.4.0", fields[1], fields[2], error), VerifyResult::Verified)
        << error;
    EXPECT_EQ(verifier.Verify(package, "Tessaro", "1.4.1", fields[1], fields[2], error), VerifyResult::BadSignature);
}

TEST(SignPackage, RefusesIncompleteCommandsAndWrongKeys)
{
    const TempDir folder;
    const std::string package = folder.Write("p.zip", "content");
    const std::string key = " --key " + kFixtures + "/test-package-key.pem";
    const std::vector<std::pair<std::string, int>> rows = {
        {"", 2},
        {key + " --sku Tessaro " + package, 2},
        {key + " --sku Tessaro --version 1.0", 2},
        {key + " --sku Tessaro --version", 2},
        {" --key " + kFixtures + "/test-package-key.pub.pem --sku Tessaro --version 1.0 " + package, 1},
        {" --key " + kFixtures + "/server.key.pem --sku Tessaro --version 1.0 " + package, 1},
        {" --key " + folder.Folder() + "missing.pem --sku Tessaro --version 1.0 " + package, 1},
        {key + " --sku Tessaro --version 1.0 " + folder.Folder() + "missing.zip", 1},
    };
    for (const auto& [arguments, expected] : rows)
    {
        const auto [status, output] = RunTool(arguments);
        EXPECT_EQ(status, expected) << arguments;
        EXPECT_EQ(output, "") << arguments;
    }
}

} // namespace
