// Request targets: each form of a target, every character a target may not hold encoded, what
// was already encoded kept, the fragment dropped, control characters refused; and the scheme
// a URL text starts with.
#include "rtl/RequestTarget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TargetCase {
    const char* name;
    std::string text;
    std::string target;
};

TEST(RequestTarget, EncodesWhatATargetMayNotHoldAndKeepsTheRest) {
    using namespace std::string_literals;
    const TargetCase cases[] = {
        {"a valid path and query", "/a/b.txt?x=1&y=2", "/a/b.txt?x=1&y=2"},
        {"every character a path may hold", "/AZaz09-._~!$&'()*+,;=:@/", "/AZaz09-._~!$&'()*+,;=:@/"},
        {"a query may hold / and ?", "/p?a=/b?c", "/p?a=/b?c"},
        {"spaces", "/final x HTTP/1.0", "/final%20x%20HTTP/1.0"},
        {"a quote", "/a\"b", "/a%22b"},
        {"UTF-8, byte by byte", "/caf\xC3\xA9?n=\xC3\xA7", "/caf%C3%A9?n=%C3%A7"},
        {"bytes outside ASCII that are no UTF-8", "/\x80\xFF", "/%80%FF"},
        {"already encoded", "/a%20b%2fc%C3%A9", "/a%20b%2fc%C3%A9"},
        {"a % that begins no triplet", "/100%?p=%2", "/100%25?p=%252"},
        {"a % before one hex digit", "/a%2g", "/a%252g"},
        {"the others outside RFC 3986", "/<>\\^`{|}[]", "/%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
        {"a bare ?", "/p?", "/p?"},
        {"a bare #", "/p#", "/p"},
        {"a fragment", "/p?q=1#part two", "/p?q=1"},
        {"a # in the path", "/a#b/c", "/a"},
        {"only a query", "?x y", "?x%20y"},
        {"empty", "", ""},
        {"the asterisk", "*", "*"},
        {"the absolute form", "http://origin.invalid:8080/a b?c=\"d\"#f",
         "http://origin.invalid:8080/a%20b?c=%22d%22"},
        {"the absolute form with an IPv6 literal", "http://[::1]:81/[x]", "http://[::1]:81/%5Bx%5D"},
        {"the absolute form without a path", "https://host", "https://host"},
        {"the absolute form, a space in the authority", "http://a b:80/", "http://a%20b:80/"},
        {"the authority form", "a.example.test.:443", "a.example.test.:443"},
        {"the authority form with an IPv6 literal", "[::1]:443", "[::1]:443"},
        {"the authority form with a space", "a b:443", "a%20b:443"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = rtl::RequestTarget(c.text);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(*target, c.target);
        // A valid target is its own target: encoding twice changes nothing.
        EXPECT_EQ(rtl::RequestTarget(*target).value_or("refused"), c.target);
    }
}

TEST(RequestTarget, ControlCharactersAreRefused) {
    using namespace std::string_literals;
    for (const std::string& text : {"/a\r\nX-Injected: 1"s, "/a\nb"s, "/a\rb"s, "/a\0b"s, "/a\tb"s, "/a\x1F"s,
                                    "/a\x7F"s, "/p#\r\n"s, "http://h\x01/"s}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rtl::RequestTarget(text).has_value());
        EXPECT_TRUE(rtl::HoldsControlCharacter(text));
    }
    EXPECT_FALSE(rtl::HoldsControlCharacter("/a b\x80\xFF~"));
}

TEST(RequestTarget, TheSchemeAURLStartsWith) {
    const struct {
        const char* text;
        const char* scheme;
    } cases[] = {
        {"http://h/", "http"},
        {"HTTPS://h/", "HTTPS"},
        {"ftp://h/f", "ftp"},
        {"file:///etc/passwd", "file"},
        {"mailto:a@b", "mailto"},
        {"a+b-c.d:x", "a+b-c.d"},
        {"/path:x", ""},
        {"path", ""},
        {"1http://h", ""},
        {"ht tp://h", ""},
        {":x", ""},
        {"", ""},
        {"../a:b", ""},
        {"?q=a:b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rtl::URIScheme(c.text), c.scheme);
    }
}

}  // namespace
