#pragma once

#include <string>

// Where the running code lives, small path-text helpers and the special folders.
//
// "The module" is the file that contains the calling code: the plug-in's shared
// object, the engine library, or a program's executable (basictools is linked
// statically into each of them, so each has its own answer).
//
// Paths are UTF-8 byte texts with "/" as separator; folder texts end in "/" and
// are joined to relative names by concatenation. Nothing here writes to the
// logger: the few messages go to the standard error stream.
//
// Linux conventions:
// - The module path comes from dladdr of a function of this file; the host
//   executable's path from /proc/self/exe.
// - Shared libraries end in ".so" (kDyLibExtension); code that composes a
//   library file name uses MakeDyLibFileName / kDyLibExtension so it stays
//   portable.
// - The machine-wide program-data root is "/usr/share" (GetProgramDataRoot); the
//   environment variable TESSARO_DATA_ROOT, when it holds an absolute path,
//   replaces it. Every machine-wide folder derives from that one function, so
//   "<root>/Quorvel/<product>/" and "<root>/Quorvel/Shared/" follow it.
// - The user's folders follow the XDG conventions: home from $HOME; Desktop,
//   Downloads and Documents from $XDG_DESKTOP_DIR, $XDG_DOWNLOAD_DIR and
//   $XDG_DOCUMENTS_DIR when set, else from the user-dirs.dirs file below
//   $XDG_CONFIG_HOME (default ~/.config), else ~/Desktop/, ~/Downloads/ and
//   ~/Documents/; user application data lives below $XDG_DATA_HOME (default
//   ~/.local/share).

// File name extension of shared libraries on this platform.
inline constexpr const char* kDyLibExtension = ".so";

// "lib" + name + kDyLibExtension: the file name of a library given without its
// prefix and extension ("synth" gives "libsynth.so").
std::string MakeDyLibFileName(const std::string& libName);

// Absolute path of the module file that contains this code; empty when the
// dynamic loader cannot name it ("dladdr failed" is written to stderr).
std::string GetDyLibFullPath();

// Path of the process's main executable (/proc/self/exe), or empty after
// writing "GetHostFullPath failed\n" to stderr.
std::string GetHostFullPath();

// Replaces every "/./" by "/" in one left-to-right pass (a "/./" that a
// replacement forms stays). Applied to the module path.
std::string CollapseSlashDotSlash(std::string path);

// Trailing "/" and "\" dropped, then the text before the last "/"; empty when
// no "/" is left ("/a/b/c" gives "/a/b", "/a" and "a" give "").
std::string GetParentFolder(const std::string& path);

// The text after the last "/"; the whole path when it has none.
std::string GetFileName(const std::string& path);

// The path without the text from its last "." on, unless a "/" follows that
// "." ("x.tar.gz" gives "x.tar", "docs.old/file" stays).
std::string RemoveExtension(const std::string& path);

// The text from the last "." on, the dot included; empty when there is no "."
// or a "/" follows the last one.
std::string GetExtension(const std::string& path);

// The name without a leading "lib" ("libfoo" gives "foo").
std::string RemoveLibPrefix(const std::string& name);

// Machine-wide program-data root without trailing separator: "/usr/share", or
// the value of TESSARO_DATA_ROOT (trailing separators removed) when that is an
// absolute path other than "/".
std::string GetProgramDataRoot();

// The user's application-data folder: $XDG_DATA_HOME (when absolute) or
// $HOME/.local/share, ending in "/"; empty when neither HOME nor XDG_DATA_HOME
// is usable.
std::string GetUserDataFolder();

// Special folders by index; every text ends in "/" unless empty:
//   0 program-data root (GetProgramDataRoot() + "/")
//   1, 2 empty (none on this platform)
//   3 the user's desktop     4 the user's downloads    5 the user's home ("~/")
//   6 the file-system root   7 the user's documents
// A leading "~" is replaced by $HOME when HOME is set; otherwise it stays.
// Returns false and leaves `path` untouched for an index outside 0..7.
bool GetSpecialFolderPath(int index, std::string& path);

// The folder user-facing exports go to, ending in "/": the user's desktop (special folder 3) when it exists,
// otherwise the documents folder (7), otherwise the user data folder. Empty when none of them can be named.
std::string GetUserExportFolder();
