// The few file operations the door needs. Paths use "/" where DOS used "\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/file_ops.h"

namespace tarnell {

// True when the name is not empty and the file opens for reading.
bool FileExists(std::string_view name);
// Deletes the file; errors are ignored.
void EraseFile(std::string_view name);
// 0 on success; the DOS error number of opening the source or creating the
// target; 7 when a block was written short (the target is then deleted).
// A failing read or close ends the door with the DOS error number.
uint16_t CopyFile(std::string_view source, std::string_view target, FileOps& ops = RealFileOps());
// Without control characters, " * + , \ ; < = > ? [ ] |, 127 and 128-255;
// cut to 79. "/" stays: it is the directory separator here.
std::string CleanFileName(std::string_view text);
// Makes the path current, creating it and missing parents when create is set.
// Errors are not reported.
void EnterDirectory(std::string_view path, bool create);
// The path of `name` inside `dir` ("" or ending in "/"): the exact name when
// it exists there, otherwise the first entry whose name matches without
// regard to case, otherwise dir + name unchanged.
std::string FindFile(std::string_view dir, std::string_view name);
// The name and extension of a path, without directories.
std::string FileNameOf(std::string_view path);
// The current directory, ending in "/".
std::string CurrentDirectory();

}  // namespace tarnell
