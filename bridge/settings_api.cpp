#include "server.h"

namespace qpb {

// Health and settings endpoints come with their own work.
void bridge::health(const Request& r, Response& w) { plainError(w, 501, "not implemented"); }
void bridge::configHandler(const Request& r, Response& w) { plainError(w, 501, "not implemented"); }
void bridge::updateCheck(const Request& r, Response& w) { plainError(w, 501, "not implemented"); }
void bridge::setDir(const std::string& path, const std::string& source) {}
void bridge::setCardTerminal(bool value) {}

}  // namespace qpb
