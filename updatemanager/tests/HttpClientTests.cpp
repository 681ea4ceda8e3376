#include "HttpClient.h"
#include "TestServer.h"
#include "TrustedKeys.h"
#include "tls/SSLContextInitializer.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

using Quorvel::TestServer::Options;
using Quorvel::TestServer::TestServer;
using Quorvel::UpdateManager::HttpClient;
using testsupport::LogCapture;
using testsupport::TempDir;

const std::string kFixtures = TESSARO_TEST_FIXTURES;

struct ClientFixture
{
    TempDir mRoot;
    std::string mContent;
    std::unique_ptr<TestServer> mServer;
    HttpClient mClient;

    explicit ClientFixture(bool tls = false)
    {
        for (int i = 0; i < 100000; ++i)
            mContent.push_back(static_cast<char>(i * 7 % 251));
        mRoot.Write("f.bin", mContent);
        mRoot.Write("good.json", R"({"resources": {"name": "Tessaro"}})");
        mRoot.Write("bad.json", R"({"resources": )");
        Options options{.mRoot = mRoot.Path()};
        if (tls)
        {
            options.mCertFile = kFixtures + "/server.pem";
            options.mKeyFile = kFixtures + "/server.key.pem";
        }
        mServer = std::make_unique<TestServer>(options);
    }

    std::string Url(const std::string& path) const { return mServer->GetBaseUrl() + path; }

    // Get, then the whole body as a reader pulls it.
    std::string Fetch(const std::string& url, int64_t start = 0)
    {
        mClient.mStartPosition = start;
        mClient.mPosition = 0;
        mClient.Get(url, {});
        std::ostringstream body;
        if (mClient.mResponseOk)
            while (mClient.HasBytesToRead())
                mClient.ReadChunk(body);
        return body.str();
    }
};

std::string RedirectChain(int hops, const std::string& target)
{
    return "/_hops/" + std::to_string(hops) + target;
}

TEST(HttpClient, ReadsWholeAndResumedBodies)
{
    ClientFixture f;
    EXPECT_TRUE(f.Fetch(f.Url("/f.bin")) == f.mContent);
    EXPECT_EQ(f.mClient.mResult, HttpClient::Complete);
    EXPECT_EQ(f.mClient.mContentLength, 100000);
    EXPECT_DOUBLE_EQ(f.mClient.mReadProgress, 1.0);
    EXPECT_EQ(f.mClient.mFileExtension, ".bin");

    EXPECT_TRUE(f.Fetch(f.Url("/f.bin"), 67232) == f.mContent.substr(67232));
    EXPECT_EQ(f.mClient.mResult, HttpClient::Complete);
    EXPECT_EQ(f.mClient.mContentLength, 100000 - 67232);
    EXPECT_EQ(f.mServer->GetRequests().back(), "GET /f.bin bytes=67232-");
}

// The target is encoded once more on its way out: ";" as %3B and "%" as %25, as the resources server expects.
TEST(HttpClient, RequestTargetIsEncodedOnceMore)
{
    ClientFixture f;
    f.Fetch(f.Url("/api/resources/soft/A;B/linux/latest?architecture=intel"));
    f.Fetch(f.Url("/x%20y"));
    f.Fetch(f.Url(""));
    const std::vector<std::string> requests = f.mServer->GetRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "GET /api/resources/soft/A%3BB/linux/latest?architecture=intel -");
    EXPECT_EQ(requests[1], "GET /x%2520y -");
    EXPECT_EQ(requests[2], "GET / -");
}

// How each kind of response ends, as the downloader and the resources request read it.
TEST(HttpClient, ResponseOutcomes)
{
    struct Row
    {
        const char* mName;
        std::function<void(TestServer&)> mArrange;
        std::string mPath;
        int64_t mStart;
        bool mResponseOk;
        int32_t mResult;
        int64_t mContentLength;
    };
    const std::vector<Row> rows = {
        {"416 with the total equal to the start is complete", nullptr, "/f.bin", 100000, true, HttpClient::Complete, 0},
        {"416 with another total fails", nullptr, "/f.bin", 100001, false, HttpClient::Failed, -1},
        {"404 fails", nullptr, "/missing.bin", 0, false, HttpClient::Failed, 0},
        {"a cut before the announced length is interrupted", [](TestServer& s) { s.CutAfter(40000); }, "/f.bin", 0,
         true, HttpClient::Interrupted, 100000},
        {"a cut of a resumed body is interrupted", [](TestServer& s) { s.CutAfter(10); }, "/f.bin", 50000, true,
         HttpClient::Interrupted, 50000},
        {"no Content-Length completes at the end of the stream", [](TestServer& s) { s.OmitLength(); }, "/f.bin", 0,
         true, HttpClient::Complete, -1},
        {"a redirect is followed", nullptr, RedirectChain(1, "/f.bin"), 0, true, HttpClient::Complete, 100000},
        {"five redirects are followed", nullptr, RedirectChain(5, "/f.bin"), 0, true, HttpClient::Complete, 100000},
        {"a sixth redirect fails", nullptr, RedirectChain(6, "/f.bin"), 0, false, HttpClient::Failed, -2},
    };
    for (const Row& row : rows)
    {
        ClientFixture f;
        if (row.mArrange)
            row.mArrange(*f.mServer);
        const std::string body = f.Fetch(f.Url(row.mPath), row.mStart);
        EXPECT_EQ(f.mClient.mResponseOk, row.mResponseOk) << row.mName;
        EXPECT_EQ(f.mClient.mResult, row.mResult) << row.mName;
        if (row.mContentLength != -2 && row.mContentLength != 0)
        {
            EXPECT_EQ(f.mClient.mContentLength, row.mContentLength) << row.mName;
        }
        if (row.mResult == HttpClient::Complete)
        {
            const std::string expected = f.mContent.substr(static_cast<size_t>(std::min<int64_t>(row.mStart, 100000)));
            EXPECT_TRUE(body == expected) << row.mName << ": " << body.size() << " bytes, expected " << expected.size();
        }
    }
}

TEST(HttpClient, RefusesPlainHttpBeyondThisMachineAndHttpsWithoutContext)
{
    const LogCapture log("web debug\n");
    HttpClient client;
    const std::vector<std::string> urls = {
        "http://example.invalid/package.zip",
        "http://user:hunter2@192.0.2.1/package.zip",
        // No scheme: taken as https, and this process has set up no TLS context.
        "127.0.0.1:1/package.zip",
    };
    for (const std::string& url : urls)
    {
        client.Get(url, {});
        EXPECT_FALSE(client.mResponseOk) << url;
        EXPECT_EQ(client.mResult, HttpClient::ConnectionFailed) << url;
    }
    EXPECT_NE(log.Text().find("no TLS context"), std::string::npos);
    EXPECT_EQ(log.Text().find("hunter2"), std::string::npos);
    EXPECT_FALSE(client.HasBytesToRead());
}

TEST(HttpClient, UrlsAreLoggedWithoutPasswordAndLoopbackIsRecognised)
{
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"https://user:secret@host/p?q=a@b", "https://user@host/p?q=a@b"},
        {"https://user@host/p", "https://user@host/p"},
        {"https://host/p:x@y", "https://host/p:x@y"},
        {"user:secret@host", "user@host"},
    };
    for (const auto& [url, logged] : urls)
        EXPECT_EQ(HttpClient::LoggableUrl(url), logged) << url;
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.3.2.1", "::1"})
        EXPECT_TRUE(HttpClient::IsLoopbackHost(host)) << host;
    for (const char* host : {"example.com", "10.0.0.1", "localhost.example.com", "128.0.0.1", ""})
        EXPECT_FALSE(HttpClient::IsLoopbackHost(host)) << host;
}

TEST(HttpClient, GetJsonParsesOrLogsWhy)
{
    ClientFixture f;
    const LogCapture log("web debug\n");
    boost::property_tree::ptree tree;
    ASSERT_TRUE(f.mClient.GetJson(f.Url("/good.json"), tree, {}));
    EXPECT_EQ(tree.get<std::string>("resources.name"), "Tessaro");
    EXPECT_FALSE(f.mClient.GetJson(f.Url("/bad.json"), tree, {}));
    EXPECT_NE(log.Text().find("Invalid json format Response: "), std::string::npos);
    EXPECT_FALSE(f.mClient.GetJson(f.Url("/missing.json"), tree, {}));
}

TEST(HttpClient, HttpsThroughTheTlsSetUpAndNeverBackToHttp)
{
    if (!Quorvel::UpdateManager::TrustsTestKeys())
        GTEST_SKIP() << "built without TESSARO_TRUST_TEST_KEYS";
    const TempDir cache;
    const testsupport::ScopedEnv xdg("XDG_CACHE_HOME", cache.Path());
    const Poco::Quorvel::SSLContextInitializer tls;
    ClientFixture secure(true);
    EXPECT_TRUE(secure.Fetch(secure.Url("/f.bin")) == secure.mContent);
    EXPECT_EQ(secure.mClient.mResult, HttpClient::Complete);

    const ClientFixture plain;
    secure.Fetch(secure.Url("/_redirect?to=" + plain.Url("/f.bin")));
    EXPECT_FALSE(secure.mClient.mResponseOk);
    EXPECT_EQ(secure.mClient.mResult, HttpClient::Failed);
    EXPECT_TRUE(plain.mServer->GetRequests().empty());
}

} // namespace
