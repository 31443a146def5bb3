#pragma once
// What the readers of the samples module share: the sentences naming an
// input, reading text, the order of messages, and the mail readers (GMime's,
// or the one of a build without it). Internal to the samples module.

#include "samples/samples.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rillo::samples::reading {

std::string TooLarge(std::string_view name);
std::string NoWordsLeft(std::string_view name);

// Messages from pasted text or a text file (any 8-bit charset).
Result<Samples> FromText(std::string_view bytes, std::string_view name, const Options& options);

// Most recent first; undated ones after, in input order.
void SortRecentFirst(std::vector<Message>& messages);

} // namespace rillo::samples::reading

namespace rillo::samples::mail {

// One mail (.eml) and a mailbox (.mbox) of text bytes, with the errors that
// FromBytes describes.
Result<Samples> ReadEml(std::string_view bytes, std::string_view name, const Options& options);
Result<Samples> ReadMbox(std::string_view bytes, std::string_view name, const Options& options);

} // namespace rillo::samples::mail
