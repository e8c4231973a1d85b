#include "probe.h"

#include "identity.h"
#include "json_in.h"
#include "platform/http_client.h"

namespace qpb {

std::string runningVersion(const std::string& addr) {
  for (const char* path : {"/version", "/health"}) {
    net::GetRequest req;
    req.url = "http://" + addr + path;
    req.timeout = std::chrono::milliseconds(700);
    req.maxBytes = 1 << 20;
    auto res = net::httpGet(req);
    if (res.err) return "";  // nothing answers: the second path is not tried
    std::string name, version, dir;
    auto value = decodeFirstValue(res.value.body, 1 << 20);
    bool decoded = !value.err;
    if (decoded) {
      JsonFields f(value.value);
      decoded = !f.checkObject("probe") && !f.text("name", name) && !f.text("version", version) && !f.text("dir", dir);
    }
    bool isBridge = decoded && res.value.status == 200 &&
                    (name == kName || (std::string(path) == "/health" && !version.empty() && !dir.empty()));
    if (isBridge) return version.empty() ? "?" : version;
  }
  return "";
}

}  // namespace qpb
