// A door of fakes with its monitor server on a real socket, and a monitor's
// end of that socket: the monitors are served by the door's real wait (a
// PollWaiter over the server) at every wait of the fake one.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "door/fake_platform.h"
#include "door/monitor_server.h"
#include "door/poll_waiter.h"
#include "tests/common/temp_dir.h"

namespace tarnell {

// One monitor's end of the node's socket.
struct MonitorClient {
  int fd = -1;
  explicit MonitorClient(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~MonitorClient() { close(fd); }
  MonitorClient(const MonitorClient&) = delete;
  MonitorClient& operator=(const MonitorClient&) = delete;
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Everything the door has sent since the last call, as frames.
  std::vector<MonitorFrame> Frames() const {
    FrameReader reader;
    char buf[65536];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reader.Append(std::string_view(buf, static_cast<size_t>(n)));
    }
    std::vector<MonitorFrame> frames;
    while (auto frame = reader.Next()) frames.push_back(*frame);
    return frames;
  }
};

// A door with a monitor server: the sysop's keys are the fake keyboard's and
// then the monitors'.
struct MonitoredDoor {
  qtest::TempDir run;
  FakeDoor f;
  MonitorServer server{f.clock, f.screen};
  PollWaiter monitorWait{nullptr, f.screen, &server};
  SysopKeyboard keys{f.keyboard, server};

  MonitoredDoor() {
    EXPECT_TRUE(server.Open(run.Path("quillan"), "node1.sock"));
    f.waiter.ServeAlso(&monitorWait);
    f.door.platform.monitor = &server;
    f.door.platform.keyboard = &keys;
  }
};

// A monitor's extended key.
inline std::string MonitorKey(uint8_t scan) {
  return EncodeFrame(MonitorMsg::kKeys, std::string{'\0', static_cast<char>(scan)});
}

}  // namespace tarnell
