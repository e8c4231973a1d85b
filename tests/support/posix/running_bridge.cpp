#include "running_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qpb::testing {

RunningBridge::RunningBridge() {
  if (!p.waitReady(port)) throw std::runtime_error("bridge did not start: " + p.stderrText());
}

HttpReply RunningBridge::request(const std::string& method, const std::string& target, const Headers& h,
                                 const std::string& body) {
  return httpRequest(port, method, target, h, body);
}

HttpReply RunningBridge::print(const std::vector<std::string>& lines, const std::string& id) {
  nlohmann::json body{{"lines", lines}};
  if (!id.empty()) body["id"] = id;
  return post(body.dump());
}

void RunningBridge::expectAlive() {
  ASSERT_TRUE(p.running()) << p.stderrText();
  EXPECT_EQ(request("GET", "/version").status, 200);
}

}  // namespace qpb::testing
