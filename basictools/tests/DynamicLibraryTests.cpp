#include "basictools/DynamicLibrary.h"
#include "basictools/ModulePath.h"

#include "basictools/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <utility>

namespace
{

using AddFunction = int (*)(int, int);

const std::string kLibraryPath = TESSARO_TEST_LIB_PATH;

// Whether the test library is still mapped into the process.
bool TestLibraryIsLoaded()
{
    void* handle = dlopen(kLibraryPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

TEST(DynamicLibrary, OpensByAbsolutePathAndCallsAFunction)
{
    ASSERT_FALSE(TestLibraryIsLoaded());
    DynamicLibrary library;
    EXPECT_FALSE(library.IsOpen());
    ASSERT_TRUE(library.LoadLib(kLibraryPath)) << library.GetLastError();
    EXPECT_TRUE(library.IsOpen());
    EXPECT_FALSE(library.IsBundle());
    const AddFunction add = library.GetFunctionAs<AddFunction>("TessaroTestLibAdd");
    ASSERT_NE(add, nullptr) << library.GetLastError();
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_TRUE(TestLibraryIsLoaded());
}

TEST(DynamicLibrary, MissingFunctionKeepsTheLibraryOpen)
{
    DynamicLibrary library;
    ASSERT_TRUE(library.Open(kLibraryPath));
    EXPECT_EQ(library.GetFunction("NoSuchFunction"), nullptr);
    EXPECT_NE(library.GetLastError().find("NoSuchFunction"), std::string::npos) << library.GetLastError();
    EXPECT_TRUE(library.IsOpen());
    const AddFunction add = library.GetFunctionAs<AddFunction>("TessaroTestLibAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(1, 2), 3);
}

TEST(DynamicLibrary, MissingLibraryReportsTheLoaderText)
{
    testsupport::TempDir temp;
    const std::string missing = temp.Path() + "/libmissing.so";
    DynamicLibrary library;
    EXPECT_FALSE(library.LoadLib(missing));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_NE(library.GetLastError().find("libmissing.so"), std::string::npos) << library.GetLastError();
    // Nothing is open, so nothing is looked up in the rest of the process.
    EXPECT_EQ(library.GetFunction("malloc"), nullptr);
}

TEST(DynamicLibrary, CloseUnloadsAndKeepsTheLastError)
{
    DynamicLibrary library;
    ASSERT_TRUE(library.LoadLib(kLibraryPath));
    EXPECT_EQ(library.GetFunction("NoSuchFunction"), nullptr);
    const std::string error = library.GetLastError();
    library.Close();
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.GetHandle(), nullptr);
    EXPECT_EQ(library.GetLastError(), error);
    EXPECT_FALSE(TestLibraryIsLoaded());
    EXPECT_EQ(library.GetFunction("TessaroTestLibAdd"), nullptr);
    library.Close(); // a second close does nothing
    EXPECT_FALSE(library.IsOpen());
}

TEST(DynamicLibrary, DestructionAndReloadReleaseTheHandle)
{
    {
        DynamicLibrary library;
        ASSERT_TRUE(library.LoadLib(kLibraryPath));
    }
    EXPECT_FALSE(TestLibraryIsLoaded());

    DynamicLibrary library;
    ASSERT_TRUE(library.LoadLib(kLibraryPath));
    // Loading again into the same object gives up the earlier library.
    EXPECT_FALSE(library.LoadLib("/nonexistent/libother.so"));
    EXPECT_FALSE(TestLibraryIsLoaded());
}

TEST(DynamicLibrary, MoveTransfersAndAssignmentClosesTheOldHandle)
{
    DynamicLibrary first;
    ASSERT_TRUE(first.LoadLib(kLibraryPath));
    DynamicLibrary second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_NE(second.GetFunction("TessaroTestLibAdd"), nullptr);

    second = DynamicLibrary();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(TestLibraryIsLoaded());
}

TEST(DynamicLibrary, PathsRelativeToTheWorkingDirectoryAreRefused)
{
    const std::filesystem::path libraryPath(kLibraryPath);
    const std::string fileName = libraryPath.filename().string();
    testsupport::ScopedCwd cwd(libraryPath.parent_path().string());
    // Each of these would reach the library through the working directory.
    for (const std::string& path :
         {"./" + fileName, std::string("../tests/") + fileName, fileName.substr(3), std::string(""), std::string(".")})
    {
        DynamicLibrary library;
        EXPECT_FALSE(library.LoadLib(path)) << path;
        EXPECT_FALSE(library.IsOpen()) << path;
        EXPECT_FALSE(library.GetLastError().empty()) << path;
    }
    // A bare soname goes to the system loader, which does not search the
    // working directory.
    DynamicLibrary bare;
    EXPECT_FALSE(bare.LoadLib(fileName));
    EXPECT_FALSE(TestLibraryIsLoaded());
}

TEST(DynamicLibrary, SystemLibraryBySoname)
{
    DynamicLibrary library;
    ASSERT_TRUE(library.LoadLib("libm.so.6")) << library.GetLastError();
    using CosFunction = double (*)(double);
    const CosFunction cosine = library.GetFunctionAs<CosFunction>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(DynamicLibrary, BundleModeIsNotAvailable)
{
    DynamicLibrary library;
    EXPECT_FALSE(library.LoadLib(kLibraryPath, true));
    EXPECT_TRUE(library.IsBundle());
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.GetLastError().empty());
    EXPECT_EQ(library.GetFunction("TessaroTestLibAdd", true), nullptr);
}

} // namespace
