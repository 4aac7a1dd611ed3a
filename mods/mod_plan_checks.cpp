// Plan consistency: after every package has added its items, find what
// cannot all be applied. Each list is walked in order against the items kept
// before; an exact duplicate goes silently, a clash drops the later item with
// one line and one diagnostic naming it first, so each clash is reported once.
// Comparisons are pairwise and byte by byte: plans hold few items.

#include <algorithm>

#include "mods/mod_plan.h"

namespace QuorvalinV4 {

namespace {

using Write = ModResolution::Write;

// Bytes a write changes from start on: the replace bytes, or one field's bytes.
struct Span {
    std::uint64_t start;
    const std::uint8_t* bytes;
    std::uint64_t size;
};

// Visits a write's owned spans in order.
template <typename Visit>
bool for_each_owned_span(const Write& write, Visit&& visit)
{
    if (write.fields.empty())
        return visit(Span{write.offset, write.replace.data(), write.replace.size()});
    for (const Write::Field& field : write.fields)
        if (visit(Span{write.offset + field.offset, field.bytes.data(), field.bytes.size()}))
            return true;
    return false;
}

// [lo, hi) of two ranges' intersection; false when they do not meet. Ends are
// computed without overflow: the shape check refuses ranges that wrap.
bool intersect(std::uint64_t a, std::uint64_t a_size, std::uint64_t b, std::uint64_t b_size, std::uint64_t& lo,
               std::uint64_t& hi)
{
    lo = std::max(a, b);
    hi = std::min(a + a_size, b + b_size);
    return lo < hi;
}

// A whole write's replace matches its guard; a sparse write's fields are
// non-empty, inside the guard, ascending and apart. No range may wrap.
bool well_formed(const Write& write)
{
    if (write.expected.empty() || write.expected.size() > UINT64_MAX - write.offset)
        return false;
    if (write.fields.empty())
        return write.replace.size() == write.expected.size();
    if (!write.replace.empty())
        return false;
    std::uint64_t free_from = 0;
    for (const Write::Field& field : write.fields) {
        if (field.bytes.empty() || field.offset < free_from || field.offset > write.expected.size() ||
            field.bytes.size() > write.expected.size() - field.offset)
            return false;
        free_from = field.offset + field.bytes.size();
    }
    return true;
}

bool same_write(const Write& a, const Write& b)
{
    if (a.offset != b.offset || a.expected != b.expected || a.replace != b.replace ||
        a.fields.size() != b.fields.size())
        return false;
    for (std::size_t i = 0; i < a.fields.size(); i++)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes)
            return false;
    return true;
}

// The first address both guards cover where their stock bytes differ.
bool guard_mismatch(const Write& a, const Write& b, std::uint64_t& address)
{
    std::uint64_t lo = 0, hi = 0;
    if (!intersect(a.offset, a.expected.size(), b.offset, b.expected.size(), lo, hi))
        return false;
    for (std::uint64_t x = lo; x < hi; x++)
        if (a.expected[x - a.offset] != b.expected[x - b.offset]) {
            address = x;
            return true;
        }
    return false;
}

void report_clash(ModResolution& plan, const std::string& package, const std::string& feature, const char* middle,
                  const std::string& resource, const std::string& other_package, const std::string& other_feature)
{
    const std::string message =
        package + "/" + feature + middle + resource + " with " + other_package + "/" + other_feature;
    plan.diagnostics.push_back({message, resource, package, feature, other_package, other_feature});
    plan.errors.push_back(message);
}

void check_plugins(ModResolution& plan)
{
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& plugin : plan.plugins) {
        const auto claimed = std::find_if(kept.begin(), kept.end(),
                                          [&](const ModResolution::Plugin& k) { return k.id == plugin.id; });
        if (claimed == kept.end()) {
            kept.push_back(std::move(plugin));
        } else if (claimed->package != plugin.package || claimed->feature != plugin.feature) {
            report_clash(plan, plugin.package, plugin.feature, " collides at ", "plugin:" + plugin.id,
                         claimed->package, claimed->feature);
        }
    }
    plan.plugins = std::move(kept);
}

// Whether w may join kept; reports the clash when it may not.
bool write_fits(ModResolution& plan, const Write& w, const std::vector<Write>& kept)
{
    for (const Write& k : kept) {
        if (k.target != w.target)
            continue;
        if (same_write(k, w))
            return false;
        std::uint64_t address = 0;
        if (guard_mismatch(k, w, address)) {
            report_clash(plan, w.package, w.feature, " has an incompatible guard at ",
                         overlap_resource(w.target, address, address), k.package, k.feature);
            return false;
        }
        if (writes_overlap(w, k) && write_overlap_mismatch(k, w, address)) {
            report_clash(plan, w.package, w.feature, " collides at ", overlap_resource(w.target, address, address),
                         k.package, k.feature);
            return false;
        }
    }
    return true;
}

void check_writes(ModResolution& plan)
{
    std::vector<Write> kept;
    for (Write& w : plan.writes) {
        if (!well_formed(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        if (write_fits(plan, w, kept))
            kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
}

// The first address where the overlay's payload differs from a byte the write puts there.
bool overlay_write_mismatch(const ModResolution::Overlay& o, const Write& w, std::uint64_t& address)
{
    return for_each_owned_span(w, [&](const Span& span) {
        std::uint64_t lo = 0, hi = 0;
        if (!intersect(span.start, span.size, o.offset, o.payload.size(), lo, hi))
            return false;
        for (std::uint64_t x = lo; x < hi; x++)
            if (o.payload[x - o.offset] != span.bytes[x - span.start]) {
                address = x;
                return true;
            }
        return false;
    });
}

// Whether o may join the kept overlays; reports the clash when it may not.
bool overlay_fits(ModResolution& plan, const ModResolution::Overlay& o,
                  const std::vector<ModResolution::Overlay>& kept)
{
    std::uint64_t address = 0;
    for (const Write& w : plan.writes)
        if (w.target == o.target && overlay_write_mismatch(o, w, address)) {
            report_clash(plan, o.package, o.feature, " collides at ", overlap_resource(o.target, address, address),
                         w.package, w.feature);
            return false;
        }
    for (const ModResolution::Overlay& k : kept) {
        std::uint64_t lo = 0, hi = 0;
        if (k.target != o.target || !intersect(k.offset, k.payload.size(), o.offset, o.payload.size(), lo, hi))
            continue;
        if (k.offset == o.offset && k.payload == o.payload && k.expected_sha256 == o.expected_sha256)
            return false;
        for (std::uint64_t x = lo; x < hi; x++)
            if (k.payload[x - k.offset] != o.payload[x - o.offset]) {
                report_clash(plan, o.package, o.feature, " collides at ", overlap_resource(o.target, x, x),
                             k.package, k.feature);
                return false;
            }
    }
    return true;
}

void check_overlays(ModResolution& plan)
{
    std::vector<ModResolution::Overlay> kept;
    for (ModResolution::Overlay& o : plan.overlays)
        if (overlay_fits(plan, o, kept))
            kept.push_back(std::move(o));
    plan.overlays = std::move(kept);
}

} // namespace

std::string overlap_resource(ModPatchTarget target, std::uint64_t first, std::uint64_t second)
{
    return std::string(plan_target_name(target)) + ":0x" + hex_number(std::max(first, second)) + "-0x" +
           hex_number(std::min(first, second) + 1);
}

bool writes_overlap(const Write& a, const Write& b)
{
    if (a.target != b.target)
        return false;
    return for_each_owned_span(a, [&](const Span& sa) {
        return for_each_owned_span(b, [&](const Span& sb) {
            std::uint64_t lo = 0, hi = 0;
            return intersect(sa.start, sa.size, sb.start, sb.size, lo, hi);
        });
    });
}

bool write_overlap_mismatch(const Write& a, const Write& b, std::uint64_t& address)
{
    if (a.target != b.target)
        return false;
    return for_each_owned_span(a, [&](const Span& sa) {
        return for_each_owned_span(b, [&](const Span& sb) {
            std::uint64_t lo = 0, hi = 0;
            if (!intersect(sa.start, sa.size, sb.start, sb.size, lo, hi))
                return false;
            for (std::uint64_t x = lo; x < hi; x++)
                if (a.expected[x - a.offset] != b.expected[x - b.offset] ||
                    sa.bytes[x - sa.start] != sb.bytes[x - sb.start]) {
                    address = x;
                    return true;
                }
            return false;
        });
    });
}

void mod_plan_check(ModResolution& plan)
{
    if (plan.derived_discs.size() > 1) {
        std::string packages;
        for (const ModResolution::DerivedDisc& disc : plan.derived_discs)
            packages += (packages.empty() ? "" : ", ") + disc.package;
        plan.errors.push_back("more than one derived-disc provider is active: " + packages);
    }
    check_plugins(plan);
    check_writes(plan);
    check_overlays(plan);
}

} // namespace QuorvalinV4
