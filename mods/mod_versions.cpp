// Ids, UTF-8 text, web links, semantic versions and their constraints,
// canonical integers, SHA-256 fingerprints and channel names: the text rules
// every part of the mod system applies the same way. long is 64-bit here, so integer text is
// converted with strtoll and its range checked through errno.

#include "mods/mod_package.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "runtime/hash.h"

namespace QuorvalinV4 {

// Accepts 1 to 96 bytes of lowercase ASCII letters, digits, '.', '_' and '-', with no dot at
// either end. A valid id therefore holds no path separator and can be neither "." nor "..", while
// a dot inside, as in "a.b", is allowed.
bool valid_id(const std::string& id)
{
    if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.')
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

bool valid_web_url(const std::string& url)
{
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// A non-empty run of decimal digits that fits a signed 64-bit integer.
static bool parse_version_number(const std::string& text, std::int64_t& out)
{
    if (text.empty())
        return false;
    // strtoll would skip leading blanks and take a sign, so "+1" and " 1" have to be refused here.
    // Leading zeros pass: "01" reads as 1.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // look like an overflow here.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    out = v;
    return true;
}

SemVer parse_semver(const std::string& text)
{
    SemVer v;
    std::string core = text;
    if (const std::size_t dash = core.find('-'); dash != std::string::npos) {
        v.prerelease = core.substr(dash + 1);
        core.resize(dash);
    }
    std::int64_t* const parts[3] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (int i = 0; i < 3; i++) {
        const std::size_t dot = core.find('.', start);
        const bool last = i == 2;
        // The third component runs to the end: a further '.' makes it non-numeric.
        const std::size_t end = last ? core.size() : dot;
        if (!last && dot == std::string::npos)
            return v;
        if (!parse_version_number(core.substr(start, end - start), *parts[i]))
            return v;
        start = end + 1;
    }
    v.valid = true;
    return v;
}

static int sign_of(int c)
{
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_semver(const std::string& a, const std::string& b)
{
    const SemVer va = parse_semver(a), vb = parse_semver(b);
    // Unless both texts parse, both are compared as plain bytes: "1.0" against "1.0.0" gives -1
    // because it is a prefix, not because of its numbers.
    if (!va.valid || !vb.valid)
        return sign_of(a.compare(b));
    if (va.major != vb.major)
        return va.major < vb.major ? -1 : 1;
    if (va.minor != vb.minor)
        return va.minor < vb.minor ? -1 : 1;
    if (va.patch != vb.patch)
        return va.patch < vb.patch ? -1 : 1;
    // With equal numbers, a release ranks above its prereleases: "1.0.0-rc" against "1.0.0" gives
    // -1.
    if (va.prerelease.empty() != vb.prerelease.empty())
        return va.prerelease.empty() ? 1 : -1;
    return sign_of(va.prerelease.compare(vb.prerelease));
}

bool version_satisfies(const std::string& version, const std::string& constraint)
{
    if (constraint.empty() || constraint == "*")
        return true;
    // The two-character operators must be tested before '>' and '<', or ">=1.0.0" would be read as
    // '>' with the operand "=1.0.0".
    if (constraint.rfind(">=", 0) == 0)
        return compare_semver(version, constraint.substr(2)) >= 0;
    if (constraint.rfind("<=", 0) == 0)
        return compare_semver(version, constraint.substr(2)) <= 0;
    if (constraint[0] == '>')
        return compare_semver(version, constraint.substr(1)) > 0;
    if (constraint[0] == '<')
        return compare_semver(version, constraint.substr(1)) < 0;
    // Same major version and not below the base: "^1.2.0" takes 1.9.0 but refuses 1.1.9 and 2.0.0.
    // Unlike the operators above, it has no fallback to text comparison when either side fails to
    // parse.
    if (constraint[0] == '^') {
        const std::string base = constraint.substr(1);
        const SemVer v = parse_semver(version), b = parse_semver(base);
        return v.valid && b.valid && v.major == b.major && compare_semver(version, base) >= 0;
    }
    return version == constraint;
}

// Accepts only the spelling that std::to_string would produce, by converting back and comparing,
// so "007", "+5", "-0" and " 5" are refused. out may already be written when the result is false
// ("5x" stores 5), so callers must go by the return value.
bool parse_canonical_int64(const std::string& text, std::int64_t& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return false;
    out = v;
    return static_cast<std::size_t>(end - begin) == text.size() && std::to_string(v) == text;
}

// High nibble first, so the byte 0xAF becomes "af". The result has the form that
// is_lowercase_sha256 accepts.
static std::string digest_hex(const u8 digest[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 32; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    return hex;
}

std::string fingerprint_bytes(const void* data, std::size_t size)
{
    u8 digest[32];
    psx_sha256_compute(data, size, digest);
    return digest_hex(digest);
}

std::string fingerprint_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in)
        return {};
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    std::vector<char> chunk(1 << 20);
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 1.5 MiB takes one full read, one failed read with 512 KiB, and a third with 0 that
    // ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        psx_sha256_update(&ctx, chunk.data(), static_cast<u64>(in.gcount()));
    // Reaching the end sets eof and fail but not bad. Only a real read error gets here, and it
    // returns an empty string instead of the digest of a partial file.
    if (in.bad())
        return {};
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    return digest_hex(digest);
}

std::string fingerprint_text(const std::string& text)
{
    return fingerprint_bytes(text.data(), text.size());
}

bool is_lowercase_sha256(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

const char* mod_channel_name(ModChannel channel)
{
    switch (channel) {
    case ModChannel::experimental:
        return "experimental";
    case ModChannel::developer:
        return "developer";
    default:
        return "stable";
    }
}

// Exact, case-sensitive match; an unknown name returns false and leaves out as it was.
bool mod_channel_from_name(const std::string& name, ModChannel& out)
{
    if (name == "stable")
        out = ModChannel::stable;
    else if (name == "experimental")
        out = ModChannel::experimental;
    else if (name == "developer")
        out = ModChannel::developer;
    else
        return false;
    return true;
}

} // namespace QuorvalinV4
