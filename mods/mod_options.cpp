// Lookups of features and options, the option value rule, ordered-integer
// constraints, hex guards and the value encodings of patches. The manifest
// reader applies them to defaults; option setting and plan resolution apply
// them to what the user chose.

#include "mods/mod_package.h"

#include "config/config_helpers.h"

namespace QuorvalinV4 {

// Stateless checks over a package's records, built from lookups, text parsing and constant tables.
// Value texts become integers through parse_canonical_int64 before they are tested against a grid
// or compared in order. Encoding names resolve to enumerators, whose table rows then supply the
// width and the maximum for the range check. Failure comes back as false, null or zero. Pointers
// from the lookups aim into the package's own vectors, so they hold only until those vectors
// change.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature)
{
    for (const ModFeature& f : package.features)
        if (f.id == feature)
            return &f;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option)
{
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == option)
            return &o;
    return nullptr;
}

// Whether v lies in [min, max] on the grid min + k * step. The difference is
// taken unsigned: it is exact for any v >= min even when it passes INT64_MAX.
static bool on_integer_grid(const ModOption& option, std::int64_t v)
{
    // Refusing a step below 1 here keeps the modulo below from dividing by zero.
    if (v < option.min || v > option.max || option.step < 1)
        return false;
    // With min -3 and step 5, v = 7 gives distance 10 and passes; v = 6 gives 9, remainder 4, and
    // is refused.
    const std::uint64_t distance = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(option.min);
    return distance % static_cast<std::uint64_t>(option.step) == 0;
}

bool valid_option_value(const ModOption& option, const std::string& value)
{
    switch (option.type) {
    case ModOptionType::boolean:
        return value == "true" || value == "false";
    case ModOptionType::choice:
        for (const ModChoice& c : option.choices)
            if (c.value == value)
                return true;
        return false;
    case ModOptionType::integer: {
        std::int64_t v = 0;
        return parse_canonical_int64(value, v) && on_integer_grid(option, v);
    }
    }
    // Reached only when type holds a number outside the enumerators.
    return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* error)
{
    // This exit leaves error untouched, unlike the other failures.
    if (constraint.kind != ModConstraintKind::ordered_integer)
        return false;
    const auto label = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    // Comparing neighbours is enough because the order is transitive: nondecreasing 2, 5, 5
    // passes, while 2, 5, 4 fails at the second pair. With fewer than two options nothing is
    // compared, so value_of is never called and the constraint holds.
    for (std::size_t i = 1; i < constraint.options.size(); i++) {
        const std::string& a = constraint.options[i - 1];
        const std::string& b = constraint.options[i];
        std::int64_t va = 0, vb = 0;
        if (!parse_canonical_int64(value_of(a), va) || !parse_canonical_int64(value_of(b), vb)) {
            if (error)
                *error = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModOrderDirection::nondecreasing;
        // Equal values pass in both directions.
        if (up ? va > vb : va < vb) {
            if (error)
                *error = label(a) + (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                         label(b);
            return false;
        }
    }
    return true;
}

bool parse_hex_bytes(const std::string& text, std::vector<std::uint8_t>& out)
{
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != '_')
            digits.push_back(c);
    // Parity is counted after separators are dropped, so "3 C0_8" reads as 3C 08. An odd count
    // returns before out is cleared; a bad digit found later leaves out holding the bytes decoded
    // before it.
    if (digits.size() % 2 != 0)
        return false;
    out.clear();
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

namespace {
struct EncodingInfo {
    const char* name;
    ModValueEncoding encoding;
    std::uint32_t width;
    std::uint64_t max;
};
// The last row writes 8 bytes but holds only 32 bits, since LUI and ORI each carry a 16-bit
// immediate.
const EncodingInfo kEncodings[] = {
    {"u8", ModValueEncoding::u8, 1, 0xFF},
    {"u16le", ModValueEncoding::u16le, 2, 0xFFFF},
    {"u32le", ModValueEncoding::u32le, 4, 0xFFFFFFFF},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 0xFFFFFFFF},
};
const struct {
    const char* name;
    ModIntegerPredicateOp op;
} kPredicateOps[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

const EncodingInfo* encoding_info(ModValueEncoding encoding)
{
    for (const EncodingInfo& e : kEncodings)
        if (e.encoding == encoding)
            return &e;
    return nullptr;
}
} // namespace

std::uint32_t value_encoding_width(ModValueEncoding encoding)
{
    const EncodingInfo* e = encoding_info(encoding);
    return e ? e->width : 0;
}

std::uint64_t value_encoding_max(ModValueEncoding encoding)
{
    const EncodingInfo* e = encoding_info(encoding);
    // With a maximum of 0 for an unlisted encoding, option_range_fits_encoding accepts nothing but
    // a range that ends at 0.
    return e ? e->max : 0;
}

bool parse_value_encoding(const std::string& name, ModValueEncoding& out)
{
    // The match is exact and case-sensitive; out keeps its old value when no name matches.
    for (const EncodingInfo& e : kEncodings)
        if (name == e.name) {
            out = e.encoding;
            return true;
        }
    return false;
}

bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out)
{
    for (const auto& p : kPredicateOps)
        if (name == p.name) {
            out = p.op;
            return true;
        }
    return false;
}

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, std::int64_t addend)
{
    std::int64_t lo = 0, hi = 0;
    // Testing the two ends covers every value between them. For u8, a range of 0 to 250 fits with
    // addend 5 (255) but not with 10 (260). A sum that overflows 64 bits counts as not fitting.
    if (__builtin_add_overflow(option.min, addend, &lo) || __builtin_add_overflow(option.max, addend, &hi))
        return false;
    // The sign of hi is checked before the cast, which would turn a negative into a huge number.
    return lo >= 0 && hi >= 0 && static_cast<std::uint64_t>(hi) <= value_encoding_max(encoding);
}

static std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before shifting, so a top byte of 0x80 or more does not shift into the
    // sign bit of an int. The result does not depend on host byte order or alignment.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads guard[0] to guard[7], so the caller must supply at least 8 bytes.
bool is_linked_lui_ori_pair(const std::uint8_t* guard)
{
    const std::uint32_t lui = le32(guard), ori = le32(guard + 4);
    const std::uint32_t rt = lui >> 16 & 31;
    // For example 0x3C088001 then 0x35081234 passes: opcodes 0x0F and 0x0D, with register 8 as LUI
    // target, ORI source and ORI target. The immediates are not examined. Register 0 is refused
    // because MIPS discards writes to it.
    return lui >> 26 == 0x0F && (lui >> 21 & 31) == 0 && rt != 0 && ori >> 26 == 0x0D && (ori >> 21 & 31) == rt &&
           (ori >> 16 & 31) == rt;
}

} // namespace QuorvalinV4
