#include "basictools/Exception.h"
#include "basictools/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Quorvel::CException;
using Quorvel::PastLastOf;

TEST(CException, TextJoinsMessageFileAndLine)
{
    struct Case
    {
        std::string message;
        int line;
        std::string expected;
    };
    for (const Case& c :
         std::vector<Case>{{"x", 7, "x(unit.src:7)"}, {"", 7, "(unit.src:7)"}, {"bad", -3, "bad(unit.src:-3)"}})
        EXPECT_EQ(std::string(CException(c.message, "unit.src", c.line).what()), c.expected);
}

TEST(CException, ThrowMacroNamesThisFile)
{
    try
    {
        QUORVEL_THROW("boom");
        FAIL();
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("boom(ExceptionTests.cpp:", 0), 0u) << text;
    }
}

TEST(PastLastOf, Table)
{
    struct Case
    {
        const char* text;
        const char* set;
        size_t setLength;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"/a/b/c.cpp", "/", 1, "c.cpp"},
                                           {"c.cpp", "/", 1, "c.cpp"},
                                           {"/a/b/", "/", 1, ""},
                                           {"ns1::ns2::Func", ":", 1, "Func"},
                                           {"a/b:c", "/:", 2, "c"},
                                           {"/a/b", "/", 0, "/a/b"}})
        EXPECT_STREQ(PastLastOf(c.text, c.set, c.setLength), c.expected) << c.text;
}

namespace
{
std::atomic<int> gConstructed{0};
std::atomic<int> gDestroyed{0};

struct Counted : CSingleton<Counted>
{
    Counted() { ++gConstructed; }
    virtual ~Counted() { ++gDestroyed; }
};

struct RefCounted : CRefCountedSingleton<RefCounted>
{
    RefCounted() { ++gConstructed; }
    virtual ~RefCounted() { ++gDestroyed; }
};
} // namespace

TEST(CSingleton, ConcurrentFirstUseConstructsOnce)
{
    gConstructed = 0;
    std::vector<std::thread> threads;
    std::atomic<Counted*> seen[8];
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = Counted::GetInstance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(gConstructed.load(), 1);
    for (auto& s : seen)
        EXPECT_EQ(s.load(), seen[0].load());
    Counted::Destroy();
}

TEST(CSingleton, DestroyThenRecreate)
{
    gConstructed = 0;
    gDestroyed = 0;
    Counted::Destroy(); // nothing to destroy
    EXPECT_EQ(gDestroyed.load(), 0);
    Counted::GetInstance();
    Counted::Destroy();
    EXPECT_EQ(gDestroyed.load(), 1);
    Counted::GetInstance();
    EXPECT_EQ(gConstructed.load(), 2);
    Counted::Destroy();
}

TEST(CRefCountedSingleton, LivesAsLongAsAReference)
{
    gConstructed = 0;
    gDestroyed = 0;
    {
        RefCounted::Ref a;
        {
            RefCounted::Ref b;
            EXPECT_EQ(gConstructed.load(), 1);
        }
        EXPECT_EQ(gDestroyed.load(), 0);
    }
    EXPECT_EQ(gDestroyed.load(), 1);
    RefCounted::Ref c;
    EXPECT_EQ(gConstructed.load(), 2);
}
