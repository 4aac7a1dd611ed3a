// Shared by the tests that build packages as records rather than reading
// manifests: a feature (the id "legacy" makes the implicit one), an option of
// a feature, and a package of both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mods/mod_package.h"

inline QuorvalinV4::ModFeature feature(const std::string& id, const std::string& name, bool default_enabled = false)
{
    QuorvalinV4::ModFeature f;
    f.id = id;
    f.name = name;
    f.default_enabled = default_enabled;
    f.implicit_legacy = id == "legacy";
    return f;
}

inline QuorvalinV4::ModOption option(const std::string& feature_id, const std::string& id, const std::string& label,
                                     const std::string& default_value,
                                     QuorvalinV4::ModOptionType type = QuorvalinV4::ModOptionType::choice)
{
    QuorvalinV4::ModOption o;
    o.feature = feature_id;
    o.id = id;
    o.label = label;
    o.default_value = default_value;
    o.type = type;
    o.min = -100;
    o.max = 100;
    return o;
}

inline QuorvalinV4::ModPackage package(const std::string& id, const std::string& version,
                                       std::vector<QuorvalinV4::ModFeature> features,
                                       std::vector<QuorvalinV4::ModOption> options = {})
{
    QuorvalinV4::ModPackage p;
    p.id = id;
    p.version = version;
    p.features = std::move(features);
    p.options = std::move(options);
    return p;
}
