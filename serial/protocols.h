// The kit's protocols in one table: what the caller's key chooses, the
// names each place shows, and how the sender is set up. The protocol menu,
// the sysop's transfer window, the senders' factory and tarnell-send all
// read this table; nothing else numbers or names the protocols.
//
// A row is one kind of transfer as an engine reports it (ProtocolType()).
// XMODEM and XMODEM-CRC share a sender: the receiver's first request picks
// the check, and the engine reports the kind it is really sending. The G
// modes stream without answers and are offered only on error-correcting
// connections.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnell {

// ProtocolType() values, in the table's order.
enum class ProtocolKind : int {
  kXmodem,
  kXmodemCrc,
  kXmodem1K,
  kXmodem1KG,
  kYmodem,
  kYmodemG,
  kZmodem,
};

// CheckType() values.
enum class CheckKind : int {
  kNone,
  kSum,
  kSum2,
  kCrc16,
  kCrc32,
  kCrcKermit,
};

// What every sender sends to cancel: eight CANs (any receiver stops at
// two to five), then backspaces to wipe them from a terminal that shows
// them.
constexpr std::string_view kCancelSequence = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// Which sender runs a protocol.
enum class SenderFamily { kXmodem, kYmodem, kZmodem };

struct ProtocolInfo {
  ProtocolKind kind;
  char key;                // the caller's key in the protocol menu
  int menuSlot;            // its place in the menu, 0 first
  const char* menuName;    // beside the key in the menu
  const char* callerName;  // "Get ready to receive ... via " this
  const char* windowName;  // the protocol line of the sysop's window
  const char* option;      // tarnell-send's option, or nullptr
  SenderFamily family;
  bool oneK;   // 1K blocks (the G modes always)
  bool gMode;  // streaming, error-correcting connections only
  bool batch;  // one session for the whole queue, names sent
};

// Every protocol, in ProtocolKind order.
std::span<const ProtocolInfo> Protocols();
// The row of a kind (every kind has one).
const ProtocolInfo& ProtocolOf(ProtocolKind kind);
// The protocol a menu key chooses, or nullptr (a G mode without error
// correction chooses nothing).
const ProtocolInfo* ProtocolForKey(uint8_t key, bool errorCorrecting);
// The protocol tarnell-send's option names, or nullptr.
const ProtocolInfo* ProtocolForOption(const char* option);
// The check's name for the window ("" for an unknown one).
const char* CheckName(CheckKind check);

// Where the sysop may set a ZMODEM window, in bytes (see ZmodemSetWindow).
constexpr const char* kZmodemWindowVariable = "TARNELL_ZMODEM_WINDOW";
// The variable's value: a whole number of bytes, or of kilobytes with K
// after it; empty or 0 for no window; -1 for any other text.
int64_t ZmodemWindowFromText(const char* text);
// The same for the variable as this process has it.
int64_t ZmodemWindowFromEnvironment();

}  // namespace tarnell
