#include "TestServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/URI.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Quorvel::TestServer
{

namespace
{

// A misbehaviour and how many more responses it applies to (0: every one).
struct Switch
{
    bool mOn = false;
    uint64_t mValue = 0;
    int mRemaining = 0;

    void Set(uint64_t value, int count)
    {
        mOn = true;
        mValue = value;
        mRemaining = count;
    }
    // Whether it applies to this response; a counted switch wears off.
    bool Take(uint64_t& value)
    {
        if (!mOn)
            return false;
        value = mValue;
        if (mRemaining > 0 && --mRemaining == 0)
            mOn = false;
        return true;
    }
};

} // namespace

struct TestServer::State
{
    std::filesystem::path mRoot;
    mutable std::mutex mMutex;
    std::condition_variable mStopped;
    bool mStopping = false;
    Switch mCut, mStall, mFlip, mNoLength;
    std::vector<std::string> mRequests;
};

namespace
{

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;
using State = TestServer::State;

void SendText(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& text)
{
    response.setStatus(status);
    response.setContentType("text/plain");
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.send() << text;
}

// "bytes=A-" or "bytes=A-B"; anything else is no range (the whole file).
bool ParseRange(const std::string& header, uint64_t& first, uint64_t& last, bool& hasLast)
{
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string spec = header.substr(prefix.size());
    const size_t dash = spec.find('-');
    if (dash == 0 || dash == std::string::npos || spec.find(',') != std::string::npos)
        return false;
    try
    {
        first = std::stoull(spec.substr(0, dash));
        hasLast = dash + 1 < spec.size();
        if (hasLast)
            last = std::stoull(spec.substr(dash + 1));
    }
    catch (const std::exception&)
    {
        return false;
    }
    return !hasLast || last >= first;
}

class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(std::shared_ptr<State> state) : mState(std::move(state)) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override
    {
        const Poco::URI uri(request.getURI());
        const std::string& path = uri.getPath();
        if (path == "/_control")
            return Control(uri, response);
        if (path == "/_requests")
        {
            std::string lines;
            {
                const std::lock_guard lock(mState->mMutex);
                for (const std::string& line : mState->mRequests)
                    lines += line + "\n";
            }
            return SendText(response, HTTPResponse::HTTP_OK, lines);
        }
        if (path == "/_redirect")
        {
            for (const auto& [name, value] : uri.getQueryParameters())
                if (name == "to")
                {
                    response.set("Location", value);
                    return SendText(response, HTTPResponse::HTTP_FOUND, "redirect");
                }
            return SendText(response, HTTPResponse::HTTP_BAD_REQUEST, "no target");
        }
        if (path.rfind("/_hops/", 0) == 0)
            return Hop(path, response);
        ServeFile(request, path, response);
    }

private:
    // "/_hops/<n>/<rest>": 302 to "/_hops/<n-1>/<rest>", and from n 1 to "/<rest>": a chain of n redirects
    // without any escaped character.
    void Hop(const std::string& path, HTTPServerResponse& response)
    {
        const size_t slash = path.find('/', 7);
        int hops = 0;
        try
        {
            hops = slash == std::string::npos ? 0 : std::stoi(path.substr(7, slash - 7));
        }
        catch (const std::exception&)
        {
        }
        if (hops < 1)
            return SendText(response, HTTPResponse::HTTP_BAD_REQUEST, "bad hop count");
        const std::string rest = path.substr(slash);
        response.set("Location", hops == 1 ? rest : "/_hops/" + std::to_string(hops - 1) + rest);
        SendText(response, HTTPResponse::HTTP_FOUND, "redirect");
    }

    void Control(const Poco::URI& uri, HTTPServerResponse& response)
    {
        int count = -1;
        std::vector<std::pair<std::string, uint64_t>> switches;
        try
        {
            for (const auto& [name, value] : uri.getQueryParameters())
            {
                if (name == "count")
                    count = std::stoi(value);
                else
                    switches.emplace_back(name, value.empty() ? 0 : std::stoull(value));
            }
        }
        catch (const std::exception&)
        {
            return SendText(response, HTTPResponse::HTTP_BAD_REQUEST, "bad number");
        }
        const std::lock_guard lock(mState->mMutex);
        for (const auto& [name, number] : switches)
        {
            if (name == "cut")
                mState->mCut.Set(number, count < 0 ? 1 : count);
            else if (name == "stall")
                mState->mStall.Set(number, count < 0 ? 1 : count);
            else if (name == "flip")
                mState->mFlip.Set(number, count < 0 ? 0 : count);
            else if (name == "nolength")
                mState->mNoLength.Set(number, count < 0 ? 1 : count);
            else if (name == "reset")
            {
                mState->mCut = mState->mStall = mState->mFlip = mState->mNoLength = Switch{};
                mState->mRequests.clear();
            }
        }
        SendText(response, HTTPResponse::HTTP_OK, "ok");
    }

    void ServeFile(HTTPServerRequest& request, const std::string& path, HTTPServerResponse& response)
    {
        const std::string range = request.get("Range", "");
        uint64_t cut = 0, stall = 0, flip = 0, noLength = 0;
        bool doCut = false, doStall = false, doFlip = false, doNoLength = false;
        {
            const std::lock_guard lock(mState->mMutex);
            mState->mRequests.push_back(request.getMethod() + " " + request.getURI() + " " +
                                        (range.empty() ? "-" : range));
        }
        // Only names below the root: no "..", no hidden control paths.
        std::filesystem::path file = mState->mRoot;
        std::istringstream parts(path);
        std::string part;
        while (std::getline(parts, part, '/'))
        {
            if (part == "..")
                return SendText(response, HTTPResponse::HTTP_FORBIDDEN, "forbidden");
            if (!part.empty() && part != ".")
                file /= part;
        }
        std::ifstream input(file, std::ios::binary);
        if (!std::filesystem::is_regular_file(file) || !input)
            return SendText(response, HTTPResponse::HTTP_NOT_FOUND, "not found: " + path);
        std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        {
            const std::lock_guard lock(mState->mMutex);
            doCut = mState->mCut.Take(cut);
            doStall = mState->mStall.Take(stall);
            doFlip = mState->mFlip.Take(flip);
            doNoLength = mState->mNoLength.Take(noLength);
        }
        if (doFlip && flip < content.size())
            content[flip] = static_cast<char>(content[flip] ^ 0x01);

        const uint64_t size = content.size();
        uint64_t first = 0, last = 0;
        bool hasLast = false;
        std::string body = content;
        if (ParseRange(range, first, last, hasLast))
        {
            if (first >= size)
            {
                response.set("Content-Range", "bytes */" + std::to_string(size));
                return SendText(response, HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE, "");
            }
            if (!hasLast || last >= size)
                last = size - 1;
            body = content.substr(first, last - first + 1);
            response.setStatus(HTTPResponse::HTTP_PARTIAL_CONTENT);
            response.set("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        }
        else
            response.setStatus(HTTPResponse::HTTP_OK);
        response.setContentType("application/octet-stream");
        if (doNoLength)
        {
            response.setKeepAlive(false);
            response.setChunkedTransferEncoding(false);
        }
        else
            response.setContentLength64(static_cast<Poco::UInt64>(body.size()));
        if (doCut || doStall)
        {
            // The client must see the connection end before the announced length.
            response.setKeepAlive(false);
            body.resize(static_cast<size_t>(std::min<uint64_t>(body.size(), doCut ? cut : stall)));
        }
        std::ostream& out = response.send();
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.flush();
        if (doStall)
        {
            std::unique_lock lock(mState->mMutex);
            mState->mStopped.wait_for(lock, std::chrono::seconds(120), [this] { return mState->mStopping; });
        }
    }

    std::shared_ptr<State> mState;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit Factory(std::shared_ptr<State> state) : mState(std::move(state)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override
    {
        return new Handler(mState);
    }

private:
    std::shared_ptr<State> mState;
};

} // namespace

struct TestServer::Impl
{
    bool mTls = false;
    std::unique_ptr<Poco::Net::HTTPServer> mServer;
};

TestServer::TestServer(const Options& options) : mState(std::make_shared<State>()), mImpl(std::make_unique<Impl>())
{
    mState->mRoot = std::filesystem::canonical(options.mRoot);
    const Poco::Net::SocketAddress address("127.0.0.1", options.mPort);
    Poco::Net::ServerSocket socket;
    if (!options.mCertFile.empty() || !options.mKeyFile.empty())
    {
        const Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.mKeyFile, options.mCertFile, "",
                                   Poco::Net::Context::VERIFY_NONE);
        socket = Poco::Net::SecureServerSocket(address, 64, context);
        mImpl->mTls = true;
    }
    else
        socket = Poco::Net::ServerSocket(address, 64);
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(16);
    params->setKeepAlive(true);
    mImpl->mServer = std::make_unique<Poco::Net::HTTPServer>(new Factory(mState), socket, params);
    mImpl->mServer->start();
}

TestServer::~TestServer()
{
    {
        const std::lock_guard lock(mState->mMutex);
        mState->mStopping = true;
    }
    mState->mStopped.notify_all();
    mImpl->mServer->stopAll(true);
}

uint16_t TestServer::GetPort() const
{
    return mImpl->mServer->port();
}

std::string TestServer::GetBaseUrl() const
{
    return (mImpl->mTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(GetPort());
}

void TestServer::CutAfter(uint64_t bytes, int count)
{
    const std::lock_guard lock(mState->mMutex);
    mState->mCut.Set(bytes, count);
}

void TestServer::StallAfter(uint64_t bytes, int count)
{
    const std::lock_guard lock(mState->mMutex);
    mState->mStall.Set(bytes, count);
}

void TestServer::ChangeByte(uint64_t offset, int count)
{
    const std::lock_guard lock(mState->mMutex);
    mState->mFlip.Set(offset, count);
}

void TestServer::OmitLength(int count)
{
    const std::lock_guard lock(mState->mMutex);
    mState->mNoLength.Set(1, count);
}

void TestServer::Reset()
{
    const std::lock_guard lock(mState->mMutex);
    mState->mCut = mState->mStall = mState->mFlip = mState->mNoLength = Switch{};
    mState->mRequests.clear();
}

std::vector<std::string> TestServer::GetRequests() const
{
    const std::lock_guard lock(mState->mMutex);
    return mState->mRequests;
}

} // namespace Quorvel::TestServer
