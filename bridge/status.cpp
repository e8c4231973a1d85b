#include "server.h"

namespace qpb {

// Receipt status comes with the receipt work.
void bridge::status(const Request& r, Response& w) { plainError(w, 501, "not implemented"); }

}  // namespace qpb
