#pragma once
// A mailbox split into its mails in one pass over its bytes, as GMime's
// mailbox reading splits it, and a quick look at a mail's From header, so
// that GMime parses only the mails that may be the user's. Internal to the
// samples module.

#include <functional>
#include <string_view>

namespace rillo::samples::mbox {

// Calls `each` with every mail of `bytes` in order: the bytes after its
// "From " line up to the next mail's. A new mail starts at a line beginning
// with "From " in a mail's body, and at one among its headers that is no
// header (a header is a name without spaces, perhaps spaces, a colon); other
// lines that are no header are passed over, and the headers end at the first
// empty line. A mail whose first line is neither a header nor an escaped
// ">From " line is given as it is, up to the next From line (GMime stops
// reading the mailbox there). A From line at the very end, with nothing after its line break,
// starts no mail.
void EachMail(std::string_view bytes, const std::function<void(std::string_view mail)>& each);

// False only when `mail` cannot be from `address` (any letter case): its
// headers hold no From header that names it. A header with an encoded word
// ("=?") may hide it, and counts as naming it.
bool MayBeFrom(std::string_view mail, std::string_view address);

} // namespace rillo::samples::mbox
