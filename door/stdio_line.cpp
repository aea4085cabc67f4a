#include "door/stdio_line.h"

#include <fcntl.h>

#include <cstdlib>

#include "serial/fd_port.h"
#include "serial/kit_status.h"

namespace tarnell {

std::unique_ptr<Port> StdioLineOpener::Open(const LineSettings& settings, int& status) {
  const char* device = std::getenv("TARNELL_LINE");
  if (device && *device) {
    auto port = FdPort::OpenDevice(device, settings, clock_, status);
    if (port) lineFd_ = port->InputFd();
    return port;
  }
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
    status = kKitPortOpenFailed;
    return nullptr;
  }
  auto port = std::make_unique<FdPort>(0, 1, clock_);
  if (!port->MakeRaw()) {
    status = kKitPortSetupFailed;
    return nullptr;
  }
  lineFd_ = 0;
  status = kKitOk;
  return port;
}

}  // namespace tarnell
