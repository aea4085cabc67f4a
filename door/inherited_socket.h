// Checking the socket a BBS hands over by number (DOOR32.SYS line 2,
// BBSDEV.DRP line 3) before the door takes it as the caller's line. A
// number in a drop file is only a claim: the descriptor must be one the door
// inherited (open before the door opened anything of its own, so never its
// monitor socket, its signal pipe or its log), a stream socket, and
// connected to a peer (not a listening socket, not a datagram socket whose
// peer can vanish without a word).
#pragma once

#include <string>
#include <vector>

#include "support/result.h"

namespace tarnell {

// The descriptors open when the door started. Taken first thing in main,
// before anything of the door opens a descriptor.
class InheritedDescriptors {
 public:
  // The descriptors open now (from /proc/self/fd; without /proc, the first
  // 1024 numbers probed one by one).
  static InheritedDescriptors Take();
  // A given set, for tests.
  static InheritedDescriptors Of(std::vector<int> fds);
  bool Has(int fd) const;

 private:
  // Sorted. At most the process's descriptor limit, as the kernel keeps it.
  std::vector<int> fds_;
};

// Nothing when descriptor fd can be the caller's line, else why not. The
// reasons complete "The socket handle N ...": "is no open socket", "was
// opened by the door itself, not inherited", "is no stream socket", "is
// not connected (a listening socket?)".
Result<> CheckHandOver(int fd, const InheritedDescriptors& inherited);

}  // namespace tarnell
