#pragma once

// Helpers of the module-path, dynamic-library and resource tests: environment
// variables and the working directory changed for one scope, temporary folder
// trees.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace pathtest
{

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mOld)
            ::setenv(mName.c_str(), mOld->c_str(), 1);
        else
            ::unsetenv(mName.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string mName;
    std::optional<std::string> mOld;
};

// Changes the working directory for one scope.
class ScopedCwd
{
public:
    explicit ScopedCwd(const std::string& folder) : mOld(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd()
    {
        std::error_code ignored;
        std::filesystem::current_path(mOld, ignored);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path mOld;
};

// A fresh temporary folder (without trailing slash), removed with the object.
// The '.' in its name keeps dots before the last slash from passing for an
// extension.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaro_paths.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            mPath = std::filesystem::canonical(pattern).string();
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Creates the parent folders and a small file at `path`.
inline void Touch(const std::string& path, const std::string& content = "x")
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

} // namespace pathtest
