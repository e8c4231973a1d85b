#include "platform/http_client.h"

namespace qpb::net {

// WinHTTP client: comes with the self-update work.
Result<GetResponse> httpGet(const GetRequest& req) {
  return Result<GetResponse>::fail("Get \"" + req.url + "\": HTTP client not available");
}

}  // namespace qpb::net
