// quillan-fetch: the program behind `quillan fetch [--quiet] [DOOR_DIR]`,
// which `quillan` starts in its own place with the door directory already
// found. Reads QUILLAN_FEED_TIMEOUT (seconds a feed may take, 30 unless
// set; tests set less).
#include <curl/curl.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fetch/fetch_run.h"
#include "support/signals.h"

namespace {

constexpr double kMaxTimeoutSeconds = 3600;

int Usage(const std::string& why) {
  std::fprintf(stderr, "quillan fetch: %s\nTry 'quillan --help' for more information.\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quillan::FetchOptions options;
  bool dirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quiet") {
      options.quiet = true;
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option '" + a + "'");
    } else if (dirGiven) {
      return Usage("fetch takes one door directory, not also '" + a + "'");
    } else {
      options.doorDir = a;
      dirGiven = true;
    }
  }
  options.limits.userAgent = quillan::FetchUserAgent();
  if (const char* t = std::getenv("QUILLAN_FEED_TIMEOUT"); t && *t) {
    char* end = nullptr;
    double seconds = std::strtod(t, &end);
    if (*end != '\0' || !(seconds > 0) || seconds > kMaxTimeoutSeconds)
      return Usage("QUILLAN_FEED_TIMEOUT is seconds, more than 0 and at most 3600, not '" +
                   std::string(t) + "'");
    options.limits.timeoutMs = static_cast<int64_t>(seconds * 1000);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  xmlInitParser();
  tarnell::InstallDoorSignals();
  options.wakeFd = tarnell::SignalWakeFd();
  int code = quillan::RunFetch(options, stdout, stderr);
  xmlCleanupParser();
  curl_global_cleanup();
  return code;
}
