// Mod package reading speed: inflate_deflate on a zlib stream (beside zlib's
// own inflate on the same stream, as a ratio), read_manifest on a manifest
// whose one disc overlay has a 64 MiB payload (read and hashed), and resolve
// over 20 packages with 500 patches between them, and install_archive of a
// 64 MiB archive of deflated entries.
//   mods_bench [SECONDS_PER_CASE]
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_package.h"
#include "mods/mod_plan.h"
#include "tests/mods/zip_builder.h"

using namespace QuorvalinV4;

// Times four pieces of the mod code on generated input and prints one line for each. The
// deterministic bytes of sample feed deflate_raw, whose output goes both to inflate_deflate and to
// zlib and later fills the archive entries. The inflate and manifest cases repeat through rate,
// while the resolve and install cases keep their own loops, the latter so that cleaning up stays
// out of its total. Each case runs at least once and goes on until its budget is spent. A run that
// fails ends the program with status 1, so a printed speed counts successful runs only.
static double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Text runs and repeats with some noise: about what a mod's data compresses like.
static std::vector<std::uint8_t> sample(std::size_t size)
{
    std::vector<std::uint8_t> data;
    data.reserve(size);
    std::uint32_t seed = 7;
    while (data.size() < size) {
        // The unsigned arithmetic wraps modulo 2^32, and the seed starts at 7 on every call, so
        // the same size gives the same bytes each time.
        seed = seed * 1103515245 + 12345;
        // The top four bits give 0 to 15: ten values in sixteen append the 25-character text, the
        // other six append 32 noise bytes.
        if ((seed >> 28) < 10) {
            for (const char* w = "sector data of the game, "; *w; w++)
                data.push_back(static_cast<std::uint8_t>(*w));
        } else {
            for (int i = 0; i < 32; i++) {
                seed = seed * 1103515245 + 12345;
                data.push_back(static_cast<std::uint8_t>(seed >> 24));
            }
        }
    }
    // The last piece can run up to 31 bytes past size; this cuts the excess.
    data.resize(size);
    return data;
}

// The negative window bits select a raw deflate stream with no zlib header or trailer, which is
// what a method 8 zip entry holds. deflateBound makes the buffer large enough for a single
// Z_FINISH call to write the whole stream.
static std::vector<std::uint8_t> deflate_raw(const std::vector<std::uint8_t>& in)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The caller must size out to the full inflated length beforehand. With Z_FINISH a buffer that is
// too small never reaches Z_STREAM_END, so the run returns false.
static bool zlib_inflate(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out)
{
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Runs f until budget seconds passed; returns MB/s of bytes per run.
template <typename F>
static double rate(double budget, std::size_t bytes, F&& f)
{
    int runs = 0;
    const double start = now_seconds();
    double elapsed = 0;
    // The test comes after the run, so even a budget of 0 leaves one run to divide by.
    do {
        if (!f()) {
            std::printf("  run failed\n");
            std::exit(1);
        }
        runs++;
        elapsed = now_seconds() - start;
    } while (elapsed < budget);
    // For 16 MiB a run, 10 runs in 2 seconds give 16777216 * 10 / 2 / 1e6, about 83.9 MB/s.
    return double(bytes) * runs / elapsed / 1e6;
}

// 20 packages of 25 patches, every fifth a sparse patch with an option
// field; each package depends on the one before. Nothing clashes, so every
// write is compared with all the writes kept before it.
static ModPackageManager resolve_catalog()
{
    ModPackageManager manager;
    for (int p = 0; p < 20; p++) {
        ModPackage package;
        package.id = "bench.p" + std::to_string(100 + p);
        package.version = "1.0.0";
        package.targets.push_back({"*", "", ""});
        // The first package has no dependency, which gives the chain its start; p = 1 makes
        // bench.p101 depend on bench.p100.
        if (p > 0)
            package.dependencies.push_back({"bench.p" + std::to_string(99 + p), ">=1.0.0"});
        ModFeature feature;
        feature.id = "main";
        feature.name = "Main";
        feature.default_enabled = true;
        package.features.push_back(feature);
        ModOption level;
        level.feature = "main";
        level.id = "level";
        level.type = ModOptionType::integer;
        level.max = 255;
        level.default_value = "7";
        package.options.push_back(level);
        for (int i = 0; i < 25; i++) {
            ModPatch patch;
            patch.feature = "main";
            // Patches start 16 bytes apart and guard 8, so neighbours never overlap, within a
            // package or across two. The first patch of p = 1 is number 25 and lands at
            // 0x80010190; the last, number 499, at 0x80011F30.
            patch.position = 0x80010000u + std::uint32_t(p * 25 + i) * 16;
            patch.expected = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
            // This picks i = 4, 9, 14, 19 and 24, so 100 of the 500 patches leave replace empty
            // and carry only the field tied to level.
            if (i % 5 == 4) {
                ModPatchField field;
                field.offset = 2;
                field.option = "level";
                patch.fields.push_back(field);
            } else {
                patch.replace = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
            }
            patch.order = i;
            package.patches.push_back(patch);
        }
        // The catalog is filled in memory, by id and then version, so resolving needs no package
        // folder.
        manager.catalog[package.id][package.version] = package;
    }
    return manager;
}

// install_archive of an archive of 1 MiB deflated entries, at least 64 MiB
// in all, into a scratch mods folder; the published copy is removed between
// runs, outside the timing.
static void bench_install(double budget)
{
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; afterwards it holds the name of the new folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::exit(1);
    const std::filesystem::path dir = pattern;
    ZipBuilder zip;
    const std::string manifest = "format_version = 6\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"B\"\n"
                                 "[[target]]\ngame_id = \"*\"\n";
    ZipBuilderEntry& m = zip.add("manifest.toml", static_cast<std::uint32_t>(manifest.size()));
    m.data.assign(manifest.begin(), manifest.end());
    m.crc32 = static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
    std::size_t archive_size = 0, content = manifest.size();
    // The loop counts compressed bytes, so the number of entries depends on how well sample
    // compresses, and the last entry may pass the 64 MiB mark.
    for (int i = 0; archive_size < (64u << 20); i++) {
        const std::vector<std::uint8_t> data = sample(1u << 20);
        ZipBuilderEntry& e = zip.add("data/part" + std::to_string(i) + ".bin", static_cast<std::uint32_t>(data.size()));
        e.method = 8;
        e.data = deflate_raw(data);
        // The zip format takes the CRC over the uncompressed bytes, hence data here and not
        // e.data.
        e.crc32 = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        archive_size += e.data.size();
        content += data.size();
    }
    const std::vector<std::uint8_t> archive = zip.build();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // archive before the first install opens it.
    std::ofstream(dir / "bench.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    ModPackageManager manager(dir / "mods");
    double timed = 0;
    int runs = 0;
    std::error_code ec;
    do {
        std::string error;
        const double start = now_seconds();
        if (!manager.install_archive(dir / "bench.zip", nullptr, nullptr, &error)) {
            std::printf("  install failed: %s\n", error.c_str());
            std::exit(1);
        }
        timed += now_seconds() - start;
        runs++;
        // Both the files on disk and the in-memory catalog are emptied, so each install starts
        // from the same state as the first.
        std::filesystem::remove_all(dir / "mods" / "installed", ec);
        manager.catalog.clear();
    } while (timed < budget);
    std::printf("install_archive of %zu entries (%.1f MiB archive, %.1f MiB extracted): %.1f MB/s of archive, "
                "%.1f MB/s extracted\n",
                zip.entries.size(), double(archive.size()) / (1 << 20), double(content) / (1 << 20),
                double(archive.size()) * runs / timed / 1e6, double(content) * runs / timed / 1e6);
    std::filesystem::remove_all(dir, ec);
}

int main(int argc, char** argv)
{
    // atof gives 0 for text that is not a number, and every case then makes a single run.
    const double budget = argc > 1 ? std::atof(argv[1]) : 1.0;

    const std::vector<std::uint8_t> data = sample(16u << 20);
    const std::vector<std::uint8_t> stream = deflate_raw(data);
    // zout gets its full length here because zlib_inflate writes into it without resizing.
    std::vector<std::uint8_t> out, zout(data.size());
    const double ours = rate(budget, data.size(), [&] {
        return inflate_deflate(stream.data(), stream.size(), data.size(), out) && out == data;
    });
    const double theirs = rate(budget, data.size(), [&] { return zlib_inflate(stream, zout); });
    std::printf("inflate_deflate: %.1f MB/s of output (%zu -> %zu bytes); zlib %.1f MB/s; ratio %.2f\n", ours,
                stream.size(), data.size(), theirs, ours / theirs);

    std::string pattern = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path dir = pattern;
    const std::vector<std::uint8_t> payload = sample(64u << 20);
    std::ofstream(dir / "payload.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    // The overlay's hash is computed from the same payload bytes just written, so the manifest
    // agrees with the file.
    std::ofstream(dir / "manifest.toml") << "format_version = 6\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"B\"\n"
                                         << "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" << std::string(64, 'a')
                                         << "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                         << "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
                                         << "file = \"payload.bin\"\nsha256 = \""
                                         << fingerprint_bytes(payload.data(), payload.size()) << "\"\n";
    ModPackage package;
    std::string error;
    // package is reused between runs, so the size check also stops a run that would add a second
    // overlay to the first.
    const double manifest = rate(budget, payload.size(), [&] {
        return ModPackageManager::read_manifest(dir / "manifest.toml", package, &error) && package.overlays.size() == 1;
    });
    // Bytes divided by MB/s are microseconds, and 1e3 turns them into milliseconds: at 500 MB/s,
    // 67108864 bytes take about 134.2 ms.
    std::printf("read_manifest with a 64 MiB overlay payload: %.1f MB/s of payload (%.1f ms a manifest)\n", manifest,
                double(payload.size()) / manifest / 1e3);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    // Building the catalog stays outside the timing; the loop below resolves the same manager
    // every time.
    const ModPackageManager manager = resolve_catalog();
    const std::string disc(64, 'd');
    std::size_t writes = 0;
    int runs = 0;
    const double start = now_seconds();
    do {
        const ModResolution plan = manager.resolve("SLUS-00001", "", disc);
        if (!plan.ok) {
            std::printf("  resolve failed: %s\n", plan.errors.front().c_str());
            return 1;
        }
        writes = plan.writes.size();
        runs++;
    } while (now_seconds() - start < budget);
    std::printf("resolve of 20 packages with 500 patches (%zu writes): %.3f ms a plan\n", writes,
                (now_seconds() - start) * 1e3 / runs);
    bench_install(budget);
    return 0;
}
