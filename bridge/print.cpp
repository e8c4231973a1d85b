// POST /print: checks a receipt from the POS page and writes it into the data
// folder for the fiscal driver.
#include <mutex>

#include "json_in.h"
#include "platform/fs.h"
#include "receipt.h"
#include "server.h"

namespace qpb {

namespace {

constexpr size_t kPrintBodyLimit = 262144;

struct printRequest {
  std::vector<std::string> Lines;  // "lines"
  std::string ID;                  // "id"
};

Err decodePrintRequest(const std::string& body, printRequest& out) {
  auto value = decodeFirstValue(body, kPrintBodyLimit);
  if (value.err) return value.err;
  JsonFields fields(value.value);
  if (Err e = fields.checkObject("printRequest")) return e;
  if (Err e = fields.text("id", out.ID)) return e;
  return fields.textList("lines", out.Lines);
}

JsonReply failure(const std::string& message) { return JsonReply().set("ok", false).set("error", message); }

}  // namespace

void bridge::print(const Request& r, Response& w) {
  if (r.method != "POST") {
    plainError(w, 405, "POST only");
    return;
  }
  printRequest req;
  if (decodePrintRequest(r.body, req)) {
    writeJSON(w, failure("body must be {\"lines\":[...]}"));
    return;
  }
  if (Err e = validateLines(req.Lines)) {
    log.Printf("print rejected: %v", *e);
    writeJSON(w, failure(*e));
    return;
  }
  std::string d = dir();
  if (!fs::isDir(d)) {
    log.Printf("print refused: folder missing (%q)", d);
    writeJSON(w, failure("folderul cash-register-data nu există: " + d).set("code", "no_dir"));
    return;
  }
  if (!req.ID.empty() && !isReceiptID(req.ID)) {
    writeJSON(w, failure("id must be 7 digits (1000000–8999999)"));
    return;
  }

  // The duplicate check and the write of one id must not interleave with those
  // of another request: two writers of the same <id>.tmp could otherwise rename
  // a file that the other is still filling, and both could pass the check.
  // The swap of the executable holds the same lock.
  if (!prints.enter()) {
    log.Printf("print refused: update in progress");
    writeJSON(w, failure("programul se actualizează, bonul nu a fost scris; trimite-l din nou").set("code", "updating"));
    return;
  }
  Result<WrittenReceipt> written;
  {
    struct Leave {
      printGate& g;
      ~Leave() { g.leave(); }
    } leave{prints};
    if (!req.ID.empty()) {
      if (auto existing = recentReceipt(d, req.ID, WallTime::clock::now())) {
        log.Printf("print duplicate id=%s (already %s)", req.ID, *existing);
        writeJSON(w, JsonReply().set("ok", true).set("id", req.ID).set("file", *existing).set("duplicate", true));
        return;
      }
    }
    written = writeReceipt(d, req.Lines, req.ID);
    // Under the receipts' lock, so that the swap's second look at the idle rule sees this print.
    if (!written.err) {
      std::unique_lock lock(mu);
      lastPrint = Instant::now();
    }
  }
  if (written.err) {
    log.Printf("print failed: %v", *written.err);
    writeJSON(w, failure(*written.err));
    return;
  }
  log.Printf("print ok id=%s lines=%d total=%s", written.value.id, req.Lines.size(), totalOf(req.Lines));
  writeJSON(w, JsonReply().set("ok", true).set("id", written.value.id).set("file", written.value.path));
}

}  // namespace qpb
