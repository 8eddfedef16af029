// rtl/RequestTarget.cpp: request targets percent-encoded as RFC 3986 allows them.
#include "rtl/RequestTarget.h"

#include <algorithm>

namespace rtl {

namespace {

bool IsAlpha(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// RFC 3986 section 2.3.
bool IsUnreserved(unsigned char c) {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Section 2.3 (unreserved) and 2.2 (sub-delims).
bool IsUnreservedOrSubDelim(unsigned char c) {
    if (IsUnreserved(c)) return true;
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// Section 3.3 (pchar and "/") and 3.4 ("?" in a query).
bool AllowedInPathOrQuery(unsigned char c) {
    return IsUnreservedOrSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
}

// Section 3.2: user information, a registered name or an IP literal in brackets, a port.
bool AllowedInAuthority(unsigned char c) {
    return IsUnreservedOrSubDelim(c) || c == ':' || c == '@' || c == '[' || c == ']';
}

// Section 2.1: "%" and the byte's two hexadecimal digits, in upper case.
void AppendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

void Append(std::string& out, std::string_view text, bool (*allowed)(unsigned char)) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%' && i + 2 < text.size() && IsHexDigit(static_cast<unsigned char>(text[i + 1])) &&
            IsHexDigit(static_cast<unsigned char>(text[i + 2]))) {
            out.append(text.substr(i, 3));  // already encoded: kept as it was written
            i += 2;
        } else if (c != '%' && allowed(c)) {
            out += char(c);
        } else {
            AppendEscaped(out, c);
        }
    }
}

}  // namespace

bool HoldsControlCharacter(std::string_view text) {
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string_view URIScheme(std::string_view text) {
    if (text.empty() || !IsAlpha(static_cast<unsigned char>(text[0]))) return {};
    for (size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return text.substr(0, i);
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
    }
    return {};
}

std::optional<std::string> RequestTarget(std::string_view text) {
    if (HoldsControlCharacter(text)) return std::nullopt;
    text = text.substr(0, text.find('#'));
    if (text == "*") return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    const std::string_view scheme = URIScheme(text);
    if (!scheme.empty() && text.substr(scheme.size(), 3) == "://") {
        // The absolute form: the scheme as written, the authority up to its end (section 3.2:
        // the first "/" or "?"), then the path and query.
        const size_t start = scheme.size() + 3;
        const size_t end = std::min(text.find_first_of("/?", start), text.size());
        out.append(text.substr(0, start));
        Append(out, text.substr(start, end - start), AllowedInAuthority);
        Append(out, text.substr(end), AllowedInPathOrQuery);
    } else if (!text.empty() && text.find_first_of("/?") == std::string_view::npos) {
        Append(out, text, AllowedInAuthority);
    } else {
        Append(out, text, AllowedInPathOrQuery);
    }
    return out;
}

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c))
            out += ch;
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string BracketedHost(std::string_view host) {
    if (host.find(':') == std::string_view::npos) return std::string(host);
    return "[" + std::string(host) + "]";
}

}  // namespace rtl
