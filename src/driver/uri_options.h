#pragma once
// The options of the connection string, checked before anything is sent. The
// driver drops an option that it does not know, and some values, with a
// warning that the operator never sees: a misspelt "tsl=true" would send a
// password over plain TCP. Such a string is refused instead, in words that
// say how to write it.

#include <mongoc/mongoc.h>

#include <span>
#include <string_view>

#include "core/error.h"

namespace uri_options {

/// Whether another MongoDB driver's option is refused or passed over.
enum class OtherDriver {
  kRefused,  // Honoring it would change where or how securely the tool connects.
  kPassed,   // It only tunes the other driver; the tool has no use for it.
};

/// An option that other MongoDB drivers define and this one does not honor.
struct Foreign {
  std::string_view name;  // As its drivers spell it.
  OtherDriver verdict;
  std::string_view reason;  // Why; for a refused one, the operator's words.
};

/// The first of the string's options (as the driver read `parsed` from
/// `text`) that the run cannot go on with: a name that no driver defines,
/// another driver's option that is refused, a value that the driver would
/// drop. The error's text quotes names, never a value of the string but
/// those of the checked options (still to be scrubbed, as every message).
MaybeError check(std::string_view text, const mongoc_uri_t* parsed);

/// The table of other drivers' options.
std::span<const Foreign> foreignOptions();

/// The option that `name` most likely meant, as the driver's own table
/// spells it, or empty when none is close.
std::string_view closest(std::string_view name);

}  // namespace uri_options
