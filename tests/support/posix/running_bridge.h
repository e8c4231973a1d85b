#pragma once
// One running bridge on a free port whose data folder exists, for integration
// tests that talk HTTP to it.
#include <string>
#include <vector>

#include "bridge_process.h"

namespace qpb::testing {

struct RunningBridge {
  TempDir t;
  std::string data = t.mkdir("cash-register-data");
  int port = freePort();
  BridgeProcess p{t, {"--no-tray", "--no-autostart", "--port", std::to_string(port), "--dir", data}};

  RunningBridge();  // throws when the process does not answer
  HttpReply request(const std::string& method, const std::string& target, const Headers& h = {},
                    const std::string& body = "");
  HttpReply get(const std::string& target) { return request("GET", target); }
  HttpReply post(const std::string& body) { return request("POST", "/print", {}, body); }
  // POST /print of {"lines": lines} with "id" when one is given.
  HttpReply print(const std::vector<std::string>& lines, const std::string& id = "");
  // Still serving: the process runs and answers /version (a test failure otherwise).
  void expectAlive();
  std::string log() const { return p.logText(); }
  std::string path(const std::string& rel) const { return joinPath(data, rel); }
};

}  // namespace qpb::testing
