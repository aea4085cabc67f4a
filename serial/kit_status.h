// kitStatus codes of the serial kit and their texts (ErrorText). kOk is
// success. The numbers are the ones the sysop sees ("Async Status Error= N")
// and, for kFileNotFound and kNoMemory, the DOS error numbers of old.
#pragma once

#include <string>

namespace tarnell {

enum class KitCode : int {
  kOk = 0,
  // Port.
  kPortOpenFailed = 2901,   // the line could not be opened
  kPortSetupFailed = 2902,  // the line's settings could not be made
  kLineGone = 2903,         // carrier lost / hang-up
  // Engines and transfers.
  kNoMemory = 8,
  kFileNotFound = 2,
  kFileReadError = 2910,
  kTimeout = 2920,        // the receiver did not answer in time
  kTooManyErrors = 2921,  // retries used up
  kCancelledByReceiver = 2922,
  kUserAbort = 2923,          // the abort hook cancelled the transfer
  kProtocolError = 2924,      // the receiver said something we cannot follow
  kFileSkipped = 2925,        // the receiver skipped the file
  kReceiverFileError = 2926,  // ZFERR: the receiver could not write the file
  // Progress messages, shown in the status window while all goes well.
  kWaitingForReceiver = 2930,
  kSending = 2931,
  kBlockRetry = 2932,
  kEndOfFile = 2933,
};

// The code's number, for the sysop's "Async Status Error= N" line.
constexpr int KitNumber(KitCode code) {
  return static_cast<int>(code);
}

// What a failed open of a file to send (its errno) means for the transfer:
// a missing file or path is "File not found", anything else a read error.
KitCode KitCodeFromOpenErrno(int err);

// The text for the code's number % 10000; kOk gives "Ok".
std::string ErrorText(KitCode code);

}  // namespace tarnell
