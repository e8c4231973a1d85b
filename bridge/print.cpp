#include "server.h"

namespace qpb {

// Receipt submission comes with the receipt work.
void bridge::print(const Request& r, Response& w) { plainError(w, 501, "not implemented"); }

}  // namespace qpb
