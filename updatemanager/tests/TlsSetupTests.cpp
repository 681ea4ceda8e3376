#include "PrivateFolder.h"
#include "TestServer.h"
#include "TrustedKeys.h"
#include "tls/SSLContextInitializer.h"

#include "basictools/tests/TestSupport.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

namespace
{

namespace fs = std::filesystem;
using Quorvel::TestServer::Options;
using Quorvel::TestServer::TestServer;
using testsupport::LogCapture;
using testsupport::ScopedEnv;
using testsupport::TempDir;

const std::string kFixtures = TESSARO_TEST_FIXTURES;

std::string Fetch(const TestServer& server, const Poco::Net::Context::Ptr& context)
{
    Poco::Net::HTTPSClientSession session("127.0.0.1", server.GetPort(), context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/a.txt", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// One process-wide set-up serves all three servers: the test CA's is accepted, the self-signed and the expired
// certificates are refused with one line each, and the certificate file is gone afterwards.
TEST(TlsSetup, TrustsTheCarriedAuthorityAndRefusesBadCertificates)
{
    if (!Quorvel::UpdateManager::TrustsTestKeys())
        GTEST_SKIP() << "built without TESSARO_TRUST_TEST_KEYS";
    const TempDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.Path());
    const LogCapture log("init debug\nssl debug\n");
    const Poco::Quorvel::SSLContextInitializer initializer;
    const Poco::Net::Context::Ptr context = Poco::Quorvel::SSLContextInitializer::GetClientContext();
    ASSERT_FALSE(context.isNull());
    EXPECT_EQ(CountContaining(log.Lines(), "TEST-ONLY"), 1u);

    const TempDir root;
    root.Write("a.txt", "secure");
    const auto serve = [&](const std::string& name)
    {
        return std::make_unique<TestServer>(Options{.mRoot = root.Path(),
                                                    .mCertFile = kFixtures + "/" + name + ".pem",
                                                    .mKeyFile = kFixtures + "/" + name + ".key.pem"});
    };
    EXPECT_EQ(Fetch(*serve("server"), context), "secure");
    EXPECT_EQ(CountContaining(log.Lines(), "Certificate refused"), 0u);

    EXPECT_ANY_THROW(Fetch(*serve("selfsigned"), context));
    EXPECT_EQ(CountContaining(log.Lines(), "Certificate refused"), 1u);

    EXPECT_ANY_THROW(Fetch(*serve("expired"), context));
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "Certificate refused"), 2u);
    EXPECT_EQ(CountContaining(lines, "valid until: Fri, 31 Jan 2020 00:00:00 GMT"), 1u);

    // The certificate file lived only while the context loaded it.
    for (const auto& entry : fs::recursive_directory_iterator(cache.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("cacerts.", 0), std::string::npos) << entry.path();
    EXPECT_TRUE(fs::is_directory(cache.Folder() + "Quorvel/updater"));

    // A second set-up in the same process changes nothing.
    const Poco::Quorvel::SSLContextInitializer again;
    EXPECT_EQ(Poco::Quorvel::SSLContextInitializer::GetClientContext().get(), context.get());
}

TEST(TlsSetup, WithoutAPrivateFolderThereIsNoContext)
{
    if (!Quorvel::UpdateManager::TrustsTestKeys())
        GTEST_SKIP() << "no carried authority, so no certificate file is needed";
    const TempDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.Write("not-a-folder", "x"));
    const LogCapture log("init debug\n");
    const Poco::Quorvel::SSLContextInitializer initializer;
    EXPECT_TRUE(Poco::Quorvel::SSLContextInitializer::GetClientContext().isNull());
    EXPECT_EQ(CountContaining(log.Lines(), "TLS client context not set up, HTTPS requests will fail"), 1u);
}

TEST(PrivateFolder, CreatesClosesOrRefuses)
{
    const TempDir home;
    std::string error;
    {
        // Relative XDG_CACHE_HOME is ignored: HOME/.cache is used.
        const ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
        const ScopedEnv homeEnv("HOME", home.Path());
        const std::string folder = Quorvel::UpdateManager::GetPrivateCacheFolder(error);
        EXPECT_EQ(folder, home.Folder() + ".cache/Quorvel/updater/") << error;
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    }
    const ScopedEnv xdg("XDG_CACHE_HOME", home.Path() + "/xdg");
    fs::create_directories(home.Folder() + "xdg/Quorvel/updater");
    fs::permissions(home.Folder() + "xdg/Quorvel/updater", fs::perms(0777));
    EXPECT_EQ(Quorvel::UpdateManager::GetPrivateCacheFolder(error), home.Folder() + "xdg/Quorvel/updater/") << error;
    EXPECT_EQ(fs::status(home.Folder() + "xdg/Quorvel/updater").permissions(), fs::perms::owner_all);

    // A link in the folder's place is refused, not followed.
    const TempDir elsewhere;
    fs::remove(home.Folder() + "xdg/Quorvel/updater");
    fs::create_directory_symlink(elsewhere.Path(), home.Folder() + "xdg/Quorvel/updater");
    EXPECT_EQ(Quorvel::UpdateManager::GetPrivateCacheFolder(error), "");
    EXPECT_NE(error.find("link"), std::string::npos) << error;

    const ScopedEnv noXdg("XDG_CACHE_HOME", std::nullopt);
    const ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(Quorvel::UpdateManager::GetPrivateCacheFolder(error), "");
}

TEST(TrustedKeys, TestKeyIsPinnedOnlyWhenTrusted)
{
    const std::string testKey = testsupport::ReadFile(kFixtures + "/test-package-key.pub.pem");
    const std::vector<std::string> keys = Quorvel::UpdateManager::GetPinnedPackageKeys();
    const bool pinned = std::find(keys.begin(), keys.end(), testKey) != keys.end();
    EXPECT_EQ(pinned, Quorvel::UpdateManager::TrustsTestKeys());
    EXPECT_EQ(Quorvel::UpdateManager::GetCarriedCertificateAuthorities().empty(),
              !Quorvel::UpdateManager::TrustsTestKeys());
}

} // namespace
