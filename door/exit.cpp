#include "door/exit.h"

namespace tarnell {

void ExitChain::Run() {
  while (!handlers_.empty()) {
    auto handler = std::move(handlers_.back());
    handlers_.pop_back();
    try {
      handler();
    } catch (...) {
      // The rest of the chain must still run: the terminals are put back there.
    }
  }
}

}  // namespace tarnell
