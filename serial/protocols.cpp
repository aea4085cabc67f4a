/*
 * Holds the protocol table and answers lookups in it by kind, menu key or option text; it also
 * names block checks and parses the ZMODEM window setting. The table is constant, so returned
 * pointers and references stay valid for the whole run.
 */
#include "serial/protocols.h"

#include <cstdlib>
#include <cstring>

#include "serial/kit_status.h"

namespace tarnell {
namespace {

using K = ProtocolKind;
using F = SenderFamily;

// Each place keeps the names it has always shown: the menu "Xmodem/CRC", the
// caller's "via Xmodem CRC", the window's "XmodemCRC".
constexpr ProtocolInfo kProtocols[] = {
    {K::kXmodem, 'X', 0, "Xmodem", "Xmodem", "Xmodem", "--xmodem", F::kXmodem, false, false, false},
    {K::kXmodemCrc, 'C', 1, "Xmodem/CRC", "Xmodem CRC", "XmodemCRC", nullptr, F::kXmodem, false,
     false, false},
    {K::kXmodem1K, 'O', 2, "Xmodem1K", "Xmodem1K", "Xmodem1K", "--xmodem-1k", F::kXmodem, true,
     false, false},
    {K::kXmodem1KG, 'F', 5, "Xmodem1K/G", "Xmodem1K/G", "Xmodem1KG", "--xmodem-1k-g", F::kXmodem,
     true, true, false},
    {K::kYmodem, 'Y', 3, "Ymodem", "Ymodem", "Ymodem", "--ymodem", F::kYmodem, true, false, true},
    {K::kYmodemG, 'G', 6, "Ymodem/G", "Ymodem/G", "YmodemG", "--ymodem-g", F::kYmodem, true, true,
     true},
    {K::kZmodem, 'Z', 4, "Zmodem", "Zmodem", "Zmodem", "--zmodem", F::kZmodem, false, false, true},
};

// Indexed by CheckKind, so the order must match that enum.
constexpr const char* kCheckNames[] = {"",        "Checksum ", "Checksum2",
                                       "(CRC16)", "(CRC32)",   "CrcKermit"};

}  // namespace

std::span<const ProtocolInfo> Protocols() {
  return kProtocols;
}

const ProtocolInfo& ProtocolOf(ProtocolKind kind) {
  // The kind is the row index, unchecked: a row out of enum order would return the wrong protocol.
  return kProtocols[static_cast<size_t>(kind)];
}

const ProtocolInfo* ProtocolForKey(uint8_t key, bool errorCorrecting) {
  // Keys match exactly, so 'x' finds nothing.
  for (const ProtocolInfo& p : kProtocols)
    if (p.key == key) return !p.gMode || errorCorrecting ? &p : nullptr;
  return nullptr;
}

const ProtocolInfo* ProtocolForOption(const char* option) {
  // XMODEM-CRC has a null option, which strcmp must not be given.
  for (const ProtocolInfo& p : kProtocols)
    if (p.option && std::strcmp(p.option, option) == 0) return &p;
  return nullptr;
}

const char* CheckName(CheckKind check) {
  // A negative value wraps to a huge index and fails the bound below.
  auto i = static_cast<size_t>(check);
  return i < std::size(kCheckNames) ? kCheckNames[i] : "";
}

int64_t ZmodemWindowFromText(const char* text) {
  if (!text || !*text) return 0;
  int64_t n = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Checked at each digit, so n cannot overflow however long the text, and the later K factor
    // reaches 2^40 at most.
    if (n > (int64_t{1} << 30)) return -1;  // far beyond any file's worth
  }
  if (p == text) return -1;
  if (*p == 'K' || *p == 'k') {
    n *= 1024;
    ++p;
  }
  // "64K" gives 65536; "64KB" leaves the B unread and gives -1.
  return *p == '\0' ? n : -1;
}

int64_t ZmodemWindowFromEnvironment() {
  return ZmodemWindowFromText(std::getenv(kZmodemWindowVariable));
}

}  // namespace tarnell
