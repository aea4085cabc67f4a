// Waiting for a file that another process writes, to the point the test
// needs, never only to its first sign: a shell creates the file of
// `echo $$ > pid` before echo writes into it, so a test that reads on
// seeing the file reads nothing now and then on a busy machine. The waits
// block on inotify events of the file's directory with a deadline; they
// never poll with sleeps.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qtest {

// Waits until done(path) holds, checking it again whenever the directory
// holding path changes (a file made, written, closed or moved in), up to
// timeoutMs; done's last answer.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& done,
                 int timeoutMs);

// The file's first line, once it holds a complete one (ended by '\n'),
// without its line end; nullopt when none came within timeoutMs.
std::optional<std::string> WaitForLine(const std::string& path, int timeoutMs);

// The number on the file's first complete line (a pid a shell wrote), or
// -1 when no such line came within timeoutMs or it is no number.
long WaitForNumber(const std::string& path, int timeoutMs);

}  // namespace qtest
