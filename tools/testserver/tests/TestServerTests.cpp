#include "TestServer.h"

#include "basictools/tests/TestSupport.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>

using Quorvel::TestServer::Options;
using Quorvel::TestServer::TestServer;

namespace
{

using testsupport::TempDir;

struct Reply
{
    int mStatus = 0;
    std::string mBody;
    std::string mContentRange;
    std::string mLocation;
    long long mContentLength = -1;
};

Reply Get(Poco::Net::HTTPClientSession& session, const std::string& uri, const std::string& range = "")
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!range.empty())
        request.set("Range", range);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    Reply reply;
    reply.mStatus = response.getStatus();
    reply.mContentRange = response.get("Content-Range", "");
    reply.mLocation = response.get("Location", "");
    if (response.hasContentLength())
        reply.mContentLength = response.getContentLength64();
    reply.mBody.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
    return reply;
}

struct ServerFixture
{
    TempDir mRoot;
    std::string mContent;
    std::unique_ptr<TestServer> mServer;

    ServerFixture()
    {
        for (int i = 0; i < 100000; ++i)
            mContent.push_back(static_cast<char>('a' + i % 26));
        mRoot.Write("files/package.zip", mContent);
        mServer = std::make_unique<TestServer>(Options{.mRoot = mRoot.Path()});
    }

    Reply Fetch(const std::string& uri, const std::string& range = "")
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", mServer->GetPort());
        session.setTimeout(Poco::Timespan(10, 0));
        return Get(session, uri, range);
    }
};

TEST(TestServer, ServesFilesAndByteRanges)
{
    ServerFixture f;
    const std::string size = std::to_string(f.mContent.size());
    struct Row
    {
        const char* mRange;
        int mStatus;
        std::string mBody;
        std::string mContentRange;
    };
    const std::vector<Row> rows = {
        {"", 200, f.mContent, ""},
        {"bytes=67232-", 206, f.mContent.substr(67232), "bytes 67232-99999/" + size},
        {"bytes=10-19", 206, f.mContent.substr(10, 10), "bytes 10-19/" + size},
        {"bytes=99999-", 206, f.mContent.substr(99999), "bytes 99999-99999/" + size},
        {"bytes=100000-", 416, "", "bytes */" + size},
        {"bytes=oops", 200, f.mContent, ""},
    };
    for (const Row& row : rows)
    {
        const Reply reply = f.Fetch("/files/package.zip", row.mRange);
        EXPECT_EQ(reply.mStatus, row.mStatus) << row.mRange;
        EXPECT_EQ(reply.mBody, row.mBody) << row.mRange;
        EXPECT_EQ(reply.mContentRange, row.mContentRange) << row.mRange;
    }
    EXPECT_EQ(f.Fetch("/files/missing.zip").mStatus, 404);
    EXPECT_EQ(f.Fetch("/files/../../etc/passwd").mStatus, 403);
    const std::vector<std::string> requests = f.mServer->GetRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /files/package.zip bytes=67232-");
}

TEST(TestServer, RedirectsWithABody)
{
    ServerFixture f;
    const Reply reply = f.Fetch("/_redirect?to=%2Ffiles%2Fpackage.zip");
    EXPECT_EQ(reply.mStatus, 302);
    EXPECT_EQ(reply.mLocation, "/files/package.zip");
    EXPECT_EQ(reply.mBody, "redirect");
    EXPECT_EQ(f.Fetch("/_hops/2/files/package.zip").mLocation, "/_hops/1/files/package.zip");
    EXPECT_EQ(f.Fetch("/_hops/1/files/package.zip").mLocation, "/files/package.zip");
    EXPECT_EQ(f.Fetch("/_hops/x/files/package.zip").mStatus, 400);
}

TEST(TestServer, CutsChangesAndOmitsOnRequest)
{
    ServerFixture f;
    // Cut: the announced length stays, the body ends early, and only for the next response.
    f.mServer->CutAfter(40000);
    Reply reply = f.Fetch("/files/package.zip");
    EXPECT_EQ(reply.mContentLength, 100000);
    EXPECT_EQ(reply.mBody, f.mContent.substr(0, 40000));
    EXPECT_EQ(f.Fetch("/files/package.zip").mBody, f.mContent);

    // The same switch through the control address, applied to a range.
    ASSERT_EQ(f.Fetch("/_control?cut=5").mBody, "ok");
    reply = f.Fetch("/files/package.zip", "bytes=100-");
    EXPECT_EQ(reply.mStatus, 206);
    EXPECT_EQ(reply.mBody, f.mContent.substr(100, 5));

    // A changed byte stays changed until reset.
    f.mServer->ChangeByte(1234);
    for (int i = 0; i < 2; ++i)
    {
        reply = f.Fetch("/files/package.zip");
        ASSERT_EQ(reply.mBody.size(), f.mContent.size());
        EXPECT_NE(reply.mBody[1234], f.mContent[1234]);
        EXPECT_EQ(reply.mBody.substr(1235), f.mContent.substr(1235));
    }
    f.mServer->Reset();
    EXPECT_EQ(f.Fetch("/files/package.zip").mBody, f.mContent);
    EXPECT_EQ(f.mServer->GetRequests().size(), 1u);

    f.mServer->OmitLength();
    reply = f.Fetch("/files/package.zip");
    EXPECT_EQ(reply.mContentLength, -1);
    EXPECT_EQ(reply.mBody, f.mContent);
}

TEST(TestServer, StallsUntilStoppedAndStopsPromptly)
{
    ServerFixture f;
    f.mServer->StallAfter(1000);
    Poco::Net::HTTPClientSession session("127.0.0.1", f.mServer->GetPort());
    session.setTimeout(Poco::Timespan(1, 0));
    EXPECT_THROW(Get(session, "/files/package.zip"), Poco::TimeoutException);
    const auto start = std::chrono::steady_clock::now();
    f.mServer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(TestServer, ServesHttpsWithTheTestCertificate)
{
    Poco::Net::initializeSSL();
    const std::string fixtures = TESSARO_TEST_FIXTURES;
    const TempDir root;
    root.Write("a.txt", "secure");
    TestServer server(
        Options{.mRoot = root.Path(), .mCertFile = fixtures + "/server.pem", .mKeyFile = fixtures + "/server.key.pem"});
    EXPECT_EQ(server.GetBaseUrl(), "https://127.0.0.1:" + std::to_string(server.GetPort()));

    const Poco::Net::Context::Ptr trusting = new Poco::Net::Context(
        Poco::Net::Context::TLS_CLIENT_USE, "", "", fixtures + "/test-ca.pem", Poco::Net::Context::VERIFY_STRICT);
    Poco::Net::HTTPSClientSession good("127.0.0.1", server.GetPort(), trusting);
    EXPECT_EQ(Get(good, "/a.txt").mBody, "secure");

    // Only the system's authorities: the test CA is unknown there.
    const Poco::Net::Context::Ptr system = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                                                  Poco::Net::Context::VERIFY_STRICT, 9, true);
    Poco::Net::HTTPSClientSession refused("127.0.0.1", server.GetPort(), system);
    EXPECT_THROW(Get(refused, "/a.txt"), Poco::Exception);
    Poco::Net::uninitializeSSL();
}

// Run by CTest once more, inside the tools_testserver fixture (TESSARO_REQUIRE_FIXTURE set): the background server
// answers on the port its fixture wrote.
TEST(TestServerFixture, BackgroundServerAnswers)
{
    // Only the run inside the fixture may read the port file: the discovered copy of this test can run while the
    // fixture's server is being stopped, with the file still in place.
    if (std::getenv("TESSARO_REQUIRE_FIXTURE") == nullptr)
        GTEST_SKIP() << "runs inside the tools_testserver fixture";
    const std::string portFile = std::string(TESSARO_FIXTURE_STATE) + ".port";
    if (!std::filesystem::exists(portFile))
        FAIL() << "no port file " << portFile;
    const int port = std::stoi(testsupport::ReadFile(portFile));
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(10, 0));
    EXPECT_EQ(Get(session, "/hello.txt").mBody, "hello from the fixture\n");
}

} // namespace
