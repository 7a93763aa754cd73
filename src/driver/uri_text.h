#pragma once
// The connection string as the operator set it, checked before the driver
// reads it: the slips of setting a variable on Windows (quotes that cmd's set
// keeps, a .bat file's %%, cmd's ^ escape, a line end or an invisible
// character copied along from a mail, a page or a password manager) and an
// '@' or ':' in the user information that is not percent-encoded. The driver
// takes some of these and reads the password's end as a host name, which its
// words then show. The words here say where the fault is and how to write
// it, and never quote the string.

#include <string_view>

#include "core/error.h"

namespace uri_text {

/// The first fault of `text` that the driver would misread, or none.
MaybeError check(std::string_view text);

}  // namespace uri_text
