// rtl/RequestTarget.h: the request target an HTTP request line carries, written as a valid one
// whatever text the URL it comes from holds; and the other URL texts both protocol libraries
// write alike (a form or query value, a host in an authority).
//
// A request line is three fields separated by single spaces (RFC 9112 section 3); its target
// holds only the characters RFC 3986 allows (section 3.2), so a space, a quote or a byte
// outside ASCII taken as it stands gives a server, or a proxy on the way, a line it may split
// otherwise than meant. Both protocol libraries' HTTP clients (net/ and tls/, which may not
// link to each other) build their request lines through RequestTarget, whether the URL came
// from the caller or from a redirect's Location:
// - what a target may not hold is percent-encoded (RFC 3986 section 2.1, upper-case digits),
//   byte by byte, so a UTF-8 text decodes back to the same bytes;
// - what is already percent-encoded ("%" and two hexadecimal digits) stays as it is, so a
//   target that was valid is sent unchanged; a "%" that begins no such triplet is "%25";
// - the fragment ("#" and what follows) is never sent (RFC 9110 section 4.2.5);
// - a control character (C0 or DEL) is no character of any URL (RFC 3986 section 2) and
//   could end the line early: the text is refused, and the caller raises its own error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// The target written for text, one of the forms of RFC 9112 section 3.2: "*"; the
// absolute form ("scheme://authority" and a path and query, to a proxy); the origin form
// (a path starting with "/" and a query); a text without "/" or "?" is taken as the authority
// form ("host:port", a CONNECT). The authority keeps "[" and "]" (an IPv6 literal), which a path
// or query may not hold. Nothing when text holds a control character.
std::optional<std::string> RequestTarget(std::string_view text);

// True when text holds a control character (a byte below 0x20, or 0x7F).
bool HoldsControlCharacter(std::string_view text);

// The scheme text starts with (RFC 3986 section 3.1: a letter, then letters, digits, "+", "-"
// or ".", ended by ":"), without the ":"; empty when text starts with none, as a relative
// reference does.
std::string_view URIScheme(std::string_view text);

// text with every byte but RFC 3986's unreserved characters (section 2.3: letters, digits,
// "-", ".", "_", "~") percent-encoded: a value put into a form or a query, which a form
// decoder reads back whole ("&", ";", "=", "+", "%" and "#" are syntax to it or to a URL
// reader).
std::string PercentEncode(std::string_view text);

// A host as an authority writes it (section 3.2.2): an IPv6 literal (a host holding ":") in
// brackets, any other host as it is.
std::string BracketedHost(std::string_view host);

}  // namespace rtl
