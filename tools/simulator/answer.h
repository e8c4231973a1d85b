#pragma once
// What the simulated fiscal driver writes back for one receipt: the response
// file (the receipt lines echoed, refused ones marked "Er") and the answer
// file (state line with the fiscal counters, one payment line per total line).
#include <string>
#include <vector>

namespace qpb::sim {

enum class AnswerMode { ok, cancelled, none };

struct Counters {
  int z = 1;   // fiscal day (Z report number); stays for the whole run
  int nr = 0;  // last receipt number; grows with every printed receipt
  int bf = 0;  // last fiscal receipt number; grows with every printed receipt
};

// The receipt file's lines, without their CR LF ends.
std::vector<std::string> splitReceipt(const std::string& content);

// A line is refused when its text (after the fixed prefix) asks for it with the
// word "REFUZ" in any letter case, e.g. "S,1,______,_,__;REFUZ cafea;5.00;1".
bool refuses(const std::string& line);

// The line echoed with its fifth comma-separated field (the "__" before the
// first ";") set to "Er"; a line without that field is echoed unchanged.
std::string markRefused(const std::string& line);

// The response file: every line echoed (refused ones marked), CR LF after each.
std::string responseText(const std::vector<std::string>& lines, int& refusedCount);

// The answer file for a receipt without refused lines. mode ok: "OK" with the
// counters (advanced by one receipt first); cancelled: "CANCELLED", counters
// untouched. One payment line per total line (T): payment code and amount
// from the line's second and third ";" pieces, the amount with a decimal comma.
std::string answerText(const std::vector<std::string>& lines, AnswerMode mode, Counters& counters,
                       const std::string& timestamp);

// Raises the counters to the highest ones found on an answer file's state line,
// so that a restarted simulator goes on counting where it stopped.
void continueCounters(const std::string& answer, Counters& counters);

}  // namespace qpb::sim
